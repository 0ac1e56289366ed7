// user32's message rings and input queue on the host: a full span counting its holes, coalescing, the reply ring's
// markers and replies, stamps that never repeat, and key, button and pointer events turned into messages in the order
// they came, with GetKeyState following the messages retrieved.
#include "kernel32_test_support.h"

#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

using namespace ruk::vm;
using namespace ruk::dll::user32;
using namespace ruk::win32;

namespace {

// Drives the message rings and the input queue by direct calls, with records attached to the
// thread and process of the kernel32 fixture. Ring tests store entries with queue_post and
// queue_marker and get them back with queue_peek and take_marker. Input tests post host events to
// the process, and peek_system_message makes messages of them only when asked. The device's key
// state therefore changes at the post and the reported state at the retrieval, and the tests
// compare the two. The environment is registered during static initialisation, before the tests
// run, and googletest owns it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// A module slot no built-in DLL of the fixture uses.
constexpr uint32_t TEST_MODULE_ID = 60;

// Owns both user32 records, while the thread and process data slots hold plain pointers to them.
// Tests can so read ring counts and set the active window or the pointer directly.
class User32Messages : public kernel32_test::Kernel32Fixture {
protected:
    User32Messages() : Kernel32Fixture(0x2000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        // Set before the slot calls below, which store the records under this id.
        module_id = TEST_MODULE_ID;
        thread_record = std::make_unique<user32_thread_context>();
        process_record = std::make_unique<user32_process_context>();
        // All 256 keys start up in both tables, so a first press gives key word 1 and not a
        // repeat.
        for (uint32_t i = 0; i < 256; ++i) {
            process_record->vkey_state[i] = KEY_UP;
            process_record->vkey_reported[i] = KEY_UP;
        }
        process_record->gui_threads[0] = thread;
        win32_set_thread_data(thread, module_id, thread_record.get());
        win32_set_process_data(process, module_id, process_record.get());
    }
    void TearDown() override
    {
        // The records live until the fixture object is destroyed, so the slots are emptied first
        // and the base teardown finds no user32 data.
        win32_set_thread_data(thread, module_id, nullptr);
        win32_set_process_data(process, module_id, nullptr);
        Kernel32Fixture::TearDown();
    }

    int32_t post(uint32_t ring, uint32_t message, uint32_t hwnd = 0, bool coalesce = false, uint32_t time = 1)
    {
        // The test thread is both the receiver and the sender; the stamp goes into the time field.
        return queue_post(thread, ring, guest_msg{hwnd, message, 0, 0, time, 0, 0}, thread, coalesce);
    }
    bool take(uint32_t ring, uint32_t message, guest_msg* out = nullptr)
    {
        guest_msg msg{};
        // The same number as lower and upper bound picks out one message, which may lie anywhere
        // in the ring, and removes it.
        const bool found = queue_peek(thread, ring, 0, message, message, true, &msg, nullptr, 1) != 0;
        if (out != nullptr) {
            *out = msg;
        }
        return found;
    }
    // Counts the entries from the head to the tail with the holes between them, so it can exceed
    // the number of messages waiting.
    int32_t span(uint32_t ring) const { return thread_record->rings[ring].count; }

    std::unique_ptr<user32_thread_context> thread_record;
    std::unique_ptr<user32_process_context> process_record;
};

TEST_F(User32Messages, FullSpanCountsItsHolesAndFreesRoomFromTheHead)
{
    for (uint32_t i = 0; i < RING_SIZE; ++i) {
        ASSERT_EQ(QUEUE_POSTED, post(RING_POSTED, 0x1000 + i));
    }
    EXPECT_EQ(QUEUE_FULL, post(RING_POSTED, 0x2000));
    ASSERT_TRUE(take(RING_POSTED, 0x1000 + 100));
    EXPECT_EQ(QUEUE_FULL, post(RING_POSTED, 0x2000)) << "a hole in the middle gives no room";
    // This makes a second hole, directly behind the head. Taking 0x1000 next moves the head over
    // both places, and the span falls from 256 to 254; the hole at 0x1064 still counts.
    ASSERT_TRUE(take(RING_POSTED, 0x1001));
    ASSERT_TRUE(take(RING_POSTED, 0x1000));
    EXPECT_EQ(254, span(RING_POSTED)) << "the head moves over the hole behind it";
    EXPECT_EQ(QUEUE_POSTED, post(RING_POSTED, 0x2000));
    EXPECT_EQ(QUEUE_POSTED, post(RING_POSTED, 0x2001));
    // Only 255 messages wait here, but the hole left by 0x1064 brings the span back to 256, and
    // the span decides.
    EXPECT_EQ(QUEUE_FULL, post(RING_POSTED, 0x2002));
    guest_msg msg{};
    // The peek does not remove, and the range 0 to 0xFFFF lets every message used here through.
    EXPECT_EQ(1, queue_peek(thread, RING_POSTED, 0, 0, 0xFFFF, false, &msg, nullptr, 0));
    EXPECT_EQ(0x1002u, msg.message) << "the oldest entry comes first";
}

TEST_F(User32Messages, CoalescingMergesEqualEntriesOnly)
{
    struct row {
        uint32_t message;
        uint32_t hwnd;
        int32_t span_after;
    };
    const row rows[] = {
        {0x113, 2, 1}, // WM_TIMER for window 2
        {0x113, 2, 1}, // the same: merged
        {0x113, 4, 2}, // another window: a new entry
        {0x113, 0, 2}, // hwnd 0 matches any window
        {0x012, 0, 3}, // WM_QUIT
        {0x012, 0, 3},
    };
    for (const row& r : rows) {
        // A merged message also answers QUEUE_POSTED, so only the span shows whether an entry was
        // added.
        EXPECT_EQ(QUEUE_POSTED, post(RING_POSTED, r.message, r.hwnd, true));
        EXPECT_EQ(r.span_after, span(RING_POSTED)) << std::hex << r.message << " hwnd " << r.hwnd;
    }
    EXPECT_EQ(QUEUE_POSTED, post(RING_SENT, 0x113, 2, false));
    EXPECT_EQ(QUEUE_POSTED, post(RING_SENT, 0x113, 2, false));
    EXPECT_EQ(2, span(RING_SENT)) << "sends are never merged";
}

TEST_F(User32Messages, ReplyRingKeepsMarkersApartFromReplies)
{
    // Serves as an identity only: there is no thread behind this address, so the ring calls must
    // compare or return it without following it.
    thread_context* other = reinterpret_cast<thread_context*>(0x1234);
    // Window 6, message 0x400, parameters 1 and 2, stamp 77; the marker is found again by window
    // and stamp.
    const guest_msg sent{6, 0x400, 1, 2, 77, 0, 0};
    ASSERT_EQ(QUEUE_POSTED, queue_marker(thread, sent, other));
    guest_msg out{};
    thread_context* sender = nullptr;
    EXPECT_EQ(0, queue_peek(thread, RING_REPLY, 6, 0x400, 0x400, false, &out, &sender, 77))
        << "a marker is no reply";
    // The reply has stamp 78 and lParam 55, so it cannot be mistaken for the marker with its 77
    // and 2.
    ASSERT_EQ(QUEUE_POSTED, queue_post(thread, RING_REPLY, guest_msg{6, 0x400, 1, 55, 78, 0, 0}, other, false));
    // The sender is an input here: a reply that matches in window, message and stamp is still
    // passed over if another thread sent it.
    sender = thread;
    EXPECT_EQ(0, queue_peek(thread, RING_REPLY, 6, 0x400, 0x400, false, &out, &sender, 78)) << "wrong sender";
    sender = other;
    ASSERT_EQ(1, queue_peek(thread, RING_REPLY, 6, 0x400, 0x400, true, &out, &sender, 78));
    EXPECT_EQ(55u, out.lParam);
    EXPECT_EQ(0, take_marker(thread, 6, 78, false, &out, &sender)) << "another stamp";
    ASSERT_EQ(1, take_marker(thread, 6, 77, false, &out, &sender));
    EXPECT_EQ(other, sender);
    // The peek removed the reply and take_marker the marker, so nothing is left in the span.
    EXPECT_EQ(0, span(RING_REPLY));
}

TEST_F(User32Messages, MessagesThatMayCarryAddressesStayInTheirProcess)
{
    process_context* other = process_create(0, u"other process", nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    thread_context* foreign = thread_create_host(other, kernel32_test::no_body, nullptr, 0x4000,
                                                 process_get_icache(other));
    ASSERT_NE(nullptr, foreign);
    ASSERT_NE(0u, win32_create_thread_object(foreign, other, nullptr));
    user32_thread_context foreign_record{};
    win32_set_thread_data(foreign, module_id, &foreign_record);

    // The lParam of WM_SETTEXT is the address of a string, which means nothing in another
    // process's address space.
    EXPECT_TRUE(crosses_process(foreign, WM_SETTEXT));
    EXPECT_FALSE(crosses_process(foreign, 0x400)) << "WM_USER and above carry no text";
    EXPECT_FALSE(crosses_process(thread, WM_SETTEXT));
    EXPECT_EQ(0u, _PostThreadMessageA(thread_get_id(foreign), WM_SETTEXT, 0, 0x1000));
    // Error 5 is ERROR_ACCESS_DENIED, and the refused message must leave the receiver's ring
    // empty.
    EXPECT_EQ(5u, last_error());
    EXPECT_EQ(0, foreign_record.rings[RING_POSTED].count);
    EXPECT_EQ(1u, _PostThreadMessageA(thread_get_id(foreign), 0x400, 1, 2));
    EXPECT_EQ(1, foreign_record.rings[RING_POSTED].count);
    EXPECT_EQ(0u, _PostThreadMessageW(0x7777, 0x400, 0, 0));
    // Error 1444 is ERROR_INVALID_THREAD_ID, the answer both for an unknown id and, below, for a
    // thread without a user32 record.
    EXPECT_EQ(1444u, last_error());
    // Takes the queue away from the thread for the next check, and also drops the pointer to a
    // record that lives on this function's stack.
    win32_set_thread_data(foreign, module_id, nullptr);
    EXPECT_EQ(0u, _PostThreadMessageA(thread_get_id(foreign), 0x400, 1, 2)) << "a thread without a queue";
    EXPECT_EQ(1444u, last_error());
}

TEST_F(User32Messages, KeyMessagesNeedAnActiveWindowAndTheWholeKeyRange)
{
    guest_msg msg{};
    ASSERT_EQ(0, post_keyboard_event(process, 'K', 1));
    // The entry is used up although the peek asks for no removal: with no window to receive it the
    // key is dropped, so making 0x20 active afterwards does not bring it back.
    EXPECT_EQ(0, peek_system_message(thread, &msg, 0, 0, 0xFFFF, false)) << "no active window";
    thread_record->info.hwndActive = 0x20;
    EXPECT_EQ(0, peek_system_message(thread, &msg, 0, 0, 0xFFFF, false)) << "the key went elsewhere";
    ASSERT_EQ(0, post_keyboard_event(process, 'K', 0));
    struct row {
        uint32_t hwnd, min, max;
        int made;
    };
    const row rows[] = {
        {0, WM_KEYDOWN, 0x108, 0},    // the filter stops below WM_KEYLAST
        {0, 0x101, 0xFFFF, 0},        // and here above WM_KEYDOWN
        {0x22, 0, 0xFFFF, 0},         // another window
        {0x20, WM_KEYDOWN, WM_KEYLAST, 1},
        {0, 0, 0xFFFF, 1},
    };
    // Nothing is removed, so the one queued key-up serves all rows. The second row shows the rule:
    // the message would be 0x101, which its filter includes, yet none is made because the range
    // leaves out WM_KEYDOWN.
    for (const row& r : rows) {
        EXPECT_EQ(r.made, peek_system_message(thread, &msg, r.hwnd, r.min, r.max, false))
            << std::hex << r.hwnd << " " << r.min << ".." << r.max;
    }
    ASSERT_EQ(1, peek_system_message(thread, &msg, 0, 0, 0xFFFF, true));
    EXPECT_EQ(0x20u, msg.hwnd);
    EXPECT_EQ(WM_KEYUP, msg.message);
    EXPECT_EQ(0, peek_system_message(thread, &msg, 0, 0, 0xFFFF, true)) << "reported once";
}

TEST_F(User32Messages, StampsNeverRepeat)
{
    uint32_t last = new_message_stamp();
    for (int i = 0; i < 2000; ++i) {
        const uint32_t stamp = new_message_stamp();
        // The signed difference keeps the order across a wrap: from 0xFFFFFFFF to 1 it is 2, while
        // a plain comparison would call the later stamp smaller.
        ASSERT_GT(static_cast<int32_t>(stamp - last), 0);
        ASSERT_NE(0u, stamp);
        last = stamp;
    }
}

TEST_F(User32Messages, KeyWordsAndVirtualKeys)
{
    // The low 16 bits count the presses and bit 30 tells that the key was already down, so a
    // second press turns 1 into 0x40000002. The count stops at 0xFFFF instead of carrying into the
    // higher bits, and a release drops it.
    EXPECT_EQ(0x00000001u, next_key_word(KEY_UP, true));
    EXPECT_EQ(0x40000002u, next_key_word(0x00000001u, true));
    EXPECT_EQ(0x4000FFFFu, next_key_word(0x4000FFFFu, true));
    EXPECT_EQ(KEY_UP, next_key_word(0x40000005u, false));
    // Pairs of host code and expected virtual key, where 0 means no key. Letters count only in
    // upper case, and the arrow codes 160 to 163 do not map in ascending order.
    const uint32_t codes[][2] = {{8, 8},       {13, 13},     {32, 32},     {'7', '7'},   {'Q', 'Q'},  {128, 0xA0},
                                 {131, 0xA3},  {133, 0xA5},  {160, 0x26},  {161, 0x28},  {162, 0x25}, {163, 0x27},
                                 {224, 0x70},  {235, 0x7B},  {7, 0},       {127, 0},     {200, 0},    {'a', 0}};
    for (const auto& code : codes) {
        EXPECT_EQ(code[1], virtual_key_of(code[0])) << code[0];
    }
}

TEST_F(User32Messages, KeyTransitionsArriveInOrderAndGetKeyStateFollowsTheMessages)
{
    thread_record->info.hwndActive = 8; // keys need no window behind the handle
    ASSERT_EQ(0, post_keyboard_event(process, 'B', 1));
    ASSERT_EQ(0, post_keyboard_event(process, 'B', 1)); // the host's auto-repeat
    ASSERT_EQ(0, post_keyboard_event(process, 'A', 1));
    ASSERT_EQ(0, post_keyboard_event(process, 'C', 1));
    ASSERT_EQ(0, post_keyboard_event(process, 'C', 0)); // pressed and released before any retrieval
    ASSERT_EQ(0, post_keyboard_event(process, 129, 1)); // right shift
    ASSERT_EQ(0, post_keyboard_event(process, 129, 0));
    EXPECT_EQ(0, _GetKeyState('A')) << "nothing retrieved yet";
    // The device state changes as the event is posted; 0x8000 is the sign bit of the 16-bit result
    // and means down.
    EXPECT_EQ(static_cast<int16_t>(0x8000), _GetAsyncKeyState('A'));
    EXPECT_EQ(0, _GetAsyncKeyState('C'));

    guest_msg msg{};
    // A peek without removal must neither use up the entry nor count the press twice, or the first
    // row below would not get lParam 1.
    ASSERT_EQ(1, peek_system_message(thread, &msg, 0, 0, 0xFFFF, false));
    EXPECT_EQ(static_cast<uint32_t>('B'), msg.wParam);
    ASSERT_EQ(1, peek_system_message(thread, &msg, 0, 0, 0xFFFF, false));
    EXPECT_EQ(static_cast<uint32_t>('B'), msg.wParam) << "shown again without removal";
    struct row {
        uint32_t message, vkey, lParam;
        int16_t key_state; // GetKeyState(vkey) once the message is retrieved
        int16_t async_state;
    };
    // The async column is fixed before the loop by the last event posted for each key: A and B
    // were never released, C and the right shift were. The key_state column changes with each
    // message removed.
    const row rows[] = {
        {WM_KEYDOWN, 'B', 1, -0x8000, -0x8000},
        {WM_KEYDOWN, 'B', 0x40000002u, -0x8000, -0x8000}, // repeat count 2, already down
        {WM_KEYDOWN, 'A', 1, -0x8000, -0x8000},
        {WM_KEYDOWN, 'C', 1, -0x8000, 0}, // down until its key-up is retrieved, whatever the device says
        {WM_KEYUP, 'C', KEY_UP, 0, 0},
        {WM_KEYDOWN, 0xA1, 1, -0x8000, 0},
        {WM_KEYUP, 0xA1, KEY_UP, 0, 0},
    };
    for (const row& r : rows) {
        ASSERT_EQ(1, peek_system_message(thread, &msg, 0, 0, 0xFFFF, true)) << std::hex << r.vkey;
        EXPECT_EQ(8u, msg.hwnd);
        EXPECT_EQ(r.message, msg.message) << std::hex << r.vkey;
        EXPECT_EQ(r.vkey, msg.wParam);
        EXPECT_EQ(r.lParam, msg.lParam) << std::hex << r.vkey;
        EXPECT_EQ(r.key_state, _GetKeyState(static_cast<int32_t>(r.vkey))) << std::hex << r.vkey;
        EXPECT_EQ(r.async_state, _GetAsyncKeyState(static_cast<int32_t>(r.vkey))) << std::hex << r.vkey;
        if (r.vkey == 0xA1 && r.message == WM_KEYDOWN) {
            EXPECT_EQ(static_cast<int16_t>(0x8000), _GetKeyState(0x10)) << "VK_SHIFT follows either shift key";
        }
    }
    EXPECT_EQ(0, peek_system_message(thread, &msg, 0, 0, 0xFFFF, true));
    EXPECT_EQ(0, _GetKeyState(0x10));
    // An index far beyond the 256 keys answers 0.
    EXPECT_EQ(0, _GetKeyState(0x1000));
}

TEST_F(User32Messages, ButtonsAndPositionsArriveInOrderWithKeys)
{
    // A bare visible top-level window at desktop (100, 50), 300 x 200.
    const uint32_t hwnd = win32_create_object(WIN32_OBJECT_WINDOW, sizeof(window_object), nullptr, nullptr, nullptr);
    ASSERT_NE(0u, hwnd);
    // The window's data lies directly behind the object header, so one header is skipped and the
    // window_object is constructed in place.
    auto* window = new (win32_get_object(hwnd) + 1) window_object{};
    window->self = hwnd;
    window->style = WS_VISIBLE;
    window->rect[0] = 100;
    window->rect[1] = 50;
    window->rect[2] = 400;
    window->rect[3] = 250;
    thread_record->info.hwndActive = hwnd;
    // Both positions start equal, so the first click has a place without any motion: desktop (130,
    // 85) less the window's corner (100, 50) gives (30, 35) in lParam.
    process_record->pointer_x = 130; // where the device saw the pointer last
    process_record->pointer_y = 85;
    process_record->reported_pointer_x = 130;
    process_record->reported_pointer_y = 85;

    ASSERT_EQ(0, post_mouse_button_event(process, 0, 1)); // no motion since the window opened
    ASSERT_EQ(0, post_mouse_button_event(process, 0, 0));
    ASSERT_EQ(0, post_mouse_motion_event(process, 135, 90));
    ASSERT_EQ(0, post_mouse_motion_event(process, 140, 95)); // shares the entry of the position before
    ASSERT_EQ(0, post_keyboard_event(process, 'K', 1));
    ASSERT_EQ(0, post_mouse_motion_event(process, 500, 500)); // over no window of the thread
    ASSERT_EQ(0, post_mouse_button_event(process, 1, 1));
    ASSERT_EQ(0, post_mouse_button_event(process, 1, 0));
    ASSERT_EQ(0, post_keyboard_event(process, 'K', 0));
    ASSERT_EQ(0, post_mouse_motion_event(process, 150, 60));

    guest_msg msg{};
    // The key-down is taken from the middle of the queue, and the mouse entries before it must
    // stay for the rows below.
    ASSERT_EQ(1, peek_system_message(thread, &msg, 0, WM_KEYDOWN, WM_KEYLAST, false));
    EXPECT_EQ(WM_KEYDOWN, msg.message) << "a key filter passes over the mouse entries";
    EXPECT_EQ(1, peek_system_message(thread, &msg, 0, WM_KEYDOWN, WM_KEYLAST, true));
    ASSERT_EQ(0, post_keyboard_event(process, 'K', 1)); // down again, at the end
    struct row {
        uint32_t message, wParam, lParam;
        int32_t pt_x, pt_y;
    };
    // Each pt is the last position queued before the event, not where the pointer is now: K's
    // release reports (500, 500) although the device is already at (150, 60). K itself still
    // reaches the active window, as keys do not depend on the pointer.
    const row rows[] = {
        {WM_LBUTTONDOWN, 0, (35u << 16) | 30u, 130, 85}, // the flags before the message's own change
        {WM_LBUTTONUP, 1, (35u << 16) | 30u, 130, 85},
        {WM_MOUSEMOVE, 0, (45u << 16) | 40u, 140, 95},
        {WM_KEYUP, 'K', KEY_UP, 500, 500}, // the right button went elsewhere with the pointer
        {WM_MOUSEMOVE, 0, (10u << 16) | 50u, 150, 60},
        {WM_KEYDOWN, 'K', 1, 150, 60},
    };
    for (const row& r : rows) {
        ASSERT_EQ(1, peek_system_message(thread, &msg, 0, 0, 0xFFFF, true)) << std::hex << r.message;
        EXPECT_EQ(r.message, msg.message);
        EXPECT_EQ(hwnd, msg.hwnd);
        EXPECT_EQ(r.wParam, msg.wParam) << std::hex << r.message;
        EXPECT_EQ(r.lParam, msg.lParam) << std::hex << r.message;
        EXPECT_EQ(r.pt_x, msg.pt_x) << std::hex << r.message;
        EXPECT_EQ(r.pt_y, msg.pt_y) << std::hex << r.message;
        if (r.message == WM_LBUTTONDOWN) {
            EXPECT_EQ(static_cast<int16_t>(0x8000), _GetKeyState(0x01)) << "down as the messages tell";
            EXPECT_EQ(0, _GetAsyncKeyState(0x01)) << "up on the device";
        }
    }
    EXPECT_EQ(0, peek_system_message(thread, &msg, 0, 0, 0xFFFF, true));
    EXPECT_EQ(0, _GetKeyState(0x02)) << "the dropped right button left the reported state alone";
    // The record must not go on naming a window whose object is released next.
    thread_record->info.hwndActive = 0;
    win32_release_object(hwnd);
}

TEST_F(User32Messages, InputQueueKeepsOnePositionInARowAndRefusesWhenFull)
{
    thread_record->info.hwndActive = 8;
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(0, post_mouse_motion_event(process, i, i));
    }
    EXPECT_EQ(1u, process_record->input.count);
    // Starts at 1 because the merged position already holds one entry. Odd steps press A and even
    // ones release it, so each step adds an entry of its own.
    for (uint32_t i = 1; i < INPUT_QUEUE_SIZE; ++i) {
        ASSERT_EQ(0, post_keyboard_event(process, 'A', static_cast<uint8_t>(i & 1)));
    }
    EXPECT_EQ(INPUT_QUEUE_SIZE, process_record->input.count);
    testing::internal::CaptureStderr();
    // The post answers 0 even when the event is dropped; only the log and the unchanged count tell
    // of it.
    ASSERT_EQ(0, post_keyboard_event(process, 'Z', 1));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("input queue full: message 0x0100 (virtual key 90) dropped")) << log;
    EXPECT_EQ(INPUT_QUEUE_SIZE, process_record->input.count);
    EXPECT_EQ(static_cast<int16_t>(0x8000), _GetAsyncKeyState('Z')) << "the device state still follows";
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, post_keyboard_event(process, 'Z', 0));
    EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStderr().find("input queue full"))
        << "one line per overflow";
    guest_msg msg{};
    ASSERT_TRUE(make_input_message(process, 8, true, false, &msg, true));
    EXPECT_EQ(static_cast<uint32_t>('A'), msg.wParam) << "the oldest key first, past the position";
    // Only the key was removed: the position is older but was passed over, and it keeps its place.
    EXPECT_EQ(INPUT_QUEUE_SIZE - 1, process_record->input.count);
}

} // namespace

// user32's message rings and input state on the host: a full span counting its holes, coalescing, the reply ring's
// markers and replies, stamps that never repeat, and key events turned into key messages and key state.
#include "kernel32_test_support.h"

#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "vm/win32/teb.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ruk::vm;
using namespace ruk::dll::user32;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// A module slot no built-in DLL of the fixture uses.
constexpr uint32_t TEST_MODULE_ID = 60;

class User32Messages : public kernel32_test::Kernel32Fixture {
protected:
    User32Messages() : Kernel32Fixture(0x2000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        module_id = TEST_MODULE_ID;
        thread_record = std::make_unique<user32_thread_context>();
        process_record = std::make_unique<user32_process_context>();
        for (uint32_t i = 0; i < 256; ++i) {
            process_record->vkey_state[i] = KEY_UP;
            process_record->vkey_reported[i] = KEY_UP;
        }
        win32_set_thread_data(thread, module_id, thread_record.get());
        win32_set_process_data(process, module_id, process_record.get());
    }
    void TearDown() override
    {
        win32_set_thread_data(thread, module_id, nullptr);
        win32_set_process_data(process, module_id, nullptr);
        Kernel32Fixture::TearDown();
    }

    int32_t post(uint32_t ring, uint32_t message, uint32_t hwnd = 0, bool coalesce = false, uint32_t time = 1)
    {
        return queue_post(thread, ring, guest_msg{hwnd, message, 0, 0, time, 0, 0}, thread, coalesce);
    }
    bool take(uint32_t ring, uint32_t message, guest_msg* out = nullptr)
    {
        guest_msg msg{};
        const bool found = queue_peek(thread, ring, 0, message, message, true, &msg, nullptr, 1) != 0;
        if (out != nullptr) {
            *out = msg;
        }
        return found;
    }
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
    ASSERT_TRUE(take(RING_POSTED, 0x1001));
    ASSERT_TRUE(take(RING_POSTED, 0x1000));
    EXPECT_EQ(254, span(RING_POSTED)) << "the head moves over the hole behind it";
    EXPECT_EQ(QUEUE_POSTED, post(RING_POSTED, 0x2000));
    EXPECT_EQ(QUEUE_POSTED, post(RING_POSTED, 0x2001));
    EXPECT_EQ(QUEUE_FULL, post(RING_POSTED, 0x2002));
    guest_msg msg{};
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
        EXPECT_EQ(QUEUE_POSTED, post(RING_POSTED, r.message, r.hwnd, true));
        EXPECT_EQ(r.span_after, span(RING_POSTED)) << std::hex << r.message << " hwnd " << r.hwnd;
    }
    EXPECT_EQ(QUEUE_POSTED, post(RING_SENT, 0x113, 2, false));
    EXPECT_EQ(QUEUE_POSTED, post(RING_SENT, 0x113, 2, false));
    EXPECT_EQ(2, span(RING_SENT)) << "sends are never merged";
}

TEST_F(User32Messages, ReplyRingKeepsMarkersApartFromReplies)
{
    thread_context* other = reinterpret_cast<thread_context*>(0x1234);
    const guest_msg sent{6, 0x400, 1, 2, 77, 0, 0};
    ASSERT_EQ(QUEUE_POSTED, queue_marker(thread, sent, other));
    guest_msg out{};
    thread_context* sender = nullptr;
    EXPECT_EQ(0, queue_peek(thread, RING_REPLY, 6, 0x400, 0x400, false, &out, &sender, 77))
        << "a marker is no reply";
    ASSERT_EQ(QUEUE_POSTED, queue_post(thread, RING_REPLY, guest_msg{6, 0x400, 1, 55, 78, 0, 0}, other, false));
    sender = thread;
    EXPECT_EQ(0, queue_peek(thread, RING_REPLY, 6, 0x400, 0x400, false, &out, &sender, 78)) << "wrong sender";
    sender = other;
    ASSERT_EQ(1, queue_peek(thread, RING_REPLY, 6, 0x400, 0x400, true, &out, &sender, 78));
    EXPECT_EQ(55u, out.lParam);
    EXPECT_EQ(0, take_marker(thread, 6, 78, false, &out, &sender)) << "another stamp";
    ASSERT_EQ(1, take_marker(thread, 6, 77, false, &out, &sender));
    EXPECT_EQ(other, sender);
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

    EXPECT_TRUE(crosses_process(foreign, WM_SETTEXT));
    EXPECT_FALSE(crosses_process(foreign, 0x400)) << "WM_USER and above carry no text";
    EXPECT_FALSE(crosses_process(thread, WM_SETTEXT));
    EXPECT_EQ(0u, _PostThreadMessageA(thread_get_id(foreign), WM_SETTEXT, 0, 0x1000));
    EXPECT_EQ(5u, last_error());
    EXPECT_EQ(0, foreign_record.rings[RING_POSTED].count);
    EXPECT_EQ(1u, _PostThreadMessageA(thread_get_id(foreign), 0x400, 1, 2));
    EXPECT_EQ(1, foreign_record.rings[RING_POSTED].count);
    EXPECT_EQ(0u, _PostThreadMessageW(0x7777, 0x400, 0, 0));
    EXPECT_EQ(1444u, last_error());
    win32_set_thread_data(foreign, module_id, nullptr);
    EXPECT_EQ(0u, _PostThreadMessageA(thread_get_id(foreign), 0x400, 1, 2)) << "a thread without a queue";
    EXPECT_EQ(1444u, last_error());
}

TEST_F(User32Messages, KeyMessagesNeedAnActiveWindowAndTheWholeKeyRange)
{
    guest_msg msg{};
    ASSERT_EQ(0, post_keyboard_event(process, 'K', 1));
    EXPECT_EQ(0, peek_system_message(thread, &msg, 0, 0, 0xFFFF, false)) << "no active window";
    thread_record->info.hwndActive = 0x20;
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
    for (const row& r : rows) {
        EXPECT_EQ(r.made, peek_system_message(thread, &msg, r.hwnd, r.min, r.max, false))
            << std::hex << r.hwnd << " " << r.min << ".." << r.max;
    }
    ASSERT_EQ(1, peek_system_message(thread, &msg, 0, 0, 0xFFFF, true));
    EXPECT_EQ(0x20u, msg.hwnd);
    EXPECT_EQ(WM_KEYDOWN, msg.message);
    EXPECT_EQ(0, peek_system_message(thread, &msg, 0, 0, 0xFFFF, true)) << "reported once";
}

TEST_F(User32Messages, StampsNeverRepeat)
{
    uint32_t last = new_message_stamp();
    for (int i = 0; i < 2000; ++i) {
        const uint32_t stamp = new_message_stamp();
        ASSERT_GT(static_cast<int32_t>(stamp - last), 0);
        ASSERT_NE(0u, stamp);
        last = stamp;
    }
}

TEST_F(User32Messages, KeyWordsAndVirtualKeys)
{
    EXPECT_EQ(0x00000001u, next_key_word(KEY_UP, true));
    EXPECT_EQ(0x40000002u, next_key_word(0x00000001u, true));
    EXPECT_EQ(0x4000FFFFu, next_key_word(0x4000FFFFu, true));
    EXPECT_EQ(KEY_UP, next_key_word(0x40000005u, false));
    const uint32_t codes[][2] = {{8, 8},       {13, 13},     {32, 32},     {'7', '7'},   {'Q', 'Q'},  {128, 0xA0},
                                 {131, 0xA3},  {133, 0xA5},  {160, 0x26},  {161, 0x28},  {162, 0x25}, {163, 0x27},
                                 {224, 0x70},  {235, 0x7B},  {7, 0},       {127, 0},     {200, 0},    {'a', 0}};
    for (const auto& code : codes) {
        EXPECT_EQ(code[1], virtual_key_of(code[0])) << code[0];
    }
}

TEST_F(User32Messages, KeyEventsBecomeKeyMessagesInAscendingOrder)
{
    guest_msg msg{};
    ASSERT_EQ(0, post_keyboard_event(process, 'B', 1));
    ASSERT_EQ(0, post_keyboard_event(process, 'B', 1)); // the host's auto-repeat
    ASSERT_EQ(0, post_keyboard_event(process, 'A', 1));
    ASSERT_EQ(0, post_keyboard_event(process, 'C', 1));
    ASSERT_EQ(0, post_keyboard_event(process, 'C', 0)); // pressed and released: no message
    EXPECT_EQ(0, _GetKeyState('A'));
    EXPECT_EQ(static_cast<int16_t>(0x8000), _GetAsyncKeyState('A'));

    ASSERT_TRUE(make_key_message(process, 8, &msg, false));
    EXPECT_EQ(WM_KEYDOWN, msg.message);
    EXPECT_EQ(static_cast<uint32_t>('A'), msg.wParam) << "the lower key first, shown again without removal";
    ASSERT_TRUE(make_key_message(process, 8, &msg, true));
    EXPECT_EQ(static_cast<uint32_t>('A'), msg.wParam);
    EXPECT_EQ(8u, msg.hwnd);
    EXPECT_EQ(1u, msg.lParam);
    EXPECT_EQ(static_cast<int16_t>(0x8000), _GetKeyState('A'));
    ASSERT_TRUE(make_key_message(process, 8, &msg, true));
    EXPECT_EQ(static_cast<uint32_t>('B'), msg.wParam);
    EXPECT_EQ(0x40000002u, msg.lParam) << "repeat count 2, already down";
    EXPECT_FALSE(make_key_message(process, 8, &msg, true));

    ASSERT_EQ(0, post_keyboard_event(process, 129, 1)); // right shift
    ASSERT_TRUE(make_key_message(process, 8, &msg, true));
    EXPECT_EQ(0xA1u, msg.wParam);
    EXPECT_EQ(static_cast<int16_t>(0x8000), _GetKeyState(0x10)) << "VK_SHIFT follows either shift key";
    ASSERT_EQ(0, post_keyboard_event(process, 129, 0));
    EXPECT_EQ(static_cast<int16_t>(0x8000), _GetKeyState(0x10)) << "until the key-up is retrieved";
    ASSERT_TRUE(make_key_message(process, 8, &msg, true));
    EXPECT_EQ(WM_KEYUP, msg.message);
    EXPECT_EQ(KEY_UP, msg.lParam);
    EXPECT_EQ(0, _GetKeyState(0x10));
    EXPECT_EQ(0, _GetKeyState(0x1000));
}

} // namespace

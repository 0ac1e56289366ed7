// The input state: range tests of key codes and buttons, the stored pointer position and
// button states, the mapping of window points through the display's letterbox, and the
// fan-out to the input sinks of every process in table order.
#include "devices/display/display.h"
#include "devices/input/input.h"
#include "vm/process.h"
#include "vm/vm.h"

#include "thread_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

// Posts keys, pointer motion and buttons into the input state and checks both what reaches the
// processes and what the state keeps. Three sinks append their calls to g_calls, so one vector
// comparison covers who was called, with what and in which order. The fixture rebuilds the process
// table, the input state and the display before a test, because motion is converted through
// g_display before it is stored or passed on. Processes come from add_process, and the order of
// those calls is the order the sinks are expected to run in. Setting g_failing_process to an id
// makes that process's sinks return -1.
const auto* const registered_memory = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

struct sink_call {
    uint32_t process;
    char kind; // 'k' key, 'm' motion, 'b' button
    int32_t a;
    int32_t b;
    bool operator==(const sink_call& other) const
    {
        return process == other.process && kind == other.kind && a == other.a && b == other.b;
    }
};

// Used by gtest when a comparison fails: {1, 'm', 512, 384} prints as 1m(512,384).
std::ostream& operator<<(std::ostream& out, const sink_call& c)
{
    return out << c.process << c.kind << "(" << c.a << "," << c.b << ")";
}

std::vector<sink_call> g_calls;
// Zero stands for no failing process, which works as long as no process gets the id 0.
uint32_t g_failing_process = 0;
// What the button sink saw of the input state while it ran.
uint8_t g_seen_button = 0xFF;
// The g_seen values are not reset by SetUp, so a test should read them after a successful post of
// its own.
int32_t g_seen_x = -1;
int32_t g_seen_y = -1;

int key_sink(process_context* process, uint32_t key, uint8_t down)
{
    uint32_t id = process_get_id(process);
    g_calls.push_back({id, 'k', static_cast<int32_t>(key), down});
    return id == g_failing_process ? -1 : 0;
}

int motion_sink(process_context* process, int32_t x, int32_t y)
{
    uint32_t id = process_get_id(process);
    g_calls.push_back({id, 'm', x, y});
    // Reads the position back through the getter while the post is still running, which shows that
    // the new value was stored before the sinks were called.
    input_get_mouse_position(&g_seen_x, &g_seen_y);
    return id == g_failing_process ? -1 : 0;
}

int button_sink(process_context* process, uint32_t button, uint8_t down)
{
    uint32_t id = process_get_id(process);
    g_calls.push_back({id, 'b', static_cast<int32_t>(button), down});
    g_seen_button = input_get_mouse_button(button);
    return id == g_failing_process ? -1 : 0;
}

// The display as 1024 x 768 letterboxed into 960 x 600 at 0 degrees: (80, 0, 800, 600).
void show_upright_desktop()
{
    // The zoom is 800 / 1024 = 0.78125, so a window point maps to ((x - 80) / 0.78125, y /
    // 0.78125). The expected coordinates in the tests follow from these numbers and change with
    // them.
    std::memset(&g_display, 0, sizeof g_display);
    g_display.scale = 1.0f;
    g_display.current_rect = SDL_Rect{80, 0, 800, 600};
    g_display.current_zoom = 0.78125f;
    g_display.scaled_safe_width = 960;
    g_display.scaled_safe_height = 600;
}

class InputState : public testing::Test {
protected:
    void SetUp() override
    {
        vm_state_reset();
        ASSERT_EQ(0, process_manager_init());
        ASSERT_EQ(0, input_init());
        // Must come before the first motion post, since the mapping reads g_display.
        show_upright_desktop();
        g_calls.clear();
        g_failing_process = 0;
    }

    void TearDown() override
    {
        for (process_context* process : processes) {
            process_release(process);
        }
    }

    // Creates a process and keeps it for TearDown to release. Without sinks it still takes its
    // place in the process table, which lets a test check that the fan-out steps over it.
    process_context* add_process(bool with_sinks)
    {
        process_context* process = process_create(0, u"input test", nullptr, nullptr, nullptr);
        EXPECT_NE(nullptr, process);
        if (with_sinks) {
            process_set_input_sinks(process, key_sink, motion_sink, button_sink);
        }
        processes.push_back(process);
        return process;
    }

    std::vector<process_context*> processes;
};

TEST_F(InputState, EveryPostReachesEachSinkInTableOrder)
{
    uint32_t first = process_get_id(add_process(true));
    add_process(false); // no sinks: skipped
    uint32_t third = process_get_id(add_process(true));

    EXPECT_EQ(0, input_post_key(65, true));
    EXPECT_EQ(0, input_post_mouse_motion(480, 300));
    EXPECT_EQ(0, input_post_mouse_button(1, true));
    // Window point (480, 300) becomes ((480 - 80) / 0.78125, 300 / 0.78125) = (512, 384).
    const std::vector<sink_call> expected = {
        {first, 'k', 65, 1},  {third, 'k', 65, 1},  {first, 'm', 512, 384},
        {third, 'm', 512, 384}, {first, 'b', 1, 1}, {third, 'b', 1, 1},
    };
    EXPECT_EQ(expected, g_calls);
}

TEST_F(InputState, FailingSinkStopsTheFanOutWithMinusOne)
{
    uint32_t first = process_get_id(add_process(true));
    add_process(true);
    g_failing_process = first;
    EXPECT_EQ(-1, input_post_key(13, false));
    // The top left corner of the letterboxed area, so the sink gets (0, 0).
    EXPECT_EQ(-1, input_post_mouse_motion(80, 0));
    EXPECT_EQ(-1, input_post_mouse_button(0, true));
    // The second process has sinks too, but it is missing here because the first one's -1 ends
    // each fan-out.
    const std::vector<sink_call> expected = {{first, 'k', 13, 0}, {first, 'm', 0, 0}, {first, 'b', 0, 1}};
    EXPECT_EQ(expected, g_calls);
    // The state was stored before the sinks ran, failure or not.
    EXPECT_EQ(1, input_get_mouse_button(0));
}

TEST_F(InputState, KeyCodesOutsideTheRangeAreLoggedAndDropped)
{
    add_process(true);
    // 255 is the highest code that passes; 256 below is the first one dropped, and dropping still
    // returns 0.
    EXPECT_EQ(0, input_post_key(255, true));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, input_post_key(256, true));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("invalid key code 256")) << log;
    ASSERT_EQ(1u, g_calls.size()); // only code 255 got through
    EXPECT_EQ(255, g_calls[0].a);
}

TEST_F(InputState, ButtonsOutsideTheRangeAreRefused)
{
    add_process(true);
    testing::internal::CaptureStderr();
    // Unlike a bad key code, a bad button makes the post return -1. The getter logs the same text
    // and answers 0, hence the two log lines looked for below.
    EXPECT_EQ(-1, input_post_mouse_button(5, true));
    EXPECT_EQ(0, input_get_mouse_button(5));
    std::string log = testing::internal::GetCapturedStderr();
    size_t first = log.find("invalid button 5");
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, log.find("invalid button 5", first + 1)) << log; // once per call
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(InputState, ButtonStatesAreKeptPerButtonAndSeenBySinks)
{
    add_process(true);
    for (uint32_t button = 0; button < INPUT_BUTTON_COUNT; ++button) {
        EXPECT_EQ(0, input_get_mouse_button(button));
    }
    EXPECT_EQ(0, input_post_mouse_button(4, true));
    EXPECT_EQ(1, g_seen_button); // stored first, lock free while the sink runs
    EXPECT_EQ(0, input_post_mouse_button(2, true));
    EXPECT_EQ(0, input_post_mouse_button(2, false));
    EXPECT_EQ(0, g_seen_button);
    EXPECT_EQ(1, input_get_mouse_button(4));
    EXPECT_EQ(0, input_get_mouse_button(2));
    EXPECT_EQ(0, input_get_mouse_button(0));
    // A second init forgets the held buttons: button 4 was still down just above.
    ASSERT_EQ(0, input_init());
    EXPECT_EQ(0, input_get_mouse_button(4));
}

TEST_F(InputState, MotionIsStoredInDesktopCoordinatesAndBarsAreDropped)
{
    add_process(true);
    // The last window pixel inside the desktop: 799 / 0.78125 = 1022.72 and 599 / 0.78125 =
    // 766.72, both cut down to whole numbers.
    EXPECT_EQ(0, input_post_mouse_motion(879, 599));
    int32_t x = -1;
    int32_t y = -1;
    input_get_mouse_position(&x, &y);
    EXPECT_EQ(1022, x);
    EXPECT_EQ(766, y);
    EXPECT_EQ(1022, g_seen_x); // the sink sees the stored position
    EXPECT_EQ(766, g_seen_y);

    g_calls.clear();
    EXPECT_EQ(0, input_post_mouse_motion(40, 300));  // left bar
    // (880 - 80) / 0.78125 = 1024, one past the last desktop column 1023. A dropped motion returns
    // 0 and leaves the stored position alone.
    EXPECT_EQ(0, input_post_mouse_motion(880, 300)); // just right of the desktop
    EXPECT_TRUE(g_calls.empty());
    input_get_mouse_position(&x, &y);
    EXPECT_EQ(1022, x);
    EXPECT_EQ(766, y);
}

// With nobody to notify the posts still succeed, and the position is updated all the same.
TEST_F(InputState, WithoutProcessesEveryPostSucceeds)
{
    EXPECT_EQ(0, input_post_key(1, true));
    EXPECT_EQ(0, input_post_mouse_motion(480, 300));
    EXPECT_EQ(0, input_post_mouse_button(0, true));
    int32_t x = 0;
    int32_t y = 0;
    input_get_mouse_position(&x, &y);
    EXPECT_EQ(512, x);
    EXPECT_EQ(384, y);
}

} // namespace

// Host input in the main loop: key codes, mouse, touch gestures, long press and soft keys,
// driven by synthetic SDL events against a recording stand-in for the display and input.
#include "vm/config.h"
#include "vm/vm.h"
#include "vm/vm_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

// The order must match the names array in operator<<, which is indexed by this value.
enum kind { KEY, BUTTON, MOTION, OPEN_MENU, CLOSE_MENU, IMAGE, FLASH };

// One call made to the fake host. What a and b hold depends on the kind: code and down for KEY, x
// and y for MOTION, key index and alpha for FLASH, and zeros for the menu calls.
struct record {
    kind what;
    int64_t a;
    int64_t b;
    uint32_t at = 0; // SDL ticks when it happened
    // The time is left out of the comparison, so expected records can be written without it; the
    // repeat test reads it separately.
    bool operator==(const record& other) const { return what == other.what && a == other.a && b == other.b; }
};

std::ostream& operator<<(std::ostream& out, const record& r)
{
    static const char* const names[] = {"KEY", "BUTTON", "MOTION", "OPEN_MENU", "CLOSE_MENU", "IMAGE", "FLASH"};
    return out << names[r.what] << "(" << r.a << "," << r.b << ")";
}

// The fake devices, shared with the timer thread for key repeats.
struct fake_devices {
    // Guards the log, which the timer thread appends to while a test may be taking it.
    std::mutex lock;
    std::vector<record> log;
    bool menu_open = false;
    // Returned by the key, button and motion sinks: 0 is success, and -1 makes the input code
    // raise a fatal error.
    int sink_result = 0;
    // x, y, width and height of each soft key. The zero default has no area, so a key that was not
    // placed cannot be hit.
    int32_t rects[VM_SOFTKEY_COUNT][4] = {};
    bool drawn[VM_SOFTKEY_COUNT] = {};
    uint32_t mouse_buttons = 0;
    // The number of fingers the host reports as down. Tests set it before they dispatch a finger
    // event, because the event itself does not carry the count.
    int fingers = 0;
    // A clock for the long press that moves when a test adds to it, so the 500 ms limit can be
    // tested exactly and without waiting. Record times come from the real SDL clock instead.
    uint32_t now = 1000;
};

// Global because the host table holds plain function pointers, so its lambdas cannot capture a
// fixture.
fake_devices* fake;

// Key repeats call this from the timer thread, hence the lock around the append.
void note(kind what, int64_t a = 0, int64_t b = 0)
{
    std::lock_guard<std::mutex> hold(fake->lock);
    fake->log.push_back({what, a, b, SDL_GetTicks()});
}

// Filled by position, so the entries must stay in the member order of vm_input_host. The sinks log
// before they return their result, so a call that is told to fail is still recorded.
const vm_input_host fake_host = {
    [](uint32_t code, bool down) {
        note(KEY, code, down);
        return fake->sink_result;
    },
    [](uint32_t button, bool down) {
        note(BUTTON, button, down);
        return fake->sink_result;
    },
    [](int32_t x, int32_t y) {
        note(MOTION, x, y);
        return fake->sink_result;
    },
    [] { return fake->menu_open; },
    [](const char*) {
        note(OPEN_MENU);
        // Opening and closing change the flag that the menu query returns, so later input code
        // sees the menu as it would with a real display.
        fake->menu_open = true;
    },
    [] {
        note(CLOSE_MENU);
        fake->menu_open = false;
    },
    [](int index, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
        *x = fake->rects[index][0];
        *y = fake->rects[index][1];
        *w = fake->rects[index][2];
        *h = fake->rects[index][3];
    },
    [](int index) { return fake->drawn[index]; },
    [](int index, int image) { note(IMAGE, index, image); },
    [](int index, int alpha) { note(FLASH, index, alpha); },
    [] { return fake->mouse_buttons; },
    [](SDL_TouchID) { return fake->fingers; },
    [] { return fake->now; },
};

std::string g_data_home;

// The preference folder follows XDG_DATA_HOME, which must be set before its first use.
std::string soft_key_file()
{
    // Done once per process: mkdtemp replaces the X characters in place, and the variable is set
    // before the first call to config_get_pref_path below.
    if (g_data_home.empty()) {
        char pattern[] = "/tmp/pondle_input_test_XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        setenv("XDG_DATA_HOME", pattern, 1);
        g_data_home = pattern;
        // The handler is registered after g_data_home was constructed, so it runs before that
        // string is destroyed.
        std::atexit([] { std::filesystem::remove_all(g_data_home); });
    }
    return std::string(config_get_pref_path()) + "soft_key";
}

std::string read_file(const std::string& path)
{
    // A missing file reads as an empty string, which differs from both "0" and "1".
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SDL_Event key_event(uint32_t type, SDL_Keycode sym, uint16_t mod = 0)
{
    SDL_Event event{};
    event.type = type;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

SDL_Event button_event(uint32_t type, uint8_t button, int32_t x = 5, int32_t y = 5)
{
    SDL_Event event{};
    event.type = type;
    event.button.button = button;
    event.button.x = x;
    event.button.y = y;
    return event;
}

// x and y are fractions of the display, as SDL reports touches. The default device is not zero
// because a touch_device of 0 in the loop state means that no touch is in progress.
SDL_Event finger_event(uint32_t type, float x, float y, SDL_TouchID device = 7)
{
    SDL_Event event{};
    event.type = type;
    event.tfinger.touchId = device;
    event.tfinger.x = x;
    event.tfinger.y = y;
    return event;
}

// Each test feeds SDL events to the input code and compares what reached the fake host. The loop
// state, the fake devices and the preference file start fresh each time, so no armed press, held
// key or panel state carries over.
class VmInput : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        vm_state_reset();
        config_reset();
        // Must exist before the host is installed, since the host's functions read through this
        // pointer.
        fake = new fake_devices;
        vm_input_set_host_for_test(&fake_host);
        pref = soft_key_file();
        std::remove(pref.c_str());
        state = {};
        // Unequal sides, so that mixing up width and height shows: the touch (0.5, 0.1) has to
        // land at 500, 50.
        state.display_width = 1000;
        state.display_height = 500;
    }
    void TearDown() override
    {
        // The release on the next line may send a key or button up, which would raise a fatal
        // error in a test that left the sinks failing.
        fake->sink_result = 0;
        vm_softkey_event(0, 0, false); // stop a repeat timer still running
        vm_input_set_host_for_test(nullptr);
        SDL_Quit();
        // Comes last: the repeat timer is stopped, the host removed and SDL shut down first, so
        // nothing still calls into the fake.
        delete fake;
    }

    void dispatch(const SDL_Event& event) { vm_input_dispatch(&state, &event); }

    std::vector<record> take()
    {
        std::lock_guard<std::mutex> hold(fake->lock);
        std::vector<record> out;
        // Taking also empties the log, so each comparison covers just what happened since the
        // previous take.
        out.swap(fake->log);
        return out;
    }

    // Soft keys from config lines; the preference file gives the panel state.
    void soft_keys(const std::vector<std::string>& lines, bool shown)
    {
        for (const auto& line : lines) {
            // config_apply_line is given a writable, terminated copy, because the strings in the
            // list are const.
            std::vector<char> copy(line.begin(), line.end());
            copy.push_back('\0');
            ASSERT_EQ(0, config_apply_line(copy.data()));
        }
        // The temporary stream closes at the end of this statement, so the state is on disk before
        // vm_softkey_setup reads it.
        std::ofstream(pref, std::ios::binary) << (shown ? "1" : "0");
        vm_softkey_setup();
    }

    void place(int index, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        int32_t* rect = fake->rects[index];
        rect[0] = x;
        rect[1] = y;
        rect[2] = w;
        rect[3] = h;
    }

    // One-finger touch at a fraction of the display, then the finger lifted.
    void touch_down(float x, float y, int fingers = 1)
    {
        // Set ahead of the dispatch, as handling the event asks the host how many fingers are
        // down.
        fake->fingers = fingers;
        dispatch(finger_event(SDL_FINGERDOWN, x, y));
    }
    void touch_up(float x, float y, int fingers_left = 0)
    {
        fake->fingers = fingers_left;
        dispatch(finger_event(SDL_FINGERUP, x, y));
    }

    vm_input_loop_state state{};
    std::string pref;
};

using records = std::vector<record>;

} // namespace

// Letters give their upper-case codes and digits their ASCII ones. F13, the GUI key, keypad 1 and
// others outside the table give 0.
TEST(VmKeyCode, MapsTheTableAndGivesZeroElsewhere)
{
    const struct {
        SDL_Keycode sym;
        uint32_t code;
    } cases[] = {
        {SDLK_a, 65},        {SDLK_m, 77},         {SDLK_z, 90},        {SDLK_0, 48},      {SDLK_9, 57},
        {SDLK_F1, 224},      {SDLK_F11, 234},      {SDLK_F12, 235},     {SDLK_UP, 160},    {SDLK_DOWN, 161},
        {SDLK_LEFT, 162},    {SDLK_RIGHT, 163},    {SDLK_LSHIFT, 128},  {SDLK_RSHIFT, 129}, {SDLK_LCTRL, 130},
        {SDLK_RCTRL, 131},   {SDLK_LALT, 132},     {SDLK_RALT, 133},    {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9},
        {SDLK_RETURN, 13},   {SDLK_ESCAPE, 27},    {SDLK_SPACE, 32},    {SDLK_F13, 0},     {SDLK_LGUI, 0},
        {SDLK_KP_1, 0},      {SDLK_BACKQUOTE, 0},  {SDLK_PAUSE, 0},     {SDLK_DELETE, 0},
    };
    for (const auto& c : cases) {
        SDL_Keysym key{};
        key.sym = c.sym;
        key.mod = KMOD_SHIFT; // modifiers do not change the code
        EXPECT_EQ(c.code, vm_key_code(&key)) << SDL_GetKeyName(c.sym);
    }
}

TEST_F(VmInput, KeysAreSentDownAndUpWithTheirCodes)
{
    dispatch(key_event(SDL_KEYDOWN, SDLK_a));
    dispatch(key_event(SDL_KEYUP, SDLK_a));
    dispatch(key_event(SDL_KEYDOWN, SDLK_F11)); // F11 alone is an ordinary key
    dispatch(key_event(SDL_KEYUP, SDLK_F11));
    dispatch(key_event(SDL_KEYDOWN, SDLK_F13)); // no code: sent as 0
    EXPECT_EQ((records{{KEY, 65, 1}, {KEY, 65, 0}, {KEY, 234, 1}, {KEY, 234, 0}, {KEY, 0, 1}}), take());
}

// The press of a control key is swallowed and its release acts, so neither half may appear as a
// KEY record. GUI+F11 flashes the soft keys, with -1 in place of a single key's index.
TEST_F(VmInput, ControlKeysActOnReleaseAndReachNoApp)
{
    dispatch(key_event(SDL_KEYDOWN, SDLK_F11, KMOD_LGUI));
    dispatch(key_event(SDL_KEYUP, SDLK_F11, KMOD_LGUI));
    EXPECT_EQ((records{{FLASH, -1, 128}}), take());

    const struct {
        SDL_Keycode sym;
        uint16_t mod;
    } menu_keys[] = {{SDLK_F12, KMOD_RGUI}, {SDLK_PAUSE, 0}, {SDLK_AC_BACK, 0}};
    for (const auto& k : menu_keys) {
        // The previous round left the menu open, and this one has to start with it closed.
        fake->menu_open = false;
        dispatch(key_event(SDL_KEYDOWN, k.sym, k.mod));
        EXPECT_TRUE(take().empty()) << SDL_GetKeyName(k.sym);
        dispatch(key_event(SDL_KEYUP, k.sym, k.mod));
        EXPECT_EQ((records{{OPEN_MENU, 0, 0}}), take()) << SDL_GetKeyName(k.sym);
    }
}

TEST_F(VmInput, MouseMotionAndButtons)
{
    dispatch([] {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = 12;
        event.motion.y = 34;
        return event;
    }());
    dispatch(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
    dispatch(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT));
    dispatch(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT));
    dispatch(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT));
    dispatch(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1)); // no button of the input state
    dispatch(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_X1));
    // SDL numbers the left button 1 and the right one 3, while the sink gets 0 and 1. The X1 click
    // leaves no record at all.
    EXPECT_EQ((records{{MOTION, 12, 34}, {BUTTON, 0, 1}, {BUTTON, 0, 0}, {BUTTON, 1, 1}, {BUTTON, 1, 0}}), take());
}

TEST_F(VmInput, FailingSinksRaiseFatalErrors)
{
    fake->sink_result = -1;
    testing::internal::CaptureStderr();
    EXPECT_THROW(dispatch(key_event(SDL_KEYDOWN, SDLK_b)), vm_fatal_exception);
    std::string log = testing::internal::GetCapturedStderr();
    // The stored message can be checked for this first error alone, as later ones do not replace
    // it. The cases below look in the captured log instead.
    EXPECT_STREQ("\nInternal Error: Failed to send keyboard event\n\n", vm_get_fatal_message());

    const struct {
        SDL_Event event;
        const char* line;
    } cases[] = {
        {key_event(SDL_KEYUP, SDLK_b), "Internal Error: Failed to send keyboard event\n"},
        {button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), "Internal Error: Failed to send mouse button event\n"},
        {button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT), "Internal Error: Failed to send mouse button event\n"},
        {[] {
             SDL_Event event{};
             event.type = SDL_MOUSEMOTION;
             return event;
         }(),
         "Internal Error: Failed to send mouse motion event\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_THROW(dispatch(c.event), vm_fatal_exception) << c.line;
        log = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    }
}

TEST_F(VmInput, ShortMiddleClickFlashesTheSoftKeys)
{
    fake->mouse_buttons = SDL_BUTTON(SDL_BUTTON_MIDDLE);
    dispatch(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE));
    EXPECT_TRUE(state.long_press_armed);
    // One millisecond short of the 500 ms at which the next test sees the menu open.
    fake->now += 499;
    vm_long_press_check(&state);
    EXPECT_FALSE(fake->menu_open);
    fake->mouse_buttons = 0;
    dispatch(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE));
    EXPECT_FALSE(state.long_press_armed);
    // The press was held back while it could still become a long one, and its release turned it
    // into a flash rather than a click.
    EXPECT_EQ((records{{FLASH, -1, 128}}), take()); // nothing reaches the app
}

TEST_F(VmInput, LongMiddlePressOpensTheMenuWhichItsReleaseLeavesOpen)
{
    fake->mouse_buttons = SDL_BUTTON(SDL_BUTTON_MIDDLE);
    dispatch(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE));
    fake->now += 500;
    vm_long_press_check(&state);
    EXPECT_EQ((records{{OPEN_MENU, 0, 0}}), take());
    // The button is still held and the time still past the limit, so without this stop the menu
    // would be opened again on each pass of the loop.
    vm_long_press_check(&state); // the open menu stops the check
    EXPECT_TRUE(take().empty());

    // While the menu is open the menu takes the events; the release only disarms.
    fake->mouse_buttons = 0;
    SDL_Event up = button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE);
    // The press that opened the menu is still armed, so its release clears that flag and leaves
    // the menu alone. The later release finds nothing armed and closes the menu.
    vm_input_menu_event(&state, &up);
    EXPECT_TRUE(fake->menu_open);
    EXPECT_FALSE(state.long_press_armed);
    // The next middle click closes it.
    SDL_Event down = button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE);
    vm_input_menu_event(&state, &down);
    vm_input_menu_event(&state, &up);
    EXPECT_FALSE(fake->menu_open);
    EXPECT_EQ((records{{CLOSE_MENU, 0, 0}}), take());
}

TEST_F(VmInput, ALongPressLetGoBeforeTheCheckIsDisarmed)
{
    fake->mouse_buttons = SDL_BUTTON(SDL_BUTTON_MIDDLE);
    dispatch(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE));
    // The check compares with the button state as it is now, so a release still waiting in the
    // queue is enough to cancel the press.
    fake->mouse_buttons = 0; // released but the event not yet read
    fake->now += 800;
    vm_long_press_check(&state);
    EXPECT_FALSE(state.long_press_armed);
    EXPECT_FALSE(fake->menu_open);
}

// The rows pair each closing event with a near miss: Pause pressed instead of released, F12
// without the GUI modifier, the left button instead of the middle one.
TEST_F(VmInput, OpenMenuClosesOnPauseAndGuiF12ReleasesOnly)
{
    const struct {
        SDL_Event event;
        bool closes;
    } cases[] = {
        {key_event(SDL_KEYUP, SDLK_PAUSE), true},         {key_event(SDL_KEYUP, SDLK_F12, KMOD_LGUI), true},
        {key_event(SDL_KEYDOWN, SDLK_PAUSE), false},      {key_event(SDL_KEYUP, SDLK_F12), false},
        {key_event(SDL_KEYUP, SDLK_a), false},            {button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT), false},
        {button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE), true},
    };
    for (const auto& c : cases) {
        fake->menu_open = true;
        vm_input_menu_event(&state, &c.event);
        EXPECT_EQ(!c.closes, fake->menu_open) << c.event.type;
        records log = take();
        EXPECT_EQ((c.closes ? records{{CLOSE_MENU, 0, 0}} : records{}), log); // the app gets nothing
    }
}

TEST_F(VmInput, OneFingerTapIsALeftClickReleasedByTheTimerEvent)
{
    touch_down(0.25f, 0.5f);
    EXPECT_EQ(7, state.touch_device);
    // The fractions are scaled by the display size: 0.25 x 1000 and 0.5 x 500 both give 250.
    EXPECT_EQ((records{{MOTION, 250, 250}}), take());
    dispatch(finger_event(SDL_FINGERMOTION, 0.5f, 0.1f));
    EXPECT_EQ((records{{MOTION, 500, 50}}), take());

    uint32_t start = SDL_GetTicks();
    touch_up(0.5f, 0.1f);
    // The button goes down when the finger is lifted, as the number of fingers used is known only
    // then. The matching button up is posted later as a user event, so the app sees the button
    // held for a while.
    EXPECT_EQ((records{{BUTTON, 0, 1}}), take());
    EXPECT_EQ(0, state.touch_device);
    EXPECT_EQ(0, state.finger_count);

    SDL_Event event;
    ASSERT_EQ(1, SDL_WaitEventTimeout(&event, 1000));
    uint32_t elapsed = SDL_GetTicks() - start;
    EXPECT_EQ(SDL_USEREVENT, event.type);
    EXPECT_EQ(VM_EVENT_MOUSE_BUTTON_UP, event.user.code);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(event.user.data1));
    // The lower limit checks the delay between down and up; the upper one is wide to allow for a
    // slow machine.
    EXPECT_GE(elapsed, 90u);
    EXPECT_LT(elapsed, 600u);
}

// The highest finger count of the gesture picks the button, not the count at the end: lifting from
// two fingers to one sends nothing, and the last lift sends button 1.
TEST_F(VmInput, TwoFingerTapIsARightClick)
{
    touch_down(0.1f, 0.1f, 1);
    take();
    touch_down(0.2f, 0.2f, 2); // the second finger moves nothing
    EXPECT_TRUE(take().empty());
    touch_up(0.2f, 0.2f, 1); // one finger still down: nothing yet
    EXPECT_TRUE(take().empty());
    touch_up(0.1f, 0.1f, 0);
    EXPECT_EQ((records{{BUTTON, 1, 1}}), take());
    SDL_Event event;
    ASSERT_EQ(1, SDL_WaitEventTimeout(&event, 1000));
    EXPECT_EQ(VM_EVENT_MOUSE_BUTTON_UP, event.user.code);
    // The user event carries the button number, so the delayed release matches the press: 1 here,
    // 0 for the one-finger tap.
    EXPECT_EQ(1u, reinterpret_cast<uintptr_t>(event.user.data1));
}

TEST_F(VmInput, OnlyASingleFingerMovesThePointer)
{
    touch_down(0.1f, 0.1f, 1);
    touch_down(0.2f, 0.2f, 2);
    take();
    dispatch(finger_event(SDL_FINGERMOTION, 0.3f, 0.3f));
    EXPECT_TRUE(take().empty());
}

TEST_F(VmInput, FingersOfAnotherDeviceAreIgnored)
{
    touch_down(0.1f, 0.1f);
    take();
    // With no finger reported down, a lift would complete the tap, so an empty log shows that
    // device 99 was turned away before the count mattered.
    fake->fingers = 0;
    dispatch(finger_event(SDL_FINGERDOWN, 0.3f, 0.3f, 99));
    dispatch(finger_event(SDL_FINGERUP, 0.3f, 0.3f, 99));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(7, state.touch_device);
}

TEST_F(VmInput, ThreeFingersShortFlashAndLongOpenTheMenu)
{
    touch_down(0.1f, 0.1f, 1);
    touch_down(0.2f, 0.1f, 2);
    touch_down(0.3f, 0.1f, 3);
    take();
    EXPECT_TRUE(state.long_press_armed);
    fake->now += 100;
    vm_long_press_check(&state);
    // All three fingers go in one event, and the gesture ends as a flash without any button
    // record.
    touch_up(0.3f, 0.1f, 0);
    EXPECT_EQ((records{{FLASH, -1, 128}}), take());
    EXPECT_FALSE(state.long_press_armed);

    touch_down(0.1f, 0.1f, 1);
    touch_down(0.2f, 0.1f, 2);
    touch_down(0.3f, 0.1f, 3);
    take();
    fake->now += 500;
    vm_long_press_check(&state);
    EXPECT_EQ((records{{OPEN_MENU, 0, 0}}), take());
    // Same rule as for the middle button: the lift that ends the opening press clears the armed
    // flag and does not close the menu.
    touch_up(0.3f, 0.1f, 0); // the release of the opening press keeps the menu
    EXPECT_TRUE(fake->menu_open);
    EXPECT_FALSE(state.long_press_armed);
    EXPECT_EQ(0, state.touch_device);

    touch_down(0.5f, 0.5f, 1); // a tap while the menu is open closes it, armed or not
    take();
    state.long_press_armed = true;
    touch_up(0.5f, 0.5f, 0);
    EXPECT_FALSE(fake->menu_open);
    EXPECT_EQ((records{{CLOSE_MENU, 0, 0}}), take());
}

TEST_F(VmInput, SetUpSelectsTheToggleKeyImageFromThePreference)
{
    soft_keys({"softkey2=255,off.png,on.png", "softkey3=65,a.png"}, true);
    // Numbering in the config starts at 1, so softkey2 is index 1. Code 255 makes it the toggle
    // key, whose second image (1) stands for a shown panel. softkey3 is no toggle key and gets no
    // image call.
    EXPECT_EQ((records{{IMAGE, 1, 1}}), take());
    // A stored value that is neither "0" nor "1" selects the first image, as for a hidden panel.
    std::ofstream(pref, std::ios::binary) << "2";
    vm_softkey_setup();
    EXPECT_EQ((records{{IMAGE, 1, 0}}), take());
}

TEST_F(VmInput, MouseButtonSoftKeysAndKeysWithoutAction)
{
    soft_keys({"softkey1=1,l.png", "softkey2=2,r.png", "softkey3=4,m.png", "softkey4=5,x1.png", "softkey5=6,x2.png",
               "softkey6=3,c.png", "softkey7=7,n.png"},
              true);
    // The expected button for each line above, by key index: codes 1, 2, 4, 5 and 6 give buttons 0
    // to 4. Codes 3 and 7 have no action, yet their keys still take the press and flash.
    const int buttons[] = {0, 1, 2, 3, 4, -1, -1};
    for (int i = 0; i < 7; ++i) {
        // Clears the previous key's rectangle, so that key i is the one key that can be hit.
        std::fill(&fake->rects[0][0], &fake->rects[0][0] + sizeof fake->rects / sizeof(int32_t), 0);
        place(i, 100, 200, 40, 30);
        EXPECT_FALSE(vm_softkey_event(99, 215, true)); // just left of the key
        EXPECT_FALSE(vm_softkey_event(120, 199, true)); // just above it
        // Left and top edges belong to the key, right and bottom do not: 40 wide from 100 covers
        // 100 to 139, and 30 high from 200 covers 200 to 229.
        EXPECT_FALSE(vm_softkey_event(140, 200, true)); // right edge is outside
        EXPECT_FALSE(vm_softkey_event(100, 230, true)); // bottom edge is outside
        EXPECT_TRUE(vm_softkey_event(100, 200, true));
        records pressed = take();
        // A release is matched to the held key and not to a position, so (0, 0) outside the
        // rectangle still ends it.
        EXPECT_TRUE(vm_softkey_event(0, 0, false));
        EXPECT_FALSE(vm_softkey_event(0, 0, false)); // nothing held any more
        records released = take();
        if (buttons[i] >= 0) {
            EXPECT_EQ((records{{BUTTON, buttons[i], 1}, {FLASH, i, 128}}), pressed) << i;
            EXPECT_EQ((records{{BUTTON, buttons[i], 0}}), released) << i;
        } else {
            EXPECT_EQ((records{{FLASH, i, 128}}), pressed) << i;
            EXPECT_TRUE(released.empty()) << i;
        }
    }
}

TEST_F(VmInput, ClickOnAShownSoftKeyGoesToTheKeyNotTheApp)
{
    soft_keys({"softkey1=2,r.png"}, true);
    place(0, 10, 10, 20, 20);
    dispatch(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 15, 15));
    dispatch(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 50, 50)); // the release ends the hold anywhere
    // There is no left button record, as the key took the press, and its own right button is
    // released even though the pointer has left it.
    EXPECT_EQ((records{{BUTTON, 1, 1}, {FLASH, 0, 128}, {BUTTON, 1, 0}}), take());
}

TEST_F(VmInput, HiddenPanelLetsTouchesThroughAsClicks)
{
    soft_keys({"softkey1=65,a.png"}, false);
    take();
    // The key covers the whole display, so the tap can reach the app only if the hidden panel is
    // skipped.
    place(0, 0, 0, 1000, 500);
    touch_down(0.5f, 0.5f);
    touch_up(0.5f, 0.5f);
    EXPECT_EQ((records{{MOTION, 500, 250}, {BUTTON, 0, 1}}), take());
}

TEST_F(VmInput, ToggleKeyHidesThePanelAndTheTouchFallsThrough)
{
    soft_keys({"softkey1=255,off.png,on.png"}, true);
    take();
    place(0, 0, 0, 100, 100);
    touch_down(0.05f, 0.1f);
    // The new panel state is written during the press itself, before the finger is lifted.
    EXPECT_EQ("0", read_file(pref));
    // The key switches to its first image and flashes, then the same touch goes on as a pointer
    // move: 0.05 x 1000 and 0.1 x 500 both give 50.
    EXPECT_EQ((records{{IMAGE, 0, 0}, {FLASH, 0, 128}, {MOTION, 50, 50}}), take());
    touch_up(0.05f, 0.1f);
    EXPECT_EQ((records{{BUTTON, 0, 1}}), take());
}

TEST_F(VmInput, HiddenToggleKeyComesBackOnlyWhileDrawn)
{
    soft_keys({"softkey1=255,off.png,on.png"}, false);
    take();
    place(0, 0, 0, 100, 100);
    EXPECT_FALSE(vm_softkey_event(10, 10, true)); // not drawn: no toggle
    EXPECT_EQ("0", read_file(pref));
    EXPECT_TRUE(take().empty());

    fake->drawn[0] = true;
    EXPECT_TRUE(vm_softkey_event(10, 10, true));
    EXPECT_EQ("1", read_file(pref));
    // The shown toggle key then acts as a key of its own.
    EXPECT_EQ((records{{IMAGE, 0, 1}, {FLASH, 0, 128}, {KEY, 240, 1}, {FLASH, 0, 128}}), take());
    EXPECT_TRUE(vm_softkey_event(10, 10, false));
    EXPECT_EQ((records{{KEY, 240, 0}}), take());
}

TEST_F(VmInput, HeldKeyboardSoftKeyRepeatsAfterHalfASecondThenEveryTenth)
{
    soft_keys({"softkey3=65,a.png"}, true);
    take();
    place(2, 0, 0, 50, 50);
    uint32_t start = SDL_GetTicks();
    ASSERT_TRUE(vm_softkey_event(5, 5, true));
    // Real time is needed because the repeats come from an SDL timer. Downs are due at 0, 500,
    // 600, 700, 800, 900 and 1,000 ms, which is 7, and the release makes 8 records.
    SDL_Delay(1050);
    ASSERT_TRUE(vm_softkey_event(5, 5, false));
    records log = take();
    ASSERT_GE(log.size(), 7u);
    // The code sent follows the key's position and not its configured 65: 240 plus index 2 gives
    // 242. In the same way softkey1 sends 240 and softkey8 sends 247.
    EXPECT_EQ((record{KEY, 242, 1}), log.front());
    EXPECT_EQ((record{KEY, 242, 0}), log.back());
    std::vector<uint32_t> downs;
    for (const auto& r : log) {
        if (r == record{KEY, 242, 1}) {
            downs.push_back(r.at - start);
        }
    }
    // At press, at 500 ms, then every 100 ms up to the release at 1,050 ms.
    EXPECT_GE(downs.size(), 5u);
    EXPECT_LE(downs.size(), 8u);
    EXPECT_LT(downs[0], 50u);
    EXPECT_GE(downs[1], 490u);
    EXPECT_LT(downs[1], 800u);
    // Starts at the second gap, as the first is the longer wait before repeating begins.
    for (size_t i = 2; i < downs.size(); ++i) {
        EXPECT_GE(downs[i] - downs[i - 1], 80u);
        EXPECT_LT(downs[i] - downs[i - 1], 250u);
    }
    SDL_Delay(250); // the timer is gone with the release
    EXPECT_TRUE(take().empty());
}

TEST_F(VmInput, RepeatCallbackSendsTheHeldCodeAndKeepsItsPace)
{
    // An SDL timer callback returns its next interval, so 100 turns the first 500 ms wait into the
    // faster pace. It returns this even with no key held.
    EXPECT_EQ(100u, vm_softkey_repeat_callback(500, nullptr));
    EXPECT_TRUE(take().empty()); // nothing held
    soft_keys({"softkey8=200,k.png"}, true);
    take();
    place(7, 0, 0, 10, 10);
    ASSERT_TRUE(vm_softkey_event(1, 1, true));
    take();
    // Called directly, well before the real timer's first 500 ms are over, so the one record comes
    // from this call.
    EXPECT_EQ(100u, vm_softkey_repeat_callback(500, nullptr));
    EXPECT_EQ((records{{KEY, 247, 1}}), take());
}

TEST_F(VmInput, APressWhileAKeyIsHeldLetsTheFirstKeyGo)
{
    soft_keys({"softkey1=65,a.png", "softkey2=1,l.png"}, true);
    take();
    place(0, 0, 0, 10, 10);
    place(1, 20, 0, 10, 10);
    ASSERT_TRUE(vm_softkey_event(5, 5, true)); // by touch
    ASSERT_TRUE(vm_softkey_event(25, 5, true)); // by mouse, before the touch ends
    ASSERT_TRUE(vm_softkey_event(0, 0, false));
    // The second press sends the first key's release before its own button down, so no key is left
    // stuck. The single release that follows then ends the second key alone.
    EXPECT_EQ((records{{KEY, 240, 1}, {FLASH, 0, 128}, {KEY, 240, 0}, {BUTTON, 0, 1}, {FLASH, 1, 128}, {BUTTON, 0, 0}}),
              take());
    // Longer than the 500 ms before a first repeat, so a timer left over from the first key would
    // show up in the log.
    SDL_Delay(600); // no repeat timer outlives the hold
    EXPECT_TRUE(take().empty());
}

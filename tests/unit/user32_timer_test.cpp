// user32's timer table on the host, with the tick given by the test: ids of window and thread timers, the lookup
// rules KillTimer and SetTimer share, the 512-slot limit, and the countdown (a late timer reported once, one timer per
// retrieval lowest slot first, PM_NOREMOVE leaving it due, a tick that wraps).
#include "dll/user32/user32.h"
#include "dll/user32/user32_timer.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

using namespace ruk::dll::user32;

namespace {

class User32Timers : public testing::Test {
protected:
    std::unique_ptr<user32_thread_context> record = std::make_unique<user32_thread_context>();
};

TEST_F(User32Timers, ThreadTimersTakeSlotIdsUpToTheLimit)
{
    for (uint32_t i = 0; i < TIMER_SLOTS; ++i) {
        ASSERT_EQ(THREAD_TIMER_ID_BASE + i, timer_set(record.get(), 0, 0, 100, 0, 0)) << i;
    }
    EXPECT_EQ(0u, timer_set(record.get(), 0, 0, 100, 0, 0)); // the 513th
    EXPECT_EQ(int32_t(TIMER_SLOTS), record->timer_count);
    // Its own id changes the same timer; a freed slot is the next new one's.
    EXPECT_EQ(THREAD_TIMER_ID_BASE + 7, timer_set(record.get(), 0, THREAD_TIMER_ID_BASE + 7, 300, 0x401000, 5));
    EXPECT_EQ(300u, record->timers[7].elapse);
    EXPECT_EQ(0x401000u, record->timers[7].procedure);
    EXPECT_TRUE(timer_kill(record.get(), 0, THREAD_TIMER_ID_BASE + 3));
    EXPECT_FALSE(timer_kill(record.get(), 0, THREAD_TIMER_ID_BASE + 3));
    EXPECT_EQ(int32_t(TIMER_SLOTS - 1), record->timer_count);
    EXPECT_EQ(THREAD_TIMER_ID_BASE + 3, timer_set(record.get(), 0, 0, 100, 0, 0));
}

TEST_F(User32Timers, LookupsFollowWindowAndIdRules)
{
    // Slots 0..2: window 2 id 7, window 4 id 7, a thread timer.
    EXPECT_EQ(7u, timer_set(record.get(), 2, 7, 100, 0, 0));
    EXPECT_EQ(7u, timer_set(record.get(), 4, 7, 100, 0, 0));
    EXPECT_EQ(THREAD_TIMER_ID_BASE + 2, timer_set(record.get(), 0, 0, 100, 0, 0));
    EXPECT_EQ(0u, timer_set(record.get(), 6, 0, 100, 0, 0)); // a window timer with id 0 answers 0
    const struct {
        uint32_t hwnd, id;
        int32_t slot;
    } cases[] = {
        {2, 7, 0}, {4, 7, 1}, {0, 7, 0}, {0, THREAD_TIMER_ID_BASE + 2, 2}, {6, 0, 3}, {0, 0, -1}, {8, 7, -1}, {2, 8, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.slot, timer_find(record.get(), c.hwnd, c.id)) << c.hwnd << " " << c.id;
    }
    // KillTimer(NULL, 7) takes the first timer with id 7, whatever its window.
    EXPECT_TRUE(timer_kill(record.get(), 0, 7));
    EXPECT_EQ(1, timer_find(record.get(), 0, 7));
    EXPECT_FALSE(timer_kill(record.get(), 0, 0));
    EXPECT_EQ(3, record->timer_count);
}

TEST_F(User32Timers, SettingAgainRestartsTheCountdownInOneSlot)
{
    timer_set(record.get(), 2, 1, 100, 0, 1000);
    EXPECT_EQ(40, timer_next_due(record.get(), 1060));
    timer_set(record.get(), 2, 1, 100, 0, 1060);
    EXPECT_EQ(1, record->timer_count);
    EXPECT_EQ(100, timer_next_due(record.get(), 1060));
    EXPECT_EQ(-1, timer_take_expired(record.get(), 1159, true));
    EXPECT_EQ(0, timer_take_expired(record.get(), 1160, true));
}

TEST_F(User32Timers, ALateTimerFiresOnceAndOneTimerIsReportedPerCall)
{
    EXPECT_EQ(INT_MAX, timer_next_due(record.get(), 0));
    timer_set(record.get(), 2, 1, 100, 0, 0);
    timer_set(record.get(), 2, 2, 30, 0, 0);
    // A thousand milliseconds without a look: each timer is due once.
    EXPECT_EQ(0, timer_next_due(record.get(), 1000));
    EXPECT_EQ(0, timer_take_expired(record.get(), 1000, false)); // PM_NOREMOVE: still due
    EXPECT_EQ(0, timer_take_expired(record.get(), 1000, true));
    EXPECT_EQ(1, timer_take_expired(record.get(), 1000, true));
    EXPECT_EQ(-1, timer_take_expired(record.get(), 1000, true));
    EXPECT_EQ(30, timer_next_due(record.get(), 1000));
    EXPECT_EQ(1, timer_take_expired(record.get(), 1030, true));
    EXPECT_EQ(0, timer_take_expired(record.get(), 1100, true));
}

TEST_F(User32Timers, TheTickMayWrap)
{
    timer_set(record.get(), 0, 0, 50, 0, 0xFFFFFFF0u);
    EXPECT_EQ(18, timer_next_due(record.get(), 0x10)); // 32 ms across the wrap
    EXPECT_EQ(-1, timer_take_expired(record.get(), 0x21, true));
    EXPECT_EQ(0, timer_take_expired(record.get(), 0x22, true));
}

} // namespace

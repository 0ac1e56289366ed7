/*
 * winmm's time services, checked from inside the guest: a 10 ms periodic timer and its
 * arguments, a one-shot timer, 1,000 timers killed right after they were set (with
 * TIME_KILL_SYNCHRONOUS no callback runs after timeKillEvent has returned, without it they
 * stop), a timer that kills itself from its callback,
 * the event kinds, and the answers for ids that name no timer.
 */
#include "guest_check.h"

#include <mmsystem.h>

#define RACE_TIMERS 1000

static volatile LONG periodic_calls;
static volatile DWORD periodic_bad_args;
static UINT periodic_id;
static volatile LONG oneshot_calls;
static volatile LONG race_calls;
static volatile LONG started[RACE_TIMERS];
static LONG seen_at_kill[RACE_TIMERS];
static volatile LONG self_calls;
static volatile DWORD self_kill_result = 0xFFFF;

static void CALLBACK periodic(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2)
{
    if (id != periodic_id || msg != 0 || user != 0xABCD || dw1 != 0 || dw2 != 0)
        ++periodic_bad_args;
    InterlockedIncrement(&periodic_calls);
}

static void CALLBACK oneshot(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2)
{
    InterlockedIncrement(&oneshot_calls);
}

static void CALLBACK race(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2)
{
    InterlockedIncrement(&started[user]);
    InterlockedIncrement(&race_calls);
}

static void CALLBACK self_kill(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2)
{
    if (InterlockedIncrement(&self_calls) == 3)
        self_kill_result = timeKillEvent(id);
}

int main(void)
{
    TIMECAPS caps;
    MMTIME mmt;
    DWORD start, elapsed, now;
    UINT id;
    int i;
    HANDLE event;
    check_start();

    CHECK(timeGetDevCaps(&caps, sizeof caps) == 0);
    CHECK(caps.wPeriodMin == 1 && caps.wPeriodMax == 1);
    CHECK(timeGetDevCaps(NULL, sizeof caps) == MMSYSERR_INVALPARAM);
    mmt.wType = TIME_BYTES;
    CHECK(timeGetSystemTime(&mmt, sizeof mmt) == 0);
    now = timeGetTime();
    CHECK(mmt.wType == TIME_MS);
    CHECK(mmt.u.ms <= now && now - mmt.u.ms < 100);
    CHECK(timeGetSystemTime(NULL, sizeof mmt) == MMSYSERR_INVALPARAM);
    CHECK(timeBeginPeriod(1) == TIMERR_NOERROR);
    CHECK(timeEndPeriod(1) == TIMERR_NOERROR);

    /* Ids that name no timer. */
    CHECK(timeKillEvent(0) == MMSYSERR_INVALPARAM);
    CHECK(timeKillEvent(0x12345678) == MMSYSERR_INVALPARAM);

    /* Periodic, 10 ms: about 50 calls in 500 ms, with the id, 0, dwUser, 0, 0. */
    start = timeGetTime();
    periodic_id = timeSetEvent(10, 1, periodic, 0xABCD, TIME_PERIODIC);
    CHECK(periodic_id != 0);
    Sleep(500);
    CHECK(timeKillEvent(periodic_id) == TIMERR_NOERROR);
    elapsed = timeGetTime() - start;
    i = periodic_calls;
    CHECK(i >= 30 && (DWORD)i <= elapsed / 10 + 2);
    CHECK(periodic_bad_args == 0);
    Sleep(50);
    CHECK(periodic_calls == i);
    /* An ended timer is no timer. */
    CHECK(timeKillEvent(periodic_id) == MMSYSERR_INVALPARAM);

    /* One-shot: once, and it ends itself. */
    id = timeSetEvent(5, 1, oneshot, 0, TIME_ONESHOT);
    CHECK(id != 0);
    Sleep(100);
    CHECK(oneshot_calls == 1);
    CHECK(timeKillEvent(id) == MMSYSERR_INVALPARAM);

    /* 1,000 races of set and kill. */
    for (i = 0; i < RACE_TIMERS; ++i) {
        id = timeSetEvent(1, 0, race, (DWORD_PTR)i, TIME_PERIODIC | (i % 2 ? TIME_KILL_SYNCHRONOUS : 0));
        CHECK(id != 0);
        if (i % 3 == 0)
            Sleep(1);
        CHECK(timeKillEvent(id) == TIMERR_NOERROR);
        seen_at_kill[i] = started[i];
    }
    Sleep(50);
    now = race_calls;
    Sleep(50);
    CHECK((DWORD)race_calls == now);
    CHECK(race_calls > 0);
    for (i = 1; i < RACE_TIMERS; i += 2)
        if (started[i] != seen_at_kill[i]) {
            CHECK(started[i] == seen_at_kill[i]);
            break;
        }

    /* A timer that kills itself from its third call: the kill answers, no fourth call. */
    id = timeSetEvent(5, 1, self_kill, 0, TIME_PERIODIC);
    CHECK(id != 0);
    Sleep(200);
    CHECK(self_calls == 3);
    CHECK(self_kill_result == TIMERR_NOERROR);
    CHECK(timeKillEvent(id) == MMSYSERR_INVALPARAM);

    /* The event kinds: the event is set (or pulsed) at every tick. */
    event = CreateEventA(NULL, FALSE, FALSE, NULL);
    id = timeSetEvent(10, 1, (LPTIMECALLBACK)event, 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    CHECK(id != 0);
    for (i = 0; i < 3; ++i)
        CHECK(WaitForSingleObject(event, 1000) == WAIT_OBJECT_0);
    CHECK(timeKillEvent(id) == TIMERR_NOERROR);
    /* A pulse wakes only a thread that already waits: the one-shot is due late enough for
       this thread to be in its wait even on a loaded machine. */
    id = timeSetEvent(300, 1, (LPTIMECALLBACK)event, 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_PULSE);
    CHECK(id != 0);
    CHECK(WaitForSingleObject(event, 3000) == WAIT_OBJECT_0);
    CloseHandle(event);
    return check_finish("winmm_timers");
}

/*
 * DirectSound buffers in time (the mixer consumes frames as a device would): the cursors of
 * a playing buffer, three position notifications signalled in order and in time, the Stop
 * notification, a buffer that plays to its end and stops by itself, Play after Stop going on
 * where it stopped.
 */
#include "dsound_check.h"

static IDirectSound *ds;

/* A playing 44.1 kHz 16-bit stereo buffer of 88,200 bytes: the play cursor advances in whole
   frames and the write cursor runs 8,192 bytes ahead of it. */
static void check_cursors(void)
{
    IDirectSoundBuffer *buffer = make_buffer(ds, 88200, 44100, 16, 2, DSBCAPS_GETCURRENTPOSITION2);
    DWORD play = 0;
    DWORD write = 0;
    DWORD last = 0;
    int advanced = 0;
    int i;
    CHECK(buffer != NULL);
    if (buffer == NULL)
        return;
    CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING) == DS_OK);
    for (i = 0; i < 20; ++i) {
        Sleep(20);
        CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &play, &write) == DS_OK);
        CHECK(play % 4 == 0 && play < 88200);
        CHECK(write == (play + 8192) % 88200);
        if (play != last)
            ++advanced;
        last = play;
    }
    CHECK(advanced >= 3);
    CHECK(IDirectSoundBuffer_Stop(buffer) == DS_OK);
    /* Stopped, the cursor stays; Play goes on from there. */
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &play, NULL) == DS_OK);
    Sleep(60);
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &write, NULL) == DS_OK && write == play);
    CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING) == DS_OK);
    Sleep(60);
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &write, NULL) == DS_OK && write != play);
    CHECK(IDirectSoundBuffer_Release(buffer) == 0);
}

/* Three positions at a quarter, a half and three quarters of a half-second buffer, each a
   new event: they fire in that order, a quarter of the buffer (125 ms) apart. */
static void check_notifications(void)
{
    IDirectSoundBuffer *buffer = make_buffer(ds, 88200, 44100, 16, 2, DSBCAPS_CTRLPOSITIONNOTIFY);
    IDirectSoundNotify *notify = NULL;
    HANDLE events[4];
    DSBPOSITIONNOTIFY positions[5];
    DWORD at[3];
    DWORD start;
    DWORD status = 1;
    DWORD play = 1;
    int i;
    CHECK(buffer != NULL);
    if (buffer == NULL)
        return;
    for (i = 0; i < 4; ++i)
        events[i] = CreateEventA(NULL, FALSE, FALSE, NULL);
    CHECK(IDirectSoundBuffer_QueryInterface(buffer, &IID_IDirectSoundNotify, (void **)&notify) == DS_OK);
    positions[0].dwOffset = 22048;
    positions[0].hEventNotify = events[0];
    positions[1].dwOffset = 44096;
    positions[1].hEventNotify = events[1];
    positions[2].dwOffset = 66144;
    positions[2].hEventNotify = events[2];
    positions[3].dwOffset = DSBPN_OFFSETSTOP;
    positions[3].hEventNotify = events[3];
    positions[4].dwOffset = 100; /* no event: never fires */
    positions[4].hEventNotify = NULL;
    CHECK(IDirectSoundNotify_SetNotificationPositions(notify, 5, positions) == DS_OK);

    start = GetTickCount();
    CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, 0) == DS_OK);
    for (i = 0; i < 3; ++i) {
        CHECK(WaitForSingleObject(events[i], 3000) == WAIT_OBJECT_0);
        at[i] = GetTickCount() - start;
        /* The next one has not fired yet. */
        if (i < 2)
            CHECK(WaitForSingleObject(events[i + 1], 0) == WAIT_TIMEOUT);
    }
    CHECK(at[0] >= 60 && at[1] >= at[0] + 60 && at[2] >= at[1] + 60);
    CHECK(at[2] <= 2500);
    /* Played to its end: stopped by the mixer, the cursor back at the start. */
    Sleep(400);
    CHECK(IDirectSoundBuffer_GetStatus(buffer, &status) == DS_OK && status == 0);
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &play, NULL) == DS_OK && play == 0);
    /* Only Stop signals the stop position. */
    CHECK(WaitForSingleObject(events[3], 0) == WAIT_TIMEOUT);
    CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING) == DS_OK);
    CHECK(WaitForSingleObject(events[0], 3000) == WAIT_OBJECT_0);
    CHECK(WaitForSingleObject(events[3], 0) == WAIT_TIMEOUT);
    CHECK(IDirectSoundBuffer_Stop(buffer) == DS_OK);
    CHECK(WaitForSingleObject(events[3], 0) == WAIT_OBJECT_0);

    /* Three new positions over five leave the last two of the five in force. */
    positions[0].dwOffset = 4;
    CHECK(IDirectSoundNotify_SetNotificationPositions(notify, 3, positions) == DS_OK);
    CHECK(IDirectSoundBuffer_SetCurrentPosition(buffer, 0) == DS_OK);
    CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, 0) == DS_OK);
    CHECK(WaitForSingleObject(events[0], 3000) == WAIT_OBJECT_0);
    CHECK(IDirectSoundBuffer_Stop(buffer) == DS_OK);
    CHECK(WaitForSingleObject(events[3], 0) == WAIT_OBJECT_0);

    CHECK(IDirectSoundNotify_Release(notify) == 0);
    CHECK(IDirectSoundBuffer_Release(buffer) == 0);
    for (i = 0; i < 4; ++i)
        CloseHandle(events[i]);
}

int main(void)
{
    check_start();
    CHECK(DirectSoundCreate(NULL, &ds, NULL) == DS_OK);
    check_cursors();
    check_notifications();
    CHECK(IDirectSound_Release(ds) == 0);
    return check_finish("dsound_notify");
}

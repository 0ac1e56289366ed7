/*
 * A program that ends while its DirectSound buffers play and signal their notification
 * events many times a second, releasing nothing: the process's end takes the buffers down
 * while the mixer is signalling, and the run ends with the program's exit code.
 */
#include "dsound_check.h"

#define BUFFERS 8
#define BYTES 4096

int main(void)
{
    IDirectSound *ds = NULL;
    int i;
    int k;
    check_start();
    CHECK(DirectSoundCreate(NULL, &ds, NULL) == DS_OK);
    for (i = 0; i < BUFFERS && ds != NULL; ++i) {
        IDirectSoundBuffer *buffer = make_buffer(ds, BYTES, 44100, 16, 2, DSBCAPS_CTRLPOSITIONNOTIFY);
        IDirectSoundNotify *notify = NULL;
        DSBPOSITIONNOTIFY positions[16];
        CHECK(buffer != NULL);
        if (buffer == NULL)
            break;
        CHECK(IDirectSoundBuffer_QueryInterface(buffer, &IID_IDirectSoundNotify, (void **)&notify) == DS_OK);
        for (k = 0; k < 16; ++k) {
            positions[k].dwOffset = (DWORD)k * (BYTES / 16);
            positions[k].hEventNotify = CreateEventA(NULL, FALSE, FALSE, NULL);
        }
        CHECK(notify != NULL && IDirectSoundNotify_SetNotificationPositions(notify, 16, positions) == DS_OK);
        CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING) == DS_OK);
    }
    Sleep(300);
    return check_finish("dsound_exit");
}

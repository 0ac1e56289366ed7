/*
 * DirectSound buffers without timing: the primary buffer's caps and format, Lock on the ring
 * (the wrapped lock, the whole buffer, the write cursor, whole frames only, too many bytes),
 * the cursors of a stopped buffer, the volume table, frequency, format, status, the
 * interfaces of one buffer and the ring's end while only IDirectSoundNotify is held, a
 * duplicate that shares the samples, and arguments that cannot be used.
 */
#include "dsound_check.h"

/* Checks the answers of DirectSound buffers that are stopped or whose playing time does not
   matter, so every expected cursor, size and count is a fixed number. main creates the one
   IDirectSound kept here, sets its cooperative level and then runs the checks, which all make
   their buffers from it. Each check releases what it made, and main expects the last Release to
   return 0. Mismatches are recorded through CHECK, and check_finish supplies the exit code. */
static IDirectSound *ds;

static void check_primary(void)
{
    DSBUFFERDESC desc;
    IDirectSoundBuffer *primary = NULL;
    DSBCAPS caps;
    WAVEFORMATEX format;
    DWORD written = 0;
    fill(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = 12345; /* not used for the primary buffer */
    CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &primary, NULL) == DS_OK && primary != NULL);
    if (primary == NULL)
        return;
    /* GetCaps reads dwSize before it fills the structure, so the caller has to set it. */
    caps.dwSize = sizeof caps;
    CHECK(IDirectSoundBuffer_GetCaps(primary, &caps) == DS_OK);
    /* The size is 32768 and not the 12345 asked for, while the flags come back exactly as
       requested. */
    CHECK(caps.dwBufferBytes == 32768 && caps.dwFlags == (DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME));
    /* 18 bytes is the whole WAVEFORMATEX, its last field cbSize included. */
    CHECK(IDirectSoundBuffer_GetFormat(primary, &format, sizeof format, &written) == DS_OK && written == 18);
    CHECK(format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels == 2 && format.nSamplesPerSec == 44100);
    /* The derived fields must agree with the rest: 2 channels of 2 bytes make a 4-byte frame, and
       44100 frames a second make 176400 bytes. */
    CHECK(format.wBitsPerSample == 16 && format.nBlockAlign == 4 && format.nAvgBytesPerSec == 176400);
    /* Playing the primary buffer plays silence. */
    CHECK(IDirectSoundBuffer_Play(primary, 0, 0, DSBPLAY_LOOPING) == DS_OK);
    CHECK(IDirectSoundBuffer_Stop(primary) == DS_OK);
    CHECK(IDirectSoundBuffer_Release(primary) == 0);
}

static void check_lock(void)
{
    /* 88200 bytes are 22050 frames of 4 bytes, half a second. The odd-looking numbers below all
       follow from this size and from the frame of 4. */
    IDirectSoundBuffer *buffer = make_buffer(ds, 88200, 44100, 16, 2, 0);
    BYTE *part1 = NULL;
    BYTE *part2 = NULL;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    BYTE *ring;
    /* Both cursors start at 1, a value that none of the expected answers has, so a call that left
       them unwritten would show. */
    DWORD play = 1;
    DWORD write = 1;
    CHECK(buffer != NULL);
    if (buffer == NULL)
        return;
    /* With the buffer stopped at 0, the write cursor stands a fixed 8192 bytes ahead, which is
       2048 frames or about 46 ms. */
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &play, &write) == DS_OK && play == 0 && write == 8192);
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, NULL, &write) == DS_OK && write == 8192);

    /* The whole ring in the first part. */
    CHECK(IDirectSoundBuffer_Lock(buffer, 0, 0, (void **)&part1, &bytes1, (void **)&part2, &bytes2,
                                  DSBLOCK_ENTIREBUFFER) == DS_OK);
    /* The flag overrides the size of 0 that was passed, and a lock that does not wrap reports no
       second part. */
    CHECK(bytes1 == 88200 && part2 == NULL && bytes2 == 0);
    /* Kept as the base address for the pointer comparisons below, which expect the ring to stay in
       place from one lock to the next. */
    ring = part1;
    /* A new buffer holds zeros, which is silence for 16-bit samples; the first and the last byte
       are looked at. */
    CHECK(ring != NULL && ring[0] == 0 && ring[88199] == 0);
    IDirectSoundBuffer_Unlock(buffer, part1, bytes1, part2, bytes2);

    /* A lock past the end wraps to the ring's start. */
    CHECK(IDirectSoundBuffer_Lock(buffer, 80000, 16384, (void **)&part1, &bytes1, (void **)&part2, &bytes2, 0) ==
          DS_OK);
    /* From 80000 to the end there are 88200 - 80000 = 8200 bytes; the remaining 16384 - 8200 =
       8184 continue at the start of the ring. */
    CHECK(part1 == ring + 80000 && bytes1 == 8200 && part2 == ring && bytes2 == 8184);
    IDirectSoundBuffer_Unlock(buffer, part1, bytes1, part2, bytes2);
    /* The second part's pointers may be left out. */
    CHECK(IDirectSoundBuffer_Lock(buffer, 100, 40, (void **)&part1, &bytes1, NULL, NULL, 0) == DS_OK);
    CHECK(part1 == ring + 100 && bytes1 == 40);

    /* Whole frames only. */
    CHECK(IDirectSoundBuffer_Lock(buffer, 0, 3, (void **)&part1, &bytes1, (void **)&part2, &bytes2, 0) == DS_OK);
    /* 3 bytes are less than one 4-byte frame and round down to 0, yet the lock still succeeds. */
    CHECK(bytes1 == 0 && part2 == NULL);

    /* At the write cursor, whatever the offset says. */
    CHECK(IDirectSoundBuffer_Lock(buffer, 4000, 400, (void **)&part1, &bytes1, (void **)&part2, &bytes2,
                                  DSBLOCK_FROMWRITECURSOR) == DS_OK);
    /* The play cursor is at 0, so the lock begins at 8192 and the 4000 is ignored. */
    CHECK(part1 == ring + 8192 && bytes1 == 400);

    /* More than the buffer, or an offset past it. */
    CHECK(IDirectSoundBuffer_Lock(buffer, 0, 88201, (void **)&part1, &bytes1, (void **)&part2, &bytes2, 0) ==
          DSERR_INVALIDPARAM);
    /* The last valid offset is 88199. An offset equal to the size is refused and does not wrap to
       0. */
    CHECK(IDirectSoundBuffer_Lock(buffer, 88200, 4, (void **)&part1, &bytes1, (void **)&part2, &bytes2, 0) ==
          DSERR_INVALIDPARAM);
    /* Unlike the second part, the first part's pointer is required. */
    CHECK(IDirectSoundBuffer_Lock(buffer, 0, 4, NULL, &bytes1, NULL, NULL, 0) == DSERR_INVALIDPARAM);
    CHECK(IDirectSoundBuffer_Lock(buffer, 0, 4, (void **)&part1, (DWORD *)0x10, NULL, NULL, 0) ==
          DSERR_INVALIDPARAM);

    /* Rewinding and moving the play cursor. */
    CHECK(IDirectSoundBuffer_SetCurrentPosition(buffer, 4002) == DS_OK);
    /* 4002 falls inside a frame and is rounded down to 4000; the write cursor follows at 4000 +
       8192 = 12192. */
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &play, &write) == DS_OK && play == 4000 &&
          write == 12192);
    CHECK(IDirectSoundBuffer_SetCurrentPosition(buffer, 88200) == DSERR_INVALIDPARAM);
    CHECK(IDirectSoundBuffer_SetCurrentPosition(buffer, 84000) == DS_OK);
    /* The write cursor wraps like a lock does: 84000 + 8192 = 92192, less 88200 gives 3992. */
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &play, &write) == DS_OK && play == 84000 && write == 3992);
    /* A low address that is not mapped must be answered with an error and not cause a fault, even
       with the other pointer left out. */
    CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, (DWORD *)0x10, NULL) == DSERR_INVALIDPARAM);
    CHECK(IDirectSoundBuffer_Release(buffer) == 0);

    /* A buffer smaller than the write lead: the write cursor is the play cursor. */
    buffer = make_buffer(ds, 4096, 44100, 16, 2, 0);
    CHECK(buffer != NULL);
    if (buffer != NULL) {
        /* 4096 bytes cannot hold a lead of 8192, so no lead is applied and both cursors read 0. */
        CHECK(IDirectSoundBuffer_GetCurrentPosition(buffer, &play, &write) == DS_OK && play == 0 && write == 0);
        CHECK(IDirectSoundBuffer_Release(buffer) == 0);
    }
}

static void check_volume_frequency_format(void)
{
    /* Pairs of the volume set and the volume read back, in hundredths of a decibel. Values outside
       -10000 to 0 are clamped and not refused: 100 gives 0 and -20000 gives -10000. A request of
       -1 also reads back as 0, so the test does not expect each hundredth to be kept. */
    static const struct {
        LONG set;
        LONG got;
    } volumes[] = {{-2000, -2000}, {-1, 0}, {100, 0}, {0, 0}, {-10000, -10000}, {-20000, -10000}};
    IDirectSoundBuffer *buffer = make_buffer(ds, 8820, 22050, 8, 1, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
    DWORD i;
    LONG volume;
    DWORD frequency = 0;
    DWORD status = 99;
    BYTE format[40];
    DWORD written = 0;
    WAVEFORMATEX stereo = pcm_format(48000, 16, 2);
    DSBCAPS caps;
    CHECK(buffer != NULL);
    if (buffer == NULL)
        return;
    for (i = 0; i < sizeof volumes / sizeof volumes[0]; ++i) {
        /* No valid volume is above 0, so a 1 left here would mean that GetVolume wrote nothing. */
        volume = 1;
        CHECK(IDirectSoundBuffer_SetVolume(buffer, volumes[i].set) == DS_OK);
        CHECK(IDirectSoundBuffer_GetVolume(buffer, &volume) == DS_OK && volume == volumes[i].got);
    }
    CHECK(IDirectSoundBuffer_GetVolume(buffer, NULL) == DSERR_INVALIDPARAM);

    CHECK(IDirectSoundBuffer_GetFrequency(buffer, &frequency) == DS_OK && frequency == 22050);
    CHECK(IDirectSoundBuffer_SetFrequency(buffer, 11025) == DS_OK);
    CHECK(IDirectSoundBuffer_GetFrequency(buffer, &frequency) == DS_OK && frequency == 11025);
    /* DSBFREQUENCY_ORIGINAL stands for the rate of the buffer's format, so the 11025 set above
       gives way to 22050. */
    CHECK(IDirectSoundBuffer_SetFrequency(buffer, DSBFREQUENCY_ORIGINAL) == DS_OK);
    CHECK(IDirectSoundBuffer_GetFrequency(buffer, &frequency) == DS_OK && frequency == 22050);
    /* Frequencies out of range are refused, unlike volumes, which are clamped. 50 lies below
       DSBFREQUENCY_MIN, which is 100. */
    CHECK(IDirectSoundBuffer_SetFrequency(buffer, 50) == DSERR_INVALIDPARAM);
    CHECK(IDirectSoundBuffer_SetFrequency(buffer, 0xFFFFFFFF) == DSERR_INVALIDPARAM);

    /* GetFormat: the size alone, a short copy, the whole of it. */
    CHECK(IDirectSoundBuffer_GetFormat(buffer, NULL, 0, &written) == DS_OK && written == 18);
    fill(format, 0xCC, sizeof format);
    CHECK(IDirectSoundBuffer_GetFormat(buffer, (WAVEFORMATEX *)format, 16, &written) == DS_OK && written == 16);
    /* The 16 bytes end just after wBitsPerSample. The 0xCC still at index 16 proves that nothing
       was written beyond the size given. */
    CHECK(format[16] == 0xCC && ((WAVEFORMATEX *)format)->wBitsPerSample == 8);
    CHECK(IDirectSoundBuffer_GetFormat(buffer, (WAVEFORMATEX *)0x10, 18, &written) == DSERR_INVALIDPARAM);

    /* SetFormat makes a new ring of as many frames; the byte size of the caps stays. */
    CHECK(IDirectSoundBuffer_SetFormat(buffer, &stereo) == DS_OK);
    CHECK(IDirectSoundBuffer_GetFormat(buffer, (WAVEFORMATEX *)format, sizeof format, &written) == DS_OK &&
          written == 18);
    CHECK(((WAVEFORMATEX *)format)->nSamplesPerSec == 48000 && ((WAVEFORMATEX *)format)->nChannels == 2);
    /* The new format also resets the playing frequency, from 22050 to 48000. */
    CHECK(IDirectSoundBuffer_GetFrequency(buffer, &frequency) == DS_OK && frequency == 48000);
    caps.dwSize = sizeof caps;
    /* The buffer had 8820 frames of 1 byte. As many frames of 4 bytes take 35280 bytes, but the
       caps go on reporting the 8820 asked for at creation. */
    CHECK(IDirectSoundBuffer_GetCaps(buffer, &caps) == DS_OK && caps.dwBufferBytes == 8820);
    /* DSBCAPS is 20 bytes long, so a dwSize of 24 does not describe it and is refused. */
    caps.dwSize = 24;
    CHECK(IDirectSoundBuffer_GetCaps(buffer, &caps) == DSERR_INVALIDPARAM);
    /* Two 16-bit channels need a block of 4 bytes, so 2 contradicts the other fields. */
    stereo.nBlockAlign = 2;
    CHECK(IDirectSoundBuffer_SetFormat(buffer, &stereo) == DSERR_INVALIDPARAM);
    /* Built afresh, so that the channel count is the only fault in the next call. */
    stereo = pcm_format(48000, 16, 2);
    stereo.nChannels = 0;
    CHECK(IDirectSoundBuffer_SetFormat(buffer, &stereo) == DSERR_INVALIDPARAM);
    CHECK(IDirectSoundBuffer_SetFormat(buffer, NULL) == DSERR_INVALIDPARAM);

    /* Status follows play and stop. */
    CHECK(IDirectSoundBuffer_GetStatus(buffer, &status) == DS_OK && status == 0);
    CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING) == DS_OK);
    CHECK(IDirectSoundBuffer_GetStatus(buffer, &status) == DS_OK && status == (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
    CHECK(IDirectSoundBuffer_Stop(buffer) == DS_OK);
    CHECK(IDirectSoundBuffer_GetStatus(buffer, &status) == DS_OK && status == 0);
    CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, 0) == DS_OK);
    /* Without looping, 8820 frames at 48000 Hz last about 184 ms, so playback may already have
       ended. Either answer is accepted, but the looping bit from the earlier Play must be gone. */
    CHECK(IDirectSoundBuffer_GetStatus(buffer, &status) == DS_OK && (status == DSBSTATUS_PLAYING || status == 0));
    CHECK(IDirectSoundBuffer_Stop(buffer) == DS_OK);
    CHECK(IDirectSoundBuffer_Release(buffer) == 0);
}

static void check_interfaces(void)
{
    IDirectSoundBuffer *buffer = make_buffer(ds, 4000, 8000, 8, 1, DSBCAPS_CTRLPOSITIONNOTIFY);
    IDirectSoundNotify *notify = NULL;
    IDirectSoundBuffer8 *buffer8 = NULL;
    IUnknown *unknown = NULL;
    void *out;
    HANDLE event = CreateEventA(NULL, FALSE, FALSE, NULL);
    /* Asks for the event at byte 100 of the ring. The buffer is never played here, so only the
       acceptance of the position is checked. */
    DSBPOSITIONNOTIFY position = {100, event};
    CHECK(buffer != NULL);
    if (buffer == NULL)
        return;
    /* IUnknown is the buffer's own pointer and shares its count: the query raised it to 2, and the
       release brings it back to 1. */
    CHECK(IDirectSoundBuffer_QueryInterface(buffer, &IID_IUnknown, (void **)&unknown) == DS_OK &&
          unknown == (IUnknown *)buffer);
    CHECK(IUnknown_Release(unknown) == 1);
    CHECK(IDirectSoundBuffer_QueryInterface(buffer, &IID_IDirectSoundBuffer8, (void **)&buffer8) == DS_OK &&
          buffer8 != NULL && (void *)buffer8 != (void *)buffer);
    /* IDirectSoundBuffer8 is a different pointer with its own count, so it drops to 0 while the
       buffer lives on. */
    CHECK(IDirectSoundBuffer8_Release(buffer8) == 0);
    /* A non-null start value shows that a refused query sets the output to NULL. */
    out = (void *)1;
    CHECK(IDirectSoundBuffer_QueryInterface(buffer, &IID_IKsPropertySet, &out) == E_NOINTERFACE && out == NULL);
    out = (void *)1;
    CHECK(IDirectSoundBuffer_QueryInterface(buffer, &IID_IDirectSound, &out) == E_NOINTERFACE && out == NULL);
    CHECK(IDirectSoundBuffer_QueryInterface(buffer, &IID_IDirectSoundNotify, (void **)&notify) == DS_OK &&
          notify != NULL);
    /* Each interface counts for itself. */
    CHECK(IDirectSoundNotify_AddRef(notify) == 2);
    CHECK(IDirectSoundNotify_Release(notify) == 1);
    /* QueryInterface from the notify interface back to the buffer. */
    out = NULL;
    CHECK(IDirectSoundNotify_QueryInterface(notify, &IID_IDirectSoundBuffer, &out) == DS_OK &&
          out == (void *)buffer);
    /* Gives up the reference that the query from the notify interface added; the 1 left is the one
       from creation. */
    CHECK(IDirectSoundBuffer_Release(buffer) == 1);
    CHECK(IDirectSoundNotify_SetNotificationPositions(notify, 1, &position) == DS_OK);
    /* Two positions are announced with no array to read them from. */
    CHECK(IDirectSoundNotify_SetNotificationPositions(notify, 2, NULL) == DSERR_INVALIDPARAM);
    /* Without IDirectSoundBuffer the ring goes; the object lives on through the notify interface. */
    CHECK(IDirectSoundBuffer_Release(buffer) == 0);
    /* Setting positions must still succeed with the ring gone, because the notify interface alone
       keeps the object alive. */
    CHECK(IDirectSoundNotify_SetNotificationPositions(notify, 1, &position) == DS_OK);
    CHECK(IDirectSoundNotify_Release(notify) == 0);
    /* Closed last, after the release of the interface that was given this handle in its positions. */
    CloseHandle(event);
}

static void check_duplicate(void)
{
    IDirectSoundBuffer *buffer = make_buffer(ds, 8000, 16000, 16, 1, DSBCAPS_CTRLVOLUME);
    IDirectSoundBuffer *copy = NULL;
    BYTE *source_ring = NULL;
    BYTE *copy_ring = NULL;
    DWORD bytes = 0;
    DWORD frequency = 0;
    DSBCAPS caps;
    WAVEFORMATEX format;
    CHECK(buffer != NULL);
    if (buffer == NULL)
        return;
    CHECK(IDirectSoundBuffer_Lock(buffer, 0, 0, (void **)&source_ring, &bytes, NULL, NULL, DSBLOCK_ENTIREBUFFER) ==
          DS_OK);
    /* Written before the copy is made, so that finding the byte through the copy proves that the
       existing samples are shared. */
    source_ring[10] = 0x5A;
    /* The copy has to be a separate object, although its samples are the same. */
    CHECK(IDirectSound_DuplicateSoundBuffer(ds, buffer, &copy) == DS_OK && copy != NULL && copy != buffer);
    if (copy == NULL)
        return;
    caps.dwSize = sizeof caps;
    CHECK(IDirectSoundBuffer_GetCaps(copy, &caps) == DS_OK && caps.dwBufferBytes == 8000 &&
          caps.dwFlags == DSBCAPS_CTRLVOLUME);
    CHECK(IDirectSoundBuffer_GetFormat(copy, &format, sizeof format, NULL) == DS_OK && format.nSamplesPerSec == 16000 &&
          format.wBitsPerSample == 16 && format.nChannels == 1);
    CHECK(IDirectSoundBuffer_GetFrequency(copy, &frequency) == DS_OK && frequency == 16000);
    /* The two share their samples: what one gets written the other plays. */
    CHECK(IDirectSoundBuffer_Lock(copy, 0, 0, (void **)&copy_ring, &bytes, NULL, NULL, DSBLOCK_ENTIREBUFFER) == DS_OK);
    /* The same address, and not just equal bytes; a write through either pointer is therefore seen
       through the other. */
    CHECK(copy_ring == source_ring && copy_ring[10] == 0x5A);
    copy_ring[20] = 0xA5;
    CHECK(source_ring[20] == 0xA5);
    /* The samples stay with the copy when the original goes. */
    CHECK(IDirectSoundBuffer_Release(buffer) == 0);
    CHECK(IDirectSoundBuffer_Lock(copy, 0, 0, (void **)&copy_ring, &bytes, NULL, NULL, DSBLOCK_ENTIREBUFFER) == DS_OK);
    /* Both marks survive the original's release, so the samples must last until the last buffer
       that uses them is gone. */
    CHECK(copy_ring[10] == 0x5A && copy_ring[20] == 0xA5);
    CHECK(IDirectSoundBuffer_Release(copy) == 0);
    /* The format structure stands in for a buffer here, so the call must recognise that the
       pointer is not one of its own. */
    CHECK(IDirectSound_DuplicateSoundBuffer(ds, (IDirectSoundBuffer *)&format, &copy) == DSERR_INVALIDPARAM);
}

static void check_refusals(void)
{
    WAVEFORMATEX format = pcm_format(44100, 16, 2);
    DSBUFFERDESC desc;
    IDirectSoundBuffer *buffer = NULL;
    /* Sizes that cannot be used: none at all, less than one 4-byte frame, one byte above
       DSBSIZE_MAX (0x0FFFFFFF), and the largest 32-bit value. */
    static const DWORD sizes[] = {0, 3, 0x10000000, 0xFFFFFFFF};
    DWORD i;
    fill(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    /* desc only points to format, so each later change to format reaches the next call without
       touching desc. */
    desc.lpwfxFormat = &format;
    for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        desc.dwBufferBytes = sizes[i];
        CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) == DSERR_INVALIDPARAM);
    }
    /* A usable size again, so that from here on the format alone causes the refusals. */
    desc.dwBufferBytes = 4096;
    format.nChannels = 0;
    CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) == DSERR_INVALIDPARAM);
    format = pcm_format(44100, 16, 2);
    format.nBlockAlign = 2;
    CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) == DSERR_INVALIDPARAM);
    format = pcm_format(0, 16, 2);
    CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) == DSERR_INVALIDPARAM);
    desc.lpwfxFormat = NULL;
    CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) == DSERR_INVALIDPARAM);
    desc.lpwfxFormat = (WAVEFORMATEX *)0x10;
    CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) == DSERR_INVALIDPARAM);
    CHECK(IDirectSound_CreateSoundBuffer(ds, NULL, &buffer, NULL) == DSERR_INVALIDPARAM);
    /* Format and description are valid again, which leaves the missing output pointer as the only
       fault. The short description tested next relies on them too. */
    format = pcm_format(44100, 16, 2);
    desc.lpwfxFormat = &format;
    CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, NULL, NULL) == DSERR_INVALIDPARAM);
    /* The first DirectSound's 20-byte description is enough. */
    desc.dwSize = 20;
    /* Cleared so that a non-null pointer can only come from the next call. */
    buffer = NULL;
    CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) == DS_OK && buffer != NULL);
    {
        /* A forged buffer: a real one's entry copied elsewhere. */
        DWORD forged[8];
        /* The copy begins with the real buffer's vtable pointer, so calls through fake do reach
           the real methods. What must give it away there is its address, since its first 32 bytes
           are identical. */
        IDirectSoundBuffer *fake = (IDirectSoundBuffer *)(void *)forged;
        DWORD status;
        CHECK(buffer != NULL);
        if (buffer != NULL) {
            DWORD i;
            for (i = 0; i < 8; ++i)
                forged[i] = ((const DWORD *)(const void *)buffer)[i];
            CHECK(IDirectSoundBuffer_GetStatus(fake, &status) == DSERR_INVALIDPARAM);
            CHECK(IDirectSoundBuffer_Play(fake, 0, 0, 0) == DSERR_INVALIDPARAM);
            /* Here the buffer is real and the output pointer is not, so the refusal has to come
               from checking the argument. */
            CHECK(IDirectSoundBuffer_GetStatus(buffer, (DWORD *)0x10) == DSERR_INVALIDPARAM);
            CHECK(IDirectSoundBuffer_Release(buffer) == 0);
        }
    }
}

int main(void)
{
    check_start();
    CHECK(DirectSoundCreate(NULL, &ds, NULL) == DS_OK);
    /* Set before the first buffer is made, and expected to succeed without a window. */
    CHECK(IDirectSound_SetCooperativeLevel(ds, NULL, DSSCL_PRIORITY) == DS_OK);
    check_primary();
    check_lock();
    check_volume_frequency_format();
    check_interfaces();
    check_duplicate();
    check_refusals();
    CHECK(IDirectSound_Release(ds) == 0);
    return check_finish("dsound_buffer");
}

/*
 * Shared by the DirectSound guest programs: the DirectSound declarations with their GUIDs
 * defined here (no import library of GUIDs needed), a secondary buffer of a given PCM
 * format, and a sine tone written into a buffer without a C runtime.
 */
#ifndef DSOUND_CHECK_H
#define DSOUND_CHECK_H

#define INITGUID
#define COBJMACROS
#include "guest_check.h"

#include <mmsystem.h>
#include <dsound.h>

static GUEST_CHECK_UNUSED WAVEFORMATEX pcm_format(DWORD rate, WORD bits, WORD channels)
{
    WAVEFORMATEX format;
    fill(&format, 0, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = (WORD)(bits / 8 * channels);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

/* A secondary buffer of `bytes` bytes in the format; NULL when it is refused. */
static GUEST_CHECK_UNUSED IDirectSoundBuffer *make_buffer(IDirectSound *ds, DWORD bytes, DWORD rate, WORD bits,
                                                         WORD channels, DWORD flags)
{
    WAVEFORMATEX format = pcm_format(rate, bits, channels);
    DSBUFFERDESC desc;
    IDirectSoundBuffer *buffer = NULL;
    fill(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &format;
    if (IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) != DS_OK)
        return NULL;
    return buffer;
}

#define TONE_PI 3.14159265358979323846

/* sin(x) by its series after reducing x to [-pi, pi]. */
static GUEST_CHECK_UNUSED double sine(double x)
{
    double term, sum, x2;
    int k;
    while (x > TONE_PI)
        x -= 2 * TONE_PI;
    while (x < -TONE_PI)
        x += 2 * TONE_PI;
    term = x;
    sum = x;
    x2 = x * x;
    for (k = 1; k < 12; ++k) {
        term *= -x2 / ((2.0 * k) * (2.0 * k + 1));
        sum += term;
    }
    return sum;
}

/* Writes a sine of `hz` at `amplitude` (0..1 of full scale) over the whole of a 16-bit
   stereo buffer of `bytes` bytes at `rate`, through Lock and Unlock. */
static GUEST_CHECK_UNUSED HRESULT write_tone(IDirectSoundBuffer *buffer, DWORD bytes, DWORD rate, double hz,
                                             double amplitude)
{
    void *part1;
    void *part2;
    DWORD bytes1;
    DWORD bytes2;
    short *samples;
    DWORD frames;
    DWORD i;
    HRESULT result = IDirectSoundBuffer_Lock(buffer, 0, bytes, &part1, &bytes1, &part2, &bytes2, 0);
    if (result != DS_OK)
        return result;
    samples = (short *)part1;
    frames = bytes1 / 4;
    for (i = 0; i < frames; ++i) {
        /* Through int: the 16-bit store of the x87 is not to be relied on. */
        int level = (int)(32767.0 * amplitude * sine(2 * TONE_PI * hz * (double)i / (double)rate));
        short value = (short)level;
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return IDirectSoundBuffer_Unlock(buffer, part1, bytes1, part2, bytes2);
}

#endif

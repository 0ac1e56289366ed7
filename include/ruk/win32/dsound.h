// DirectSound: result codes, flags, structure layouts and GUIDs as the guest sees them.
#pragma once

#include "ruk/win32/hresult.h"
#include "ruk/win32/layout.h"

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// Results.
constexpr uint32_t DS_OK = 0;
constexpr uint32_t DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr uint32_t DSERR_INVALIDCALL = 0x88780032;
constexpr uint32_t DSERR_OUTOFMEMORY = E_OUTOFMEMORY;

// Buffer description and capability flags.
constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x00000001;
// Buffer sizes a secondary buffer may have.
constexpr uint32_t DSBSIZE_MIN = 4;
constexpr uint32_t DSBSIZE_MAX = 0x0FFFFFFF;
// Sample rates a buffer may play at.
constexpr uint32_t DSBFREQUENCY_ORIGINAL = 0;
constexpr uint32_t DSBFREQUENCY_MIN = 100;
constexpr uint32_t DSBFREQUENCY_MAX = 200000;

// Lock, Play and GetStatus.
constexpr uint32_t DSBLOCK_FROMWRITECURSOR = 0x00000001;
constexpr uint32_t DSBLOCK_ENTIREBUFFER = 0x00000002;
constexpr uint32_t DSBPLAY_LOOPING = 0x00000001;
constexpr uint32_t DSBSTATUS_PLAYING = 0x00000001;
constexpr uint32_t DSBSTATUS_LOOPING = 0x00000004;

// Volume in hundredths of a decibel.
constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;

// A notification position that fires on Stop.
constexpr uint32_t DSBPN_OFFSETSTOP = 0xFFFFFFFF;
constexpr uint32_t DSBNOTIFY_MAX = 16; // the positions a buffer keeps

// DSCAPS flags: mono and stereo, 8 and 16 bits, primary and secondary, any rate.
constexpr uint32_t DSCAPS_ALL_SOFTWARE = 0x00000F1F;
// DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE).
constexpr uint32_t DSSPEAKER_STEREO_WIDE = 0x00140004;

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 4)
// DSBUFFERDESC: 36 bytes (20 in the first DirectSound, without the 3-D algorithm).
struct dsbufferdesc {
    uint32_t size;
    uint32_t flags;
    uint32_t buffer_bytes;
    uint32_t reserved;
    uint32_t format; // guest address of a WAVEFORMATEX
    guid algorithm_3d;
};
// DSBCAPS: 20 bytes.
struct dsbcaps {
    uint32_t size;
    uint32_t flags;
    uint32_t buffer_bytes;
    uint32_t unlock_transfer_rate;
    uint32_t play_cpu_overhead;
};
// DSCAPS: 96 bytes, 24 words.
struct dscaps {
    uint32_t size;
    uint32_t flags;
    uint32_t min_secondary_sample_rate;
    uint32_t max_secondary_sample_rate;
    uint32_t primary_buffers;
    uint32_t max_hw_mixing_all_buffers;
    uint32_t max_hw_mixing_static_buffers;
    uint32_t max_hw_mixing_streaming_buffers;
    uint32_t rest[16]; // free mixing counts, 3-D counts, memory, rates, two reserved words
};
// DSBPOSITIONNOTIFY: 8 bytes.
struct dsbpositionnotify {
    uint32_t offset;
    uint32_t event;
};
#pragma pack(pop)
constexpr uint32_t DSBUFFERDESC_FIRST_SIZE = 20;
static_assert(sizeof(dsbufferdesc) == 36);
static_assert(offsetof(dsbufferdesc, algorithm_3d) == DSBUFFERDESC_FIRST_SIZE);
static_assert(sizeof(dsbcaps) == 20);
static_assert(sizeof(dscaps) == 96);
static_assert(sizeof(dsbpositionnotify) == 8);

inline constexpr guid GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr guid CLSID_DirectSound = {0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid CLSID_DirectSound8 = {0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
inline constexpr guid DSDEVID_DefaultPlayback = {0xDEF00000, 0x9C6D, 0x47ED,
                                                 {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
inline constexpr guid IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr guid IID_IDirectSound8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
inline constexpr guid IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE,
                                                {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr guid IID_IDirectSoundBuffer8 = {0x6825A449, 0x7524, 0x4D82,
                                                 {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
inline constexpr guid IID_IDirectSoundNotify = {0xB0210783, 0x89CD, 0x11D0,
                                                {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
inline constexpr guid IID_IDirectSound3DBuffer = {0x279AFA86, 0x4981, 0x11CE,
                                                  {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr guid IID_IDirectSound3DListener = {0x279AFA84, 0x4981, 0x11CE,
                                                    {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr guid IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};

} // namespace ruk::win32

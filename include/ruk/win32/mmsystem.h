// Multimedia constants and guest layouts: results, installable-driver messages, timers,
// wave output and the ACM stream header that wave output hands to the codec manager.
// WAVEFORMATEX stands in layout.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// ---- MMRESULT values ----
constexpr uint32_t MMSYSERR_NOERROR = 0;
constexpr uint32_t MMSYSERR_ERROR = 1;
constexpr uint32_t MMSYSERR_BADDEVICEID = 2;
constexpr uint32_t MMSYSERR_NOTENABLED = 3;
constexpr uint32_t MMSYSERR_ALLOCATED = 4;
constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
constexpr uint32_t MMSYSERR_NODRIVER = 6;
constexpr uint32_t MMSYSERR_NOMEM = 7;
constexpr uint32_t MMSYSERR_NOTSUPPORTED = 8;
constexpr uint32_t MMSYSERR_BADERRNUM = 9;
constexpr uint32_t MMSYSERR_INVALFLAG = 10;
constexpr uint32_t MMSYSERR_INVALPARAM = 11;
constexpr uint32_t WAVERR_BADFORMAT = 32;
constexpr uint32_t WAVERR_STILLPLAYING = 33;
constexpr uint32_t WAVERR_UNPREPARED = 34;
constexpr uint32_t TIMERR_NOERROR = 0;
constexpr uint32_t ACMERR_NOTPOSSIBLE = 512;

// ---- Installable drivers ----
constexpr uint32_t DRV_LOAD = 1;
constexpr uint32_t DRV_ENABLE = 2;
constexpr uint32_t DRV_OPEN = 3;
constexpr uint32_t DRV_CLOSE = 4;
constexpr uint32_t DRV_DISABLE = 5;
constexpr uint32_t DRV_FREE = 6;
constexpr uint32_t DRV_OK = 1;
constexpr uint32_t DRV_RESERVED = 0x0800;
constexpr uint32_t DRV_USER = 0x4000;

// installable_driver: the record behind an HDRVR (its guest address), guest values only.
struct installable_driver {
    uint32_t module;      // guest module handle of the driver DLL
    uint32_t driver_proc; // guest address of its DriverProc
    uint32_t driver_id;   // what DRV_OPEN answered
};
static_assert(sizeof(installable_driver) == 12);

// ---- Timers ----
constexpr uint32_t TIME_ONESHOT = 0x0000;
constexpr uint32_t TIME_PERIODIC = 0x0001;
constexpr uint32_t TIME_CALLBACK_FUNCTION = 0x0000;
constexpr uint32_t TIME_CALLBACK_EVENT_SET = 0x0010;
constexpr uint32_t TIME_CALLBACK_EVENT_PULSE = 0x0020;
constexpr uint32_t TIME_KILL_SYNCHRONOUS = 0x0100;

constexpr uint32_t TIME_MS = 0x0001;
constexpr uint32_t TIME_SAMPLES = 0x0002;
constexpr uint32_t TIME_BYTES = 0x0004;

// TIMECAPS.
struct timecaps {
    uint32_t period_min;
    uint32_t period_max;
};
static_assert(sizeof(timecaps) == 8);

// MMTIME as far as it is used: its type and one 32-bit value (12 bytes in all).
struct mmtime {
    uint32_t type;
    uint32_t value;
    uint32_t extra;
};
static_assert(sizeof(mmtime) == 12);

// mm_timer_event: the record behind a timer id (its guest address), guest values only.
struct mm_timer_event {
    uint32_t thread_handle; // the tick thread's handle
    uint32_t callback;      // lpTimeProc (or the event handle of the EVENT_SET/PULSE kinds)
    uint32_t user_data;     // dwUser
    uint32_t flags;         // fuEvent
};
static_assert(sizeof(mm_timer_event) == 16);

// ---- Wave output ----
constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFF;
constexpr uint32_t WAVE_FORMAT_PCM = 1;
constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;
constexpr uint32_t CALLBACK_TYPEMASK = 0x00070000;
constexpr uint32_t CALLBACK_NULL = 0x00000000;
constexpr uint32_t CALLBACK_WINDOW = 0x00010000;
constexpr uint32_t CALLBACK_THREAD = 0x00020000;
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000;
constexpr uint32_t CALLBACK_EVENT = 0x00050000;

constexpr uint32_t WOM_OPEN = 0x3BB;
constexpr uint32_t WOM_CLOSE = 0x3BC;
constexpr uint32_t WOM_DONE = 0x3BD;

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_BEGINLOOP = 0x04;
constexpr uint32_t WHDR_ENDLOOP = 0x08;
constexpr uint32_t WHDR_INQUEUE = 0x10;

// WAVEHDR.
struct wavehdr {
    uint32_t data;           // lpData
    uint32_t buffer_length;  // dwBufferLength
    uint32_t bytes_recorded; // dwBytesRecorded
    uint32_t user;           // dwUser
    uint32_t flags;          // dwFlags
    uint32_t loops;          // dwLoops
    uint32_t next;           // lpNext
    uint32_t reserved;
};
static_assert(sizeof(wavehdr) == 32);

// WAVEOUTCAPSA.
#pragma pack(push, 1)
struct waveoutcapsa {
    uint16_t manufacturer_id;
    uint16_t product_id;
    uint32_t driver_version;
    char name[32];
    uint32_t formats;
    uint16_t channels;
    uint16_t reserved1;
    uint32_t support;
};
#pragma pack(pop)
static_assert(sizeof(waveoutcapsa) == 52);
static_assert(offsetof(waveoutcapsa, formats) == 40);

constexpr uint32_t WAVECAPS_VOLUME = 0x0004;
constexpr uint32_t WAVECAPS_LRVOLUME = 0x0008;
constexpr uint32_t WAVECAPS_SAMPLEACCURATE = 0x0020;

// ---- ACM streams, as wave output uses them ----
constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x00000000;

// ACMSTREAMHEADER (84 bytes).
struct acmstreamheader {
    uint32_t struct_size; // cbStruct
    uint32_t status;      // fdwStatus
    uint32_t user;        // dwUser
    uint32_t src;         // pbSrc
    uint32_t src_length;  // cbSrcLength
    uint32_t src_length_used;
    uint32_t src_user;
    uint32_t dst;         // pbDst
    uint32_t dst_length;  // cbDstLength
    uint32_t dst_length_used;
    uint32_t dst_user;
    uint32_t reserved_driver[10];
};
static_assert(sizeof(acmstreamheader) == 84);

} // namespace ruk::win32

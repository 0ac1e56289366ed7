// mcicda.dll's driver procedure: the "cdaudio" MCI device over the CD-audio player, which
// plays the app's Ogg tracks one whole track at a time. The end of a track that a play with
// MCI_NOTIFY started becomes one MM_MCINOTIFY to the play's window, posted from a guest
// thread of the device's process run on the player's decode thread.
//
// There is one player, so one device: its state is host-side. The driver data the MCI layer
// keeps is the guest address of a small record of guest values (device id, time format,
// notify window), written as they change, for whoever reads it.
#include "dll/winmm/driver/mcicda/mcicda.h"

#include "devices/cdaudio/cdaudio.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/winmm/winmm.h"
#include "dll/winmm/winmm_mci.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/mci.h"
#include "ruk/win32/mmsystem.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <mutex>

namespace ruk::dll::mcicda {

namespace {

constexpr uint32_t NOTIFY_STACK_SIZE = 0x10000;

// The driver data's record in guest memory.
struct device_record {
    uint32_t reserved;
    uint32_t device_id;
    uint32_t time_format;
    uint32_t notify_window;
};

struct cd_device {
    vm::process_context* process = nullptr;
    uint32_t record = 0; // guest address of the driver data, 0 while no device is open
    uint32_t device_id = 0;
    uint32_t time_format = MCI_FORMAT_MSF;
    uint32_t notify_window = 0;
};

std::mutex g_lock;
cd_device g_device;

uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// Mirrors the device's guest values into its record (under g_lock).
void publish()
{
    if (g_device.record != 0) {
        guest_store(g_device.record, device_record{0, g_device.device_id, g_device.time_format, g_device.notify_window});
    }
}

uint32_t to_time_format(uint32_t frames, uint32_t format, bool* served)
{
    *served = true;
    switch (format) {
    case MCI_FORMAT_MILLISECONDS:
        return static_cast<uint32_t>(uint64_t(frames) * 1000 / vm::CDAUDIO_FRAMES_PER_SECOND);
    case MCI_FORMAT_MSF: {
        vm::cdaudio_msf msf;
        vm::cdaudio_frames_to_msf(frames, &msf);
        return uint32_t(msf.minute & 0xFF) | uint32_t(msf.second & 0xFF) << 8 | uint32_t(msf.frame & 0xFF) << 16;
    }
    case MCI_FORMAT_TMSF: {
        vm::cdaudio_tmsf tmsf;
        vm::cdaudio_frames_to_tmsf(frames, &tmsf);
        return uint32_t(tmsf.track & 0xFF) | uint32_t(tmsf.minute & 0xFF) << 8 | uint32_t(tmsf.second & 0xFF) << 16 |
               uint32_t(tmsf.frame & 0xFF) << 24;
    }
    default:
        *served = false;
        return 0;
    }
}

// The notification's guest thread: one MM_MCINOTIFY to the play's window.
uint32_t notify_body(void* data)
{
    const auto* device = static_cast<const cd_device*>(data);
    if (device->notify_window != 0) {
        user32::post_in_form(user32::_IsWindowUnicode(device->notify_window) != 0, device->notify_window,
                             win32::MM_MCINOTIFY, win32::MCI_NOTIFY_SUCCESSFUL, device->device_id);
    }
    return 0;
}

// The end of a track, on the player's decode thread.
void play_done(void* argument)
{
    (void)argument;
    if (!vm::cdaudio_is_playing()) {
        LOG_W("callback is called but cdaudio is not playing.\n");
        return;
    }
    vm::cdaudio_pause();
    cd_device device;
    {
        std::lock_guard lock(g_lock);
        device = g_device;
    }
    if (device.process == nullptr || device.notify_window == 0) {
        return;
    }
    vm::thread_context* thread = vm::thread_create_host(device.process, notify_body, &device, NOTIFY_STACK_SIZE,
                                                        vm::process_get_icache(device.process));
    const uint32_t handle = thread != nullptr ? vm::win32_create_thread_object(thread, device.process, nullptr) : 0;
    if (handle == 0) {
        LOG_E("failed to create a thread\n");
        if (thread != nullptr) {
            vm::thread_release(thread);
        }
        return;
    }
    vm::thread_run(thread);
    vm::win32_release_object(handle);
}

uint32_t open_driver(uint32_t dwDriverId, uint32_t lpOpen)
{
    LOG_D("MCI_OPEN_DRIVER\n");
    // The player opens with the device, not with the VM: an app without CD audio never
    // opens the sound device for it.
    if (vm::cdaudio_open() != 0) {
        LOG_E("failed to open the CD-audio player\n");
        return win32::MCIERR_CANNOT_LOAD_DRIVER;
    }
    const uint32_t record = winmm::mci_driver_block_open(dwDriverId, sizeof(device_record));
    if (record == 0) {
        vm::cdaudio_close();
        return win32::MMSYSERR_NOMEM;
    }
    {
        std::lock_guard lock(g_lock);
        g_device = {};
        g_device.process = vm::process_get_current();
        g_device.record = record;
        g_device.device_id = dwDriverId;
        publish();
    }
    win32::mci_open_parms_a parms;
    if (guest_load(lpOpen, &parms)) {
        parms.wDeviceID = dwDriverId;
        guest_store(lpOpen, parms);
    }
    return 0;
}

uint32_t close_driver(uint32_t dwDriverId)
{
    LOG_D("MCI_CLOSE_DRIVER\n");
    // The player stops, its decode thread ended, before the device goes: no end of play can
    // reach a device that is gone.
    vm::cdaudio_close();
    uint32_t record;
    {
        std::lock_guard lock(g_lock);
        record = g_device.record;
        g_device = {};
    }
    winmm::mci_driver_block_close(dwDriverId, record);
    return 0;
}

uint32_t play(uint32_t fdwCommand, uint32_t dwParam)
{
    LOG_D("MCI_PLAY\n");
    win32::mci_play_parms parms{};
    if (dwParam != 0 && !guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    vm::cdaudio_stop();
    uint32_t format;
    {
        std::lock_guard lock(g_lock);
        format = g_device.time_format;
    }
    if ((fdwCommand & MCI_FROM) != 0) {
        uint32_t frame = 0;
        const uint32_t from = parms.dwFrom;
        switch (format) {
        case MCI_FORMAT_MILLISECONDS:
            frame = static_cast<uint32_t>(uint64_t(from) * 75 / 1000);
            break;
        case MCI_FORMAT_MSF:
            frame = (from & 0xFF) * 4500 + (from >> 8 & 0xFF) * 75 + (from >> 16 & 0xFF);
            break;
        case MCI_FORMAT_TMSF: {
            const int32_t track = static_cast<int32_t>(from & 0xFF);
            int32_t start = 0;
            if (track < 1 || track > vm::cdaudio_get_track_count() || vm::cdaudio_get_track_start(track, &start) != 0) {
                frame = 0xFFFFFFFF;
            } else {
                frame = static_cast<uint32_t>(start) + (from >> 8 & 0xFF) * 4500 + (from >> 16 & 0xFF) * 75 +
                        (from >> 24 & 0xFF);
            }
            break;
        }
        default:
            TODO_STOP(todo_for{"play"}, "time_format=%d\n", format);
        }
        vm::set_position(frame);
    }
    {
        std::lock_guard lock(g_lock);
        g_device.notify_window = (fdwCommand & win32::MCI_NOTIFY) != 0 ? parms.dwCallback : 0;
        publish();
    }
    if (vm::cdaudio_play(vm::process_get_current(), play_done, nullptr) != 0) {
        LOG_E("failed to start play\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 0;
}

uint32_t set(uint32_t fdwCommand, uint32_t dwParam)
{
    LOG_D("MCI_SET\n");
    const uint32_t flags = fdwCommand & ~win32::MCI_WAIT;
    if (flags == 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (flags != MCI_SET_TIME_FORMAT) {
        TODO_STOP(todo_for{"set"}, "flags=0x%08x\n", fdwCommand);
    }
    win32::mci_set_parms parms;
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(g_lock);
    g_device.time_format = parms.dwTimeFormat;
    publish();
    return 0;
}

uint32_t status(uint32_t fdwCommand, uint32_t dwParam)
{
    win32::mci_status_parms parms;
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    uint32_t format;
    {
        std::lock_guard lock(g_lock);
        format = g_device.time_format;
    }
    const bool track = (fdwCommand & MCI_TRACK) != 0;
    bool served = true;
    switch (parms.dwItem) {
    case MCI_STATUS_LENGTH: {
        int32_t frames = 0;
        if (track) {
            if (vm::cdaudio_get_track_length(static_cast<int32_t>(parms.dwTrack), &frames) != 0) {
                TODO_STOP(todo_for{"status"}, "failed to get length of track %u\n", parms.dwTrack);
            }
        } else {
            frames = static_cast<int32_t>(vm::cdaudio_get_length());
        }
        parms.dwReturn = to_time_format(static_cast<uint32_t>(frames), format, &served);
        if (!served) {
            TODO_STOP(todo_for{"status"}, "MCI_STATUS_LENGTH: time_format=%u\n", format);
        }
        break;
    }
    case MCI_STATUS_POSITION: {
        uint32_t frames = 0;
        if (track) {
            int32_t start = 0;
            if (vm::cdaudio_get_track_start(static_cast<int32_t>(parms.dwTrack), &start) != 0) {
                TODO_STOP(todo_for{"status"}, "failed to get offset of track %u\n", parms.dwTrack);
            }
            frames = static_cast<uint32_t>(start);
        } else {
            frames = vm::cdaudio_get_position();
        }
        parms.dwReturn = to_time_format(frames, format, &served);
        if (!served) {
            TODO_STOP(todo_for{"status"}, "MCI_STATUS_POSITION(%d): time_format=%u\n", track ? 1 : 0, format);
        }
        break;
    }
    case MCI_STATUS_NUMBER_OF_TRACKS:
        parms.dwReturn = static_cast<uint32_t>(vm::cdaudio_get_track_count());
        break;
    case MCI_STATUS_MODE:
        parms.dwReturn = vm::cdaudio_is_playing() ? MCI_MODE_PLAY : MCI_MODE_STOP;
        break;
    case MCI_STATUS_MEDIA_PRESENT:
    case MCI_STATUS_READY:
        parms.dwReturn = 1;
        break;
    case MCI_CDA_STATUS_TYPE_TRACK:
        if (parms.dwTrack >= static_cast<uint32_t>(vm::CDAUDIO_FIRST_AUDIO_TRACK) &&
            parms.dwTrack <= static_cast<uint32_t>(vm::cdaudio_get_track_count())) {
            parms.dwReturn = MCI_CDA_TRACK_AUDIO;
        } else {
            TODO_NOTE(todo_for{"status"}, "desc->dwTrack=%u\n", parms.dwTrack);
            parms.dwReturn = MCI_CDA_TRACK_OTHER;
        }
        break;
    default:
        // An item this device does not serve is said to be unsupported; dwReturn stays.
        TODO_NOTE(todo_for{"status"}, "MCI_STATUS: item=0x%08x\n", parms.dwItem);
        return win32::MCIERR_UNSUPPORTED_FUNCTION;
    }
    if (!guest_store(dwParam, parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    return 0;
}

uint32_t info(uint32_t dwParam)
{
    LOG_D("MCI_INFO\n");
    win32::mci_info_parms_a parms;
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    // Whatever the item, an empty string, where there is room for one.
    if (parms.lpstrReturn != 0 && parms.dwRetSize != 0 && guest_range_writable(current_base(), parms.lpstrReturn, 1)) {
        *static_cast<char*>(vm::guest_to_host(current_base(), parms.lpstrReturn)) = '\0';
    }
    parms.dwRetSize = 0;
    guest_store(dwParam, parms);
    return 0;
}

} // namespace

uint32_t _DriverProc(uint32_t dwDriverId, uint32_t hdrvr, uint32_t uMsg, uint32_t lParam1, uint32_t lParam2)
{
    switch (uMsg) {
    case win32::DRV_LOAD:
    case win32::DRV_ENABLE:
    case win32::DRV_CLOSE:
    case win32::DRV_DISABLE:
    case win32::DRV_FREE:
        LOG_D("%s\n", winmm::mci_driver_message_name(uMsg));
        return 1;
    case win32::DRV_OPEN:
        return winmm::mci_driver_open(lParam2, win32::MCI_DEVTYPE_CD_AUDIO);
    case win32::MCI_OPEN_DRIVER:
        return open_driver(dwDriverId, lParam2);
    case win32::MCI_CLOSE_DRIVER:
        return close_driver(dwDriverId);
    case win32::MCI_PLAY:
        return play(lParam1, lParam2);
    case MCI_SEEK:
        LOG_D("MCI_SEEK\n");
        LOG_W("%s: [STUB] return 0\n", "seek");
        return 0;
    case win32::MCI_STOP:
        LOG_D("MCI_STOP\n");
        vm::cdaudio_stop();
        return 0;
    case win32::MCI_PAUSE:
        LOG_D("MCI_PAUSE\n");
        vm::cdaudio_pause();
        return 0;
    case MCI_INFO:
        return info(lParam2);
    case MCI_SET:
        return set(lParam1, lParam2);
    case win32::MCI_STATUS:
        return status(lParam1, lParam2);
    default:
        if (uMsg < win32::DRV_USER) {
            return winmm::_DefDriverProc(dwDriverId, hdrvr, uMsg, lParam1, lParam2);
        }
        return 0;
    }
}

} // namespace ruk::dll::mcicda

// mciwave.dll's driver procedure and its waveOut callback: the "waveaudio" MCI device plays
// one PCM RIFF WAVE file. The open parses the file with winmm's mmio and opens waveOut with
// the module's own waveOutProc; a play streams the data chunk through two alternating
// 8,192-byte buffers, refilled at each WOM_DONE. A play ends when both buffers have come
// back with nothing left to play: then one MM_MCINOTIFY goes to the play's window,
// MCI_NOTIFY_SUCCESSFUL after the last data, MCI_NOTIFY_ABORTED after MCI_STOP, and the
// device can play again.
//
// What waveOut and mmio read and write (the headers, buffers, chunk records, the format and
// the handle word) is a block of the process heap, the device's driver data; the device's
// state is host-side, found from that block's guest address.
#include "dll/winmm/driver/mciwave/mciwave.h"

#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/winmm/winmm.h"
#include "dll/winmm/winmm_mci.h"
#include "dll/winmm/winmm_mmio.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/layout.h"
#include "ruk/win32/mci.h"
#include "ruk/win32/mmio.h"
#include "ruk/win32/mmsystem.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

namespace ruk::dll::mciwave {

namespace {

// Streams a PCM file to waveOut from two buffers in turn. The open parses the file and opens
// waveOut with _waveOutProc as its callback. A play seeks to the data, then fills and writes both
// headers; from there each WOM_DONE refills the buffer that came back, until no data is left and
// the last header ends the play. A stop or close sets the stopping flag and resets waveOut, which
// returns the headers through the same callback. They share g_devices under g_lock, which must be
// free during waveOut calls because the callback takes it.
constexpr uint32_t BUFFER_BYTES = 8192;
// The length must stay below this: 127 characters pass and 128 are refused.
constexpr uint32_t ELEMENT_NAME_LIMIT = 128;

// The device's block in guest memory.
struct wave_block {
    // The headers must stay first. Header 0 then has the address of the block itself and header 1
    // follows directly, which play, close and the callback rely on when they compute or compare
    // header addresses.
    win32::wavehdr headers[2];
    win32::mmckinfo riff;
    win32::mmckinfo fmt;
    win32::mmckinfo data;
    win32::waveformatex format;
    // The format takes 18 bytes, so two more put wave_out on a 4-byte boundary.
    uint8_t pad[2];
    uint32_t wave_out; // waveOutOpen's handle
    uint8_t buffers[2][BUFFER_BYTES];
};
static_assert(offsetof(wave_block, format) % 4 == 0);

// Host-side state of one device. The handles and the place of the data are fixed by the open, and
// each play sets the fields for its progress afresh. An mmio of 0 means that the device has no
// file, and play and get_dev_caps go by that.
struct wave_device {
    uint32_t device_id = 0;
    uint32_t notify_window = 0;
    uint32_t mmio = 0;
    uint32_t wave_out = 0;
    // File position of the first data byte, to which each play seeks back.
    uint32_t data_offset = 0;
    uint32_t data_size = 0;
    uint32_t read = 0;      // data bytes read in this play
    bool playing = false;   // a play is under way (its headers are out)
    bool stopping = false;  // MCI_STOP came during the play
    int headers_out = 0;    // headers written and not yet back
};

// Guards g_devices. It is not recursive, so code that holds it must not call waveOut: a reset
// hands headers back through _waveOutProc, which locks it too.
std::mutex g_lock;
// The process belongs to the key because two processes can have different blocks at the same guest
// address.
std::map<std::pair<vm::process_context*, uint32_t>, wave_device> g_devices;

vm::process_context* current_process()
{
    return vm::process_get_current();
}

uint8_t* current_base()
{
    return vm::process_get_base(current_process());
}

// Gives the host view of a block once the whole of it is known to be writable guest memory,
// otherwise null.
wave_block* block_of(uint32_t address)
{
    if (!guest_range_writable(current_base(), address, sizeof(wave_block))) {
        return nullptr;
    }
    return static_cast<wave_block*>(vm::guest_to_host(current_base(), address));
}

// winmm takes guest addresses, so the address of a member is worked out from the block's guest
// address and not from a host pointer.
uint32_t field(uint32_t block, size_t offset)
{
    return block + static_cast<uint32_t>(offset);
}

void notify(uint32_t window, uint32_t code, uint32_t device_id)
{
    if (window != 0) {
        user32::post_in_form(user32::_IsWindowUnicode(window) != 0, window, win32::MM_MCINOTIFY, code, device_id);
    }
}

// Reads the next piece of the data chunk into buffer i; the bytes read (0 at the end).
uint32_t fill_buffer(uint32_t block, wave_device& device, int i)
{
    // Data of 20,000 bytes gives pieces of 8,192, 8,192 and 3,616 bytes, and then 0. The caller
    // must add the result to read, as this method leaves the device unchanged.
    const uint32_t left = device.data_size - device.read;
    const uint32_t n = left < BUFFER_BYTES ? left : BUFFER_BYTES;
    if (n == 0) {
        return 0;
    }
    const int32_t got = winmm::_mmioRead(device.mmio, field(block, offsetof(wave_block, buffers) + size_t(i) * BUFFER_BYTES),
                                         static_cast<int32_t>(n));
    // mmioRead gives -1 on an error and 0 at the end of the file. Both count as the end of the
    // data, so a file shorter than its header claims just ends the play early.
    return got > 0 ? static_cast<uint32_t>(got) : 0;
}

// The map entry is made first, without a file, and replaced by the full one only at the end. After
// an open that failed on the way the entry still has mmio 0, so a play on it is refused.
uint32_t open(uint32_t dwDriverId, uint32_t fdwCommand, uint32_t lpOpen)
{
    LOG_D("MCI_OPEN_DRIVER\n");
    vm::process_context* process = current_process();
    win32::mci_open_parms_a parms;
    if (!guest_load(lpOpen, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    const uint32_t block = winmm::mci_driver_block_open(dwDriverId, sizeof(wave_block));
    if (block == 0) {
        return win32::MMSYSERR_NOMEM;
    }
    wave_device device;
    device.device_id = dwDriverId;
    {
        std::lock_guard lock(g_lock);
        g_devices[{process, block}] = device;
    }

    const uint32_t flags = fdwCommand & ~(win32::MCI_OPEN_ELEMENT | win32::MCI_WAIT | MCI_OPEN_SHAREABLE);
    if (flags != 0) {
        TODO_STOP(todo_for{"open"}, "flags=0x%08x\n", fdwCommand);
    }
    // Without an element the open succeeds as it is, and the device then has no file to play.
    if ((fdwCommand & win32::MCI_OPEN_ELEMENT) != 0) {
        uint32_t length = 0;
        if (!guest_strlen(guest_ptr<const char>(current_base(), parms.lpstrElementName), &length, ELEMENT_NAME_LIMIT) ||
            length >= ELEMENT_NAME_LIMIT) {
            LOG_E("%s: the element name at 0x%08x is not usable\n", "open", parms.lpstrElementName);
            return win32::MMSYSERR_INVALPARAM;
        }
        const char* name = static_cast<const char*>(vm::guest_to_host(current_base(), parms.lpstrElementName));
        device.mmio = winmm::_mmioOpenA(parms.lpstrElementName, 0, 0);
        if (device.mmio == 0) {
            LOG_E("failed to open \"%s\"\n", name);
            return win32::MCIERR_FILE_NOT_FOUND;
        }
        // The file must be a PCM WAVE file; a file that is not gives MCIERR_INVALID_FILE.
        const auto refuse = [&](const char* line) {
            LOG_E("%s", line);
            // The handle is so far known only to this local copy and not to the map, so close
            // could not find it. It has to be closed here.
            winmm::_mmioClose(device.mmio, 0);
            device.mmio = 0;
            return MCIERR_INVALID_FILE;
        };
        wave_block* b = block_of(block);
        // MMIO_FINDRIFF looks for the form type given in the record, so this must be set before
        // the call, which then fills in the rest.
        b->riff.fccType = win32::make_fourcc('W', 'A', 'V', 'E');
        if (winmm::_mmioDescend(device.mmio, field(block, offsetof(wave_block, riff)), 0, win32::MMIO_FINDRIFF) != 0) {
            return refuse("mmioDescend(\"WAVE\", MMIO_FINDRIFF) failed.\n");
        }
        b->fmt.ckid = win32::make_fourcc('f', 'm', 't', ' ');
        // The RIFF record is passed as the parent, which keeps the search inside that chunk.
        if (winmm::_mmioDescend(device.mmio, field(block, offsetof(wave_block, fmt)),
                                field(block, offsetof(wave_block, riff)), win32::MMIO_FINDCHUNK) != 0) {
            return refuse("mmioDescend(\"fmt \", MMIO_FINDCHUNK) failed.\n");
        }
        const uint32_t fmt_size = b->fmt.cksize;
        // A PCM format takes 16 bytes, or 18 with the extra-size word at its end. Both fit the
        // format member, which must not be overrun.
        if (fmt_size != 16 && fmt_size != 18) {
            TODO_STOP(todo_for{"open"}, "mmck[\"fmt\"].cksize=%u\n", fmt_size);
        }
        if (winmm::_mmioRead(device.mmio, field(block, offsetof(wave_block, format)), static_cast<int32_t>(fmt_size)) !=
            static_cast<int32_t>(fmt_size)) {
            return refuse("mmioRead() failed.\n");
        }
        if (b->format.format_tag != win32::WAVE_FORMAT_PCM) {
            TODO_STOP(todo_for{"open"}, "wfx->wFormatTag=0x%04x\n", b->format.format_tag);
        }
        // Moves to the end of the format chunk, so that the search for the data begins at the
        // chunk after it.
        if (winmm::_mmioAscend(device.mmio, field(block, offsetof(wave_block, fmt)), 0) != 0) {
            return refuse("mmioAscend(\"fmt \") failed.\n");
        }
        b->data.ckid = win32::make_fourcc('d', 'a', 't', 'a');
        if (winmm::_mmioDescend(device.mmio, field(block, offsetof(wave_block, data)),
                                field(block, offsetof(wave_block, riff)), win32::MMIO_FINDCHUNK) != 0) {
            return refuse("mmioDescend(\"data\", MMIO_FINDCHUNK) failed.\n");
        }
        device.data_offset = b->data.dwDataOffset;
        device.data_size = b->data.cksize;
        // waveOut calls back into the guest, so the callback must be a guest address. It is looked
        // up among the exports of this very module.
        vm::module_context* self = vm::process_find_module(current_process(), u"mciwave.dll");
        const uint32_t callback = self != nullptr ? vm::module_get_proc_address(self, "waveOutProc") : 0;
        // The block's address is given as the instance value. It returns as dwInstance with each
        // callback and is how _waveOutProc finds the device.
        const uint32_t result =
            winmm::_waveOutOpen(field(block, offsetof(wave_block, wave_out)), win32::WAVE_MAPPER,
                                field(block, offsetof(wave_block, format)), callback, block, win32::CALLBACK_FUNCTION);
        // As with a refused file, the handle is not yet in the map and must be closed here.
        if (result != 0) {
            LOG_E("waveOutOpen() failed. (0x%08x)\n", result);
            winmm::_mmioClose(device.mmio, 0);
            device.mmio = 0;
            return result;
        }
        device.wave_out = b->wave_out;
    }
    {
        // From here on the other handlers see the file, the waveOut handle and the extent of the
        // data.
        std::lock_guard lock(g_lock);
        g_devices[{process, block}] = device;
    }
    parms.wDeviceID = dwDriverId;
    guest_store(lpOpen, parms);
    return 0;
}

// Winds the device down in the reverse order of its use: waveOut is reset, the headers are
// unprepared, waveOut and the file are closed, then the map entry and the block go. A device that
// is not in the map is taken as closed already.
uint32_t close(uint32_t dwDriverId)
{
    LOG_D("MCI_CLOSE_DRIVER\n");
    const uint32_t block = winmm::_mciGetDriverData(dwDriverId);
    wave_device device;
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find({current_process(), block});
        if (it == g_devices.end()) {
            return 0;
        }
        device = it->second;
        // Must be set before the reset. The callback then does not refill the headers that come
        // back, and a play still under way ends as aborted.
        it->second.stopping = true;
    }
    if (device.wave_out != 0) {
        winmm::_waveOutReset(device.wave_out);
        // The headers came back with the reset; give them back before waveOut closes.
        if (wave_block* b = block_of(block)) {
            for (auto& header : b->headers) {
                // The flag tells whether play ever prepared this header; a device that was opened
                // and never played has nothing to give back.
                if ((header.flags & win32::WHDR_PREPARED) != 0) {
                    winmm::_waveOutUnprepareHeader(device.wave_out, block + static_cast<uint32_t>(&header - b->headers) *
                                                                               sizeof(win32::wavehdr),
                                                   sizeof(win32::wavehdr));
                }
            }
        }
        winmm::_waveOutClose(device.wave_out);
    }
    if (device.mmio != 0) {
        winmm::_mmioClose(device.mmio, 0);
    }
    {
        std::lock_guard lock(g_lock);
        // The entry is erased only after waveOut has closed, since the callback looks the device
        // up for each header that comes back.
        g_devices.erase({current_process(), block});
    }
    winmm::mci_driver_block_close(dwDriverId, block);
    return 0;
}

// Claims the device, seeks to the start of the data, prepares both headers, fills both buffers and
// then writes them. It returns as soon as both are queued; _waveOutProc carries the play on from
// there.
uint32_t play(uint32_t dwDriverId, uint32_t fdwCommand, uint32_t dwParam)
{
    LOG_D("MCI_PLAY\n");
    const uint32_t block = winmm::_mciGetDriverData(dwDriverId);
    wave_block* b = block_of(block);
    uint32_t callback = 0;
    if (dwParam != 0 && !guest_load(dwParam, &callback)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    wave_device device;
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find({current_process(), block});
        if (it == g_devices.end() || b == nullptr) {
            return win32::MCIERR_INVALID_DEVICE_ID;
        }
        if (it->second.mmio == 0) {
            return win32::MCIERR_NONAPPLICABLE_FUNCTION;
        }
        if (it->second.playing) {
            TODO_STOP(todo_for{"play"}, "already playing\n");
        }
        // Set under the same lock as the check above, so two plays cannot both find the device
        // free.
        it->second.playing = true;
        it->second.stopping = false;
        // A window of 0 makes notify post nothing at the end of the play.
        it->second.notify_window = (fdwCommand & win32::MCI_NOTIFY) != 0 ? callback : 0;
        it->second.read = 0;
        device = it->second;
    }
    // mmioSeek returns the new position, so anything but the wanted offset is a failure.
    const int32_t position = winmm::_mmioSeek(device.mmio, static_cast<int32_t>(device.data_offset), 0);
    if (position != static_cast<int32_t>(device.data_offset)) {
        LOG_E("mmioSeek(0x%08x, SEEK_SET) failed. (0x%08x)\n", device.data_offset, static_cast<uint32_t>(position));
        vm::win32_abort(__FILE__, __LINE__);
    }
    for (int i = 0; i < 2; ++i) {
        const uint32_t header = field(block, size_t(i) * sizeof(win32::wavehdr));
        // The headers stay prepared after a play. They must be unprepared before the assignment
        // below clears the flag that says so.
        if ((b->headers[i].flags & win32::WHDR_PREPARED) != 0) {
            winmm::_waveOutUnprepareHeader(device.wave_out, header, sizeof(win32::wavehdr));
        }
        b->headers[i] = {};
        b->headers[i].data = field(block, offsetof(wave_block, buffers) + size_t(i) * BUFFER_BYTES);
        b->headers[i].user = static_cast<uint32_t>(i);
        // A loop that begins and ends in the same header with a count of 1 plays the buffer once.
        b->headers[i].flags = win32::WHDR_BEGINLOOP | win32::WHDR_ENDLOOP;
        b->headers[i].loops = 1;
        const uint32_t result = winmm::_waveOutPrepareHeader(device.wave_out, header, sizeof(win32::wavehdr));
        if (result != 0) {
            LOG_E("waveOutPrepareHeader() failed. (0x%08x)\n", result);
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    // Both buffers are filled before either is written. After the first write the callback may
    // read from the same file position, and the pieces could get out of order.
    for (int i = 0; i < 2; ++i) {
        const uint32_t n = fill_buffer(block, device, i);
        device.read += n;
        b->headers[i].buffer_length = n;
    }
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find({current_process(), block});
        it->second.read = device.read;
        // Both headers are counted as out before the first write. If the first came back before
        // the second was written, a count of 1 would drop to 0 and end the play too early.
        it->second.headers_out = 2;
    }
    // Both headers are written even when there is little data: 5,000 bytes give lengths of 5,000
    // and 0. The count of two relies on a WOM_DONE for each.
    for (int i = 0; i < 2; ++i) {
        const uint32_t result =
            winmm::_waveOutWrite(device.wave_out, field(block, size_t(i) * sizeof(win32::wavehdr)), sizeof(win32::wavehdr));
        if (result != 0) {
            LOG_E("waveOutWrite() failed. (0x%08x)\n", result);
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    return 0;
}

// Marks the play as stopping and resets waveOut. The notification does not come from here: the
// callback posts it when the last header is back.
uint32_t stop(uint32_t dwDriverId)
{
    LOG_D("MCI_STOP\n");
    const uint32_t block = winmm::_mciGetDriverData(dwDriverId);
    uint32_t wave_out = 0;
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find({current_process(), block});
        if (it == g_devices.end()) {
            return win32::MCIERR_INVALID_DEVICE_ID;
        }
        // An idle device has no play to abort, so its flag stays clear.
        if (it->second.playing) {
            it->second.stopping = true;
        }
        wave_out = it->second.wave_out;
    }
    if (wave_out != 0) {
        // The lock is free here, as the headers that the reset returns pass through _waveOutProc.
        const uint32_t result = winmm::_waveOutReset(wave_out);
        if (result != 0) {
            LOG_E("waveOutReset() failed. (0x%08x)\n", result);
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    return 0;
}

uint32_t get_dev_caps(uint32_t dwDriverId, uint32_t dwParam)
{
    LOG_D("MCI_GETDEVCAPS\n");
    win32::mci_getdevcaps_parms parms;
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    if (parms.dwItem != MCI_GETDEVCAPS_CAN_PLAY) {
        TODO_STOP(todo_for{"get_dev_caps"}, "desc->dwItem=0x%08x\n", parms.dwItem);
    }
    LOG_D("- MCI_GETDEVCAPS_CAN_PLAY\n");
    const uint32_t block = winmm::_mciGetDriverData(dwDriverId);
    std::lock_guard lock(g_lock);
    auto it = g_devices.find({current_process(), block});
    // A device that is not in the map, or whose open found no file, reports that it cannot play.
    parms.dwReturn = it != g_devices.end() && it->second.mmio != 0 ? 1 : 0;
    guest_store(dwParam, parms);
    return 0;
}

uint32_t status(uint32_t dwDriverId, uint32_t dwParam)
{
    win32::mci_status_parms parms;
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    if (parms.dwItem != MCI_STATUS_MODE) {
        TODO_NOTE(todo_for{"status"}, "MCI_STATUS: item=0x%08x\n", parms.dwItem);
        return win32::MCIERR_UNSUPPORTED_FUNCTION;
    }
    const uint32_t block = winmm::_mciGetDriverData(dwDriverId);
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find({current_process(), block});
        // The mode follows the playing flag, which clears when the last header is back. A device
        // that is not in the map reads as stopped.
        parms.dwReturn = it != g_devices.end() && it->second.playing ? MCI_MODE_PLAY : MCI_MODE_STOP;
    }
    guest_store(dwParam, parms);
    return 0;
}

} // namespace

// Answers the load, enable, disable, close and free messages with 1 and passes MCI commands to
// their handlers, with the flags in lParam1 and the address of the parameters in lParam2.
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
        return winmm::mci_driver_open(lParam2, win32::MCI_DEVTYPE_WAVEFORM_AUDIO);
    case win32::MCI_OPEN_DRIVER:
        return open(dwDriverId, lParam1, lParam2);
    case win32::MCI_CLOSE_DRIVER:
        return close(dwDriverId);
    case win32::MCI_PLAY:
        return play(dwDriverId, lParam1, lParam2);
    case MCI_SEEK:
        LOG_D("MCI_SEEK\n");
        LOG_W("%s: [STUB] return 0\n", "seek");
        return 0;
    case win32::MCI_STOP:
        return stop(dwDriverId);
    case win32::MCI_PAUSE:
        LOG_D("MCI_PAUSE\n");
        LOG_W("%s: [STUB] return 0\n", "pause");
        return 0;
    case MCI_GETDEVCAPS:
        return get_dev_caps(dwDriverId, lParam2);
    case MCI_SET:
        LOG_D("MCI_SET\n");
        LOG_W("%s: [STUB] return 0\n", "set");
        return 0;
    case win32::MCI_STATUS:
        return status(dwDriverId, lParam2);
    default:
        // Messages below DRV_USER are part of the general driver protocol and get winmm's default
        // answer; other commands get 0.
        if (uMsg < win32::DRV_USER) {
            return winmm::_DefDriverProc(dwDriverId, hdrvr, uMsg, lParam1, lParam2);
        }
        return 0;
    }
}

// Called by waveOut, with dwInstance as the block's address and, for WOM_DONE, dwParam1 as the
// header that came back. It either refills that header and writes it again, or counts it as back
// and ends the play with the last one.
uint32_t _waveOutProc(uint32_t hwo, uint32_t uMsg, uint32_t dwInstance, uint32_t dwParam1, uint32_t dwParam2)
{
    (void)hwo;
    (void)dwParam2;
    switch (uMsg) {
    case win32::WOM_OPEN:
        LOG_D("WOM_OPEN\n");
        return 0;
    case win32::WOM_CLOSE:
        LOG_D("WOM_CLOSE\n");
        return 0;
    case win32::WOM_DONE:
        break;
    default:
        TODO_STOP("uMsg=0x%04x\n", uMsg);
    }
    const uint32_t block = dwInstance;
    wave_block* b = block_of(block);
    wave_device device;
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find({current_process(), block});
        if (it == g_devices.end() || b == nullptr) {
            LOG_E("%s: no device at 0x%08x\n", __func__, dwInstance);
            return 0;
        }
        // Works from a copy, so that the lock is free for the read and the write below.
        device = it->second;
    }
    const uint32_t header = dwParam1;
    // With a 32-byte header and a block at 0x1000, address 0x1000 gives 0, 0x1020 gives 1 and
    // anything else gives 2, which is refused.
    const uint32_t index = header == block ? 0 : header == block + sizeof(win32::wavehdr) ? 1 : 2;
    if (index > 1) {
        LOG_E("%s: 0x%08x is not one of the device's headers\n", __func__, header);
        return 0;
    }
    if (device.playing && !device.stopping) {
        const uint32_t n = fill_buffer(block, device, static_cast<int>(index));
        if (n > 0) {
            {
                std::lock_guard lock(g_lock);
                g_devices[{current_process(), block}].read += n;
            }
            // The last piece may be shorter than the buffer, so the length is set anew each time.
            b->headers[index].buffer_length = n;
            // The header goes straight out again, so headers_out stays as it is.
            const uint32_t result = winmm::_waveOutWrite(device.wave_out, header, sizeof(win32::wavehdr));
            if (result != 0) {
                LOG_E("waveOutWrite() failed. (0x%08x)\n", result);
                vm::win32_abort(__FILE__, __LINE__);
            }
            return 0;
        }
    }
    // This header has nothing left to play: the play ends with the last one back.
    bool ended = false;
    bool aborted = false;
    uint32_t window = 0;
    {
        std::lock_guard lock(g_lock);
        wave_device& live = g_devices[{current_process(), block}];
        // The first header back takes the count from 2 to 1 and the play goes on; the second takes
        // it to 0 and ends it. The check for a positive count keeps it from going below zero.
        if (live.headers_out > 0 && --live.headers_out == 0 && live.playing) {
            ended = true;
            aborted = live.stopping;
            window = live.notify_window;
            // Cleared before the notification is posted, so a window that answers it with a new
            // MCI_PLAY finds the device free.
            live.playing = false;
            live.stopping = false;
        }
    }
    if (ended) {
        // Posted with the lock released, from values copied while it was held.
        notify(window, aborted ? win32::MCI_NOTIFY_ABORTED : win32::MCI_NOTIFY_SUCCESSFUL, device.device_id);
    }
    return 0;
}

} // namespace ruk::dll::mciwave

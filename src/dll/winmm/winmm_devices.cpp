// winmm.dll: the device families besides waveOut and MCI. One mixer with three lines whose
// volume controls are the sound mixer's volume channels (the destination, CD audio and wave
// output), one auxiliary device standing for the CD volume, joystick calls that find no
// joystick driver, and MIDI output and stream calls that accept a device and play nothing.
#include "dll/winmm/winmm_devices.h"

#include "devices/sound/sound.h"
#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/mixer.h"
#include "ruk/win32/mmsystem.h"
#include "vm/process.h"
#include "vm/thread.h"

#include <cmath>
#include <map>
#include <mutex>
#include <iterator>
#include <utility>

namespace ruk::dll::winmm {

namespace {

constexpr uint32_t FREED_FILL = 0xFEEEFEEE;

// The one mixer's handle, the same for every open.
constexpr uint32_t MIXER_HANDLE = 305419896;

// One row per mixer line: what the app is told about it, and the sound channel and control ids
// behind it.
struct mixer_line {
    uint32_t source;
    // The high word is the source and the low word the destination: 0x00010000 is source 1 on
    // destination 0, and 0xFFFF0000 is the destination itself, with no source.
    uint32_t line_id;
    uint32_t line_flags;
    uint32_t component_type;
    // The destination's 2 counts the source rows below it, so it has to change when a source is
    // added.
    uint32_t connections;
    const char* short_name;
    const char* name;
    uint32_t target_type;
    uint16_t target_mid;
    uint16_t target_pid;
    const char* target_name;
    int volume_channel;
    // Control ids must be unique over the whole table, because detail_channel finds a line from
    // the control id alone.
    uint32_t mute_id;
    uint32_t volume_id;
};

// The destination, then the two sources.
constexpr mixer_line lines[] = {
    {0xFFFFFFFF, 0xFFFF0000, 1, win32::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Volume", "Master Volume", 0, 0xFFFF,
     0xFFFF, "", vm::VOLUME_CHANNEL_0, 1, 2},
    {0, 0x00000000, 0x80000001, win32::MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 0, "CD Audio", "CD Audio", 0, 0, 0,
     "Speaker", vm::VOLUME_CHANNEL_CD, 3, 4},
    {1, 0x00010000, 0x80000001, win32::MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 0, "Volume", "Master Volume", 1, 0, 0,
     "Speaker", vm::VOLUME_CHANNEL_WAVE, 5, 6},
};

// Returns null for an id that is in no row; both callers stop on that rather than return an error
// to the guest.
const mixer_line* line_by_id(uint32_t line_id)
{
    for (const mixer_line& line : lines) {
        if (line.line_id == line_id) {
            return &line;
        }
    }
    return nullptr;
}

// Zeroes the whole field first and copies at most size - 1 characters, so the result is terminated
// even when the name is cut, and no old guest bytes stay behind it. size must be at least 1, or
// size - 1 wraps.
void copy_name(char* to, size_t size, const char* name)
{
    libc::memset(to, 0, size);
    libc::strncpy(to, name, size - 1);
}

// Builds the complete record on the host side. cbStruct is left at 0 here, so the caller has to
// put its own size back after copying the record out.
win32::mixerline_a line_record(const mixer_line& line)
{
    win32::mixerline_a out{};
    out.dwDestination = 0;
    out.dwSource = line.source;
    out.dwLineID = line.line_id;
    out.fdwLine = line.line_flags;
    out.dwComponentType = line.component_type;
    out.cChannels = 1;
    out.cConnections = line.connections;
    // One mute and one volume control per line, the pair that MIXER_GETLINECONTROLSF_ALL writes.
    out.cControls = 2;
    copy_name(out.szShortName, sizeof out.szShortName, line.short_name);
    copy_name(out.szName, sizeof out.szName, line.name);
    out.target_dwType = line.target_type;
    out.target_wMid = line.target_mid;
    out.target_wPid = line.target_pid;
    copy_name(out.target_szPname, sizeof out.target_szPname, line.target_name);
    return out;
}

// Builds one of a line's two controls: volume ranges over 0 to 65535, the scale channel_value
// returns, and mute over 0 to 1.
win32::mixercontrol_a control_record(const mixer_line& line, bool volume)
{
    win32::mixercontrol_a out{};
    out.cbStruct = sizeof out;
    out.dwControlID = volume ? line.volume_id : line.mute_id;
    out.dwControlType = volume ? win32::MIXERCONTROL_CONTROLTYPE_VOLUME : win32::MIXERCONTROL_CONTROLTYPE_MUTE;
    out.fdwControl = 1;
    copy_name(out.szShortName, sizeof out.szShortName, volume ? "Volume" : "Mute");
    copy_name(out.szName, sizeof out.szName, volume ? "Volume" : "Mute");
    out.bounds[0] = 0;
    out.bounds[1] = volume ? 0xFFFF : 1;
    out.metrics[0] = volume ? 256 : 0;
    return out;
}

// A volume channel as the 16-bit value the app set: rounded, so a value set reads back.
uint32_t channel_value(int channel)
{
    // The set calls store value / 65535 as a float, which is rarely exact. 32768 becomes about
    // 0.5000076, and multiplying back can land just under 32768; truncating would then give 32767,
    // while rounding gives 32768 again.
    const long value = std::lround(double(vm::sound_get_master_volume(channel)) * 65535.0);
    // Keeps the result in 16 bits even if the channel's volume lies outside 0.0 to 1.0;
    // _auxGetVolume relies on this when it packs two copies into one word.
    return static_cast<uint32_t>(value < 0 ? 0 : value > 65535 ? 65535 : value);
}

// The MIDI handles of each process, with the volume each was set to.
std::mutex midi_lock;
// The key pairs the process's memory base with the handle, because a handle is a guest address and
// two processes can hold the same one. Every access needs midi_lock.
std::map<std::pair<const uint8_t*, uint32_t>, uint32_t> midi_handles;

uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// Makes a handle out of the guest address of a fresh 4-byte block, so it is unique in the process
// for as long as the block is allocated. Returns 0 when the allocation fails, which the open calls
// report as MMSYSERR_NOMEM.
uint32_t new_midi_handle()
{
    void* host = vm::process_alloc(vm::process_get_current(), 4);
    if (host == nullptr) {
        return 0;
    }
    libc::memset(host, 0, 4);
    const uint32_t handle = vm::host_to_guest(current_base(), host);
    std::lock_guard lock(midi_lock);
    // A new handle starts with both 16-bit halves of the volume at their maximum.
    midi_handles[{current_base(), handle}] = 0xFFFFFFFF;
    return handle;
}

// Returns false for a handle that was never opened, is already closed or belongs to another
// process, and then frees nothing.
bool free_midi_handle(uint32_t handle)
{
    {
        // The entry goes before the block is freed. In the other order another thread could be
        // given the same address for a new handle, and this erase would remove that one. Of two
        // racing closes, only the one that erases the entry goes on to free the block.
        std::lock_guard lock(midi_lock);
        if (midi_handles.erase({current_base(), handle}) == 0) {
            return false;
        }
    }
    void* host = guest_ptr<uint8_t>(current_base(), handle).get();
    if (host != nullptr) {
        vm::process_free(vm::process_get_current(), host, 1, FREED_FILL);
    }
    return true;
}

// The caller must hold midi_lock for as long as it uses the returned pointer, since a close on
// another thread erases the entry it points into.
uint32_t* midi_volume(uint32_t handle)
{
    const auto it = midi_handles.find({current_base(), handle});
    return it == midi_handles.end() ? nullptr : &it->second;
}

} // namespace

// ---- Mixer ----

uint32_t _mixerGetNumDevs()
{
    LOG_W("%s: [STUB] return 1\n", __func__);
    return 1;
}

// Each open yields the same handle and nothing is counted, so _mixerClose has nothing to release
// and the handle works on after a close. The callback arguments are only logged.
uint32_t _mixerOpen(guest_ptr<uint32_t> phmx, uint32_t uMxId, uint32_t dwCallback, uint32_t dwInstance,
                    uint32_t fdwOpen)
{
    TODO_NOTE("uMxID=%u, dwCallback=0x%08x, dwInstance=0x%08x, fdwOpen=0x%08x\n", uMxId, dwCallback, dwInstance,
              fdwOpen);
    uint32_t* out = phmx.get();
    if (out == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *out = MIXER_HANDLE;
    return 0;
}

uint32_t _mixerClose(uint32_t hmx)
{
    LOG_W("%s: [STUB] hmx=0x%08x\n", __func__, hmx);
    return 0;
}

uint32_t _mixerGetDevCapsA(uint32_t uMxId, guest_ptr<win32::mixercaps_a> pmxcaps, uint32_t cbmxcaps)
{
    if (cbmxcaps != sizeof(win32::mixercaps_a)) {
        TODO_STOP("cbmxcaps=%u\n", cbmxcaps);
    }
    win32::mixercaps_a* caps = pmxcaps.get();
    if (caps == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // Apart from the destination count, every field the app reads is zero, the product name
    // included.
    libc::memset(caps, 0, sizeof *caps);
    caps->cDestinations = 1;
    TODO_NOTE("uMxId=0x%08x\n", uMxId);
    return 0;
}

// Only the form that passes a mixer handle is handled; the single mixer has id 0.
uint32_t _mixerGetID(uint32_t hmxobj, guest_ptr<uint32_t> puMxId, uint32_t fdwId)
{
    if (fdwId != win32::MIXER_OBJECTF_HMIXER) {
        TODO_STOP("hmxobj=0x%08x, fdwId=0x%08x\n", hmxobj, fdwId);
    }
    if (hmxobj != MIXER_HANDLE) {
        TODO_STOP("hmxobj=0x%08x\n", hmxobj);
    }
    uint32_t* out = puMxId.get();
    if (out == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *out = 0;
    return 0;
}

uint32_t _mixerGetLineInfoA(uint32_t hmxobj, guest_ptr<win32::mixerline_a> pmxl, uint32_t fdwInfo)
{
    win32::mixerline_a* caller = pmxl.get();
    if (caller == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // A larger structure is accepted, but only the part that mixerline_a covers is written.
    if (caller->cbStruct < sizeof(win32::mixerline_a)) {
        TODO_STOP("pmxl->cbStruct=%u\n", caller->cbStruct);
    }
    const mixer_line* line = nullptr;
    // The low four bits choose the kind of query. The remaining bits, and hmxobj with them, are
    // not checked.
    switch (fdwInfo & 0xF) {
    case win32::MIXER_GETLINEINFOF_DESTINATION:
        TODO_NOTE("MIXER_GETLINEINFOF_DESTINATION(0x%08x)\n", caller->dwDestination);
        if (caller->dwDestination != 0) {
            TODO_STOP("pmxl->dwDestination=0x%08x\n", caller->dwDestination);
        }
        line = &lines[0];
        break;
    case win32::MIXER_GETLINEINFOF_SOURCE:
        TODO_NOTE("MIXER_GETLINEINFOF_SOURCE(0x%08x)\n", caller->dwSource);
        if (caller->dwSource > 1) {
            TODO_STOP("pmxl->dwSource=0x%08x\n", caller->dwSource);
        }
        // Sources follow the destination in the table, so source 0 is lines[1] and source 1 is
        // lines[2]; the check above keeps the index inside the array.
        line = &lines[1 + caller->dwSource];
        break;
    case win32::MIXER_GETLINEINFOF_LINEID:
        TODO_NOTE("MIXER_GETLINEINFOF_LINEID(0x%08x)\n", caller->dwLineID);
        line = line_by_id(caller->dwLineID);
        if (line == nullptr) {
            TODO_STOP("pmxl->dwLineID=0x%08x\n", caller->dwLineID);
        }
        break;
    case win32::MIXER_GETLINEINFOF_COMPONENTTYPE:
        switch (caller->dwComponentType) {
        case win32::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS:
            TODO_NOTE("MIXERLINE_COMPONENTTYPE_DST_SPEAKERS\n");
            line = &lines[0];
            break;
        case win32::MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC:
            TODO_NOTE("MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC\n");
            line = &lines[1];
            break;
        case win32::MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT:
            TODO_NOTE("MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT\n");
            line = &lines[2];
            break;
        case win32::MIXERLINE_COMPONENTTYPE_SRC_DIGITAL:
            TODO_NOTE("MIXERLINE_COMPONENTTYPE_SRC_DIGITAL\n");
            // The digital, synthesizer and auxiliary types are valid questions about lines this
            // mixer lacks, so the app gets an ordinary error; types not listed here stop instead.
            return win32::MIXERR_INVALLINE;
        case win32::MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER:
            TODO_NOTE("MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER\n");
            return win32::MIXERR_INVALLINE;
        case win32::MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY:
            TODO_NOTE("MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY\n");
            return win32::MIXERR_INVALLINE;
        default:
            TODO_STOP("pmxl->dwComponentType=0x%08x\n", caller->dwComponentType);
        }
        break;
    default:
        TODO_STOP("hmxobj=0x%08x, fdwInfo=0x%08x\n", hmxobj, fdwInfo);
    }
    // The record overwrites the whole structure with cbStruct at 0, so the caller's size is saved
    // first and restored afterwards.
    const uint32_t size = caller->cbStruct;
    *caller = line_record(*line);
    caller->cbStruct = size;
    return 0;
}

uint32_t _mixerGetLineControlsA(uint32_t hmxobj, guest_ptr<win32::mixerlinecontrols_a> pmxlc, uint32_t fdwControls)
{
    const win32::mixerlinecontrols_a* request = pmxlc.get();
    if (request == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (request->cbStruct != sizeof(win32::mixerlinecontrols_a)) {
        TODO_STOP("pmxlc->cbStruct=%u\n", request->cbStruct);
    }
    if (request->cbmxctrl != sizeof(win32::mixercontrol_a)) {
        TODO_STOP("pmxlc->cbmxctrl=%u\n", request->cbmxctrl);
    }
    // pamxctrl is a guest address inside the request, so it is resolved against the same memory
    // base as the request itself.
    const guest_ptr<win32::mixercontrol_a> controls(pmxlc.memory_base(), request->pamxctrl);
    switch (fdwControls & 0xF) {
    case win32::MIXER_GETLINECONTROLSF_ALL: {
        TODO_NOTE("MIXER_GETLINECONTROLSF_ALL(0x%08x)\n", request->dwLineID);
        // The app must ask for exactly the two controls that line_record announces in cControls,
        // since two records are written below.
        if (request->cControls != 2) {
            TODO_STOP("pmxlc->cControls=%u\n", request->cControls);
        }
        const mixer_line* line = line_by_id(request->dwLineID);
        if (line == nullptr) {
            TODO_STOP("pmxlc->dwLineID=0x%08x\n", request->dwLineID);
        }
        // Resolved for two records, because both are written.
        win32::mixercontrol_a* out = controls.get(2);
        if (out == nullptr) {
            return MMSYSERR_INVALPARAM;
        }
        // Mute comes first and volume second, the same order as their ids in the table.
        out[0] = control_record(*line, false);
        out[1] = control_record(*line, true);
        return 0;
    }
    case win32::MIXER_GETLINECONTROLSF_ONEBYTYPE: {
        // Another count is only logged; a single record is written whatever the app asked for.
        if (request->cControls != 1) {
            TODO_NOTE("pmxlc->cControls=%u\n", request->cControls);
        }
        // Only the volume control can be found by type. Mute is refused here although the query
        // for all controls lists it.
        if (request->dwControlIDOrType != win32::MIXERCONTROL_CONTROLTYPE_VOLUME) {
            TODO_NOTE("pmxlc->dwControlType=0x%08x\n", request->dwControlIDOrType);
            return win32::MIXERR_INVALCONTROL;
        }
        TODO_NOTE("MIXERCONTROL_CONTROLTYPE_VOLUME(0x%08x)\n", request->dwLineID);
        const mixer_line* line = line_by_id(request->dwLineID);
        if (line == nullptr) {
            TODO_STOP("pmxlc->dwLineID=0x%08x\n", request->dwLineID);
        }
        win32::mixercontrol_a* out = controls.get();
        if (out == nullptr) {
            return MMSYSERR_INVALPARAM;
        }
        *out = control_record(*line, true);
        return 0;
    }
    default:
        TODO_STOP("hmxobj=0x%08x, fdwControls=0x%08x\n", hmxobj, fdwControls);
    }
}

namespace {

// The volume channel a control-details call names, after the checks both directions share.
int detail_channel(const char* api, uint32_t hmxobj, const win32::mixercontroldetails& details, uint32_t fdwDetails,
                   bool write)
{
    // With the handle flag set, the handle must be the mixer's and no other flag may be present.
    // Without it the flags must be 0, and hmxobj is then not looked at.
    if ((fdwDetails & win32::MIXER_OBJECTF_HANDLE) != 0) {
        if (hmxobj != MIXER_HANDLE) {
            TODO_STOP(todo_for{api}, "hmxobj=0x%08x\n", hmxobj);
        }
        if (fdwDetails != win32::MIXER_OBJECTF_HANDLE) {
            TODO_STOP(todo_for{api}, "fdwDetails=0x%08x\n", fdwDetails);
        }
    } else if (fdwDetails != 0) {
        TODO_STOP(todo_for{api}, "fdwDetails=0x%08x\n", fdwDetails);
    }
    if (details.cbStruct != sizeof(win32::mixercontroldetails)) {
        TODO_STOP(todo_for{api}, "pmxcd->cbStruct=%u\n", details.cbStruct);
    }
    int channel = -1;
    for (const mixer_line& line : lines) {
        // The destination's volume, control id 2, can be read but not set: on a write its row is
        // skipped, channel stays -1 and the call stops below. Mute ids 1, 3 and 5 match no row in
        // either direction.
        if (line.volume_id == details.dwControlID && !(write && &line == &lines[0])) {
            channel = line.volume_channel;
        }
    }
    if (channel < 0) {
        TODO_STOP(todo_for{api}, "pmxcd->dwControlID=%u\n", details.dwControlID);
    }
    // Four bytes are one 32-bit value, in keeping with the single channel each line reports.
    if (details.cbDetails != 4) {
        TODO_STOP(todo_for{api}, "pmxcd->cbDetails=%u\n", details.cbDetails);
    }
    return channel;
}

} // namespace

uint32_t _mixerGetControlDetailsA(uint32_t hmxobj, guest_ptr<const win32::mixercontroldetails> pmxcd,
                                  uint32_t fdwDetails)
{
    const win32::mixercontroldetails* details = pmxcd.get();
    if (details == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const int channel = detail_channel("_mixerGetControlDetailsA", hmxobj, *details, fdwDetails, false);
    // paDetails is a guest address too, and needs the request's memory base to become a host
    // pointer.
    uint32_t* value = guest_ptr<uint32_t>(pmxcd.memory_base(), details->paDetails).get();
    if (value == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *value = channel_value(channel);
    return 0;
}

uint32_t _mixerSetControlDetails(uint32_t hmxobj, guest_ptr<const win32::mixercontroldetails> pmxcd,
                                 uint32_t fdwDetails)
{
    const win32::mixercontroldetails* details = pmxcd.get();
    if (details == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const int channel = detail_channel("_mixerSetControlDetails", hmxobj, *details, fdwDetails, true);
    const uint32_t* value = guest_ptr<const uint32_t>(pmxcd.memory_base(), details->paDetails).get();
    if (value == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // The inverse of channel_value: 0 becomes 0.0 and 65535 becomes 1.0.
    vm::sound_set_master_volume(channel, static_cast<float>(*value / 65535.0));
    return 0;
}

// ---- Auxiliary output (the CD volume) ----

uint32_t _auxGetNumDevs()
{
    return 1;
}

// uDeviceID is ignored by the auxiliary calls that take one, so any id reaches the CD volume.
uint32_t _auxGetDevCapsA(uint32_t uDeviceID, guest_ptr<win32::auxcaps_a> pac, uint32_t cbac)
{
    (void)uDeviceID;
    if (cbac != sizeof(win32::auxcaps_a)) {
        TODO_STOP("cbCaps=%u\n", cbac);
    }
    win32::auxcaps_a* caps = pac.get();
    if (caps == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    libc::memset(caps, 0, sizeof *caps);
    copy_name(caps->szPname, sizeof caps->szPname, "Ruk Auxiliary Out Device");
    caps->wTechnology = 1; // AUXCAPS_CDAUDIO
    return 0;
}

uint32_t _auxGetVolume(uint32_t uDeviceID, guest_ptr<uint32_t> lpdwVolume)
{
    (void)uDeviceID;
    uint32_t* out = lpdwVolume.get();
    if (out == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // The channel holds one volume, so it is reported in both halves: 0x8000 is returned as
    // 0x80008000.
    const uint32_t v = channel_value(vm::VOLUME_CHANNEL_CD);
    *out = v | v << 16;
    return 0;
}

uint32_t _auxSetVolume(uint32_t uDeviceID, uint32_t dwVolume)
{
    (void)uDeviceID;
    // Only the low word counts. Setting 0x0000FFFF therefore gives full volume and reads back as
    // 0xFFFFFFFF.
    vm::sound_set_master_volume(vm::VOLUME_CHANNEL_CD, static_cast<float>((dwVolume & 0xFFFF) / 65535.0));
    return 0;
}

// ---- Joystick: no driver ----

uint32_t _joyGetNumDevs()
{
    LOG_W("%s: [STUB] return 0\n", __func__);
    return 0;
}

uint32_t _joyGetDevCapsA(uint32_t uJoyID, uint32_t pjc, uint32_t cbjc)
{
    (void)pjc;
    (void)cbjc;
    LOG_W("%s: [STUB] return MMSYSERR_NODRIVER (uJoyID=%u)\n", __func__, uJoyID);
    return MMSYSERR_NODRIVER;
}

// Writes no log line, unlike _joyGetDevCapsA, so an app that polls the position does not fill the
// log.
uint32_t _joyGetPos(uint32_t uJoyID, uint32_t pji)
{
    (void)uJoyID;
    (void)pji;
    return MMSYSERR_NODRIVER;
}

uint32_t _joyGetPosEx(uint32_t uJoyID, uint32_t pji)
{
    (void)uJoyID;
    (void)pji;
    return MMSYSERR_NODRIVER;
}

uint32_t _joySetCapture(uint32_t hwnd, uint32_t uJoyID, uint32_t uPeriod, uint32_t fChanged)
{
    (void)hwnd;
    (void)uPeriod;
    (void)fChanged;
    LOG_W("%s: [STUB] return MMSYSERR_NODRIVER (uJoyID=%u)\n", __func__, uJoyID);
    return MMSYSERR_NODRIVER;
}

uint32_t _joyConfigChanged(uint32_t dwFlags)
{
    LOG_W("%s: [STUB] return MMSYSERR_NODRIVER (dwFlags=0x%08x)\n", __func__, dwFlags);
    return MMSYSERR_NODRIVER;
}

// ---- MIDI output: a device that plays nothing ----

uint32_t _midiOutGetNumDevs()
{
    // No device is counted, yet _midiOutOpen still accepts device 0 and MIDI_MAPPER for an app
    // that opens without asking.
    LOG_W("%s: [STUB] return 0\n", __func__);
    return 0;
}

uint32_t _midiOutGetDevCapsA(uint32_t uDeviceID, guest_ptr<uint8_t> pmoc, uint32_t cbmoc)
{
    TODO_NOTE("uDeviceID=0x%08x, cbMidiOutCaps=%u\n", uDeviceID, cbmoc);
    // Never more than the structure, whatever size the caller claims.
    const uint32_t size = cbmoc < sizeof(win32::midioutcaps_a) ? cbmoc : sizeof(win32::midioutcaps_a);
    // A size of 0 succeeds before the pointer is looked at, so even a null pmoc is accepted then.
    if (size == 0) {
        return 0;
    }
    // Resolved as size bytes rather than as a whole structure, because the caller may have given a
    // smaller buffer.
    uint8_t* caps = pmoc.get(size);
    if (caps == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    libc::memset(caps, 0, size);
    return 0;
}

uint32_t _midiOutOpen(guest_ptr<uint32_t> phmo, uint32_t uDeviceID, uint32_t dwCallback, uint32_t dwInstance,
                      uint32_t fdwOpen)
{
    if (uDeviceID != 0 && uDeviceID != win32::MIDI_MAPPER) {
        TODO_STOP("uDeviceID=0x%08x\n", uDeviceID);
    }
    // These flag bits, the callback and its instance value must all be zero: nothing here would
    // ever call back, and an app waiting for a notification would hang.
    if ((fdwOpen & 0x70000) != 0) {
        TODO_STOP("dwFlags=0x%08x\n", fdwOpen);
    }
    if (dwCallback != 0) {
        TODO_STOP("dwCallback=0x%08x\n", dwCallback);
    }
    if (dwInstance != 0) {
        TODO_STOP("dwCallbackInstance=0x%08x\n", dwInstance);
    }
    // Checked before the handle is made, so a bad pointer leaves no handle behind that the app
    // never learned of.
    uint32_t* out = phmo.get();
    if (out == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const uint32_t handle = new_midi_handle();
    if (handle == 0) {
        return MMSYSERR_NOMEM;
    }
    *out = handle;
    return 0;
}

// Stream handles live in the same map, so this call and _midiStreamClose each accept handles from
// either kind of open. A second close of the same handle gets MMSYSERR_INVALHANDLE.
uint32_t _midiOutClose(uint32_t hmo)
{
    if (!free_midi_handle(hmo)) {
        LOG_E("%s: invalid handle 0x%08x\n", __func__, hmo);
        return MMSYSERR_INVALHANDLE;
    }
    return 0;
}

// Only checks that the handle is open; nothing is playing that would need stopping, and the stored
// volume stays as it is.
uint32_t _midiOutReset(uint32_t hmo)
{
    std::lock_guard lock(midi_lock);
    return midi_volume(hmo) != nullptr ? 0 : MMSYSERR_INVALHANDLE;
}

// The volume is only kept for _midiOutGetVolume to return; no sound channel changes.
uint32_t _midiOutSetVolume(uint32_t hmo, uint32_t dwVolume)
{
    std::lock_guard lock(midi_lock);
    uint32_t* volume = midi_volume(hmo);
    if (volume == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    *volume = dwVolume;
    return 0;
}

uint32_t _midiOutGetVolume(uint32_t hmo, guest_ptr<uint32_t> lpdwVolume)
{
    // The pointer is checked before the handle, so a call with both wrong gets
    // MMSYSERR_INVALPARAM.
    uint32_t* out = lpdwVolume.get();
    if (out == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(midi_lock);
    const uint32_t* volume = midi_volume(hmo);
    if (volume == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    *out = *volume;
    return 0;
}

// Succeeds for any handle, open or not; the message is logged and dropped.
uint32_t _midiOutShortMsg(uint32_t hmo, uint32_t dwMsg)
{
    (void)hmo;
    TODO_NOTE("dwMsg=0x%08x\n", dwMsg);
    return 0;
}

uint32_t _midiOutLongMsg(uint32_t hmo, uint32_t pmh, uint32_t cbmh)
{
    (void)hmo;
    (void)pmh;
    (void)cbmh;
    return 0;
}

// As with the other header calls, neither the handle nor the header is looked at, so no state
// links prepare, send and unprepare.
uint32_t _midiOutPrepareHeader(uint32_t hmo, uint32_t pmh, uint32_t cbmh)
{
    (void)hmo;
    (void)pmh;
    (void)cbmh;
    return 0;
}

uint32_t _midiOutUnprepareHeader(uint32_t hmo, uint32_t pmh, uint32_t cbmh)
{
    (void)hmo;
    (void)pmh;
    (void)cbmh;
    return 0;
}

uint32_t _midiStreamOpen(guest_ptr<uint32_t> phms, guest_ptr<const uint32_t> puDeviceID, uint32_t cMidi,
                         uint32_t dwCallback, uint32_t dwInstance, uint32_t fdwOpen)
{
    // Exactly one device per stream, so a single id is read from puDeviceID.
    if (cMidi != 1) {
        LOG_E("cMidi=%u\n", cMidi);
        return MMSYSERR_INVALPARAM;
    }
    const uint32_t* device = puDeviceID.get();
    uint32_t* out = phms.get();
    if (device == nullptr || out == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // Stricter than _midiOutOpen, which also takes device 0, but a wrong id gets an error code
    // here instead of a stop.
    if (*device != win32::MIDI_MAPPER) {
        LOG_E("*puDeviceID=0x%08x\n", *device);
        return MMSYSERR_BADDEVICEID;
    }
    // A callback is logged and then ignored, where _midiOutOpen would stop; the stream opens but
    // never notifies the app.
    TODO_NOTE("fdwOpen=0x%08x, dwCallback=0x%08x, dwInstance=0x%08x\n", fdwOpen, dwCallback, dwInstance);
    const uint32_t handle = new_midi_handle();
    if (handle == 0) {
        return MMSYSERR_NOMEM;
    }
    *out = handle;
    return 0;
}

uint32_t _midiStreamClose(uint32_t hms)
{
    if (!free_midi_handle(hms)) {
        LOG_E("%s: invalid handle 0x%08x\n", __func__, hms);
        return MMSYSERR_INVALHANDLE;
    }
    return 0;
}

// Drops the handles a process left open. Without this, a later process given the same memory base
// would find them valid. The base comes as an argument, so the process need not be the current
// one, and the guest blocks behind the handles are not freed here.
void devices_forget_process(const uint8_t* memory_base)
{
    std::lock_guard lock(midi_lock);
    for (auto it = midi_handles.begin(); it != midi_handles.end();) {
        // erase returns the following entry, so the loop moves on without touching the removed
        // one.
        it = it->first.first == memory_base ? midi_handles.erase(it) : std::next(it);
    }
}

} // namespace ruk::dll::winmm

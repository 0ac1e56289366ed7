// mciqtz32.dll's driver procedure: the "mpegvideo" MCI device plays a movie or sound file
// through quartz's filter graph, reached only through the graph's guest interfaces
// (IGraphBuilder, IMediaControl, IMediaEventEx, IVideoWindow) as an app reaches them.
//
// The device record (the driver data) is a block of the process heap holding guest values
// only; what the driver keeps of a device (its interfaces, its play's watcher) is host-side,
// found from that block's guest address. A play with MCI_NOTIFY starts a host-callback
// thread of the process that waits in IMediaEventEx::WaitForCompletion with short time-outs
// and posts one MM_MCINOTIFY to the play's window: MCI_NOTIFY_SUCCESSFUL when the graph
// completes, MCI_NOTIFY_ABORTED when MCI_STOP or the close comes first, MCI_NOTIFY_SUPERSEDED
// when a new play takes its place.
#include "dll/winmm/driver/mciqtz32/mciqtz32.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/ole32/ole32.h"
#include "dll/quartz/quartz.h"
#include "dll/todo.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_pos.h"
#include "dll/winmm/winmm.h"
#include "dll/winmm/winmm_mci.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/com.h"
#include "ruk/win32/dshow.h"
#include "ruk/win32/mci.h"
#include "ruk/win32/mmsystem.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace ruk::dll::mciqtz32 {

namespace {

// Turns MCI messages into calls on a quartz filter graph. _DriverProc hands device messages to
// handlers, which find the device through its driver data block, copy its host record out of
// g_devices under g_lock and work on the copy with the lock released. The open must come first, as
// it creates the graph and renders the file. A play runs the graph and may start a watcher thread.
// A stop, a new play, a status query on a completed graph and the close take that watcher out of
// the map and wait for its thread before they run or stop the graph.
constexpr uint32_t ELEMENT_NAME_LIMIT = 260;
// The longest single wait of the watcher. A play that is cut short is noticed after at most about
// this long, and end_watch keeps its caller waiting for that time.
constexpr uint32_t WATCH_SLICE_MS = 50;
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Vtable slots of the graph's interfaces.
constexpr uint32_t GRAPH_RENDER_FILE = 13;
// Slots count from the start of the vtable: IUnknown takes 0 to 2 and IDispatch 3 to 6, so the
// first method of IMediaControl is 7.
constexpr uint32_t CONTROL_RUN = 7;
constexpr uint32_t CONTROL_PAUSE = 8;
constexpr uint32_t CONTROL_STOP = 9;
constexpr uint32_t CONTROL_GET_STATE = 10;
constexpr uint32_t EVENT_WAIT_FOR_COMPLETION = 9;
constexpr uint32_t WINDOW_PUT_OWNER = 29;
constexpr uint32_t WINDOW_SET_POSITION = 39;

// The driver data in guest memory.
struct device_record {
    uint32_t process_id;
    uint32_t reserved;
    uint32_t device_id;
    uint32_t notify_window;
    uint32_t display_window;
    uint32_t pad;
    // The interfaces are 32-bit guest addresses, which write_record widens with zeros into these
    // 64-bit fields.
    uint64_t graph;
    uint64_t control;
    uint64_t event;
    uint64_t window;
};
// Six 4-byte fields and four 8-byte ones give 24 + 32 = 56. The pad field puts graph at offset 24,
// a multiple of 8, so the compiler adds no padding of its own.
static_assert(sizeof(device_record) == 56);

// One play's wait for the end of the graph.
struct watch {
    // The map entry and the watcher's thread each hold the watch through a shared_ptr, so it lives
    // until the later of the two lets go.
    vm::process_context* process = nullptr;
    uint32_t event = 0;  // IMediaEventEx
    uint32_t window = 0; // the play's dwCallback
    uint32_t device_id = 0;
    // It is 0 while the play goes on. Completion and end_watch both write it by compare-exchange
    // from 0, so whichever comes first decides the code.
    std::atomic<uint32_t> ended{0}; // the code the play ended with when it was cut short
    // Set before the thread starts, and cleared by end_watch once the thread is over and the
    // handle closed.
    uint32_t thread = 0;            // the watcher's thread handle
};

// Host-side state of one open device. The four interface fields are guest addresses, 0 until the
// open has obtained them, and release_all gives up their references. A copy made by find_device
// takes no reference of its own, so it is good only as long as the device stays open.
struct qtz_device {
    uint32_t device_id = 0;
    uint32_t display_window = 0;
    uint32_t graph = 0;
    uint32_t control = 0;
    uint32_t event = 0;
    uint32_t window = 0;
    // Empty until a play with a notification starts. After the graph completes it stays here until
    // a later stop, play, status query or close takes it.
    std::shared_ptr<watch> watcher;
};

// Guards g_devices. It is held for lookups and updates of the map and released before graph calls
// and thread waits.
std::mutex g_lock;
// The process is part of the key because the same guest address can occur in two processes for two
// different devices.
std::map<std::pair<vm::process_context*, uint32_t>, qtz_device> g_devices;

// An HRESULT marks failure in its top bit, which makes the signed value negative: 0x80004005 is a
// failure, while S_FALSE, which is 1, is not.
bool failed(uint32_t result)
{
    return static_cast<int32_t>(result) < 0;
}

uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// Goes from the driver id to the block address and from there to the map entry. The result is a
// snapshot: a later change to the entry, such as a watcher stored by play, does not show in it.
// When there is no entry, neither output is touched.
bool find_device(uint32_t dwDriverId, qtz_device* out, uint32_t* block_out = nullptr)
{
    const uint32_t block = winmm::_mciGetDriverData(dwDriverId);
    std::lock_guard lock(g_lock);
    auto it = g_devices.find({vm::process_get_current(), block});
    if (it == g_devices.end()) {
        return false;
    }
    *out = it->second;
    if (block_out != nullptr) {
        *block_out = block;
    }
    return true;
}

// Rewrites the whole guest record from the host state. The fields not set here, reserved,
// notify_window and pad, are stored as zero.
void write_record(uint32_t block, const qtz_device& device)
{
    device_record record{};
    record.process_id = vm::process_get_id(vm::process_get_current());
    record.device_id = device.device_id;
    record.display_window = device.display_window;
    record.graph = device.graph;
    record.control = device.control;
    record.event = device.event;
    record.window = device.window;
    guest_store(block, record);
}

void post_notify(uint32_t window, uint32_t code, uint32_t device_id)
{
    // Window 0 means that nobody asked to be told. Otherwise the window's own character form
    // decides the form of the post.
    if (window != 0) {
        user32::post_in_form(user32::_IsWindowUnicode(window) != 0, window, win32::MM_MCINOTIFY, code, device_id);
    }
}

// The watcher's thread: short waits for completion until the graph completes or the play
// is cut short; then the play's one notification.
uint32_t watch_main(void* user)
{
    // The argument is a heap-allocated shared_ptr made by play only to carry a reference into this
    // thread. The local copy takes over that reference and keeps the watch alive until the thread
    // returns, so the carrier can go at once.
    std::shared_ptr<watch> w = *static_cast<std::shared_ptr<watch>*>(user);
    delete static_cast<std::shared_ptr<watch>*>(user);
    uint32_t code = 0;
    // A code set by end_watch ends the loop here and stays in code for the post below.
    while ((code = w->ended.load()) == 0) {
        guest_stack_scratch scratch;
        uint32_t code_at = 0;
        if (scratch.get<uint32_t>(&code_at) == nullptr) {
            LOG_E("%s: no guest stack\n", "watch");
            return 1;
        }
        const uint32_t result = com::call_guest_method<EVENT_WAIT_FOR_COMPLETION>(w->event, WATCH_SLICE_MS, code_at);
        if (result == S_OK) {
            uint32_t expected = 0;
            // The play may be cut short just as the graph completes. The exchange then fails and
            // leaves the earlier code in expected, so that code is posted in place of success.
            if (w->ended.compare_exchange_strong(expected, win32::MCI_NOTIFY_SUCCESSFUL)) {
                code = win32::MCI_NOTIFY_SUCCESSFUL;
            } else {
                code = expected;
            }
            break;
        }
        // E_ABORT is how WaitForCompletion reports that its time ran out, so the loop goes round
        // again. Any other result ends the watch as a failure.
        if (result != E_ABORT) {
            LOG_E("%s: IMediaEventEx::WaitForCompletion() failed. (0x%08x)\n", "watch", result);
            w->ended.store(MCI_NOTIFY_FAILURE);
            code = MCI_NOTIFY_FAILURE;
            break;
        }
    }
    post_notify(w->window, code, w->device_id);
    return 0;
}

// Ends the device's watcher (if any) with `code` and waits for its thread: the play's
// notification has been posted when this returns.
void end_watch(const std::shared_ptr<watch>& w, uint32_t code)
{
    // A device with no play to report has no watcher, so callers can pass on what take_watcher
    // gave them unchecked.
    if (!w) {
        return;
    }
    uint32_t expected = 0;
    // Does nothing when the watcher has already recorded an end of its own: that code stands, and
    // only the wait for the thread is left to do.
    w->ended.compare_exchange_strong(expected, code);
    if (w->thread != 0) {
        // The wait needs no limit of its own, because the watcher looks at ended again after each
        // slice.
        const uint32_t wait = kernel32::_WaitForSingleObject(w->thread, INFINITE);
        if (wait != 0) {
            LOG_E("%s: WaitForSingleObject() failed. (0x%08x)\n", "watch", wait);
        }
        kernel32::_CloseHandle(w->thread);
        w->thread = 0;
    }
}

// Moves the watcher out of the entry under the lock, which leaves the entry's pointer null. Of two
// callers at the same moment only one gets the watcher and closes its thread handle; the other
// gets null, which end_watch accepts.
std::shared_ptr<watch> take_watcher(uint32_t block)
{
    std::lock_guard lock(g_lock);
    auto it = g_devices.find({vm::process_get_current(), block});
    if (it == g_devices.end()) {
        return nullptr;
    }
    return std::move(it->second.watcher);
}

// Takes the entry out of the map first, so that no other call can find the device while its
// interfaces are being released. A block without an entry is left alone.
uint32_t release_all(uint32_t block)
{
    qtz_device device;
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find({vm::process_get_current(), block});
        if (it == g_devices.end()) {
            return 0;
        }
        device = it->second;
        g_devices.erase(it);
    }
    // The graph goes last, after the interfaces that were queried from it. A zero marks an
    // interface the open did not obtain.
    for (uint32_t itf : {device.window, device.event, device.control, device.graph}) {
        if (itf != 0) {
            com::call_release(itf);
        }
    }
    return 0;
}

// QueryInterface of the graph builder: the interface (a stop when it is not answered).
uint32_t query(uint32_t graph, const guid& iid, const char* name)
{
    // The guest method reads the IID and writes the pointer through guest addresses, so both need
    // a place on the guest stack.
    guest_stack_scratch scratch;
    uint32_t iid_at = 0;
    uint32_t out_at = 0;
    auto* iid_host = scratch.get<guid>(&iid_at);
    auto* out = scratch.get<uint32_t>(&out_at);
    if (iid_host == nullptr || out == nullptr) {
        TODO_STOP(todo_for{"open"}, "IGraphBuilder::QueryInterface(%s) failed. (0x%08x)\n", name, E_OUTOFMEMORY);
    }
    *iid_host = iid;
    const uint32_t result = com::call_query_interface(graph, iid_at, out_at);
    if (failed(result)) {
        TODO_STOP(todo_for{"open"}, "IGraphBuilder::QueryInterface(%s) failed. (0x%08x)\n", name, result);
    }
    // The reference that QueryInterface added passes to the caller, which keeps it in the device
    // for release_all.
    return *out;
}

// Builds the device in stages: the block, the map entry, the graph, its three interfaces and then
// the rendered file. Each stage is stored in the map before the next begins, so a close can find
// and release what has been obtained so far. The caller's parameters are written back only on
// success.
uint32_t open(uint32_t dwDriverId, uint32_t fdwCommand, uint32_t lpOpen)
{
    LOG_D("MCI_OPEN_DRIVER\n");
    vm::process_context* process = vm::process_get_current();
    win32::mci_open_parms_a parms;
    if (!guest_load(lpOpen, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    // The address of this block is the device's identity: later handlers get it from
    // _mciGetDriverData and use it as the map key.
    const uint32_t block = winmm::mci_driver_block_open(dwDriverId, sizeof(device_record));
    if (block == 0) {
        return win32::MMSYSERR_NOMEM;
    }
    qtz_device device;
    device.device_id = dwDriverId;
    {
        std::lock_guard lock(g_lock);
        g_devices[{process, block}] = device;
    }

    {
        guest_stack_scratch scratch;
        uint32_t out_at = 0;
        auto* out = scratch.get<uint32_t>(&out_at);
        if (out == nullptr) {
            return win32::MMSYSERR_NOMEM;
        }
        const uint32_t result = ole32::co_create_instance(win32::CLSID_FilterGraph, 0, 1, win32::IID_IGraphBuilder,
                                                          guest_ptr<uint32_t>(current_base(), out_at));
        if (failed(result)) {
            TODO_STOP(todo_for{"open"}, "CoCreateInstance(%s, %s) failed. (0x%08x)\n", "CLSID_FilterGraph",
                      "IID_IGraphBuilder", result);
        }
        device.graph = *out;
    }
    {
        std::lock_guard lock(g_lock);
        g_devices[{process, block}] = device;
    }
    device.control = query(device.graph, win32::IID_IMediaControl, "IID_IMediaControl");
    {
        std::lock_guard lock(g_lock);
        g_devices[{process, block}] = device;
    }
    device.event = query(device.graph, win32::IID_IMediaEventEx, "IID_IMediaEventEx");
    {
        std::lock_guard lock(g_lock);
        g_devices[{process, block}] = device;
    }
    device.window = query(device.graph, win32::IID_IVideoWindow, "IID_IVideoWindow");
    {
        std::lock_guard lock(g_lock);
        g_devices[{process, block}] = device;
    }
    write_record(block, device);

    if ((fdwCommand & win32::MCI_OPEN_ELEMENT) == 0) {
        TODO_STOP(todo_for{"open"}, "flags=0x%08x\n", fdwCommand);
    }
    uint32_t length = 0;
    // The name must leave room for its terminator in the wide buffer below, so 259 characters pass
    // and 260 are refused.
    if (!guest_strlen(guest_ptr<const char>(current_base(), parms.lpstrElementName), &length, ELEMENT_NAME_LIMIT) ||
        length >= ELEMENT_NAME_LIMIT) {
        LOG_E("%s: the element name at 0x%08x is not usable\n", "open", parms.lpstrElementName);
        return win32::MCIERR_FILE_NOT_FOUND;
    }
    {
        guest_stack_scratch scratch;
        uint32_t name_at = 0;
        auto* name = static_cast<char16_t*>(scratch.alloc(ELEMENT_NAME_LIMIT * 2, &name_at));
        if (name == nullptr) {
            return win32::MMSYSERR_NOMEM;
        }
        uint8_t* base = current_base();
        // The length of -1 converts the terminator as well, which RenderFile needs. Even an empty
        // name thus gives 1, and 0 can only mean that the conversion failed.
        const int32_t n = kernel32::_MultiByteToWideChar(0, 0, guest_ptr<const char>(base, parms.lpstrElementName), -1,
                                                         guest_ptr<char16_t>(base, name_at), ELEMENT_NAME_LIMIT);
        if (n <= 0) {
            LOG_E("%s: the element name at 0x%08x is not usable\n", "open", parms.lpstrElementName);
            return win32::MCIERR_FILE_NOT_FOUND;
        }
        const uint32_t result = com::call_guest_method<GRAPH_RENDER_FILE>(device.graph, name_at, 0u);
        // A missing file is an ordinary answer and becomes an MCI error for the app; other
        // failures go to the stop below.
        if (result == win32::VFW_E_NOT_FOUND) {
            LOG_W("%s: IGraphBuilder::RenderFile(\"%s\") failed. (0x%08x)\n", "open",
                  static_cast<const char*>(vm::guest_to_host(base, parms.lpstrElementName)), result);
            return win32::MCIERR_FILE_NOT_FOUND;
        }
        if (failed(result)) {
            TODO_STOP(todo_for{"open"}, "IGraphBuilder::RenderFile(\"%s\") failed. (0x%08x)\n",
                      static_cast<const char*>(vm::guest_to_host(base, parms.lpstrElementName)), result);
        }
    }
    parms.wDeviceID = dwDriverId;
    guest_store(lpOpen, parms);
    return 0;
}

// The order matters. The watcher's thread uses the event interface, so it must be over before
// release_all. The graph is stopped while its interfaces are still held, and the block goes last
// because its address is the key of the map entry. Closing a device that is not in the map counts
// as success.
uint32_t close(uint32_t dwDriverId)
{
    LOG_D("MCI_CLOSE_DRIVER\n");
    const uint32_t block = winmm::_mciGetDriverData(dwDriverId);
    qtz_device device;
    if (!find_device(dwDriverId, &device)) {
        return 0;
    }
    // A play whose completion the watcher has already recorded keeps its successful code; this one
    // applies only to a play still being watched.
    end_watch(take_watcher(block), win32::MCI_NOTIFY_ABORTED);
    if (device.control != 0 && device.graph != 0) {
        com::call_guest_method<CONTROL_STOP>(device.control);
    }
    release_all(block);
    winmm::mci_driver_block_close(dwDriverId, block);
    return 0;
}

uint32_t play(uint32_t dwDriverId, uint32_t fdwCommand, uint32_t dwParam)
{
    LOG_D("MCI_PLAY\n");
    uint32_t block = 0;
    qtz_device device;
    if (!find_device(dwDriverId, &device, &block)) {
        return win32::MCIERR_INVALID_DEVICE_ID;
    }
    uint32_t callback = 0;
    // The callback window is the first word of the play parameters. It is read only when
    // MCI_NOTIFY is set, so a play without that flag may pass any address.
    if ((fdwCommand & win32::MCI_NOTIFY) != 0 && !guest_load(dwParam, &callback)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    // An earlier play still waiting for its end gives way to this one.
    end_watch(take_watcher(block), MCI_NOTIFY_SUPERSEDED);
    // The graph has to run before the watcher begins: WaitForCompletion answers with an error on a
    // graph that is not running, and the watcher would report that as a failed play.
    const uint32_t result = com::call_guest_method<CONTROL_RUN>(device.control);
    if (failed(result)) {
        TODO_STOP(todo_for{"play"}, "IMediaControl::Run() failed. (0x%08x)\n", result);
    }
    // With nobody to notify there is no need for a watcher, and the graph plays on by itself.
    if ((fdwCommand & win32::MCI_NOTIFY) == 0 || callback == 0) {
        return 0;
    }
    auto w = std::make_shared<watch>();
    w->process = vm::process_get_current();
    w->event = device.event;
    w->window = callback;
    w->device_id = device.device_id;
    // The thread takes a plain pointer, so its reference travels in a heap-allocated shared_ptr.
    // watch_main deletes it; play does so only when no thread will run.
    auto* user = new std::shared_ptr<watch>(w);
    const uint32_t handle = vm::win32_create_host_thread(w->process, &watch_main, user);
    vm::thread_context* thread = handle != 0 ? vm::win32_get_thread(handle) : nullptr;
    // The graph is already running here, so the play itself still succeeds, and the window is told
    // at once that its notification will not follow as usual.
    if (thread == nullptr) {
        delete user;
        LOG_E("%s: failed to create a thread\n", "play");
        post_notify(callback, MCI_NOTIFY_FAILURE, device.device_id);
        return 0;
    }
    w->thread = handle;
    {
        // The watcher goes into the map before its thread starts, with its handle already set, so
        // a stop or close that comes right after can find it and wait for it.
        std::lock_guard lock(g_lock);
        auto it = g_devices.find({vm::process_get_current(), block});
        if (it != g_devices.end()) {
            it->second.watcher = w;
        }
    }
    vm::thread_start(thread);
    return 0;
}

// Serves the IMediaControl methods that take no arguments, with the slot chosen at run time. The
// two names are used only in the message of a failed call.
uint32_t control_call(uint32_t dwDriverId, uint32_t slot, const char* name, const char* method)
{
    uint32_t block = 0;
    qtz_device device;
    if (!find_device(dwDriverId, &device, &block)) {
        return win32::MCIERR_INVALID_DEVICE_ID;
    }
    // Only a stop ends the watcher, and it does so before the graph stops, so the notification
    // says aborted. A pause leaves the watcher in place.
    if (slot == CONTROL_STOP) {
        end_watch(take_watcher(block), win32::MCI_NOTIFY_ABORTED);
    }
    const uint32_t result = com::call_guest_method_words(device.control, slot, 0, nullptr);
    if (failed(result)) {
        TODO_STOP(todo_for{name}, "IMediaControl::%s() failed. (0x%08x)\n", method, result);
    }
    return 0;
}

// Accepts a request with no flags, or with MCI_WAIT alone, as having nothing to change. The
// parameter block is therefore not needed.
uint32_t set(uint32_t fdwCommand)
{
    LOG_D("MCI_SET\n");
    if ((fdwCommand & ~win32::MCI_WAIT) != 0) {
        TODO_STOP(todo_for{"set"}, "flags=0x%08x\n", fdwCommand);
    }
    return 0;
}

// Whether the device can play: an open device always has its file rendered, so it can.
uint32_t get_dev_caps(uint32_t dwDriverId, uint32_t dwParam)
{
    LOG_D("MCI_GETDEVCAPS\n");
    win32::mci_getdevcaps_parms parms;
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    qtz_device device;
    // The lookup serves only to refuse an id without an open device; nothing from the record is
    // used.
    if (!find_device(dwDriverId, &device)) {
        return win32::MCIERR_INVALID_DEVICE_ID;
    }
    if (parms.dwItem != win32::MCI_GETDEVCAPS_CAN_PLAY) {
        TODO_STOP(todo_for{"get_dev_caps"}, "desc->dwItem=0x%08x\n", parms.dwItem);
    }
    parms.dwReturn = 1;
    guest_store(dwParam, parms);
    return 0;
}

// Answers for the mode of the device, and on the way moves a graph that has played to its end into
// the stopped state. Without MCI_STATUS_ITEM no query is made and only the notification is
// handled.
uint32_t status(uint32_t dwDriverId, uint32_t fdwCommand, uint32_t dwParam)
{
    win32::mci_status_parms parms;
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    qtz_device device;
    if (!find_device(dwDriverId, &device)) {
        return win32::MCIERR_INVALID_DEVICE_ID;
    }
    if ((fdwCommand & ~(MCI_STATUS_ITEM | win32::MCI_NOTIFY | win32::MCI_WAIT)) != 0) {
        TODO_STOP(todo_for{"status"}, "flags=0x%08x\n", fdwCommand);
    }
    if ((fdwCommand & MCI_STATUS_ITEM) != 0) {
        if (parms.dwItem != MCI_STATUS_MODE) {
            TODO_STOP(todo_for{"status"}, "desc->dwItem=0x%08x\n", parms.dwItem);
        }
        guest_stack_scratch scratch;
        uint32_t word_at = 0;
        auto* word = scratch.get<uint32_t>(&word_at);
        if (word == nullptr) {
            return win32::MMSYSERR_NOMEM;
        }
        // The graph that has completed is stopped here: its mode is stopped from now on. A
        // play waiting for its end ends first, successful, as the stop clears the completion.
        if (com::call_guest_method<EVENT_WAIT_FOR_COMPLETION>(device.event, 0u, word_at) == S_OK) {
            // The code given here counts only if the watcher has not yet seen the completion
            // itself. Either way its notification is posted before the graph is stopped.
            end_watch(take_watcher(winmm::_mciGetDriverData(dwDriverId)), win32::MCI_NOTIFY_SUCCESSFUL);
            // A filter graph stays in the running state after its last sample, so without this
            // stop GetState would go on reporting a finished play as playing.
            const uint32_t result = com::call_guest_method<CONTROL_STOP>(device.control);
            if (failed(result)) {
                TODO_STOP(todo_for{"status"}, "IMediaControl::Stop() failed. (0x%08x)\n", result);
            }
        }
        *word = 0;
        // The time-out of 0 asks for the state without waiting for a change to finish. The answer
        // that a change is still under way is a success code, so it passes the check below.
        const uint32_t result = com::call_guest_method<CONTROL_GET_STATE>(device.control, 0u, word_at);
        if (failed(result)) {
            TODO_STOP(todo_for{"status"}, "IMediaControl::GetState() failed. (0x%08x)\n", result);
        }
        switch (*word) {
        case 0:
            parms.dwReturn = MCI_MODE_STOP;
            break;
        case 1:
            parms.dwReturn = MCI_MODE_PAUSE;
            break;
        case 2:
            parms.dwReturn = MCI_MODE_PLAY;
            break;
        default:
            TODO_STOP(todo_for{"status"}, "invalid state %d\n", static_cast<int32_t>(*word));
        }
        guest_store(dwParam, parms);
    }
    // This notification is for the status command itself. It is sent, not posted, so the window
    // has handled it before the command returns.
    if ((fdwCommand & win32::MCI_NOTIFY) != 0 && parms.dwCallback != 0) {
        user32::_SendMessageA(parms.dwCallback, win32::MM_MCINOTIFY, win32::MCI_NOTIFY_SUCCESSFUL, device.device_id);
    }
    return 0;
}

// Handles up to three requests in one call, in a fixed order: the new owner window, its show
// state, its text. The later two act on the owner set by the first, or on the one kept from an
// earlier call.
uint32_t window(uint32_t dwDriverId, uint32_t fdwCommand, uint32_t dwParam)
{
    LOG_D("MCI_WINDOW\n");
    // MCI_DGV_WINDOW_PARMS: dwCallback, hWnd, nCmdShow, lpstrText.
    uint32_t parms[4];
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    uint32_t block = 0;
    qtz_device device;
    if (!find_device(dwDriverId, &device, &block)) {
        return win32::MCIERR_INVALID_DEVICE_ID;
    }
    if ((fdwCommand & ~(MCI_DGV_WINDOW_HWND | MCI_DGV_WINDOW_STATE | MCI_DGV_WINDOW_TEXT | win32::MCI_WAIT)) != 0) {
        TODO_STOP(todo_for{"window"}, "flags=0x%08x\n", fdwCommand);
    }
    if ((fdwCommand & MCI_DGV_WINDOW_HWND) != 0) {
        {
            // The new window is stored in the host record and in the guest record, so that a later
            // call without MCI_DGV_WINDOW_HWND acts on the same window.
            std::lock_guard lock(g_lock);
            auto it = g_devices.find({vm::process_get_current(), block});
            if (it != g_devices.end()) {
                it->second.display_window = parms[1];
            }
        }
        device.display_window = parms[1];
        write_record(block, device);
        const uint32_t result = com::call_guest_method<WINDOW_PUT_OWNER>(device.window, parms[1]);
        // This return also skips the show state and text requests of the same call.
        if (result == E_NOINTERFACE || result == win32::VFW_E_NOT_CONNECTED) {
            // The element has no video: there is no window to place.
            LOG_W("%s: the element has no video window\n", "window");
            return MCIERR_NO_WINDOW;
        }
        if (failed(result)) {
            TODO_STOP(todo_for{"window"}, "IVideoWindow::put_Owner() failed. (0x%08x)\n", result);
        }
    }
    if ((fdwCommand & MCI_DGV_WINDOW_STATE) != 0) {
        user32::_ShowWindow(device.display_window, static_cast<int32_t>(parms[2]));
    }
    if ((fdwCommand & MCI_DGV_WINDOW_TEXT) != 0) {
        user32::_SetWindowTextA(device.display_window, guest_ptr<const char>(current_base(), parms[3]));
    }
    return 0;
}

uint32_t put(uint32_t dwDriverId, uint32_t fdwCommand, uint32_t dwParam)
{
    LOG_D("MCI_PUT\n");
    // MCI_DGV_PUT_PARMS: dwCallback, rc (left, top, right, bottom).
    int32_t parms[5];
    if (!guest_load(dwParam, &parms)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    qtz_device device;
    if (!find_device(dwDriverId, &device)) {
        return win32::MCIERR_INVALID_DEVICE_ID;
    }
    const uint32_t flags = fdwCommand & ~win32::MCI_WAIT;
    // A rectangle without a word on what it applies to changes nothing and is accepted.
    if (flags == MCI_DGV_RECT) {
        return 0;
    }
    if (flags != (MCI_DGV_RECT | MCI_DGV_PUT_DESTINATION)) {
        TODO_STOP(todo_for{"put"}, "flags=0x%08x\n", fdwCommand);
    }
    // SetWindowPosition wants a width and a height, so the edges are subtracted: 10, 20, 330, 260
    // becomes position 10, 20 with size 320 by 240.
    com::call_guest_method<WINDOW_SET_POSITION>(device.window, parms[1], parms[2], parms[3] - parms[1],
                                                parms[4] - parms[2]);
    return 0;
}

} // namespace

// Entry point for the messages of the driver protocol and of MCI. Load, enable, disable, close and
// free need no work here and are answered with 1. For MCI commands lParam1 holds the flags and
// lParam2 the guest address of the parameters, and 0 means success.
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
        // In the driver protocol the value returned for DRV_OPEN comes back as dwDriverId with the
        // later messages of this instance.
        return winmm::mci_driver_open(lParam2, MCI_DEVTYPE_DIGITAL_VIDEO);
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
        LOG_D("MCI_STOP\n");
        return control_call(dwDriverId, CONTROL_STOP, "stop", "Stop");
    case win32::MCI_PAUSE:
        LOG_D("MCI_PAUSE\n");
        return control_call(dwDriverId, CONTROL_PAUSE, "pause", "Pause");
    case MCI_SET:
        return set(lParam1);
    case win32::MCI_STATUS:
        return status(dwDriverId, lParam1, lParam2);
    case win32::MCI_GETDEVCAPS:
        return get_dev_caps(dwDriverId, lParam2);
    case MCI_WINDOW:
        return window(dwDriverId, lParam1, lParam2);
    case MCI_PUT:
        return put(dwDriverId, lParam1, lParam2);
    default:
        // Messages below DRV_USER belong to the general driver protocol, so winmm's default
        // procedure answers them. Other commands get 0.
        if (uMsg < win32::DRV_USER) {
            return winmm::_DefDriverProc(dwDriverId, hdrvr, uMsg, lParam1, lParam2);
        }
        return 0;
    }
}

} // namespace ruk::dll::mciqtz32

// winmm's wave output device.
//
// An open device owns a sound buffer, a ring of RING_FRAMES frames that the mixer plays in a
// loop, and a guest mixer thread that moves the app's queued WAVEHDR data into the ring as the
// mixer consumes it and reports finished headers. Formats other than PCM are converted to
// 16-bit PCM through an ACM stream, a whole header at write time.
//
// Frames are counted from the device's open on one absolute scale: ring frame = absolute
// frame modulo RING_FRAMES. `mixed` counts what the audio thread consumed (its callback only
// adds to it and wakes the mixer thread, never waits), `processed` what the mixer thread has
// taken account of (it zeroes those ring frames, so that the ring plays silence once the
// data ends), `written` the end of the data put into the ring. Data goes in at `written`, but
// never before what the audio thread may be reading: a write onto a drained queue plays from
// the current play position. A header is done once `processed` has passed its last frame.
//
// The HWAVEOUT is the guest address of a small record of guest values (the ACM stream handle
// and the PCM format given to it); the device itself lives host-side, found from the checked
// handle. WOM_DONE and the other notifications are delivered without any device lock held,
// so that a callback may write, reset or close the device.
#include "dll/winmm/winmm.h"

#include "devices/sound/sound.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/msacm32/msacm32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/layout.h"
#include "ruk/win32/mmsystem.h"
#include "vm/call.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ruk::dll::winmm {

namespace {

constexpr int32_t RING_FRAMES = 65536;
// Bounds both the headers prepared at one time and the queue. A header sits in the queue at most
// once, so the queue cannot need more places than there are slots.
constexpr int HEADER_SLOTS = 64;
constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
constexpr uint32_t FORMAT_EXTRA_LIMIT = 4096;
// Tested before one is added to the size for the allocation, so that the sum cannot wrap.
constexpr uint32_t ACM_BUFFER_LIMIT = 64u << 20;

// The guest record behind an HWAVEOUT.
#pragma pack(push, 1)
struct waveout_record {
    uint32_t acm_stream;        // HACMSTREAM, 0 for PCM
    win32::waveformatex pcm;    // what the ACM stream converts to
    uint16_t reserved;
};
#pragma pack(pop)
// 4 bytes of stream handle, 18 of format and 2 of padding. The ACM calls get guest addresses
// inside this record, so its layout must not move.
static_assert(sizeof(waveout_record) == 24);

// One slot lasts from prepare to unprepare. The ACM fields stay for that whole time, while the
// fields from `source` on are set anew by each write, so one prepared header can be written many
// times.
struct header_entry {
    uint32_t pwh = 0;        // the app's WAVEHDR, 0 for a free slot
    uint32_t acm_header = 0; // ACMSTREAMHEADER of a converting device
    uint32_t acm_buffer = 0;
    uint32_t acm_capacity = 0;
    // A shorter write lowers src_length in the ACM header; unprepare puts this value back first.
    uint32_t acm_source_length = 0; // cbSrcLength as prepared
    bool queued = false;
    // Taken at the write.
    uint32_t source = 0;
    // For a converting device this is the length of the converted PCM, not of the app's data.
    uint32_t source_bytes = 0;
    // How many times the data is played, at least 1.
    uint32_t passes = 1;
    // Bytes of the current pass already copied into the ring.
    uint32_t fill_offset = 0;
    uint32_t fill_passes = 0;
    bool started = false;
    bool filled = false;
    // Meaningful only once `started` is set; a reused slot may still hold the frame of an earlier
    // write.
    int64_t start_frame = 0;
    // One past the last frame, and meaningful only once `filled` is set.
    int64_t end_frame = 0;
};

// Held by shared references: one in the table, one in the mixer thread and one in each call in
// progress. A device closed by another thread therefore stays valid host memory, and a null
// `buffer` tells such a call that the device is gone. Where both locks are held, `lock` is taken
// before g_devices_lock.
struct device {
    vm::process_context* process = nullptr;
    uint8_t* base = nullptr;
    uint32_t handle = 0;
    vm::sound_buffer* buffer = nullptr;
    // Guards the queue, the entries and the frame counts except `mixed`. It is also held across
    // the ACM calls of prepare and write; being recursive, it lets the same thread enter the
    // device again.
    std::recursive_mutex lock;
    // Atomic because the audio thread adds to it without taking `lock`.
    std::atomic<int64_t> mixed{0};
    std::atomic<bool> active{false};
    std::atomic<bool> closing{false};
    // Null until the open has made the mixer thread. The sound buffer and its callback exist
    // before that, which is why the callback tests it.
    vm::thread_context* thread = nullptr;
    uint32_t thread_handle = 0;
    uint32_t bytes_per_frame = 0;
    uint32_t rate = 0;
    // Bytes of one block in the app's own format. For PCM it equals bytes_per_frame and turns
    // frames into the byte position.
    uint32_t source_block_align = 0;
    uint8_t silence = 0; // the byte of a silent sample: 0x80 for 8-bit PCM
    uint32_t source_bytes_per_sec = 0;
    bool converts = false;
    header_entry entries[HEADER_SLOTS];
    // Indices into `entries` in play order, used as a circle that starts at queue_head.
    int queue[HEADER_SLOTS] = {};
    int queue_head = 0;
    int queue_count = 0;
    int64_t written = 0;
    int64_t processed = 0;
    uint64_t played_frames = 0; // frames of headers done since open or reset
    uint32_t open_flags = 0;
    uint32_t callback = 0;
    uint32_t instance = 0;
    uint32_t source_format = 0; // guest copy of the app's format (converting devices)
};

using device_ref = std::shared_ptr<device>;

// Guards the device table and the list of ended threads.
std::mutex g_devices_lock;
// The process is part of the key because two processes can have a record at the same guest
// address.
std::map<std::pair<vm::process_context*, uint32_t>, device_ref> g_devices;
// Handles of mixer threads that ended the device they served from their own callback;
// released once their run is over.
std::vector<uint32_t> g_ended_threads;

// A thread cannot release itself while it still runs, so its handle waits here until a later open,
// close or process detach finds it stopped. Handles that no longer lead to a thread are released
// too.
void release_ended_threads()
{
    // Collected under the lock and released after it, so that no object is torn down while the
    // table is locked.
    std::vector<uint32_t> release;
    {
        std::lock_guard lock(g_devices_lock);
        for (auto it = g_ended_threads.begin(); it != g_ended_threads.end();) {
            vm::thread_context* thread = vm::win32_get_thread(*it);
            if (thread == nullptr || vm::thread_has_stopped(thread)) {
                release.push_back(*it);
                it = g_ended_threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (uint32_t handle : release) {
        vm::win32_release_object(handle);
    }
}

// The returned reference keeps the device alive after the table lock is left, but does not keep it
// open: callers that need the sound buffer must take the device lock and test `buffer` again.
device_ref find_device(uint32_t hwo)
{
    vm::process_context* process = vm::process_get_current();
    if (hwo == 0 || process == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(g_devices_lock);
    auto it = g_devices.find({process, hwo});
    return it != g_devices.end() ? it->second : nullptr;
}

// Translates without any check, so it is for the device's own allocations and for ranges the
// caller has already checked.
template <typename T>
T* guest(device& d, uint32_t address)
{
    return static_cast<T*>(vm::guest_to_host(d.base, address));
}

// The app's WAVEHDR, checked for writing; nullptr when it is no longer usable memory.
win32::wavehdr* header_of(device& d, uint32_t pwh)
{
    return guest_ptr<win32::wavehdr>(d.base, pwh).get();
}

// Free slots have pwh 0, so a search for 0 gives the first free slot; prepare relies on this.
header_entry* entry_of(device& d, uint32_t pwh)
{
    for (header_entry& entry : d.entries) {
        if (entry.pwh == pwh) {
            return &entry;
        }
    }
    return nullptr;
}

int index_of(device& d, const header_entry* entry)
{
    return static_cast<int>(entry - d.entries);
}

// `position` counts from the head and must be below queue_count. With the head at 62, position 3
// is queue place 65 % 64 = 1.
header_entry& queued_at(device& d, int position)
{
    return d.entries[d.queue[(d.queue_head + position) % HEADER_SLOTS]];
}

// A partial frame at the end is left out, as fill() leaves it out: 1002 bytes of 4-byte frames in
// 3 passes give 250 * 3 = 750. The product is 64-bit, so large loop counts do not wrap.
uint64_t total_frames(const device& d, const header_entry& entry)
{
    return uint64_t{entry.source_bytes / d.bytes_per_frame} * entry.passes;
}

// The type bits of the open flags choose the way of delivery. A callback function runs on the
// thread that calls this: the mixer thread for headers that played to their end, the app's own
// thread for open, close and reset.
void notify(device& d, uint32_t message, uint32_t parameter)
{
    switch (d.open_flags & win32::CALLBACK_TYPEMASK) {
    case win32::CALLBACK_NULL:
        break;
    case win32::CALLBACK_WINDOW:
        // The post function follows the kind of the target window, not the way the device was
        // opened.
        if (user32::_IsWindowUnicode(d.callback) != 0) {
            user32::_PostMessageW(d.callback, message, d.handle, parameter);
        } else {
            user32::_PostMessageA(d.callback, message, d.handle, parameter);
        }
        break;
    case win32::CALLBACK_THREAD:
        user32::_PostThreadMessageA(d.callback, message, d.handle, parameter);
        break;
    case win32::CALLBACK_FUNCTION: {
        const uint64_t args[] = {d.handle, message, d.instance, parameter, 0};
        vm::thread_acall_stdcall(vm::thread_get_current(), d.callback, 5, args);
        break;
    }
    // An event carries no message, so open, done and close all set it alike.
    case win32::CALLBACK_EVENT:
        kernel32::kernel32_set_event(d.callback);
        break;
    default:
        LOG_D("[TODO] notify to process\n");
        break;
    }
}

// The address is checked at each call because the app may have freed the header while it played;
// the flags are then left alone and the queue goes on.
void set_header_flags(device& d, uint32_t pwh, uint32_t clear, uint32_t set)
{
    if (win32::wavehdr* header = header_of(d, pwh)) {
        header->flags = (header->flags & ~clear) | set;
    }
}

// Copies frames from guest memory into the ring at `frame` (absolute).
void copy_into_ring(device& d, int64_t frame, const uint8_t* source, int32_t frames)
{
    void* first = nullptr;
    void* second = nullptr;
    int32_t first_frames = 0;
    int32_t second_frames = 0;
    // The range may cross the end of the ring and then comes back in two parts: 1000 frames at
    // ring frame 65000 are 536 at the end and 464 at the start.
    if (vm::sound_buffer_lock(d.buffer, static_cast<int32_t>(frame % RING_FRAMES), frames, &first, &first_frames,
                              &second, &second_frames) != 0) {
        return;
    }
    libc::memcpy(first, source, static_cast<size_t>(first_frames) * d.bytes_per_frame);
    if (second != nullptr && second_frames > 0) {
        libc::memcpy(second, source + static_cast<size_t>(first_frames) * d.bytes_per_frame,
                     static_cast<size_t>(second_frames) * d.bytes_per_frame);
    }
}

// Fills with the device's silent byte, which is 0x80 for 8-bit PCM; plain zeros there would be
// full negative swing. More than one ring is cut to one, and a count of zero or less does nothing.
void zero_ring(device& d, int64_t from, int64_t count)
{
    count = std::min<int64_t>(count, RING_FRAMES);
    if (count <= 0) {
        return;
    }
    void* first = nullptr;
    void* second = nullptr;
    int32_t first_frames = 0;
    int32_t second_frames = 0;
    if (vm::sound_buffer_lock(d.buffer, static_cast<int32_t>(from % RING_FRAMES), static_cast<int32_t>(count), &first,
                              &first_frames, &second, &second_frames) != 0) {
        return;
    }
    libc::memset(first, d.silence, static_cast<size_t>(first_frames) * d.bytes_per_frame);
    if (second != nullptr && second_frames > 0) {
        libc::memset(second, d.silence, static_cast<size_t>(second_frames) * d.bytes_per_frame);
    }
}

// Where data that comes after the mixer has played everything goes: one device request
// beyond what the mixer has consumed while the buffer plays (that request may be being read
// now), so that none of it is lost. Data that comes in time follows the data before it.
int64_t fill_floor(device& d)
{
    const int64_t mixed = d.mixed.load();
    // The queue has not run dry, so the new data joins the old without a gap.
    if (d.written >= mixed) {
        return d.written;
    }
    int64_t floor = mixed;
    if (vm::sound_buffer_is_playing(d.buffer, nullptr) != 0) {
        // The request is counted in output frames and has to be scaled to this buffer's rate. If
        // it were 1024 frames at 48000 Hz, a 22050 Hz buffer would get 470, plus 2 as a margin
        // over the rounded-down quotient.
        floor += static_cast<int64_t>(vm::SOUND_DEVICE_FRAMES) * d.rate / vm::SOUND_OUTPUT_RATE + 2;
    }
    return floor;
}

// Moves queued data into the free part of the ring. Under the device lock.
void fill(device& d)
{
    // Goes through the queue from its head and stops at the first header that does not fit, so
    // data enters the ring strictly in write order. Headers already filled are passed over. Both a
    // write and each mixer cycle call this, and it continues from where the last call stopped.
    for (int position = 0; position < d.queue_count; ++position) {
        header_entry& entry = queued_at(d, position);
        while (!entry.filled) {
            const int64_t floor = fill_floor(d);
            // Skips forward over frames the audio thread has consumed or may be reading. The
            // skipped frames count as used until `processed` passes them.
            if (d.written < floor) {
                d.written = floor;
            }
            // Measured from `processed`, not `mixed`: frames that are consumed but not yet
            // silenced will be wiped by the next cycle, and new data there would be lost. With
            // written 70000 and processed 10000, 5536 frames are free. The result can be negative
            // after a skip forward, hence the clamp to 0 below.
            const int64_t free_frames = RING_FRAMES - (d.written - d.processed);
            const uint32_t left = (entry.source_bytes - entry.fill_offset) / d.bytes_per_frame;
            const auto frames = static_cast<int32_t>(std::min<int64_t>(left, std::max<int64_t>(free_frames, 0)));
            // The ring is full; a later cycle goes on from here. Data shorter than one frame does
            // not stop here, since it needs no room and must still be marked as filled.
            if (left > 0 && frames == 0) {
                return;
            }
            // Set after the skip above, so that the position is counted from where the data really
            // starts.
            if (!entry.started) {
                entry.started = true;
                entry.start_frame = d.written;
            }
            if (frames > 0) {
                const uint32_t bytes = static_cast<uint32_t>(frames) * d.bytes_per_frame;
                const uint32_t from = entry.source + entry.fill_offset;
                // PCM data is read from the app's own buffer piece by piece, long after the write
                // checked it, so each piece is checked again.
                if (!guest_range_committed(d.base, from, bytes)) {
                    // The app gave its buffer back while it played: the rest is silence.
                    LOG_E("waveout: buffer 0x%08x is no longer readable\n", from);
                    // The header ends at what was already copied, so it is reported once that part
                    // has been consumed and the headers behind it are not held up.
                    entry.filled = true;
                    entry.end_frame = d.written;
                    break;
                }
                copy_into_ring(d, d.written, guest<const uint8_t>(d, from), frames);
                entry.fill_offset += bytes;
                d.written += frames;
            }
            // Less than a frame left ends the pass, so an odd tail is never copied: of 1002 bytes
            // in 4-byte frames the last 2 are dropped.
            if (entry.source_bytes - entry.fill_offset < d.bytes_per_frame) {
                entry.fill_passes += 1;
                if (entry.fill_passes < entry.passes) {
                    // The next pass reads the same data from its start and follows directly in the
                    // ring.
                    entry.fill_offset = 0;
                } else {
                    entry.filled = true;
                    entry.end_frame = d.written;
                }
            }
        }
    }
}

// The mixer thread has work while data is queued or in the ring; once all of it has been
// consumed (and so zeroed) the whole ring is silent.
void update_active(device& d)
{
    d.active.store(d.queue_count > 0 || d.processed < d.written);
}

// One cycle of the mixer thread: accounts for what the mixer consumed, takes finished
// headers off the queue, refills; the finished headers are reported after the lock is left.
void cycle(device& d)
{
    // Collected under the lock and reported after it. The queue never holds more than HEADER_SLOTS
    // headers, so the array cannot overflow.
    uint32_t done[HEADER_SLOTS];
    int done_count = 0;
    {
        std::lock_guard lock(d.lock);
        // The device was closed; there is no ring left to work on.
        if (d.buffer == nullptr) {
            return;
        }
        // Read once, because the audio thread keeps adding: the frames silenced and the new
        // `processed` must come from the same value.
        const int64_t mixed = d.mixed.load();
        if (mixed > d.processed) {
            // If this thread fell more than a ring behind, one full ring is enough. With processed
            // 0 and mixed 100000, it starts at 34464 and silences 65536 frames.
            const int64_t from = std::max(d.processed, mixed - RING_FRAMES);
            zero_ring(d, from, mixed - from);
            d.processed = mixed;
        }
        // Headers leave only from the head, so they finish in the order they were written. One
        // that is not completely in the ring cannot be done, whatever has been played.
        while (d.queue_count > 0) {
            header_entry& entry = queued_at(d, 0);
            if (!entry.filled || entry.end_frame > d.processed) {
                break;
            }
            // Cleared before the notification, so that the callback can write or unprepare this
            // same header.
            entry.queued = false;
            d.played_frames += total_frames(d, entry);
            d.queue_head = (d.queue_head + 1) % HEADER_SLOTS;
            d.queue_count -= 1;
            set_header_flags(d, entry.pwh, win32::WHDR_INQUEUE, win32::WHDR_DONE);
            done[done_count++] = entry.pwh;
        }
        // Must come after the silencing and the new `processed`: only then is the consumed space
        // free, and data put in earlier could be wiped.
        fill(d);
        update_active(d);
    }
    // The callback may close the device here; the mixer thread's own reference keeps `d` valid for
    // the rest of the loop.
    for (int i = 0; i < done_count; ++i) {
        notify(d, win32::WOM_DONE, done[i]);
    }
}

// On the audio thread, under the sound lock: counts and wakes, nothing else.
int audio_callback(void* user_data, int32_t first_frame, int32_t frame_count)
{
    auto* d = static_cast<device*>(user_data);
    // Counted before the wake, so that the woken thread sees the new value. With no data in play
    // the thread is left asleep.
    d->mixed.fetch_add(frame_count);
    if (d->active.load() && d->thread != nullptr) {
        vm::thread_wake(d->thread);
    }
    return 0;
}

uint32_t mixer_thread_main(void* data)
{
    // The open passes a heap-made reference; the thread takes its own copy and frees the holder.
    // From here on the device lives at least as long as this loop.
    auto* holder = static_cast<device_ref*>(data);
    device_ref d = *holder;
    delete holder;
    vm::thread_context* thread = vm::thread_get_current();
    vm::process_attach_thread(d->process, thread);
    for (;;) {
        // Taken before the state is looked at. A wake that comes during the cycle changes the
        // count, so the wait below returns at once instead of missing it.
        const uint32_t seen = vm::thread_get_wake_count(thread);
        if (d->closing.load()) {
            break;
        }
        cycle(*d);
        // Tested again because a callback inside the cycle may have closed the device. A negative
        // result of the wait ends the thread too.
        if (d->closing.load() || vm::thread_wait_until(thread, seen, vm::THREAD_NO_DEADLINE) < 0) {
            break;
        }
    }
    vm::process_detach_thread(d->process, thread);
    return 0;
}

// Frees what a device holds in guest memory and its ACM stream.
void free_device_memory(device& d, uint32_t record_address)
{
    // Also undoes a failed open, when some of this does not exist yet. The stream must outlive its
    // prepared headers, and the record holds the stream handle, so the order is headers, stream,
    // format copy, record.
    auto* record = guest<waveout_record>(d, record_address);
    for (header_entry& entry : d.entries) {
        if (entry.acm_header != 0) {
            acm_stream_unprepare_header(record->acm_stream, entry.acm_header, 0);
            vm::process_free(d.process, guest<void>(d, entry.acm_buffer), 1, FREED_FILL);
            vm::process_free(d.process, guest<void>(d, entry.acm_header), 1, FREED_FILL);
            entry.acm_header = 0;
        }
    }
    if (record->acm_stream != 0) {
        acm_stream_close(record->acm_stream, 0);
    }
    if (d.source_format != 0) {
        vm::process_free(d.process, guest<void>(d, d.source_format), 1, FREED_FILL);
    }
    vm::process_free(d.process, record, 1, FREED_FILL);
}

// Stops the device's thread and frees everything; the device is out of the table.
void close_device(const device_ref& d)
{
    {
        std::lock_guard lock(d->lock);
        if (d->buffer != nullptr) {
            // After this no audio callback runs for the device.
            vm::sound_buffer_destroy(d->buffer);
            // Tells calls that still hold a reference that the device is closed.
            d->buffer = nullptr;
        }
    }
    // Set before the wake; otherwise the thread could wake, find nothing changed and sleep again.
    d->closing.store(true);
    if (d->thread != nullptr) {
        vm::thread_wake(d->thread);
        // A close from the mixer thread's own callback: a thread cannot join itself, so its handle
        // is put aside and the loop ends once the callback returns.
        if (d->thread == vm::thread_get_current()) {
            std::lock_guard lock(g_devices_lock);
            g_ended_threads.push_back(d->thread_handle);
        } else {
            // The device lock is not held here, since the thread may need it to finish its cycle.
            vm::thread_join(d->thread);
            vm::win32_release_object(d->thread_handle);
        }
    }
    // Comes after the join, so that no cycle still copies from the converted buffers being freed.
    free_device_memory(*d, d->handle);
}

// block_align must agree with the other fields, because it becomes the frame size for all ring
// arithmetic: 2 channels of 16 bits need 4.
bool pcm_format_ok(const win32::waveformatex& format)
{
    return (format.bits_per_sample == 8 || format.bits_per_sample == 16) &&
           (format.channels == 1 || format.channels == 2) && format.samples_per_sec >= 1000 &&
           format.samples_per_sec <= 192000 && format.block_align == format.channels * format.bits_per_sample / 8;
}

} // namespace

uint32_t _waveOutGetNumDevs()
{
    LOG_W("%s: [STUB] return 1\n", "_waveOutGetNumDevs");
    return 1;
}

uint32_t _waveOutGetDevCapsA(uint32_t uDeviceID, uint32_t pwoc, uint32_t cbwoc)
{
    // A caller with a smaller structure gets just the part that fits, and one with a larger
    // structure has the rest left untouched.
    const uint32_t size = std::min<uint32_t>(cbwoc, sizeof(win32::waveoutcapsa));
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    // With a size of 0 nothing is copied, but the address must still be writable for one byte.
    if (pwoc == 0 || !guest_range_writable(base, pwoc, std::max<uint32_t>(size, 1))) {
        return win32::MMSYSERR_INVALPARAM;
    }
    win32::waveoutcapsa caps{};
    caps.driver_version = 0x100;
    const char name[] = "Ruk Wave Out Device";
    libc::memcpy(caps.name, name, sizeof name);
    caps.formats = 0xFFFFF;
    caps.channels = 2;
    caps.support = win32::WAVECAPS_VOLUME | win32::WAVECAPS_LRVOLUME | win32::WAVECAPS_SAMPLEACCURATE;
    libc::memcpy(vm::guest_to_host(base, pwoc), &caps, size);
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutGetErrorTextA(uint32_t mmrError, uint32_t pszText, uint32_t cchText)
{
    static const char text[] = "Undefined external error.";
    if (mmrError != win32::MMSYSERR_ERROR) {
        TODO_NOTE("mmrError=0x%08x\n", mmrError);
        return win32::MMSYSERR_BADERRNUM;
    }
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    if (pszText == 0 || cchText == 0 || !guest_range_writable(base, pszText, cchText)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    // One byte is kept for the terminating zero: a buffer of 10 gets 9 characters, a buffer of 1
    // only the zero. A size of 0 was refused above, so the subtraction cannot wrap.
    const uint32_t length = std::min<uint32_t>(sizeof text - 1, cchText - 1);
    auto* out = static_cast<char*>(vm::guest_to_host(base, pszText));
    libc::memcpy(out, text, length);
    out[length] = '\0';
    return win32::MMSYSERR_NOERROR;
}

// There is one device, so each open handle gives 0, also when it was opened through WAVE_MAPPER.
uint32_t _waveOutGetID(uint32_t hwo, uint32_t puDeviceID)
{
    if (find_device(hwo) == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    auto* id = guest_ptr<uint32_t>(vm::process_get_base(vm::process_get_current()), puDeviceID).get();
    if (id == nullptr) {
        return win32::MMSYSERR_INVALPARAM;
    }
    *id = 0;
    return win32::MMSYSERR_NOERROR;
}

// Builds the device in steps: guest record, format or ACM stream, sound buffer, mixer thread,
// table entry. Each failure frees what the earlier steps made. A query goes through the same
// format checks and leaves before the sound buffer, with nothing kept.
uint32_t _waveOutOpen(uint32_t phwo, uint32_t uDeviceID, uint32_t pwfx, uint32_t dwCallback, uint32_t dwInstance,
                      uint32_t fdwOpen)
{
    release_ended_threads();
    vm::process_context* process = vm::process_get_current();
    if (process == nullptr) {
        return win32::MMSYSERR_ERROR;
    }
    uint8_t* base = vm::process_get_base(process);
    const bool query = (fdwOpen & win32::WAVE_FORMAT_QUERY) != 0;
    auto* out = guest_ptr<uint32_t>(base, phwo).get();
    const auto* format = guest_ptr<const win32::waveformatex>(base, pwfx).get();
    // A query returns no handle, so it may come without a place for one.
    if ((out == nullptr && !query) || format == nullptr) {
        return win32::MMSYSERR_INVALPARAM;
    }
    if (uDeviceID != 0 && uDeviceID != win32::WAVE_MAPPER) {
        return win32::MMSYSERR_BADDEVICEID;
    }
    // Copied once, so that the checks and the device's settings rest on the same values even if
    // the app changes its structure meanwhile.
    const win32::waveformatex source = *format;
    auto d = std::make_shared<device>();
    d->process = process;
    d->base = base;
    auto* record = static_cast<waveout_record*>(vm::process_alloc(process, sizeof(waveout_record)));
    if (record == nullptr) {
        LOG_E("failed to allocate waveout context\n");
        return win32::MMSYSERR_NOMEM;
    }
    libc::memset(record, 0, sizeof *record);
    d->handle = vm::host_to_guest(base, record);
    int32_t sample_format = vm::SOUND_FORMAT_S16;
    if (source.format_tag == win32::WAVE_FORMAT_PCM) {
        if (!pcm_format_ok(source)) {
            vm::process_free(process, record, 1, FREED_FILL);
            return win32::WAVERR_BADFORMAT;
        }
        sample_format = source.bits_per_sample == 8 ? vm::SOUND_FORMAT_U8 : vm::SOUND_FORMAT_S16;
        d->silence = source.bits_per_sample == 8 ? 0x80 : 0;
        d->bytes_per_frame = source.block_align;
        d->source_block_align = source.block_align;
    } else {
        LOG_D("pwfx->wFormatTag=0x%04x\n", source.format_tag);
        // 18 bytes of fixed fields followed by the format's own extra data, which the converter
        // needs. The extra size is a 16-bit value, so the sum cannot wrap.
        const uint32_t size = 18u + source.extra_size;
        if (source.extra_size > FORMAT_EXTRA_LIMIT || !guest_range_committed(base, pwfx, size) ||
            source.channels < 1 || source.channels > 2 || source.samples_per_sec < 1000 ||
            source.samples_per_sec > 192000 || source.block_align == 0) {
            vm::process_free(process, record, 1, FREED_FILL);
            return win32::WAVERR_BADFORMAT;
        }
        void* copy = vm::process_alloc(process, size);
        if (copy == nullptr) {
            vm::process_free(process, record, 1, FREED_FILL);
            return win32::MMSYSERR_NOMEM;
        }
        libc::memcpy(copy, vm::guest_to_host(base, pwfx), size);
        d->source_format = vm::host_to_guest(base, copy);
        // The converter keeps rate and channels and changes only the sample coding. Stereo at
        // 22050 Hz becomes 4-byte frames and 88200 bytes per second.
        record->pcm = {1,
                       source.channels,
                       source.samples_per_sec,
                       source.samples_per_sec * source.channels * 2u,
                       static_cast<uint16_t>(source.channels * 2u),
                       16,
                       0};
        // The stream handle is the first field of the record, so the record's address is also
        // where the ACM stores it. A query opens no stream and passes 0.
        const uint32_t opened =
            acm_stream_open(query ? 0 : d->handle, 0, d->source_format,
                            d->handle + static_cast<uint32_t>(offsetof(waveout_record, pcm)), 0, 0, 0,
                            query ? win32::ACM_STREAMOPENF_QUERY : 0);
        record = guest<waveout_record>(*d, d->handle);
        if (opened != 0) {
            LOG_W("%s: no converter for format 0x%04x (%u)\n", "_waveOutOpen", source.format_tag, opened);
            if (!query && record->acm_stream != 0) {
                acm_stream_close(record->acm_stream, 0);
            }
            vm::process_free(process, copy, 1, FREED_FILL);
            vm::process_free(process, record, 1, FREED_FILL);
            return win32::WAVERR_BADFORMAT;
        }
        d->converts = true;
        d->bytes_per_frame = source.channels * 2u;
        d->source_block_align = source.block_align;
    }
    d->rate = source.samples_per_sec;
    d->source_bytes_per_sec = source.avg_bytes_per_sec;
    // Only guest memory has to be given back here: a query has neither an open stream nor a
    // buffer.
    if (query) {
        if (d->source_format != 0) {
            vm::process_free(process, guest<void>(*d, d->source_format), 1, FREED_FILL);
        }
        vm::process_free(process, record, 1, FREED_FILL);
        return win32::MMSYSERR_NOERROR;
    }
    // The callback gets a plain pointer and holds no reference. That works because the buffer is
    // destroyed before the last reference to the device goes.
    d->buffer = vm::sound_create_buffer(static_cast<int32_t>(source.samples_per_sec), source.channels, sample_format,
                                        vm::VOLUME_CHANNEL_WAVE, RING_FRAMES, audio_callback, d.get());
    if (d->buffer == nullptr) {
        LOG_E("failed to allocate sound context\n");
        free_device_memory(*d, d->handle);
        return win32::MMSYSERR_NOMEM;
    }
    zero_ring(*d, 0, RING_FRAMES);
    d->open_flags = fdwOpen;
    d->callback = dwCallback;
    d->instance = dwInstance;
    auto* holder = new (std::nothrow) device_ref(d);
    const uint32_t thread_handle =
        holder != nullptr ? vm::win32_create_host_thread(process, mixer_thread_main, holder) : 0;
    vm::thread_context* thread = thread_handle != 0 ? vm::win32_get_thread(thread_handle) : nullptr;
    if (thread == nullptr) {
        LOG_E("failed to create a thread\n");
        if (thread_handle != 0) {
            vm::win32_release_object(thread_handle);
        }
        // The thread was never started, so it has not taken the holder over and the holder must be
        // freed here.
        delete holder;
        vm::sound_buffer_destroy(d->buffer);
        d->buffer = nullptr;
        free_device_memory(*d, d->handle);
        return win32::MMSYSERR_NOMEM;
    }
    d->thread = thread;
    d->thread_handle = thread_handle;
    {
        std::lock_guard lock(g_devices_lock);
        // Entered before the thread starts and before the app learns the handle, so that the first
        // use of the handle finds the device.
        g_devices[{process, d->handle}] = d;
    }
    vm::thread_start(thread);
    if (uint32_t* handle = guest_ptr<uint32_t>(base, phwo).get()) {
        *handle = d->handle;
    }
    // Sent once the handle is stored and the device is in the table, so the callback can already
    // use it.
    notify(*d, win32::WOM_OPEN, 0);
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutClose(uint32_t hwo)
{
    release_ended_threads();
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard lock(d->lock);
        // Headers still queued must first play out or be returned by a reset.
        if (d->queue_count > 0) {
            return win32::WAVERR_STILLPLAYING;
        }
        std::lock_guard table(g_devices_lock);
        // When two threads close the same handle, only the one that removes the entry goes on;
        // tearing down twice would free the record twice.
        if (g_devices.erase({d->process, hwo}) == 0) {
            return win32::MMSYSERR_INVALHANDLE; // closed meanwhile
        }
    }
    // The handle is already invalid for the callback, but its guest record is still allocated, so
    // the address cannot have been given to a new device yet.
    notify(*d, win32::WOM_CLOSE, 0);
    close_device(d);
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutPrepareHeader(uint32_t hwo, uint32_t pwh, uint32_t cbwh)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    win32::wavehdr* header = header_of(*d, pwh);
    if (header == nullptr) {
        return win32::MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(d->lock);
    // Preparing a prepared header again succeeds and changes nothing, even if its length is now
    // different.
    if (entry_of(*d, pwh) != nullptr) {
        return win32::MMSYSERR_NOERROR;
    }
    // An empty header is accepted whatever its data address is.
    if (header->buffer_length != 0 && !guest_range_committed(d->base, header->data, header->buffer_length)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    header_entry* entry = entry_of(*d, 0);
    if (entry == nullptr) {
        TODO_STOP("pwh=0x%08x\n", pwh);
    }
    *entry = header_entry{};
    if (d->converts) {
        const uint32_t stream = guest<waveout_record>(*d, d->handle)->acm_stream;
        auto* acm = static_cast<win32::acmstreamheader*>(vm::process_alloc(d->process, sizeof(win32::acmstreamheader)));
        if (acm == nullptr) {
            return win32::MMSYSERR_NOMEM;
        }
        libc::memset(acm, 0, sizeof *acm);
        const uint32_t acm_address = vm::host_to_guest(d->base, acm);
        acm->src_length = header->buffer_length;
        // The ACM writes the size needed for the converted data straight into dst_length of the
        // new header, which is read back below.
        uint32_t result = acm_stream_size(stream, header->buffer_length,
                                          acm_address + static_cast<uint32_t>(offsetof(win32::acmstreamheader,
                                                                                       dst_length)),
                                          win32::ACM_STREAMSIZEF_SOURCE);
        acm = guest<win32::acmstreamheader>(*d, acm_address);
        const uint32_t capacity = acm->dst_length;
        // One byte more than needed, so that a capacity of 0 still asks for a real block.
        void* buffer =
            result == 0 && capacity <= ACM_BUFFER_LIMIT ? vm::process_alloc(d->process, capacity + 1) : nullptr;
        if (result == 0 && buffer == nullptr) {
            result = win32::MMSYSERR_NOMEM;
        }
        if (result == 0) {
            // Looked up again after the ACM call; a header that is gone by then is prepared with
            // length 0.
            header = header_of(*d, pwh);
            acm->struct_size = sizeof(win32::acmstreamheader);
            acm->src = header != nullptr ? header->data : 0;
            acm->src_length = header != nullptr ? header->buffer_length : 0;
            acm->dst = vm::host_to_guest(d->base, buffer);
            acm->dst_length = capacity;
            result = acm_stream_prepare_header(stream, acm_address, 0);
        }
        if (result != 0) {
            if (buffer != nullptr) {
                vm::process_free(d->process, buffer, 1, FREED_FILL);
            }
            vm::process_free(d->process, guest<void>(*d, acm_address), 1, FREED_FILL);
            return result;
        }
        entry->acm_header = acm_address;
        entry->acm_buffer = vm::host_to_guest(d->base, buffer);
        entry->acm_capacity = capacity;
        entry->acm_source_length = guest<win32::acmstreamheader>(*d, acm_address)->src_length;
    }
    // Set last: until then the slot counts as free, so the error returns above need not undo it.
    entry->pwh = pwh;
    set_header_flags(*d, pwh, win32::WHDR_DONE, win32::WHDR_PREPARED);
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutUnprepareHeader(uint32_t hwo, uint32_t pwh, uint32_t cbwh)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    if (header_of(*d, pwh) == nullptr) {
        return win32::MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(d->lock);
    header_entry* entry = entry_of(*d, pwh);
    // This device does not know the header, so its own flag decides: marked as prepared it is
    // accepted, otherwise it is refused.
    if (entry == nullptr) {
        return (header_of(*d, pwh)->flags & win32::WHDR_PREPARED) != 0 ? win32::MMSYSERR_NOERROR
                                                                        : win32::WAVERR_UNPREPARED;
    }
    // The mixer thread may still have to copy from the header's data or its converted buffer.
    if (entry->queued) {
        return win32::WAVERR_STILLPLAYING;
    }
    if (entry->acm_header != 0) {
        const uint32_t stream = guest<waveout_record>(*d, d->handle)->acm_stream;
        auto* acm = guest<win32::acmstreamheader>(*d, entry->acm_header);
        // The ACM gets the header back with the length it was prepared with: after a prepare of
        // 4000 bytes and a last write of 1000, 4000 is restored.
        acm->src_length = entry->acm_source_length;
        acm_stream_unprepare_header(stream, entry->acm_header, 0);
        vm::process_free(d->process, guest<void>(*d, entry->acm_buffer), 1, FREED_FILL);
        vm::process_free(d->process, guest<void>(*d, entry->acm_header), 1, FREED_FILL);
    }
    *entry = header_entry{};
    set_header_flags(*d, pwh, win32::WHDR_PREPARED, 0);
    return win32::MMSYSERR_NOERROR;
}

// Converts if needed, queues the header, puts what fits into the ring at once and starts the
// buffer. The mixer thread moves the rest. For PCM the app's buffer is read until then, while
// converted data no longer depends on it.
uint32_t _waveOutWrite(uint32_t hwo, uint32_t pwh, uint32_t cbwh)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    win32::wavehdr* header = header_of(*d, pwh);
    if (header == nullptr) {
        return win32::MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(d->lock);
    header_entry* entry = entry_of(*d, pwh);
    // Both are required: the slot kept host-side and the flag in the app's header, which the app
    // can change.
    if (entry == nullptr || (header->flags & win32::WHDR_PREPARED) == 0) {
        return win32::WAVERR_UNPREPARED;
    }
    if (entry->queued) {
        return win32::WAVERR_STILLPLAYING;
    }
    if (d->buffer == nullptr || d->queue_count >= HEADER_SLOTS) {
        return win32::MMSYSERR_ERROR;
    }
    uint32_t source = header->data;
    uint32_t source_bytes = header->buffer_length;
    const uint32_t flags = header->flags;
    const uint32_t loops = header->loops;
    if (entry->acm_header != 0) {
        const uint32_t stream = guest<waveout_record>(*d, d->handle)->acm_stream;
        auto* acm = guest<win32::acmstreamheader>(*d, entry->acm_header);
        acm->src = source;
        // The converted buffer was sized for the length at prepare, so a length raised later is
        // cut: prepared with 4000 and written with 6000, 4000 bytes are converted.
        acm->src_length = std::min(source_bytes, entry->acm_source_length);
        if (acm->src_length != 0 && !guest_range_committed(d->base, source, acm->src_length)) {
            return win32::MMSYSERR_INVALPARAM;
        }
        // Cleared so that the length of an earlier write cannot be taken for this one's.
        acm->dst_length_used = 0;
        const uint32_t converted = acm_stream_convert(stream, entry->acm_header, 0);
        if (converted != 0) {
            LOG_W("%s: acmStreamConvert failed (%u)\n", "_waveOutWrite", converted);
            return converted;
        }
        acm = guest<win32::acmstreamheader>(*d, entry->acm_header);
        source = entry->acm_buffer;
        // The length comes from guest memory, so it is limited to what was allocated.
        source_bytes = std::min(acm->dst_length_used, entry->acm_capacity);
    } else if (source_bytes != 0 && !guest_range_committed(d->base, source, source_bytes)) {
        return win32::MMSYSERR_INVALPARAM;
    }
    header = header_of(*d, pwh);
    header->flags = (header->flags & ~win32::WHDR_DONE) | win32::WHDR_INQUEUE;
    const uint32_t both = win32::WHDR_BEGINLOOP | win32::WHDR_ENDLOOP;
    // Starts from the old entry to keep the header address and the ACM fields; what belongs to a
    // single write is replaced.
    header_entry fresh = *entry;
    fresh.queued = true;
    fresh.source = source;
    fresh.source_bytes = source_bytes;
    // A loop needs both flags on this one header: with loops 3 the data plays three times, with 0
    // or 1 once. A header with just one of the flags plays once.
    fresh.passes = (flags & both) == both && loops > 1 ? loops : 1;
    fresh.fill_offset = 0;
    fresh.fill_passes = 0;
    fresh.started = false;
    fresh.filled = false;
    *entry = fresh;
    d->queue[(d->queue_head + d->queue_count) % HEADER_SLOTS] = index_of(*d, entry);
    d->queue_count += 1;
    // Set before the ring is filled, so that the audio callback wakes the mixer thread as soon as
    // the data is being consumed.
    d->active.store(true);
    fill(*d);
    // A paused device only collects data until it is restarted. The ring is played as a loop, so a
    // buffer that is already playing needs no new start.
    if (vm::sound_buffer_is_paused(d->buffer) == 0 && vm::sound_buffer_is_playing(d->buffer, nullptr) == 0) {
        vm::sound_buffer_play(d->buffer, 1);
    }
    vm::thread_wake(d->thread);
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutPause(uint32_t hwo)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    std::lock_guard lock(d->lock);
    if (d->buffer == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    // The queue and the ring stay as they are, so a restart goes on from the same place.
    vm::sound_pause(d->buffer);
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutRestart(uint32_t hwo)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    std::lock_guard lock(d->lock);
    if (d->buffer == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    vm::sound_buffer_play(d->buffer, 1);
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutReset(uint32_t hwo)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    uint32_t done[HEADER_SLOTS];
    int done_count = 0;
    {
        std::lock_guard lock(d->lock);
        if (d->buffer == nullptr) {
            return win32::MMSYSERR_INVALHANDLE;
        }
        // The audio thread never waits for this device, so stopping here cannot stall it.
        vm::sound_buffer_stop(d->buffer);
        // Every queued header is returned in order, whether it was played, partly played or never
        // reached the ring.
        while (d->queue_count > 0) {
            header_entry& entry = queued_at(*d, 0);
            entry.queued = false;
            d->queue_head = (d->queue_head + 1) % HEADER_SLOTS;
            d->queue_count -= 1;
            set_header_flags(*d, entry.pwh, win32::WHDR_INQUEUE, win32::WHDR_DONE);
            done[done_count++] = entry.pwh;
        }
        // Rewound: the ring is silent and the next write plays from where the mixer stopped.
        zero_ring(*d, 0, RING_FRAMES);
        const int64_t mixed = d->mixed.load();
        // Finds the absolute frame, not before `mixed`, that falls on the buffer's real position.
        // With mixed 70000 the lap starts at 65536: position 4464 gives 70000, while position 100
        // gives 65636, which is behind, so one lap is added for 131172. The scale never runs
        // backwards.
        int64_t resumed = mixed - mixed % RING_FRAMES + vm::sound_buffer_get_position(d->buffer);
        if (resumed < mixed) {
            resumed += RING_FRAMES;
        }
        d->mixed.store(resumed);
        // With all three counts equal the ring is empty, and the next write starts exactly at the
        // play position.
        d->processed = resumed;
        d->written = resumed;
        // The position the app reads starts again from 0, though the absolute frame scale goes on.
        d->played_frames = 0;
        d->active.store(false);
    }
    for (int i = 0; i < done_count; ++i) {
        notify(*d, win32::WOM_DONE, done[i]);
    }
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutGetPosition(uint32_t hwo, uint32_t pmmt, uint32_t cbmmt)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    auto* time = guest_ptr<win32::mmtime>(d->base, pmmt).get();
    // Only the type and the value are written, which take 8 bytes; a caller with a smaller
    // structure is refused.
    if (time == nullptr || cbmmt < 8) {
        return win32::MMSYSERR_INVALPARAM;
    }
    uint64_t frames = 0;
    {
        std::lock_guard lock(d->lock);
        // Finished headers count in full. Of the queued ones only the head can be partly played,
        // since playing follows the queue order.
        frames = d->played_frames;
        if (d->queue_count > 0) {
            const header_entry& entry = queued_at(*d, 0);
            // Measured by `processed`, so the position moves with the mixer thread's cycles. The
            // cap keeps a header that has ended but is still queued from counting more than its
            // own frames.
            if (entry.started && d->processed > entry.start_frame) {
                frames += std::min<uint64_t>(static_cast<uint64_t>(d->processed - entry.start_frame),
                                             total_frames(*d, entry));
            }
        }
    }
    if (time->type == win32::TIME_SAMPLES) {
        time->value = static_cast<uint32_t>(frames);
    } else {
        // Any other type asked for is answered in bytes, and the type is rewritten to tell the
        // caller so.
        time->type = win32::TIME_BYTES;
        // Given in bytes of the app's compressed data, through its average rate: at 22050 Hz and
        // 11025 bytes per second, 44100 frames are 22050 bytes. The product is 64-bit and is cut
        // to 32 bits only at the end.
        time->value = d->converts ? static_cast<uint32_t>(frames * d->source_bytes_per_sec / d->rate)
                                  : static_cast<uint32_t>(frames * d->source_block_align);
    }
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutGetVolume(uint32_t hwo, uint32_t pdwVolume)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    auto* volume = guest_ptr<uint32_t>(d->base, pdwVolume).get();
    if (volume == nullptr) {
        return win32::MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(d->lock);
    if (d->buffer == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    // Scaled to 16 bits and copied into both channel halves: 0.5 gives 0x7FFF and so 0x7FFF7FFF.
    const auto v = static_cast<uint32_t>(vm::sound_buffer_get_volume(d->buffer) * 65535.0f) & 0xFFFF;
    *volume = v * 0x10001;
    return win32::MMSYSERR_NOERROR;
}

uint32_t _waveOutSetVolume(uint32_t hwo, uint32_t dwVolume)
{
    device_ref d = find_device(hwo);
    if (d == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    std::lock_guard lock(d->lock);
    if (d->buffer == nullptr) {
        return win32::MMSYSERR_INVALHANDLE;
    }
    // The low 16 bits become a factor from 0.0 to 1.0: 0xFFFF is full volume, 0x8000 about half.
    vm::sound_buffer_set_volume(d->buffer, static_cast<float>((dwVolume & 0xFFFF) / 65535.0));
    return win32::MMSYSERR_NOERROR;
}

void waveout_process_detach(vm::process_context* process)
{
    // Taken out of the table under the lock and closed after it, because closing joins the mixer
    // threads and may take the same lock. Queued headers are not reported and no WOM_CLOSE is
    // sent.
    std::vector<device_ref> open;
    {
        std::lock_guard lock(g_devices_lock);
        for (auto it = g_devices.begin(); it != g_devices.end();) {
            if (it->first.first == process) {
                open.push_back(it->second);
                it = g_devices.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const device_ref& d : open) {
        close_device(d);
    }
    // Comes last, to release ended threads that have stopped by now; one that still runs stays in
    // the list for a later call.
    release_ended_threads();
}

} // namespace ruk::dll::winmm

// dsound.dll: the sound buffer. Each object owns (or, duplicated, shares) one VM sound_buffer;
// Lock hands out the ring's own guest memory, the mixer plays it on the audio thread and
// signals the notification events there as it consumes the frames they name.
#include "dll/dsound/dsound.h"

#include "devices/sound/sound.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/todo.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/win32/object.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace ruk::dll::dsound {

namespace {

// The interfaces QueryInterface answers, with the entry that serves each. IKsPropertySet has
// an entry but no method of its own, so it is not handed out.
struct answer {
    const guid* iid;
    uint32_t entry;
};
constexpr answer answers[] = {
    {&com::IID_IUnknown, 0},         {&IID_IDirectSoundBuffer, 0},     {&IID_IDirectSoundNotify, 2},
    {&IID_IDirectSoundBuffer8, 1},   {&IID_IDirectSound3DBuffer, 3},   {&IID_IDirectSound3DListener, 4},
};

constexpr uint32_t ENTRY_BYTES = sizeof(com::com_interface_entry);

buffer_fields* fields_of(const com::com_object& object)
{
    return reinterpret_cast<buffer_fields*>(object.fields());
}

int32_t entry_count(const com::com_object& object, uint32_t k)
{
    return vm::atomic_get(&reinterpret_cast<com::com_interface_entry*>(object.host + ENTRY_BYTES * k)->count);
}

// The notification events the mixer found due, signalled by a host thread of their own: the
// audio thread holds the sound lock while it reports, and signalling an event takes the
// Win32 and process locks, which a thread may hold while it waits for the sound lock (a
// process ending takes its buffers down under its process lock). The audio thread only
// queues; it never allocates nor waits for anything but the queue's short lock.
struct signal_queue {
    struct item {
        const buffer_state* state;
        uint32_t event;
    };
    static constexpr size_t CAPACITY = 4096;
    std::mutex lock;
    std::condition_variable ready;
    std::vector<item> items;
    std::once_flag started;
};

// Never destroyed: the signalling thread may outlive every other static.
signal_queue& signals()
{
    static auto* queue = [] {
        auto* made = new signal_queue;
        made->items.reserve(signal_queue::CAPACITY);
        return made;
    }();
    return *queue;
}

void signal_loop()
{
    signal_queue& queue = signals();
    std::vector<signal_queue::item> batch;
    batch.reserve(signal_queue::CAPACITY);
    for (;;) {
        {
            std::unique_lock lock(queue.lock);
            queue.ready.wait(lock, [&] { return !queue.items.empty(); });
            batch.swap(queue.items);
        }
        for (const signal_queue::item& item : batch) {
            kernel32::kernel32_set_event(item.event);
        }
        batch.clear();
    }
}

// Starts the signalling thread once, before the first buffer can report.
void start_signals()
{
    signal_queue& queue = signals();
    std::call_once(queue.started, [] { std::thread(signal_loop).detach(); });
}

void post_signal(const buffer_state* state, uint32_t event)
{
    signal_queue& queue = signals();
    {
        std::lock_guard lock(queue.lock);
        if (queue.items.size() >= signal_queue::CAPACITY) {
            return; // the thread is far behind: the event is signalled already many times over
        }
        queue.items.push_back({state, event});
    }
    queue.ready.notify_one();
}

// Drops what a buffer that is going has still queued.
void forget_signals(const buffer_state* state)
{
    signal_queue& queue = signals();
    std::lock_guard lock(queue.lock);
    std::erase_if(queue.items, [&](const signal_queue::item& item) { return item.state == state; });
}

// Called by the mixer on the audio thread, under the sound lock, for each range of frames
// it consumed: every event whose position lies in the range is queued for signalling.
int notify_callback(void* user_data, int32_t first, int32_t count)
{
    auto* state = static_cast<buffer_state*>(user_data);
    const uint32_t block_align = state->block_align.load(std::memory_order_relaxed);
    for (const std::atomic<uint64_t>& cell : state->notify) {
        const uint64_t entry = cell.load(std::memory_order_acquire);
        const auto event = static_cast<uint32_t>(entry >> 32);
        if (event == 0) {
            continue;
        }
        const auto frame = static_cast<int32_t>(static_cast<uint32_t>(entry) / block_align);
        if (first <= frame && frame < first + count) {
            post_signal(state, event);
        }
    }
    return 0;
}

// Takes the ring away from the buffer and destroys it: nothing plays or fires after this.
void drop_sound(buffer_state* state)
{
    vm::sound_buffer* sound;
    {
        std::lock_guard lock(state->lock);
        sound = state->sound;
        state->sound = nullptr;
    }
    if (sound != nullptr) {
        vm::sound_buffer_stop(sound);
        vm::sound_buffer_destroy(sound);
        forget_signals(state);
    }
}

// Runs `body` (buffer_state&, sound_buffer*) with the buffer's ring held; DSERR_INVALIDCALL
// once the ring is gone.
template <typename Body>
uint32_t with_sound(const buffer_this& thiz, Body body)
{
    buffer_state* state = thiz.payload<buffer_state>();
    std::lock_guard lock(state->lock);
    if (state->sound == nullptr) {
        return DSERR_INVALIDCALL;
    }
    return body(*state, state->sound);
}

// AddRef through entry k of the object at `object`.
void addref_entry(uint32_t object, uint32_t k)
{
    com::com_object entry;
    if (com::com_resolve(object + ENTRY_BYTES * k, com::com_model::class_model, &CDirectSoundBuffer::info, &entry)) {
        com::com_class_addref_entry(entry);
    }
}

// Reads what a secondary buffer's format must say. DS_OK, DSERR_INVALIDPARAM for a format
// that cannot describe a buffer; an unsupported encoding stops the thread.
uint32_t read_format(guest_ptr<const waveformatex> format, waveformatex* out)
{
    // Its first 16 bytes: cbSize is not read.
    *out = {};
    if (!guest_copy_in(format.address(), out, offsetof(waveformatex, extra_size))) {
        return DSERR_INVALIDPARAM;
    }
    if (out->format_tag != WAVE_FORMAT_PCM) {
        TODO_STOP(todo_for{"create"}, "desc->lpwfxFormat->wFormatTag=0x%04x\n", out->format_tag);
    }
    if (out->bits_per_sample != 8 && out->bits_per_sample != 16) {
        TODO_STOP(todo_for{"create"}, "desc->lpwfxFormat->wBitsPerSample=%u\n", out->bits_per_sample);
    }
    return DS_OK;
}

// The checks every format of a buffer passes: 1 to 8 channels, a block align that agrees
// with them, a rate the mixer converts.
bool format_usable(const waveformatex& format)
{
    return format.channels >= 1 && format.channels <= 8 &&
           format.block_align == format.bits_per_sample / 8 * format.channels &&
           format.samples_per_sec >= DSBFREQUENCY_MIN && format.samples_per_sec <= DSBFREQUENCY_MAX;
}

int32_t sample_format_of(uint16_t bits)
{
    return bits == 8 ? vm::SOUND_FORMAT_U8 : vm::SOUND_FORMAT_S16;
}

// Makes the object around a state whose ring is made and hands out its IDirectSoundBuffer
// (count 1). The state is the object's from here on, or freed on failure.
uint32_t make_object(buffer_state* state, uint32_t* out)
{
    uint32_t object = com::com_class_create(CDirectSoundBuffer::info, state);
    if (object == 0) {
        free_buffer_state(state);
        return DSERR_OUTOFMEMORY;
    }
    com::com_object resolved;
    if (!com::com_resolve(object, com::com_model::class_model, &CDirectSoundBuffer::info, &resolved)) {
        return DSERR_OUTOFMEMORY;
    }
    buffer_fields* fields = fields_of(resolved);
    fields->desc = state->desc;
    fields->caps = {sizeof(dsbcaps), state->desc.flags, state->buffer_bytes, 0, 0};
    fields->block_align = state->block_align.load();
    *out = object;
    com::com_class_addref_entry(resolved);
    return DS_OK;
}

// A new state with a fresh silent ring for the description and format given.
uint32_t new_state(const dsbufferdesc& desc, const waveformatex& format, uint32_t buffer_bytes, bool primary,
                   buffer_state** out)
{
    const uint32_t block_align = format.bits_per_sample / 8u * format.channels;
    const uint32_t frames = buffer_bytes / block_align;
    if (frames == 0) {
        return DSERR_INVALIDPARAM;
    }
    auto* state = new buffer_state;
    state->desc = desc;
    state->buffer_bytes = buffer_bytes;
    state->block_align = block_align;
    state->primary = primary;
    start_signals();
    state->format.resize(sizeof(waveformatex));
    libc::memcpy(state->format.data(), &format, sizeof(waveformatex));
    state->sound = vm::sound_create_buffer(static_cast<int32_t>(format.samples_per_sec), format.channels,
                                           sample_format_of(format.bits_per_sample), vm::VOLUME_CHANNEL_WAVE,
                                           static_cast<int32_t>(frames), &notify_callback, state);
    if (state->sound == nullptr) {
        LOG_E("failed to allocate sound buffer\n");
        delete state;
        return DSERR_OUTOFMEMORY;
    }
    *out = state;
    return DS_OK;
}

const waveformatex& format_of(const buffer_state& state)
{
    return *reinterpret_cast<const waveformatex*>(state.format.data());
}

} // namespace

void free_buffer_state(void* payload)
{
    auto* state = static_cast<buffer_state*>(payload);
    drop_sound(state);
    delete state;
}

uint32_t buffer_create(guest_ptr<const dsbufferdesc> lpcDSBufferDesc, guest_ptr<uint32_t> lplpDirectSoundBuffer)
{
    uint32_t* out = lplpDirectSoundBuffer.get();
    uint8_t* base = lpcDSBufferDesc.memory_base();
    const uint32_t at = lpcDSBufferDesc.address();
    // The first DirectSound's description ends before the 3-D algorithm.
    dsbufferdesc desc{};
    if (out == nullptr ||
        (!guest_load(at, &desc) && !guest_copy_in(at, &desc, DSBUFFERDESC_FIRST_SIZE))) {
        return DSERR_INVALIDPARAM;
    }

    waveformatex format{};
    uint32_t buffer_bytes;
    const bool primary = (desc.flags & DSBCAPS_PRIMARYBUFFER) != 0;
    if (primary) {
        if (desc.format != 0) {
            TODO_STOP(todo_for{"create"}, "desc->lpwfxFormat=0x%08x\n", desc.format);
        }
        buffer_bytes = 0x8000;
        format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    } else {
        if (desc.buffer_bytes < DSBSIZE_MIN || desc.buffer_bytes > DSBSIZE_MAX || desc.format == 0) {
            return DSERR_INVALIDPARAM;
        }
        const uint32_t result = read_format(guest_ptr<const waveformatex>(base, desc.format), &format);
        if (result != DS_OK || !format_usable(format)) {
            return DSERR_INVALIDPARAM;
        }
        buffer_bytes = desc.buffer_bytes;
    }
    buffer_state* state = nullptr;
    const uint32_t result = new_state(desc, format, buffer_bytes, primary, &state);
    if (result != DS_OK) {
        return result;
    }
    return make_object(state, out);
}

uint32_t buffer_duplicate(uint32_t pDSBufferOriginal, guest_ptr<uint32_t> ppDSBufferDuplicate)
{
    com::com_object original;
    uint32_t* out = ppDSBufferDuplicate.get();
    if (out == nullptr || !com::com_resolve(pDSBufferOriginal, com::com_model::class_model, &CDirectSoundBuffer::info,
                                            &original)) {
        return DSERR_INVALIDPARAM;
    }
    auto* source = static_cast<buffer_state*>(original.payload);
    auto* state = new buffer_state;
    {
        std::lock_guard lock(source->lock);
        if (source->sound == nullptr) {
            delete state;
            return DSERR_INVALIDCALL;
        }
        state->desc = source->desc;
        state->buffer_bytes = source->buffer_bytes;
        state->block_align = source->block_align.load();
        state->primary = source->primary;
        state->format = source->format;
        // The duplicate plays the original's samples, as the app's later writes to either.
        state->sound = vm::sound_create_buffer_sharing(
            source->sound, static_cast<int32_t>(format_of(*source).samples_per_sec), vm::VOLUME_CHANNEL_WAVE,
            &notify_callback, state);
    }
    if (state->sound == nullptr) {
        LOG_E("failed to allocate sound buffer\n");
        delete state;
        return DSERR_OUTOFMEMORY;
    }
    return make_object(state, out);
}

// ---- IUnknown, on every entry ----

uint32_t CDirectSoundBuffer_QueryInterface(buffer_this thiz, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    guid iid;
    uint32_t* out = ppv.get();
    if (out == nullptr || !com::guid_read(riid, &iid)) {
        return DSERR_INVALIDPARAM;
    }
    for (const answer& a : answers) {
        if (com::guid_equal(&iid, a.iid)) {
            *out = thiz->address + ENTRY_BYTES * a.entry;
            addref_entry(thiz->address, a.entry);
            return DS_OK;
        }
    }
    const guid& v = iid;
    TODO_NOTE("{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n", v.data1, v.data2, v.data3, v.data4[0],
              v.data4[1], v.data4[2], v.data4[3], v.data4[4], v.data4[5], v.data4[6], v.data4[7]);
    *out = 0;
    return E_NOINTERFACE;
}

uint32_t CDirectSoundBuffer_AddRef(buffer_count_this thiz)
{
    return com::com_class_addref_entry(thiz.object());
}

// Release lowers the entry's count; when neither buffer interface is held any longer the
// ring goes (the object may live on through IDirectSoundNotify); then the object's count.
uint32_t CDirectSoundBuffer_Release(buffer_count_this thiz)
{
    const com::com_object& object = thiz.object();
    const int32_t left = vm::atomic_add(object.entry_count(), -1) - 1;
    const int32_t buffer_count = entry_count(object, 0);
    if (buffer_count <= 0 && entry_count(object, 1) <= 0) {
        drop_sound(thiz.payload<buffer_state>());
    }
    LOG_D("%s: ref_cnt=%d (%d)\n", "ruk::dll::dsound::com_CDirectSoundBuffer::release",
          vm::atomic_get(object.count()) - 1, buffer_count);
    com::com_class_release_object(object);
    return static_cast<uint32_t>(left);
}

// ---- IDirectSoundBuffer ----

uint32_t CDirectSoundBuffer_GetCaps(buffer_this thiz, guest_ptr<dsbcaps> pDSBufferCaps)
{
    dsbcaps* caps = pDSBufferCaps.get();
    if (caps == nullptr || caps->size != sizeof(dsbcaps)) {
        return DSERR_INVALIDPARAM;
    }
    const buffer_state* state = thiz.payload<buffer_state>();
    *caps = {sizeof(dsbcaps), state->desc.flags, state->buffer_bytes, 0, 0};
    return DS_OK;
}

uint32_t CDirectSoundBuffer_GetCurrentPosition(buffer_this thiz, guest_ptr<uint32_t> pdwCurrentPlayCursor,
                                               guest_ptr<uint32_t> pdwCurrentWriteCursor)
{
    uint32_t* play_out = pdwCurrentPlayCursor.get();
    uint32_t* write_out = pdwCurrentWriteCursor.get();
    if ((play_out == nullptr && !pdwCurrentPlayCursor.is_null()) ||
        (write_out == nullptr && !pdwCurrentWriteCursor.is_null())) {
        return DSERR_INVALIDPARAM;
    }
    return with_sound(thiz, [&](buffer_state& state, vm::sound_buffer* sound) {
        const uint32_t play = static_cast<uint32_t>(vm::sound_buffer_get_position(sound)) * state.block_align.load();
        if (play_out != nullptr) {
            *play_out = play;
        }
        if (write_out != nullptr) {
            *write_out = (play + 8192) % state.buffer_bytes;
        }
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_GetFormat(buffer_this thiz, guest_ptr<uint8_t> pwfxFormat, uint32_t dwSizeAllocated,
                                      guest_ptr<uint32_t> pdwSizeWritten)
{
    const buffer_state* state = thiz.payload<buffer_state>();
    auto n = static_cast<uint32_t>(state->format.size());
    uint32_t* written = pdwSizeWritten.get();
    if (written == nullptr && !pdwSizeWritten.is_null()) {
        return DSERR_INVALIDPARAM;
    }
    if (!pwfxFormat.is_null()) {
        n = std::min(n, dwSizeAllocated);
        uint8_t* to = pwfxFormat.get(n);
        if (to == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        libc::memcpy(to, state->format.data(), n);
    }
    if (written != nullptr) {
        *written = n;
    }
    return DS_OK;
}

uint32_t CDirectSoundBuffer_GetVolume(buffer_this thiz, guest_ptr<int32_t> plVolume)
{
    int32_t* out = plVolume.get();
    if (out == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    return with_sound(thiz, [&](buffer_state&, vm::sound_buffer* sound) {
        const float v = vm::sound_buffer_get_volume(sound);
        if (v >= 1.0f) {
            *out = 0;
        } else if (v <= 0.0f) {
            *out = DSBVOLUME_MIN;
        } else {
            *out = static_cast<int32_t>(std::log10(v) * 2000.0f);
        }
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_GetPan(buffer_this thiz, guest_ptr<int32_t> plPan)
{
    int32_t* out = plPan.get();
    if (out == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    LOG_W("%s: [STUB] return DS_OK (*lplPan=0)\n", "_GetPan");
    *out = 0;
    return DS_OK;
}

uint32_t CDirectSoundBuffer_GetFrequency(buffer_this thiz, guest_ptr<uint32_t> pdwFrequency)
{
    uint32_t* out = pdwFrequency.get();
    if (out == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    return with_sound(thiz, [&](buffer_state&, vm::sound_buffer* sound) {
        *out = static_cast<uint32_t>(vm::sound_buffer_get_rate(sound));
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_GetStatus(buffer_this thiz, guest_ptr<uint32_t> pdwStatus)
{
    uint32_t* out = pdwStatus.get();
    if (out == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    return with_sound(thiz, [&](buffer_state&, vm::sound_buffer* sound) {
        uint8_t loop = 0;
        const bool playing = vm::sound_buffer_is_playing(sound, &loop) != 0;
        *out = playing ? DSBSTATUS_PLAYING | (loop != 0 ? DSBSTATUS_LOOPING : 0) : 0;
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_Lock(buffer_this thiz, uint32_t dwOffset, uint32_t dwBytes, guest_ptr<uint32_t> ppvAudioPtr1,
                                 guest_ptr<uint32_t> pdwAudioBytes1, guest_ptr<uint32_t> ppvAudioPtr2,
                                 guest_ptr<uint32_t> pdwAudioBytes2, uint32_t dwFlags)
{
    uint32_t* pointer1 = ppvAudioPtr1.get();
    uint32_t* bytes1 = pdwAudioBytes1.get();
    uint32_t* pointer2 = ppvAudioPtr2.get();
    uint32_t* bytes2 = pdwAudioBytes2.get();
    if (pointer1 == nullptr || bytes1 == nullptr || (pointer2 == nullptr && !ppvAudioPtr2.is_null()) ||
        (bytes2 == nullptr && !pdwAudioBytes2.is_null())) {
        return DSERR_INVALIDPARAM;
    }
    return with_sound(thiz, [&](buffer_state& state, vm::sound_buffer* sound) -> uint32_t {
        const uint32_t block_align = state.block_align.load();
        uint32_t offset = dwOffset;
        uint32_t bytes = dwBytes;
        uint32_t flags = dwFlags;
        if ((flags & DSBLOCK_FROMWRITECURSOR) != 0) {
            const uint32_t play = static_cast<uint32_t>(vm::sound_buffer_get_position(sound)) * block_align;
            offset = (play + 8192) % state.buffer_bytes;
            flags &= ~DSBLOCK_FROMWRITECURSOR;
        }
        if ((flags & DSBLOCK_ENTIREBUFFER) != 0) {
            bytes = state.buffer_bytes;
            offset = 0;
            flags &= ~DSBLOCK_ENTIREBUFFER;
        }
        if (flags != 0) {
            TODO_STOP(todo_for{"_Lock"}, "dwFlags=0x%08x\n", flags);
        }
        if (state.primary) {
            TODO_STOP(todo_for{"_Lock"}, "lock primary buffer\n");
        }
        // The ring is handed out once around at most.
        if (bytes > state.buffer_bytes || offset >= state.buffer_bytes ||
            offset / block_align >= static_cast<uint32_t>(sound->length)) {
            return DSERR_INVALIDPARAM;
        }
        void* part1 = nullptr;
        void* part2 = nullptr;
        int32_t frames1 = 0;
        int32_t frames2 = 0;
        if (vm::sound_buffer_lock(sound, static_cast<int32_t>(offset / block_align),
                                  static_cast<int32_t>(bytes / block_align), &part1, &frames1, &part2,
                                  &frames2) != 0) {
            LOG_E("failed to lock\n");
            return DSERR_INVALIDPARAM;
        }
        const uint8_t* base = ppvAudioPtr1.memory_base();
        *pointer1 = vm::host_to_guest(base, part1);
        *bytes1 = static_cast<uint32_t>(frames1) * block_align;
        if (pointer2 != nullptr) {
            *pointer2 = part2 != nullptr ? vm::host_to_guest(base, part2) : 0;
        }
        if (bytes2 != nullptr) {
            *bytes2 = static_cast<uint32_t>(frames2) * block_align;
        }
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_Play(buffer_this thiz, uint32_t dwReserved1, uint32_t dwPriority, uint32_t dwFlags)
{
    const bool loop = (dwFlags & DSBPLAY_LOOPING) != 0;
    buffer_fields* fields = fields_of(thiz.object());
    return with_sound(thiz, [&](buffer_state&, vm::sound_buffer* sound) {
        fields->play_flags |= 1u | (loop ? 4u : 0u);
        vm::sound_buffer_play(sound, loop ? 1 : 0);
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_SetCurrentPosition(buffer_this thiz, uint32_t dwNewPosition)
{
    return with_sound(thiz, [&](buffer_state& state, vm::sound_buffer* sound) {
        const uint32_t frame = dwNewPosition / state.block_align.load();
        if (frame >= static_cast<uint32_t>(sound->length)) {
            return DSERR_INVALIDPARAM;
        }
        vm::sound_buffer_set_position(sound, static_cast<int32_t>(frame));
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_SetFormat(buffer_this thiz, guest_ptr<const waveformatex> pcfxFormat)
{
    const waveformatex* given = pcfxFormat.get();
    if (given == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    waveformatex format;
    libc::memcpy(&format, given, sizeof format);
    if (format.format_tag != WAVE_FORMAT_PCM && format.format_tag != WAVE_FORMAT_EXTENSIBLE) {
        TODO_STOP("pcfxFormat->wFormatTag=0x%04x\n", format.format_tag);
    }
    if (format.bits_per_sample != 8 && format.bits_per_sample != 16) {
        TODO_STOP("pcfxFormat->wBitsPerSample=%u\n", format.bits_per_sample);
    }
    const uint32_t size = sizeof(waveformatex) + format.extra_size;
    const uint8_t* whole = guest_ptr<const uint8_t>(pcfxFormat.memory_base(), pcfxFormat.address()).get(size);
    if (whole == nullptr || !format_usable(format)) {
        return DSERR_INVALIDPARAM;
    }
    std::vector<uint8_t> copy(whole, whole + size);
    return with_sound(thiz, [&](buffer_state& state, vm::sound_buffer* sound) {
        if (vm::sound_buffer_set_format(sound, static_cast<int32_t>(format.samples_per_sec), format.channels,
                                        sample_format_of(format.bits_per_sample)) != 0) {
            LOG_E("failed to set format\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
        state.format = std::move(copy);
        state.block_align = format.bits_per_sample / 8u * format.channels;
        fields_of(thiz.object())->block_align = state.block_align.load();
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_SetVolume(buffer_this thiz, int32_t lVolume)
{
    float volume;
    if (lVolume >= DSBVOLUME_MAX) {
        volume = 1.0f;
    } else if (lVolume <= DSBVOLUME_MIN) {
        volume = 0.0f;
    } else {
        volume = static_cast<float>(std::pow(10.0, lVolume / 2000.0));
    }
    return with_sound(thiz, [&](buffer_state&, vm::sound_buffer* sound) {
        vm::sound_buffer_set_volume(sound, volume);
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_SetPan(buffer_this thiz, int32_t lPan)
{
    LOG_W("%s: [STUB] return DS_OK (lPan=%d)\n", "_SetPan", lPan);
    return DS_OK;
}

uint32_t CDirectSoundBuffer_SetFrequency(buffer_this thiz, uint32_t dwFrequency)
{
    return with_sound(thiz, [&](buffer_state& state, vm::sound_buffer* sound) {
        const uint32_t rate = dwFrequency == DSBFREQUENCY_ORIGINAL ? format_of(state).samples_per_sec : dwFrequency;
        if (rate < DSBFREQUENCY_MIN || rate > DSBFREQUENCY_MAX) {
            return DSERR_INVALIDPARAM;
        }
        if (vm::sound_buffer_set_rate(sound, static_cast<int32_t>(rate)) != 0) {
            TODO_STOP(todo_for{"_SetFrequency"}, "dwFrequency=%u\n", dwFrequency);
        }
        return DS_OK;
    });
}

uint32_t CDirectSoundBuffer_Stop(buffer_this thiz)
{
    uint32_t stop_events[DSBNOTIFY_MAX];
    uint32_t count = 0;
    const uint32_t result = with_sound(thiz, [&](buffer_state& state, vm::sound_buffer* sound) {
        vm::sound_buffer_stop(sound);
        for (const std::atomic<uint64_t>& cell : state.notify) {
            const uint64_t entry = cell.load(std::memory_order_acquire);
            if (static_cast<uint32_t>(entry) == DSBPN_OFFSETSTOP && (entry >> 32) != 0) {
                stop_events[count++] = static_cast<uint32_t>(entry >> 32);
            }
        }
        return DS_OK;
    });
    for (uint32_t i = 0; i < count; ++i) {
        kernel32::_SetEvent(stop_events[i]);
    }
    return result;
}

uint32_t CDirectSoundBuffer_Unlock(buffer_this thiz, uint32_t pvAudioPtr1, uint32_t dwAudioBytes1, uint32_t pvAudioPtr2,
                                   uint32_t dwAudioBytes2)
{
    // The samples are in the ring already.
    return DS_OK;
}

uint32_t CDirectSoundBuffer_Restore(buffer_this thiz)
{
    LOG_W("%s: [STUB] return DS_OK\n", "_Restore");
    return DS_OK;
}

// ---- IDirectSoundNotify ----

uint32_t CDirectSoundBuffer_SetNotificationPositions(buffer_this thiz, uint32_t dwPositionNotifies,
                                                     guest_ptr<const dsbpositionnotify> pcPositionNotifies)
{
    if (dwPositionNotifies > DSBNOTIFY_MAX) {
        TODO_STOP("dwPositionNotifies=%u\n", dwPositionNotifies);
    }
    if (dwPositionNotifies == 0) {
        return DS_OK;
    }
    const dsbpositionnotify* given = pcPositionNotifies.get(dwPositionNotifies);
    if (given == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    dsbpositionnotify entries[DSBNOTIFY_MAX];
    libc::memcpy(entries, given, sizeof(dsbpositionnotify) * dwPositionNotifies);
    buffer_state* state = thiz.payload<buffer_state>();
    buffer_fields* fields = fields_of(thiz.object());
    for (uint32_t i = 0; i < dwPositionNotifies; ++i) {
        dsbpositionnotify entry = entries[i];
        if (entry.event != 0) {
            // A handle that names no event never fires.
            vm::win32_object* object = vm::win32_reference(entry.event);
            const bool event = object != nullptr && object->type == vm::WIN32_OBJECT_EVENT;
            if (object != nullptr) {
                vm::win32_unreference(object, entry.event);
            }
            if (!event) {
                LOG_W("%s: no event 0x%08x at offset %u, skipped\n", "_SetNotificationPositions", entry.event,
                      entry.offset);
                entry.event = 0;
            }
        }
        state->notify[i].store(entry.offset | uint64_t{entry.event} << 32, std::memory_order_release);
        fields->notify[i] = entry;
    }
    return DS_OK;
}

// ---- IDirectSound3DListener ----

uint32_t CDirectSoundBuffer_SetAllParameters(buffer_this thiz, uint32_t pcListener, uint32_t dwApply)
{
    LOG_W("%s: [STUB] return DS_OK (dwApply=0x%08x)\n", "_SetAllParameters", dwApply);
    return DS_OK;
}

} // namespace ruk::dll::dsound

// Sound buffers: rings of PCM frames that the mixer reads at their play position.
#include "devices/sound/sound_internal.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/memory/heap.h"

#include <algorithm>
#include <atomic>

namespace ruk::vm {

namespace {

// Builds the converter from the source format to the device's format. SDL takes the channel
// count as a byte, so counts it cannot hold are refused here.
int build_converter(SDL_AudioCVT* converter, int32_t sample_format, int32_t channels, int32_t rate)
{
    // Without this test the cast below would wrap: 258 channels would become 2 and build a
    // converter for the wrong layout. The error text is set because callers log SDL_GetError on a
    // negative result.
    if (channels < 1 || channels > 8) {
        SDL_SetError("Invalid source channels");
        return -1;
    }
    // The result is 0 when source and device formats already match, 1 when conversion is needed
    // and negative on failure; callers use the 0 to pick the ratio.
    return SDL_BuildAudioCVT(converter, sound_format_to_sdl(sample_format), static_cast<Uint8>(channels), rate,
                             AUDIO_S16LSB, SOUND_OUTPUT_CHANNELS, SOUND_OUTPUT_RATE);
}

// Lets go of the buffer's ring under the sound lock: the last buffer on a ring frees it.
int release_ring_locked(sound_buffer* buffer)
{
    int result = 0;
    // A null ring_users means that this buffer alone owns the ring. Otherwise the count decides:
    // with two buffers the first release lowers it from 2 to 1 and leaves ring and count to the
    // other, and the second reaches 0 and frees both. A count that has dropped to 1 stays in place
    // until then.
    if (buffer->ring_users != nullptr) {
        if (--*buffer->ring_users == 0) {
            libc::free(buffer->ring_users);
            result = heap_free(g_sound_heap, buffer->ring, 0, 0);
        }
        buffer->ring_users = nullptr;
    } else if (buffer->ring != nullptr) {
        result = heap_free(g_sound_heap, buffer->ring, 0, 0);
    }
    buffer->ring = nullptr;
    return result;
}

// The format change under the sound lock. The converter is built before anything changes, so
// a failure leaves the buffer as it was.
int set_format_locked(sound_buffer* buffer, int32_t rate, int32_t channels, int32_t sample_format)
{
    // Asked for one channel, this gives the bytes of a single sample. The channel count is
    // multiplied in further down, after build_converter has limited it to 1..8.
    int32_t bytes_per_frame = sound_bytes_per_frame(sample_format, 1);
    if (bytes_per_frame < 0) {
        LOG_E("invalid sample format: %d\n", sample_format);
        return -1;
    }
    SDL_AudioCVT converter{};
    int built = build_converter(&converter, sample_format, channels, rate);
    if (built < 0) {
        LOG_E("failed to build convert (%s)\n", SDL_GetError());
        return -1;
    }
    bytes_per_frame *= channels;
    // A negative length counts as 0. An empty ring still gets an allocation of 1 byte, so a null
    // pointer below can only mean failure.
    uint64_t size = static_cast<uint64_t>(std::max(buffer->length, 0)) * static_cast<uint64_t>(bytes_per_frame);
    auto* ring = static_cast<uint8_t*>(g_sound_heap != nullptr ? heap_alloc(g_sound_heap, size != 0 ? size : 1)
                                                               : nullptr);
    if (ring == nullptr) {
        LOG_E("failed to create a sound buffer\n");
        return -1;
    }
    // The old ring goes only now that the new one exists. If it was shared, the other buffers keep
    // playing it and this buffer leaves the group with a ring of its own, so its earlier frames
    // are not carried over.
    release_ring_locked(buffer);
    libc::memset(ring, 0, size);
    buffer->ring = ring;
    buffer->rate = rate;
    buffer->channels = channels;
    buffer->sample_format = sample_format;
    buffer->bytes_per_frame = bytes_per_frame;
    // The old position counted frames of the previous ring, so playback starts again at frame 0.
    SDL_AtomicSet(&buffer->position, 0);
    buffer->converter = converter;
    buffer->ratio = built == 0 ? 1.0 : converter.len_ratio;
    return 0;
}

void report(sound_buffer* buffer, int32_t first, int32_t count)
{
    // Runs inside sound_buffer_read, so the sound lock is held. The callback is optional and its
    // result is ignored.
    if (buffer->consumed != nullptr) {
        buffer->consumed(buffer->user_data, first, count);
    }
}

// Lets go of the ring; the record itself is host memory and is freed by the caller.
int free_ring(sound_buffer* buffer)
{
    std::lock_guard lock(g_sound_lock);
    return release_ring_locked(buffer);
}

} // namespace

sound_buffer* sound_create_buffer(int32_t rate, int32_t channels, int32_t sample_format, int32_t volume_channel,
                                  int32_t length, sound_buffer_consumed_fn consumed, void* user_data)
{
    // The first producer opens the device; without one it is made all the same, and silent.
    sound_open_device();
    int index = -1;
    {
        std::lock_guard lock(g_sound_lock);
        for (int i = 0; i < SOUND_BUFFER_COUNT; ++i) {
            if (g_sound_buffers[i] == nullptr) {
                // The marker claims the entry so that the record can be allocated without the
                // lock: a second creation sees a non-null entry and moves on. Each way out below
                // must replace it with the finished buffer or with null, or the entry is lost for
                // good.
                g_sound_buffers[i] = SOUND_BUFFER_RESERVED;
                index = i;
                break;
            }
        }
    }
    if (index < 0) {
        LOG_E("too many sound slots\n");
        return nullptr;
    }
    // The record holds the callback, its user data and the ring pointer the mixer thread
    // follows, so it is host memory; only the ring (which producers hand to the guest) lies
    // in the sound heap.
    auto* buffer = static_cast<sound_buffer*>(g_sound_heap != nullptr ? libc::calloc(1, sizeof(sound_buffer))
                                                                      : nullptr);
    if (buffer == nullptr) {
        LOG_E("failed to create a sound buffer\n");
        std::lock_guard lock(g_sound_lock);
        g_sound_buffers[index] = nullptr;
        return nullptr;
    }
    // The record comes zeroed from calloc, so the state is already SOUND_STATE_STOPPED, the
    // position 0 and ring null; set_format_locked relies on the null ring when it releases the old
    // one.
    buffer->id = index + 1;
    buffer->length = length;
    buffer->consumed = consumed;
    buffer->user_data = user_data;

    // A rate or channel count of 0 selects the device's own value, so 0, 0 and
    // SOUND_FORMAT_DEFAULT give 48 kHz, stereo, signed 16-bit, which needs no conversion.
    rate = rate == 0 ? SOUND_OUTPUT_RATE : rate;
    channels = channels == 0 ? SOUND_OUTPUT_CHANNELS : channels;
    sample_format = sample_format == SOUND_FORMAT_DEFAULT ? SOUND_FORMAT_S16 : sample_format;
    {
        std::lock_guard lock(g_sound_lock);
        if (set_format_locked(buffer, rate, channels, sample_format) == 0) {
            buffer->volume_channel = volume_channel;
            buffer->volume = 1.0f;
            // The buffer enters the table last, with volume and format set and the lock still
            // held, so no other holder of the lock finds it half filled.
            g_sound_buffers[index] = buffer;
            return buffer;
        }
    }
    LOG_E("failed to set the slot's format\n");
    {
        std::lock_guard lock(g_sound_lock);
        g_sound_buffers[index] = nullptr;
        SDL_AtomicSet(&buffer->state, SOUND_STATE_STOPPED);
    }
    free_ring(buffer);
    libc::free(buffer);
    return nullptr;
}

sound_buffer* sound_create_buffer_sharing(sound_buffer* source, int32_t rate, int32_t volume_channel,
                                          sound_buffer_consumed_fn consumed, void* user_data)
{
    // Both allocations are made before the lock is taken. The counter may turn out to be unneeded,
    // because the source may already have one from an earlier sharing.
    auto* users = static_cast<int32_t*>(libc::calloc(1, sizeof(int32_t)));
    auto* buffer = static_cast<sound_buffer*>(libc::calloc(1, sizeof(sound_buffer)));
    int index = -1;
    if (users != nullptr && buffer != nullptr) {
        std::lock_guard lock(g_sound_lock);
        // No reservation marker is needed here: the search and the final store happen under one
        // hold of the lock.
        for (int i = 0; i < SOUND_BUFFER_COUNT; ++i) {
            if (g_sound_buffers[i] == nullptr) {
                index = i;
                break;
            }
        }
        SDL_AudioCVT converter{};
        // The converter is built from the source's format but with this buffer's rate, so two
        // buffers can play one ring at different speeds. A full table or a source without a ring
        // takes the failure path before anything is changed.
        int built = index >= 0 && source->ring != nullptr
                        ? build_converter(&converter, source->sample_format, source->channels, rate)
                        : -1;
        if (built >= 0) {
            buffer->id = index + 1;
            buffer->rate = rate;
            buffer->channels = source->channels;
            buffer->bytes_per_frame = source->bytes_per_frame;
            buffer->length = source->length;
            buffer->sample_format = source->sample_format;
            buffer->volume_channel = volume_channel;
            buffer->volume = 1.0f;
            buffer->converter = converter;
            buffer->ratio = built == 0 ? 1.0 : converter.len_ratio;
            buffer->consumed = consumed;
            buffer->user_data = user_data;
            // The first sharing gives the source a counter that starts at 1 for the source itself;
            // the increment below makes it 2. A third buffer finds the counter and makes it 3.
            // Clearing `users` marks the counter as handed over, so the free below releases only
            // an unused one.
            if (source->ring_users == nullptr) {
                *users = 1;
                source->ring_users = users;
                users = nullptr;
            }
            buffer->ring = source->ring;
            buffer->ring_users = source->ring_users;
            ++*buffer->ring_users;
            g_sound_buffers[index] = buffer;
            libc::free(users);
            return buffer;
        }
    }
    // The index is also -1 when an allocation failed and the search never ran, so both pointers
    // are tested before the table is reported as full.
    if (index < 0 && users != nullptr && buffer != nullptr) {
        LOG_E("too many sound slots\n");
    } else {
        LOG_E("failed to create a sound buffer\n");
    }
    libc::free(users);
    libc::free(buffer);
    return nullptr;
}

int sound_buffer_destroy(sound_buffer* buffer)
{
    {
        std::lock_guard lock(g_sound_lock);
        int index = buffer->id - 1;
        // The entry is cleared only if it still holds this very buffer, so an id that does not
        // match cannot remove another producer.
        if (index >= 0 && index < SOUND_BUFFER_COUNT && g_sound_buffers[index] == buffer) {
            g_sound_buffers[index] = nullptr;
        }
        SDL_AtomicSet(&buffer->state, SOUND_STATE_STOPPED);
    }
    // Ring and record are freed only after the table entry is gone. In the other order, code
    // walking the table under the lock could still reach freed memory. The pointer is invalid for
    // the caller afterwards, whatever the result says.
    int result = free_ring(buffer);
    libc::free(buffer);
    return result;
}

int sound_buffer_set_format(sound_buffer* buffer, int32_t rate, int32_t channels, int32_t sample_format)
{
    std::lock_guard lock(g_sound_lock);
    return set_format_locked(buffer, rate, channels, sample_format);
}

int sound_buffer_set_rate(sound_buffer* buffer, int32_t rate)
{
    std::lock_guard lock(g_sound_lock);
    // Only the conversion changes: ring, contents and position stay, and other buffers on the same
    // ring keep their own rates. The new converter is built aside, so a failure leaves the old
    // rate playing.
    SDL_AudioCVT converter{};
    int built = build_converter(&converter, buffer->sample_format, buffer->channels, rate);
    if (built < 0) {
        LOG_E("failed to build convert (%s)\n", SDL_GetError());
        return -1;
    }
    buffer->converter = converter;
    buffer->ratio = built == 0 ? 1.0 : converter.len_ratio;
    buffer->rate = rate;
    return 0;
}

int32_t sound_buffer_get_rate(sound_buffer* buffer)
{
    return buffer->rate;
}

int sound_buffer_lock(sound_buffer* buffer, int32_t offset, int32_t count, void** pointer1, int32_t* frames1,
                      void** pointer2, int32_t* frames2)
{
    // Gives direct pointers into the ring, in up to two pieces when the range runs past the end;
    // no mutex is held after the return. With length 1000, offset 900 and count 300, the first
    // piece is 100 frames at frame 900 and the second 200 frames at frame 0. A range ending
    // exactly at the end has no second piece.
    int32_t length = buffer->length;
    if (offset < 0 || offset >= length) {
        LOG_E("invalid offset %lu\n", static_cast<uint32_t>(offset));
        return -1;
    }
    // A count above the ring length would make the second piece run over the first, so it is cut
    // to one full turn.
    count = std::clamp(count, 0, length);
    int32_t bytes_per_frame = buffer->bytes_per_frame;
    *pointer1 = buffer->ring + static_cast<size_t>(offset) * bytes_per_frame;
    *frames1 = std::min(count, length - offset);
    if (offset + count > length) {
        *pointer2 = buffer->ring;
        *frames2 = offset + count - length;
    } else {
        *pointer2 = nullptr;
        *frames2 = 0;
    }
    return 0;
}

int sound_buffer_unlock(sound_buffer* buffer, void* pointer1, int32_t frames1, void* pointer2, int32_t frames2)
{
    // The caller wrote straight into the ring through the pointers from sound_buffer_lock, so
    // there is nothing to copy back.
    return 0;
}

void sound_buffer_play(sound_buffer* buffer, uint8_t loop)
{
    // The loop flag is stored before the state, so a mixer pass that sees PLAYING also sees the
    // flag that belongs to it. The position is not touched: play after pause goes on where it was.
    buffer->loop = loop;
    SDL_AtomicSet(&buffer->state, SOUND_STATE_PLAYING);
}

void sound_pause(sound_buffer* buffer)
{
    SDL_AtomicSet(&buffer->state, SOUND_STATE_PAUSED);
}

void sound_buffer_stop(sound_buffer* buffer)
{
    // The request is made only from PLAYING or PAUSED. A buffer already stopped keeps state 0 and
    // the loop below ends at once, without waiting for the mixer.
    SDL_AtomicCAS(&buffer->state, SOUND_STATE_PLAYING, SOUND_STATE_STOP_REQUESTED);
    SDL_AtomicCAS(&buffer->state, SOUND_STATE_PAUSED, SOUND_STATE_STOP_REQUESTED);
    uint32_t start = SDL_GetTicks();
    while (SDL_AtomicGet(&buffer->state) != SOUND_STATE_STOPPED) {
        // Nobody answers while the device is closed or paused, nor after it was lost: the
        // request is then answered here, under the sound lock so that no pass is reading.
        SDL_AudioDeviceID device = g_sound.device;
        bool mixer_runs = device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING;
        if (!mixer_runs || SDL_GetTicks() - start >= SOUND_STOP_WAIT_MS) {
            std::lock_guard lock(g_sound_lock);
            // The exchange succeeds only if the request is still pending, so a state set meanwhile
            // by another thread is not overwritten.
            SDL_AtomicCAS(&buffer->state, SOUND_STATE_STOP_REQUESTED, SOUND_STATE_STOPPED);
            return;
        }
        libc::sched_yield();
    }
}

uint8_t sound_buffer_is_playing(sound_buffer* buffer, uint8_t* loop)
{
    if (loop != nullptr) {
        *loop = buffer->loop;
    }
    // A buffer whose stop is still pending counts as not playing. The loop flag is handed out
    // whatever the state is.
    return SDL_AtomicGet(&buffer->state) == SOUND_STATE_PLAYING ? 1 : 0;
}

uint8_t sound_buffer_is_paused(sound_buffer* buffer)
{
    return SDL_AtomicGet(&buffer->state) == SOUND_STATE_PAUSED ? 1 : 0;
}

int32_t sound_buffer_get_position(sound_buffer* buffer)
{
    // The mixer stores the position once per request, so it advances in steps of a whole request,
    // not frame by frame.
    return SDL_AtomicGet(&buffer->position);
}

void sound_buffer_set_position(sound_buffer* buffer, int32_t frame)
{
    // The mixer reads from this frame on: one outside the ring would read past it.
    if (frame < 0 || frame >= buffer->length) {
        LOG_E("invalid position %d\n", frame);
        return;
    }
    SDL_AtomicSet(&buffer->position, frame);
}

float sound_buffer_get_volume(sound_buffer* buffer)
{
    // The volume may be read on one thread while another sets it; the atomic access keeps the
    // value whole. Relaxed order is enough because no other field depends on it.
    return std::atomic_ref<float>(buffer->volume).load(std::memory_order_relaxed);
}

void sound_buffer_set_volume(sound_buffer* buffer, float volume)
{
    std::atomic_ref<float>(buffer->volume).store(volume, std::memory_order_relaxed);
}

int sound_buffer_read(sound_buffer* buffer, uint8_t* target, int len)
{
    int32_t length = buffer->length;
    int32_t bytes_per_frame = buffer->bytes_per_frame;
    const uint8_t* ring = buffer->ring;
    if (ring == nullptr || length <= 0 || bytes_per_frame <= 0 || len <= 0) {
        return 0;
    }
    int32_t pos = SDL_AtomicGet(&buffer->position);
    if (pos < 0 || pos >= length) {
        pos = 0;
    }
    // Whether to convert is the converter's answer: a source such as 8-bit stereo at 96 kHz
    // has the ratio 1.0 and still needs converting.
    bool convert = buffer->converter.needed != 0;
    double ratio = convert ? buffer->ratio : 1.0;
    // Works back from output bytes to source frames, rounding up so that the request is not short.
    // For 24 kHz mono S16 the ratio is 4 (twice the rate, twice the channels), so 4096 output
    // bytes need 4096 / 4 / 2 = 512 frames.
    auto frames = static_cast<int32_t>(libc::ceil((static_cast<double>(len) / ratio) / bytes_per_frame));
    size_t source_bytes = static_cast<size_t>(frames) * bytes_per_frame;

    uint8_t* block = target;
    if (convert) {
        // The converter works in place and needs len_mult times the source bytes.
        block = static_cast<uint8_t*>(SDL_malloc(source_bytes * std::max(buffer->converter.len_mult, 1)));
        if (block == nullptr) {
            return -1;
        }
    }

    int32_t new_pos;
    bool wrapped = false;
    bool played_out = false;
    int32_t tail = length - pos;
    // A read that ends exactly at the last frame goes to the other branch, because the next
    // position must be 0 and a buffer that does not loop has then played out.
    if (pos + frames < length) {
        libc::memcpy(block, ring + static_cast<size_t>(pos) * bytes_per_frame, source_bytes);
        new_pos = pos + frames;
    } else {
        wrapped = true;
        // Without loop only the tail is copied below; clearing first keeps the rest of the request
        // from being uninitialised memory.
        libc::memset(block, 0, source_bytes);
        libc::memcpy(block, ring + static_cast<size_t>(pos) * bytes_per_frame,
                     static_cast<size_t>(tail) * bytes_per_frame);
        new_pos = 0;
        if (buffer->loop == 0) {
            played_out = true;
        } else {
            int32_t rest = frames - tail;
            uint8_t* cursor = block + static_cast<size_t>(tail) * bytes_per_frame;
            size_t ring_bytes = static_cast<size_t>(length) * bytes_per_frame;
            // A request may be longer than the ring. With length 1000, position 900 and 2300
            // frames, the tail is 100 and the rest 2200: two whole copies of the ring, then 200
            // frames, and the next position is 200.
            for (int32_t k = 0; k < rest / length; ++k) {
                libc::memcpy(cursor, ring, ring_bytes);
                cursor += ring_bytes;
            }
            libc::memcpy(cursor, ring, static_cast<size_t>(rest % length) * bytes_per_frame);
            new_pos = rest % length;
        }
    }

    int result = len;
    if (convert) {
        // The block lives only for this call, so the converter's buffer and length are set anew
        // for each read.
        buffer->converter.buf = block;
        buffer->converter.len = static_cast<int>(source_bytes);
        if (SDL_ConvertAudio(&buffer->converter) != 0) {
            LOG_E("failed to convert (%s)\n", SDL_GetError());
            SDL_free(block);
            // Leaves before state and position are changed, so a failed request consumes nothing
            // and the next one starts at the same frame.
            return -1;
        }
        // Rounding the frames up can convert to more bytes than asked, so the copy is cut to len;
        // a shorter conversion is returned as its real size.
        result = std::min(len, buffer->converter.len_cvt);
        libc::memcpy(target, block, static_cast<size_t>(result));
        SDL_free(block);
    }

    if (played_out) {
        // The state changes before the callback runs, so a callback that asks sees the buffer as
        // stopped.
        SDL_AtomicSet(&buffer->state, SOUND_STATE_STOPPED);
    }
    if (SDL_AtomicGet(&buffer->state) != SOUND_STATE_STOPPED) {
        if (!wrapped) {
            report(buffer, pos, frames);
        } else {
            report(buffer, pos, tail);
            // Here the count covers everything read after the wrap: it is 0 when the read ended
            // exactly at the end, and can exceed the ring length when a short ring went round
            // several times.
            report(buffer, 0, frames - tail);
        }
    } else if (played_out) {
        // The last request of a buffer that does not loop: only the frames up to its end
        // were taken from the ring.
        report(buffer, pos, tail);
    }
    // Stored after the callbacks, so during them sound_buffer_get_position still gives the old
    // frame, and a position set from within a callback is overwritten here.
    SDL_AtomicSet(&buffer->position, new_pos);
    return result;
}

} // namespace ruk::vm

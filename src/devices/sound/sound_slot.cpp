// Sound slots: queues into which a producer pushes samples and from which the mixer takes
// converted ones.
#include "devices/sound/sound_internal.h"

#include "platform/libc.h"
#include "platform/log.h"

#include <atomic>

namespace ruk::vm {

namespace {

// The slot's stream and staging frame under the sound lock; false leaves both unset.
bool set_format_locked(sound_slot* slot, int32_t rate, int32_t channels, int32_t sample_format)
{
    // Depends on the format and the channel count: interleaved S16 stereo gives 4 bytes, planar
    // F32 stereo 8. A negative result ends the call before anything is allocated.
    int32_t bytes_per_frame = sound_bytes_per_frame(sample_format, channels);
    if (bytes_per_frame < 0) {
        LOG_E("invalid sample format: %d\n", sample_format);
        return false;
    }
    // SDL takes the channel count as a byte.
    SDL_AudioStream* stream = nullptr;
    // The range is checked before the cast below, which would turn 258 channels into 2.
    // SDL_SetError gives the shared failure log a reason to print, since SDL itself was never
    // called.
    if (channels < 1 || channels > 8) {
        SDL_SetError("Invalid source channels");
    } else {
        // The stream converts on the way through, so what the mixer takes out is already 16-bit at
        // the output rate and channel count. Planar formats use the same SDL format as interleaved
        // ones because sound_slot_put interleaves them first.
        stream = SDL_NewAudioStream(sound_format_to_sdl(sample_format), static_cast<Uint8>(channels), rate,
                                    AUDIO_S16LSB, SOUND_OUTPUT_CHANNELS, SOUND_OUTPUT_RATE);
    }
    if (stream == nullptr) {
        LOG_E("failed to create an audio stream (%s)\n", SDL_GetError());
        return false;
    }
    // Room for exactly one interleaved frame, which the planar paths of sound_slot_put refill for
    // each frame.
    slot->staging = static_cast<uint8_t*>(SDL_malloc(static_cast<size_t>(bytes_per_frame)));
    if (slot->staging == nullptr) {
        // The slot does not own the stream yet, so release_parts could not free it later.
        SDL_FreeAudioStream(stream);
        return false;
    }
    // The slot is changed only once both allocations have succeeded; after a failure its pointers
    // are still null from calloc and release_parts has nothing to free.
    slot->stream = stream;
    slot->bytes_per_frame = bytes_per_frame;
    slot->rate = rate;
    slot->channels = channels;
    slot->sample_format = sample_format;
    return true;
}

// Runs without the sound lock, so the slot must already be out of g_sound_slots: the mixer finds
// slots only through that table.
void release_parts(sound_slot* slot)
{
    if (slot->stream != nullptr) {
        SDL_FreeAudioStream(slot->stream);
        slot->stream = nullptr;
    }
    SDL_free(slot->staging);
    slot->staging = nullptr;
}

// The caller holds the sound lock. The entry is cleared only if it still points to this slot, so a
// slot that was never published cannot remove another one.
void clear_entry_locked(sound_slot* slot)
{
    // Ids start at 1: id 1 is entry 0, and an id of 0 gives -1, which the range test rejects.
    int index = slot->id - 1;
    if (index >= 0 && index < SOUND_SLOT_COUNT && g_sound_slots[index] == slot) {
        g_sound_slots[index] = nullptr;
    }
    slot->need = nullptr;
    slot->wait = nullptr;
    slot->drained = nullptr;
    SDL_AtomicSet(&slot->state, SOUND_STATE_STOPPED);
}

} // namespace

// Works in three steps: reserve a table entry, build the slot outside the table, then publish it.
// Each failure after the reservation gives the entry back and returns null. A rate or channel
// count of 0, or SOUND_FORMAT_DEFAULT, selects the output's own setting or S16.
sound_slot* sound_create_slot(int32_t rate, int32_t channels, int32_t sample_format, int32_t volume_channel)
{
    // The first producer opens the device; without one it is made all the same, and silent.
    sound_open_device();
    int index = -1;
    {
        // Taken only after sound_open_device has returned: sound_init takes the device lock before
        // the sound lock, and opening under this one would reverse that order.
        std::lock_guard lock(g_sound_lock);
        for (int i = 0; i < SOUND_SLOT_COUNT; ++i) {
            if (g_sound_slots[i] == nullptr) {
                // The marker keeps other creators off this entry while the lock is released, and
                // the mixer's is_live test skips it.
                g_sound_slots[i] = SOUND_SLOT_RESERVED;
                index = i;
                break;
            }
        }
    }
    if (index < 0) {
        LOG_E("too many sound slots\n");
        return nullptr;
    }
    // The record holds the callbacks the mixer thread calls, their user data and the
    // stream, so it is host memory like its staging frame; nothing of a slot lies in the
    // sound heap. Without sound_init there is no mixer to feed.
    auto* slot = static_cast<sound_slot*>(g_sound_heap != nullptr ? libc::calloc(1, sizeof(sound_slot)) : nullptr);
    if (slot == nullptr) {
        LOG_E("failed to create a sound slot\n");
        std::lock_guard lock(g_sound_lock);
        g_sound_slots[index] = nullptr;
        return nullptr;
    }
    slot->id = index + 1;

    rate = rate == 0 ? SOUND_OUTPUT_RATE : rate;
    channels = channels == 0 ? SOUND_OUTPUT_CHANNELS : channels;
    sample_format = sample_format == SOUND_FORMAT_DEFAULT ? SOUND_FORMAT_S16 : sample_format;
    {
        std::lock_guard lock(g_sound_lock);
        if (set_format_locked(slot, rate, channels, sample_format)) {
            // The volume is set before the entry is published under the same lock, so the mixer
            // never meets a half-built slot.
            slot->volume_channel = volume_channel;
            slot->volume = 1.0f;
            g_sound_slots[index] = slot;
            return slot;
        }
    }
    LOG_E("failed to set the slot's format\n");
    {
        std::lock_guard lock(g_sound_lock);
        g_sound_slots[index] = nullptr;
        clear_entry_locked(slot);
    }
    release_parts(slot);
    libc::free(slot);
    return nullptr;
}

// Unpublishing under the lock waits for a running mix to end; after that the mixer can reach
// neither the slot nor its callbacks, and the memory can go. The pointer is invalid on return.
int sound_slot_destroy(sound_slot* slot)
{
    {
        std::lock_guard lock(g_sound_lock);
        clear_entry_locked(slot);
    }
    release_parts(slot);
    libc::free(slot);
    return 0;
}

// All four values change under one lock, so the mixer never pairs an old function with new user
// data. The mixer calls need before it reads the stream and drained after it got bytes, both with
// the sound lock held; wait is called by sound_slot_put on the producer's thread.
void sound_slot_set_callbacks(sound_slot* slot, void* user_data, sound_slot_need_fn need, sound_slot_wait_fn wait,
                              sound_slot_drained_fn drained)
{
    std::lock_guard lock(g_sound_lock);
    slot->user_data = user_data;
    slot->need = need;
    slot->wait = wait;
    slot->drained = drained;
}

// Returns the bytes taken in the source format, or -1: 1,024 frames of S16 stereo return 4096.
// Planar formats need one pointer per channel in samples, the others use samples[0] alone.
int32_t sound_slot_put(sound_slot* slot, const void* const* samples, int32_t frames)
{
    if (samples == nullptr || frames < 0) {
        LOG_E("failed to put samples (%s)\n", "invalid arguments");
        return -1;
    }
    sound_slot_wait_fn wait;
    void* user_data;
    {
        std::lock_guard lock(g_sound_lock);
        wait = slot->wait;
        user_data = slot->user_data;
    }
    if (wait != nullptr) {
        for (;;) {
            int queued;
            {
                std::lock_guard lock(g_sound_lock);
                queued = SDL_AudioStreamAvailable(slot->stream);
            }
            // Counted in converted output bytes, not source bytes. The test comes before the push,
            // so one large push may still take the queue past the limit. Without a wait callback
            // there is no limit.
            if (queued <= SOUND_SLOT_QUEUE_LIMIT) {
                break;
            }
            // Without the sound lock, so that the mixer can drain the queue meanwhile.
            if (wait(user_data) != 0) {
                LOG_E("failed to call the wait() function\n");
                return -1;
            }
        }
    }

    int32_t channels = slot->channels;
    int32_t bytes_per_frame = slot->bytes_per_frame;
    // In 64 bits because the product can pass INT32_MAX: 300,000,000 frames of 8 bytes are
    // 2,400,000,000. SDL's length and the return value are both 32-bit.
    int64_t total = static_cast<int64_t>(frames) * bytes_per_frame;
    if (total > INT32_MAX) {
        LOG_E("failed to put samples (%s)\n", "too many frames");
        return -1;
    }
    int result = 0;
    std::lock_guard lock(g_sound_lock);
    switch (slot->sample_format) {
    case SOUND_FORMAT_S16_PLANAR:
        // Gathers sample i of every channel into one frame, so stereo becomes L0 R0, L1 R1 and so
        // on. The loop ends at the first failed put; frames pushed before it stay queued.
        for (int32_t i = 0; i < frames && result == 0; ++i) {
            for (int32_t j = 0; j < channels; ++j) {
                libc::memcpy(slot->staging + 2 * j, static_cast<const uint8_t*>(samples[j]) + 2 * static_cast<size_t>(i),
                             2);
            }
            result = SDL_AudioStreamPut(slot->stream, slot->staging, bytes_per_frame);
        }
        break;
    case SOUND_FORMAT_F32_PLANAR:
        for (int32_t i = 0; i < frames && result == 0; ++i) {
            for (int32_t j = 0; j < channels; ++j) {
                float sample;
                libc::memcpy(&sample, static_cast<const uint8_t*>(samples[j]) + 4 * static_cast<size_t>(i), 4);
                sample = sample > 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : sample);
                libc::memcpy(slot->staging + 4 * j, &sample, 4);
            }
            result = SDL_AudioStreamPut(slot->stream, slot->staging, bytes_per_frame);
        }
        break;
    default:
        LOG_E("invalid sample format: %d\n", slot->sample_format);
        [[fallthrough]];
    case SOUND_FORMAT_U8:
    case SOUND_FORMAT_S16:
        // With zero frames samples[0] is not even read, and the call returns 0.
        if (total > 0) {
            result = SDL_AudioStreamPut(slot->stream, samples[0], static_cast<int>(total));
        }
        break;
    }
    if (result != 0) {
        LOG_E("failed to put samples (%s)\n", SDL_GetError());
        return -1;
    }
    return static_cast<int32_t>(total);
}

void sound_slot_play(sound_slot* slot, uint8_t loop)
{
    SDL_AtomicSet(&slot->state, SOUND_STATE_PLAYING);
    slot->loop = loop;
    if (loop != 0) {
        LOG_W("[TODO] loop flag is not supported.\n");
    }
}

void sound_pause(sound_slot* slot)
{
    // The mixer skips the slot from its next pass on, but the queue is kept, so sound_slot_play
    // continues where it left off.
    SDL_AtomicSet(&slot->state, SOUND_STATE_PAUSED);
}

void sound_slot_stop(sound_slot* slot)
{
    // The state goes first, so that no later mixer pass starts on a queue about to be cleared.
    // drained is then called outside the lock, and its result is ignored.
    SDL_AtomicSet(&slot->state, SOUND_STATE_STOPPED);
    sound_slot_drained_fn drained;
    void* user_data;
    {
        std::lock_guard lock(g_sound_lock);
        SDL_AudioStreamClear(slot->stream);
        drained = slot->drained;
        user_data = slot->user_data;
    }
    if (drained != nullptr) {
        drained(user_data);
    }
}

// Counts converted bytes ready for the mixer, not the bytes that were put.
int32_t sound_slot_queued_bytes(sound_slot* slot)
{
    std::lock_guard lock(g_sound_lock);
    return slot->stream != nullptr ? SDL_AudioStreamAvailable(slot->stream) : 0;
}

// Makes the samples SDL holds back for resampling available, so that the end of a sound is not
// left in the stream.
void sound_slot_flush(sound_slot* slot)
{
    std::lock_guard lock(g_sound_lock);
    if (slot->stream != nullptr && SDL_AudioStreamFlush(slot->stream) != 0) {
        LOG_E("failed to flush the slot's stream (%s)\n", SDL_GetError());
    }
}

void sound_slot_set_volume(sound_slot* slot, float volume)
{
    // Pairs with the mixer's relaxed atomic load, so no lock is needed. Unlike the master volume
    // it is not clamped; sound_mix_sample saturates the result.
    std::atomic_ref<float>(slot->volume).store(volume, std::memory_order_relaxed);
}

} // namespace ruk::vm

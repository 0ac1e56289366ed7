// The mixer's own state, shared by the files of the sound mixer (and read by its tests).
#pragma once

#include "devices/sound/sound.h"

#include <cstdint>
#include <mutex>

namespace ruk::vm {

struct heap_context;

// Holds one device request of 1,024 frames many times over; sound_mix works through larger
// requests in pieces of SOUND_MIX_CHUNK bytes.
constexpr uint32_t SOUND_SCRATCH_SIZE = 67588;
constexpr int SOUND_MIX_CHUNK = 65536;
// sound_slot_put waits while more converted bytes than this are queued.
constexpr int SOUND_SLOT_QUEUE_LIMIT = 65536;
// How long sound_buffer_stop waits for the audio thread before it answers the request itself.
constexpr uint32_t SOUND_STOP_WAIT_MS = 1000;

struct sound_mixer_state {
    char driver_name[64];
    char device_name[256];
    SDL_AudioDeviceID device; // 0 until the first producer opens it
    bool device_tried;        // the opening was tried (and is not tried again)
    alignas(16) uint8_t scratch[SOUND_SCRATCH_SIZE];
    float master_volume[SOUND_VOLUME_CHANNEL_COUNT];
};

extern sound_mixer_state g_sound;
// The sound lock: the tables, buffer format changes, slot callbacks and slot streams. It is
// recursive, so that a producer's callback on the audio thread may feed its own slot.
extern std::recursive_mutex g_sound_lock;
extern sound_buffer* g_sound_buffers[SOUND_BUFFER_COUNT];
extern sound_slot* g_sound_slots[SOUND_SLOT_COUNT];
// The guest-memory heap of the buffers' rings.
extern heap_context* g_sound_heap;

// A table entry held by a creation in progress.
inline sound_buffer* const SOUND_BUFFER_RESERVED = reinterpret_cast<sound_buffer*>(~uintptr_t{0});
inline sound_slot* const SOUND_SLOT_RESERVED = reinterpret_cast<sound_slot*>(~uintptr_t{0});

// Bytes per frame of a sample format and channel count, -1 for an unknown format.
int32_t sound_bytes_per_frame(int32_t sample_format, int32_t channels);
// The master volume of a channel, 0 for a channel outside 0..3.
float sound_master_volume(int32_t channel);
// One output sample combined with one incoming sample scaled by volume.
int16_t sound_mix_sample(int16_t output, int16_t incoming, float volume);
// Reads one request of len output bytes from a playing buffer into target (at least len
// bytes); returns the valid bytes, or -1. Called on the audio thread under the sound lock.
int sound_buffer_read(sound_buffer* buffer, uint8_t* target, int len);

} // namespace ruk::vm

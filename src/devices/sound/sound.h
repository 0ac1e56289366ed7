// The sound mixer: one SDL audio device (48 kHz, signed 16-bit, stereo) onto which every
// playing producer is mixed on SDL's audio thread.
//
// Producers are ring buffers (`sound_buffer`: the mixer reads PCM frames at its play
// position, converting on the fly) and queues (`sound_slot`: the producer pushes samples,
// the mixer takes converted ones). Each is scaled by its own volume and by the master
// volume of its channel and combined with the output by a saturating formula.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

namespace ruk::vm {

constexpr int SOUND_BUFFER_COUNT = 128;
constexpr int SOUND_SLOT_COUNT = 128;
constexpr int SOUND_OUTPUT_RATE = 48000;
constexpr int SOUND_OUTPUT_CHANNELS = 2;
constexpr int SOUND_DEVICE_FRAMES = 1024;
constexpr int SOUND_VOLUME_CHANNEL_COUNT = 4;

// Producer states; read and written only with SDL atomics.
enum sound_state : int32_t {
    SOUND_STATE_STOPPED = 0,
    SOUND_STATE_PLAYING = 1,
    SOUND_STATE_PAUSED = 2,
    SOUND_STATE_STOP_REQUESTED = 3, // buffers only: answered by the mixer with 0
};

// Sample formats of the producers. Formats 2 and 3 are one plane per channel when handed to
// sound_slot_put; a sound_buffer of format 2 holds interleaved frames.
enum sound_sample_format : int32_t {
    SOUND_FORMAT_DEFAULT = -1, // at creation: the same as SOUND_FORMAT_S16
    SOUND_FORMAT_U8 = 0,
    SOUND_FORMAT_S16 = 1,
    SOUND_FORMAT_S16_PLANAR = 2,
    SOUND_FORMAT_F32_PLANAR = 3,
};

// Master volume index of a producer.
enum volume_channel : int32_t {
    VOLUME_CHANNEL_0 = 0,
    VOLUME_CHANNEL_CD = 1,
    VOLUME_CHANNEL_WAVE = 2,
    VOLUME_CHANNEL_3 = 3,
};

// Called on the audio thread with the sound lock held for each range of frames the mixer
// consumed; it must not call mixer operations that wait for the mixer.
using sound_buffer_consumed_fn = int (*)(void* user_data, int32_t first_frame, int32_t frame_count);
// Called by the mixer before it takes samples: the source frames one device request needs.
// A negative result is an error.
using sound_slot_need_fn = int32_t (*)(void* user_data, int32_t frames);
// Called by sound_slot_put (without the sound lock) while too much is queued; non-zero is an error.
using sound_slot_wait_fn = int32_t (*)(void* user_data);
// Called after the mixer took samples from the slot and by sound_slot_stop.
using sound_slot_drained_fn = int32_t (*)(void* user_data);

// A ring producer. The record is host memory (the mixer thread calls through it), never
// where guest code could rewrite it; only its ring lies in the guest-memory heap "sound",
// because DirectSound and waveOut hand the ring's regions to the guest.
struct sound_buffer {
    int32_t id;             // table index + 1
    SDL_atomic_t state;     // sound_state
    uint8_t loop;           // 1: wrap to frame 0 at the end, else stop
    int32_t rate;           // source sample rate in Hz
    int32_t channels;
    int32_t bytes_per_frame;
    int32_t length;         // ring length in frames, fixed at creation
    uint8_t* ring;          // length x bytes_per_frame bytes in the source format
    SDL_atomic_t position;  // next frame the mixer reads, 0..length-1
    int32_t sample_format;
    int32_t volume_channel;
    float volume;           // 1.0 at creation
    double ratio;           // output bytes per source byte, 1.0 without conversion
    SDL_AudioCVT converter; // source format -> S16, 2 channels, 48 kHz
    sound_buffer_consumed_fn consumed;
    void* user_data;
    int32_t* ring_users;    // host count of the buffers that play this ring; NULL while it has one
};

// A queue producer: host memory, record and staging frame alike.
struct sound_slot {
    int32_t id;         // table index + 1
    SDL_atomic_t state; // sound_state: 0, 1 or 2
    uint8_t loop;       // kept, not used
    int32_t rate;
    int32_t channels;
    int32_t bytes_per_frame;
    int32_t sample_format;
    int32_t volume_channel;
    float volume;
    void* user_data;
    sound_slot_need_fn need;
    sound_slot_wait_fn wait;
    sound_slot_drained_fn drained;
    SDL_AudioStream* stream; // source format -> S16, 2 channels, 48 kHz
    uint8_t* staging;        // one frame, to interleave planar input
};

// Sets up the mixer; the audio device is opened by the first producer.
int sound_init();
// Opens the audio device and starts the mixer on it, once after sound_init (the first
// producer's creation does it). 0 once the device is open; -1 without sound_init or when
// no device could be opened, which is reported once and not tried again: producers are
// then made all the same, and nobody hears them.
int sound_open_device();
void sound_shutdown();

sound_buffer* sound_create_buffer(int32_t rate, int32_t channels, int32_t sample_format, int32_t volume_channel,
                                  int32_t length, sound_buffer_consumed_fn consumed, void* user_data);
// A new stopped buffer at frame 0 that plays the ring of `source` (its length, channels and
// sample format) at `rate`: a write into the ring is heard in both. The ring stays until the
// last buffer on it is destroyed or given a format of its own.
sound_buffer* sound_create_buffer_sharing(sound_buffer* source, int32_t rate, int32_t volume_channel,
                                          sound_buffer_consumed_fn consumed, void* user_data);
int sound_buffer_destroy(sound_buffer* buffer);
int sound_buffer_set_format(sound_buffer* buffer, int32_t rate, int32_t channels, int32_t sample_format);
int sound_buffer_set_rate(sound_buffer* buffer, int32_t rate);
int32_t sound_buffer_get_rate(sound_buffer* buffer);
int sound_buffer_lock(sound_buffer* buffer, int32_t offset, int32_t count, void** pointer1, int32_t* frames1,
                      void** pointer2, int32_t* frames2);
int sound_buffer_unlock(sound_buffer* buffer, void* pointer1, int32_t frames1, void* pointer2, int32_t frames2);
void sound_buffer_play(sound_buffer* buffer, uint8_t loop);
void sound_pause(sound_buffer* buffer);
void sound_pause(sound_slot* slot);
void sound_buffer_stop(sound_buffer* buffer);
uint8_t sound_buffer_is_playing(sound_buffer* buffer, uint8_t* loop);
uint8_t sound_buffer_is_paused(sound_buffer* buffer);
int32_t sound_buffer_get_position(sound_buffer* buffer);
void sound_buffer_set_position(sound_buffer* buffer, int32_t frame);
float sound_buffer_get_volume(sound_buffer* buffer);
void sound_buffer_set_volume(sound_buffer* buffer, float volume);

// 0 AUDIO_U8, 1 and 2 AUDIO_S16LSB, 3 AUDIO_F32LSB; 0xFFFF for anything else.
SDL_AudioFormat sound_format_to_sdl(int32_t sample_format);

float sound_get_master_volume(int channel);
void sound_set_master_volume(int channel, float volume);

sound_slot* sound_create_slot(int32_t rate, int32_t channels, int32_t sample_format, int32_t volume_channel);
int sound_slot_destroy(sound_slot* slot);
void sound_slot_set_callbacks(sound_slot* slot, void* user_data, sound_slot_need_fn need, sound_slot_wait_fn wait,
                              sound_slot_drained_fn drained);
int32_t sound_slot_put(sound_slot* slot, const void* const* samples, int32_t frames);
void sound_slot_play(sound_slot* slot, uint8_t loop);
void sound_slot_stop(sound_slot* slot);
void sound_slot_set_volume(sound_slot* slot, float volume);
// Converted bytes still queued in the slot (not yet taken by the mixer).
int32_t sound_slot_queued_bytes(sound_slot* slot);
// The end of the producer's stream: the frames the resampler still holds back become
// queued bytes too.
void sound_slot_flush(sound_slot* slot);

// The SDL audio callback: len bytes of S16 stereo at 48 kHz.
void sound_mix(void* user_data, Uint8* output, int len);

} // namespace ruk::vm

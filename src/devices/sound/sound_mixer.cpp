// The mixer: the audio device, the master volumes and the SDL audio callback.
#include "devices/sound/sound_internal.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ruk::vm {

sound_mixer_state g_sound;
std::recursive_mutex g_sound_lock;
sound_buffer* g_sound_buffers[SOUND_BUFFER_COUNT];
sound_slot* g_sound_slots[SOUND_SLOT_COUNT];
heap_context* g_sound_heap;

namespace {

bool is_live(const void* entry)
{
    return entry != nullptr && entry != static_cast<const void*>(SOUND_BUFFER_RESERVED);
}

// Tries every output device of the initialised driver; the first that opens is kept.
bool open_device()
{
    SDL_AudioSpec desired{};
    desired.freq = SOUND_OUTPUT_RATE;
    desired.format = AUDIO_S16LSB;
    desired.channels = SOUND_OUTPUT_CHANNELS;
    desired.samples = SOUND_DEVICE_FRAMES;
    desired.callback = sound_mix;
    desired.userdata = nullptr;
    int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name == nullptr) {
            continue;
        }
        SDL_AudioSpec obtained{};
        SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, &desired, &obtained, 0);
        if (device != 0) {
            g_sound.device = device;
            SDL_strlcpy(g_sound.device_name, name, sizeof g_sound.device_name);
            LOG_I("Audio Device: %s\n", g_sound.device_name);
            return true;
        }
    }
    return false;
}

// Initialises one driver and opens a device on it; false leaves the audio subsystem down.
bool try_driver(const char* name, bool* any_driver)
{
    if (SDL_strcasecmp(name, "wasapi") == 0) {
        LOG_I("Audio Driver: %s [skip]\n", name);
        return false;
    }
    if (SDL_AudioInit(name) != 0) {
        return false;
    }
    *any_driver = true;
    SDL_strlcpy(g_sound.driver_name, name, sizeof g_sound.driver_name);
    LOG_I("Audio Driver: %s\n", name);
    if (open_device()) {
        return true;
    }
    SDL_AudioQuit();
    return false;
}

// Drivers named by SDL_AUDIODRIVER (comma-separated) come first, then SDL's own order. A
// driver that initialises but opens no device gives way to the next one. The "disk" driver
// writes the sound into a file of the working folder, so it is used only when asked for.
bool open_driver_and_device(bool* any_driver)
{
    const char* requested = SDL_getenv("SDL_AUDIODRIVER");
    char list[256] = {};
    if (requested != nullptr) {
        SDL_strlcpy(list, requested, sizeof list);
        char* cursor = list;
        while (*cursor != '\0') {
            char* name = cursor;
            while (*cursor != '\0' && *cursor != ',') {
                ++cursor;
            }
            if (*cursor == ',') {
                *cursor++ = '\0';
            }
            if (*name != '\0' && try_driver(name, any_driver)) {
                return true;
            }
        }
    }
    int count = SDL_GetNumAudioDrivers();
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDriver(i);
        if (name == nullptr || SDL_strcasecmp(name, "disk") == 0) {
            continue;
        }
        if (try_driver(name, any_driver)) {
            return true;
        }
    }
    return false;
}

// Combines n bytes of incoming samples into the output (at most len bytes).
void mix_into(uint8_t* output, int len, const uint8_t* incoming, int n, float volume)
{
    int samples = std::min((n + 1) / 2, len / 2);
    for (int i = 0; i < samples; ++i) {
        int16_t o;
        int16_t s;
        libc::memcpy(&o, output + 2 * i, 2);
        libc::memcpy(&s, incoming + 2 * i, 2);
        o = sound_mix_sample(o, s, volume);
        libc::memcpy(output + 2 * i, &o, 2);
    }
}

float load_volume(float& volume)
{
    return std::atomic_ref<float>(volume).load(std::memory_order_relaxed);
}

// One pass over every producer for len output bytes (at most SOUND_MIX_CHUNK).
void mix_pass(uint8_t* output, int len)
{
    uint8_t* scratch = g_sound.scratch;
    for (int i = 0; i < SOUND_BUFFER_COUNT; ++i) {
        sound_buffer* buffer = g_sound_buffers[i];
        if (!is_live(buffer)) {
            continue;
        }
        if (SDL_AtomicCAS(&buffer->state, SOUND_STATE_STOP_REQUESTED, SOUND_STATE_STOPPED)) {
            continue;
        }
        if (SDL_AtomicGet(&buffer->state) != SOUND_STATE_PLAYING) {
            continue;
        }
        int n = sound_buffer_read(buffer, scratch, len);
        if (n < 0) {
            LOG_E("failed to read from buffer %d\n", i);
            continue;
        }
        if (n == 0) {
            continue;
        }
        float volume = sound_master_volume(buffer->volume_channel) * load_volume(buffer->volume);
        mix_into(output, len, scratch, n, volume);
    }

    for (int i = 0; i < SOUND_SLOT_COUNT; ++i) {
        sound_slot* slot = g_sound_slots[i];
        if (!is_live(slot) || SDL_AtomicGet(&slot->state) != SOUND_STATE_PLAYING) {
            continue;
        }
        bool failed = false;
        int n = 0;
        if (slot->need != nullptr) {
            // The source frames one request needs (the product in 64 bits, so that no rate overflows).
            int64_t product = static_cast<int64_t>(len / 4) * slot->rate;
            auto frames = static_cast<int32_t>(libc::ceil(static_cast<float>(product) / 48000.0f));
            if (slot->need(slot->user_data, frames) < 0) {
                LOG_E("failed to prepare output buffer\n");
                failed = true;
            }
        }
        if (!failed) {
            n = SDL_AudioStreamGet(slot->stream, scratch, len);
            if (n == -1) {
                LOG_E("failed to get samples (%s)\n", SDL_GetError());
                failed = true;
            } else if (n > 0 && slot->drained != nullptr && slot->drained(slot->user_data) != 0) {
                LOG_E("failed to call the wait() function\n");
                failed = true;
            }
        }
        if (failed || n < 0) {
            LOG_E("failed to read from slot %d\n", i);
            continue;
        }
        if (n == 0) {
            continue;
        }
        float volume = sound_master_volume(slot->volume_channel) * load_volume(slot->volume);
        mix_into(output, len, scratch, n, volume);
    }
}

} // namespace

int32_t sound_bytes_per_frame(int32_t sample_format, int32_t channels)
{
    switch (sample_format) {
    case SOUND_FORMAT_U8: return channels;
    case SOUND_FORMAT_S16:
    case SOUND_FORMAT_S16_PLANAR: return 2 * channels;
    case SOUND_FORMAT_F32_PLANAR: return 4 * channels;
    default: return -1;
    }
}

SDL_AudioFormat sound_format_to_sdl(int32_t sample_format)
{
    switch (sample_format) {
    case SOUND_FORMAT_U8: return AUDIO_U8;
    case SOUND_FORMAT_S16:
    case SOUND_FORMAT_S16_PLANAR: return AUDIO_S16LSB;
    case SOUND_FORMAT_F32_PLANAR: return AUDIO_F32LSB;
    default:
        LOG_E("invalid sample format: %d\n", sample_format);
        return 0xFFFF;
    }
}

int16_t sound_mix_sample(int16_t output, int16_t incoming, float volume)
{
    uint32_t a = static_cast<uint32_t>(output + 32768);
    // A producer volume above 1.0 saturates the scaled sample instead of wrapping it.
    float scaled = static_cast<float>(incoming) * volume;
    int32_t b;
    if (scaled != scaled) {
        b = 0;
    } else if (scaled >= 32767.0f) {
        b = 32767;
    } else if (scaled <= -32768.0f) {
        b = -32768;
    } else {
        b = static_cast<int32_t>(scaled);
    }
    uint32_t bb = static_cast<uint32_t>(b + 32768);
    // Two quiet signals multiply towards silence, two loud ones saturate.
    uint32_t z;
    if (a < 32768 || bb < 32768) {
        z = a * bb / 32767;
    } else {
        z = 2 * (a + bb) - a * bb / 32767 - 65535;
    }
    return static_cast<int16_t>(static_cast<uint16_t>(z - 32768));
}

float sound_master_volume(int32_t channel)
{
    if (channel < 0 || channel >= SOUND_VOLUME_CHANNEL_COUNT) {
        return 0.0f;
    }
    return load_volume(g_sound.master_volume[channel]);
}

float sound_get_master_volume(int channel)
{
    return sound_master_volume(channel);
}

void sound_set_master_volume(int channel, float volume)
{
    if (channel < 0 || channel >= SOUND_VOLUME_CHANNEL_COUNT) {
        LOG_E("invalid volume channel: %d\n", channel);
        return;
    }
    // NaN falls to 0.0 as well.
    float clamped = volume >= 1.0f ? 1.0f : (volume > 0.0f ? volume : 0.0f);
    std::atomic_ref<float>(g_sound.master_volume[channel]).store(clamped, std::memory_order_relaxed);
}

namespace {

// Guards the device's opening, which the first producer does.
std::mutex g_device_lock;

} // namespace

int sound_init()
{
    page_owner* owner = memory_create_owner(u"sound");
    heap_context* heap = owner != nullptr ? heap_create(owner, 0, nullptr) : nullptr;
    if (heap == nullptr) {
        LOG_E("failed to craete a heap\n");
        return -1;
    }
    {
        std::lock_guard device_lock(g_device_lock);
        std::lock_guard lock(g_sound_lock);
        g_sound_heap = heap;
        libc::memset(&g_sound, 0, sizeof g_sound);
        libc::memset(g_sound_buffers, 0, sizeof g_sound_buffers);
        libc::memset(g_sound_slots, 0, sizeof g_sound_slots);
    }
    for (int channel = 0; channel < SOUND_VOLUME_CHANNEL_COUNT; ++channel) {
        sound_set_master_volume(channel, 1.0f);
    }
    // The device opens with the first producer: a program that plays nothing never waits
    // for the audio driver.
    return 0;
}

int sound_open_device()
{
    std::lock_guard device_lock(g_device_lock);
    if (g_sound.device != 0) {
        return 0;
    }
    if (g_sound_heap == nullptr || g_sound.device_tried) {
        return -1;
    }
    g_sound.device_tried = true;
    bool any_driver = false;
    if (!open_driver_and_device(&any_driver)) {
        if (any_driver) {
            LOG_E("failed to open a audio device\n");
        } else {
            LOG_E("failed to detect the audio driver\n");
        }
        return -1;
    }
    SDL_PauseAudioDevice(g_sound.device, 0);
    return 0;
}

void sound_shutdown()
{
    std::lock_guard device_lock(g_device_lock);
    if (g_sound.device != 0) {
        SDL_PauseAudioDevice(g_sound.device, 1);
        SDL_CloseAudioDevice(g_sound.device);
        g_sound.device = 0;
    }
    SDL_AudioQuit();
}

void sound_mix(void* user_data, Uint8* output, int len)
{
    if (output == nullptr || len <= 0) {
        return;
    }
    std::lock_guard lock(g_sound_lock);
    libc::memset(output, 0, static_cast<size_t>(len));
    // A device request is 4,096 bytes; anything larger goes through the scratch in pieces.
    for (int offset = 0; offset < len; offset += SOUND_MIX_CHUNK) {
        mix_pass(output + offset, std::min(SOUND_MIX_CHUNK, len - offset));
    }
}

} // namespace ruk::vm

// The CD-audio player: the table of contents, the address conversions, play control and the
// decode thread that keeps the CD buffer's ring filled.
#include "devices/cdaudio/cdaudio.h"

#include "devices/sound/sound.h"
#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ruk::vm {

cdaudio_state g_cdaudio;

namespace {

// A track's length in thousandths of frames must stay below 2^32 x 1000.
constexpr int64_t TRACK_LENGTH_LIMIT = int64_t{4294967296} * 1000;

bool buffer_playing()
{
    return g_cdaudio.buffer != nullptr && sound_buffer_is_playing(g_cdaudio.buffer, nullptr) != 0;
}

uint32_t track_start(int32_t track)
{
    return static_cast<uint32_t>(g_cdaudio.tracks[track].start);
}

uint32_t track_end(int32_t track)
{
    return track_start(track) + static_cast<uint32_t>(g_cdaudio.tracks[track].length);
}

// The track in 1..count holding the absolute frame; 0 when none does.
int32_t find_track(uint32_t frame)
{
    for (int32_t t = 1; t <= g_cdaudio.track_count; ++t) {
        if (track_start(t) <= frame && frame < track_end(t)) {
            return t;
        }
    }
    return 0;
}

// Copies frames of PCM into the ring at first (wrapping at its end).
void write_ring(int32_t first, const uint8_t* pcm, int32_t frames)
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    int32_t n1 = 0;
    int32_t n2 = 0;
    if (sound_buffer_lock(g_cdaudio.buffer, first, frames, &p1, &n1, &p2, &n2) != 0) {
        return;
    }
    libc::memcpy(p1, pcm, static_cast<size_t>(n1) * CDAUDIO_BYTES_PER_FRAME);
    if (p2 != nullptr && n2 > 0) {
        libc::memcpy(p2, pcm + static_cast<size_t>(n1) * CDAUDIO_BYTES_PER_FRAME,
                     static_cast<size_t>(n2) * CDAUDIO_BYTES_PER_FRAME);
    }
    sound_buffer_unlock(g_cdaudio.buffer, p1, n1, p2, n2);
}

void zero_ring()
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    int32_t n1 = 0;
    int32_t n2 = 0;
    if (sound_buffer_lock(g_cdaudio.buffer, 0, CDAUDIO_RING_FRAMES, &p1, &n1, &p2, &n2) != 0) {
        return;
    }
    libc::memset(p1, 0, static_cast<size_t>(n1) * CDAUDIO_BYTES_PER_FRAME);
    if (p2 != nullptr) {
        libc::memset(p2, 0, static_cast<size_t>(n2) * CDAUDIO_BYTES_PER_FRAME);
    }
    sound_buffer_unlock(g_cdaudio.buffer, p1, n1, p2, n2);
}

// The decode thread. It takes the recorded range under the CD lock, lets the lock go, decodes
// into its own buffer and copies the result into the consumed frames of the ring. Once the
// data has run out it answers ranges with silence, and calls the end-of-play callback when
// the mixer has consumed the last decoded frame.
int decode_thread_main(void* data)
{
    const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    alignas(16) uint8_t pcm[CDAUDIO_RING_FRAMES * CDAUDIO_BYTES_PER_FRAME];
    // Frames in the ring are numbered from the track's start: the first fill wrote frames
    // 0..decoded-1 and each consumed range is refilled with the frames that follow.
    int64_t decoded = g_cdaudio.decoded_frames;
    bool ended = g_cdaudio.track_ended;
    int64_t consumed = 0;
    bool notified = false;

    std::unique_lock lock(g_cdaudio.lock);
    for (;;) {
        if (ended && !notified && consumed >= decoded) {
            notified = true;
            cdaudio_play_done_fn callback = g_cdaudio.play_done;
            void* argument = g_cdaudio.play_done_argument;
            lock.unlock();
            if (callback != nullptr) {
                callback(argument);
            }
            lock.lock();
            continue;
        }
        g_cdaudio.refill.wait(lock, [generation] {
            return g_cdaudio.generation != generation || g_cdaudio.refill_first >= 0 || !buffer_playing();
        });
        if (g_cdaudio.generation != generation || !buffer_playing()) {
            return 0;
        }
        int32_t first = g_cdaudio.refill_first;
        int32_t count = std::min(g_cdaudio.refill_count, CDAUDIO_RING_FRAMES);
        g_cdaudio.refill_first = -1;
        g_cdaudio.refill_count = 0;
        lock.unlock();

        int32_t got = 0;
        if (ended) {
            libc::memset(pcm, 0, static_cast<size_t>(count) * CDAUDIO_BYTES_PER_FRAME);
        } else {
            got = cdaudio_decode(&g_cdaudio.stream, pcm, count, &ended);
        }
        write_ring(first, pcm, count);
        decoded += got;
        consumed += count;
        lock.lock();
    }
}

// Ends the decode thread: wakes it under the CD lock and joins it. On the decode thread
// itself (a callback that stops or plays) the thread is let go instead; it ends as soon as
// its callback returns, because the generation moved on.
void end_decode_thread()
{
    {
        std::lock_guard lock(g_cdaudio.lock);
        ++g_cdaudio.generation;
        g_cdaudio.refill_first = -1;
        g_cdaudio.refill_count = 0;
        g_cdaudio.refill.notify_all();
    }
    SDL_Thread* thread = g_cdaudio.decode_thread;
    if (thread == nullptr) {
        return;
    }
    g_cdaudio.decode_thread = nullptr;
    if (SDL_ThreadID() == g_cdaudio.decode_thread_id) {
        SDL_DetachThread(thread);
    } else {
        SDL_WaitThread(thread, nullptr);
    }
    g_cdaudio.decode_thread_id = 0;
}

// Steps shared by stop and play: stop the buffer, end the thread, close the track, silence.
void halt()
{
    if (g_cdaudio.buffer == nullptr) {
        return;
    }
    sound_buffer_stop(g_cdaudio.buffer);
    end_decode_thread();
    ov_clear(&g_cdaudio.stream);
    zero_ring();
}

// Resets every field but the lock and the condition.
void reset_state()
{
    g_cdaudio.track_count = 0;
    g_cdaudio.current_track = 0;
    g_cdaudio.play_start = 0;
    libc::memset(&g_cdaudio.stream, 0, sizeof g_cdaudio.stream);
    g_cdaudio.buffer = nullptr;
    g_cdaudio.play_done = nullptr;
    g_cdaudio.play_done_argument = nullptr;
    libc::memset(g_cdaudio.tracks, 0, sizeof g_cdaudio.tracks);
    g_cdaudio.lead_out = 0;
    g_cdaudio.decode_thread = nullptr;
    g_cdaudio.decode_thread_id = 0;
    g_cdaudio.refill_first = -1;
    g_cdaudio.refill_count = 0;
    g_cdaudio.decoded_frames = 0;
    g_cdaudio.track_ended = false;
}

// Reads one track's length into the table; 0, or -1 after an E line.
int scan_track(int32_t track, fs_file* file, int32_t* out_length)
{
    OggVorbis_File stream{};
    int result = ov_open_callbacks(file, &stream, nullptr, 0, cdaudio_ogg_callbacks());
    if (result < 0) {
        LOG_E("ov_open_callbacks(track=%d) failed. (%d)\n", track, result);
        // libvorbisfile leaves the file open when it refuses it.
        fs_close(file);
        return -1;
    }
    vorbis_info* info = ov_info(&stream, -1);
    if (info == nullptr || info->rate != CDAUDIO_RATE || info->channels != CDAUDIO_CHANNELS) {
        LOG_E("invalid bitrate and/or channels (%d Hz - %d ch)\n", info != nullptr ? static_cast<int>(info->rate) : 0,
              info != nullptr ? info->channels : 0);
        ov_clear(&stream);
        return -1;
    }
    double seconds = ov_time_total(&stream, -1);
    ov_clear(&stream);
    if (!(seconds >= 0.0)) {
        LOG_E("track %d: invalid duration\n", track);
        return -1;
    }
    double milliseconds = libc::trunc(seconds * 1000.0);
    if (milliseconds * 75.0 >= static_cast<double>(TRACK_LENGTH_LIMIT)) {
        LOG_E("track %d: too long duration\n", track);
        return -1;
    }
    // Below 2^53 the product is exact, so the test above is the exact integer one.
    int64_t scaled = static_cast<int64_t>(milliseconds) * 75;
    *out_length = static_cast<int32_t>(static_cast<uint32_t>(scaled / 1000));
    return 0;
}

} // namespace

int32_t cdaudio_decode(OggVorbis_File* stream, uint8_t* pcm, int32_t frames, bool* ended)
{
    int32_t wanted = std::clamp(frames, 0, CDAUDIO_RING_FRAMES) * CDAUDIO_BYTES_PER_FRAME;
    int32_t filled = 0;
    while (filled < wanted) {
        int section = 0;
        long got = ov_read(stream, reinterpret_cast<char*>(pcm + filled), wanted - filled, 0, 2, 1, &section);
        if (got <= 0) {
            *ended = true;
            break;
        }
        filled += static_cast<int32_t>(std::min<long>(got, wanted - filled));
    }
    // What the track could not fill is silence, never the ring's older content.
    libc::memset(pcm + filled, 0, static_cast<size_t>(wanted - filled));
    return filled / CDAUDIO_BYTES_PER_FRAME;
}

size_t cdaudio_ogg_read(void* buffer, size_t size, size_t count, void* file)
{
    if (size != 0 && count > SIZE_MAX / size) {
        return static_cast<size_t>(-1);
    }
    return static_cast<size_t>(fs_read(static_cast<fs_file*>(file), buffer, size * count));
}

int cdaudio_ogg_seek(void* file, ogg_int64_t offset, int whence)
{
    if (whence < FS_SEEK_SET || whence > FS_SEEK_END) {
        LOG_E("invalid whence %d\n", whence);
        return -1;
    }
    return fs_seek(static_cast<fs_file*>(file), offset, whence);
}

int cdaudio_ogg_close(void* file)
{
    return fs_close(static_cast<fs_file*>(file));
}

long cdaudio_ogg_tell(void* file)
{
    return static_cast<long>(fs_tell(static_cast<fs_file*>(file)));
}

ov_callbacks cdaudio_ogg_callbacks()
{
    ov_callbacks callbacks{};
    callbacks.read_func = cdaudio_ogg_read;
    callbacks.seek_func = cdaudio_ogg_seek;
    callbacks.close_func = cdaudio_ogg_close;
    callbacks.tell_func = cdaudio_ogg_tell;
    return callbacks;
}

fs_file* cdaudio_open_track_file(int32_t track)
{
    char name[32];
    libc::snprintf(name, sizeof name, "@:/TRACK%02d.OGG", track);
    char16_t* path = i18n_ansi_to_utf16_dup(name, -1);
    if (path == nullptr) {
        return nullptr;
    }
    fs_file* file = fs_open(nullptr, path, FS_O_RDONLY | FS_O_BINARY);
    i18n_free(path);
    return file;
}

int cdaudio_open()
{
    cdaudio_close();
    g_cdaudio.buffer = sound_create_buffer(CDAUDIO_RATE, CDAUDIO_CHANNELS, SOUND_FORMAT_S16, VOLUME_CHANNEL_CD,
                                           CDAUDIO_RING_FRAMES, cdaudio_refill_request, nullptr);
    if (g_cdaudio.buffer == nullptr) {
        LOG_E("failed to allocate a sound buffer\n");
        return -1;
    }
    g_cdaudio.tracks[1] = {0, CDAUDIO_DATA_TRACK_FRAMES};
    int32_t last = 0;
    for (int32_t t = CDAUDIO_FIRST_AUDIO_TRACK; t <= CDAUDIO_MAX_TRACK; ++t) {
        fs_file* file = cdaudio_open_track_file(t);
        if (file == nullptr) {
            break;
        }
        int32_t length = 0;
        if (scan_track(t, file, &length) != 0) {
            return -1;
        }
        g_cdaudio.tracks[t].start = static_cast<int32_t>(track_end(t - 1));
        g_cdaudio.tracks[t].length = length;
        last = t;
        if (g_cdaudio.current_track == 0) {
            g_cdaudio.current_track = t;
        }
    }
    g_cdaudio.lead_out = last != 0 ? static_cast<int32_t>(track_end(last)) : 0;
    g_cdaudio.track_count = last;
    return 0;
}

void cdaudio_close()
{
    // A stream and its decode thread exist only while there is a buffer.
    if (g_cdaudio.buffer != nullptr) {
        halt();
        sound_buffer_destroy(g_cdaudio.buffer);
    }
    std::lock_guard lock(g_cdaudio.lock);
    reset_state();
}

int cdaudio_play(void* process, cdaudio_play_done_fn callback, void* argument)
{
    int32_t track = g_cdaudio.current_track;
    if (track < CDAUDIO_FIRST_AUDIO_TRACK || track > g_cdaudio.track_count || g_cdaudio.buffer == nullptr) {
        LOG_E("invalid track: %d\n", track);
        return -1;
    }
    halt();

    fs_file* file = cdaudio_open_track_file(track);
    if (file == nullptr) {
        LOG_E("failed to open track %d\n", track);
        return -1;
    }
    int result = ov_open_callbacks(file, &g_cdaudio.stream, nullptr, 0, cdaudio_ogg_callbacks());
    if (result < 0) {
        LOG_E("failed to open track %d (%d)\n", track, result);
        fs_close(file);
        libc::memset(&g_cdaudio.stream, 0, sizeof g_cdaudio.stream);
        return -1;
    }

    // The ring is filled before the mixer may read it, so the track starts with its first
    // frame; the mixer restarts at frame 0 of the ring.
    alignas(16) uint8_t first_fill[CDAUDIO_RING_FRAMES * CDAUDIO_BYTES_PER_FRAME];
    bool ended = false;
    int32_t got = cdaudio_decode(&g_cdaudio.stream, first_fill, CDAUDIO_RING_FRAMES, &ended);
    write_ring(0, first_fill, CDAUDIO_RING_FRAMES);
    sound_buffer_set_position(g_cdaudio.buffer, 0);

    uint32_t generation;
    {
        std::lock_guard lock(g_cdaudio.lock);
        g_cdaudio.play_done = callback;
        g_cdaudio.play_done_argument = argument;
        g_cdaudio.decoded_frames = got;
        g_cdaudio.track_ended = ended;
        g_cdaudio.refill_first = -1;
        g_cdaudio.refill_count = 0;
        generation = ++g_cdaudio.generation;
    }
    g_cdaudio.play_start = vm_get_ticks();
    sound_buffer_play(g_cdaudio.buffer, 1);
    SDL_Thread* thread = SDL_CreateThread(decode_thread_main, "ruk::vm::cdaudio::decode_thread",
                                          reinterpret_cast<void*>(static_cast<uintptr_t>(generation)));
    if (thread == nullptr) {
        LOG_E("failed to create a thread (%s)\n", SDL_GetError());
        halt();
        return -1;
    }
    g_cdaudio.decode_thread = thread;
    g_cdaudio.decode_thread_id = SDL_GetThreadID(thread);
    return 0;
}

void cdaudio_stop()
{
    halt();
}

void cdaudio_pause()
{
    if (g_cdaudio.buffer != nullptr) {
        sound_pause(g_cdaudio.buffer);
    }
}

void set_position(uint32_t frame)
{
    int32_t track = find_track(frame);
    cdaudio_msf msf{};
    if (track != 0) {
        cdaudio_frames_to_msf(frame - track_start(track), &msf);
    }
    if (track >= CDAUDIO_FIRST_AUDIO_TRACK) {
        if (frame != track_start(track)) {
            LOG_W("[TODO] %s: frames=%u ([%02d] %02d:%02d.%d)\n", "set_position", frame, track, msf.minute,
                  msf.second, msf.frame);
        }
        // Play always starts at the beginning of a track.
        g_cdaudio.current_track = track;
        return;
    }
    LOG_W("[TODO] %s: frames=%u ([%02d] %02d:%02d.%d)\n", "set_position", frame,
          track != 0 ? track : CDAUDIO_NO_TRACK, msf.minute, msf.second, msf.frame);
}

uint8_t cdaudio_is_playing()
{
    return g_cdaudio.buffer != nullptr ? sound_buffer_is_playing(g_cdaudio.buffer, nullptr) : 0;
}

uint8_t cdaudio_is_paused()
{
    return g_cdaudio.buffer != nullptr ? sound_buffer_is_paused(g_cdaudio.buffer) : 0;
}

uint32_t cdaudio_get_position()
{
    int32_t track = std::clamp(g_cdaudio.current_track, 0, CDAUDIO_MAX_TRACK);
    uint32_t position = track_start(track);
    if (buffer_playing()) {
        position += (vm_get_ticks() - g_cdaudio.play_start) * 75u / 1000u;
    }
    return position;
}

uint32_t cdaudio_get_length()
{
    return static_cast<uint32_t>(g_cdaudio.lead_out);
}

int32_t cdaudio_get_track_count()
{
    return g_cdaudio.track_count;
}

int32_t cdaudio_first_audio_track()
{
    return CDAUDIO_FIRST_AUDIO_TRACK;
}

int cdaudio_get_track_start(int32_t track, int32_t* out_frames)
{
    if (track < 1 || track > g_cdaudio.track_count) {
        *out_frames = -1;
        return -1;
    }
    *out_frames = g_cdaudio.tracks[track].start;
    return 0;
}

int cdaudio_get_track_length(int32_t track, int32_t* out_frames)
{
    if (track < 1 || track > g_cdaudio.track_count) {
        *out_frames = -1;
        return -1;
    }
    *out_frames = g_cdaudio.tracks[track].length;
    return 0;
}

void cdaudio_frames_to_ms(uint32_t frames, uint32_t* out_ms)
{
    *out_ms = frames * 1000u / 75u;
}

void cdaudio_ms_to_frames(uint32_t ms, uint32_t* out_frames)
{
    *out_frames = ms * 75u / 1000u;
}

void cdaudio_frames_to_msf(uint32_t frames, cdaudio_msf* out)
{
    out->minute = static_cast<int32_t>(frames / CDAUDIO_FRAMES_PER_MINUTE);
    out->second = static_cast<int32_t>(frames % CDAUDIO_FRAMES_PER_MINUTE / CDAUDIO_FRAMES_PER_SECOND);
    out->frame = static_cast<int32_t>(frames % CDAUDIO_FRAMES_PER_SECOND);
}

void cdaudio_msf_to_frames(const cdaudio_msf* msf, uint32_t* out_frames)
{
    *out_frames = static_cast<uint32_t>(msf->minute) * CDAUDIO_FRAMES_PER_MINUTE +
                  static_cast<uint32_t>(msf->second) * CDAUDIO_FRAMES_PER_SECOND + static_cast<uint32_t>(msf->frame);
}

void cdaudio_frames_to_tmsf(uint32_t frame, cdaudio_tmsf* out)
{
    int32_t track = find_track(frame);
    if (track == 0) {
        *out = {CDAUDIO_NO_TRACK, 0, 0, 0};
        return;
    }
    cdaudio_msf msf{};
    cdaudio_frames_to_msf(frame - track_start(track), &msf);
    *out = {track, msf.minute, msf.second, msf.frame};
}

void cdaudio_tmsf_to_frames(const cdaudio_tmsf* tmsf, uint32_t* out_frames)
{
    if (tmsf->track < 1 || tmsf->track > g_cdaudio.track_count) {
        *out_frames = 0xFFFFFFFFu;
        return;
    }
    cdaudio_msf msf{tmsf->minute, tmsf->second, tmsf->frame};
    uint32_t offset = 0;
    cdaudio_msf_to_frames(&msf, &offset);
    *out_frames = track_start(tmsf->track) + offset;
}

int cdaudio_refill_request(void* user_data, int32_t first_frame, int32_t frame_count)
{
    std::lock_guard lock(g_cdaudio.lock);
    if (g_cdaudio.refill_first < 0) {
        g_cdaudio.refill_first = first_frame;
        g_cdaudio.refill_count = frame_count;
    } else {
        // Consumption is contiguous: the recorded span grows, up to the whole ring.
        g_cdaudio.refill_count = std::min(g_cdaudio.refill_count + frame_count, CDAUDIO_RING_FRAMES);
    }
    g_cdaudio.refill.notify_all();
    return 0;
}

} // namespace ruk::vm

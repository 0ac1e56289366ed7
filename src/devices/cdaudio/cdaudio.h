// The CD-audio player: the app's audio CD built from Ogg Vorbis files in its package. Track 1
// is the data track (two minutes); tracks 2 to 99 are "@:/TRACKnn.OGG" on the app's drive,
// each 44,100 Hz stereo. The player keeps the disc's table of contents in CD frames (1/75 s),
// converts between frames, milliseconds, MSF and TMSF addresses, and plays one track at a
// time: a decode thread keeps a looping 4,096-frame sound buffer filled with 16-bit stereo
// PCM, refilling the ranges the mixer reports as consumed.
//
// Threads: the caller's (the MCI CD driver), the decode thread and the mixer's audio thread.
// The CD lock guards only the recorded refill range and the play generation; nothing decodes
// while holding it, so the audio thread never waits on a decode. Lock order: sound, then CD.
#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <SDL2/SDL.h>
#include <vorbis/vorbisfile.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ruk::vm {

struct fs_file;
struct sound_buffer;

constexpr int32_t CDAUDIO_FRAMES_PER_SECOND = 75;
constexpr int32_t CDAUDIO_FRAMES_PER_MINUTE = 4500;
constexpr int32_t CDAUDIO_DATA_TRACK_FRAMES = 9000;
constexpr int32_t CDAUDIO_FIRST_AUDIO_TRACK = 2;
constexpr int32_t CDAUDIO_MAX_TRACK = 99;
constexpr int32_t CDAUDIO_NO_TRACK = 255;
constexpr int32_t CDAUDIO_RATE = 44100;
constexpr int32_t CDAUDIO_CHANNELS = 2;
constexpr int32_t CDAUDIO_BYTES_PER_FRAME = 4;
constexpr int32_t CDAUDIO_RING_FRAMES = 4096;

struct cdaudio_msf {
    int32_t minute;
    int32_t second;
    int32_t frame;
};

struct cdaudio_tmsf {
    int32_t track;
    int32_t minute;
    int32_t second;
    int32_t frame;
};

struct cdaudio_track {
    int32_t start;  // absolute frame
    int32_t length; // frames
};

// Called once on the decode thread when the track's data has run out and been played.
using cdaudio_play_done_fn = void (*)(void* argument);

struct cdaudio_state {
    int32_t track_count;   // number of the last audio track found, 0 when none
    int32_t current_track; // the track cdaudio_play plays
    uint32_t play_start;   // VM time (ms) when the current track started
    OggVorbis_File stream; // the open track while playing
    std::mutex lock;       // the CD lock
    std::condition_variable refill;
    sound_buffer* buffer;
    cdaudio_play_done_fn play_done;
    void* play_done_argument;
    cdaudio_track tracks[CDAUDIO_MAX_TRACK + 1]; // index = track number; entry 0 unused
    int32_t lead_out;
    SDL_Thread* decode_thread;
    SDL_threadID decode_thread_id;
    int32_t refill_first; // -1: no range recorded
    int32_t refill_count;
    // Bumped under the CD lock by every play and stop; a decode thread whose generation is
    // no longer current ends at once.
    uint32_t generation;
    // What the play's first fill of the ring left for the decode thread.
    int64_t decoded_frames; // frames of track data written into the ring so far
    bool track_ended;       // the decoder reached the end of the data
};

extern cdaudio_state g_cdaudio;

int cdaudio_open();
// Stops playing, ends the decode thread and frees the sound buffer (VM shut-down).
void cdaudio_close();
int cdaudio_play(void* process, cdaudio_play_done_fn callback, void* argument);
void cdaudio_stop();
void cdaudio_pause();
// The seek of MCI_PLAY's "from": makes the track holding the frame current.
void set_position(uint32_t frame);
uint8_t cdaudio_is_playing();
uint8_t cdaudio_is_paused();
uint32_t cdaudio_get_position();
uint32_t cdaudio_get_length();
int32_t cdaudio_get_track_count();
int32_t cdaudio_first_audio_track();
int cdaudio_get_track_start(int32_t track, int32_t* out_frames);
int cdaudio_get_track_length(int32_t track, int32_t* out_frames);

void cdaudio_frames_to_ms(uint32_t frames, uint32_t* out_ms);
void cdaudio_ms_to_frames(uint32_t ms, uint32_t* out_frames);
void cdaudio_frames_to_msf(uint32_t frames, cdaudio_msf* out);
void cdaudio_msf_to_frames(const cdaudio_msf* msf, uint32_t* out_frames);
void cdaudio_frames_to_tmsf(uint32_t frame, cdaudio_tmsf* out);
void cdaudio_tmsf_to_frames(const cdaudio_tmsf* tmsf, uint32_t* out_frames);

// "@:/TRACKnn.OGG" opened for binary reading on the global file context, or null.
fs_file* cdaudio_open_track_file(int32_t track);
// The consumed callback of the CD buffer (audio thread, sound lock held): records the range
// and wakes the decode thread.
int cdaudio_refill_request(void* user_data, int32_t first_frame, int32_t frame_count);

// libvorbisfile's view of a VM file.
size_t cdaudio_ogg_read(void* buffer, size_t size, size_t count, void* file);
int cdaudio_ogg_seek(void* file, ogg_int64_t offset, int whence);
int cdaudio_ogg_close(void* file);
long cdaudio_ogg_tell(void* file);
ov_callbacks cdaudio_ogg_callbacks();

// Decodes up to `frames` frames of 16-bit stereo into pcm and zeroes what the track could not
// fill; returns the frames decoded. *ended is set once the decoder has no more data (end of
// the track or a decoding error).
int32_t cdaudio_decode(OggVorbis_File* stream, uint8_t* pcm, int32_t frames, bool* ended);

} // namespace ruk::vm

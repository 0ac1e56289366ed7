// The CD-audio player over Ogg Vorbis tracks encoded at test time into a temporary app
// folder: the table of contents, the address conversions, seeking, the play position, broken
// and unsuitable track files, and the decode thread's PCM as the mixer consumes the ring.
#include "devices/cdaudio/cdaudio.h"
#include "devices/sound/sound.h"
#include "devices/sound/sound_internal.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_backend.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "host_file_support.h"
#include "thread_test_support.h"
#include "../support/ogg_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr double TWO_PI = 6.283185307179586;

std::string g_base;

// An Ogg Vorbis file of `frames` frames: a two-tone signal, or silence.
std::string encode_ogg(int rate, int channels, long frames, bool silent = false)
{
    std::string data = ogg_encoder::encode(rate, channels, frames, 0.1f, [silent](int c, double t) {
        return silent ? 0.0f
                      : static_cast<float>(0.3 * std::sin(TWO_PI * (440.0 + 110.0 * c) * t) +
                                           0.2 * std::sin(TWO_PI * 1234.5 * t));
    });
    if (data.empty()) {
        ADD_FAILURE() << "vorbis_encode_init_vbr " << rate << " Hz " << channels << " ch";
    }
    return data;
}

// The 16-bit stereo PCM of a file as libvorbisfile decodes it straight from the host.
std::vector<int16_t> reference_pcm(const std::string& path)
{
    OggVorbis_File file;
    std::vector<int16_t> pcm;
    if (ov_fopen(path.c_str(), &file) != 0) {
        ADD_FAILURE() << "ov_fopen " << path;
        return pcm;
    }
    char chunk[4096];
    int section = 0;
    long got;
    std::string bytes;
    while ((got = ov_read(&file, chunk, sizeof chunk, 0, 2, 1, &section)) > 0) {
        bytes.append(chunk, static_cast<size_t>(got));
    }
    ov_clear(&file);
    pcm.resize(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

std::string track_path(int track)
{
    char name[32];
    std::snprintf(name, sizeof name, "/TRACK%02d.OGG", track);
    return g_base + name;
}

// Encoded once per program: 2 s and 1 s tone tracks, the unsuitable formats.
const std::string& two_seconds()
{
    static const std::string data = encode_ogg(44100, 2, 88200);
    return data;
}
const std::string& one_second()
{
    static const std::string data = encode_ogg(44100, 2, 44100);
    return data;
}

// One app folder for the whole program (the file back end is chosen once), and the mixer
// on SDL's dummy driver, paused so that the tests run every mixing pass themselves.
class AppDrive : public thread_test::AppEnvironment {
public:
    AppDrive() : AppEnvironment("cdaudio_test") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppEnvironment::SetUp());
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(sound_init(), 0);
        ASSERT_EQ(sound_open_device(), 0);
        SDL_PauseAudioDevice(g_sound.device, 1);
    }

    void TearDown() override
    {
        cdaudio_close();
        sound_shutdown();
        AppEnvironment::TearDown();
    }

protected:
    void fill(const std::string& base) override { g_base = base; }
};

const auto* const g_environment = testing::AddGlobalTestEnvironment(new AppDrive);

class CdAudioTest : public testing::Test {
protected:
    void TearDown() override
    {
        cdaudio_close();
        for (int t = 2; t <= 5; ++t) {
            std::filesystem::remove(track_path(t));
        }
    }

    static void put_track(int track, const std::string& data) { host_file_support::put(track_path(track), data); }

    // cdaudio_open with its log.
    static int open_logged(std::string* log)
    {
        testing::internal::CaptureStderr();
        int result = cdaudio_open();
        *log = testing::internal::GetCapturedStderr();
        return result;
    }

    static int16_t* ring() { return reinterpret_cast<int16_t*>(g_cdaudio.buffer->ring); }
};

struct track_row {
    int32_t track;
    int32_t start;
    int32_t length;
};

TEST_F(CdAudioTest, TracksFollowTheDataTrack)
{
    put_track(2, two_seconds());
    put_track(3, one_second());
    ASSERT_EQ(cdaudio_open(), 0);
    EXPECT_EQ(cdaudio_get_track_count(), 3);
    EXPECT_EQ(cdaudio_first_audio_track(), 2);
    EXPECT_EQ(g_cdaudio.current_track, 2);
    // 2 s and 1 s are 150 and 75 frames.
    const track_row rows[] = {{1, 0, 9000}, {2, 9000, 150}, {3, 9150, 75}};
    for (const track_row& row : rows) {
        int32_t start = 0;
        int32_t length = 0;
        EXPECT_EQ(cdaudio_get_track_start(row.track, &start), 0);
        EXPECT_EQ(cdaudio_get_track_length(row.track, &length), 0);
        EXPECT_EQ(start, row.start) << row.track;
        EXPECT_EQ(length, row.length) << row.track;
    }
    EXPECT_EQ(cdaudio_get_length(), 9225u);
    for (int32_t outside : {0, 4, -1}) {
        int32_t value = 7;
        EXPECT_EQ(cdaudio_get_track_length(outside, &value), -1);
        EXPECT_EQ(value, -1);
        value = 7;
        EXPECT_EQ(cdaudio_get_track_start(outside, &value), -1);
        EXPECT_EQ(value, -1);
    }
}

TEST_F(CdAudioTest, ScanEndsAtTheFirstMissingTrack)
{
    put_track(2, two_seconds());
    put_track(4, "not an ogg file at all"); // would fail the open if it were read
    std::string log;
    ASSERT_EQ(open_logged(&log), 0) << log;
    EXPECT_THAT(log, Not(HasSubstr("ov_open_callbacks")));
    EXPECT_EQ(cdaudio_get_track_count(), 2);
    EXPECT_EQ(cdaudio_get_length(), 9150u);
}

TEST_F(CdAudioTest, UnsuitableTracksFailTheOpen)
{
    struct bad_case {
        std::string data;
        const char* line;
    };
    std::string tone = two_seconds();
    const bad_case cases[] = {
        {encode_ogg(22050, 2, 22050), "invalid bitrate and/or channels (22050 Hz - 2 ch)\n"},
        {encode_ogg(44100, 1, 44100), "invalid bitrate and/or channels (44100 Hz - 1 ch)\n"},
        {"OggS" + std::string(4000, '\x5a'), "ov_open_callbacks(track=3) failed. (-"},
        {tone.substr(0, 60), "ov_open_callbacks(track=3) failed. (-"}, // cut inside the headers
        {std::string(), "ov_open_callbacks(track=3) failed. (-"},
    };
    for (const bad_case& c : cases) {
        put_track(2, one_second());
        put_track(3, c.data);
        std::string log;
        EXPECT_EQ(open_logged(&log), -1);
        EXPECT_THAT(log, HasSubstr(c.line));
        EXPECT_EQ(cdaudio_get_track_count(), 0);
        EXPECT_EQ(cdaudio_get_length(), 0u);
        // The player stays usable: nothing plays, everything answers.
        testing::internal::CaptureStderr();
        EXPECT_EQ(cdaudio_play(nullptr, nullptr, nullptr), -1);
        log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr("invalid track: 2\n"));
        EXPECT_EQ(cdaudio_is_playing(), 0);
        EXPECT_EQ(cdaudio_get_position(), 9000u);
        cdaudio_stop();
    }
    // Each refused file was closed again: far more opens than the file table has slots.
    put_track(2, "garbage");
    for (int i = 0; i < 300; ++i) {
        std::string log;
        ASSERT_EQ(open_logged(&log), -1) << "open " << i << ": " << log;
    }
    put_track(2, one_second());
    std::filesystem::remove(track_path(3));
    ASSERT_EQ(cdaudio_open(), 0);
    EXPECT_EQ(cdaudio_get_track_count(), 2);
}

TEST_F(CdAudioTest, AddressConversions)
{
    put_track(2, two_seconds());
    put_track(3, one_second());
    ASSERT_EQ(cdaudio_open(), 0);

    cdaudio_msf msf{};
    cdaudio_frames_to_msf(4576, &msf);
    EXPECT_EQ(msf.minute, 1);
    EXPECT_EQ(msf.second, 1);
    EXPECT_EQ(msf.frame, 1);
    uint32_t frames = 0;
    cdaudio_msf_to_frames(&msf, &frames);
    EXPECT_EQ(frames, 4576u);

    uint32_t value = 0;
    cdaudio_frames_to_ms(150, &value);
    EXPECT_EQ(value, 2000u);
    cdaudio_ms_to_frames(2000, &value);
    EXPECT_EQ(value, 150u);
    cdaudio_ms_to_frames(999, &value); // 74.925 frames
    EXPECT_EQ(value, 74u);
    cdaudio_frames_to_ms(5000000, &value); // the product wraps at 2^32
    EXPECT_EQ(value, static_cast<uint32_t>(5000000000ull % 4294967296ull) / 75u);

    struct tmsf_case {
        cdaudio_tmsf tmsf;
        uint32_t frames;
    };
    const tmsf_case to_frames[] = {
        {{2, 0, 2, 0}, 9150},     {{3, 0, 0, 5}, 9155},        {{1, 1, 1, 1}, 4576},
        {{0, 0, 0, 0}, 0xFFFFFFFF}, {{4, 0, 0, 0}, 0xFFFFFFFF}, {{255, 0, 0, 0}, 0xFFFFFFFF},
    };
    for (const tmsf_case& c : to_frames) {
        cdaudio_tmsf_to_frames(&c.tmsf, &frames);
        EXPECT_EQ(frames, c.frames) << c.tmsf.track;
    }

    const tmsf_case to_tmsf[] = {
        {{1, 1, 59, 74}, 8999}, {{2, 0, 0, 0}, 9000}, {{2, 0, 1, 74}, 9149},
        {{3, 0, 0, 0}, 9150},   {{3, 0, 0, 74}, 9224}, {{255, 0, 0, 0}, 9225},
    };
    for (const tmsf_case& c : to_tmsf) {
        cdaudio_tmsf tmsf{-1, -1, -1, -1};
        cdaudio_frames_to_tmsf(c.frames, &tmsf);
        EXPECT_EQ(tmsf.track, c.tmsf.track) << c.frames;
        EXPECT_EQ(tmsf.minute, c.tmsf.minute) << c.frames;
        EXPECT_EQ(tmsf.second, c.tmsf.second) << c.frames;
        EXPECT_EQ(tmsf.frame, c.tmsf.frame) << c.frames;
    }
}

TEST_F(CdAudioTest, SetPositionPicksTheTrackAndWarnsOfOffsets)
{
    put_track(2, two_seconds());
    put_track(3, one_second());
    ASSERT_EQ(cdaudio_open(), 0);
    struct seek_case {
        uint32_t frame;
        int32_t current; // afterwards
        const char* warning; // nullptr: none
    };
    const seek_case cases[] = {
        {9075, 2, "[TODO] set_position: frames=9075 ([02] 00:01.0)\n"},
        {9150, 3, nullptr},
        {100, 3, "[TODO] set_position: frames=100 ([01] 00:01.25)\n"},
        {9000, 2, nullptr},
        {9225, 2, "[TODO] set_position: frames=9225 ([255] 00:00.0)\n"},
        {0, 2, "[TODO] set_position: frames=0 ([01] 00:00.0)\n"},
    };
    for (const seek_case& c : cases) {
        testing::internal::CaptureStderr();
        set_position(c.frame);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_cdaudio.current_track, c.current) << c.frame;
        if (c.warning != nullptr) {
            EXPECT_THAT(log, HasSubstr(c.warning));
        } else {
            EXPECT_THAT(log, Not(HasSubstr("set_position"))) << c.frame;
        }
    }
}

TEST_F(CdAudioTest, PositionFollowsTheClockWhilePlaying)
{
    put_track(2, two_seconds());
    ASSERT_EQ(cdaudio_open(), 0);
    EXPECT_EQ(cdaudio_get_position(), 9000u);
    ASSERT_EQ(cdaudio_play(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cdaudio_is_playing(), 1);
    EXPECT_EQ(cdaudio_is_paused(), 0);
    // The track started two seconds ago (a few milliseconds of slack for a slow machine).
    g_cdaudio.play_start -= 2000;
    uint32_t position = cdaudio_get_position();
    EXPECT_GE(position, 9150u);
    EXPECT_LE(position, 9160u);

    cdaudio_pause();
    EXPECT_EQ(cdaudio_is_paused(), 1);
    EXPECT_EQ(cdaudio_is_playing(), 0);
    EXPECT_EQ(cdaudio_get_position(), 9000u);

    // A paused play ends cleanly and the next one starts afresh.
    ASSERT_EQ(cdaudio_play(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cdaudio_is_playing(), 1);
    EXPECT_LE(cdaudio_get_position(), 9010u);
    cdaudio_stop();
    EXPECT_EQ(cdaudio_is_playing(), 0);
    EXPECT_EQ(cdaudio_is_paused(), 0);
    EXPECT_EQ(g_cdaudio.decode_thread, nullptr);
    EXPECT_EQ(cdaudio_get_position(), 9000u);
    for (int i = 0; i < CDAUDIO_RING_FRAMES * 2; ++i) {
        ASSERT_EQ(ring()[i], 0) << "stop leaves a silent ring, sample " << i;
    }
}

TEST_F(CdAudioTest, PlayWithoutAudioTracksFails)
{
    std::string log;
    ASSERT_EQ(open_logged(&log), 0);
    EXPECT_EQ(cdaudio_get_track_count(), 0);
    EXPECT_EQ(cdaudio_get_length(), 0u);
    cdaudio_tmsf tmsf{};
    cdaudio_frames_to_tmsf(0, &tmsf);
    EXPECT_EQ(tmsf.track, 255);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdaudio_play(nullptr, nullptr, nullptr), -1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("invalid track: 0\n"));
}

TEST_F(CdAudioTest, MissingOrBrokenTrackAtPlayFails)
{
    put_track(2, two_seconds());
    ASSERT_EQ(cdaudio_open(), 0);
    std::filesystem::remove(track_path(2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdaudio_play(nullptr, nullptr, nullptr), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("failed to open track 2\n"));

    put_track(2, "OggS but nothing else");
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdaudio_play(nullptr, nullptr, nullptr), -1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("failed to open track 2 (-"));
    EXPECT_EQ(cdaudio_is_playing(), 0);

    put_track(2, two_seconds());
    EXPECT_EQ(cdaudio_play(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cdaudio_is_playing(), 1);
}

// The end-of-play callback's record.
struct play_done_record {
    std::atomic<int> calls{0};
    std::atomic<int> action{0}; // 0 count only, 1 pause, 2 stop
    std::atomic<int> returns{0};
};

void play_done(void* argument)
{
    auto* record = static_cast<play_done_record*>(argument);
    record->calls.fetch_add(1);
    if (record->action == 1) {
        cdaudio_pause();
    } else if (record->action == 2) {
        cdaudio_stop();
    }
    record->returns.fetch_add(1);
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs one device request of the mixer; returns the source frames it consumed.
int32_t mix_once()
{
    int32_t before = sound_buffer_get_position(g_cdaudio.buffer);
    std::vector<int16_t> output(SOUND_DEVICE_FRAMES * 2);
    sound_mix(nullptr, reinterpret_cast<Uint8*>(output.data()), static_cast<int>(output.size() * 2));
    int32_t after = sound_buffer_get_position(g_cdaudio.buffer);
    return (after - before + CDAUDIO_RING_FRAMES) % CDAUDIO_RING_FRAMES;
}

// The ring seen as a window of the track: frame f of the track (silence after its end) sits
// at ring frame f mod 4096 once the mixer has consumed what stood there before.
bool ring_holds(const std::vector<int16_t>& pcm, int64_t first_track_frame, int32_t frames)
{
    const int16_t* samples = reinterpret_cast<const int16_t*>(g_cdaudio.buffer->ring);
    for (int32_t i = 0; i < frames; ++i) {
        int64_t f = first_track_frame + i;
        int32_t at = static_cast<int32_t>(f % CDAUDIO_RING_FRAMES);
        for (int c = 0; c < 2; ++c) {
            size_t index = static_cast<size_t>(f) * 2 + c;
            int16_t expected = index < pcm.size() ? pcm[index] : 0;
            if (samples[at * 2 + c] != expected) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(CdAudioTest, DecodedPcmFillsTheRingUntilTheEnd)
{
    std::string tone = one_second();
    std::string longer = two_seconds();
    struct play_case {
        const char* name;
        std::string data;
    };
    // A file cut in the middle of its last page plays what the pages before hold and ends.
    const size_t cut = (longer.rfind("OggS") + longer.size()) / 2;
    const play_case cases[] = {{"whole", tone}, {"truncated", longer.substr(0, cut)}};
    for (const play_case& c : cases) {
        SCOPED_TRACE(c.name);
        put_track(2, c.data);
        ASSERT_EQ(cdaudio_open(), 0);
        std::vector<int16_t> pcm = reference_pcm(track_path(2));
        const auto track_frames = static_cast<int64_t>(pcm.size() / 2);
        ASSERT_GT(track_frames, CDAUDIO_RING_FRAMES);

        play_done_record record;
        ASSERT_EQ(cdaudio_play(nullptr, play_done, &record), 0);
        // The first pass through the ring is the track's first 4,096 frames.
        ASSERT_EQ(sound_buffer_get_position(g_cdaudio.buffer), 0);
        ASSERT_TRUE(ring_holds(pcm, 0, CDAUDIO_RING_FRAMES));

        int64_t consumed = 0;
        // Past the end of the data and then two more turns of the ring.
        while (consumed < track_frames + 2 * CDAUDIO_RING_FRAMES) {
            if (consumed < track_frames) {
                ASSERT_EQ(record.calls.load(), 0) << "called before the last frame was consumed, at " << consumed;
            }
            int32_t taken = mix_once();
            ASSERT_GT(taken, 0);
            int64_t refill_from = consumed + CDAUDIO_RING_FRAMES;
            consumed += taken;
            ASSERT_TRUE(wait_for([&] { return ring_holds(pcm, refill_from, taken); }))
                << "ring frames " << (refill_from % CDAUDIO_RING_FRAMES) << "+" << taken
                << " not refilled with track frame " << refill_from;
        }
        ASSERT_TRUE(wait_for([&] { return record.calls.load() > 0; }));
        // The whole ring is silence now, and the callback came once.
        for (int i = 0; i < CDAUDIO_RING_FRAMES * 2; ++i) {
            ASSERT_EQ(ring()[i], 0) << "stale sample " << i;
        }
        mix_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(record.calls.load(), 1);
        EXPECT_EQ(cdaudio_is_playing(), 1);
        cdaudio_stop();
        EXPECT_EQ(cdaudio_is_playing(), 0);
    }
}

TEST_F(CdAudioTest, MixerNeverWaitsForADecode)
{
    put_track(2, two_seconds());
    ASSERT_EQ(cdaudio_open(), 0);
    std::vector<int16_t> pcm = reference_pcm(track_path(2));
    const auto track_frames = static_cast<int64_t>(pcm.size() / 2);
    ASSERT_EQ(cdaudio_play(nullptr, nullptr, nullptr), 0);
    // With the file layer held, the decoder stops in its next read of the file, in the middle
    // of a refill; the CD lock must stay free all the while.
    fs_lock();
    bool blocked = false;
    int64_t consumed = 0;
    int64_t pending_from = 0;
    int32_t pending = 0;
    while (!blocked && consumed < track_frames) {
        int32_t taken = mix_once();
        pending_from = consumed + CDAUDIO_RING_FRAMES;
        pending = taken;
        consumed += taken;
        blocked = !wait_for([&] { return ring_holds(pcm, pending_from, pending); }, std::chrono::milliseconds(50));
    }
    bool lock_free = g_cdaudio.lock.try_lock();
    if (lock_free) {
        g_cdaudio.lock.unlock();
        // The audio thread records its range at once.
        pending += mix_once();
    }
    fs_unlock();
    ASSERT_TRUE(blocked) << "the decoder never read the file";
    EXPECT_TRUE(lock_free);
    EXPECT_TRUE(wait_for([&] { return ring_holds(pcm, pending_from, pending); }));
    cdaudio_stop();
}

TEST_F(CdAudioTest, CallbackMayPauseOrStopThePlayer)
{
    // A track shorter than the ring: its end is reached by the first fill.
    put_track(2, encode_ogg(44100, 2, 3000));
    ASSERT_EQ(cdaudio_open(), 0);
    ASSERT_EQ(g_cdaudio.tracks[2].length, 5); // 68 ms
    for (int action : {1, 2}) {
        SCOPED_TRACE(action);
        play_done_record record;
        record.action = action;
        ASSERT_EQ(cdaudio_play(nullptr, play_done, &record), 0);
        std::vector<int16_t> pcm = reference_pcm(track_path(2));
        ASSERT_TRUE(ring_holds(pcm, 0, CDAUDIO_RING_FRAMES)); // the rest of the ring is silence
        EXPECT_EQ(sound_buffer_get_position(g_cdaudio.buffer), 0); // also after an earlier play
        mix_once();
        EXPECT_EQ(record.calls.load(), 0);
        mix_once();
        mix_once();
        mix_once();
        ASSERT_TRUE(wait_for([&] { return record.returns.load() > 0; }));
        EXPECT_EQ(cdaudio_is_paused(), action == 1 ? 1 : 0);
        EXPECT_EQ(record.calls.load(), 1);
    }
    // After a stop from the decode thread itself the player plays again.
    play_done_record record;
    ASSERT_EQ(cdaudio_play(nullptr, play_done, &record), 0);
    EXPECT_EQ(cdaudio_is_playing(), 1);
    cdaudio_stop();
}

TEST_F(CdAudioTest, OggCallbacksOverTheVmFile)
{
    put_track(2, "0123456789");
    fs_file* file = cdaudio_open_track_file(2);
    ASSERT_NE(file, nullptr);
    char chunk[8] = {};
    EXPECT_EQ(cdaudio_ogg_read(chunk, 2, 2, file), 4u);
    EXPECT_EQ(std::string(chunk, 4), "0123");
    EXPECT_EQ(cdaudio_ogg_seek(file, -3, SEEK_END), 0);
    EXPECT_EQ(cdaudio_ogg_tell(file), 7);
    EXPECT_EQ(cdaudio_ogg_read(chunk, 1, 8, file), 3u);
    EXPECT_EQ(cdaudio_ogg_seek(file, 1, SEEK_SET), 0);
    EXPECT_EQ(cdaudio_ogg_seek(file, 2, SEEK_CUR), 0);
    EXPECT_EQ(cdaudio_ogg_tell(file), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdaudio_ogg_seek(file, 0, 3), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("invalid whence 3\n"));
    EXPECT_EQ(cdaudio_ogg_tell(file), 3);
    EXPECT_EQ(cdaudio_ogg_close(file), 0);
    EXPECT_EQ(cdaudio_open_track_file(3), nullptr);
}

} // namespace

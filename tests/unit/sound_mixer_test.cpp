// The sound mixer: the saturating mix, volumes, buffer reading with looping, end and
// conversion, the consumed reports, slots, the tables and the audio device.
#include "devices/sound/sound.h"
#include "devices/sound/sound_internal.h"

#include "vm/config.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

using namespace ruk::vm;
using testing::HasSubstr;

namespace {

using report_list = std::vector<std::pair<int32_t, int32_t>>;

// Stands in for a producer's owner: each report is kept as a pair of first frame and frame count,
// in the order it arrives. user_data must be a report_list that lives as long as the buffer can
// still be mixed.
int record_report(void* user_data, int32_t first, int32_t count)
{
    static_cast<report_list*>(user_data)->emplace_back(first, count);
    return 0;
}

// The mixer runs on a real (dummy) device; the tests pause it and call sound_mix themselves,
// so that every pass is theirs.
class SoundTest : public testing::Test {
protected:
    void SetUp() override
    {
        config_reset();
        ASSERT_EQ(memory_init(), 0);
        // SDL reads the driver's name from the environment when audio is started, so this has to
        // come before sound_init.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(sound_init(), 0);
        ASSERT_EQ(sound_open_device(), 0);
        // While the device is paused SDL does not play from the mixer, so positions and reports
        // change only through a test's own calls and can be checked exactly.
        SDL_PauseAudioDevice(g_sound.device, 1);
    }

    void TearDown() override
    {
        // Producers go first, while the mixer and guest memory still exist. A test that destroys a
        // buffer itself must also take it out of this list, or it would be destroyed a second time
        // here.
        for (sound_buffer* buffer : buffers) {
            sound_buffer_destroy(buffer);
        }
        for (sound_slot* slot : slots) {
            sound_slot_destroy(slot);
        }
        sound_shutdown();
        memory_shutdown();
    }

    // Without a report list the buffer gets no callback at all. Only a buffer that was really
    // created is remembered for TearDown, so tests of failing creation can use this helper too.
    sound_buffer* make_buffer(int32_t rate, int32_t channels, int32_t format, int32_t length, report_list* reports)
    {
        sound_buffer* buffer = sound_create_buffer(rate, channels, format, VOLUME_CHANNEL_WAVE, length,
                                                   reports != nullptr ? record_report : nullptr, reports);
        if (buffer != nullptr) {
            buffers.push_back(buffer);
        }
        return buffer;
    }

    // Fills the whole ring with one byte pattern of bytes_per_frame bytes.
    static void fill(sound_buffer* buffer, const void* frame)
    {
        void* p1;
        void* p2;
        int32_t n1;
        int32_t n2;
        // Locking from 0 over the whole length gives one unbroken part, so the second pointer is
        // not needed. The count is in frames and has to be multiplied by bytes_per_frame to reach
        // a byte offset.
        ASSERT_EQ(sound_buffer_lock(buffer, 0, buffer->length, &p1, &n1, &p2, &n2), 0);
        ASSERT_EQ(n1, buffer->length);
        for (int32_t i = 0; i < n1; ++i) {
            std::memcpy(static_cast<uint8_t*>(p1) + i * buffer->bytes_per_frame, frame, buffer->bytes_per_frame);
        }
    }

    // Only fits a buffer of 16-bit stereo: the pair is 4 bytes, and fill copies as many bytes as
    // one frame of the buffer has.
    static void fill_s16(sound_buffer* buffer, int16_t left, int16_t right)
    {
        int16_t frame[2] = {left, right};
        fill(buffer, frame);
    }

    // len is in bytes of 16-bit stereo, so mix(16) is 8 samples or 4 frames. The output is filled
    // with 0x5555 first; a test that then reads 0 knows the mixer wrote the silence itself.
    static std::vector<int16_t> mix(int len)
    {
        std::vector<int16_t> output(len / 2, 0x5555);
        sound_mix(nullptr, reinterpret_cast<Uint8*>(output.data()), len);
        return output;
    }

    std::vector<sound_buffer*> buffers;
    std::vector<sound_slot*> slots;
};

// Works on the bare formula and needs neither memory nor a device, hence no fixture.
TEST(SoundMixSample, SaturatingFormula)
{
    struct mix_case {
        int16_t output;
        int16_t incoming;
        float volume;
        int16_t expected;
    };
    // Two halves do not add up to the limit: 16384 and 16384 give 24575. The result is not exact
    // on silence either, since 32767 becomes 32766 and -1 becomes 0. Volume applies to the
    // incoming sample only: 16384 at 0.5 onto silence gives 8192.
    const mix_case cases[] = {
        {0, 0, 1.0f, 0},
        {16384, 16384, 1.0f, 24575},
        {-16384, -16384, 1.0f, -24576},
        {32767, 32767, 1.0f, 32765},
        {-32768, 0, 1.0f, -32768},
        {-32768, 32767, 1.0f, -32768},
        {-32768, -32768, 1.0f, -32768},
        {-1, 0, 1.0f, 0},
        {32767, 0, 1.0f, 32766},
        {0, 16384, 0.5f, 8192},
        {0, 16384, 0.0f, 0},
        // A producer louder than 1.0 saturates instead of wrapping to the other sign.
        {0, 20000, 2.0f, 32766},
        {0, -20000, 2.0f, -32768},
    };
    for (const mix_case& c : cases) {
        EXPECT_EQ(sound_mix_sample(c.output, c.incoming, c.volume), c.expected)
            << c.output << " + " << c.incoming << " x " << c.volume;
    }
}

TEST_F(SoundTest, TwoBuffersCombineBySaturation)
{
    struct pair_case {
        int16_t first;
        int16_t second;
        int16_t expected;
    };
    // One producer on silence passes through (up to 32,766); the second one saturates.
    const pair_case cases[] = {
        {0, 0, 0},           {1000, 0, 1000},           {16384, 16384, 24575},
        {-16384, -16384, -24576}, {32766, 32766, 32765}, {-32768, 12345, -32768},
    };
    for (const pair_case& c : cases) {
        sound_buffer* a = make_buffer(48000, 2, SOUND_FORMAT_S16, 256, nullptr);
        sound_buffer* b = make_buffer(48000, 2, SOUND_FORMAT_S16, 256, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        fill_s16(a, c.first, c.first);
        fill_s16(b, c.second, c.second);
        sound_buffer_play(a, 1);
        sound_buffer_play(b, 1);
        // 64 bytes are 16 frames, well within the 256-frame ring, and every sample must show the
        // same result.
        std::vector<int16_t> output = mix(64);
        for (size_t i = 0; i < output.size(); ++i) {
            ASSERT_EQ(output[i], c.expected) << c.first << " + " << c.second << " at " << i;
        }
        sound_buffer_destroy(a);
        sound_buffer_destroy(b);
        // Both buffers were just destroyed, so the list must forget them before the next round and
        // before TearDown.
        buffers.clear();
    }
}

TEST_F(SoundTest, VolumesScaleTheProducer)
{
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 256, nullptr);
    ASSERT_NE(buffer, nullptr);
    fill_s16(buffer, 16384, -16384);
    sound_buffer_play(buffer, 1);

    // The buffer's own volume and its channel's master volume multiply: 16384 * 0.5 is 8192, and a
    // master of 0.5 then halves it to 4096. The buffer is constant, so it does not matter that
    // each pass reads on from the last.
    sound_buffer_set_volume(buffer, 0.5f);
    EXPECT_FLOAT_EQ(sound_buffer_get_volume(buffer), 0.5f);
    std::vector<int16_t> output = mix(16);
    EXPECT_EQ(output[0], 8192);
    EXPECT_EQ(output[1], -8192);

    sound_set_master_volume(VOLUME_CHANNEL_WAVE, 0.5f);
    output = mix(16);
    EXPECT_EQ(output[0], 4096);
    EXPECT_EQ(output[1], -4096);

    // Another channel's master volume does not touch this buffer.
    sound_set_master_volume(VOLUME_CHANNEL_CD, 0.0f);
    output = mix(16);
    EXPECT_EQ(output[0], 4096);

    sound_set_master_volume(VOLUME_CHANNEL_WAVE, 0.0f);
    output = mix(16);
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(output[1], 0);
}

TEST_F(SoundTest, MasterVolumeIsClamped)
{
    // Values outside 0 to 1 are stored as the nearest limit, so reading back 1.5 gives 1.0 and
    // -0.2 gives 0.0.
    const std::pair<float, float> cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}};
    for (const auto& [given, stored] : cases) {
        sound_set_master_volume(1, given);
        EXPECT_FLOAT_EQ(sound_get_master_volume(1), stored) << given;
    }
    EXPECT_FLOAT_EQ(sound_get_master_volume(0), 1.0f);
}

TEST_F(SoundTest, OnlyPlayingBuffersAreMixed)
{
    report_list reports;
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 256, &reports);
    ASSERT_NE(buffer, nullptr);
    fill_s16(buffer, 1000, 1000);
    // A new buffer is not playing; a pass leaves silence and must add nothing to the reports.
    EXPECT_EQ(mix(16)[0], 0);
    sound_buffer_play(buffer, 1);
    uint8_t loop = 0;
    // The loop flag is handed back through the pointer. Callers that do not want it may pass null,
    // as done below.
    EXPECT_EQ(sound_buffer_is_playing(buffer, &loop), 1);
    EXPECT_EQ(loop, 1);
    EXPECT_EQ(mix(16)[0], 1000);
    sound_pause(buffer);
    EXPECT_EQ(sound_buffer_is_paused(buffer), 1);
    EXPECT_EQ(sound_buffer_is_playing(buffer, nullptr), 0);
    EXPECT_EQ(mix(16)[0], 0);
    // Of the three passes only the one made while playing took frames: 16 bytes of output are 4
    // frames starting at 0. Pausing keeps the position at 4, so playback can go on from there.
    EXPECT_EQ(reports, (report_list{{0, 4}}));
    EXPECT_EQ(sound_buffer_get_position(buffer), 4);
}

TEST_F(SoundTest, ReadingAdvancesAndReports)
{
    report_list reports;
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 4096, &reports);
    ASSERT_NE(buffer, nullptr);
    // Frame i holds i in both channels, so the output shows which frames were read.
    void* p1;
    void* p2;
    int32_t n1;
    int32_t n2;
    ASSERT_EQ(sound_buffer_lock(buffer, 0, 4096, &p1, &n1, &p2, &n2), 0);
    for (int32_t i = 0; i < n1; ++i) {
        static_cast<int16_t*>(p1)[2 * i] = static_cast<int16_t>(i);
        static_cast<int16_t*>(p1)[2 * i + 1] = static_cast<int16_t>(i);
    }
    // Starting away from 0 makes sure that the first number in a report is a position in the ring
    // and not a count from the start of playback.
    sound_buffer_set_position(buffer, 100);
    sound_buffer_play(buffer, 0);
    std::vector<int16_t> output = mix(4096);
    // 4,096 bytes of output are 1,024 frames, and at 48 kHz stereo S16 each takes one source
    // frame: 100 + 1024 = 1124.
    EXPECT_EQ(reports, (report_list{{100, 1024}}));
    EXPECT_EQ(sound_buffer_get_position(buffer), 1124);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(output[2 * i], 100 + i);
        ASSERT_EQ(output[2 * i + 1], 100 + i);
    }
}

TEST_F(SoundTest, LoopingBufferWrapsWithTwoReports)
{
    // 44.1 kHz needs 941 source frames for one 1,024-frame request.
    report_list reports;
    sound_buffer* buffer = make_buffer(44100, 2, SOUND_FORMAT_S16, 4096, &reports);
    ASSERT_NE(buffer, nullptr);
    sound_buffer_set_position(buffer, 4000);
    sound_buffer_play(buffer, 1);
    mix(4096);
    // 1024 * 44100 / 48000 is 940.8, rounded up to 941. The ring has 96 frames left from 4000, so
    // a first report covers those and a second one the 941 - 96 = 845 read from the start.
    EXPECT_EQ(reports, (report_list{{4000, 96}, {0, 845}}));
    EXPECT_EQ(sound_buffer_get_position(buffer), 845);
    EXPECT_TRUE(sound_buffer_is_playing(buffer, nullptr));
}

TEST_F(SoundTest, ShortLoopRepeatsTheRing)
{
    report_list reports;
    // The ring is shorter than one request, so a single pass has to go round it several times.
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 3, &reports);
    ASSERT_NE(buffer, nullptr);
    int16_t* ring = reinterpret_cast<int16_t*>(buffer->ring);
    for (int i = 0; i < 3; ++i) {
        ring[2 * i] = ring[2 * i + 1] = static_cast<int16_t>(10 * (i + 1));
    }
    sound_buffer_set_position(buffer, 1);
    sound_buffer_play(buffer, 1);
    std::vector<int16_t> output = mix(32); // 8 frames: 20 30 | 10 20 30 | 10 20 30
    const int16_t expected[8] = {20, 30, 10, 20, 30, 10, 20, 30};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(output[2 * i], expected[i]) << i;
    }
    EXPECT_EQ(sound_buffer_get_position(buffer), 0);
    // Frames 1 and 2 finish the first turn; the two full turns after it come as one report of 6
    // frames. A count can therefore be larger than the ring, which a callback must allow for. The
    // position ends at (1 + 8) mod 3 = 0.
    EXPECT_EQ(reports, (report_list{{1, 2}, {0, 6}}));
}

TEST_F(SoundTest, BufferThatDoesNotLoopPlaysOut)
{
    report_list reports;
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 1500, &reports);
    ASSERT_NE(buffer, nullptr);
    fill_s16(buffer, 500, 500);
    sound_buffer_play(buffer, 0);
    mix(4096);
    // The first pass takes 1,024 of the 1,500 frames and leaves 476 for this one, so the buffer
    // ends inside the request.
    std::vector<int16_t> output = mix(4096);
    // The pass that reaches the end stops the buffer and reports the frames it took.
    EXPECT_EQ(sound_buffer_is_playing(buffer, nullptr), 0);
    EXPECT_EQ(SDL_AtomicGet(&buffer->state), SOUND_STATE_STOPPED);
    EXPECT_EQ(reports, (report_list{{0, 1024}, {1024, 476}}));
    // Playing out to the end puts the position back to 0, unlike a stop, which keeps it.
    EXPECT_EQ(sound_buffer_get_position(buffer), 0);
    // Frame 475 is the last one taken and 476 the first past the end. The rest of the request must
    // be silence, not a repeat of the ring.
    EXPECT_EQ(output[2 * 475], 500);
    EXPECT_EQ(output[2 * 476], 0);
    EXPECT_EQ(output[2 * 1023 + 1], 0);
    // The next pass does not read it.
    output = mix(4096);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(output[0], 0);
}

TEST_F(SoundTest, StopWithoutRunningMixerAnswersAtOnce)
{
    report_list reports;
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 256, &reports);
    ASSERT_NE(buffer, nullptr);
    fill_s16(buffer, 700, 700);
    sound_buffer_play(buffer, 1);
    mix(16);
    // The device is paused and no pass will come to answer a request, so the stop has to be
    // complete when the call returns.
    sound_buffer_stop(buffer);
    EXPECT_EQ(SDL_AtomicGet(&buffer->state), SOUND_STATE_STOPPED);
    EXPECT_EQ(sound_buffer_get_position(buffer), 4); // stop keeps the position
    EXPECT_EQ(mix(16)[0], 0);
    // Neither the stop nor the pass after it reports anything; only frames really taken are
    // reported.
    EXPECT_EQ(reports.size(), 1u);
    sound_buffer_stop(buffer); // already stopped
    EXPECT_EQ(SDL_AtomicGet(&buffer->state), SOUND_STATE_STOPPED);
}

TEST_F(SoundTest, StopRequestIsAnsweredByTheNextPass)
{
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 256, nullptr);
    ASSERT_NE(buffer, nullptr);
    // The state is set by hand to what a stop leaves behind while the mixer is running. The pass
    // must answer it by moving to STOPPED without reading a frame, so the position stays 0.
    SDL_AtomicSet(&buffer->state, SOUND_STATE_STOP_REQUESTED);
    fill_s16(buffer, 700, 700);
    EXPECT_EQ(mix(16)[0], 0);
    EXPECT_EQ(SDL_AtomicGet(&buffer->state), SOUND_STATE_STOPPED);
    EXPECT_EQ(sound_buffer_get_position(buffer), 0);
}

TEST_F(SoundTest, EightBitAndMonoSourcesAreConverted)
{
    struct conversion_case {
        int32_t channels;
        uint8_t sample;
        int16_t expected;
    };
    // 0x80 is silence and 0x00 full negative scale; a mono sample goes to both channels.
    const conversion_case cases[] = {{2, 0x80, 0}, {2, 0x00, -32768}, {1, 0x80, 0}, {1, 0x00, -32768}};
    for (const conversion_case& c : cases) {
        report_list reports;
        sound_buffer* buffer = make_buffer(48000, c.channels, SOUND_FORMAT_U8, 2048, &reports);
        ASSERT_NE(buffer, nullptr);
        // Two bytes are enough for either case: fill copies bytes_per_frame bytes, so a mono
        // buffer uses only the first.
        uint8_t frame[2] = {c.sample, c.sample};
        fill(buffer, frame);
        sound_buffer_play(buffer, 1);
        std::vector<int16_t> output = mix(4096);
        for (size_t i = 0; i < output.size(); ++i) {
            // Full scale may land on -32,767 as SDL's vector paths scale by 32,767.
            ASSERT_NEAR(output[i], c.expected, 1) << c.channels << " channels, sample " << int{c.sample} << " at " << i;
        }
        // Reports count source frames, not bytes. 1,024 output frames at the same rate take 1,024
        // source frames, although a frame here is only 1 or 2 bytes.
        EXPECT_EQ(reports, (report_list{{0, 1024}}));
        sound_buffer_destroy(buffer);
        buffers.clear();
    }
}

TEST_F(SoundTest, ConversionWithUnitRatioStillConverts)
{
    // 8-bit stereo at 96 kHz has as many bytes per second as the output: the ratio is 1.0.
    report_list reports;
    sound_buffer* buffer = make_buffer(96000, 2, SOUND_FORMAT_U8, 8192, &reports);
    ASSERT_NE(buffer, nullptr);
    // Both sides move 192,000 bytes per second: 96000 * 2 * 1 and 48000 * 4. A ratio of 1.0
    // therefore says nothing about whether the formats match and must not be used to skip the
    // conversion.
    EXPECT_DOUBLE_EQ(buffer->ratio, 1.0);
    uint8_t frame[2] = {0x80, 0x80};
    fill(buffer, frame);
    sound_buffer_play(buffer, 1);
    std::vector<int16_t> output = mix(4096);
    for (size_t i = 0; i < output.size(); ++i) {
        // If the bytes were passed on as they are, pairs of 0x80 would be read as 16-bit samples
        // far from zero. Silence here proves the conversion took place.
        ASSERT_EQ(output[i], 0) << i;
    }
    // 4,096 source bytes at 2 bytes a frame are 2,048 frames, twice the number of output frames.
    EXPECT_EQ(reports, (report_list{{0, 2048}}));
}

TEST_F(SoundTest, MonoSixteenBitGoesToBothChannels)
{
    sound_buffer* buffer = make_buffer(48000, 1, SOUND_FORMAT_S16, 2048, nullptr);
    ASSERT_NE(buffer, nullptr);
    int16_t sample = 1000;
    fill(buffer, &sample);
    sound_buffer_play(buffer, 1);
    std::vector<int16_t> output = mix(4096);
    for (int i = 0; i < 1024; ++i) {
        // Left and right are compared with each other exactly, and with the source only to within
        // 1 for rounding in the conversion.
        ASSERT_EQ(output[2 * i], output[2 * i + 1]) << i;
        ASSERT_NEAR(output[2 * i], 1000, 1) << i;
    }
}

TEST_F(SoundTest, RatesSetTheSourceFramesPerRequest)
{
    struct rate_case {
        int32_t rate;
        int32_t format;
        int32_t frames; // source frames for one request of 1,024 output frames
        int16_t level;  // the steady output level
    };
    // The float case reads four times the output bytes from the source.
    const rate_case cases[] = {{24000, SOUND_FORMAT_S16, 512, 8000}, {96000, SOUND_FORMAT_F32_PLANAR, 2048, 16384}};
    for (const rate_case& c : cases) {
        report_list reports;
        sound_buffer* buffer = make_buffer(c.rate, 2, c.format, 8192, &reports);
        ASSERT_NE(buffer, nullptr);
        // The 16-bit case stores its level directly; the float case stores 0.5, which converts to
        // the expected 16384.
        if (c.format == SOUND_FORMAT_S16) {
            fill_s16(buffer, c.level, c.level);
        } else {
            float frame[2] = {0.5f, 0.5f};
            fill(buffer, frame);
        }
        sound_buffer_play(buffer, 1);
        std::vector<int16_t> output = mix(4096);
        // The frames taken follow the ratio of the rates: 1024 * 24000 / 48000 = 512, and 1024 *
        // 96000 / 48000 = 2048.
        EXPECT_EQ(reports, (report_list{{0, c.frames}})) << c.rate;
        EXPECT_EQ(sound_buffer_get_position(buffer), c.frames);
        // Away from the edges of the request the resampled signal holds its level.
        for (int i = 256; i < 768; ++i) {
            // The tolerance is 2 % of the level: 160 for 8000 and 327 for 16384.
            ASSERT_NEAR(output[2 * i], c.level, c.level / 50) << c.rate << " at " << i;
        }
        sound_buffer_destroy(buffer);
        buffers.clear();
    }
}

TEST_F(SoundTest, SetRateRebuildsTheConverter)
{
    // Zero for rate and channels together with the default format picks the output's own layout:
    // 48 kHz, stereo, 16 bit, 4 bytes a frame.
    sound_buffer* buffer = make_buffer(0, 0, SOUND_FORMAT_DEFAULT, 4096, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(sound_buffer_get_rate(buffer), 48000);
    EXPECT_EQ(buffer->channels, 2);
    EXPECT_EQ(buffer->sample_format, SOUND_FORMAT_S16);
    EXPECT_EQ(buffer->bytes_per_frame, 4);
    EXPECT_DOUBLE_EQ(buffer->ratio, 1.0);
    EXPECT_EQ(sound_buffer_set_rate(buffer, 44100), 0);
    EXPECT_EQ(sound_buffer_get_rate(buffer), 44100);
    // The ratio is output bytes for each source byte. The frame size is the same on both sides, so
    // only the rates remain: about 1.088.
    EXPECT_NEAR(buffer->ratio, 48000.0 / 44100.0, 1e-9);

    testing::internal::CaptureStderr();
    // A refused rate must leave both the old rate and the old converter in place, so a playing
    // buffer could carry on.
    EXPECT_EQ(sound_buffer_set_rate(buffer, -5), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to build convert ("));
    EXPECT_EQ(sound_buffer_get_rate(buffer), 44100);
    EXPECT_NEAR(buffer->ratio, 48000.0 / 44100.0, 1e-9);
}

TEST_F(SoundTest, SetFormatFailuresChangeNothing)
{
    // The starting format differs from the ones tried below in rate, channels and frame size, so a
    // partial change would show.
    sound_buffer* buffer = make_buffer(22050, 1, SOUND_FORMAT_U8, 100, nullptr);
    ASSERT_NE(buffer, nullptr);
    uint8_t* ring = buffer->ring;
    struct format_case {
        int32_t rate;
        int32_t channels;
        int32_t format;
        const char* message;
    };
    // Each case breaks one thing: an unknown format, no channels, too many channels, no rate. Zero
    // is not replaced by a default here, unlike at creation.
    const format_case cases[] = {
        {48000, 2, 7, "invalid sample format: 7\n"},
        {48000, 0, SOUND_FORMAT_S16, "failed to build convert ("},
        {48000, 300, SOUND_FORMAT_S16, "failed to build convert ("},
        {0, 2, SOUND_FORMAT_S16, "failed to build convert ("},
    };
    for (const format_case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(sound_buffer_set_format(buffer, c.rate, c.channels, c.format), -1);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_EQ(buffer->rate, 22050);
        EXPECT_EQ(buffer->channels, 1);
        EXPECT_EQ(buffer->bytes_per_frame, 1);
        // The same pointer means the old ring was neither freed nor replaced before the failure
        // was noticed.
        EXPECT_EQ(buffer->ring, ring);
    }
    sound_buffer_set_position(buffer, 50);
    // A change that succeeds starts afresh: the position of 50 goes back to 0 and the ring is
    // built anew for 100 frames of 4 bytes. Byte 399 is its last.
    ASSERT_EQ(sound_buffer_set_format(buffer, 44100, 2, SOUND_FORMAT_S16), 0);
    EXPECT_EQ(buffer->bytes_per_frame, 4);
    EXPECT_EQ(sound_buffer_get_position(buffer), 0);
    EXPECT_EQ(buffer->ring[399], 0);
}

TEST_F(SoundTest, CreationFailuresLeaveTheEntryFree)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(make_buffer(48000, 2, 9, 100, nullptr), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("invalid sample format: 9\n"));
    EXPECT_THAT(log, HasSubstr("failed to set the slot's format\n"));
    // The failed creation must give its table entry back. The next buffer then gets that entry,
    // and its id is the index plus 1.
    EXPECT_EQ(g_sound_buffers[0], nullptr);
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 100, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->id, 1);
}

TEST_F(SoundTest, BufferLockSplitsAtTheEnd)
{
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 4096, nullptr);
    ASSERT_NE(buffer, nullptr);
    void* p1;
    void* p2;
    int32_t n1;
    int32_t n2;
    // 4000 + 200 runs past the 4,096-frame ring, so the area comes in two parts: 96 frames up to
    // the end and 104 from the start. Offsets and counts are in frames; the pointers move by 4
    // bytes a frame.
    ASSERT_EQ(sound_buffer_lock(buffer, 4000, 200, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(p1, buffer->ring + 4000 * 4);
    EXPECT_EQ(n1, 96);
    EXPECT_EQ(p2, buffer->ring);
    EXPECT_EQ(n2, 104);

    ASSERT_EQ(sound_buffer_lock(buffer, 10, 100, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 100);
    // An area that does not wrap has a null second pointer and a zero count, so a caller has to
    // check before it writes the second part.
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0);

    // The count is limited to the ring.
    ASSERT_EQ(sound_buffer_lock(buffer, 96, 10000, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 4000);
    EXPECT_EQ(n2, 96);

    testing::internal::CaptureStderr();
    // The first offset past the end is refused rather than wrapped to 0.
    EXPECT_EQ(sound_buffer_lock(buffer, 4096, 1, &p1, &n1, &p2, &n2), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("invalid offset 4096\n"));
    EXPECT_EQ(sound_buffer_unlock(buffer, p1, n1, p2, n2), 0);
}

TEST_F(SoundTest, PositionOutsideTheRingIsRefused)
{
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 100, nullptr);
    ASSERT_NE(buffer, nullptr);
    sound_buffer_set_position(buffer, 99);
    EXPECT_EQ(sound_buffer_get_position(buffer), 99);
    testing::internal::CaptureStderr();
    // Valid positions run from 0 to length - 1. The length itself and a negative value are both
    // refused, and the last good position of 99 stays.
    sound_buffer_set_position(buffer, 100);
    sound_buffer_set_position(buffer, -1);
    // The captured text is dropped; the capture only keeps the expected messages out of the test's
    // output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sound_buffer_get_position(buffer), 99);
}

TEST_F(SoundTest, Buffer129IsRefused)
{
    // Fills the whole table; entries are handed out from the lowest index, so ids count up from 1.
    for (int i = 0; i < SOUND_BUFFER_COUNT; ++i) {
        sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 16, nullptr);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->id, i + 1);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(make_buffer(48000, 2, SOUND_FORMAT_S16, 16, nullptr), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("too many sound slots\n"));
    // The refused creation must not have disturbed any entry already in use.
    for (int i = 0; i < SOUND_BUFFER_COUNT; ++i) {
        EXPECT_EQ(g_sound_buffers[i], buffers[i]);
    }
    // A destroyed buffer frees its entry for the next one.
    EXPECT_EQ(sound_buffer_destroy(buffers[5]), 0);
    // The destroyed buffer has to leave the list so TearDown does not destroy it again. Entry 5 is
    // then the only free one, which is why the next buffer gets id 6.
    buffers.erase(buffers.begin() + 5);
    EXPECT_EQ(g_sound_buffers[5], nullptr);
    sound_buffer* buffer = make_buffer(48000, 2, SOUND_FORMAT_S16, 16, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->id, 6);
}

TEST_F(SoundTest, FormatToSdl)
{
    EXPECT_EQ(sound_format_to_sdl(0), AUDIO_U8);
    // Formats 1 and 2 share one SDL format, because an SDL audio format describes only the sample
    // and not how the channels are arranged.
    EXPECT_EQ(sound_format_to_sdl(1), AUDIO_S16LSB);
    EXPECT_EQ(sound_format_to_sdl(2), AUDIO_S16LSB);
    EXPECT_EQ(sound_format_to_sdl(3), AUDIO_F32LSB);
    testing::internal::CaptureStderr();
    // 0xFFFF is the answer for a number outside the four formats, so callers can tell failure from
    // a real SDL format.
    EXPECT_EQ(sound_format_to_sdl(4), 0xFFFF);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("invalid sample format: 4\n"));
}

// Slots.

struct slot_log {
    // The calls and frames fields record what the slot asked for; the result fields are set by a
    // test beforehand and returned by the callbacks. Zero means success, and every field starts at
    // zero.
    int need_calls = 0;
    int32_t need_frames = 0;
    int32_t need_result = 0;
    int drained_calls = 0;
    int32_t drained_result = 0;
    int wait_calls = 0;
    int32_t wait_result = 0;
};

// Keeps only the frame count of the last call, so a test that checks it also checks the number of
// calls.
int32_t slot_need(void* user_data, int32_t frames)
{
    auto* log = static_cast<slot_log*>(user_data);
    ++log->need_calls;
    log->need_frames = frames;
    return log->need_result;
}

int32_t slot_drained(void* user_data)
{
    auto* log = static_cast<slot_log*>(user_data);
    ++log->drained_calls;
    return log->drained_result;
}

int32_t slot_wait_draining(void* user_data)
{
    auto* log = static_cast<slot_log*>(user_data);
    ++log->wait_calls;
    // With a failing result nothing is mixed, so the queue stays as full as it was and the put has
    // to give up because of the result.
    if (log->wait_result != 0) {
        return log->wait_result;
    }
    // Play one piece of the queue, as the audio thread would meanwhile.
    std::vector<uint8_t> output(8192);
    // The device is paused in these tests, so nothing else empties the queue; without this pass a
    // put on a full queue would have nothing to wait for. Each call takes up to 8,192 bytes of
    // output.
    sound_mix(nullptr, output.data(), static_cast<int>(output.size()));
    return 0;
}

TEST_F(SoundTest, SlotPassesSamplesThrough)
{
    sound_slot* slot = sound_create_slot(0, 0, SOUND_FORMAT_DEFAULT, VOLUME_CHANNEL_WAVE);
    ASSERT_NE(slot, nullptr);
    slots.push_back(slot);
    EXPECT_EQ(slot->id, 1);
    EXPECT_EQ(slot->bytes_per_frame, 4);
    slot_log log;
    sound_slot_set_callbacks(slot, &log, nullptr, nullptr, slot_drained);

    std::vector<int16_t> samples(2 * 512);
    for (int i = 0; i < 512; ++i) {
        samples[2 * i] = static_cast<int16_t>(i);
        samples[2 * i + 1] = static_cast<int16_t>(-i);
    }
    const void* planes[1] = {samples.data()};
    // put returns the bytes it queued, not frames: 512 frames of 4 bytes are 2,048. The
    // interleaved format needs a single plane.
    EXPECT_EQ(sound_slot_put(slot, planes, 512), 2048);
    EXPECT_EQ(mix(2048)[0], 0); // not playing yet
    sound_slot_play(slot, 0);
    std::vector<int16_t> output = mix(2048);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(output[2 * i], i);
        ASSERT_EQ(output[2 * i + 1], i == 1 ? 0 : -i); // -1 alone on silence mixes to 0
    }
    // The callback follows a pass that took samples. The next pass finds the queue empty and does
    // not call it.
    EXPECT_EQ(log.drained_calls, 1);
    output = mix(2048);
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(log.drained_calls, 1); // nothing was taken

    sound_slot_set_volume(slot, 0.5f);
    EXPECT_EQ(sound_slot_put(slot, planes, 512), 2048);
    output = mix(2048);
    // Frame 100 holds 100, and at half volume 50 comes out. This pass took samples, so the drained
    // count is now 2.
    EXPECT_EQ(output[2 * 100], 50);

    // Stop clears the queue and reports the slot drained.
    EXPECT_EQ(sound_slot_put(slot, planes, 512), 2048);
    sound_slot_stop(slot);
    // The third call comes from the stop itself, although no pass ran.
    EXPECT_EQ(log.drained_calls, 3);
    sound_slot_play(slot, 0);
    // Playing again must not bring back samples queued before the stop.
    EXPECT_EQ(mix(2048)[2 * 100], 0);
}

TEST_F(SoundTest, PlanarSlotsInterleave)
{
    sound_slot* s16 = sound_create_slot(48000, 2, SOUND_FORMAT_S16_PLANAR, VOLUME_CHANNEL_WAVE);
    ASSERT_NE(s16, nullptr);
    slots.push_back(s16);
    std::vector<int16_t> left(64, 100);
    std::vector<int16_t> right(64, -200);
    // A planar slot takes one pointer per channel, and the samples are woven together before they
    // are queued. Different values left and right would show a swap.
    const void* planes[2] = {left.data(), right.data()};
    EXPECT_EQ(sound_slot_put(s16, planes, 64), 256);
    sound_slot_play(s16, 0);
    std::vector<int16_t> output = mix(256);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(output[2 * i], 100);
        ASSERT_EQ(output[2 * i + 1], -200);
    }
    // Both slots would otherwise be mixed together, and an active slot must not influence the
    // levels checked next.
    sound_slot_stop(s16);

    // Float samples are clamped to -1.0..1.0 on the way in.
    sound_slot* f32 = sound_create_slot(48000, 2, SOUND_FORMAT_F32_PLANAR, VOLUME_CHANNEL_WAVE);
    ASSERT_NE(f32, nullptr);
    slots.push_back(f32);
    std::vector<float> loud(64, 1.5f);
    std::vector<float> low(64, -2.0f);
    const void* float_planes[2] = {loud.data(), low.data()};
    // The returned size is in the slot's own format: 64 frames of two floats are 512 bytes,
    // although only 256 bytes of output come from them.
    EXPECT_EQ(sound_slot_put(f32, float_planes, 64), 512);
    sound_slot_play(f32, 0);
    output = mix(256);
    for (int i = 0; i < 64; ++i) {
        // Clamped to full scale, the positive side still ends at 32766, which is the most the mix
        // gives on silence.
        ASSERT_EQ(output[2 * i], 32766) << i;
        ASSERT_EQ(output[2 * i + 1], -32768) << i;
    }
}

TEST_F(SoundTest, SlotNeedGetsTheSourceFrames)
{
    sound_slot* slot = sound_create_slot(44100, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE);
    ASSERT_NE(slot, nullptr);
    slots.push_back(slot);
    slot_log log;
    sound_slot_set_callbacks(slot, &log, slot_need, nullptr, nullptr);
    sound_slot_play(slot, 0);
    mix(4096);
    EXPECT_EQ(log.need_calls, 1);
    // The request is in source frames, so a slot's owner can supply that many without knowing the
    // output rate: 1024 * 44100 / 48000, rounded up, is 941.
    EXPECT_EQ(log.need_frames, 941);

    // A failing callback ends the read for this pass. Two layers log it, and the second names the
    // slot by its table index, 0, not by its id.
    log.need_result = -1;
    testing::internal::CaptureStderr();
    mix(4096);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, HasSubstr("failed to prepare output buffer\n"));
    EXPECT_THAT(text, HasSubstr("failed to read from slot 0\n"));
}

TEST_F(SoundTest, SlotDrainedFailureSkipsTheSlot)
{
    sound_slot* slot = sound_create_slot(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE);
    ASSERT_NE(slot, nullptr);
    slots.push_back(slot);
    slot_log log;
    // Any result other than 0 counts as failure. The callback comes after the samples were taken,
    // yet they must not reach the output, so the mixed result stays silent.
    log.drained_result = 1;
    sound_slot_set_callbacks(slot, &log, nullptr, nullptr, slot_drained);
    std::vector<int16_t> samples(2 * 64, 1234);
    const void* planes[1] = {samples.data()};
    ASSERT_EQ(sound_slot_put(slot, planes, 64), 256);
    sound_slot_play(slot, 0);
    testing::internal::CaptureStderr();
    std::vector<int16_t> output = mix(256);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, HasSubstr("failed to call the wait() function\n"));
    EXPECT_THAT(text, HasSubstr("failed to read from slot 0\n"));
    EXPECT_EQ(output[0], 0);
}

TEST_F(SoundTest, SlotPutWaitsWhileTheQueueIsFull)
{
    sound_slot* slot = sound_create_slot(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE);
    ASSERT_NE(slot, nullptr);
    slots.push_back(slot);
    slot_log log;
    sound_slot_set_callbacks(slot, &log, nullptr, slot_wait_draining, nullptr);
    sound_slot_play(slot, 0);
    std::vector<int16_t> samples(2 * 20000, 1);
    const void* planes[1] = {samples.data()};
    // The limit is checked before adding, not after. A put to a short enough queue goes in whole,
    // even when it takes the queue past 65,536 bytes.
    EXPECT_EQ(sound_slot_put(slot, planes, 20000), 80000); // an empty queue: no wait
    EXPECT_EQ(log.wait_calls, 0);
    // 80,000 queued bytes: two pieces of 8,192 bring it to 63,616, at or below 65,536.
    EXPECT_EQ(sound_slot_put(slot, planes, 16), 64);
    EXPECT_EQ(log.wait_calls, 2);

    log.wait_calls = 0;
    log.wait_result = 5;
    // 63,616 + 64 = 63,680 is still below the limit, so this put does not wait and brings the
    // queue to 143,680. The next one has to wait.
    EXPECT_EQ(sound_slot_put(slot, planes, 20000), 80000); // 63,680 queued before: no wait
    testing::internal::CaptureStderr();
    EXPECT_EQ(sound_slot_put(slot, planes, 16), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to call the wait() function\n"));
    // One failed wait ends the put at once; it does not try again.
    EXPECT_EQ(log.wait_calls, 1);
}

TEST_F(SoundTest, SlotLoopIsNotSupported)
{
    sound_slot* slot = sound_create_slot(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE);
    ASSERT_NE(slot, nullptr);
    slots.push_back(slot);
    testing::internal::CaptureStderr();
    // The flag is only logged. The slot starts to play all the same, so callers see no failure.
    sound_slot_play(slot, 1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[TODO] loop flag is not supported.\n"));
    EXPECT_EQ(SDL_AtomicGet(&slot->state), SOUND_STATE_PLAYING);
    sound_pause(slot);
    EXPECT_EQ(SDL_AtomicGet(&slot->state), SOUND_STATE_PAUSED);
}

TEST_F(SoundTest, SlotCreationFailures)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(sound_create_slot(48000, 2, 6, VOLUME_CHANNEL_WAVE), nullptr);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, HasSubstr("invalid sample format: 6\n"));
    EXPECT_THAT(text, HasSubstr("failed to set the slot's format\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(sound_create_slot(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE) != nullptr, true);
    // This slot was created inside an expectation and never held in a variable, so it is fetched
    // from the table for TearDown to destroy.
    slots.push_back(g_sound_slots[0]);
    EXPECT_EQ(sound_create_slot(-1, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE), nullptr);
    text = testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, HasSubstr("failed to create an audio stream ("));
    // A failure that comes later, when the stream is built, must also leave its entry free.
    EXPECT_EQ(g_sound_slots[1], nullptr);

    // Starts at 1 because entry 0 is already taken; after the loop the table is full.
    for (int i = 1; i < SOUND_SLOT_COUNT; ++i) {
        sound_slot* slot = sound_create_slot(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE);
        ASSERT_NE(slot, nullptr);
        slots.push_back(slot);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(sound_create_slot(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("too many sound slots\n"));
}

// Guest code can write anywhere in guest memory. Every committed page of the sound heap is
// overwritten with a byte that makes any pointer read from there non-canonical; returns the
// bytes written.
size_t scribble_sound_heap(uint8_t value)
{
    uint32_t owner_id = g_sound_heap->owner_id;
    uint64_t page_size = uint64_t{1} << g_memory_page_view.page_shift;
    size_t written = 0;
    // Walks the whole usable guest range a page at a time, because the sound heap's pages need not
    // lie next to each other.
    for (uint64_t offset = 0; offset < g_memory_page_view.usable_size; offset += page_size) {
        uint8_t* page = memory_get_base() + offset;
        // Pages of other owners must stay intact, and writing to a page that is not accessible
        // would stop the test itself.
        if (memory_page_owned(owner_id, page) && memory_is_accessible(page, static_cast<uint32_t>(page_size), true)) {
            std::memset(page, value, page_size);
            written += page_size;
        }
    }
    return written;
}

TEST_F(SoundTest, GarbageInTheSoundHeapLeavesBuffersWorking)
{
    report_list plain_reports;
    report_list converted_reports;
    // Created directly and not through make_buffer, because the test destroys both itself while
    // the heap holds garbage.
    sound_buffer* plain =
        sound_create_buffer(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE, 4096, record_report, &plain_reports);
    sound_buffer* converted =
        sound_create_buffer(22050, 1, SOUND_FORMAT_U8, VOLUME_CHANNEL_WAVE, 100, record_report, &converted_reports);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(converted, nullptr);
    // Without this check the test would pass even if no page had been found and overwritten.
    ASSERT_GT(scribble_sound_heap(0xA5), 0u);

    sound_buffer_set_volume(plain, 0.5f);
    sound_buffer_set_volume(converted, 0.0f);
    sound_buffer_play(plain, 1);
    sound_buffer_play(converted, 0);
    EXPECT_EQ(sound_buffer_get_rate(converted), 22050);
    std::vector<int16_t> output = mix(4096);

    // The rings are guest data and play as such; everything else kept its value.
    int16_t expected = sound_mix_sample(sound_mix_sample(0, static_cast<int16_t>(0xA5A5), 0.5f), 0, 0.0f);
    for (size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output[i], expected) << i;
    }
    EXPECT_EQ(plain_reports, (report_list{{0, 1024}}));
    EXPECT_EQ(sound_buffer_get_position(plain), 1024);
    // A 100-frame ring that does not loop plays out in this one request.
    EXPECT_EQ(converted_reports, (report_list{{0, 100}}));
    EXPECT_EQ(sound_buffer_is_playing(converted, nullptr), 0);
    EXPECT_EQ(sound_buffer_get_position(converted), 0);

    void* p1;
    void* p2;
    int32_t n1;
    int32_t n2;
    ASSERT_EQ(sound_buffer_lock(plain, 4000, 200, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 96);
    EXPECT_EQ(n2, 104);
    EXPECT_TRUE(memory_is_valid_range(p1, 96 * 4)); // handed to the guest: its own memory

    sound_buffer_stop(plain);
    EXPECT_EQ(sound_buffer_is_playing(plain, nullptr), 0);
    // The ids are read before the objects are destroyed, since they are needed afterwards to look
    // at the table.
    int32_t plain_id = plain->id;
    int32_t converted_id = converted->id;
    testing::internal::CaptureStderr(); // the rings' frees meet the garbage heap
    sound_buffer_destroy(plain);
    sound_buffer_destroy(converted);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_sound_buffers[plain_id - 1], nullptr);
    EXPECT_EQ(g_sound_buffers[converted_id - 1], nullptr);
    // A pass after the destruction must not reach either buffer; the report list would grow if the
    // first were still read.
    mix(4096);
    EXPECT_EQ(plain_reports.size(), 1u);
}

TEST_F(SoundTest, GarbageInTheSoundHeapLeavesSlotsWorking)
{
    sound_slot* slot = sound_create_slot(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE);
    ASSERT_NE(slot, nullptr);
    slot_log log;
    // All three callbacks are set, so the test shows that neither they nor their user data are
    // read back from the overwritten heap.
    sound_slot_set_callbacks(slot, &log, slot_need, slot_wait_draining, slot_drained);
    ASSERT_GT(scribble_sound_heap(0xA5), 0u);

    sound_slot_play(slot, 0);
    std::vector<int16_t> samples(2 * 2048, 1000);
    const void* planes[1] = {samples.data()};
    // 2,048 frames of 4 bytes stay far below the queue limit, so the wait callback is not called
    // and no pass runs early.
    EXPECT_EQ(sound_slot_put(slot, planes, 2048), 8192);
    std::vector<int16_t> output = mix(4096);
    EXPECT_EQ(log.need_calls, 1);
    EXPECT_EQ(log.need_frames, 1024);
    EXPECT_EQ(log.drained_calls, 1);
    for (size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output[i], 1000) << i;
    }

    sound_slot_stop(slot);
    // One call came from the pass that took samples and one from the stop.
    EXPECT_EQ(log.drained_calls, 2);
    int32_t id = slot->id;
    EXPECT_EQ(sound_slot_destroy(slot), 0);
    EXPECT_EQ(g_sound_slots[id - 1], nullptr);
}

// The device itself: the dummy driver runs the mixer on SDL's audio thread.
TEST(SoundDevice, DummyDriverRunsTheMixer)
{
    config_reset();
    ASSERT_EQ(memory_init(), 0);
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Nothing opens the device before the first producer.
    testing::internal::CaptureStderr();
    ASSERT_EQ(sound_init(), 0);
    // Opening a device logs its driver and name, so an empty log is a second sign that sound_init
    // opened nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_sound.device, 0u);
    for (int channel = 0; channel < SOUND_VOLUME_CHANNEL_COUNT; ++channel) {
        EXPECT_FLOAT_EQ(sound_get_master_volume(channel), 1.0f);
    }

    // A buffer that does not loop is played to its end by the audio thread.
    report_list once;
    testing::internal::CaptureStderr();
    sound_buffer* buffer = sound_create_buffer(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE, 3000,
                                               record_report, &once);
    std::string text = testing::internal::GetCapturedStderr();
    ASSERT_NE(buffer, nullptr);
    EXPECT_THAT(text, HasSubstr("Audio Driver: dummy\n"));
    EXPECT_THAT(text, HasSubstr("Audio Device: "));
    EXPECT_STREQ(g_sound.driver_name, "dummy");
    EXPECT_NE(g_sound.device, 0u);
    // The device runs at once, and unlike in the fixture it is not paused; from here on the mixer
    // works on its own thread.
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_sound.device), SDL_AUDIO_PLAYING);
    sound_buffer_play(buffer, 0);
    uint32_t start = SDL_GetTicks();
    // The 5-second limit keeps a mixer that never runs from hanging the test; the state check
    // after the loop then fails.
    while (SDL_AtomicGet(&buffer->state) != SOUND_STATE_STOPPED && SDL_GetTicks() - start < 5000) {
        SDL_Delay(5);
    }
    EXPECT_EQ(SDL_AtomicGet(&buffer->state), SOUND_STATE_STOPPED);
    int32_t total = 0;
    {
        // The audio thread appends to the list from the callback, so it may only be read while
        // this lock is held.
        std::lock_guard lock(g_sound_lock);
        for (const auto& [first, count] : once) {
            // Each report must start where the one before ended, so no frame is skipped or
            // reported twice.
            EXPECT_EQ(first, total);
            total += count;
        }
    }
    EXPECT_EQ(total, 3000);

    // A looping buffer's stop is answered by the running mixer; no report follows it.
    report_list looping;
    sound_buffer* loop = sound_create_buffer(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE, 2048,
                                             record_report, &looping);
    ASSERT_NE(loop, nullptr);
    sound_buffer_play(loop, 1);
    start = SDL_GetTicks();
    for (;;) {
        {
            std::lock_guard lock(g_sound_lock);
            // Two reports show that the loop is really being played. The time limit sits under the
            // same lock, and the break releases it on the way out.
            if (looping.size() >= 2 || SDL_GetTicks() - start > 5000) {
                break;
            }
        }
        SDL_Delay(1);
    }
    sound_buffer_stop(loop);
    EXPECT_EQ(SDL_AtomicGet(&loop->state), SOUND_STATE_STOPPED);
    size_t reported;
    {
        std::lock_guard lock(g_sound_lock);
        reported = looping.size();
    }
    EXPECT_GE(reported, 2u);
    // 100 ms are 4,800 frames at 48 kHz, more than two turns of the 2,048-frame ring. A mixer
    // still reading the buffer would have reported in that time.
    SDL_Delay(100);
    {
        std::lock_guard lock(g_sound_lock);
        EXPECT_EQ(looping.size(), reported);
    }

    EXPECT_EQ(sound_buffer_destroy(buffer), 0);
    EXPECT_EQ(sound_buffer_destroy(loop), 0);
    sound_shutdown();
    EXPECT_EQ(g_sound.device, 0u);
    memory_shutdown();
}

// The sound tests' capture path: SDL's disk driver writes the mix to a file in real time,
// and the tests' tool measures it. One second of a 1 kHz tone at half scale comes out as
// one second of 1 kHz at about -9 dB, in one piece.
TEST(SoundDevice, DiskDriverCapturesTheMix)
{
    const std::filesystem::path capture =
        std::filesystem::temp_directory_path() / ("sound_capture_" + std::to_string(getpid()) + ".raw");
    config_reset();
    ASSERT_EQ(memory_init(), 0);
    SDL_setenv("SDL_AUDIODRIVER", "disk", 1);
    // Both variables must be set before the device opens, which happens when the buffer is
    // created.
    SDL_setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    ASSERT_EQ(sound_init(), 0);
    constexpr int32_t frames = 48000;
    sound_buffer* buffer = sound_create_buffer(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE, frames, nullptr, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(g_sound.driver_name, "disk");
    void* p1;
    void* p2;
    int32_t n1;
    int32_t n2;
    ASSERT_EQ(sound_buffer_lock(buffer, 0, frames, &p1, &n1, &p2, &n2), 0);
    ASSERT_EQ(n1, frames);
    auto* samples = static_cast<int16_t*>(p1);
    for (int32_t i = 0; i < frames; ++i) {
        // 16383 is half of full scale. At 48 frames per period the 48,000 frames hold 1,000 whole
        // periods, so the tone ends where it began.
        samples[2 * i] = samples[2 * i + 1] = int16_t(std::lround(16383 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
    }
    ASSERT_EQ(sound_buffer_unlock(buffer, p1, n1, p2, n2), 0);
    sound_buffer_play(buffer, 0);
    const uint32_t start = SDL_GetTicks();
    while (SDL_AtomicGet(&buffer->state) != SOUND_STATE_STOPPED && SDL_GetTicks() - start < 10000) {
        SDL_Delay(10);
    }
    EXPECT_EQ(SDL_AtomicGet(&buffer->state), SOUND_STATE_STOPPED);
    // One second of sound should take about 1,000 ms; the limit is lower to leave room for what
    // the driver buffers ahead.
    EXPECT_GE(SDL_GetTicks() - start, 900u) << "the disk driver consumes in real time";
    // STOPPED is set by the pass that reads the last frames, before SDL has written that pass out.
    // The wait lets it reach the file before the device closes.
    SDL_Delay(100);
    EXPECT_EQ(sound_buffer_destroy(buffer), 0);
    sound_shutdown();
    memory_shutdown();
    // The environment belongs to the whole process, so the driver is set back for tests that run
    // later.
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);

    const std::string command = std::string(PONDLE_BINARY_DIR) + "/tests/support/pondle-wavtool analyse " + capture.string();
    FILE* tool = popen(command.c_str(), "r");
    ASSERT_NE(tool, nullptr);
    double onset, end, length, rms, freq;
    int peak, gaps;
    // The format has to match the tool's output line word for word. Scanning stops at the first
    // difference, and the count of fields read shows it.
    const int fields = std::fscanf(tool, "onset_ms=%lf end_ms=%lf length_ms=%lf rms_db=%lf peak=%d freq_hz=%lf gaps=%d",
                                   &onset, &end, &length, &rms, &peak, &freq, &gaps);
    EXPECT_EQ(pclose(tool), 0);
    // Removed before the next fatal check, so an unreadable result does not leave the capture
    // behind.
    std::filesystem::remove(capture);
    ASSERT_EQ(fields, 7);
    EXPECT_NEAR(length, 1000.0, 2.0);
    EXPECT_NEAR(freq, 1000.0, 1.0);
    // Half scale is about -6.02 dB, and the RMS of a sine lies 3.01 dB below its peak: together
    // -9.03.
    EXPECT_NEAR(rms, -9.03, 0.2);
    EXPECT_NEAR(peak, 16383, 40);
    EXPECT_EQ(gaps, 0);
}

} // namespace

TEST_F(SoundTest, SharedRingOutlivesItsFirstBuffer)
{
    report_list reports;
    // Made directly because the test destroys it itself; only the second buffer is left to
    // TearDown.
    sound_buffer* source = sound_create_buffer(48000, 2, SOUND_FORMAT_S16, VOLUME_CHANNEL_WAVE, 256, nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    sound_buffer* shared = sound_create_buffer_sharing(source, 48000, VOLUME_CHANNEL_WAVE, record_report, &reports);
    ASSERT_NE(shared, nullptr);
    buffers.push_back(shared);
    // Both buffers use the same memory, not a copy, and the second takes over the length as well.
    EXPECT_EQ(shared->ring, source->ring);
    EXPECT_EQ(shared->length, 256);
    EXPECT_EQ(sound_buffer_get_rate(shared), 48000);
    // What is written through one is played by the other, also after the first is gone.
    fill_s16(source, 1000, 1000);
    // The ring must stay allocated as long as one buffer still uses it, whichever of them is
    // destroyed first.
    EXPECT_EQ(sound_buffer_destroy(source), 0);
    sound_buffer_play(shared, 1);
    std::vector<int16_t> output = mix(64);
    for (size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output[i], 1000) << i;
    }
    EXPECT_FALSE(reports.empty());
    // A format of its own gives the buffer a new silent ring.
    uint8_t* old_ring = shared->ring;
    // The format is the one it already has, and yet the buffer leaves the shared ring. A null
    // ring_users marks a ring that belongs to this buffer alone.
    ASSERT_EQ(sound_buffer_set_format(shared, 48000, 2, SOUND_FORMAT_S16), 0);
    EXPECT_NE(shared->ring, nullptr);
    EXPECT_EQ(shared->ring_users, nullptr);
    EXPECT_NE(shared->ring, old_ring);
}

// The CD player's decode cost against real time: a 20-second 44.1 kHz stereo track, encoded
// at start-up into a temporary app folder, is read through the VM file layer and decoded the
// way the decode thread does it, in refills of 941 frames (one 48 kHz device request) copied
// into a 4,096-frame ring. "decode_s_per_audio_s" is decode seconds per second of audio.
#include "bench_main.h"
#include "devices/cdaudio/cdaudio.h"
#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"

#include <benchmark/benchmark.h>
#include "../tests/support/ogg_encoder.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ruk::vm;
namespace fsys = std::filesystem;

namespace {

constexpr long kTrackFrames = 44100L * 20;
// At 44.1 kHz, 941 frames last about 21.3 ms, the time of roughly 1,024 frames at 48 kHz.
constexpr int32_t kRefillFrames = 941;
constexpr double kTwoPi = 6.283185307179586;

fsys::path g_root;

// A music-like stereo signal (a few tones with a slow tremolo), Vorbis quality 0.5.
std::string encode_track()
{
    return ogg_encoder::encode(44100, 2, kTrackFrames, 0.5f, [](int c, double t) {
        // The tremolo swings between 0.2 and 1.0 every two seconds. The tones add up to at most
        // 0.25 + 0.15 + 0.08 = 0.48, so the signal stays well inside -1..1 and can't clip. The
        // `3.0 * c` term makes the channels differ.
        double tremolo = 0.6 + 0.4 * std::sin(kTwoPi * 0.5 * t);
        double v = 0.25 * std::sin(kTwoPi * (220.0 + 3.0 * c) * t) + 0.15 * std::sin(kTwoPi * 659.3 * t) +
                   0.08 * std::sin(kTwoPi * (1760.0 + 40.0 * std::sin(kTwoPi * 2.0 * t)) * t);
        return static_cast<float>(tremolo * v);
    });
}

bool prepare()
{
    // The process id keeps benchmarks running at the same time out of each other's folder.
    g_root = fsys::temp_directory_path() / ("pondle_cdaudio_bench_" + std::to_string(::getpid()));
    fsys::remove_all(g_root);
    const fsys::path base = g_root / "app";
    fsys::create_directories(base / ".userdata");
    const std::string track = encode_track();
    if (track.empty()) {
        return false;
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any pass opens it.
    std::ofstream(base / "TRACK02.OGG", std::ios::binary) << track;
    setenv("LANG", "en_US.UTF-8", 1);
    config_reset();
    ruk::platform::platform_set_paths_for_test(g_root.c_str(), base.c_str(), false, "");
    return memory_init() == 0 && i18n_init() == 0 && fs_init(base.c_str()) == 0;
}

void cdaudio_decode_track(benchmark::State& state)
{
    std::vector<uint8_t> ring(static_cast<size_t>(CDAUDIO_RING_FRAMES) * CDAUDIO_BYTES_PER_FRAME);
    std::vector<uint8_t> pcm(static_cast<size_t>(CDAUDIO_RING_FRAMES) * CDAUDIO_BYTES_PER_FRAME);
    int64_t frames_total = 0;
    for (auto _ : state) {
        fs_file* file = cdaudio_open_track_file(2);
        OggVorbis_File stream{};
        if (file == nullptr || ov_open_callbacks(file, &stream, nullptr, 0, cdaudio_ogg_callbacks()) < 0) {
            state.SkipWithError("cannot open the track");
            return;
        }
        bool ended = false;
        // The first call fills the whole ring, so the refills below start overwriting at frame 0.
        // A track that ended here would skip the loop.
        int64_t frames = cdaudio_decode(&stream, ring.data(), CDAUDIO_RING_FRAMES, &ended);
        int32_t position = 0;
        while (!ended) {
            int32_t got = cdaudio_decode(&stream, pcm.data(), kRefillFrames, &ended);
            // A refill that crosses the ring's end is copied in two parts: at position 3764, head
            // is 4096 - 3764 = 332, the other 609 frames go to the start, and position becomes
            // 609. Without a wrap the second copy has length 0.
            int32_t head = std::min(kRefillFrames, CDAUDIO_RING_FRAMES - position);
            std::memcpy(ring.data() + static_cast<size_t>(position) * CDAUDIO_BYTES_PER_FRAME, pcm.data(),
                        static_cast<size_t>(head) * CDAUDIO_BYTES_PER_FRAME);
            std::memcpy(ring.data(), pcm.data() + static_cast<size_t>(head) * CDAUDIO_BYTES_PER_FRAME,
                        static_cast<size_t>(kRefillFrames - head) * CDAUDIO_BYTES_PER_FRAME);
            position = (position + kRefillFrames) % CDAUDIO_RING_FRAMES;
            // The copies above always move 941 frames, so their cost stays constant; only the
            // frames really decoded count as audio.
            frames += got;
        }
        ov_clear(&stream);
        benchmark::DoNotOptimize(ring.data());
        frames_total += frames;
    }
    const double audio_seconds = static_cast<double>(frames_total) / CDAUDIO_RATE;
    state.counters["audio_s_per_pass"] = benchmark::Counter(audio_seconds, benchmark::Counter::kAvgIterations);
    // kIsRate divides the audio seconds by the elapsed time and kInvert flips the result: 20 s
    // decoded in 100 ms gives 0.005.
    state.counters["decode_s_per_audio_s"] =
        benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(cdaudio_decode_track)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // g_root is still empty here; it is passed by reference, so the removal sees the path that
    // prepare assigns.
    return run_file_benchmarks(argc, argv, prepare, g_root);
}

// pondle-wavtool: makes WAVE files for the sound tests and measures what came out of the
// mix. The tests run pondle with SDL's disk driver, which writes the mix as raw 48 kHz
// signed 16-bit stereo; this tool reads that, or a WAVE file, and prints what a test
// compares: where the sound starts and ends, its level, its pitch and its gaps.
//
//   pondle-wavtool tone OUT.wav --rate R --bits 8|16 --channels C --freq HZ --ms MS
//                  [--amplitude 0..1] [--lead-ms MS]
//   pondle-wavtool analyse FILE [--from-ms A] [--to-ms B] [--channel N]
//   pondle-wavtool compare CAPTURE.raw REFERENCE.wav
//   pondle-wavtool ogg OUT.ogg --freq HZ --ms MS [--amplitude 0..1]
//   pondle-wavtool movie OUT --width W --height H --fps F --ms MS [--freq HZ] [--rate R]
//                  [--late-after N]
//
// analyse prints one line: onset_ms end_ms length_ms rms_db peak freq_hz gaps. The span is
// from the first to the last sample louder than the silence threshold; rms_db is the level
// over that span in dB relative to full scale (a full-scale square wave is 0 dB, a sine of
// amplitude 0.5 about -9 dB); freq_hz comes from the rising zero crossings; gaps counts
// silent runs of 5 ms or more inside the span. compare aligns both at their first sounding
// frame and prints how many frames it compared and the largest difference of one sample.
// ogg writes a 44.1 kHz stereo Ogg Vorbis tone, as the CD-audio player takes its tracks.
// movie writes the test decoder filter's container (tests/guest/quartz_decoder.h): 24-bit
// frames of W x H at F per second for MS milliseconds, frame i painted in two halves of the
// colours movie_colour(i) gives, and a 16-bit stereo sine of HZ (default 440) at R (default
// 44,100) in 50 ms chunks, each placed 150 ms ahead of the frames of its time.
// --late-after N puts two more frames after frame N: index 100, stamped one frame time
// from the start (late), and index 101, stamped from half a frame before frame N's start to
// half a frame after frame N's end (begun already when it comes, but not yet over).
#include "ogg_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int CAPTURE_RATE = 48000;
constexpr int CAPTURE_CHANNELS = 2;
// Samples at or below this (of full scale 1.0) count as silence: about 65 of 32,768, and
// below one step of 8-bit sound, so an 8-bit silence (128) is silence too.
constexpr double SILENCE_THRESHOLD = 0.002;
constexpr double GAP_MS = 5.0;

struct sound {
    int rate = CAPTURE_RATE;
    int channels = CAPTURE_CHANNELS;
    // One vector per channel, samples scaled to -1.0 .. 1.0.
    std::vector<std::vector<double>> samples;
    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "pondle-wavtool: %s\n", message.c_str());
    std::exit(2);
}

uint32_t read_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t read_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(v >> (8 * i)));
}
void put_u16(std::string& out, uint16_t v)
{
    out.push_back(char(v));
    out.push_back(char(v >> 8));
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes PCM bytes of 8 (unsigned) or 16 (signed little-endian) bits into channels.
sound decode_pcm(const uint8_t* data, size_t size, int rate, int channels, int bits)
{
    if (channels < 1 || channels > 8 || (bits != 8 && bits != 16) || rate <= 0)
        die("unsupported PCM format");
    sound s;
    s.rate = rate;
    s.channels = channels;
    s.samples.assign(size_t(channels), {});
    const size_t bytes = size_t(bits / 8);
    const size_t frames = size / (bytes * size_t(channels));
    for (auto& channel : s.samples)
        channel.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const uint8_t* p = data + (f * size_t(channels) + size_t(c)) * bytes;
            s.samples[size_t(c)][f] = bits == 8 ? (int(p[0]) - 128) / 128.0
                                                : int16_t(read_u16(p)) / 32768.0;
        }
    }
    return s;
}

// A RIFF WAVE file (PCM) or, for anything else, a raw capture of the mix.
sound load(const std::string& path)
{
    const std::vector<uint8_t> file = read_file(path);
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return decode_pcm(file.data(), file.size(), CAPTURE_RATE, CAPTURE_CHANNELS, 16);
    int rate = 0, channels = 0, bits = 0;
    size_t offset = 12;
    while (offset + 8 <= file.size()) {
        const uint32_t size = read_u32(file.data() + offset + 4);
        const size_t body = offset + 8;
        const size_t available = file.size() - body;
        const size_t length = size < available ? size : available;
        if (std::memcmp(file.data() + offset, "fmt ", 4) == 0 && length >= 16) {
            if (read_u16(file.data() + body) != 1)
                die(path + ": not PCM");
            channels = read_u16(file.data() + body + 2);
            rate = int(read_u32(file.data() + body + 4));
            bits = read_u16(file.data() + body + 14);
        } else if (std::memcmp(file.data() + offset, "data", 4) == 0) {
            if (rate == 0)
                die(path + ": data before fmt");
            return decode_pcm(file.data() + body, length, rate, channels, bits);
        }
        offset = body + length + (length & 1);
    }
    die(path + ": no data chunk");
}

bool sounding(double v) { return std::fabs(v) > SILENCE_THRESHOLD; }

struct options {
    std::vector<std::string> positional;
    double rate = 0, bits = 0, channels = 0, freq = 0, ms = 0;
    double amplitude = 0.5, lead_ms = 0, from_ms = -1, to_ms = -1, channel = 0;
    double width = 0, height = 0, fps = 0, late_after = 0;
};

options parse(int argc, char** argv)
{
    options o;
    struct {
        const char* name;
        double options::* field;
    } const flags[] = {{"--rate", &options::rate},         {"--bits", &options::bits},
                       {"--channels", &options::channels}, {"--freq", &options::freq},
                       {"--ms", &options::ms},             {"--amplitude", &options::amplitude},
                       {"--lead-ms", &options::lead_ms},   {"--from-ms", &options::from_ms},
                       {"--to-ms", &options::to_ms},       {"--channel", &options::channel},
                       {"--width", &options::width},       {"--height", &options::height},
                       {"--fps", &options::fps},           {"--late-after", &options::late_after}};
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            o.positional.push_back(arg);
            continue;
        }
        bool known = false;
        for (const auto& flag : flags) {
            if (arg == flag.name) {
                if (i + 1 >= argc)
                    die(arg + " needs a value");
                char* end = nullptr;
                o.*flag.field = std::strtod(argv[++i], &end);
                if (end == argv[i] || *end != '\0')
                    die(arg + " needs a number, not " + argv[i]);
                known = true;
            }
        }
        if (!known)
            die("unknown option " + arg);
    }
    return o;
}

int tone(const options& o)
{
    if (o.positional.size() != 1)
        die("tone needs one output file");
    const int rate = int(o.rate), bits = int(o.bits), channels = int(o.channels);
    if (rate < 1000 || rate > 192000 || (bits != 8 && bits != 16) || channels < 1 || channels > 8 ||
        o.freq <= 0 || o.ms <= 0 || o.ms > 600000 || o.amplitude < 0 || o.amplitude > 1 ||
        o.lead_ms < 0 || o.lead_ms > 600000)
        die("tone needs --rate 1000..192000, --bits 8|16, --channels 1..8, --freq and --ms above 0");
    const size_t lead = size_t(o.lead_ms * rate / 1000.0);
    const size_t frames = size_t(o.ms * rate / 1000.0);
    std::string data;
    for (size_t f = 0; f < lead + frames; ++f) {
        const double v = f < lead ? 0.0
                                  : o.amplitude * std::sin(2 * M_PI * o.freq * double(f - lead) / rate);
        for (int c = 0; c < channels; ++c) {
            if (bits == 8)
                data.push_back(char(uint8_t(std::lround(128 + v * 127))));
            else
                put_u16(data, uint16_t(int16_t(std::lround(v * 32767))));
        }
    }
    std::string out = "RIFF";
    put_u32(out, uint32_t(36 + data.size()));
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, uint16_t(channels));
    put_u32(out, uint32_t(rate));
    put_u32(out, uint32_t(rate * channels * bits / 8));
    put_u16(out, uint16_t(channels * bits / 8));
    put_u16(out, uint16_t(bits));
    out += "data";
    put_u32(out, uint32_t(data.size()));
    out += data;
    std::ofstream file(o.positional[0], std::ios::binary);
    if (!file.write(out.data(), std::streamsize(out.size())))
        die("cannot write " + o.positional[0]);
    return 0;
}

// Bytes B, G, R of frame `index`, left half (`right` 0) or right half.
void movie_colour(int index, int right, uint8_t bgr[3])
{
    bgr[0] = right ? 0x40 : 0xC0;
    bgr[1] = uint8_t((index * 91 + 20) & 0xFF);
    bgr[2] = uint8_t((index * 37 + 50) & 0xFF);
}

int movie(const options& o)
{
    if (o.positional.size() != 1)
        die("movie needs one output file");
    const int width = int(o.width), height = int(o.height), rate = o.rate > 0 ? int(o.rate) : 44100;
    if (width < 1 || width > 4096 || height < 1 || height > 4096 || o.fps <= 0 || o.fps > 120 || o.ms <= 0 ||
        o.ms > 600000 || rate < 8000 || rate > 192000)
        die("movie needs --width and --height 1..4096, --fps 0..120, --ms above 0");
    const double freq = o.freq > 0 ? o.freq : 440.0;
    const int64_t frame_time = int64_t(std::llround(10000000.0 / o.fps));
    const int64_t total = int64_t(o.ms * 10000);
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
    struct chunk {
        int64_t key;
        uint32_t kind;
        int64_t start, end;
        std::string data;
    };
    std::vector<chunk> chunks;
    auto frame = [&](int index, int64_t start, int64_t end) {
        chunk c{start, 2, start, end, std::string(size_t(stride) * size_t(height), '\0')};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t bgr[3];
                movie_colour(index, x >= width / 2, bgr);
                std::memcpy(&c.data[size_t(y) * stride + size_t(x) * 3], bgr, 3);
            }
        }
        chunks.push_back(std::move(c));
    };
    for (int i = 0; int64_t(i) * frame_time < total; ++i) {
        frame(i, i * frame_time, (i + 1) * frame_time);
        if (o.late_after > 0 && i == int(o.late_after)) {
            frame(100, frame_time, 2 * frame_time);
            frame(101, i * frame_time - frame_time / 2, (i + 1) * frame_time + frame_time / 2);
            chunks[chunks.size() - 2].key = chunks[chunks.size() - 1].key = chunks[chunks.size() - 3].key;
        }
    }
    {
        const int64_t piece = 500000; // 50 ms
        for (int64_t start = 0; start < total; start += piece) {
            const int64_t end = std::min(total, start + piece);
            const size_t first = size_t(start * rate / 10000000), last = size_t(end * rate / 10000000);
            chunk c{start - 1500000, 1, start, end, {}};
            for (size_t f = first; f < last; ++f) {
                const uint16_t v = uint16_t(int16_t(std::lround(0.5 * 32767 * std::sin(2 * M_PI * freq * double(f) / rate))));
                put_u16(c.data, v);
                put_u16(c.data, v);
            }
            chunks.push_back(std::move(c));
        }
    }
    std::stable_sort(chunks.begin(), chunks.end(), [](const chunk& a, const chunk& b) { return a.key < b.key; });
    std::string out;
    put_u32(out, 0x564D5150u);
    put_u32(out, uint32_t(rate));
    put_u16(out, 2);
    put_u16(out, 16);
    put_u32(out, uint32_t(width));
    put_u32(out, uint32_t(height));
    put_u32(out, 24);
    put_u32(out, uint32_t(frame_time));
    put_u32(out, uint32_t(chunks.size()));
    auto put_u64 = [&](int64_t v) {
        put_u32(out, uint32_t(uint64_t(v)));
        put_u32(out, uint32_t(uint64_t(v) >> 32));
    };
    for (const chunk& c : chunks) {
        put_u32(out, c.kind);
        put_u32(out, uint32_t(c.data.size()));
        put_u64(c.start);
        put_u64(c.end);
        out += c.data;
    }
    std::ofstream file(o.positional[0], std::ios::binary);
    if (!file.write(out.data(), std::streamsize(out.size())))
        die("cannot write " + o.positional[0]);
    return 0;
}

int ogg(const options& o)
{
    if (o.positional.size() != 1)
        die("ogg needs one output file");
    if (o.freq <= 0 || o.ms <= 0 || o.ms > 600000 || o.amplitude < 0 || o.amplitude > 1)
        die("ogg needs --freq and --ms above 0");
    const double freq = o.freq, amplitude = o.amplitude;
    const std::string data = ogg_encoder::encode(44100, 2, long(o.ms * 44.1), 0.4f, [&](int, double t) {
        return float(amplitude * std::sin(2 * M_PI * freq * t));
    });
    std::ofstream file(o.positional[0], std::ios::binary);
    if (data.empty() || !file.write(data.data(), std::streamsize(data.size())))
        die("cannot write " + o.positional[0]);
    return 0;
}

int analyse(const options& o)
{
    if (o.positional.size() != 1)
        die("analyse needs one file");
    const sound s = load(o.positional[0]);
    if (o.channel < 0 || int(o.channel) >= s.channels)
        die("no such channel");
    const std::vector<double>& x = s.samples[size_t(o.channel)];
    size_t from = o.from_ms < 0 ? 0 : size_t(o.from_ms * s.rate / 1000.0);
    size_t to = o.to_ms < 0 ? x.size() : size_t(o.to_ms * s.rate / 1000.0);
    to = std::min(to, x.size());
    from = std::min(from, to);
    size_t first = to, last = from;
    for (size_t i = from; i < to; ++i) {
        if (sounding(x[i])) {
            first = std::min(first, i);
            last = i;
        }
    }
    const auto ms = [&](size_t frame) { return 1000.0 * double(frame) / s.rate; };
    if (first >= to) {
        std::printf("onset_ms=-1 end_ms=-1 length_ms=0 rms_db=-999 peak=0 freq_hz=0 gaps=0\n");
        return 0;
    }
    double sum = 0, peak = 0;
    size_t gaps = 0, silent_run = 0;
    const size_t gap_frames = size_t(GAP_MS * s.rate / 1000.0);
    // Rising zero crossings with a little hysteresis, placed by linear interpolation.
    double first_crossing = -1, last_crossing = -1;
    size_t crossings = 0;
    bool armed = false;
    for (size_t i = first; i <= last; ++i) {
        sum += x[i] * x[i];
        peak = std::max(peak, std::fabs(x[i]));
        if (sounding(x[i])) {
            if (silent_run >= gap_frames)
                ++gaps;
            silent_run = 0;
        } else {
            ++silent_run;
        }
        if (x[i] < -SILENCE_THRESHOLD)
            armed = true;
        if (armed && i > first && x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first_crossing < 0)
                first_crossing = t;
            last_crossing = t;
            ++crossings;
            armed = false;
        }
    }
    const double rms = std::sqrt(sum / double(last - first + 1));
    const double freq = crossings >= 2 ? (crossings - 1) * s.rate / (last_crossing - first_crossing) : 0;
    std::printf("onset_ms=%.1f end_ms=%.1f length_ms=%.1f rms_db=%.2f peak=%d freq_hz=%.1f gaps=%zu\n",
                ms(first), ms(last + 1), ms(last + 1 - first), 20 * std::log10(rms > 0 ? rms : 1e-12),
                int(std::lround(peak * 32768)), freq, gaps);
    return 0;
}

size_t first_sounding_frame(const sound& s)
{
    for (size_t f = 0; f < s.frames(); ++f)
        for (const auto& channel : s.samples)
            if (sounding(channel[f]))
                return f;
    return s.frames();
}

int compare(const options& o)
{
    if (o.positional.size() != 2)
        die("compare needs a capture and a reference");
    const sound capture = load(o.positional[0]);
    const sound reference = load(o.positional[1]);
    if (reference.rate != capture.rate)
        die("the reference's rate differs from the capture's");
    const size_t a = first_sounding_frame(capture), b = first_sounding_frame(reference);
    const size_t frames = std::min(capture.frames() - a, reference.frames() - b);
    long max_diff = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < capture.channels; ++c) {
            const auto& ref = reference.samples[size_t(std::min(c, reference.channels - 1))];
            const long diff = std::lround((capture.samples[size_t(c)][a + f] - ref[b + f]) * 32768);
            max_diff = std::max(max_diff, std::labs(diff));
        }
    }
    std::printf("compared=%zu max_diff=%ld\n", frames, max_diff);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        die("usage: pondle-wavtool tone|analyse|compare|ogg|movie ...");
    const std::string command = argv[1];
    const options o = parse(argc, argv);
    if (command == "tone")
        return tone(o);
    if (command == "analyse")
        return analyse(o);
    if (command == "compare")
        return compare(o);
    if (command == "ogg")
        return ogg(o);
    if (command == "movie")
        return movie(o);
    die("unknown command " + command);
}

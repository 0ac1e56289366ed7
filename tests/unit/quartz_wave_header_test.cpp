// quartz's WAVE header walk over a table of files, good and broken: chunks between "fmt "
// and "data" skipped with their pad byte, a data chunk cut to the file, chunk sizes past the
// end or wrapping round, too many chunks, a short or foreign format. Every read stays inside
// the file, and the walk ends.
#include "dll/quartz/quartz_wave_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::dll::quartz;

namespace {

// Builds a file image by appending, so the order of the calls is the order of the bytes. The
// methods return the builder itself so that a whole file can be written as one chain.
struct file_builder {
    std::vector<uint8_t> bytes;
    // Copies exactly four characters without the closing NUL, so `four` must not be shorter.
    file_builder& text(const char* four)
    {
        bytes.insert(bytes.end(), four, four + 4);
        return *this;
    }
    // Lowest byte first, as RIFF files store numbers: 44100 is 0xAC44 and becomes 44 AC 00 00.
    file_builder& word(uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    file_builder& half(uint16_t value)
    {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        return *this;
    }
    file_builder& fill(size_t count, uint8_t value = 0)
    {
        bytes.insert(bytes.end(), count, value);
        return *this;
    }
    // 12 bytes. The RIFF size stays 0 even in the files that must parse, so the walk has to go by
    // the real file size.
    file_builder& riff() { return text("RIFF").word(0).text("WAVE"); }
    // A fmt chunk of `size` bytes: PCM of `tag`, 44,100 Hz stereo 16-bit, cbSize `extra`.
    file_builder& fmt(uint32_t size, uint16_t tag = 1, uint16_t extra = 0)
    {
        text("fmt ").word(size).half(tag).half(2).word(44100).word(176400).half(4).half(16);
        // The fields above take 16 bytes. From 18 on, cbSize and filler follow, so a size of 20
        // adds cbSize and two bytes of 0xEE.
        if (size >= 18) {
            half(extra).fill(size - 18, 0xEE);
        }
        return *this;
    }
    // The declared size and the number of bytes written are separate, so a chunk can claim more
    // than it has or carry a pad byte.
    file_builder& chunk(const char* id, uint32_t size, size_t contents)
    {
        return text(id).word(size).fill(contents, 0x11);
    }
};

struct parse_case {
    const char* name;
    std::vector<uint8_t> file;
    wave_parse_result result;
    uint32_t data_offset;
    uint32_t data_size;
    size_t format_bytes;
};

std::vector<parse_case> cases()
{
    std::vector<parse_case> all;
    // The data starts at 12 + (8 + 16) + 8 = 44. The format block is 18 bytes although the chunk
    // has 16, as it always includes cbSize, here 0.
    all.push_back({"plain", file_builder().riff().fmt(16).chunk("data", 8, 8).bytes, wave_parse_result::ok, 44, 8, 18});
    // The fmt chunk ends at 36, fact at 48 and LIST at 60, its 3 bytes padded to 4. The data
    // chunk's header then puts the data at 68.
    all.push_back({"fact and LIST of odd size with pad",
                   file_builder().riff().fmt(16).chunk("fact", 4, 4).chunk("LIST", 3, 4).chunk("data", 16, 16).bytes,
                   wave_parse_result::ok, 68, 16, 18});
    // Only 10 of the 1000 bytes exist, and they hold two whole frames of 4 bytes, hence 8.
    all.push_back({"data past the file", file_builder().riff().fmt(16).chunk("data", 1000, 10).bytes,
                   wave_parse_result::ok, 44, 8, 18});
    // In 32 bits, 36 + 8 + 0xFFFFFFF8 is 36 again, so a walk that wrapped would read the same
    // chunk forever.
    all.push_back({"a size that wraps round",
                   file_builder().riff().fmt(16).chunk("LIST", 0xFFFFFFF8u, 0).chunk("data", 8, 8).bytes,
                   wave_parse_result::not_wave, 0, 0, 0});
    all.push_back({"a chunk past the end", file_builder().riff().fmt(16).chunk("LIST", 1000, 8).bytes,
                   wave_parse_result::not_wave, 0, 0, 0});
    file_builder many;
    many.riff().fmt(16);
    // The data chunk behind these is valid, so only a limit on the number of chunks makes this
    // file fail.
    for (int i = 0; i < 2000; ++i) {
        many.chunk("JUNK", 0, 0);
    }
    many.chunk("data", 8, 8);
    all.push_back({"too many chunks", many.bytes, wave_parse_result::not_wave, 0, 0, 0});
    all.push_back({"not RIFF", file_builder().text("RIFX").word(0).text("WAVE").fmt(16).chunk("data", 8, 8).bytes,
                   wave_parse_result::not_wave, 0, 0, 0});
    all.push_back({"a short format", file_builder().riff().text("fmt ").word(14).fill(14).chunk("data", 8, 8).bytes,
                   wave_parse_result::not_wave, 0, 0, 0});
    all.push_back({"no data", file_builder().riff().fmt(16).bytes, wave_parse_result::not_wave, 0, 0, 0});
    all.push_back({"ADPCM", file_builder().riff().fmt(20, 2, 2).chunk("data", 8, 8).bytes, wave_parse_result::not_pcm,
                   0, 0, 0});
    // cbSize claims 100 bytes but the chunk has 2 after it, so the block is cut to 18 + 2 = 20.
    all.push_back({"cbSize beyond its chunk", file_builder().riff().fmt(20, 1, 100).chunk("data", 8, 8).bytes,
                   wave_parse_result::ok, 48, 8, 20});
    all.push_back({"empty", {}, wave_parse_result::not_wave, 0, 0, 0});
    return all;
}

} // namespace

TEST(QuartzWaveHeader, ReadsStayInsideTheFileAndTheWalkEnds)
{
    for (const parse_case& c : cases()) {
        size_t reads = 0;
        const wave_reader read = [&](uint32_t offset, uint32_t length, uint8_t* out) {
            ++reads;
            // The sum is taken in 64 bits so that a large offset cannot wrap and pass. The reader
            // also refuses such a read, which keeps the memcpy inside the vector.
            EXPECT_LE(uint64_t{offset} + length, c.file.size()) << c.name;
            if (uint64_t{offset} + length > c.file.size()) {
                return false;
            }
            std::memcpy(out, c.file.data() + offset, length);
            return true;
        };
        wave_header header;
        const wave_parse_result result = wave_header_parse(read, c.file.size(), &header);
        EXPECT_EQ(c.result, result) << c.name;
        // The 2000 JUNK chunks would need more reads than this if the walk visited them all.
        EXPECT_LE(reads, 1100u) << c.name;
        if (c.result == wave_parse_result::ok && result == wave_parse_result::ok) {
            EXPECT_EQ(c.data_offset, header.data_offset) << c.name;
            EXPECT_EQ(c.data_size, header.data_size) << c.name;
            EXPECT_EQ(c.format_bytes, header.format_block.size()) << c.name;
            // The extra size must agree with the block that was kept, not with the file's claim: 2
            // and not 100 in the cbSize case.
            EXPECT_EQ(c.format_bytes - 18, header.format.extra_size) << c.name;
            EXPECT_LE(uint64_t{header.data_offset} + header.data_size, c.file.size()) << c.name;
            EXPECT_EQ(44100u, header.format.samples_per_sec) << c.name;
        }
    }
}

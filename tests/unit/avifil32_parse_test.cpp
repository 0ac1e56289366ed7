// avifil32's AVI file walk over files of the test generator: 64- and 56-byte stream headers,
// odd chunks, relative and absolute index offsets, and one table of malformed files whose
// counts and sizes disagree with the data, each refused with its line before anything is
// read past a chunk or allocated from the file's numbers.
#include "../support/avi_writer.h"

#include "dll/avifil32/avifil32_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::dll::avifil32;

namespace {

class buffer_source : public avi_source {
public:
    explicit buffer_source(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool read(uint32_t offset, void* destination, uint32_t size) override
    {
        if (uint64_t{offset} + size > bytes_.size()) {
            return false;
        }
        std::memcpy(destination, bytes_.data() + offset, size);
        return true;
    }
    uint32_t size() const override { return static_cast<uint32_t>(bytes_.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Every frame's chunk holds the generator's coded frame.
void expect_frames(buffer_source& source, const avi_file_data& file, const avi_writer::options& o)
{
    for (uint32_t i = 0; i < o.frames; ++i) {
        uint32_t offset = 0;
        uint32_t length = 0;
        std::string error;
        ASSERT_TRUE(avi_frame_chunk(source, file, i, &offset, &length, &error)) << error;
        const std::vector<uint8_t> coded = avi_writer::coded_frame(o, i);
        ASSERT_GE(length, coded.size());
        EXPECT_EQ(0, std::memcmp(source.bytes().data() + offset, coded.data(), coded.size())) << i;
    }
}

} // namespace

TEST(AviParse, RelativeIndexAndTwoStreams)
{
    avi_writer::options o;
    o.audio = true;
    buffer_source source(avi_writer::write(o));
    avi_file_data file;
    std::string error;
    ASSERT_TRUE(avi_parse(source, &file, &error)) << error;
    ASSERT_EQ(2u, file.headers.size());
    EXPECT_EQ(0, file.video);
    EXPECT_EQ(1, file.audio);
    EXPECT_EQ(24, file.video_format.bit_count);
    EXPECT_EQ(0x31747374u, file.video_format.compression);
    EXPECT_EQ(32, file.headers[0].rcFrame[2]);
    EXPECT_EQ(1u, file.headers[0].dwScale);
    EXPECT_EQ(15u, file.headers[0].dwRate);
    ASSERT_EQ(o.frames, file.index.size());
    // The relative offsets now count from the file's start.
    EXPECT_GT(file.index[0].dwChunkOffset, file.movi.data_offset);
    expect_frames(source, file, o);
}

TEST(AviParse, ShortStreamHeadersOddChunksAbsoluteIndex)
{
    avi_writer::options o;
    o.strh_size = 56;
    o.odd = true;
    o.relative = false;
    buffer_source source(avi_writer::write(o));
    avi_file_data file;
    std::string error;
    ASSERT_TRUE(avi_parse(source, &file, &error)) << error;
    ASSERT_EQ(1u, file.headers.size());
    // The last 8 bytes of a 56-byte header stay zero.
    EXPECT_EQ(0, file.headers[0].rcFrame[2]);
    EXPECT_EQ(0, file.headers[0].rcFrame[3]);
    EXPECT_EQ(15u, file.headers[0].dwRate);
    expect_frames(source, file, o);
}

TEST(AviParse, FrameNumbersOutsideTheIndexAreRefused)
{
    avi_writer::options o;
    buffer_source source(avi_writer::write(o));
    avi_file_data file;
    std::string error;
    ASSERT_TRUE(avi_parse(source, &file, &error)) << error;
    uint32_t offset = 0;
    uint32_t length = 0;
    EXPECT_FALSE(avi_frame_chunk(source, file, 4, &offset, &length, &error));
    EXPECT_EQ("lPos(4) >= 4\n", error);
    EXPECT_FALSE(avi_frame_chunk(source, file, 0xFFFFFFFFu, &offset, &length, &error));
    EXPECT_EQ("lPos(-1) >= 4\n", error);
}

TEST(AviParse, MalformedFilesAreRefusedWithTheirLine)
{
    struct malformed {
        const char* variant;
        bool audio;
        const char* parse_error; // nullptr: the file parses
        uint32_t frame;          // then this frame is refused
        const char* frame_error;
    };
    const malformed cases[] = {
        {"streams", false, "dwStreams=1073741824\n", 0, nullptr},
        {"strf1064", false, "strf.cksize=1064\n", 0, nullptr},
        {"audstrf16", true, "strf.cksize=16\n", 0, nullptr},
        {"idxhuge", false, "mmioDescend(\"idx1\", MMIO_FINDCHUNK) failed.\n", 0, nullptr},
        {"hdrlhuge", false, "mmioDescend(\"hdrl\", MMIO_FINDLIST) failed.\n", 0, nullptr},
        {"noriff", false, "mmioDescend(\"AVI \", MMIO_FINDRIFF) failed.\n", 0, nullptr},
        {"truncated", false, "mmioDescend(\"AVI \", MMIO_FINDRIFF) failed.\n", 0, nullptr},
        {"nomovi", false, "mmioDescend(\"movi\", MMIO_FINDLIST) failed.\n", 0, nullptr},
        // A chunk length beyond the chunk and the file: the length is never allocated.
        {"chunkhuge", false, nullptr, 0, "mmioRead() failed. (2147483647)\n"},
        // More frames declared than the index holds.
        {"fewindex", false, nullptr, 4, "lPos(4) >= 4\n"},
    };
    for (const malformed& c : cases) {
        SCOPED_TRACE(c.variant);
        avi_writer::options o;
        o.variant = c.variant;
        o.audio = c.audio;
        buffer_source source(avi_writer::write(o));
        avi_file_data file;
        std::string error;
        const bool parsed = avi_parse(source, &file, &error);
        if (c.parse_error != nullptr) {
            EXPECT_FALSE(parsed);
            EXPECT_EQ(c.parse_error, error);
            continue;
        }
        ASSERT_TRUE(parsed) << error;
        uint32_t offset = 0;
        uint32_t length = 0;
        EXPECT_FALSE(avi_frame_chunk(source, file, c.frame, &offset, &length, &error));
        EXPECT_EQ(c.frame_error, error);
    }
}

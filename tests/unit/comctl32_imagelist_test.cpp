// comctl32's image lists read from ole32's stream: the record in host memory behind a handle
// (header, colour tables of 2 to the power biBitCount entries whatever biClrUsed says, pixel
// blocks of biSizeImage bytes, nothing read past the mask), the icon size sign-extended, and
// streams that fail (bad magic, a bitmap cut short, a biSizeImage far past the stream's end,
// a V4 header) stopping the app after their lines without reading past the stream.
#include "com_test_support.h"

#include "dll/comctl32/comctl32_imagelist.h"
#include "dll/kernel32/kernel32.h"
#include "vm/vm.h"

#include <cstring>
#include <string>
#include <vector>

using namespace com_test;
using kernel32_test::captured;
namespace comctl32 = ruk::dll::comctl32;
namespace kernel32 = ruk::dll::kernel32;
using ruk::dll::guest_ptr;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// An image-list stream built field by field.
struct stream_bytes {
    std::vector<uint8_t> bytes;
    void u16(uint32_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void fill(uint8_t v, size_t n) { bytes.insert(bytes.end(), n, v); }
    void header(uint8_t version_minor, uint32_t cx, uint32_t cy)
    {
        for (uint8_t b : {0x49, 0x4C, 0x01}) {
            bytes.push_back(b);
        }
        bytes.push_back(version_minor);
        u16(1), u16(4), u16(4), u16(cx), u16(cy), u32(0xFFFFFFFF), u16(0xFE);
        fill(0xFF, 8);
    }
    // File header, info header (biSize `size`), then `table` RGBQUADs and `pixels` bytes.
    void bitmap(uint32_t bit_count, uint32_t size_image, uint32_t clr_used, size_t table, size_t pixels,
                uint32_t size = 40)
    {
        u16(0x4D42), u32(0), u32(0), u32(0);
        u32(size), u32(16), u32(16), u16(1), u16(bit_count), u32(0), u32(size_image), u32(0), u32(0), u32(clr_used),
            u32(0);
        fill(0xC0, 4 * table);
        fill(0x11, pixels);
    }
};

class ImageList : public ComFixture {
protected:
    ImageList() : ComFixture(0x4000) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        captured([&] { ASSERT_EQ(0, ruk::dll::register_ole32_module()); });
        table = win32_find_builtin(u"ole32.dll")->table;
        load(win32_find_builtin(u"ole32.dll"));
        thread_get_cpu(thread)->esp = guest(block + 0x3F00);
    }

    // A stream on global memory holding the bytes, at its start.
    uint32_t stream_of(const std::vector<uint8_t>& bytes)
    {
        uint32_t hglobal = kernel32::_GlobalAlloc(0x2, static_cast<uint32_t>(bytes.size()));
        std::memcpy(host<uint8_t>(kernel32::_GlobalLock(hglobal)), bytes.data(), bytes.size());
        kernel32::_GlobalUnlock(hglobal);
        uint32_t out = word_slot();
        captured([&] { EXPECT_EQ(S_OK, api("CreateStreamOnHGlobal", {hglobal, 1, out})); });
        return word(out);
    }
    int64_t position(uint32_t stream)
    {
        uint32_t at = word_slot();
        EXPECT_EQ(S_OK, api("IRukStream::Seek", {stream, 0, 0, 1, at}));
        return *host<int64_t>(at);
    }
    // The log of a read that must stop the app.
    std::string stopped(const std::vector<uint8_t>& bytes)
    {
        uint32_t stream = stream_of(bytes);
        return captured([&] { EXPECT_THROW(comctl32::_ImageList_Read(stream), vm_fatal_exception); });
    }
};

} // namespace

TEST_F(ImageList, ReadsTheRecordIntoHostMemory)
{
    stream_bytes s;
    s.header(1, 16, 16);
    s.bitmap(4, 128, 2, 16, 128); // biClrUsed 2, but 16 entries are read
    s.bitmap(1, 64, 0, 2, 64);
    s.u32(0x12345678); // not read
    const uint32_t stream = stream_of(s.bytes);
    const uint32_t handle = comctl32::_ImageList_Read(stream);
    ASSERT_NE(0u, handle);
    EXPECT_EQ(static_cast<int64_t>(s.bytes.size() - 4), position(stream));
    const comctl32::image_list* list = comctl32::imagelist_find(handle);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, std::memcmp(list->header, s.bytes.data(), 28));
    EXPECT_EQ(64u, list->image.colors.size());
    EXPECT_EQ(128u, list->image.pixels.size());
    EXPECT_EQ(8u, list->mask.colors.size());
    EXPECT_EQ(64u, list->mask.pixels.size());
    EXPECT_EQ(0x11, list->mask.pixels[63]);

    const uint32_t cx = word_slot(), cy = word_slot();
    EXPECT_EQ(1u, comctl32::_ImageList_GetIconSize(handle, guest_ptr<int32_t>(base, cx), guest_ptr<int32_t>(base, cy)));
    EXPECT_EQ(16u, word(cx));
    EXPECT_EQ(16u, word(cy));

    // A width of 0xFFF0 is -16; a 24-bit image has no colour table; an empty pixel block.
    stream_bytes t;
    t.header(1, 0xFFF0, 0x8000);
    t.bitmap(24, 0, 0, 0, 0);
    t.bitmap(1, 0, 0, 2, 0);
    const uint32_t other = comctl32::_ImageList_Read(stream_of(t.bytes));
    ASSERT_NE(0u, other);
    EXPECT_NE(handle, other);
    EXPECT_TRUE(comctl32::imagelist_find(other)->image.colors.empty());
    EXPECT_EQ(1u, comctl32::_ImageList_GetIconSize(other, guest_ptr<int32_t>(base, cx), guest_ptr<int32_t>(base, cy)));
    EXPECT_EQ(-16, static_cast<int32_t>(word(cx)));
    EXPECT_EQ(-32768, static_cast<int32_t>(word(cy)));

    // Refused: no list, another process's view of nothing, unwritable sizes.
    captured([&] {
        EXPECT_EQ(0u, comctl32::_ImageList_GetIconSize(0, guest_ptr<int32_t>(base, cx), guest_ptr<int32_t>(base, cy)));
        EXPECT_EQ(0u, comctl32::_ImageList_GetIconSize(handle + 1, guest_ptr<int32_t>(base, cx),
                                                       guest_ptr<int32_t>(base, cy)));
        EXPECT_EQ(0u,
                  comctl32::_ImageList_GetIconSize(handle, guest_ptr<int32_t>(base, 0), guest_ptr<int32_t>(base, cy)));
        EXPECT_EQ(0u, comctl32::_ImageList_GetIconSize(handle, guest_ptr<int32_t>(base, cx),
                                                       guest_ptr<int32_t>(base, outside())));
    });
}

TEST_F(ImageList, BadStreamsStopAfterTheirLines)
{
    struct bad_case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> lines;
    };
    std::vector<bad_case> cases;
    {
        stream_bytes s;
        s.header(2, 16, 16);
        cases.push_back({"version 1.2", s.bytes, {"invalid magic 494c0102"}});
    }
    {
        stream_bytes s;
        s.header(1, 16, 16);
        s.bytes.resize(20);
        cases.push_back({"short header", s.bytes, {"failed to read image list header"}});
    }
    {
        stream_bytes s;
        s.header(1, 16, 16);
        s.bitmap(8, 0x7FFFFFF0, 0, 256, 100); // biSizeImage far past the stream's end
        cases.push_back({"pixels past the end", s.bytes, {"failed to read pixels", "failed to read bitmap"}});
    }
    {
        stream_bytes s;
        s.header(1, 16, 16);
        s.bitmap(8, 0, 0, 100, 0); // the colour table is cut short
        cases.push_back({"short palette", s.bytes, {"failed to read palette", "failed to read bitmap"}});
    }
    {
        stream_bytes s;
        s.header(1, 16, 16);
        s.bitmap(24, 0, 0, 0, 0, 108);
        cases.push_back({"V4 header", s.bytes,
                         {"imagelist_read_bitmap: [TODO] BITMAPINFOHEADER.biSize=0x0000006c",
                          "failed to read bitmap"}});
    }
    {
        stream_bytes s;
        s.header(1, 16, 16);
        s.bitmap(24, 0, 0, 0, 0);
        s.u16(0x1234);
        s.fill(0, 12);
        cases.push_back({"mask type", s.bytes, {"BITMAPFILEHEADER.bfType=0x1234", "failed to read bitmap mask"}});
    }
    for (const bad_case& c : cases) {
        const std::string log = stopped(c.bytes);
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::string::npos, log.find(line)) << c.what << ": " << log;
        }
    }
}

// oleaut32: its 66 rows at their ordinals with the 11 bound ones and their pops, BSTRs on
// bad input (NULL, an overflowing length, an unreadable source, a block the heap did not
// hand out), and OleLoadPicture of a PNG from ole32's stream: the HIMETRIC size, the decoded
// surface kept with the object and gone with its last Release, the refused arguments, and
// CTL_E_INVALIDPICTURE for streams that hold no picture or one over the pixel limit.
#include "com_test_support.h"
#include "oversized_images.h"

#include "devices/surface/surface.h"
#include "dll/kernel32/kernel32.h"
#include "dll/oleaut32/oleaut32.h"
#include "vm/vm.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace com_test;
using kernel32_test::captured;
namespace oleaut32 = ruk::dll::oleaut32;
namespace kernel32 = ruk::dll::kernel32;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

constexpr guid IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

class Oleaut32 : public ComFixture {
protected:
    Oleaut32() : ComFixture(0x4000) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        captured([&] {
            ASSERT_EQ(0, ruk::dll::register_ole32_module());
            ASSERT_EQ(0, ruk::dll::register_oleaut32_module());
        });
        ole32_rows = win32_find_builtin(u"ole32.dll")->table;
        load(win32_find_builtin(u"ole32.dll"));
        descriptor = win32_get_builtin(oleaut32::module_id);
        table = descriptor->table;
        module = load(descriptor);
        thread_get_cpu(thread)->esp = guest(block + 0x3F00);
    }

    // A stream on global memory holding the bytes, at its start; no bytes: a stream on a
    // new block of its own.
    uint32_t stream_of(const std::vector<uint8_t>& bytes)
    {
        uint32_t hglobal = 0;
        if (!bytes.empty()) {
            hglobal = kernel32::_GlobalAlloc(0x2, static_cast<uint32_t>(bytes.size()));
            EXPECT_NE(0u, hglobal);
            std::memcpy(host<uint8_t>(kernel32::_GlobalLock(hglobal)), bytes.data(), bytes.size());
            kernel32::_GlobalUnlock(hglobal);
        }
        uint32_t out = word_slot();
        captured([&] { EXPECT_EQ(S_OK, api_in(ole32_rows, "CreateStreamOnHGlobal", {hglobal, 1, out})); });
        return word(out);
    }

    const builtin_module_descriptor* descriptor = nullptr;
    const export_row* ole32_rows = nullptr;
    module_context* module = nullptr;
};

// A PNG of width x height.
std::vector<uint8_t> png(int width, int height)
{
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24);
    EXPECT_NE(nullptr, picture);
    SDL_FillRect(picture, nullptr, SDL_MapRGB(picture->format, 10, 200, 30));
    std::vector<uint8_t> bytes(1 << 20);
    SDL_RWops* out = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(0, IMG_SavePNG_RW(picture, out, 0));
    bytes.resize(static_cast<size_t>(SDL_RWtell(out)));
    SDL_RWclose(out);
    SDL_FreeSurface(picture);
    return bytes;
}

} // namespace

TEST_F(Oleaut32, SixtySixRowsAtTheirOrdinals)
{
    EXPECT_EQ(std::u16string(u"oleaut32.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(0u, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    EXPECT_EQ(67u * 32, descriptor->table_size);
    std::vector<const export_row*> rows;
    for (const export_row* r = descriptor->table; r->export_name != nullptr; ++r) {
        rows.push_back(r);
    }
    ASSERT_EQ(66u, rows.size());
    // Fixed ordinals of a sample of rows (the table's order is the ordinals' order), then the methods.
    const std::map<std::string, uint16_t> ordinals = {
        {"SysAllocString", 2},  {"SysAllocStringLen", 4},      {"SysFreeString", 6},   {"SafeArrayCreate", 15},
        {"SysStringByteLen", 149}, {"SysAllocStringByteLen", 150}, {"GetErrorInfo", 200}, {"OleLoadPicture", 418},
        {"OleCreateFontIndirect", 420},
    };
    uint16_t previous = 0;
    for (size_t i = 0; i < 49; ++i) {
        EXPECT_GT(rows[i]->ordinal, previous) << rows[i]->export_name;
        previous = rows[i]->ordinal;
        if (ordinals.count(rows[i]->export_name) != 0) {
            EXPECT_EQ(ordinals.at(rows[i]->export_name), rows[i]->ordinal) << rows[i]->export_name;
        }
    }
    EXPECT_STREQ("OleLoadPicture", rows[47]->export_name);
    EXPECT_STREQ("IPicture::QueryInterface", rows[49]->export_name);
    EXPECT_STREQ("IPicture::Render", rows[57]->export_name);
    EXPECT_STREQ("IPicture::get_Attributes", rows[65]->export_name);

    // The bound rows and the words each pops (4 x (arguments + 1)); every other row has no function.
    const std::map<std::string, uint32_t> bound = {
        {"SysAllocString", 1},    {"SysAllocStringLen", 2}, {"SysFreeString", 1},     {"SysStringByteLen", 1},
        {"SysAllocStringByteLen", 2}, {"OleLoadPicture", 5}, {"IPicture::AddRef", 1}, {"IPicture::Release", 1},
        {"IPicture::get_Width", 2}, {"IPicture::get_Height", 2}, {"IPicture::Render", 11},
    };
    for (const export_row* r : rows) {
        EXPECT_EQ(THUNK_BLOCK_MAGIC, r->kind);
        EXPECT_STREQ("oleaut32", r->dll_name);
        EXPECT_EQ(bound.count(r->export_name) == 1, r->function != nullptr) << r->export_name;
        EXPECT_NE(0xFFFFFFFFu, module_get_proc_address(module, r->export_name)) << r->export_name;
    }
    for (const auto& [name, arguments] : bound) {
        const std::vector<uint32_t> words(arguments, 0);
        captured([&] { EXPECT_EQ(4 * (arguments + 1), call(name.c_str(), words)) << name; });
    }
}

TEST_F(Oleaut32, BstrsRefuseWhatTheyCannotHold)
{
    // NULL answers.
    EXPECT_EQ(0u, api("SysAllocString", {0}));
    EXPECT_EQ(0u, api("SysStringByteLen", {0}));
    EXPECT_EQ(8u, call("SysFreeString", {0}));
    EXPECT_EQ(0u, cpu.eax);
    // Lengths whose block would pass 32 bits, and sources that are not readable guest memory.
    for (uint32_t cch : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(0u, api("SysAllocStringLen", {0, cch})) << cch;
    }
    EXPECT_EQ(0u, api("SysAllocStringByteLen", {0, 0xFFFFFFFE}));
    captured([&] {
        EXPECT_EQ(0u, api("SysAllocString", {outside()}));
        EXPECT_EQ(0u, api("SysAllocStringLen", {outside(), 4}));
    });
    uint32_t bstr = api("SysAllocStringLen", {wtext(u"ab"), 5});
    ASSERT_NE(0u, bstr);
    EXPECT_EQ(10u, api("SysStringByteLen", {bstr}));
    // Freeing fills the whole block; an address the heap did not hand out is refused, not freed.
    api("SysFreeString", {bstr});
    EXPECT_EQ(0xFEEEFEEEu, word(bstr - 4));
    bstr = api("SysAllocString", {wtext(u"abc")});
    std::string log = captured([&] { api("SysFreeString", {bstr + 2}); });
    EXPECT_NE(std::string::npos, log.find("invalid pointer")) << log;
    EXPECT_EQ(6u, api("SysStringByteLen", {bstr}));
    api("SysFreeString", {bstr});
}

TEST_F(Oleaut32, PictureKeepsItsSurfaceUntilTheLastRelease)
{
    const uint32_t stream = stream_of(png(100, 50));
    ASSERT_NE(0u, stream);
    const uint32_t out = word_slot();
    ASSERT_EQ(S_OK, api("OleLoadPicture", {stream, 0, 0, put(IID_IPicture), out}));
    const uint32_t picture = word(out);
    ASSERT_NE(0u, picture);
    // The guest sees the COM layout: its vtable word, the count, and slots that are the module's rows.
    EXPECT_EQ(picture + 24, word(picture));
    EXPECT_EQ(1u, word(picture + 4));
    EXPECT_EQ(module_get_proc_address(module, "IPicture::get_Width"), word(picture + 24 + 4 * 6));
    ruk::vm::surface_context* surface = oleaut32::picture_surface(picture);
    ASSERT_NE(nullptr, surface);
    EXPECT_EQ(100, surface_get_width(surface));

    const uint32_t size = word_slot();
    EXPECT_EQ(S_OK, api("IPicture::get_Width", {picture, size}));
    EXPECT_EQ(2659u, word(size)); // (100 x 2540 + 1270) / 96
    EXPECT_EQ(S_OK, api("IPicture::get_Height", {picture, size}));
    EXPECT_EQ(1336u, word(size)); // (50 x 2540 + 1270) / 96
    captured([&] {
        EXPECT_EQ(E_POINTER, api("IPicture::get_Width", {picture, 0}));
        EXPECT_EQ(E_POINTER, api("IPicture::get_Height", {picture, outside()}));
        EXPECT_EQ(E_POINTER, api("IPicture::get_Width", {stream, size})); // a stream is no picture
        EXPECT_EQ(E_INVALIDARG, api("IPicture::Render", {picture, 0x1234, 0, 0, 10, 10, 0, 0, 100, 100, 0}));
    });

    EXPECT_EQ(2u, api("IPicture::AddRef", {picture}));
    EXPECT_EQ(1u, api("IPicture::Release", {picture}));
    EXPECT_EQ(oleaut32::picture_surface(picture), surface);
    EXPECT_EQ(0u, api("IPicture::Release", {picture}));
    std::string log = captured([&] { EXPECT_EQ(nullptr, oleaut32::picture_surface(picture)); });
    EXPECT_NE(std::string::npos, log.find("invalid COM object")) << log;
    captured([&] { EXPECT_EQ(0u, api("IPicture::Release", {picture})); });
}

TEST_F(Oleaut32, LoadPictureRefusesBadArguments)
{
    const uint32_t out = word_slot();
    const uint32_t stream = stream_of(png(4, 4));
    captured([&] {
        EXPECT_EQ(E_POINTER, api("OleLoadPicture", {stream, 0, 0, 0, out}));
        EXPECT_EQ(E_POINTER, api("OleLoadPicture", {stream, 0, 0, put(IID_IPicture), 0}));
        EXPECT_EQ(E_POINTER, api("OleLoadPicture", {stream, 0, 0, put(IID_IPicture), outside()}));
    });
    // Another interface stops the app after its line.
    std::string log = captured([&] {
        EXPECT_THROW(call("OleLoadPicture", {stream, 0, 0, put(IID_IUnknown), out}), vm_fatal_exception);
    });
    EXPECT_NE(std::string::npos,
              log.find("_OleLoadPicture: [TODO] {00000000-0000-0000-c0-00-00-00-00-00-00-46}")) << log;
}

TEST_F(Oleaut32, LoadPictureOfAStreamWithoutAPictureFails)
{
    const std::string big_png = oversized::png(65535, 65535);
    const std::string big_jpeg = oversized::jpeg(65500, 65500);
    const std::string good = std::string(reinterpret_cast<const char*>(picture_png), sizeof picture_png);
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* logged;
    } rows[] = {
        {"bytes no decoder reads", std::vector<uint8_t>(64, 0x5A), "failed to load an image (not a PNG"},
        {"an empty stream", {}, "failed to load an image (not a PNG"},
        {"a PNG cut short", std::vector<uint8_t>(good.begin(), good.begin() + 100), "failed to load an image ("},
        {"a PNG of 65535 x 65535", std::vector<uint8_t>(big_png.begin(), big_png.end()), "over the limit"},
        {"a JPEG of 65500 x 65500", std::vector<uint8_t>(big_jpeg.begin(), big_jpeg.end()), "over the limit"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const uint32_t stream = stream_of(r.bytes);
        const uint32_t out = word_slot();
        const std::string log = captured(
            [&] { EXPECT_EQ(CTL_E_INVALIDPICTURE, api("OleLoadPicture", {stream, 0, 0, put(IID_IPicture), out})); });
        EXPECT_EQ(0u, word(out));
        EXPECT_NE(std::string::npos, log.find(r.logged)) << log;
        EXPECT_EQ(0u, api_in(ole32_rows, "IRukStream::Release", {stream}));
    }
    // The app goes on: the next good picture loads.
    const uint32_t stream = stream_of(png(4, 4));
    const uint32_t out = word_slot();
    ASSERT_EQ(S_OK, api("OleLoadPicture", {stream, 0, 0, put(IID_IPicture), out}));
    EXPECT_EQ(0u, api("IPicture::Release", {word(out)}));
}

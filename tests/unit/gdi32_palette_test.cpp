// gdi32's logical palettes: entries round trip, range checks, refused handles and pointers, the nearest-colour search,
// the default palette, and a palette selected by SelectPalette outliving its DeleteObject until it is deselected.
#include "gdi32_test_support.h"

#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_palette.h"
#include "vm/vm.h"

#include <cstring>
#include <vector>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;
using namespace ruk::dll;
using kernel32_test::captured;
using ruk::dll::guest_ptr;

namespace {

// Drives gdi32's palette calls with guest pointers and checks what comes back through return
// values, the last error, the log and guest memory. The tests share one scratch block: create()
// builds a LOGPALETTE at 0x100, results are read back at 0x400 and replacement entries are placed
// at 0x500. The same offsets are reused within a test, so each expectation has to be checked
// before the next call overwrites it. Palettes from create() are deleted by the test that made
// them, while the default palette is a stock object that stays.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// COLORREF order with red in the low byte, so entry 1, 0x000080, is dark red. The top byte (the
// entry flags) is 0 throughout, which matters because the table is compared with the palette byte
// for byte. The positions matter too: the nearest-index cases expect 0x808080 at 12 and 0xFFFFFF
// at 19.
constexpr uint32_t DEFAULT_ENTRIES[20] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
    0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

class Gdi32Palette : public gdi32_test::Gdi32Fixture {
protected:
    Gdi32Palette() : Gdi32Fixture(0x2000) {}

    // Guest words at a scratch offset (below the stack at 0xE00).
    uint32_t* words(uint32_t offset) { return reinterpret_cast<uint32_t*>(block + offset); }
    // out() and in() name the same bytes as words() does, but as guest addresses; a test fills or
    // reads through words() and hands the call one of these.
    guest_ptr<uint32_t> out(uint32_t offset) { return {base, guest(block + offset)}; }
    guest_ptr<const uint32_t> in(uint32_t offset) { return {base, guest(block + offset)}; }

    // A palette made through CreatePalette from a LOGPALETTE written in guest memory.
    uint32_t create(const std::vector<uint32_t>& entries)
    {
        const gdi_logpalette_header header{0x300, static_cast<uint16_t>(entries.size())};
        // The header takes four bytes, so the entries have to start at 0x104. Up to 191 of them
        // fit before 0x400, where the tests read results back.
        std::memcpy(block + 0x100, &header, sizeof header);
        std::memcpy(block + 0x104, entries.data(), 4 * entries.size());
        return _CreatePalette({base, guest(block + 0x100)});
    }
    uint32_t default_palette() { return gdi32_stock_object(process, DEFAULT_PALETTE); }
};

TEST_F(Gdi32Palette, EntriesRoundTripWithFlagsAndRangesAreChecked)
{
    // The top byte of an entry holds its flags, here 1, 0, 2 and 0. Comparing whole words shows
    // that they are stored along with the colour.
    uint32_t pal = create({0x01020304, 0x00112233, 0x02445566, 0x00778899});
    ASSERT_NE(0u, pal);
    EXPECT_EQ(OBJ_PAL, gdi_object_type(pal));
    EXPECT_EQ(4u, _GetPaletteEntries(pal, 0, 4, out(0x400)));
    const uint32_t written[4] = {0x01020304, 0x00112233, 0x02445566, 0x00778899};
    EXPECT_EQ(0, std::memcmp(words(0x400), written, sizeof written));

    words(0x500)[0] = 0x04AABBCC;
    words(0x500)[1] = 0x00DDEEFF;
    EXPECT_EQ(2u, _SetPaletteEntries(pal, 2, 2, in(0x500)));
    // Clears the first read's results, so the values below come from the second one. That read
    // starts at entry 1, so word 0 is the old entry 1 and words 1 and 2 are the two new entries.
    std::memset(words(0x400), 0, 16);
    EXPECT_EQ(3u, _GetPaletteEntries(pal, 1, 3, out(0x400)));
    EXPECT_EQ(0x00112233u, words(0x400)[0]);
    EXPECT_EQ(0x04AABBCCu, words(0x400)[1]);
    EXPECT_EQ(0x00DDEEFFu, words(0x400)[2]);

    // Ranges past the end (also ones that wrap around 32 bits) are refused and write nothing.
    struct range {
        uint32_t start, count;
    };
    // With 4 entries, {3, 2} runs one past the end and {4, 1} starts there. In 32 bits 1 +
    // 0xFFFFFFFF gives 0 and 0xFFFFFFFF + 2 gives 1, so a plain test of start + count against 4
    // would let both through.
    for (range r : {range{3, 2}, range{4, 1}, range{1, 0xFFFFFFFF}, range{0xFFFFFFFF, 2}}) {
        // The marker and the last error are reset for each range, so an earlier round cannot
        // satisfy the checks below.
        words(0x400)[0] = 0xDEADBEEF;
        thread_set_last_error(thread, 0);
        const std::string log = captured([&] {
            EXPECT_EQ(0u, _GetPaletteEntries(pal, r.start, r.count, out(0x400)));
            EXPECT_EQ(0u, _SetPaletteEntries(pal, r.start, r.count, in(0x500)));
            EXPECT_EQ(0u, _AnimatePalette(pal, r.start, r.count, in(0x500)));
        });
        EXPECT_NE(std::string::npos, log.find("invalid index:")) << r.start;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
        EXPECT_EQ(0xDEADBEEFu, words(0x400)[0]);
    }
    // The palette still holds what was set.
    EXPECT_EQ(1u, _GetPaletteEntries(pal, 3, 1, out(0x400)));
    EXPECT_EQ(0x00DDEEFFu, words(0x400)[0]);
    EXPECT_EQ(1u, _DeleteObject(pal));
}

TEST_F(Gdi32Palette, AnimateReplacesOnlyReservedEntries)
{
    uint32_t pal = create({0x00000001, 0x00000002, 0x00000003});
    words(0x500)[0] = 0x00AAAAAA; // no PC_RESERVED: unchanged
    words(0x500)[1] = 0x01BBBBBB; // PC_RESERVED: replaced, flags included
    // The return value is the size of the range, 2, although only entry 2 changes. The flag that
    // decides is the one in the incoming entry, as no stored entry has it.
    EXPECT_EQ(2u, _AnimatePalette(pal, 1, 2, in(0x500)));
    EXPECT_EQ(3u, _GetPaletteEntries(pal, 0, 3, out(0x400)));
    EXPECT_EQ(0x00000001u, words(0x400)[0]);
    EXPECT_EQ(0x00000002u, words(0x400)[1]);
    EXPECT_EQ(0x01BBBBBBu, words(0x400)[2]);
    _DeleteObject(pal);
}

TEST_F(Gdi32Palette, BadHandlesAndPointersAreRefused)
{
    uint32_t pal = create({0x10, 0x20});
    uint32_t dc = _CreateCompatibleDC(0);
    uint32_t brush = gdi32_stock_object(process, WHITE_BRUSH);
    const guest_ptr<uint32_t> bad_out{base, outside()};
    const guest_ptr<const uint32_t> bad_in{base, outside()};

    captured([&] {
        // A null handle, two live objects of other kinds, and two numbers that no call here
        // returned.
        for (uint32_t handle : {0u, brush, dc, 0x6D10FFF0u, 0x12345678u}) {
            thread_set_last_error(thread, 0);
            EXPECT_EQ(0u, _GetPaletteEntries(handle, 0, 1, out(0x400))) << handle;
            EXPECT_EQ(0u, _SetPaletteEntries(handle, 0, 1, in(0x500))) << handle;
            EXPECT_EQ(0u, _AnimatePalette(handle, 0, 1, in(0x500))) << handle;
            // Failure is CLR_INVALID rather than 0, because 0 is a valid index.
            EXPECT_EQ(CLR_INVALID, _GetNearestPaletteIndex(handle, 0));
            EXPECT_EQ(ERROR_INVALID_HANDLE, last_error());
            EXPECT_EQ(0u, _SelectPalette(dc, handle, 0)) << handle;
        }
        EXPECT_EQ(0u, _SelectPalette(brush, pal, 0));
        EXPECT_EQ(0u, _RealizePalette(pal));
        EXPECT_EQ(ERROR_INVALID_HANDLE, last_error());

        // Entry pointers: NULL or outside guest memory.
        for (uint32_t bad : {0u, outside()}) {
            thread_set_last_error(thread, 0);
            // The range 0 to 2 fits the two-entry palette exactly, so the pointer is the only
            // reason to refuse.
            EXPECT_EQ(0u, _SetPaletteEntries(pal, 0, 2, {base, bad}));
            EXPECT_EQ(0u, _AnimatePalette(pal, 0, 2, {base, bad}));
            EXPECT_EQ(0u, _CreatePalette({base, bad}));
            EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
        }
        EXPECT_EQ(0u, _GetPaletteEntries(pal, 0, 2, bad_out));
        // A LOGPALETTE whose entries run past the end of guest memory.
        EXPECT_EQ(0u, _CreatePalette({base, outside() - 4}));
    });
    // No buffer: the palette's size.
    EXPECT_EQ(2u, _GetPaletteEntries(pal, 0, 0, {}));
    _DeleteDC(dc);
    _DeleteObject(pal);
}

TEST_F(Gdi32Palette, DefaultPaletteEntriesAndNearestIndex)
{
    uint32_t pal = default_palette();
    ASSERT_NE(0u, pal);
    EXPECT_EQ(20u, _GetPaletteEntries(pal, 0, 20, out(0x400)));
    EXPECT_EQ(0, std::memcmp(words(0x400), DEFAULT_ENTRIES, sizeof DEFAULT_ENTRIES));
    // 10 + 11 is 21, one more than the 20 entries.
    captured([&] { EXPECT_EQ(0u, _GetPaletteEntries(pal, 10, 11, out(0x400))); });

    struct nearest {
        uint32_t color, index;
    };
    // 0x000081 is one step of red from entry 1, 0x7F7F7F one step per channel from entry 12, and
    // 0xFE00FE close to entry 17.
    for (nearest n : {nearest{0x000080, 1}, nearest{0x000081, 1}, nearest{0x7F7F7F, 12}, nearest{0xFFFFFF, 19},
                      nearest{0x000000, 0}, nearest{0xFE00FE, 17}}) {
        EXPECT_EQ(n.index, _GetNearestPaletteIndex(pal, n.color)) << std::hex << n.color;
    }
    // Equal distances keep the earlier entry; a later exact match wins over an earlier near one.
    struct search {
        std::vector<uint32_t> entries;
        uint32_t color, index;
    };
    // In the first case both entries are 0x10 away, so index 0 wins. In the third, 0x101010 and
    // 0x303030 are equally far from 0x202020 and 0x0F0F0F is one step further, so it is 0 again.
    for (const search& c : {search{{0x000010, 0x000030}, 0x000020, 0},
                            search{{0x000011, 0x000010, 0x000010}, 0x000010, 1},
                            search{{0x101010, 0x0F0F0F, 0x303030}, 0x202020, 0},
                            search{{0xFFFFFF, 0x00FF00}, 0x000000, 1}}) {
        uint32_t p = create(c.entries);
        EXPECT_EQ(c.index, _GetNearestPaletteIndex(p, c.color)) << std::hex << c.color;
        _DeleteObject(p);
    }

    // The halftone palette: 256 black entries.
    uint32_t halftone = 0;
    captured([&] { halftone = _CreateHalftonePalette(0); });
    EXPECT_EQ(256u, _GetPaletteEntries(halftone, 0, 0, {}));
    // All entries are equally far from white, so the tie goes to the first.
    EXPECT_EQ(0u, _GetNearestPaletteIndex(halftone, 0xFFFFFF));
    _DeleteObject(halftone);
}

TEST_F(Gdi32Palette, SelectedPaletteOutlivesDeleteUntilDeselected)
{
    uint32_t dc = _CreateCompatibleDC(0);
    uint32_t pal = create({1, 2, 3});
    // A new memory DC starts with the default palette, hence 20; RealizePalette returns the entry
    // count of the selected palette.
    EXPECT_EQ(20u, _RealizePalette(dc));
    EXPECT_EQ(default_palette(), _SelectPalette(dc, pal, 0));
    EXPECT_EQ(3u, _RealizePalette(dc));
    EXPECT_EQ(pal, _GetCurrentObject(dc, OBJ_PAL));

    // Deleting it while selected marks it only: the DC still reads its entries.
    EXPECT_EQ(1u, _DeleteObject(pal));
    EXPECT_TRUE(gdi_is_valid_handle(pal));
    EXPECT_EQ(3u, _RealizePalette(dc));
    EXPECT_EQ(3u, _GetPaletteEntries(pal, 0, 3, out(0x400)));

    // Deselecting ends it.
    EXPECT_EQ(pal, _SelectPalette(dc, default_palette(), 1));
    EXPECT_FALSE(gdi_is_valid_handle(pal));
    EXPECT_EQ(20u, _RealizePalette(dc));

    // The stock palette is never released.
    EXPECT_EQ(1u, _DeleteObject(default_palette()));
    EXPECT_TRUE(gdi_is_valid_handle(default_palette()));
    _DeleteDC(dc);
}

TEST_F(Gdi32Palette, StubsAnswerWithoutWriting)
{
    words(0x400)[0] = 0xDEADBEEF;
    captured([&] {
        EXPECT_EQ(0u, _GetSystemPaletteEntries(gdi32_screen_dc(), 0, 1, out(0x400)));
        EXPECT_EQ(0u, _ResizePalette(default_palette(), 40));
        EXPECT_EQ(1u, _UnrealizeObject(default_palette()));
    });
    EXPECT_EQ(0xDEADBEEFu, words(0x400)[0]);
    // Still 20 entries, so the request for 40 had no effect.
    EXPECT_EQ(20u, _GetPaletteEntries(default_palette(), 0, 0, {}));
}

} // namespace

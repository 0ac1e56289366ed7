// gdi32's object layer and device contexts: objects held by two DCs, deletion while selected, DeleteObject on a DC,
// the SaveDC / RestoreDC stack, private clip-region copies, the stock objects, GetObjectA sizes and refused handles.
#include "gdi32_test_support.h"

#include "dll/gdi32/gdi32.h"
#include "vm/vm.h"

#include <cstring>
#include <functional>
#include <string>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;
using namespace ruk::dll;
using kernel32_test::captured;
using ruk::dll::guest_ptr;

namespace {

// Calls gdi32's implementation functions directly and watches handles to see when objects end. The
// fixture supplies the screen DC and small factories for brushes, bitmaps and regions; the tests
// select these into memory DCs, delete them in various orders and ask whether the handle is still
// valid. The rule behind most of the lifetime checks is that DeleteObject only marks a selected
// object, which ends once no DC and no saved state holds it. Regions differ, because a DC takes a
// copy. Later tests cover defaults, stock descriptions, buffer sizes and the error left by refused
// calls.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// Objects from the factories belong to the test, which has to delete them or leave them to a DC
// after a pending delete. The screen DC and the stock objects are shared and outlive such calls.
class Gdi32 : public gdi32_test::Gdi32Fixture {
protected:
    Gdi32() : Gdi32Fixture(0x2000) {}

    // The base SetUp runs first because the screen DC is asked for in the environment it prepares.
    // A zero handle stops the test before its body.
    void SetUp() override
    {
        Gdi32Fixture::SetUp();
        screen = gdi32_screen_dc();
        ASSERT_NE(0u, screen);
    }

    uint32_t stock(int32_t index) { return gdi32_stock_object(process, index); }

    // A created (non-stock) brush of the given colour.
    static uint32_t brush(uint32_t color)
    {
        // Creation reserves the description's bytes, and the contents are copied in afterwards
        // through gdi_get_object_data. The setter has to match the object type: dc_set_brush here,
        // dc_set_bitmap for a bitmap.
        uint32_t handle = create_gdi_object(OBJ_BRUSH, sizeof(gdi_logbrush), ~uint64_t{0}, dc_set_brush, nullptr);
        // The colour is the second word, between style and hatch. Colours are COLORREFs with red
        // in the low byte, so 0x0000FF is red and 0xFF0000 is blue.
        gdi_logbrush description{0, color, 0};
        std::memcpy(gdi_get_object_data(handle), &description, sizeof description);
        return handle;
    }
    static uint32_t bitmap()
    {
        uint32_t handle = create_gdi_object(OBJ_BITMAP, sizeof(gdi_bitmap), 0, dc_set_bitmap, nullptr);
        // A 4 x 4 bitmap with one plane of 32 bits per pixel. A row takes 4 x 4 = 16 bytes, which
        // is the fourth value. The last field, the pixel address, stays 0, as these tests look
        // only at the handle's lifetime.
        gdi_bitmap description{0, 4, 4, 16, 1, 32, 0};
        std::memcpy(gdi_get_object_data(handle), &description, sizeof description);
        return handle;
    }
    static uint32_t region(std::initializer_list<gdi_rect> rects)
    {
        // The list's storage lasts only for the call, so region_create has to take what it needs
        // from the rectangles before it returns.
        return region_create(rects.begin(), static_cast<uint32_t>(rects.size()));
    }
    static bool alive(uint32_t handle) { return gdi_is_valid_handle(handle); }

    // Fetched in SetUp and not released by the tests, since DeleteDC and DeleteObject both refuse
    // it.
    uint32_t screen = 0;
};

// Follows one brush through two holders: the delete is accepted while both DCs hold it, the first
// deselection changes nothing, and the second one ends it.
TEST_F(Gdi32, ObjectHeldByTwoDcsLivesUntilTheLastLetsGo)
{
    uint32_t a = _CreateCompatibleDC(0);
    uint32_t b = _CreateCompatibleDC(0);
    uint32_t red = brush(0x0000FF);
    // SelectObject returns the previous object, and a new DC starts with WHITE_BRUSH. The second
    // DC gives the same answer because each DC has its own selection.
    EXPECT_EQ(stock(WHITE_BRUSH), _SelectObject(a, red));
    EXPECT_EQ(stock(WHITE_BRUSH), _SelectObject(b, red));
    // The result is 1 although the brush stays, so success means that the delete was accepted, not
    // that the handle is gone.
    EXPECT_EQ(1u, _DeleteObject(red));
    EXPECT_TRUE(alive(red)); // both DCs still draw with it
    EXPECT_EQ(red, _GetCurrentObject(a, OBJ_BRUSH));

    // Leaving the first DC keeps it for the second; the result is the old handle both times.
    EXPECT_EQ(red, _SelectObject(a, stock(BLACK_BRUSH)));
    EXPECT_TRUE(alive(red));
    // No DC is left holding the brush, so the pending delete is carried out during this call. The
    // old handle is still returned, though it is no longer valid.
    EXPECT_EQ(red, _SelectObject(b, stock(BLACK_BRUSH)));
    EXPECT_FALSE(alive(red));

    // Selecting the same object again changes nothing.
    EXPECT_EQ(stock(BLACK_BRUSH), _SelectObject(a, stock(BLACK_BRUSH)));
    EXPECT_EQ(1u, _DeleteDC(a));
    EXPECT_EQ(1u, _DeleteDC(b));
}

TEST_F(Gdi32, DcEndReleasesDeletedSelectionsAndDeleteObjectEndsDcs)
{
    uint32_t dc = _CreateCompatibleDC(0);
    uint32_t green = brush(0x00FF00);
    _SelectObject(dc, green);
    EXPECT_EQ(1u, _DeleteObject(green));
    EXPECT_TRUE(alive(green));
    // DeleteObject on a DC acts as DeleteDC, and the DC's end lets its objects go.
    EXPECT_EQ(1u, _DeleteObject(dc));
    EXPECT_FALSE(alive(dc));
    EXPECT_FALSE(alive(green));

    // The screen DC is refused by both.
    captured([&] {
        EXPECT_EQ(0u, _DeleteDC(screen));
        EXPECT_EQ(0u, _DeleteObject(screen));
    });
    EXPECT_TRUE(alive(screen));

    // An object that is not selected ends at once; stock objects never do.
    uint32_t blue = brush(0xFF0000);
    EXPECT_EQ(1u, _DeleteObject(blue));
    EXPECT_FALSE(alive(blue));
    // Deleting a stock object reports success and does nothing, so callers that delete whatever
    // they had selected do no harm.
    EXPECT_EQ(1u, _DeleteObject(stock(BLACK_PEN)));
    EXPECT_TRUE(alive(stock(BLACK_PEN)));
}

// Unlike a brush, a bitmap can have only one holder. A refused selection returns 0 and leaves the
// bitmap with the first DC.
TEST_F(Gdi32, BitmapLivesInOneMemoryDcAtATime)
{
    uint32_t a = _CreateCompatibleDC(0);
    uint32_t b = _CreateCompatibleDC(0);
    uint32_t bits = bitmap();
    // A new memory DC holds the shared default bitmap, so that handle comes back as the old
    // selection.
    EXPECT_EQ(gdi32_default_bitmap(process), _SelectObject(a, bits));
    EXPECT_EQ(0u, _SelectObject(b, bits));
    EXPECT_EQ(0u, _SelectObject(a, bits)); // also into the DC that holds it
    // The screen DC is not a memory DC, so it takes no bitmap, not even one that is free.
    EXPECT_EQ(0u, _SelectObject(screen, bitmap()));
    EXPECT_EQ(1u, _DeleteObject(bits));
    EXPECT_TRUE(alive(bits));
    // The bitmap was deleted while selected, so the end of its single holder also ends the bitmap.
    EXPECT_EQ(1u, _DeleteDC(a));
    EXPECT_FALSE(alive(bits));
    EXPECT_EQ(1u, _DeleteDC(b));
}

// SaveDC returns the new depth of the stack, here 1, 2 and 3. The background colour is changed
// between saves, which shows which level a restore brought back.
TEST_F(Gdi32, SaveDcKeepsAStackOfStates)
{
    uint32_t dc = _CreateCompatibleDC(0);
    uint32_t red = brush(0x0000FF);
    _SelectObject(dc, red);
    _SetBkColor(dc, 0x111111);
    EXPECT_EQ(1, _SaveDC(dc));
    _SetBkColor(dc, 0x222222);
    _SelectObject(dc, stock(GRAY_BRUSH));
    // The DC itself has moved on to GRAY_BRUSH, so the state saved at level 1 is the brush's only
    // holder. A saved state has to count as a holder, or the later restore would bring back a dead
    // handle.
    EXPECT_EQ(1u, _DeleteObject(red)); // the saved state still holds it
    EXPECT_TRUE(alive(red));
    EXPECT_EQ(2, _SaveDC(dc));
    _SetBkColor(dc, 0x333333);
    EXPECT_EQ(3, _SaveDC(dc));

    // Missing levels fail and change nothing.
    for (int32_t level : {0, 4, -4}) {
        EXPECT_EQ(0u, _RestoreDC(dc, level)) << level;
    }
    EXPECT_EQ(0x333333u, _GetBkColor(dc));

    EXPECT_EQ(1u, _RestoreDC(dc, -1)); // level 3
    EXPECT_EQ(0x333333u, _GetBkColor(dc));
    // Two levels are left after the previous restore. Going back to level 1 removes both and
    // brings back colour 0x111111 and the red brush together.
    EXPECT_EQ(1u, _RestoreDC(dc, 1)); // drops level 2 as well
    EXPECT_EQ(0x111111u, _GetBkColor(dc));
    EXPECT_EQ(red, _GetCurrentObject(dc, OBJ_BRUSH));
    EXPECT_EQ(0u, _RestoreDC(dc, 1)); // used up
    // Numbering starts at 1 again because the stack is empty. This save also holds the red brush,
    // so it has to be restored before the brush can end.
    EXPECT_EQ(1, _SaveDC(dc));

    // The deleted brush ends once neither the DC nor a saved state holds it.
    EXPECT_EQ(1u, _RestoreDC(dc, 1));
    EXPECT_EQ(red, _SelectObject(dc, stock(WHITE_BRUSH)));
    EXPECT_FALSE(alive(red));
    EXPECT_EQ(1u, _DeleteDC(dc));
}

// Regions are copied on selection, so the caller's handle and the DC's handle have separate lives.
// The test compares handles to prove the copies and counts rectangles to prove their contents.
TEST_F(Gdi32, EachDcOwnsItsClipRegionCopy)
{
    uint32_t a = _CreateCompatibleDC(0);
    uint32_t two = region({{0, 0, 10, 10}, {20, 0, 30, 10}});
    // Selecting a region returns its complexity, not the old handle: two separate rectangles give
    // COMPLEXREGION, and one gives SIMPLEREGION further down.
    EXPECT_EQ(static_cast<uint32_t>(COMPLEXREGION), _SelectObject(a, two));
    uint32_t a_clip = get_region(a);
    ASSERT_NE(0u, a_clip);
    EXPECT_NE(two, a_clip);
    EXPECT_EQ(1u, _DeleteObject(two)); // the caller's region ends; the DC's copy stays
    EXPECT_FALSE(alive(two));
    ASSERT_NE(nullptr, region_get(a_clip));
    EXPECT_EQ(2u, region_get(a_clip)->rects.size());

    // A compatible DC and a saved state get copies of their own.
    uint32_t b = _CreateCompatibleDC(a);
    uint32_t b_clip = get_region(b);
    ASSERT_NE(0u, b_clip);
    EXPECT_NE(a_clip, b_clip);
    // The saved state takes its own copy of the two rectangles. That is why b_clip can end at the
    // next selection while the restore still brings two rectangles back.
    EXPECT_EQ(1, _SaveDC(b));
    uint32_t one = region({{5, 5, 6, 6}});
    EXPECT_EQ(static_cast<uint32_t>(SIMPLEREGION), _SelectObject(b, one));
    EXPECT_FALSE(alive(b_clip)); // a new selection releases the old copy
    EXPECT_EQ(2u, region_get(get_region(a))->rects.size());
    EXPECT_EQ(a_clip, get_region(a));

    // The handle is read again because the selection replaced it. Restoring has to release this
    // copy of the single rectangle before the saved region takes its place.
    uint32_t b_now = get_region(b);
    EXPECT_EQ(1u, _RestoreDC(b, 1));
    EXPECT_FALSE(alive(b_now));
    EXPECT_EQ(2u, region_get(get_region(b))->rects.size());

    // Read after the restore, since the DC's region handle changed once more.
    uint32_t last = get_region(b);
    EXPECT_EQ(1u, _DeleteDC(b));
    EXPECT_FALSE(alive(last)); // the DC's end releases its copy
    EXPECT_TRUE(alive(a_clip));
    EXPECT_EQ(1u, _DeleteDC(a));
    EXPECT_FALSE(alive(a_clip));
    // The DC worked on a copy, so this region still belongs to the test and ends here.
    _DeleteObject(one);
}

// Compares two ways of deriving a DC: _CreateCompatibleDC copies the attributes but resets origin
// and bitmap, while dc_create_memory_copy keeps both.
TEST_F(Gdi32, CompatibleDcCopiesAttributesWithOriginZeroAndTheDefaultBitmap)
{
    // A copy of the screen DC stands in for a window's DC, so the origin and attributes can be
    // changed without touching the shared one.
    uint32_t window = dc_create_memory_copy(screen);
    dc_set_origin(window, 40, 30);
    _SetTextColor(window, 0x123456);
    _SetBkMode(window, 1);
    _SelectObject(window, stock(NULL_PEN));
    uint32_t copy = _CreateCompatibleDC(window);
    // Starting at -1 makes the expected zeros meaningful: an origin that was never written would
    // show.
    int32_t x = -1, y = -1;
    dc_get_origin(copy, &x, &y);
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    EXPECT_EQ(0x123456u, dc_get_text_color(copy));
    EXPECT_EQ(1, dc_get_bk_mode(copy));
    EXPECT_EQ(stock(NULL_PEN), _GetCurrentObject(copy, OBJ_PEN));
    EXPECT_EQ(gdi32_default_bitmap(process), _GetCurrentObject(copy, OBJ_BITMAP));
    EXPECT_EQ(OBJ_MEMDC, gdi_object_type(copy));

    // A memory copy keeps the origin and the display bitmap.
    uint32_t own = dc_create_memory_copy(window);
    dc_get_origin(own, &x, &y);
    EXPECT_EQ(40, x);
    // The display bitmap reached window from the screen DC and passes on to its copy, whereas the
    // compatible DC above got the default bitmap.
    EXPECT_EQ(gdi32_display_bitmap(process), dc_get_bitmap(own));

    // Defaults of a new DC.
    uint32_t fresh = _CreateCompatibleDC(0);
    EXPECT_EQ(stock(BLACK_PEN), dc_get_pen(fresh));
    EXPECT_EQ(stock(SYSTEM_FONT), dc_get_font(fresh));
    EXPECT_EQ(stock(DEFAULT_PALETTE), dc_get_palette(fresh));
    EXPECT_EQ(0xFFFFFFu, _GetBkColor(fresh));
    // The setters return the value they replace, so these calls read the defaults: background mode
    // 2, raster operation 13, mapping mode 1 and a white DC brush.
    EXPECT_EQ(2, _SetBkMode(fresh, 1));
    EXPECT_EQ(13, _SetROP2(fresh, 7));
    EXPECT_EQ(1, _SetMapMode(fresh, 1));
    EXPECT_EQ(0xFFFFFFu, _SetDCBrushColor(fresh, 0x00AA00));
    EXPECT_EQ(0x00AA00u, dc_get_dc_brush(fresh).color);
    EXPECT_EQ(1, _GetDeviceCaps(fresh, 2));
    EXPECT_EQ(96, _GetDeviceCaps(fresh, 88));

    // Unsupported modes stop.
    captured([&] {
        // A mode outside the supported ones raises the fatal error instead of returning 0, so a
        // guest that needs it stops visibly.
        EXPECT_THROW(_SetBkMode(fresh, 3), vm_fatal_exception);
        EXPECT_THROW(_SetMapMode(fresh, 2), vm_fatal_exception);
        EXPECT_THROW(_GetDeviceCaps(fresh, 1), vm_fatal_exception);
    });
    for (uint32_t dc : {window, copy, own, fresh}) {
        EXPECT_EQ(1u, _DeleteDC(dc));
    }
}

// Reads each stock object's description as raw 32-bit words and compares type, colour and stock
// mark, then checks fonts, palette and the indices without an object.
TEST_F(Gdi32, StockObjects)
{
    struct row {
        int32_t index;
        int32_t type;
        uint32_t color; // brushes and pens
    };
    const row rows[] = {
        {WHITE_BRUSH, OBJ_BRUSH, 0xFFFFFF},
        {LTGRAY_BRUSH, OBJ_BRUSH, 0xDFDFDF},
        {GRAY_BRUSH, OBJ_BRUSH, 0xC0C0C0},
        {DKGRAY_BRUSH, OBJ_BRUSH, 0x808080},
        {BLACK_BRUSH, OBJ_BRUSH, 0},
        {NULL_BRUSH, OBJ_BRUSH, 0},
        {WHITE_PEN, OBJ_PEN, 0xFFFFFF},
        {BLACK_PEN, OBJ_PEN, 0},
        {NULL_PEN, OBJ_PEN, 0},
        {DC_BRUSH, OBJ_BRUSH, 0xFFFFFF},
        {DC_PEN, OBJ_PEN, 0xFFFFFF},
    };
    for (const row& r : rows) {
        uint32_t handle = _GetStockObject(r.index);
        EXPECT_EQ(r.type, gdi_object_type(handle)) << r.index;
        const auto* words = static_cast<const uint32_t*>(gdi_get_object_data(handle));
        // A brush description is style, colour, hatch, so the colour is word 1. A pen description
        // is style, width as two words, then colour, so it is word 3.
        EXPECT_EQ(r.color, r.type == OBJ_BRUSH ? words[1] : words[3]) << r.index;
        EXPECT_EQ(1, gdi_get_record(handle)->stock) << r.index;
    }
    EXPECT_EQ(1u, static_cast<const uint32_t*>(gdi_get_object_data(stock(NULL_BRUSH)))[0]); // BS_NULL
    EXPECT_EQ(5u, static_cast<const uint32_t*>(gdi_get_object_data(stock(NULL_PEN)))[0]);   // PS_NULL
    EXPECT_EQ(18u, gdi_get_host_object(stock(DC_BRUSH)));
    EXPECT_EQ(19u, gdi_get_host_object(stock(DC_PEN)));

    // The GUI font and the system font: one face, one description, two handles.
    EXPECT_NE(stock(DEFAULT_GUI_FONT), stock(SYSTEM_FONT));
    // Compares the whole structure, including the bytes of the face name after its end, so both
    // descriptions have to be filled in the same way.
    EXPECT_EQ(0, std::memcmp(gdi_get_object_data(stock(DEFAULT_GUI_FONT)), gdi_get_object_data(stock(SYSTEM_FONT)),
                             sizeof(gdi_logfontw)));
    const auto* palette = static_cast<const uint16_t*>(gdi_get_object_data(stock(DEFAULT_PALETTE)));
    // The palette data starts with two 16-bit values, the version 0x300 and the number of entries,
    // 20. GetObjectA reports that count in the next test.
    EXPECT_EQ(0x300, palette[0]);
    EXPECT_EQ(20, palette[1]);

    captured([&] {
        // In the Windows headers, 9 names no stock object, 14 is DEVICE_DEFAULT_FONT and 20 lies
        // past DC_PEN at 19. All three raise the fatal error rather than returning 0.
        for (int32_t index : {9, 14, 20}) {
            EXPECT_THROW(_GetStockObject(index), vm_fatal_exception) << index;
        }
    });
}

// The table covers a size query without a buffer, an exact buffer and a larger one. A size query
// and a full read have to give the same result.
TEST_F(Gdi32, GetObjectASizes)
{
    uint32_t out = guest(block + 0x100);
    auto call = [&](uint32_t handle, int32_t size, uint32_t buffer) {
        // Filling the area with 0xCC before each call makes untouched bytes recognisable and
        // removes what the previous call wrote.
        std::memset(block + 0x100, 0xCC, 0x100);
        return _GetObjectA(handle, size, guest_ptr<void>(base, buffer));
    };
    const struct {
        uint32_t handle;
        int32_t size;
        bool buffer;
        int32_t result;
    } cases[] = {
        {stock(SYSTEM_FONT), 0, false, 60},
        {stock(SYSTEM_FONT), 60, true, 60},
        {stock(DEFAULT_PALETTE), 0, false, 2},
        {stock(DEFAULT_PALETTE), 4, true, 2},
        {stock(DEFAULT_PALETTE), 2, true, 2},
        {gdi32_default_bitmap(process), 0, false, 24},
        {gdi32_default_bitmap(process), 84, true, 24},
        {gdi32_default_bitmap(process), 24, true, 24},
    };
    for (const auto& c : cases) {
        // A font takes 28 + 32 = 60 bytes and a bitmap 24, even when 84 bytes are offered. A
        // palette returns 2, the size of its entry count, not of its entries.
        EXPECT_EQ(c.result, call(c.handle, c.size, c.buffer ? out : 0)) << c.handle << " " << c.size;
    }
    EXPECT_EQ(2, call(stock(DEFAULT_PALETTE), 4, out)); // the count as a DWORD, still 2
    uint32_t count = 0;
    std::memcpy(&count, block + 0x100, 4);
    // Had the call written only two bytes, the 0xCC filling would make this 0xCCCC0014, so 20
    // proves that the upper half was cleared.
    EXPECT_EQ(20u, count);
    call(stock(SYSTEM_FONT), 60, out);
    const auto* font = reinterpret_cast<const gdi_logfonta*>(block + 0x100);
    EXPECT_EQ(9, font->height);
    EXPECT_EQ(400, font->weight);
    EXPECT_EQ(1, font->char_set);
    EXPECT_EQ(0xCC, block[0x100 + 60]); // nothing past the 60 bytes

    // A buffer outside guest memory: 0 and ERROR_INVALID_PARAMETER; a stale handle: 0 and ERROR_INVALID_HANDLE.
    captured([&] { EXPECT_EQ(0, call(stock(SYSTEM_FONT), 60, outside())); });
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    uint32_t gone = brush(0);
    _DeleteObject(gone);
    EXPECT_EQ(0, call(gone, 12, out));
    EXPECT_EQ(ERROR_INVALID_HANDLE, last_error());
    // A pen is a valid handle, but its type is not supported by GetObjectA here, so the call
    // raises the fatal error instead of setting an error code.
    captured([&] { EXPECT_THROW(call(stock(BLACK_PEN), 16, out), vm_fatal_exception); });
}

// A table of calls that must return 0 and leave a given error. A null object gives
// ERROR_INVALID_PARAMETER, while a stale, foreign or wrongly typed handle gives
// ERROR_INVALID_HANDLE.
TEST_F(Gdi32, RefusedHandles)
{
    uint32_t dc = _CreateCompatibleDC(0);
    uint32_t gone = _CreateCompatibleDC(0);
    _DeleteDC(gone);
    uint32_t stale_brush = brush(0);
    _DeleteObject(stale_brush);
    const struct {
        const char* what;
        // Stored as a function so that it runs inside the loop, after the error was cleared. The
        // lambdas capture by reference, so the handles above must stay in scope and unchanged.
        std::function<uint32_t()> call;
        uint32_t error;
    } cases[] = {
        {"select into stale DC", [&] { return _SelectObject(gone, stock(BLACK_PEN)); }, ERROR_INVALID_HANDLE},
        {"select a brush as DC", [&] { return _SelectObject(stock(BLACK_PEN), stock(BLACK_PEN)); },
         ERROR_INVALID_HANDLE},
        {"select stale object", [&] { return _SelectObject(dc, stale_brush); }, ERROR_INVALID_HANDLE},
        {"select NULL", [&] { return _SelectObject(dc, 0); }, ERROR_INVALID_PARAMETER},
        {"delete stale", [&] { return _DeleteObject(stale_brush); }, ERROR_INVALID_HANDLE},
        {"delete foreign", [&] { return _DeleteObject(0x7FFF0004); }, ERROR_INVALID_HANDLE},
        {"delete NULL", [&] { return _DeleteObject(0); }, ERROR_INVALID_PARAMETER},
        {"DeleteDC of a brush", [&] { return _DeleteDC(stock(WHITE_BRUSH)); }, ERROR_INVALID_HANDLE},
        {"DeleteDC 0xCCCCCCCC", [&] { return _DeleteDC(0xCCCCCCCC); }, ERROR_INVALID_HANDLE},
        {"GetBkColor of a window handle", [&] { return _GetBkColor(2); }, ERROR_INVALID_HANDLE},
        {"SaveDC of stale DC", [&] { return static_cast<uint32_t>(_SaveDC(gone)); }, ERROR_INVALID_HANDLE},
        {"copy of stale DC", [&] { return _CreateCompatibleDC(gone); }, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Clearing the error keeps a case from passing on the code left by the one before it.
        thread_set_last_error(thread, 0);
        // Starts at 1, so a result of 0 has to come from the call itself.
        uint32_t result = 1;
        captured([&] { result = c.call(); });
        EXPECT_EQ(0u, result) << c.what;
        EXPECT_EQ(c.error, last_error()) << c.what;
    }
    // The DC used in the refused selections is still valid and can be deleted normally.
    EXPECT_EQ(1u, _DeleteDC(dc));
}

// Separates the two kinds of refusal: an unreadable name returns 0, while a null name or another
// device raises the fatal error.
TEST_F(Gdi32, CreateDcTakesOnlyTheDisplay)
{
    // Lower case works here and upper case below, so both spellings are accepted. The empty braces
    // pass null for the other three pointers.
    uint32_t dc = _CreateDCA(guest_ptr<const char>(base, text("display")), {}, {}, {});
    EXPECT_EQ(OBJ_DC, gdi_object_type(dc));
    EXPECT_EQ(gdi32_display_bitmap(process), dc_get_bitmap(dc));
    uint32_t ic = _CreateICA(guest_ptr<const char>(base, text("DISPLAY")), {}, {}, {});
    // An information context gets no bitmap, while the DC from CreateDCA holds the display bitmap.
    EXPECT_EQ(0u, dc_get_bitmap(ic));
    EXPECT_EQ(1u, _DeleteDC(dc));
    EXPECT_EQ(1u, _DeleteDC(ic));
    captured([&] {
        EXPECT_EQ(0u, _CreateDCA(guest_ptr<const char>(base, outside()), {}, {}, {}));
        EXPECT_THROW(_CreateDCA(guest_ptr<const char>(base, text("WINSPOOL")), {}, {}, {}), vm_fatal_exception);
        EXPECT_THROW(_CreateDCA({}, {}, {}, {}), vm_fatal_exception);
    });
}

} // namespace

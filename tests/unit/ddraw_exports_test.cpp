// ddraw: its 339 rows in order with the bound ones, the bytes each thunk pops, a forged
// `this` refused on every kind of row, the pixel-format map, and the DirectDraw object's
// counts across generations through the class factory's rows.
#include "com_test_support.h"

#include "devices/surface/surface.h"
#include "dll/ddraw/ddraw.h"

#include <set>
#include <string>
#include <vector>

using namespace com_test;
using kernel32_test::captured;
namespace ddraw = ruk::dll::ddraw;
namespace win32 = ruk::win32;

namespace {

// Registration happens during static initialization, before RUN_ALL_TESTS, so gtest sets this
// environment up ahead of the first test. gtest takes ownership of the pointer, so nothing here
// deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// Registers and loads the module anew for each test. The tests then name a row by its export name
// and pass its stack words through `api`, which yields the result, or `call`, which yields the
// bytes popped.
class Ddraw : public ComFixture {
protected:
    // The fixed offsets used below (0x1800, 0x2000 and the stack start 0x2F00) all lie under this
    // 0x3000; check them again if it changes.
    Ddraw() : ComFixture(0x3000) {}

    void SetUp() override
    {
        // A fatal failure in the base SetUp would only leave that function, so the wrapper makes
        // this SetUp return too.
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        captured([&] { ASSERT_EQ(0, ruk::dll::register_ddraw_module()); });
        // The lookup by module id has to follow the registration, and both the table and the load
        // need the descriptor it gives.
        descriptor = win32_get_builtin(ddraw::module_id);
        table = descriptor->table;
        load(descriptor);
        // The x86 stack grows down: from 0x2F00 there are 0xF00 bytes before it would reach the
        // test data at 0x2000.
        thread_get_cpu(thread)->esp = guest(block + 0x2F00);
    }

    const builtin_module_descriptor* descriptor = nullptr;
};

TEST_F(Ddraw, ThreeHundredThirtyNineRowsInOrder)
{
    EXPECT_EQ(std::u16string(u"ddraw.dll"), std::u16string(descriptor->name));
    // The 9 sits in the top 16 bits of the version, 0x0009000000000000, and the lower 48 bits are
    // zero.
    EXPECT_EQ(uint64_t{9} << 48, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    // 340 entries of 32 bytes: the 339 rows and the closing entry whose null name ends the loop
    // below.
    EXPECT_EQ(10880u, descriptor->table_size);
    std::vector<const export_row*> rows;
    for (const export_row* r = descriptor->table; r->export_name != nullptr; ++r) {
        rows.push_back(r);
    }
    // Fatal on a mismatch, because the sampled indices go up to 338 and would read past a shorter
    // vector.
    ASSERT_EQ(339u, rows.size());
    // The samples sit mostly at the ends of an interface's run, so an inserted or dropped row
    // shifts the names after it. IDirectDraw fills 11 to 33, 23 methods; IDirectDraw2 starts at 34
    // and has one method more, which puts GetAvailableVidMem at 57.
    const std::pair<uint32_t, const char*> expected[] = {
        {0, "DirectDrawCreate"},
        {5, "DllGetClassObject"},
        {6, "IDirectDrawFactory::QueryInterface"},
        {9, "IDirectDrawFactory::CreateInstance"},
        {11, "IDirectDraw::QueryInterface"},
        {16, "IDirectDraw::CreatePalette"},
        {33, "IDirectDraw::WaitForVerticalBlank"},
        {57, "IDirectDraw2::GetAvailableVidMem"},
        {85, "IDirectDraw4::GetDeviceIdentifier"},
        {115, "IDirectDraw7::EvaluateMode"},
        {116, "IDirectDrawClipper::QueryInterface"},
        {125, "IDirectDrawGammaControl::QueryInterface"},
        {130, "IDirectDrawSurface::QueryInterface"},
        {135, "IDirectDrawSurface::Blt"},
        {165, "IDirectDrawSurface::UpdateOverlayZOrder"},
        {204, "IDirectDrawSurface2::PageUnlock"},
        {244, "IDirectDrawSurface3::SetSurfaceDesc"},
        {289, "IDirectDrawSurface4::ChangeUniquenessValue"},
        {338, "IDirectDrawSurface7::GetLOD"},
    };
    for (const auto& [index, name] : expected) {
        EXPECT_STREQ(name, rows[index]->export_name) << index;
    }
    size_t bound = 0;
    for (const export_row* r : rows) {
        EXPECT_EQ(THUNK_BLOCK_MAGIC, r->kind);
        EXPECT_EQ(0xFFFF, r->ordinal);
        EXPECT_STREQ("ddraw", r->dll_name);
        // The comparison adds 1 for a row with a host function and 0 for one without.
        bound += r->function != nullptr;
    }
    // The 144 rows with bodies, the QueryInterface of IDirectDraw2, 4 and of
    // IDirectDrawSurface2, 4, 7, IDirectDraw7::WaitForVerticalBlank and RestoreDisplayMode of
    // IDirectDraw4 and 7.
    EXPECT_EQ(152u, bound);
    // These eight names are the difference between the 144 rows with bodies and the 152 bound
    // ones. The count alone would still hold if a binding moved to another row, so names are
    // checked on both sides.
    const std::set<std::string> extra_bound = {
        "IDirectDraw2::QueryInterface",        "IDirectDraw4::QueryInterface",
        "IDirectDrawSurface2::QueryInterface", "IDirectDrawSurface4::QueryInterface",
        "IDirectDrawSurface7::QueryInterface", "IDirectDraw7::WaitForVerticalBlank",
        "IDirectDraw4::RestoreDisplayMode",    "IDirectDraw7::RestoreDisplayMode"};
    const std::set<std::string> unbound = {
        "DirectDrawCreateClipper",          "DirectDrawEnumerateExA",          "IDirectDraw::CreatePalette",
        "IDirectDraw::EnumSurfaces",        "IDirectDraw4::Compact",           "IDirectDraw7::TestCooperativeLevel",
        "IDirectDrawClipper::GetHWnd",      "IDirectDrawGammaControl::SetGammaRamp",
        "IDirectDrawSurface::GetCaps",      "IDirectDrawSurface::SetPalette",  "IDirectDrawSurface2::Restore",
        "IDirectDrawSurface4::SetSurfaceDesc", "IDirectDrawSurface7::SetPrivateData"};
    for (const export_row* r : rows) {
        if (extra_bound.count(r->export_name) != 0) {
            EXPECT_NE(nullptr, r->function) << r->export_name;
        }
        if (unbound.count(r->export_name) != 0) {
            EXPECT_EQ(nullptr, r->function) << r->export_name;
        }
    }
}

// A `this` that is no object: every kind of row refuses it and pops its arguments.
TEST_F(Ddraw, ForgedThisIsRefusedWithItsPop)
{
    // An address inside the fixture's own block where this test builds no object, so the refusal
    // is about what lies there and not about a null pointer.
    const uint32_t forged = guest(block + 0x1800);
    // `words` counts the stack arguments with `this`, and `result` is what eax must hold after the
    // refusal.
    struct row {
        const char* name;
        uint32_t words;
        uint32_t result;
    };
    // AddRef and Release return a count, not an HRESULT, so their refusal is 0. The same method
    // name can differ in length between interfaces: SetDisplayMode takes 4 words in IDirectDraw
    // but 6 in IDirectDraw7, which adds a refresh rate and flags.
    const row rows[] = {
        {"IDirectDrawSurface::AddRef", 1, 0},
        {"IDirectDrawSurface7::Release", 1, 0},
        {"IDirectDrawSurface::Blt", 6, win32::DDERR_INVALIDOBJECT},
        {"IDirectDrawSurface4::BltFast", 6, win32::DDERR_INVALIDOBJECT},
        {"IDirectDrawSurface::Lock", 5, win32::DDERR_INVALIDOBJECT},
        {"IDirectDrawSurface7::Lock", 5, win32::DDERR_INVALIDOBJECT},
        {"IDirectDrawSurface::Flip", 3, win32::DDERR_INVALIDOBJECT},
        {"IDirectDraw::SetDisplayMode", 4, win32::DDERR_INVALIDOBJECT},
        {"IDirectDraw7::SetDisplayMode", 6, win32::DDERR_INVALIDOBJECT},
        {"IDirectDraw2::CreateSurface", 4, win32::DDERR_INVALIDOBJECT},
        {"IDirectDrawClipper::SetHWnd", 3, win32::DDERR_INVALIDOBJECT},
        {"IDirectDrawGammaControl::Release", 1, 0},
    };
    for (const row& r : rows) {
        std::vector<uint32_t> words(r.words, 0);
        words[0] = forged;
        // For Blt this expects 4 * (6 + 1) = 28 bytes: 24 of arguments and 4 for the return
        // address. A wrong pop would leave the guest's esp shifted after the call.
        std::string log = captured([&] { EXPECT_EQ(4 * (r.words + 1), call(r.name, words)) << r.name; });
        EXPECT_EQ(r.result, cpu.eax) << r.name;
        EXPECT_NE(std::string::npos, log.find("invalid COM object")) << r.name;
    }
    // DirectDrawCreate has no `this`, so with null pointers it answers with the parameter error
    // instead of the object error.
    captured([&] { EXPECT_EQ(win32::DDERR_INVALIDPARAMS, api("DirectDrawCreate", {0, 0, 0})); });
}

TEST_F(Ddraw, PixelFormatMap)
{
    // In the rows below, bit 0x01 of `flags` is set exactly where the alpha mask is not zero.
    struct row {
        int32_t format;
        uint32_t flags, bits, r, g, b, a;
    };
    // Some rows differ in one respect only: BGR24 and RGB24 swap the red and blue masks, and
    // XRGB8888 and ARGB8888 differ in alpha (mask and flag). The way back therefore needs the
    // alpha mask as well as the colours.
    const row rows[] = {
        {ruk::vm::SURFACE_FORMAT_INDEX8, 0x40, 8, 0, 0, 0, 0},
        {ruk::vm::SURFACE_FORMAT_RGB555, 0x40, 16, 0x7C00, 0x03E0, 0x001F, 0},
        {ruk::vm::SURFACE_FORMAT_RGB565, 0x40, 16, 0xF800, 0x07E0, 0x001F, 0},
        {ruk::vm::SURFACE_FORMAT_ARGB1555, 0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
        {ruk::vm::SURFACE_FORMAT_ARGB4444, 0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
        {ruk::vm::SURFACE_FORMAT_BGR24, 0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0},
        {ruk::vm::SURFACE_FORMAT_RGB24, 0x40, 24, 0xFF, 0xFF00, 0xFF0000, 0},
        {ruk::vm::SURFACE_FORMAT_XRGB8888, 0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {ruk::vm::SURFACE_FORMAT_ARGB8888, 0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {ruk::vm::SURFACE_FORMAT_RGBX8888, 0x40, 32, 0xFF000000, 0xFF0000, 0xFF00, 0},
        {ruk::vm::SURFACE_FORMAT_ABGR8888, 0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    };
    for (const row& r : rows) {
        win32::ddpixelformat pf{};
        ASSERT_EQ(0, ddraw::ddraw_get_pixel_format(r.format, &pf)) << r.format;
        // DDPIXELFORMAT is eight 32-bit fields, hence 32 bytes.
        EXPECT_EQ(32u, pf.dwSize);
        EXPECT_EQ(r.flags, pf.dwFlags) << r.format;
        EXPECT_EQ(r.bits, pf.dwRGBBitCount) << r.format;
        EXPECT_EQ(r.r, pf.dwRBitMask) << r.format;
        EXPECT_EQ(r.g, pf.dwGBitMask) << r.format;
        EXPECT_EQ(r.b, pf.dwBBitMask) << r.format;
        EXPECT_EQ(r.a, pf.dwRGBAlphaBitMask) << r.format;
        // The map goes back to the same format through the masks.
        EXPECT_EQ(r.format, ruk::vm::surface_format_from_masks(static_cast<int32_t>(r.bits), r.a, r.r, r.g, r.b))
            << r.format;
    }
    // INDEX1 has no pixel format here: the call gives -1, and dwSize still reads 32 afterwards.
    win32::ddpixelformat pf{};
    captured([&] { EXPECT_EQ(-1, ddraw::ddraw_get_pixel_format(ruk::vm::SURFACE_FORMAT_INDEX1, &pf)); });
    EXPECT_EQ(32u, pf.dwSize);
    // At 32 bits the modes report the display surface's own format, without alpha.
    EXPECT_EQ(ruk::vm::SURFACE_FORMAT_XRGB8888, ddraw::ddraw_format_from_bpp(32));
    EXPECT_EQ(ruk::vm::SURFACE_FORMAT_RGB565, ddraw::ddraw_format_from_bpp(16));
    // 15 is refused even though RGB555 exists, since that format reports a bit count of 16.
    captured([&] { EXPECT_EQ(-1, ddraw::ddraw_format_from_bpp(15)); });
}

// The factory's object across generations: one record, a count per interface, freed with
// the last reference; a Release after that is refused with the runtime's line.
TEST_F(Ddraw, ObjectCountsAcrossGenerations)
{
    // One slot receives every object pointer in turn, so each is copied out with `word` before the
    // next call overwrites it.
    const uint32_t out = word_slot();
    captured([&] {
        ASSERT_EQ(S_OK, api("DllGetClassObject", {put(win32::CLSID_DirectDraw7), put(IID_IClassFactory), out}));
    });
    const uint32_t factory = word(out);
    ASSERT_EQ(S_OK, api("IDirectDrawFactory::CreateInstance", {factory, 0, put(win32::IID_IDirectDraw7), out}));
    const uint32_t dd7 = word(out);
    // CreateInstance handed over the first reference, so this one makes 2.
    EXPECT_EQ(2u, api("IDirectDraw7::AddRef", {dd7}));
    captured([&] { ASSERT_EQ(S_OK, api("IDirectDraw7::QueryInterface", {dd7, put(win32::IID_IDirectDraw), out})); });
    const uint32_t dd = word(out);
    // Each interface of the record has its own guest pointer, and the QueryInterface reference
    // goes to the new one: dd7 keeps its count of 2.
    EXPECT_NE(dd7, dd);
    captured([&] { ASSERT_EQ(S_OK, api("IDirectDraw::QueryInterface", {dd, put(win32::IID_IDirectDraw4), out})); });
    const uint32_t dd4 = word(out);
    // The record counts every reference: the second object's own count starts at 1.
    EXPECT_EQ(2u, api("IDirectDraw4::AddRef", {dd4}));
    EXPECT_EQ(1u, api("IDirectDraw4::Release", {dd4}));
    const uint32_t unknown_iid = put(guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
    // The 0xCC fill proves that the zero read below was written by the failing QueryInterface and
    // was not there before.
    std::memset(block + 0x2000, 0xCC, 4);
    std::string log = captured([&] {
        EXPECT_EQ(E_NOINTERFACE, api("IDirectDraw4::QueryInterface", {dd4, unknown_iid, guest(block + 0x2000)}));
    });
    EXPECT_EQ(0u, *reinterpret_cast<uint32_t*>(block + 0x2000));
    EXPECT_NE(std::string::npos, log.find("_QueryInterface: [TODO] {00000001-0002-0003-04-05-06-07-08-09-0a-0b}"))
        << log;
    // dd4 is back at 1 after the pair above, so it drops to 0 here, as dd does next. Neither frees
    // the record, because dd7 still holds two references.
    EXPECT_EQ(0u, api("IDirectDraw4::Release", {dd4}));
    EXPECT_EQ(0u, api("IDirectDraw::Release", {dd}));
    EXPECT_EQ(1u, api("IDirectDraw7::Release", {dd7}));
    log = captured([&] { EXPECT_EQ(0u, api("IDirectDraw7::Release", {dd7})); });
    EXPECT_NE(std::string::npos, log.find("release_object: [TODO] release object")) << log;
    // This Release also returns 0, as the last valid one did, so only the log line tells the two
    // apart.
    log = captured([&] { EXPECT_EQ(0u, api("IDirectDraw7::Release", {dd7})); });
    EXPECT_NE(std::string::npos, log.find("invalid COM object")) << log;
}

} // namespace

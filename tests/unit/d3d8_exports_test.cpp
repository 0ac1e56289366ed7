// d3d8: its 158 rows in order (Direct3DCreate8, then the five interfaces in vtable order),
// the 51 bound ones, and every bound thunk popping 4 x (arguments + 1) bytes, also when the
// interface pointer is refused; Direct3DCreate8's object answering through its rows.
#include "com_test_support.h"

#include "dll/d3d8/d3d8.h"

#include <string>
#include <vector>

using namespace com_test;
using kernel32_test::captured;
namespace d3d8 = ruk::dll::d3d8;

namespace {

// One hand-written list of interfaces drives both tests: first it is compared row by row with the
// registered module table, then it supplies the name and argument count for calling the bound
// thunks. The fixture registers the module, looks it up, loads it and sets the guest stack, in
// that order. The second test then follows one real object from its creation to its last release.
// This variable exists for its initializer, which hands the memory environment to GoogleTest
// before main runs, so that it is set up ahead of the tests.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// A row: its method name and argument words, -1 without host function.
struct row {
    const char* method;
    // The interface pointer is counted, so AddRef has 1 and not 0.
    int32_t arguments;
};

// A row's place in the list is its vtable slot, and its full export name is built as name + "::" +
// method.
struct interface_rows {
    const char* name;
    std::vector<row> rows;
};

// The list is built on the first call and then shared by reference. The order of interfaces and
// rows matters, because the first test compares by index: 16 + 97 + 11 + 19 + 14 methods and the
// creating function make 158.
const std::vector<interface_rows>& expected_interfaces()
{
    static const std::vector<interface_rows> interfaces = {
        {"IDirect3D8",
         {{"QueryInterface", 3}, {"AddRef", 1}, {"Release", 1}, {"RegisterSoftwareDevice", -1},
          {"GetAdapterCount", 1}, {"GetAdapterIdentifier", -1}, {"GetAdapterModeCount", 2},
          {"EnumAdapterModes", 4}, {"GetAdapterDisplayMode", 3}, {"CheckDeviceType", -1},
          {"CheckDeviceFormat", 7}, {"CheckDeviceMultiSampleType", -1}, {"CheckDepthStencilMatch", -1},
          {"GetDeviceCaps", 4}, {"GetAdapterMonitor", -1}, {"CreateDevice", 7}}},
        {"IDirect3DDevice8",
         {{"QueryInterface", 3}, {"AddRef", 1}, {"Release", 1}, {"TestCooperativeLevel", 1},
          {"GetAvailableTextureMem", -1}, {"ResourceManagerDiscardBytes", -1}, {"GetDirect3D", 2},
          {"GetDeviceCaps", 2}, {"GetDisplayMode", 2}, {"GetCreationParameters", -1}, {"SetCursorProperties", -1},
          {"SetCursorPosition", -1}, {"ShowCursor", -1}, {"CreateAdditionalSwapChain", -1}, {"Reset", -1},
          {"Present", 5}, {"GetBackBuffer", 4}, {"GetRasterStatus", -1}, {"SetGammaRamp", -1},
          {"GetGammaRamp", -1}, {"CreateTexture", 8}, {"CreateVolumeTexture", -1}, {"CreateCubeTexture", -1},
          {"CreateVertexBuffer", 6}, {"CreateIndexBuffer", -1}, {"CreateRenderTarget", 7},
          {"CreateDepthStencilSurface", -1}, {"CreateImageSurface", 5}, {"CopyRects", 6}, {"UpdateTexture", -1},
          {"GetFrontBuffer", -1}, {"SetRenderTarget", -1}, {"GetRenderTarget", -1}, {"GetDepthStencilSurface", -1},
          {"BeginScene", -1}, {"EndScene", -1}, {"Clear", 7}, {"SetTransform", 3}, {"GetTransform", -1},
          {"MultiplyTransform", -1}, {"SetViewport", 2}, {"GetViewport", 2}, {"SetMaterial", -1},
          {"GetMaterial", -1}, {"SetLight", -1}, {"GetLight", -1}, {"LightEnable", -1}, {"GetLightEnable", -1},
          {"SetClipPlane", -1}, {"GetClipPlane", -1}, {"SetRenderState", 3}, {"GetRenderState", -1},
          {"BeginStateBlock", -1}, {"EndStateBlock", -1}, {"ApplyStateBlock", -1}, {"CaptureStateBlock", -1},
          {"DeleteStateBlock", -1}, {"CreateStateBlock", -1}, {"SetClipStatus", -1}, {"GetClipStatus", -1},
          {"GetTexture", -1}, {"SetTexture", -1}, {"GetTextureStageState", -1}, {"SetTextureStageState", 4},
          {"ValidateDevice", -1}, {"GetInfo", -1}, {"SetPaletteEntries", -1}, {"GetPaletteEntries", -1},
          {"SetCurrentTexturePalette", -1}, {"GetCurrentTexturePalette", -1}, {"DrawPrimitive", -1},
          {"DrawIndexedPrimitive", -1}, {"DrawPrimitiveUP", -1}, {"DrawIndexedPrimitiveUP", -1},
          {"ProcessVertices", -1}, {"CreateVertexShader", -1}, {"SetVertexShader", -1}, {"GetVertexShader", -1},
          {"DeleteVertexShader", -1}, {"SetVertexShaderConstant", -1}, {"GetVertexShaderConstant", -1},
          {"GetVertexShaderDeclaration", -1}, {"GetVertexShaderFunction", -1}, {"SetStreamSource", 4},
          {"GetStreamSource", -1}, {"SetIndices", -1}, {"GetIndices", -1}, {"CreatePixelShader", -1},
          {"SetPixelShader", -1}, {"GetPixelShader", -1}, {"DeletePixelShader", -1},
          {"SetPixelShaderConstant", -1}, {"GetPixelShaderConstant", -1}, {"GetPixelShaderFunction", -1},
          {"DrawRectPatch", -1}, {"DrawTriPatch", -1}, {"DeletePatch", -1}}},
        {"IDirect3DSurface8",
         {{"QueryInterface", 3}, {"AddRef", 1}, {"Release", 1}, {"GetDevice", -1}, {"SetPrivateData", -1},
          {"GetPrivateData", -1}, {"FreePrivateData", -1}, {"GetContainer", -1}, {"GetDesc", 2}, {"LockRect", 4},
          {"UnlockRect", 1}}},
        {"IDirect3DTexture8",
         {{"QueryInterface", 3}, {"AddRef", 1}, {"Release", 1}, {"GetDevice", -1}, {"SetPrivateData", -1},
          {"GetPrivateData", -1}, {"FreePrivateData", -1}, {"SetPriority", -1}, {"GetPriority", -1},
          {"PreLoad", -1}, {"GetType", -1}, {"SetLOD", -1}, {"GetLOD", -1}, {"GetLevelCount", 1},
          {"GetLevelDesc", 3}, {"GetSurfaceLevel", 3}, {"LockRect", 5}, {"UnlockRect", 2}, {"AddDirtyRect", -1}}},
        {"IDirect3DVertexBuffer8",
         {{"QueryInterface", 3}, {"AddRef", 1}, {"Release", 1}, {"GetDevice", -1}, {"SetPrivateData", -1},
          {"GetPrivateData", -1}, {"FreePrivateData", -1}, {"SetPriority", -1}, {"GetPriority", -1},
          {"PreLoad", -1}, {"GetType", -1}, {"Lock", 5}, {"Unlock", 1}, {"GetDesc", -1}}},
    };
    return interfaces;
}

class D3d8 : public ComFixture {
protected:
    D3d8() : ComFixture(0x3000) {}

    void SetUp() override
    {
        // A fatal failure in the base would merely end the base's own SetUp; the macro ends this
        // one too, before it uses what the base should have prepared.
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        // Registration has to come before the lookup by module id. The assertion sits in a lambda
        // and so leaves the lambda, not SetUp.
        captured([&] { ASSERT_EQ(0, ruk::dll::register_d3d8_module()); });
        descriptor = win32_get_builtin(d3d8::module_id);
        table = descriptor->table;
        // The stack grows down from 0x2F00. The forged object of the last test ends at 0x2058 in
        // the same block, so moving either one needs a look at the other.
        module = load(descriptor);
        thread_get_cpu(thread)->esp = guest(block + 0x2F00);
    }

    const builtin_module_descriptor* descriptor = nullptr;
    module_context* module = nullptr;
};

} // namespace

TEST_F(D3d8, RowsInVtableOrderWithTheBoundOnes)
{
    EXPECT_EQ(std::u16string(u"d3d8.dll"), std::u16string(descriptor->name));
    // The version keeps its major number in the top 16 bits.
    EXPECT_EQ(uint64_t{8} << 48, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    // 5088 bytes are 159 rows of 32: the 158 exports and the end row checked last.
    EXPECT_EQ(5088u, descriptor->table_size);

    // The flat list starts with the one export that belongs to no interface; the methods follow in
    // table order.
    std::vector<std::pair<std::string, int32_t>> want = {{"Direct3DCreate8", 1}};
    for (const interface_rows& itf : expected_interfaces()) {
        for (const row& r : itf.rows) {
            want.emplace_back(std::string(itf.name) + "::" + r.method, r.arguments);
        }
    }
    // Fatal on purpose: the loop uses this count to index the real table, and a longer list would
    // run past its end.
    ASSERT_EQ(158u, want.size());
    size_t bound = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const export_row& r = descriptor->table[i];
        // A null name marks the end of the table. Stopping here keeps null out of the string
        // comparison and the export lookup below.
        ASSERT_NE(nullptr, r.export_name) << i;
        EXPECT_EQ(want[i].first, r.export_name) << i;
        EXPECT_EQ(THUNK_BLOCK_MAGIC, r.kind) << i;
        EXPECT_EQ(0xFFFF, r.ordinal) << i;
        EXPECT_STREQ("d3d8", r.dll_name) << i;
        // Checked in both directions: a method listed with -1 must have no host function, and one
        // with a count must have one.
        EXPECT_EQ(want[i].second >= 0, r.function != nullptr) << want[i].first;
        bound += r.function != nullptr ? 1 : 0;
        // Every row, bound or not, is a named export of the image.
        EXPECT_NE(0xFFFFFFFFu, module_get_proc_address(module, r.export_name)) << r.export_name;
    }
    // Direct3DCreate8 is counted among them, so the interfaces contribute 50.
    EXPECT_EQ(51u, bound);
    EXPECT_EQ(nullptr, descriptor->table[158].export_name);
}

TEST_F(D3d8, EveryThunkPopsItsArgumentsAndTheReturnAddress)
{
    for (const interface_rows& itf : expected_interfaces()) {
        for (const row& r : itf.rows) {
            if (r.arguments < 0) {
                // Rows without a host function have no argument count to build a call from.
                continue;
            }
            const std::string name = std::string(itf.name) + "::" + r.method;
            // Interface pointer 0: the thunk refuses it, reads nothing else and still pops.
            std::string log;
            // The vector holds a zero for each argument word, and the first word is the interface
            // pointer. No object has been created yet, so the refusal cannot depend on one.
            log = captured([&] { api(name.c_str(), std::vector<uint32_t>(static_cast<size_t>(r.arguments), 0)); });
            EXPECT_NE(std::string::npos, log.find("invalid COM object 0x00000000")) << name;
        }
    }
    uint32_t d3d = 0;
    captured([&] { d3d = api("Direct3DCreate8", {220}); });
    ASSERT_NE(0u, d3d);
    EXPECT_EQ(1u, api("IDirect3D8::GetAdapterCount", {d3d}));
    EXPECT_EQ(1u, api("IDirect3D8::GetAdapterModeCount", {d3d, 0}));
    // With an adapter count of 1, index 1 is out of range and reports no modes.
    EXPECT_EQ(0u, api("IDirect3D8::GetAdapterModeCount", {d3d, 1}));
    // Creation leaves a count of 1. The pair of calls goes to 2 and back to 1, so the object stays
    // alive for the checks below.
    EXPECT_EQ(2u, api("IDirect3D8::AddRef", {d3d}));
    EXPECT_EQ(1u, api("IDirect3D8::Release", {d3d}));

    // QueryInterface: a new pointer for the object's own IID, E_NOINTERFACE and 0 for another.
    uint32_t out = word_slot();
    // The slot receives a pointer with a count of its own: releasing it further down gives 0 while
    // the first object still answers to its own release.
    EXPECT_EQ(S_OK, api("IDirect3D8::QueryInterface", {d3d, put(IID_IDirect3D8), out}));
    const uint32_t other = word(out);
    EXPECT_NE(0u, other);
    EXPECT_NE(d3d, other);
    std::string log = captured(
        [&] { EXPECT_EQ(E_NOINTERFACE, api("IDirect3D8::QueryInterface", {d3d, put(IID_IDirect3DTexture8), out})); });
    // The slot still held the pointer from the successful query, so 0 proves that the failing call
    // clears it.
    EXPECT_EQ(0u, word(out));
    EXPECT_NE(std::string::npos, log.find("_QueryInterface: [TODO] {e4cdd575-2866-4f01-b1-2e-7e-ec-e1-ec-93-58}"))
        << log;
    // The IID is one the object supports, so the missing result address alone causes the error.
    EXPECT_EQ(E_POINTER, api("IDirect3D8::QueryInterface", {d3d, put(IID_IDirect3D8), 0}));
    EXPECT_EQ(0u, api("IDirect3D8::Release", {other}));

    // The forged copy of an object (the same vtable word, nowhere registered) is refused.
    const uint32_t forged = guest(block + 0x2000);
    // Copies 88 bytes: 24, then 16 words of 4, as many as the interface has methods. The contents
    // match the real object and the address alone differs, so the refusal must rest on where the
    // object is.
    std::memcpy(block + 0x2000, host<uint8_t>(d3d), 24 + 4 * 16);
    // A valid object answers 1 here, as above, so 0 means the call was refused.
    captured([&] { EXPECT_EQ(0u, api("IDirect3D8::GetAdapterCount", {forged})); });
    // This drops the last reference, after which the same pointer must be treated like the forged
    // one.
    captured([&] { EXPECT_EQ(0u, api("IDirect3D8::Release", {d3d})); });
    // The released one too.
    captured([&] { EXPECT_EQ(0u, api("IDirect3D8::GetAdapterCount", {d3d})); });
}

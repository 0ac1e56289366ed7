// The export tables of the names-only DLLs (bcrypt, d3d9, d3drm, d3dx9_32) side by side:
// each descriptor's rows in order, none with a host function, read back from the image the
// loader synthesises (its name table sorted whatever the row order), and a call of a row
// ending with "Failed to call".
#include "export_table_support.h"

#include "dll/dll_module.h"
#include "vm/module.h"
#include "vm/vm.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// The initialiser runs during static initialisation, before RUN_ALL_TESTS, so GoogleTest has the
// environment when it sets up the run. GoogleTest owns the object from then on, so nothing here
// may delete it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

struct names_only_dll {
    int (*register_module)();
    const char16_t* file_name;
    const char* short_name;
    uint64_t version;
    // A literal that includes the end row: bcrypt has 3 names, so 4 rows of 32 bytes give 128. It
    // is kept apart from the names so that adding a row means changing both.
    uint64_t table_bytes;
    std::vector<std::string> rows;
};

const std::vector<names_only_dll>& expected_dlls()
{
    using namespace ruk::dll;
    static const std::vector<names_only_dll> dlls = {
        {register_bcrypt_module,
         u"bcrypt.dll",
         "bcrypt",
         0,
         128,
         {"BCryptCloseAlgorithmProvider", "BCryptGenRandom", "BCryptOpenAlgorithmProvider"}},
        {register_d3d9_module, u"d3d9.dll", "d3d9", uint64_t{9} << 48, 96, {"D3DPERF_BeginEvent", "Direct3DCreate9"}},
        {register_d3drm_module, u"d3drm.dll", "d3drm", uint64_t{9} << 48, 64, {"Direct3DRMCreate"}},
        {register_d3dx9_32_module,
         u"d3dx9_32.dll",
         "d3dx9_32",
         uint64_t{9} << 48,
         896,
         {"D3DXCreateMesh", "D3DXCreateMeshFVF", "D3DXCreateTexture", "D3DXCreateTextureFromFileInMemoryEx",
          "D3DXDeclaratorFromFVF", "D3DXGetFVFVertexSize", "D3DXGetImageInfoFromFileInMemory",
          "D3DXLoadMeshFromXInMemory", "D3DXLoadSurfaceFromFileInMemory", "D3DXMatrixInverse", "D3DXMatrixLookAtLH",
          "D3DXMatrixLookAtRH", "D3DXMatrixMultiply", "D3DXMatrixOrthoLH", "D3DXMatrixOrthoOffCenterLH",
          "D3DXMatrixOrthoOffCenterRH", "D3DXMatrixOrthoRH", "D3DXMatrixRotationYawPitchRoll", "D3DXMatrixRotationZ",
          "D3DXMatrixScaling", "D3DXMatrixTranslation", "D3DXMatrixTranspose",
          // The one row out of alphabetical order.
          "D3DXMatrixPerspectiveFovLH", "D3DXPlaneNormalize", "D3DXSaveTextureToFileA", "D3DXVec3Normalize",
          "D3DXVec4Transform"}},
    };
    return dlls;
}

class NamesOnlyExports : public ExportTableFixture {};

} // namespace

// Checks the static descriptor before the loader has built an image from it. The size is compared
// twice, with the literal and with the count of names, so a name missing from either side shows
// up.
TEST_F(NamesOnlyExports, DescriptorsHoldTheNamesInOrderWithoutFunctions)
{
    for (const names_only_dll& dll : expected_dlls()) {
        SCOPED_TRACE(dll.short_name);
        const builtin_module_descriptor* descriptor = registered(dll.register_module, dll.file_name);
        ASSERT_NE(nullptr, descriptor);
        EXPECT_EQ(std::u16string(dll.file_name), std::u16string(descriptor->name));
        EXPECT_EQ(dll.version, descriptor->version);
        EXPECT_EQ(nullptr, descriptor->dependencies);
        EXPECT_EQ(ruk::dll::module_entry_default, descriptor->entry);
        EXPECT_EQ(dll.table_bytes, descriptor->table_size);
        // This has to stop the test: the loop indexes the table by the expected count and the last
        // check reads one row further, which in a shorter table would lie past its end.
        ASSERT_EQ((dll.rows.size() + 1) * sizeof(export_row), descriptor->table_size);
        for (size_t i = 0; i < dll.rows.size(); ++i) {
            const export_row& row = descriptor->table[i];
            // A null name ends the test here, because the comparison with a std::string below
            // needs a real C string.
            ASSERT_NE(nullptr, row.export_name) << i;
            EXPECT_EQ(dll.rows[i], row.export_name) << i;
            EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << i;
            EXPECT_EQ(THUNK_NO_ORDINAL, row.ordinal) << i;
            EXPECT_STREQ(dll.short_name, row.dll_name) << i;
            EXPECT_EQ(nullptr, row.function) << dll.rows[i];
        }
        EXPECT_EQ(nullptr, descriptor->table[dll.rows.size()].export_name);
    }
}

TEST_F(NamesOnlyExports, ImagesListTheNamesSortedAndEveryCallFails)
{
    for (const names_only_dll& dll : expected_dlls()) {
        SCOPED_TRACE(dll.short_name);
        module_context* module = build(registered(dll.register_module, dll.file_name));
        ASSERT_NE(nullptr, module) << last_log;
        std::vector<std::string> listed;
        // The names are collected in the order they come and not sorted here, so the comparison
        // covers order as well as content. For d3dx9_32, D3DXMatrixPerspectiveFovLH is row 22 of
        // the table but has to be listed at 17, between D3DXMatrixOrthoRH and
        // D3DXMatrixRotationYawPitchRoll.
        for (const auto& [name, index] : names(module)) {
            listed.push_back(name);
        }
        // A copy is sorted because the expected rows are shared by both tests, and the other one
        // needs them in table order.
        std::vector<std::string> sorted = dll.rows;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, listed);
        for (const std::string& name : dll.rows) {
            // Only the first fatal message of a run is kept: each call starts afresh.
            vm_state_reset();
            expect_failed_call(export_address(module, name), dll.short_name, name);
        }
    }
}

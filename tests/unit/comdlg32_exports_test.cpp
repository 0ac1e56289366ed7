// The export table of comdlg32 (8 rows and the end row, 3 bound) read back from its synthesised image: the rows in
// order, which are bound, GetFileTitleA's cuts and the file dialogs refusing a NULL structure, through the run loop.
#include "export_table_support.h"

#include "dll/comdlg32/comdlg32.h"
#include "dll/dll_module.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

const expected_row COMDLG32_ROWS[] = {
    {"ChooseColorA", -1},
    {"ChooseFontA", -1},
    {"CommDlgExtendedError", -1},
    {"GetFileTitleA", 3},
    {"GetFileTitleW", -1},
    {"GetOpenFileNameA", 1},
    {"GetSaveFileNameA", 1},
    {"PrintDlgA", -1},
};

class Comdlg32Exports : public ModuleExportFixture {
protected:
    void SetUp() override
    {
        ModuleExportFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_comdlg32_module, u"comdlg32.dll"));
    }
    uint32_t guest_text(const std::string& text) { return guest_copy(text.c_str(), text.size() + 1); }
    const char* host_text(uint32_t address) { return reinterpret_cast<const char*>(guest_to_host(base, address)); }
};

} // namespace

TEST_F(Comdlg32Exports, TableHoldsTheRowsInOrder)
{
    EXPECT_EQ(std::u16string(u"comdlg32.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(0u, descriptor->version);
    expect_rows_in_order(COMDLG32_ROWS, std::size(COMDLG32_ROWS), "comdlg32", 3);
    // comdlg32 needs no attach routine and no other module.
    EXPECT_EQ(ruk::dll::module_entry_default, descriptor->entry);
    EXPECT_EQ(nullptr, descriptor->dependencies);
}

TEST_F(Comdlg32Exports, GetFileTitleACutsAfterTheLastBackslash)
{
    ASSERT_NE(nullptr, module) << last_log;
    const uint32_t function = export_address(module, "GetFileTitleA");
    struct title_case {
        const char* file;
        uint32_t size;     // buffer bytes; 0xFFFF: a NULL buffer
        int16_t result;
        const char* title; // the buffer afterwards
    };
    const title_case cases[] = {
        {"a\\b\\c.txt", 4, 0, "c.t"},
        {"a\\b\\c.txt", 64, 0, "c.txt"},
        {"readme.txt", 64, 0, "readme.txt"},
        {"readme.txt", 5, 0, "read"},
        {"c:\\games\\", 8, 0, ""},
        {"a\\b\\c.txt", 0xFFFF, 6, nullptr},
        {"readme.txt", 0xFFFF, 11, nullptr},
        {"x\\y", 0, 0, "?"},
    };
    for (const title_case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + std::to_string(c.size));
        const uint32_t file = guest_text(c.file);
        const uint32_t buffer = c.size == 0xFFFF ? 0 : guest_text(std::string(80, '?'));
        uint32_t popped = 0;
        captured([&] { popped = run(function, {file, buffer, c.size == 0xFFFF ? 0u : c.size}); });
        EXPECT_EQ(16u, popped);
        EXPECT_EQ(static_cast<uint32_t>(static_cast<int32_t>(c.result)), cpu.eax);
        if (c.title != nullptr) {
            EXPECT_EQ(std::string(c.title), std::string(host_text(buffer), std::strlen(c.title)));
            // The first size bytes are zeroed; nothing after them is touched.
            for (uint32_t i = static_cast<uint32_t>(std::strlen(c.title)); i < c.size; ++i) {
                EXPECT_EQ(0, host_text(buffer)[i]) << i;
            }
            EXPECT_EQ('?', host_text(buffer)[c.size]);
        }
    }
    // A NULL name is refused.
    captured([&] { run(function, {0, guest_text("????"), 4}); });
    EXPECT_EQ(0xFFFFFFFFu, cpu.eax);
}

TEST_F(Comdlg32Exports, FileDialogsRefuseANullStructure)
{
    ASSERT_NE(nullptr, module) << last_log;
    for (const char* name : {"GetOpenFileNameA", "GetSaveFileNameA"}) {
        uint32_t popped = 0;
        captured([&] { popped = run(export_address(module, name), {0}); });
        EXPECT_EQ(8u, popped) << name;
        EXPECT_EQ(0u, cpu.eax) << name;
    }
}

// Only the first fatal message of a process is kept, so one row stands for all unbound ones.

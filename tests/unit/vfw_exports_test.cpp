// The export tables of msvfw32 (29 rows at their ordinals 2 to 47 but the window procedure's,
// 13 bound) and avifil32 (59 rows without ordinals, 27 bound: the flat functions, then the
// class factory's and the three interfaces' rows in vtable order) read back from their
// synthesised images: names, ordinals, which rows are bound, and the bytes each bound thunk
// pops through the run loop (4 x (arguments + 1), 4 for the cdecl rows) with the answer it
// gives to null arguments.
#include "export_table_support.h"

#include "dll/avifil32/avifil32.h"
#include "dll/dll_module.h"
#include "dll/msvfw32/msvfw32.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// googletest takes ownership of the environment, so nothing here deletes it. The initialiser runs
// before main, which registers it ahead of the first test.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

// One expected row. Two columns decide how far a row is checked: arguments of 0 or more means the
// row must be bound, and an eax of 0 or more as well means the thunk is also run. ICOpen (3, 0) is
// bound and called, ICDecompress (6, -1) is bound but not called, and DrawDibBegin (-1, -1) must
// have no function.
struct vfw_row {
    const char* name;
    uint16_t ordinal;  // 0xFFFF: none of its own
    int32_t arguments; // -1: no host function
    bool cdecl_row;
    // Held in 64 bits so that answers with the top bit set stay apart from the -1 marker:
    // 0xFFFFFFF8 is stored as 4294967288, where a 32-bit signed field would make it negative and
    // the row would be skipped.
    int64_t eax;       // the answer to null arguments; -1: not called
};

// The order is part of the expectation, because check_table compares row i here with row i of the
// module's table. Ordinals that have no row, such as 17 to 21, are left out rather than listed as
// unbound.
const vfw_row MSVFW32_ROWS[] = {
    {"VideoForWindowsVersion", 2, 0, false, 0x010A0000},
    {"DrawDibBegin", 3, -1, false, -1},
    {"DrawDibChangePalette", 4, -1, false, -1},
    {"DrawDibClose", 5, 1, false, 1},
    {"DrawDibDraw", 6, 13, false, 0},
    {"DrawDibEnd", 7, -1, false, -1},
    {"DrawDibGetBuffer", 8, -1, false, -1},
    {"DrawDibGetPalette", 9, -1, false, -1},
    {"DrawDibOpen", 10, 0, false, 305419896},
    {"DrawDibProfileDisplay", 11, -1, false, -1},
    {"DrawDibRealize", 12, -1, false, -1},
    {"DrawDibSetPalette", 13, -1, false, -1},
    {"DrawDibStart", 14, -1, false, -1},
    {"DrawDibStop", 15, -1, false, -1},
    {"DrawDibTime", 16, -1, false, -1},
    {"ICClose", 22, 1, false, 0xFFFFFFF8},
    {"ICDecompress", 26, 6, true, -1},
    {"ICGetDisplayFormat", 29, 6, false, 0},
    {"ICGetInfo", 30, 3, false, 0xFFFFFFF8},
    {"ICImageDecompress", 32, -1, false, -1},
    {"ICInfo", 33, 3, false, 0},
    {"ICLocate", 35, -1, false, -1},
    {"ICOpen", 37, 3, false, 0},
    {"ICSendMessage", 40, 4, false, 0xFFFFFFF8},
    {"MCIWndCreate", 44, -1, false, -1},
    {"MCIWndCreateA", 45, 4, true, -1},
    {"MCIWndCreateW", 46, -1, false, -1},
    {"MCIWndRegisterClass", 47, -1, false, -1},
    {"_MCIWndProcW", 0xFFFF, 4, false, -1},
};

// Typed int64_t so that the value stays positive; as a negative number it would read as "not
// called" in check_calls.
constexpr int64_t E_POINTER_VALUE = 0x80004003;
// No row has an ordinal here, so position and name are what tie a row to the module's table. The
// interface rows must stay in vtable order; moving one breaks the comparison from that index on.
const vfw_row AVIFIL32_ROWS[] = {
    {"AVIFileCreateStreamA", 0xFFFF, -1, false, -1},
    {"AVIFileExit", 0xFFFF, 0, false, 0},
    {"AVIFileGetStream", 0xFFFF, 4, false, E_POINTER_VALUE},
    {"AVIFileInfoA", 0xFFFF, 3, false, E_POINTER_VALUE},
    {"AVIFileInit", 0xFFFF, 0, false, 0},
    {"AVIFileOpenA", 0xFFFF, 4, false, E_POINTER_VALUE},
    {"AVIFileRelease", 0xFFFF, 1, false, 0},
    {"AVIStreamGetFrame", 0xFFFF, 2, false, 0},
    {"AVIStreamGetFrameClose", 0xFFFF, 1, false, E_POINTER_VALUE},
    {"AVIStreamGetFrameOpen", 0xFFFF, 2, false, 0},
    {"AVIStreamInfoA", 0xFFFF, 3, false, E_POINTER_VALUE},
    {"AVIStreamLength", 0xFFFF, -1, false, -1},
    {"AVIStreamOpenFromFileA", 0xFFFF, -1, false, -1},
    {"AVIStreamRead", 0xFFFF, -1, false, -1},
    {"AVIStreamReadFormat", 0xFFFF, -1, false, -1},
    {"AVIStreamRelease", 0xFFFF, 1, false, 0},
    {"AVIStreamSampleToTime", 0xFFFF, -1, false, -1},
    {"AVIStreamSetFormat", 0xFFFF, -1, false, -1},
    {"AVIStreamStart", 0xFFFF, -1, false, -1},
    {"AVIStreamTimeToSample", 0xFFFF, -1, false, -1},
    {"AVIStreamWrite", 0xFFFF, -1, false, -1},
    {"CreateEditableStream", 0xFFFF, -1, false, -1},
    {"DllGetClassObject", 0xFFFF, 3, false, 0x80070057},
    {"IAVIFileFactory::QueryInterface", 0xFFFF, 3, false, E_POINTER_VALUE},
    {"IAVIFileFactory::AddRef", 0xFFFF, 1, false, 0},
    {"IAVIFileFactory::Release", 0xFFFF, 1, false, 0},
    {"IAVIFileFactory::CreateInstance", 0xFFFF, 4, false, E_POINTER_VALUE},
    {"IAVIFileFactory::LockServer", 0xFFFF, 2, false, E_POINTER_VALUE},
    {"IAVIFile::QueryInterface", 0xFFFF, -1, false, -1},
    {"IAVIFile::AddRef", 0xFFFF, 1, false, 0},
    {"IAVIFile::Release", 0xFFFF, 1, false, 0},
    {"IAVIFile::Info", 0xFFFF, 3, false, E_POINTER_VALUE},
    {"IAVIFile::GetStream", 0xFFFF, 4, false, E_POINTER_VALUE},
    {"IAVIFile::CreateStream", 0xFFFF, -1, false, -1},
    {"IAVIFile::WriteData", 0xFFFF, -1, false, -1},
    {"IAVIFile::ReadData", 0xFFFF, -1, false, -1},
    {"IAVIFile::EndRecord", 0xFFFF, -1, false, -1},
    {"IAVIFile::DeleteStream", 0xFFFF, -1, false, -1},
    {"IAVIStream::QueryInterface", 0xFFFF, -1, false, -1},
    {"IAVIStream::AddRef", 0xFFFF, 1, false, 0},
    {"IAVIStream::Release", 0xFFFF, 1, false, 0},
    {"IAVIStream::Create", 0xFFFF, -1, false, -1},
    {"IAVIStream::Info", 0xFFFF, 3, false, E_POINTER_VALUE},
    {"IAVIStream::FindSample", 0xFFFF, -1, false, -1},
    {"IAVIStream::ReadFormat", 0xFFFF, -1, false, -1},
    {"IAVIStream::SetFormat", 0xFFFF, -1, false, -1},
    {"IAVIStream::Read", 0xFFFF, -1, false, -1},
    {"IAVIStream::Write", 0xFFFF, -1, false, -1},
    {"IAVIStream::Delete", 0xFFFF, -1, false, -1},
    {"IAVIStream::ReadData", 0xFFFF, -1, false, -1},
    {"IAVIStream::WriteData", 0xFFFF, -1, false, -1},
    {"IAVIStream::SetInfo", 0xFFFF, -1, false, -1},
    {"IGetFrame::QueryInterface", 0xFFFF, -1, false, -1},
    {"IGetFrame::AddRef", 0xFFFF, 1, false, 0},
    {"IGetFrame::Release", 0xFFFF, 1, false, 0},
    {"IGetFrame::GetFrame", 0xFFFF, 2, false, 0},
    {"IGetFrame::Begin", 0xFFFF, -1, false, -1},
    {"IGetFrame::End", 0xFFFF, -1, false, -1},
    {"IGetFrame::SetFormat", 0xFFFF, -1, false, -1},
};

// Both modules go through the same two steps: check_table compares the static descriptor with the
// expected rows, then check_calls runs the thunks of the loaded image. The base fixture's load has
// to come first, since the steps read descriptor and module.
class VfwExports : public ModuleExportFixture {
protected:
    void check_table(const vfw_row* rows, size_t count, const char* dll, const char* com_prefix_end)
    {
        (void)com_prefix_end;
        // The table's size is in bytes, 32 to a row, and includes the closing row: 29 msvfw32 rows
        // give 30 x 32 = 960.
        EXPECT_EQ((count + 1) * 32, descriptor->table_size);
        for (size_t i = 0; i < count; ++i) {
            const export_row& row = descriptor->table[i];
            // A null name marks the end of the table, so meeting one early has to stop the loop
            // before it reads rows beyond the end.
            ASSERT_NE(nullptr, row.export_name) << i;
            EXPECT_STREQ(rows[i].name, row.export_name) << i;
            EXPECT_STREQ(dll, row.dll_name) << rows[i].name;
            EXPECT_EQ(rows[i].ordinal, row.ordinal) << rows[i].name;
            // Zero arguments still means bound, as for VideoForWindowsVersion; the marker for an
            // unbound row is -1.
            EXPECT_EQ(rows[i].arguments >= 0, row.function != nullptr) << rows[i].name;
        }
        EXPECT_EQ(nullptr, descriptor->table[count].export_name);
    }

    // Every bound row that answers null arguments without a guest thread: its pop and EAX.
    void check_calls(const vfw_row* rows, size_t count)
    {
        // The call goes through the image's own name table rather than the descriptor, so this
        // also proves that the name leads to the right thunk.
        const auto indexes = name_indexes(module);
        for (size_t i = 0; i < count; ++i) {
            const vfw_row& r = rows[i];
            if (r.arguments < 0 || r.eax < 0) {
                continue;
            }
            SCOPED_TRACE(r.name);
            // The stack is one zero word for each argument plus a marker in the return address's
            // place. Three arguments give 0, 0, 0, 0xC0FFEE.
            std::vector<uint32_t> words(static_cast<size_t>(r.arguments), 0);
            words.push_back(0xC0FFEE);
            const uint32_t popped = run_export(r.name, export_address(module, indexes.at(r.name)), words);
            // A stdcall thunk removes its arguments and the return address, so ICOpen with 3
            // arguments pops 16 bytes. A cdecl thunk leaves the arguments to the caller and pops
            // just the 4 bytes of the return address.
            EXPECT_EQ(r.cdecl_row ? 4u : 4u * (static_cast<uint32_t>(r.arguments) + 1), popped);
            EXPECT_EQ(static_cast<uint32_t>(r.eax), cpu.eax);
        }
    }
};

} // namespace

TEST_F(VfwExports, Msvfw32RowsStandAtTheirOrdinals)
{
    // A failed load ends the test here, because each later step reads what the load sets up.
    ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_msvfw32_module, u"msvfw32.dll"));
    // Pins the length of the expected table itself, as check_table takes its row count from it.
    ASSERT_EQ(29u, std::size(MSVFW32_ROWS));
    check_table(MSVFW32_ROWS, std::size(MSVFW32_ROWS), "msvfw32", nullptr);
    size_t bound = 0;
    for (const vfw_row& r : MSVFW32_ROWS) {
        // Counts the expected rows, but check_table has already matched each one's bound state
        // with the module's, so the total holds for both.
        bound += r.arguments >= 0 ? 1 : 0;
    }
    EXPECT_EQ(13u, bound);
    EXPECT_EQ(ruk::dll::msvfw32::msvfw32_module_entry, descriptor->entry);
    // Every named row but the window procedure's reaches its ordinal's address-table entry.
    const auto indexes = name_indexes(module);
    // The window procedure's row is included: it has a name although it has no ordinal of its own.
    ASSERT_EQ(29u, indexes.size());
    for (const vfw_row& r : MSVFW32_ROWS) {
        // Ordinals count from 1 and address-table indexes from 0, so ordinal 2 is at index 1 and
        // ordinal 47 at index 46.
        if (r.ordinal != 0xFFFF) {
            EXPECT_EQ(r.ordinal - 1, indexes.at(r.name)) << r.name;
        }
    }
    check_calls(MSVFW32_ROWS, std::size(MSVFW32_ROWS));
}

TEST_F(VfwExports, Avifil32RowsInTheirOrder)
{
    ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_avifil32_module, u"avifil32.dll"));
    ASSERT_EQ(59u, std::size(AVIFIL32_ROWS));
    check_table(AVIFIL32_ROWS, std::size(AVIFIL32_ROWS), "avifil32", nullptr);
    size_t bound = 0;
    for (const vfw_row& r : AVIFIL32_ROWS) {
        bound += r.arguments >= 0 ? 1 : 0;
    }
    EXPECT_EQ(27u, bound);
    // The size is again the rows plus the closing one: 59 + 1 rows of 32 bytes, 1,920 in total.
    ASSERT_NO_FATAL_FAILURE(expect_descriptor_with(u"avifil32.dll", u"msvfw32.dll", 60u * 32));
    check_calls(AVIFIL32_ROWS, std::size(AVIFIL32_ROWS));
}

TEST_F(VfwExports, CodecPathTakesOnlyLettersDigitsAndSpace)
{
    // An exact fit: 3 characters of drive and backslash, 4 of type, 4 of handler, 4 of extension
    // and the terminator make 16.
    char16_t path[16];
    // Each code is read from its lowest byte up, so 0x63646976 gives 76 69 64 63, which is "vidc".
    ASSERT_TRUE(ruk::dll::msvfw32::codec_path(0x63646976, 0x64697663, path)); // 'vidc', 'cvid'
    EXPECT_EQ(std::u16string(u"Z:\\vidccvid.dll"), std::u16string(path));
    ASSERT_TRUE(ruk::dll::msvfw32::codec_path(0x63646976, 0x20205654, path)); // "TV  ": case and spaces kept
    EXPECT_EQ(std::u16string(u"Z:\\vidcTV  .dll"), std::u16string(path));
    // Path characters, a NUL, bytes above 127.
    for (uint32_t handler : {0x785C2E2Eu, 0x00747374u, 0x3A747374u, 0xE9747374u, 0x2F747374u}) {
        EXPECT_FALSE(ruk::dll::msvfw32::codec_path(0x63646976, handler, path)) << std::hex << handler;
    }
}

// ole32: its 51 rows in order with the bound ones, GUIDs and their text, task memory,
// class lookup (an unknown class, and a class whose module serves none yet) and the stream
// on global memory with reads and seeks bounded by the block, a refused origin, and a stream
// made without a block that grows its own.
#include "com_test_support.h"

#include "dll/ole32/ole32.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace com_test;
using kernel32_test::captured;
namespace ole32 = ruk::dll::ole32;
namespace kernel32 = ruk::dll::kernel32;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

constexpr guid CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// Used in two ways: as a second GUID for the text and comparison tests, and as the known class
// whose lookup leads to ddraw.dll, the empty module below.
constexpr guid CLSID_DirectDraw = {0xD7B70EE0, 0x4340, 0x11CF, {0xB0, 0x63, 0x00, 0x20, 0xAF, 0xC2, 0xCD, 0x35}};

// A module of the class table that serves no classes: ddraw.dll's name without exports.
const export_row no_class_rows[] = {EXPORT_END(ddraw)};
// The table consists of its end marker alone, so a search for DllGetClassObject in this module
// finds nothing. ClassLookupFailsCleanly depends on that.
const builtin_module_descriptor no_class_module = {u"ddraw.dll", ruk::dll::module_entry_default, 0, nullptr,
                                                   sizeof no_class_rows, no_class_rows};
uint32_t no_class_module_id;

// Registers ole32 and the empty ddraw.dll, loads both, and points the inherited call helpers at
// ole32's rows. The streams get their own fixture on top, so tests that need no memory block
// derive from this one directly.
class Ole32 : public ComFixture {
protected:
    Ole32() : ComFixture(0x3000) {}

    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function alone; the macro makes this
        // one stop too, before it uses a process or block that was not set up.
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        captured([&] {
            ASSERT_EQ(0, ruk::dll::register_ole32_module());
            ASSERT_EQ(0, win32_register_builtin(&no_class_module, &no_class_module_id));
        });
        descriptor = win32_get_builtin(ole32::module_id);
        table = descriptor->table; // call() and api() reach ole32's rows
        ole = load(descriptor);
        load(win32_find_builtin(u"ddraw.dll")); // serves no classes
        // The x86 stack grows downwards from here, towards the transfer buffer at 0x2000 of the
        // same block. That leaves 0xF00 bytes between them for the buffer's contents and the stack
        // together, so larger transfers in new tests have to respect it.
        thread_get_cpu(thread)->esp = guest(block + 0x2F00);
    }

    const builtin_module_descriptor* descriptor = nullptr;
    module_context* ole = nullptr;
};


TEST_F(Ole32, FiftyOneRowsInOrder)
{
    EXPECT_EQ(std::u16string(u"ole32.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(0u, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    // 52 rows of 32 bytes: the 51 exports and the end row.
    EXPECT_EQ(1664u, descriptor->table_size);
    std::vector<const export_row*> rows;
    for (const export_row* r = descriptor->table; r->export_name != nullptr; ++r) {
        rows.push_back(r);
    }
    ASSERT_EQ(51u, rows.size());
    // A sample by index, enough to notice a row inserted or dropped between two entries. The
    // stream's methods start at 37 in the order of the IStream vtable: three for IUnknown, then
    // Read at 40, and the fourteenth, Clone, at 50.
    const std::pair<uint32_t, const char*> expected[] = {
        {0, "CLSIDFromProgID"},           {4, "CoCreateInstance"},      {8, "CoGetClassObject"},
        {9, "CoInitialize"},              {23, "CreateStreamOnHGlobal"}, {35, "StringFromCLSID"},
        {36, "StringFromGUID2"},          {37, "IRukStream::QueryInterface"}, {40, "IRukStream::Read"},
        {41, "IRukStream::Write"},        {42, "IRukStream::Seek"},     {50, "IRukStream::Clone"},
    };
    for (const auto& [index, name] : expected) {
        EXPECT_STREQ(name, rows[index]->export_name) << index;
    }
    const std::set<std::string> bound = {
        "CLSIDFromString",  "CoCreateGuid",      "CoCreateInstance",   "CoGetClassObject",
        "CoInitialize",     "CoInitializeEx",    "CoTaskMemAlloc",     "CoTaskMemFree",
        "CoUninitialize",   "CreateStreamOnHGlobal", "IsEqualGUID",    "StringFromCLSID",
        "StringFromGUID2",  "IRukStream::AddRef", "IRukStream::Release", "IRukStream::Read",
        "IRukStream::Write",        "IRukStream::Seek",
    };
    for (const export_row* r : rows) {
        EXPECT_EQ(THUNK_BLOCK_MAGIC, r->kind);
        EXPECT_EQ(0xFFFF, r->ordinal);
        EXPECT_STREQ("ole32", r->dll_name);
        // Compares two truth values, so it fails both when a listed row has lost its function and
        // when an unlisted row has gained one. Binding another export means adding its name to the
        // set.
        EXPECT_EQ(bound.count(r->export_name) == 1, r->function != nullptr) << r->export_name;
    }
    // Every row, bound or not, is a named export of the image.
    for (const export_row* r : rows) {
        EXPECT_NE(0xFFFFFFFFu, module_get_proc_address(ole, r->export_name)) << r->export_name;
    }
}

TEST_F(Ole32, GuidText)
{
    uint32_t out = word_slot();
    std::string log = captured([&] { EXPECT_EQ(S_OK, api("StringFromCLSID", {put(CLSID_FilterGraph), out})); });
    // 78 bytes are 39 UTF-16 units: 32 hex digits, 4 dashes, 2 braces and the terminating zero.
    EXPECT_NE(std::string::npos, log.find("_CoTaskMemAlloc: [TODO] cb=78"));
    uint32_t text = *host<uint32_t>(out);
    ASSERT_NE(0u, text);
    // At least 78, since the heap may hand out a larger block than was asked for.
    EXPECT_GE(process_block_size(process, host<void>(text)), 78);
    EXPECT_EQ(std::u16string(u"{E436EBB3-524F-11CE-9F53-0020AF0BA770}"), std::u16string(host<char16_t>(text)));

    // ... and back.
    uint32_t parsed = put(guid{});
    EXPECT_EQ(S_OK, api("CLSIDFromString", {text, parsed}));
    EXPECT_TRUE(guid_equal(&CLSID_FilterGraph, host<guid>(parsed)));
    EXPECT_EQ(1u, api("IsEqualGUID", {parsed, put(CLSID_FilterGraph)}));
    EXPECT_EQ(0u, api("IsEqualGUID", {parsed, put(CLSID_DirectDraw)}));
    api("CoTaskMemFree", {text});
    // Freeing NULL has to be harmless.
    api("CoTaskMemFree", {0});

    // Lower-case digits are accepted. The refused strings break one rule at a time: no braces, 37
    // characters, 39 characters, a plus in place of a dash, a digit that is not hexadecimal, and
    // no text at all.
    const std::pair<std::u16string, uint32_t> strings[] = {
        {u"{e436ebb3-524f-11ce-9f53-0020af0ba770}", S_OK},
        {u"e436ebb3-524f-11ce-9f53-0020af0ba770", CO_E_CLASSSTRING},
        {u"{E436EBB3-524F-11CE-9F53-0020AF0BA77}", CO_E_CLASSSTRING},
        {u"{E436EBB3-524F-11CE-9F53-0020AF0BA7700}", CO_E_CLASSSTRING},
        {u"{E436EBB3+524F-11CE-9F53-0020AF0BA770}", CO_E_CLASSSTRING},
        {u"{G436EBB3-524F-11CE-9F53-0020AF0BA770}", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},
    };
    for (const auto& [value, result] : strings) {
        EXPECT_EQ(result, api("CLSIDFromString", {wtext(value), put(guid{})})) << std::string(value.begin(), value.end());
    }
    captured([&] { EXPECT_EQ(E_INVALIDARG, api("CLSIDFromString", {outside(), put(guid{})})); });

    // Filled with 40 letters so that the terminator must come from the call: without it the string
    // read back would run on into the remaining x.
    uint32_t buffer = wtext(std::u16string(40, u'x'));
    // The size is in characters and includes the terminator. 38 is one too few and answers 0; 39
    // just fits and is returned as the number written.
    EXPECT_EQ(0u, api("StringFromGUID2", {put(CLSID_DirectDraw), buffer, 38}));
    EXPECT_EQ(39u, api("StringFromGUID2", {put(CLSID_DirectDraw), buffer, 39}));
    EXPECT_EQ(std::u16string(u"{D7B70EE0-4340-11CF-B063-0020AFC2CD35}"), std::u16string(host<char16_t>(buffer)));
}

TEST_F(Ole32, CreatedGuidsCarryTicksAndCounter)
{
    uint32_t first = put(guid{});
    uint32_t second = put(guid{});
    captured([&] {
        EXPECT_EQ(S_OK, api("CoCreateGuid", {first}));
        EXPECT_EQ(S_OK, api("CoCreateGuid", {second}));
    });
    // The counter is stored with its highest byte first in the last four bytes of data4, so 2
    // appears as 0, 0, 0, 2. Expecting exactly 1 and 2 means the counter must start afresh for
    // this test, with no CoCreateGuid call before the first one.
    for (auto [address, counter] : {std::pair{first, 1u}, std::pair{second, 2u}}) {
        const guid* g = host<guid>(address);
        EXPECT_EQ(0xFFFFFFFFu, g->data1);
        EXPECT_EQ(0xAAAA, g->data2);
        EXPECT_EQ(0x5555, g->data3);
        EXPECT_EQ(counter, uint32_t{g->data4[4]} << 24 | uint32_t{g->data4[5]} << 16 | uint32_t{g->data4[6]} << 8 |
                               g->data4[7]);
    }
    EXPECT_FALSE(guid_equal(host<guid>(first), host<guid>(second)));
}

// Both failing lookups answer REGDB_E_CLASSNOTREG, so the log tells them apart: silence for a
// class that is not in the table, and a line about DllGetClassObject when the class is known but
// its module has no such export.
TEST_F(Ole32, ClassLookupFailsCleanly)
{
    const guid unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    uint32_t out = word_slot();
    std::string log = captured([&] {
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
                  api("CoGetClassObject", {put(unknown), 1, 0, put(IID_IClassFactory), out}));
    });
    EXPECT_EQ("", log); // no line for an unknown class
    EXPECT_EQ(REGDB_E_CLASSNOTREG, api("CoCreateInstance", {put(unknown), 0, 1, put(IID_IUnknown), out}));
    EXPECT_EQ(0u, *host<uint32_t>(out));
    // A class of the table whose module serves no classes yet.
    log = captured([&] {
        EXPECT_EQ(REGDB_E_CLASSNOTREG, api("CoCreateInstance", {put(CLSID_DirectDraw), 0, 1, put(IID_IUnknown), out}));
    });
    EXPECT_NE(std::string::npos, log.find("failed to find DllGetClassObject()")) << log;
    // Unreadable arguments.
    EXPECT_EQ(E_INVALIDARG, api("CoCreateInstance", {outside(), 0, 1, put(IID_IUnknown), out}));
    captured([&] { EXPECT_EQ(E_INVALIDARG, api("CoCreateInstance", {put(unknown), 0, 1, put(IID_IUnknown), 0})); });
}

// Adds a 100-byte global block whose byte i holds the value i, and a stream over it. A byte that
// was read therefore names the position it came from, which the read and seek tests use to check
// where a transfer began.
class Ole32Stream : public Ole32 {
protected:
    void SetUp() override
    {
        Ole32::SetUp();
        hglobal = kernel32::_GlobalAlloc(0x2, 100);
        ASSERT_NE(0u, hglobal);
        auto* data = host<uint8_t>(kernel32::_GlobalLock(hglobal));
        for (int i = 0; i < 100; ++i) {
            data[i] = static_cast<uint8_t>(i);
        }
        kernel32::_GlobalUnlock(hglobal);
        uint32_t out = word_slot();
        // The 0 in the middle is the delete-on-release flag: this stream leaves the block alone
        // when it goes, so tests can still inspect the handle afterwards.
        captured([&] { ASSERT_EQ(S_OK, api("CreateStreamOnHGlobal", {hglobal, 0, out})); });
        stream = *host<uint32_t>(out);
        buffer = guest(block + 0x2000);
        count = word_slot();
        position = word_slot();
    }

    // Marks the buffer with 0xEE before reading, a value the block's initial bytes 0 to 99 do not
    // contain, so a byte left untouched is recognisable. The marks cover 0x100 bytes. Success is
    // expected for short and empty reads too; the returned count tells how much arrived.
    uint32_t read(uint32_t bytes)
    {
        std::memset(block + 0x2000, 0xEE, 0x100);
        EXPECT_EQ(S_OK, api("IRukStream::Read", {stream, buffer, bytes, count}));
        return *host<uint32_t>(count);
    }
    int64_t seek(int64_t move, uint32_t origin)
    {
        // The guest call takes 32-bit words, so the 64-bit move is passed as low word, then high
        // word. For -5 these are 0xFFFFFFFB and 0xFFFFFFFF; without the high word the stream would
        // see a large positive move.
        auto bits = static_cast<uint64_t>(move);
        EXPECT_EQ(S_OK, api("IRukStream::Seek", {stream, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32),
                                                 origin, position}));
        return *host<int64_t>(position);
    }

    uint32_t hglobal = 0;
    uint32_t stream = 0;
    uint32_t buffer = 0;
    uint32_t count = 0;
    uint32_t position = 0;
};

TEST_F(Ole32Stream, ReadsStopAtTheEndOfTheBlock)
{
    EXPECT_EQ(60u, read(60));
    EXPECT_EQ(59, block[0x2000 + 59]);
    // 100 - 60 leaves 40 bytes. They land at the start of the buffer, so its first byte is 60 and
    // the one at offset 40 still carries the mark.
    EXPECT_EQ(40u, read(60));
    EXPECT_EQ(60, block[0x2000]);
    EXPECT_EQ(0xEE, block[0x2000 + 40]);
    EXPECT_EQ(0u, read(60));
    EXPECT_EQ(0xEE, block[0x2000]);
    // NULL pcbRead is not written; an unwritable destination is an error, not a host fault.
    seek(0, ole32::STREAM_SEEK_SET);
    EXPECT_EQ(S_OK, api("IRukStream::Read", {stream, buffer, 4, 0}));
    captured([&] { EXPECT_EQ(E_POINTER, api("IRukStream::Read", {stream, outside(), 4, count})); });
    // A block that shrinks between reads bounds the next read.
    captured([&] { ASSERT_EQ(hglobal, kernel32::_GlobalReAlloc(hglobal, 10, 0x2)); });
    // The read without a count moved the stream to 4 and the refused one did not move it, so 10 -
    // 4 = 6 bytes remain.
    EXPECT_EQ(6u, read(60));
}

TEST_F(Ole32Stream, SeeksFromEachOrigin)
{
    struct step {
        int64_t move;
        uint32_t origin;
        int64_t expected_position;
        uint32_t expected_read; // of 20 bytes
    };
    // The steps run in order on one stream: the first read ends at 10 + 20 = 30, which is why -5
    // from the current position gives 25. Positions past the end and below zero are accepted and
    // read nothing. 5 << 32 has a zero low word, so a stream that dropped the high word would land
    // on 0 and deliver 20 bytes.
    const step steps[] = {
        {10, ole32::STREAM_SEEK_SET, 10, 20},  {-5, ole32::STREAM_SEEK_CUR, 25, 20}, {-10, ole32::STREAM_SEEK_END, 90, 10},
        {0, ole32::STREAM_SEEK_END, 100, 0},   {1000, ole32::STREAM_SEEK_SET, 1000, 0},
        {int64_t{5} << 32, ole32::STREAM_SEEK_SET, int64_t{5} << 32, 0},
        {-30, ole32::STREAM_SEEK_SET, -30, 0}, {-200, ole32::STREAM_SEEK_END, -100, 0},
    };
    for (const step& s : steps) {
        EXPECT_EQ(s.expected_position, seek(s.move, s.origin)) << s.move;
        EXPECT_EQ(s.expected_read, read(20)) << s.move;
        if (s.expected_read != 0) {
            EXPECT_EQ(static_cast<uint8_t>(s.expected_position), block[0x2000]) << s.move;
        }
    }
    // Seek without plibNewPosition still moves.
    EXPECT_EQ(S_OK, api("IRukStream::Seek", {stream, 98, 0, ole32::STREAM_SEEK_SET, 0}));
    // 100 - 98 = 2 bytes are left, which shows that the seek took effect although no position was
    // returned.
    EXPECT_EQ(2u, read(20));
}

TEST_F(Ole32Stream, WritesGrowTheBlock)
{
    uint32_t source = text("abcdefghij");
    EXPECT_EQ(95, seek(-5, ole32::STREAM_SEEK_END));
    EXPECT_EQ(S_OK, api("IRukStream::Write", {stream, source, 10, count}));
    EXPECT_EQ(10u, *host<uint32_t>(count));
    // Ten bytes written at 95 end at 105: five replace the old tail and five extend the block.
    EXPECT_EQ(105u, kernel32::_GlobalSize(hglobal));
    EXPECT_EQ(100, seek(-5, ole32::STREAM_SEEK_END));
    EXPECT_EQ(5u, read(20));
    // Position 100 holds the sixth letter written at 95, so the bytes past the old end start with
    // f.
    EXPECT_EQ(0, std::memcmp(block + 0x2000, "fghij", 5));
    captured([&] { EXPECT_EQ(E_POINTER, api("IRukStream::Write", {stream, outside(), 10, count})); });
    // The seek to -1 itself succeeds; it is the write from there that must fail. Which error it
    // gives is left open, but the block must keep its 105 bytes.
    seek(-1, ole32::STREAM_SEEK_SET);
    EXPECT_NE(S_OK, api("IRukStream::Write", {stream, source, 10, count}));
    EXPECT_EQ(105u, kernel32::_GlobalSize(hglobal));
}

TEST_F(Ole32Stream, SeekWithAnUnknownOriginFailsAndStays)
{
    EXPECT_EQ(10, seek(10, ole32::STREAM_SEEK_SET));
    // 3 directly follows the standard origins 0 to 2, and the other two have the top bit set,
    // which would be negative if the origin were handled as a signed number.
    for (uint32_t origin : {3u, 0x80000000u, 0xFFFFFFFFu}) {
        // The pattern shows whether the failing call wrote a position; the read after the loop
        // then shows that the stream still stands at 10.
        std::memset(host<uint8_t>(position), 0xCC, 8);
        EXPECT_EQ(STG_E_INVALIDFUNCTION, api("IRukStream::Seek", {stream, 5, 0, origin, position})) << origin;
        EXPECT_EQ(0xCCCCCCCCu, word(position)) << origin;
    }
    EXPECT_EQ(20u, read(20));
    EXPECT_EQ(10, block[0x2000]);
}

TEST_F(Ole32, StreamWithoutABlockGrowsOneOfItsOwn)
{
    const uint32_t out = word_slot();
    ASSERT_EQ(S_OK, api("CreateStreamOnHGlobal", {0, 1, out}));
    const uint32_t stream = word(out);
    ASSERT_NE(0u, stream);
    const uint32_t buffer = guest(block + 0x2000);
    const uint32_t count = word_slot();
    const uint32_t position = word_slot();
    for (int i = 0; i < 300; ++i) {
        // The values repeat after 256 bytes and not sooner, as 7 is odd, so a chunk stored a
        // little too early or too late would not match. Byte 37, for example, is 259 - 256 = 3.
        block[0x2000 + i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(S_OK, api("IRukStream::Read", {stream, buffer, 10, count}));
    EXPECT_EQ(0u, word(count)); // empty at first
    EXPECT_EQ(S_OK, api("IRukStream::Write", {stream, buffer, 200, count}));
    // Continues the pattern from source offset 200, so the two writes join into one run of 300
    // bytes if the second starts where the first ended.
    EXPECT_EQ(S_OK, api("IRukStream::Write", {stream, buffer + 200, 100, count}));
    EXPECT_EQ(100u, word(count));
    EXPECT_EQ(S_OK, api("IRukStream::Seek", {stream, 0, 0, ole32::STREAM_SEEK_END, position}));
    EXPECT_EQ(300u, word(position));
    EXPECT_EQ(S_OK, api("IRukStream::Seek", {stream, 0, 0, ole32::STREAM_SEEK_SET, 0}));
    // Without clearing, the comparison below would find the source pattern still in the buffer
    // even if the read had copied nothing.
    std::memset(block + 0x2000, 0, 300);
    EXPECT_EQ(S_OK, api("IRukStream::Read", {stream, buffer, 400, count}));
    EXPECT_EQ(300u, word(count));
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(static_cast<uint8_t>(i * 7), block[0x2000 + i]) << i;
    }
    // Its block goes with it (delete on release); one without delete-on-release stays.
    const uint32_t global = static_cast<ole32::stream_object*>(com_interface_impl(ole32::stream_impl, stream))->global;
    EXPECT_EQ(300u, kernel32::_GlobalSize(global));
    EXPECT_EQ(0u, api("IRukStream::Release", {stream}));
    captured([&] { EXPECT_EQ(0u, kernel32::_GlobalSize(global)); });
    ASSERT_EQ(S_OK, api("CreateStreamOnHGlobal", {0, 0, out}));
    const uint32_t kept = static_cast<ole32::stream_object*>(com_interface_impl(ole32::stream_impl, word(out)))->global;
    EXPECT_EQ(0u, api("IRukStream::Release", {word(out)}));
    EXPECT_EQ(0u, kernel32::_GlobalSize(kept));
    // The size of 0 above cannot show that the block survived, because a freed handle reports 0 as
    // well. _GlobalFree answering 0, its result for success, does show it, and also returns the
    // block to the heap.
    EXPECT_EQ(0u, kernel32::_GlobalFree(kept));
}

TEST_F(Ole32Stream, MethodsTraceUnderTheInterfaceName)
{
    dll_trace_set_switches(true, false);
    std::string log = captured([&] { read(4); });
    // The switches outlast the call, so they are turned off again before later tests compare their
    // logs.
    dll_trace_set_switches(false, false);
    EXPECT_NE(std::string::npos, log.find("IRukStream.Read(")) << log;
}

// Calls the host-side helpers directly and not through the export rows. The destination is an
// ordinary host array, without a guest address. Starting at 50, eight bytes give the values 50 to
// 57.
TEST_F(Ole32Stream, IstreamReadTakesTheShortCutForOwnStreams)
{
    uint64_t moved = 0;
    EXPECT_EQ(S_OK, ole32::istream_seek(stream, 50, ole32::STREAM_SEEK_SET, &moved));
    EXPECT_EQ(50u, moved);
    uint8_t bytes[8] = {};
    uint32_t done = 0;
    EXPECT_EQ(S_OK, ole32::istream_read(stream, bytes, 8, &done));
    EXPECT_EQ(8u, done);
    EXPECT_EQ(50, bytes[0]);
    EXPECT_EQ(57, bytes[7]);
}

TEST_F(Ole32Stream, ReleaseKeepsOrFreesTheBlock)
{
    EXPECT_EQ(2u, api("IRukStream::AddRef", {stream}));
    EXPECT_EQ(1u, api("IRukStream::Release", {stream}));
    // The count reaches 0, so the fixture's stream address must not be used after this; the rest
    // of the test works with the handle alone.
    EXPECT_EQ(0u, api("IRukStream::Release", {stream}));
    EXPECT_EQ(100u, kernel32::_GlobalSize(hglobal)); // without delete-on-release

    uint32_t out = word_slot();
    // A second stream over the same block, this time with delete-on-release, so its one Release
    // also frees the block and the size drops from 100 to 0.
    captured([&] { ASSERT_EQ(S_OK, api("CreateStreamOnHGlobal", {hglobal, 1, out})); });
    EXPECT_EQ(0u, api("IRukStream::Release", {*host<uint32_t>(out)}));
    captured([&] { EXPECT_EQ(0u, kernel32::_GlobalSize(hglobal)); });
    EXPECT_EQ(E_INVALIDARG, api("CreateStreamOnHGlobal", {hglobal, 0, 0}));
}

} // namespace

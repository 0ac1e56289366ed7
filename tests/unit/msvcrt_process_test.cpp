// msvcrt's export table and image, the process and thread blocks its attach builds, the
// start-up calls (__getmainargs, _initterm), exit and its handlers, the process data getters,
// the logging stubs and the memory functions, driven through the export thunks.
#include "msvcrt_test_support.h"

#include "dll/kernel32/kernel32.h"
#include "vm/memory/heap.h"
#include "vm/process_lifecycle.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

#include <atomic>
#include <map>
#include <set>

using namespace ruk::vm;
using namespace msvcrt_test;

namespace {

// The initializer runs before main, so the environment is registered before a test starts.
// GoogleTest takes ownership of the object, which must not be deleted here.
const auto* const registered_environment =
    testing::AddGlobalTestEnvironment(new thread_test::AppEnvironment("msvcrt_process_test"));

// Order of guest calls, appended to by the record_ routines below. SetUp empties it, so a test
// sees only its own calls.
std::vector<std::string> g_calls;

// Atomic because the thread made by _beginthread writes it while the test's host thread reads it.
std::atomic<uint32_t> g_thread_argument{0};

// A thread start routine: records its argument and returns.
uint32_t thread_start_routine(cpu_context* cpu, uint8_t* memory_base, uint32_t esp)
{
    // At entry esp points at the return address, so the argument is one word above. The cast makes
    // the offset signed: a guest address with the top bit set lies below memory_base.
    uint32_t argument;
    std::memcpy(&argument, memory_base + static_cast<int32_t>(esp + 4), 4);
    g_thread_argument = argument;
    cpu->eax = 0;
    // Bytes to pop: 4 for the return address and 4 for the argument, which this routine removes
    // itself.
    return 8;
}

// Only fills the body parameter of thread_create_host. ErrnoIsPerThread binds that thread to the
// test's host thread and never calls thread_run on it.
uint32_t no_body(void*)
{
    return 0;
}

// Called from guest code through a thunk block. It takes no arguments, so the 4 it returns covers
// just the return address.
uint32_t record_a(cpu_context*, uint8_t*, uint32_t)
{
    g_calls.push_back("a");
    return 4;
}
uint32_t record_b(cpu_context*, uint8_t*, uint32_t)
{
    g_calls.push_back("b");
    return 4;
}
uint32_t record_c(cpu_context*, uint8_t*, uint32_t)
{
    g_calls.push_back("c");
    return 4;
}

// Adds an empty call log and signed reads of the process block to the shared fixture, whose SetUp
// has already done the process attach.
class MsvcrtProcess : public MsvcrtFixture {
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base SetUp leaves only that function. The wrapper makes this one
        // stop too.
        ASSERT_NO_FATAL_FAILURE(MsvcrtFixture::SetUp());
        g_calls.clear();
    }
    // Valid only between process attach and detach, since process_block() is null outside that
    // span and the offset is added without a check.
    int32_t block_i32(uint32_t offset) const
    {
        int32_t value;
        std::memcpy(&value, process_block() + offset, 4);
        return value;
    }
};

TEST_F(MsvcrtProcess, TableHas226RowsInOrderWithSevenDataRows)
{
    std::vector<const export_row*> rows;
    // The table ends with a row whose name is null. That row is not counted in the 226.
    for (const export_row* row = table; row->export_name != nullptr; ++row) {
        rows.push_back(row);
    }
    ASSERT_EQ(226u, rows.size());
    EXPECT_STREQ("__CxxFrameHandler", rows.front()->export_name);
    EXPECT_STREQ("__dllonexit", rows[1]->export_name);
    EXPECT_STREQ("??2@YAPAXI@Z", rows[224]->export_name);
    EXPECT_STREQ("??3@YAXPAX@Z", rows.back()->export_name);
    // This row has no function, yet it is absent from the expected data rows below. A null
    // function therefore does not mark data; only row->kind does.
    EXPECT_EQ(nullptr, rows.back()->function);

    std::map<std::string, uint16_t> data;
    std::set<std::string> names;
    for (const export_row* row : rows) {
        // insert reports false for a name already present, which catches a duplicate that a lookup
        // by name would never reach.
        EXPECT_TRUE(names.insert(row->export_name).second) << row->export_name;
        EXPECT_STREQ("msvcrt", row->dll_name);
        if (row->kind == THUNK_BLOCK_DATA) {
            EXPECT_EQ(nullptr, row->function);
            // A data row has no ordinal to give, so the field carries the variable's size in
            // bytes, such as 640 for _iob.
            data[row->export_name] = row->ordinal;
        } else {
            EXPECT_EQ(THUNK_BLOCK_MAGIC, row->kind);
            EXPECT_EQ(THUNK_NO_ORDINAL, row->ordinal) << row->export_name;
        }
    }
    // Comparing whole maps fails on a missing row, an extra row or a changed size. 640 is 20
    // records of 32 bytes, and 257 is one entry for each byte value plus one for -1.
    const std::map<std::string, uint16_t> expected = {
        {"_acmdln", 4},   {"_fmode", 4},    {"_iob", 640},         {"_mbctype", 257},
        {"_winmajor", 4}, {"__initenv", 4}, {"_adjust_fdiv", 4}};
    EXPECT_EQ(expected, data);
}

TEST_F(MsvcrtProcess, DataExportsAreGuestVariablesNotThunkBlocks)
{
    for (const char* name : {"_iob", "_acmdln", "_mbctype", "_fmode", "_winmajor", "__initenv", "_adjust_fdiv"}) {
        uint32_t address = module_get_proc_address(module, name);
        ASSERT_NE(0u, address) << name;
        thunk_entry entry{};
        EXPECT_FALSE(thunk_registry_find(base, address, &entry)) << name;
    }
    // The app's stdout is the second _iob record: writing it touches no thunk block.
    uint32_t iob = module_get_proc_address(module, "_iob");
    // The host view of the same export: the checks read and write through it, while the registry
    // is asked about the guest address.
    uint8_t* records = export_data("_iob");
    for (uint32_t i = 0; i < 640; ++i) {
        ASSERT_EQ(0, records[i]) << i;
    }
    std::memset(records + 32, 0x5A, 32);
    thunk_entry none{};
    EXPECT_FALSE(thunk_registry_find(base, iob + 32, &none));
    // A bound export is a code block the registry knows.
    thunk_entry entry{};
    // ASSERT, because the name read next is filled in only when the lookup succeeds.
    ASSERT_TRUE(thunk_registry_find(base, module_get_proc_address(module, "malloc"), &entry));
    EXPECT_STREQ("malloc", entry.export_name);
}

TEST_F(MsvcrtProcess, AttachFillsTheProcessBlock)
{
    uint8_t* own = process_block();
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(std::string(COMMAND_LINE), reinterpret_cast<const char*>(own));
    uint32_t acmdln;
    // _acmdln holds a guest pointer to the text at the start of the process block, not a second
    // copy of it.
    std::memcpy(&acmdln, export_data("_acmdln"), 4);
    EXPECT_EQ(guest(own), acmdln);
    EXPECT_EQ(0x4000, block_i32(msvcrt::BLOCK_FMODE));
    EXPECT_EQ(0, block_i32(msvcrt::BLOCK_COMMODE));
    EXPECT_EQ(2, block_i32(msvcrt::BLOCK_MB_CUR_MAX));
    // The getters return addresses inside the block, so a guest write through one changes the
    // block's own field. The offsets are literals to pin the layout: the records at 272 leave room
    // for 640 bytes before lconv at 912.
    EXPECT_EQ(guest(own + 1000), api("__p___mb_cur_max", {}));
    EXPECT_EQ(guest(own + 260), api("__p__commode", {}));
    EXPECT_EQ(guest(own + 264), api("__p__fmode", {}));
    EXPECT_EQ(guest(own + 272), api("__p__iob", {}));
    EXPECT_EQ(guest(own + 912), api("localeconv", {}));

    // lconv: "." then nine empty strings, eight 127s, u"." then seven empty wide strings.
    const uint32_t lconv = guest(own + 912);
    // Two steps: the lconv field holds a 32-bit guest address, and the text is read from there.
    EXPECT_EQ(".", string_at(u32_at(lconv)));
    for (uint32_t i = 1; i < 10; ++i) {
        EXPECT_EQ("", string_at(u32_at(lconv + 4 * i))) << i;
    }
    for (uint32_t i = 40; i < 48; ++i) {
        // These are single bytes, at 952 to 959 of the block, between the ten narrow pointers and
        // the eight wide ones. 0x7F is CHAR_MAX, lconv's mark for a value that is not specified.
        EXPECT_EQ(0x7F, own[912 + i]);
    }
    EXPECT_EQ(u".", std::u16string(static_cast<const char16_t*>(host(u32_at(lconv + 48)))));
    for (uint32_t i = 1; i < 8; ++i) {
        EXPECT_EQ(u"", std::u16string(static_cast<const char16_t*>(host(u32_at(lconv + 48 + 4 * i)))));
    }

    const uint8_t* mbctype = export_data("_mbctype");
    struct probe {
        // An int, so that -1 fits and byte values from 0x80 up stay positive as an index.
        int byte;
        uint8_t value;
    };
    for (const probe& p : {probe{-1, 0}, probe{0x20, 0}, probe{'@', 0x08}, probe{'A', 0x18}, probe{'a', 0x28},
                           probe{0x7F, 0}, probe{0x82, 0x0C}, probe{0xA1, 0x0A}, probe{0xB1, 0x09},
                           probe{0xE0, 0x0C}, probe{0xFD, 0}}) {
        // The table starts at -1, so each byte sits one place higher: -1 reads entry 0, and 'A'
        // (0x41) reads entry 0x42.
        EXPECT_EQ(p.value, mbctype[p.byte + 1]) << p.byte;
    }
}

TEST_F(MsvcrtProcess, GetmainargsSplitsTheCommandLine)
{
    const uint32_t out = buffer();
    // The three cells receive argc, argv and envp, in that order.
    std::string log = captured([&] { EXPECT_EQ(0u, api("__getmainargs", {out, out + 4, out + 8, 0, 0})); });
    // ASSERT, since the loop below follows four argv pointers and a smaller count would make it
    // read past the vector.
    ASSERT_EQ(4u, u32_at(out));
    const uint32_t argv = u32_at(out + 4);
    const std::vector<std::string> expected = {"c:\\app\\game.exe", "-w", "two words", "last"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i], string_at(u32_at(argv + 4 * i))) << i;
    }
    EXPECT_EQ(0u, u32_at(argv + 16)); // argv[argc] is NULL
    const uint32_t envp = u32_at(out + 8);
    ASSERT_NE(0u, envp);
    // The environment is empty but still a real vector: envp is not null, and its first entry is
    // the terminator.
    EXPECT_EQ(0u, u32_at(envp));
}

TEST_F(MsvcrtProcess, GetmainargsQuotingRules)
{
    struct line_case {
        const char* line;
        std::vector<std::string> args;
    };
    // Case four is a\\"b c" as the guest sees it: two backslashes before a quote give one
    // backslash, and the quote then opens a group, so the result is a\b c. One backslash makes the
    // quote literal, and a doubled quote inside a group gives one quote. Backslashes not followed
    // by a quote stay as they are, and trailing blanks add no argument.
    const line_case cases[] = {
        {"\"c:\\my app\\a.exe\" x", {"c:\\my app\\a.exe", "x"}},
        {"a.exe", {"a.exe"}},
        {"a.exe   ", {"a.exe"}},
        {"a.exe a\\\\\"b c\" d", {"a.exe", "a\\b c", "d"}},
        {"a.exe \\\"q\\\" \"x\"\"y\"", {"a.exe", "\"q\"", "x\"y"}},
        {"a.exe c:\\dir\\ \t z", {"a.exe", "c:\\dir\\", "z"}},
    };
    for (const line_case& c : cases) {
        // Set after attach, so the expected results hold only if __getmainargs reads the process's
        // current command line and not the copy that attach put in the block.
        process_set_command_lines(process, c.line, u"");
        const uint32_t out = buffer(0x100);
        captured([&] { api("__getmainargs", {out, out + 4, out + 8, 0, 0}); });
        ASSERT_EQ(c.args.size(), u32_at(out)) << c.line;
        const uint32_t argv = u32_at(out + 4);
        for (uint32_t i = 0; i < c.args.size(); ++i) {
            EXPECT_EQ(c.args[i], string_at(u32_at(argv + 4 * i))) << c.line;
        }
        EXPECT_EQ(0u, u32_at(argv + 4 * static_cast<uint32_t>(c.args.size())));
    }
}

TEST_F(MsvcrtProcess, InittermCallsNonZeroEntriesInOrder)
{
    const uint32_t a = thread_test::make_block(process, record_a);
    const uint32_t b = thread_test::make_block(process, record_b);
    auto* words = reinterpret_cast<uint32_t*>(block + 0x4000);
    words[0] = a;
    // A zero in the middle must be skipped, not taken as the end of the table.
    words[1] = 0;
    words[2] = b;
    // The entries are guest code, so the calls have to be made from inside the thread's body.
    run([&] {
        // The end address is exclusive: 12 bytes cover the three words, and b at offset 8 is the
        // last one called.
        EXPECT_EQ(0u, api("_initterm", {buffer(), buffer(12)}));
        // An end below the start is an empty range. Nothing is called, so the log still holds just
        // a and b.
        EXPECT_EQ(0u, api("_initterm", {buffer(), 0}));
    });
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), g_calls);
}

TEST_F(MsvcrtProcess, ExitRunsOnexitHandlersLastFirstThenEndsTheProcess)
{
    const uint32_t a = thread_test::make_block(process, record_a);
    const uint32_t b = thread_test::make_block(process, record_b);
    const uint32_t c = thread_test::make_block(process, record_c);
    run([&] {
        EXPECT_EQ(a, api("_onexit", {a}));
        EXPECT_EQ(b, api("_onexit", {b}));
        EXPECT_EQ(c, api("_onexit", {c}));
        // Registration only stores the handlers; none may run before exit.
        EXPECT_TRUE(g_calls.empty());
        // Made with call and not api, because api would also check the pop count of a function
        // that ends the process.
        captured([&] { call("exit", {7}); });
    });
    EXPECT_EQ((std::vector<std::string>{"c", "b", "a"}), g_calls);
    // exit records a request and a code in the process, which can still be read here.
    EXPECT_TRUE(process_exit_requested(process));
    EXPECT_EQ(7u, process->exit_code);
}

TEST_F(MsvcrtProcess, DllonexitAppendsToTheCallersTable)
{
    const uint32_t cells = buffer();
    auto* words = reinterpret_cast<uint32_t*>(block + 0x4000);
    // Both cells start at zero, meaning no table yet, so the first call has to create one and
    // store its address.
    words[0] = 0;
    words[1] = 0;
    for (uint32_t i = 1; i <= 40; ++i) {
        // The values 0x1001 to 0x1028 are not code. They are only stored and handed back.
        ASSERT_EQ(0x1000u + i, api("__dllonexit", {0x1000u + i, cells, cells + 4}));
    }
    ASSERT_NE(0u, words[0]);
    // The second cell points just past the last entry: 40 entries of 4 bytes are 160. The start is
    // read after the loop because __dllonexit writes that cell as well.
    EXPECT_EQ(words[0] + 160, words[1]);
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(0x1001u + i, u32_at(words[0] + 4 * i));
    }
    // Nothing was registered for exit.
    run([&] { captured([&] { call("exit", {0}); }); });
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(MsvcrtProcess, ErrnoIsPerThread)
{
    const uint32_t own = api("_errno", {});
    ASSERT_NE(0u, own);
    thread_context* other = thread_create_host(process, no_body, nullptr, 0x4000, process_get_icache(process));
    ASSERT_NE(nullptr, other);
    ASSERT_NE(0u, win32_create_thread_object(other, process, nullptr));
    // No thread attach: the block is made on first use.
    thread_get_binding() = {process, other};
    // The guest stack and registers are the same as before. Only the binding changed, and that is
    // what selects the thread whose block is used.
    const uint32_t theirs = api("_errno", {});
    EXPECT_NE(nullptr, win32_get_thread_data(other, msvcrt::module_id));
    EXPECT_NE(0u, theirs);
    EXPECT_NE(own, theirs);
    // A failing _open on the other thread sets only its errno.
    captured([&] { EXPECT_EQ(0xFFFFFFFFu, api("_open", {text("c:\\missing.txt"), 0, 0})); });
    // 2 is ENOENT, for the file that does not exist.
    EXPECT_EQ(2u, u32_at(theirs));
    EXPECT_EQ(0u, u32_at(own));
    // A second thread attach keeps the block; a detach frees it.
    ASSERT_EQ(0, msvcrt::msvcrt_module_entry(other, module, 2));
    EXPECT_EQ(theirs, api("_errno", {}));
    ASSERT_EQ(0, msvcrt::msvcrt_module_entry(other, module, 3));
    EXPECT_EQ(nullptr, win32_get_thread_data(other, msvcrt::module_id));
    thread_get_binding() = {process, thread};
}

TEST_F(MsvcrtProcess, BeginthreadCreatesARunnableThread)
{
    const uint32_t start = thread_test::make_block(process, thread_start_routine);
    g_thread_argument = 0;
    uint32_t handle = 0;
    captured([&] { handle = api("_beginthread", {start, 0x10000, 0x5A5A}); });
    ASSERT_NE(0u, handle);
    thread_context* created = win32_get_thread(handle);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(start, created->guest_start);
    // A count of zero means the thread was not created suspended, so no resume call is needed
    // before the join.
    EXPECT_EQ(0, thread_get_suspend_count(created));
    // The thread runs its start routine and ends before the test's process goes away.
    thread_join(created);
    EXPECT_EQ(0x5A5Au, g_thread_argument.load());
}

TEST_F(MsvcrtProcess, LocaleAndStubs)
{
    const uint32_t german = text("German");
    // The result is the caller's own pointer, compared by address and not by text.
    std::string log = captured([&] { EXPECT_EQ(german, api("setlocale", {0, german})); });
    EXPECT_TRUE(contains(log, "_setlocale: [STUB] return \"German\" (category=0, locale=\"German\")")) << log;
    uint32_t name = 0;
    log = captured([&] { name = api("setlocale", {2, 0}); });
    // A null locale is a query: it returns a fixed name, and the log line leaves the locale out.
    EXPECT_EQ("en-US", string_at(name));
    EXPECT_TRUE(contains(log, "_setlocale: [STUB] return \"en-US\" (category=2)")) << log;

    struct stub_case {
        const char* name;
        std::vector<uint32_t> args;
        uint32_t result;
        const char* line;
    };
    // The logged name has one more underscore than the export. Stubs that take a handler give the
    // same address back. 0x401000 is never called, because this test does not reach exit.
    const stub_case cases[] = {
        {"__lconv_init", {}, 0, "___lconv_init: [STUB] return 0"},
        {"_onexit", {0x401000}, 0x401000, ""},
        {"_controlfp", {0x10000, 0x30000}, 0, "__controlfp: [STUB] return 0 (new=0x00010000, mask=0x00030000)"},
        {"_set_invalid_parameter_handler", {0x402000}, 0x402000,
         "__set_invalid_parameter_handler: [STUB] return 0x00402000"},
        {"_lock", {12}, 0, "__lock: [TODO] locknum=12"},
        {"_unlock", {12}, 0, "__unlock: [TODO] locknum=12"},
        {"_isatty", {1}, 0, "__isatty: [STUB] return 0 (fd=1)"},
        {"_heapmin", {}, 0, "__heapmin: [STUB] return 0"},
        {"getenv", {text("PATH")}, 0, "_getenv: [STUB] return NULL (varname=\"PATH\")"},
    };
    for (const stub_case& c : cases) {
        log = captured([&] { EXPECT_EQ(c.result, api(c.name, c.args)) << c.name; });
        EXPECT_TRUE(contains(log, c.line)) << c.name << ": " << log;
    }
    // Types 0 to 2 are logged by name and return normally; 3 is fatal, as the next test shows.
    for (uint32_t type = 0; type < 3; ++type) {
        static const char* const lines[] = {"_UNKNOWN_APP", "_CONSOLE_APP", "_GUI_APP"};
        log = captured([&] { api("__set_app_type", {type}); });
        EXPECT_TRUE(contains(log, std::string("___set_app_type: [TODO] ") + lines[type])) << log;
    }
}

TEST_F(MsvcrtProcess, StopsEndTheThreadWithAnAbort)
{
    // EXPECT_THROW sits inside the captured body. An exception that escaped it would skip the end
    // of the capture, and the log would be lost.
    std::string log = captured([&] { EXPECT_THROW(call("__set_app_type", {3}), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "invalid application type: 3")) << log;
    // The match stops at the colon, so the source line that follows can change without breaking
    // the test.
    EXPECT_TRUE(contains(vm_get_fatal_message(), "Abort @ src/dll/msvcrt/msvcrt_process.cpp:"))
        << vm_get_fatal_message();
    log = captured([&] { EXPECT_THROW(call("_assert", {text("x > 0"), text("a.c"), 12}), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "__assert: [TODO] message=\"x > 0\", filename=\"a.c\", line=12")) << log;
}

TEST_F(MsvcrtProcess, MallocCallocFree)
{
    const uint32_t a = api("malloc", {100});
    ASSERT_NE(0u, a);
    // The heap reports the size asked for, not a rounded one.
    EXPECT_EQ(100, process_block_size(process, host(a)));
    std::memset(host(a), 0xEE, 100);
    // The decorated name of operator new(unsigned int).
    const uint32_t b = api("??2@YAPAXI@Z", {24});
    ASSERT_NE(0u, b);
    EXPECT_NE(a, b);
    const uint32_t c = api("calloc", {10, 7});
    ASSERT_NE(0u, c);
    EXPECT_EQ(70, process_block_size(process, host(c)));
    for (uint32_t i = 0; i < 70; ++i) {
        ASSERT_EQ(0, static_cast<uint8_t*>(host(c))[i]);
    }
    api("free", {a});
    // Freeing null has to be accepted and do nothing.
    api("free", {0});
    captured([&] { EXPECT_FALSE(heap_is_block(process_get_heap(process), host(a))); });
    // The product is 2^32, which wraps to 0 in 32 bits. The call must fail rather than return a
    // tiny block.
    std::string log = captured([&] { EXPECT_THROW(call("calloc", {0x10000, 0x10000}), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "failed to allocate memory")) << log;
}

TEST_F(MsvcrtProcess, ReallocAlwaysMovesAndCopies)
{
    const uint32_t a = api("malloc", {8});
    std::memcpy(host(a), "abcdefgh", 8);
    const uint32_t grown = api("realloc", {a, 32});
    ASSERT_NE(0u, grown);
    EXPECT_NE(a, grown);
    EXPECT_EQ(0, std::memcmp(host(grown), "abcdefgh", 8));
    // Shrinking moves the block too, so callers must use the returned address. The copy is limited
    // to the smaller size: 3 of the 32 bytes.
    const uint32_t shrunk = api("realloc", {grown, 3});
    EXPECT_NE(grown, shrunk);
    EXPECT_EQ(3, process_block_size(process, host(shrunk)));
    EXPECT_EQ(0, std::memcmp(host(shrunk), "abc", 3));
    // A null block makes realloc behave like malloc.
    const uint32_t fresh = api("realloc", {0, 16});
    ASSERT_NE(0u, fresh);
    EXPECT_EQ(16, process_block_size(process, host(fresh)));
}

TEST_F(MsvcrtProcess, AlignedBlocks)
{
    const uint32_t a = api("_aligned_malloc", {20, 8});
    ASSERT_NE(0u, a);
    EXPECT_EQ(0u, a % 8);
    std::memcpy(host(a), "0123456789", 10);
    // Unlike realloc, a request that fits keeps its address: 10 bytes fit in the 20 allocated. The
    // 200 below do not, so that call moves the block.
    EXPECT_EQ(a, api("_aligned_realloc", {a, 10, 8}));
    const uint32_t b = api("_aligned_realloc", {a, 200, 8});
    ASSERT_NE(0u, b);
    EXPECT_NE(a, b);
    // Only 10 bytes are compared because the rest of the first block was never written.
    EXPECT_EQ(0, std::memcmp(host(b), "0123456789", 10));
    const uint32_t c = api("_aligned_realloc", {0, 16, 4});
    EXPECT_NE(0u, c);
    api("_aligned_free", {b});
    api("_aligned_free", {0});
    captured([&] { EXPECT_FALSE(heap_is_block(process_get_heap(process), host(b))); });
}

TEST_F(MsvcrtProcess, ProcessDetachFreesTheBlock)
{
    // Taken before the detach, after which the lookup returns null and the old address could not
    // be checked.
    uint8_t* own = process_block();
    ASSERT_EQ(0, msvcrt::msvcrt_module_entry(thread, module, 0));
    EXPECT_EQ(nullptr, win32_get_process_data(process, msvcrt::module_id));
    captured([&] { EXPECT_FALSE(heap_is_block(process_get_heap(process), own)); });
    // With no block the getter returns 0, not the field's offset of 272 added to null.
    EXPECT_EQ(0u, api("__p__iob", {}));
}

} // namespace

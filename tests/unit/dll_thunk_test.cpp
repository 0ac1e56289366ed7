// Export thunks generated from implementation signatures: arguments read from the guest
// stack by type, the result in EAX (EDX:EAX), the bytes popped for stdcall and cdecl,
// variadic exports, guest pointers that convert only through the checked conversion, and
// the trace lines a thunk writes.
#include "thread_test_support.h"

#include "dll/dll.h"
#include "dll/thunk.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ruk::vm;
using ruk::dll::guest_ptr;
using ruk::dll::guest_varargs;

namespace {

// Calls generated export thunks as guest code would and checks what reaches the implementations.
// call() lays out a stack frame in guest memory; the thunk reads the words by the C++ parameter
// types, runs the implementation, puts the result in cpu.eax and cpu.edx and returns the bytes to
// pop. Several of the small implementations leave their arguments in the shared g_seen, cleared
// before each test. Other tests use guest_ptr directly to check which addresses turn into host
// pointers, and the last one turns on the trace switches.
struct seen_arguments {
    uint32_t a = 0;
    int32_t b = 0;
    uint16_t c = 0;
    uint64_t wide = 0;
    double real = 0;
    int8_t small = 0;
    float single = 0;
    bool flag = false;
    uint32_t varargs = 0;
    uint32_t format = 0;
} g_seen;

uint32_t _Sum3(uint32_t a, int32_t b, uint16_t c)
{
    g_seen.a = a;
    g_seen.b = b;
    g_seen.c = c;
    return a + static_cast<uint32_t>(b) + c;
}

int32_t _Diff2(int32_t a, int32_t b)
{
    return a - b;
}

// The result -2 fills EDX with ones, so a thunk that cleared EDX or left it alone would be caught.
int64_t _Wide(uint64_t wide, double real, int8_t small)
{
    g_seen.wide = wide;
    g_seen.real = real;
    g_seen.small = small;
    return -2;
}

uint64_t _Split()
{
    return 0x1122334455667788ull;
}

// With the top bit set, sign extension would give 0xFFFFC001. _Short is the signed counterpart,
// where the sign must be extended.
uint16_t _Atom()
{
    return 0xC001;
}

int16_t _Short()
{
    return -2;
}

void _Nothing(float single, bool flag)
{
    g_seen.single = single;
    g_seen.flag = flag;
}

bool _IsBig(uint32_t value)
{
    return value > 10;
}

guest_ptr<uint32_t> _Bump(guest_ptr<uint32_t> cell)
{
    if (uint32_t* host = cell.get()) {
        *host += 1;
    }
    return cell;
}

// Takes the addresses without calling get(), so the test can pass made-up pointers such as 0x1000.
uint32_t _Format(guest_ptr<char> buffer, guest_ptr<const char> format, guest_varargs rest)
{
    g_seen.format = format.address();
    g_seen.varargs = rest.address;
    return 7;
}

const export_row rows[] = {
    EXPORT_STDCALL(test, Sum3),   EXPORT_CDECL(test, Diff2), EXPORT_STDCALL(test, Wide),
    EXPORT_STDCALL(test, Split),  EXPORT_STDCALL(test, Atom), EXPORT_CDECL(test, Short),
    EXPORT_STDCALL(test, Nothing), EXPORT_STDCALL(test, IsBig), EXPORT_STDCALL(test, Bump),
    EXPORT_CDECL(test, Format),   EXPORT_END(test),
};

// The end row has a null name and is skipped, since strcmp must not be given null. An unknown name
// records a failure and still returns a row, as the reference has to refer to something.
const export_row& row(const char* name)
{
    for (const export_row& r : rows) {
        if (r.export_name != nullptr && std::strcmp(r.export_name, name) == 0) {
            return r;
        }
    }
    ADD_FAILURE() << name;
    return rows[0];
}

class DllThunk : public thread_test::GuestFixture {
protected:
    void SetUp() override
    {
        GuestFixture::SetUp();
        base = process_get_base(process);
        stack_block = static_cast<uint8_t*>(process_alloc(process, 0x400));
        ASSERT_NE(stack_block, nullptr);
        // membase has to be set after this clear, or it would be wiped.
        std::memset(&cpu, 0, sizeof cpu);
        cpu.membase = base;
        g_seen = {};
    }
    void TearDown() override
    {
        // The trace switches outlive a test, so they go off here, even when an assertion ended the
        // test early.
        dll_trace_set_switches(false, false);
        GuestFixture::TearDown();
    }

    // Lays out a guest call frame (return address, then the words) and calls the thunk as
    // the run loop does (EBP = ESP); returns the bytes the thunk pops.
    uint32_t call(const char* name, std::vector<uint32_t> words)
    {
        // ESP points to the middle of the 0x400-byte block: above it there is room for the return
        // address and 127 argument words.
        esp = host_to_guest(base, stack_block + 0x200);
        cpu_write_u32(&cpu, esp, 0x00401234);
        for (size_t i = 0; i < words.size(); ++i) {
            cpu_write_u32(&cpu, esp + 4 + 4 * static_cast<uint32_t>(i), words[i]);
        }
        cpu.esp = esp;
        cpu.ebp = esp;
        // A marker in EAX shows whether the thunk writes the whole register: a 16-bit result must
        // also replace the upper half.
        cpu.eax = 0xDEADDEAD;
        return row(name).function(&cpu, base, esp);
    }

    uint8_t* base = nullptr;
    uint8_t* stack_block = nullptr;
    uint32_t esp = 0;
    cpu_context cpu;
};

std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(DllThunk, StdcallReadsArgumentsInOrderAndPopsThem)
{
    // Pops 16 bytes: 4 for the return address and 3 words of 4. The sum wraps in 32 bits: 100 +
    // 0xFFFFFFFF + 0x2345 = 0x23A8.
    EXPECT_EQ(16u, call("Sum3", {100, 0xFFFFFFFF, 0x12345}));
    EXPECT_EQ(100u, g_seen.a);
    EXPECT_EQ(-1, g_seen.b);
    EXPECT_EQ(0x2345u, g_seen.c); // a 16-bit parameter takes the low half of its word
    EXPECT_EQ(100u - 1u + 0x2345u, cpu.eax);
}

TEST_F(DllThunk, CdeclLeavesTheArgumentsToTheCaller)
{
    // The 4 bytes are the return address alone; 5 - 7 = -2 reads as 0xFFFFFFFE.
    EXPECT_EQ(4u, call("Diff2", {5, 7}));
    EXPECT_EQ(0xFFFFFFFEu, cpu.eax);
}

TEST_F(DllThunk, WideArgumentsTakeTwoWordsLowFirst)
{
    double real = -2.5;
    uint64_t bits;
    std::memcpy(&bits, &real, sizeof bits);
    // uint64 (2 words) + double (2 words) + int8 (1 word) = 5 words: pops 24.
    EXPECT_EQ(24u, call("Wide", {0x55667788, 0x11223344, static_cast<uint32_t>(bits),
                                 static_cast<uint32_t>(bits >> 32), 0xFFFFFF80}));
    EXPECT_EQ(0x1122334455667788ull, g_seen.wide);
    EXPECT_EQ(-2.5, g_seen.real);
    EXPECT_EQ(-128, g_seen.small);
    EXPECT_EQ(0xFFFFFFFEu, cpu.eax);
    EXPECT_EQ(0xFFFFFFFFu, cpu.edx);
}

TEST_F(DllThunk, ResultsByType)
{
    struct result_case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t popped;
        uint32_t eax;
    };
    const result_case cases[] = {
        {"Split", {}, 4, 0x55667788},
        {"Atom", {}, 4, 0x0000C001}, // 16-bit unsigned results are zero-extended
        {"Short", {}, 4, 0xFFFFFFFE},
        {"IsBig", {11}, 8, 1},
        {"IsBig", {10}, 8, 0},
    };
    for (const result_case& c : cases) {
        cpu.edx = 0;
        EXPECT_EQ(c.popped, call(c.name, c.words)) << c.name;
        EXPECT_EQ(c.eax, cpu.eax) << c.name;
    }
    // call() does not touch EDX and the loop zeroed it before its last case, so Split runs again
    // to show the high half.
    call("Split", {});
    EXPECT_EQ(0x11223344u, cpu.edx);
}

TEST_F(DllThunk, FloatAndBoolArgumentsAndVoidResult)
{
    float single = 1.75f;
    uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    // 0x100 has a zero low byte, so a bool read from that byte alone would be false.
    EXPECT_EQ(12u, call("Nothing", {bits, 0x100}));
    EXPECT_EQ(1.75f, g_seen.single);
    EXPECT_TRUE(g_seen.flag); // any non-zero word is true
}

TEST_F(DllThunk, VariadicPartStartsBehindTheFixedArguments)
{
    EXPECT_EQ(4u, call("Format", {0x1000, 0x2000, 1, 2, 3}));
    // The variadic words start after the return address and two fixed words: 4 + 2 * 4 = 12.
    EXPECT_EQ(esp + 12, g_seen.varargs);
    EXPECT_EQ(0x2000u, g_seen.format);
    EXPECT_EQ(7u, cpu.eax);
}

TEST_F(DllThunk, GuestPointerArgumentAndResult)
{
    auto* cell = static_cast<uint32_t*>(process_alloc(process, 4));
    *cell = 41;
    uint32_t address = host_to_guest(base, cell);
    EXPECT_EQ(8u, call("Bump", {address}));
    // cell is the host's view of the memory and address the guest's, so the implementation's write
    // shows here.
    EXPECT_EQ(42u, *cell);
    EXPECT_EQ(address, cpu.eax);
    // A null pointer reaches the implementation as null and is not dereferenced.
    EXPECT_EQ(8u, call("Bump", {0}));
    EXPECT_EQ(0u, cpu.eax);
}

TEST_F(DllThunk, GuestPointerConvertsOnlyInsideGuestMemory)
{
    auto* block = static_cast<uint8_t*>(process_alloc(process, 16));
    uint32_t address = host_to_guest(base, block);
    EXPECT_EQ(block, guest_ptr<uint8_t>(base, address).get(16));
    EXPECT_EQ(nullptr, guest_ptr<uint8_t>(base, 0).get());
    // An address in front of the usable guest space, and a range too large to be inside it.
    uint32_t before = static_cast<uint32_t>(memory_get_base() - base) - 16;
    std::string log = captured([&] {
        EXPECT_EQ(nullptr, guest_ptr<uint32_t>(base, before).get());
        EXPECT_EQ(nullptr, guest_ptr<uint32_t>(base, address).get(0x40000000));
    });
    EXPECT_NE(std::string::npos, log.find("invalid offset")) << log;
    // Adding moves by elements, as with plain pointers: 2 elements of 4 bytes make 8.
    EXPECT_EQ(address + 8, (guest_ptr<uint32_t>(base, address) + 2).address());
}

// Inside guest memory is not enough: every page of the range must be committed, and
// writable for a pointer to non-const.
TEST_F(DllThunk, GuestPointerNeedsCommittedPages)
{
    page_owner* owner = process_get_page_owner(process);
    // Four pages, one per state: read-write, read-only, no access, and the last reserved but not
    // committed. One byte in a page that does not allow the access refuses the whole range: 4097
    // bytes take in the first byte of the second page.
    auto* pages = static_cast<uint8_t*>(page::reserve(owner, 4 * 4096, nullptr, false));
    ASSERT_NE(nullptr, pages);
    ASSERT_EQ(0, page::commit(owner, pages, 4096, PAGE_PROTECTION_READWRITE));
    ASSERT_EQ(0, page::commit(owner, pages + 4096, 4096, PAGE_PROTECTION_READ));
    ASSERT_EQ(0, page::commit(owner, pages + 2 * 4096, 4096, PAGE_PROTECTION_NONE));
    uint32_t address = host_to_guest(base, pages);
    std::string log = captured([&] {
        EXPECT_EQ(pages, guest_ptr<uint8_t>(base, address).get(4096));
        EXPECT_EQ(pages, guest_ptr<const uint8_t>(base, address).get(2 * 4096));
        EXPECT_EQ(nullptr, guest_ptr<uint8_t>(base, address).get(4097));          // into read-only
        EXPECT_EQ(nullptr, guest_ptr<const uint8_t>(base, address).get(2 * 4096 + 1)); // into no access
        EXPECT_EQ(nullptr, guest_ptr<const uint8_t>(base, address + 3 * 4096).get());  // reserved only
    });
    EXPECT_NE(std::string::npos, log.find("invalid offset")) << log;
    // This page converted above; after the decommit the same address must give null, so an earlier
    // success does not carry over.
    ASSERT_EQ(0, page::decommit(owner, pages, 4096));
    captured([&] { EXPECT_EQ(nullptr, guest_ptr<const uint8_t>(base, address).get()); });
    page::free(owner, pages);
}

TEST_F(DllThunk, TracesEntryAndReturnWhenSwitchedOn)
{
    std::string quiet = captured([&] { call("Sum3", {1, 2, 3}); });
    EXPECT_EQ(std::string::npos, quiet.find("test.Sum3")) << quiet;

    dll_trace_set_switches(true, true);
    std::string log = captured([&] { call("Sum3", {1, 2, 3}); });
    // The entry line ends right after the bracket, so this search cannot match the return line,
    // which goes on with "=00000006". 00401234 is the return address that call() stored.
    EXPECT_NE(std::string::npos, log.find("(00401234) test.Sum3(00000001,00000002,00000003)\n")) << log;
    EXPECT_NE(std::string::npos, log.find("(00401234) test.Sum3(00000001,00000002,00000003)=00000006\n")) << log;
}

// kernel32 structured exceptions: RaiseException's walk of the guest's handler chain and the
// record its handlers see, RtlUnwind's removal of frames (with their unwind calls), and the
// process's unhandled-exception filter. Handlers and filters are thunk blocks standing in
// for guest code, called through the host-to-guest bridge on a guest thread.
#include "kernel32_test_support.h"

#include "vm/call.h"
#include "vm/vm.h"

#include <map>

using namespace kernel32_test;
using namespace ruk::dll::kernel32;
using ruk::dll::guest_ptr;

namespace {

// Registers the environment before main runs; the test framework owns it from then on.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// Stands for the guest address after the API call. The trampoline puts it on the guest stack, and
// the tests expect to find it in the exception record.
constexpr uint32_t RETURN_ADDRESS = 0x00401234;

// What one handler call saw.
struct handler_call {
    uint32_t handler;
    uint32_t record;
    uint32_t frame;
    uint32_t context;
    uint32_t dispatcher;
    // Code and flags are copied out of the record during the call, so they show what the handler
    // saw even if the record changes later.
    uint32_t code;
    uint32_t flags;
};

// The thunk functions are plain functions with no pointer to the fixture, so they exchange data
// with the tests through globals. SetUp clears them for each test.
std::vector<handler_call> g_calls;
std::map<uint32_t, uint32_t> g_results; // handler block -> its disposition
uint32_t g_handler_a;
uint32_t g_handler_b;
uint32_t g_filter_argument;
uint32_t g_filter_calls;

// Reads a handler's arguments from the guest stack. The return address lies at ESP, so the record,
// frame, context and dispatcher follow at +4, +8, +12 and +16.
uint32_t record_call(cpu_context* cpu, uint32_t esp, uint32_t handler)
{
    handler_call call{handler, cpu_read_u32(cpu, esp + 4), cpu_read_u32(cpu, esp + 8), cpu_read_u32(cpu, esp + 12),
                      cpu_read_u32(cpu, esp + 16), 0, 0};
    call.code = cpu_read_u32(cpu, call.record);
    call.flags = cpu_read_u32(cpu, call.record + 4);
    g_calls.push_back(call);
    auto found = g_results.find(handler);
    // A handler without an entry answers 1, ExceptionContinueSearch, so by default the walk goes
    // on to the next frame.
    return found != g_results.end() ? found->second : 1;
}

// cdecl handlers: the caller removes the four arguments.
uint32_t handler_a(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    cpu->eax = record_call(cpu, esp, g_handler_a);
    // The value returned is the stack bytes removed: just the return address.
    return 4;
}

uint32_t handler_b(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    cpu->eax = record_call(cpu, esp, g_handler_b);
    return 4;
}

// A handler that ends its thread (as ExitProcess after a catch would) and returns 0.
uint32_t exiting_handler(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    // The handler is recorded as 0, as it has no global of its own. The returned disposition is
    // not used.
    record_call(cpu, esp, 0);
    // The thread is marked as ended, but control comes back here, so the handler still answers 0.
    // From a living thread that answer would be a stop, which is what the test tells apart.
    thread_exit(5);
    cpu->eax = 0;
    return 4;
}

// A stdcall top-level filter of one argument: answers EXCEPTION_CONTINUE_EXECUTION (-1).
uint32_t top_filter(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    g_filter_argument = cpu_read_u32(cpu, esp + 4);
    ++g_filter_calls;
    cpu->eax = 0xFFFFFFFFu;
    // The filter removes its own argument: 4 bytes for the return address and 4 for the pointer.
    return 8;
}

// Each call under test runs on a new guest thread through run() and trampoline(), while the tests
// build the handler chain in the guest block beforehand. The chain head lives in the thread's TEB,
// so it has to be carried from one caller to the next.
class Kernel32Seh : public Kernel32Fixture {
protected:
    Kernel32Seh() : Kernel32Fixture(0x1000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        // Cleared before the handler blocks are made, since a disposition left from an earlier
        // test could match a new block at the same address.
        g_calls.clear();
        g_results.clear();
        g_filter_argument = 0;
        g_filter_calls = 0;
        // Wraps a host function in a block with a guest address, which can then be stored in a
        // chain record like a real handler.
        g_handler_a = thread_test::make_block(process, handler_a, "handler_a");
        g_handler_b = thread_test::make_block(process, handler_b, "handler_b");
        ASSERT_NE(0u, g_handler_a);
        ASSERT_NE(0u, g_handler_b);
        // Creates a first caller already here, so tests can set the chain head through tib before
        // the first run.
        ASSERT_NO_FATAL_FAILURE(new_caller());
        // Records: inner at +0x100, outer at +0x110.
        inner = guest(block + 0x100);
        outer = guest(block + 0x110);
    }

    // A fresh guest thread (a stopped one does not run again) with the chain head of the last.
    void new_caller()
    {
        // Saves the head before tib is replaced. A test links its frames first and run() then
        // makes a new thread, which would otherwise start without them. For the first caller there
        // is no TEB yet, so the head is 0.
        const uint32_t head = tib != nullptr ? tib->exception_list : 0;
        caller = thread_create_host(process, trampoline, this, 0x10000, process_get_icache(process));
        ASSERT_NE(nullptr, caller);
        ASSERT_NE(0u, win32_create_thread_object(caller, process, nullptr));
        tib = static_cast<teb*>(thread_get_teb(caller));
        ASSERT_NE(nullptr, tib);
        tib->exception_list = head;
    }

    // Runs body on a guest thread, as an API called from guest code: [EBP] holds the
    // return address of the call. Returns what it logged.
    std::string run(std::function<void()> body)
    {
        // The order matters: the new thread must exist before it runs, and the work must be stored
        // where the trampoline finds it.
        new_caller();
        work = std::move(body);
        thread_run(caller);
        // Running the guest thread changes which thread is bound, so the fixture's own pair is put
        // back for calls made directly by the test.
        thread_get_binding() = {process, thread};
        return log;
    }

    // Entry point of the guest thread; data is the fixture.
    static uint32_t trampoline(void* data)
    {
        auto* self = static_cast<Kernel32Seh*>(data);
        cpu_context* cpu = thread_get_cpu(self->caller);
        *static_cast<uint32_t*>(thread_stack_alloc(self->caller, 4)) = RETURN_ADDRESS;
        // EBP points at the pushed return address, the place from which the API takes the address
        // of its caller.
        cpu->ebp = cpu->esp;
        // The capture happens within the guest thread, and its text is handed to run() through the
        // fixture.
        self->log = captured(self->work);
        return 0;
    }

    // A chain record is two words: the address of the next record, then the handler.
    void link(uint32_t record, uint32_t next, uint32_t handler)
    {
        cpu_write_u32(&cpu, record, next);
        cpu_write_u32(&cpu, record + 4, handler);
    }

    // inner -> outer -> end, with the given end word.
    void two_frames(uint32_t end)
    {
        link(inner, outer, g_handler_a);
        link(outer, end, g_handler_b);
        // Sets the head in the current caller's TEB; the next run() copies it to the new thread.
        tib->exception_list = inner;
    }

    void raise_fatally(uint32_t code, uint32_t flags, uint32_t count, uint32_t arguments)
    {
        // The stop is caught here, inside the guest thread's own work, so it does not have to pass
        // through thread_run and the log is still collected.
        EXPECT_THROW(_RaiseException(code, flags, count, guest_ptr<const uint32_t>(base, arguments)),
                     vm_fatal_exception);
    }

    thread_context* caller = nullptr;
    teb* tib = nullptr;
    uint32_t inner = 0;
    uint32_t outer = 0;
    std::function<void()> work;
    std::string log;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string line(const char* format, uint32_t a, uint32_t b = 0, uint32_t c = 0)
{
    // Unused arguments default to 0, and printf-style formatting ignores those beyond the format's
    // needs.
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

TEST_F(Kernel32Seh, HandlersSeeTheRecordInChainOrderAndAnUntakenExceptionStops)
{
    two_frames(0);
    // The arguments start at +0x200, clear of the two chain records at +0x100 and +0x110.
    auto* arguments = reinterpret_cast<uint32_t*>(block + 0x200);
    arguments[0] = 0x11;
    arguments[1] = 0x22;
    arguments[2] = 0x33;
    arguments[3] = 0x44; // beyond the count: not copied
    std::string out = run([&] { raise_fatally(0xE0000001u, 0, 3, guest(arguments)); });
    // Both handlers answer ExceptionContinueSearch by default, so each is called once and the walk
    // then runs out of frames.
    ASSERT_EQ(2u, g_calls.size()) << out;
    EXPECT_EQ(g_handler_a, g_calls[0].handler);
    EXPECT_EQ(g_handler_b, g_calls[1].handler);
    EXPECT_EQ(inner, g_calls[0].frame);
    EXPECT_EQ(outer, g_calls[1].frame);
    const uint32_t record = g_calls[0].record;
    // Both handlers get the same record, not a copy for each.
    EXPECT_EQ(record, g_calls[1].record);
    EXPECT_EQ(0u, g_calls[0].context);
    EXPECT_EQ(0u, g_calls[0].dispatcher);
    // Code, flags, nested record, address, count, the three arguments and zeros after them.
    const uint32_t expected[] = {0xE0000001u, 0, 0, RETURN_ADDRESS, 3, 0x11, 0x22, 0x33, 0, 0};
    // Ten words cover the five header words and the first five argument slots, from offset 20.
    // Slot 3 must be zero although the guest's array holds 0x44 there.
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(expected[i], cpu_read_u32(&cpu, record + 4 * i)) << i;
    }
    EXPECT_TRUE(contains(out, line("_RaiseException: call 0x%08x(0x%08x,0x%08x,0,0)\n", g_handler_a, record, inner)))
        << out;
    // The log numbers arguments from 0, so the third one is arg[2].
    EXPECT_TRUE(contains(out, "_RaiseException: arg[2]=0x00000033\n")) << out;
    EXPECT_TRUE(contains(out, "ExceptionContinueSearch\n")) << out;
    // A chain that ends with 0 is the plain case and logs no end word, unlike the next test's
    // chain.
    EXPECT_FALSE(contains(out, "exception_handlers=")) << out;
    EXPECT_TRUE(contains(out, "Abort @ ")) << out;
}

TEST_F(Kernel32Seh, AnAllOnesEndOfChainIsReported)
{
    two_frames(0xFFFFFFFFu);
    std::string out = run([&] { raise_fatally(0xE0000002u, 1, 0, 0); });
    EXPECT_EQ(2u, g_calls.size());
    // The flag given by the guest reaches the handlers unchanged; 1 marks the exception as not
    // continuable.
    EXPECT_EQ(1u, g_calls[0].flags);
    EXPECT_TRUE(contains(out, "_RaiseException: [TODO] dwExceptionFlags=0x00000001\n")) << out;
    // The walk ends at the all-ones word without trying to read a record there, and the word is
    // logged.
    EXPECT_TRUE(contains(out, "_RaiseException: exception_handlers=0xffffffff\n")) << out;
}

TEST_F(Kernel32Seh, DispositionsOtherThanContinueSearchStopAtTheFirstHandler)
{
    // The three other known dispositions and one unknown value. None of them lets the walk reach
    // the outer frame.
    const struct {
        uint32_t result;
        const char* text;
    } cases[] = {
        {0, "ExceptionContinueExecution\n"},
        {2, "ExceptionNestedException\n"},
        {3, "ExceptionCollidedUnwind\n"},
        {7, "_RaiseException: unexpected result 0x00000007\n"},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        // The map is keyed by the handler's block, so only the inner frame changes its answer; the
        // outer one would still continue the search.
        g_results[g_handler_a] = c.result;
        // Links the frames on the caller of the previous round, from which run() takes the head
        // for its new thread.
        two_frames(0);
        std::string out = run([&] { raise_fatally(0xE0000003u, 0, 0, 0); });
        EXPECT_EQ(1u, g_calls.size()) << c.result;
        EXPECT_TRUE(contains(out, c.text)) << out;
    }
}

TEST_F(Kernel32Seh, AThreadEndingInsideAHandlerLeavesWithoutAStop)
{
    two_frames(0);
    // Replaces only the inner handler. The outer frame keeps handler_b, so a single recorded call
    // proves that the walk did not go on.
    link(inner, outer, thread_test::make_block(process, exiting_handler, "exiting"));
    bool stopped = false;
    std::string out = run([&] {
        // Not raise_fatally, because here the call is expected to come back without an exception.
        // A stop is noted in the flag so that the test can check it afterwards.
        try {
            _RaiseException(0xE0000008u, 0, 0, guest_ptr<const uint32_t>());
        } catch (vm_fatal_exception) {
            stopped = true;
        }
    });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(1u, g_calls.size());
    // The handler's 0 must not be taken as ExceptionContinueExecution once its thread has ended.
    EXPECT_FALSE(contains(out, "ExceptionContinueExecution")) << out;
    EXPECT_FALSE(contains(out, "Abort @ ")) << out;
}

TEST_F(Kernel32Seh, ArgumentCountIsLimitedToFifteen)
{
    two_frames(0);
    auto* arguments = reinterpret_cast<uint32_t*>(block + 0x200);
    // Sixteen values, one more than a record holds, so that a limit that is off by one would be
    // noticed.
    for (uint32_t i = 0; i < 16; ++i) {
        arguments[i] = 0x100 + i;
    }
    std::string out = run([&] { raise_fatally(0xE0000004u, 0, 15, guest(arguments)); });
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_EQ(15u, cpu_read_u32(&cpu, g_calls[0].record + 16));
    // Argument i lies at 20 + 4 * i, so the last one, index 14, is at 76 and holds 0x100 + 14 =
    // 0x10E.
    EXPECT_EQ(0x10Eu, cpu_read_u32(&cpu, g_calls[0].record + 76));

    // A larger count (0xFFFFFFFF among them) is taken as 15, as on Windows: the exception is raised.
    for (uint32_t count : {16u, 0xFFFFFFFFu}) {
        g_calls.clear();
        // The frames are not linked again: raising leaves the chain as it was, and run() carries
        // its head over.
        out = run([&] { raise_fatally(0xE0000004u, 0, count, guest(arguments)); });
        ASSERT_EQ(2u, g_calls.size()) << count;
        EXPECT_EQ(15u, cpu_read_u32(&cpu, g_calls[0].record + 16));
        EXPECT_EQ(0x10Eu, cpu_read_u32(&cpu, g_calls[0].record + 76));
    }
}

TEST_F(Kernel32Seh, MissingArgumentsAndChainsStopOrCountAsNone)
{
    // A NULL array carries no arguments whatever the count.
    two_frames(0);
    std::string out = run([&] { raise_fatally(0xE0000005u, 0, 4, 0); });
    ASSERT_EQ(2u, g_calls.size());
    // Offset 16 is the argument count, which becomes 0 although 4 was passed.
    EXPECT_EQ(0u, cpu_read_u32(&cpu, g_calls[0].record + 16));

    // An array outside guest memory is refused before any handler runs.
    g_calls.clear();
    out = run([&] { raise_fatally(0xE0000005u, 0, 2, outside()); });
    EXPECT_TRUE(g_calls.empty());

    // No chain at all.
    tib->exception_list = 0;
    out = run([&] { raise_fatally(0xE0000005u, 0, 0, 0); });
    EXPECT_TRUE(g_calls.empty());
    // An empty chain has a message of its own, which tells it from a chain whose handlers all
    // declined.
    EXPECT_TRUE(contains(out, "_RaiseException: failed to get exception handler list\n")) << out;

    // A record outside guest memory ends the walk.
    tib->exception_list = outside();
    // The head is not 0, so this is not the empty chain above; the walk fails on reading the
    // record, before any handler is found.
    out = run([&] { raise_fatally(0xE0000005u, 0, 0, 0); });
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(contains(out, "Abort @ ")) << out;
}

TEST_F(Kernel32Seh, UnwindToTheSecondRecordCallsTheFirstWithTheUnwindingFlag)
{
    two_frames(0);
    auto* record = reinterpret_cast<uint32_t*>(block + 0x200);
    // 80 bytes is a whole exception record: 20 of header and 15 arguments of 4 bytes.
    std::memset(record, 0, 80);
    record[0] = 0xE0000006u;
    record[1] = 1;
    // The filler shows that the 0 expected below was really returned. The ReturnValue argument 5
    // is logged, but it is not the function's result here.
    uint32_t result = 0xAA;
    std::string out = run([&] { result = _RtlUnwind(outer, 0x401000, guest_ptr<void>(base, guest(record)), 5); });
    EXPECT_EQ(0u, result);
    // The target becomes the new head: the inner frame is removed, and the target's own handler is
    // not called.
    EXPECT_EQ(outer, tib->exception_list);
    ASSERT_EQ(1u, g_calls.size()) << out;
    EXPECT_EQ(g_handler_a, g_calls[0].handler);
    EXPECT_EQ(inner, g_calls[0].frame);
    // The handler gets the guest's own record, so the added flag is written into that record and
    // not into a copy.
    EXPECT_EQ(guest(record), g_calls[0].record);
    EXPECT_EQ(3u, g_calls[0].flags); // the given flags plus EXCEPTION_UNWINDING
    EXPECT_TRUE(contains(out, line("_RtlUnwind: TargetFrame=0x%08x, TargetIp=0x00401000, ReturnValue=0x00000005\n",
                                   outer)))
        << out;
}

TEST_F(Kernel32Seh, UnwindWithoutARecordPassesAnUnwindRecord)
{
    // A third frame gives the unwind two frames to remove. The first and third share handler_a, so
    // the checks below tell calls apart by their frame.
    const uint32_t third = guest(block + 0x120);
    link(inner, outer, g_handler_a);
    link(outer, third, g_handler_b);
    link(third, 0, g_handler_a);
    tib->exception_list = inner;
    run([&] { EXPECT_EQ(0u, _RtlUnwind(third, 0, guest_ptr<void>(), 0)); });
    EXPECT_EQ(third, tib->exception_list);
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_EQ(inner, g_calls[0].frame);
    EXPECT_EQ(outer, g_calls[1].frame);
    // 0xC0000027 is STATUS_UNWIND, the code of the record made when the caller passes none.
    EXPECT_EQ(0xC0000027u, g_calls[0].code);
    // Only the unwinding flag is set, since there is a target. An unwind to target 0 adds a second
    // flag, as the next test shows.
    EXPECT_EQ(2u, g_calls[0].flags);
    // Offset 12 is the exception address, filled with the return address found through EBP.
    EXPECT_EQ(RETURN_ADDRESS, cpu_read_u32(&cpu, g_calls[0].record + 12));
}

TEST_F(Kernel32Seh, UnwindThatFindsNoTargetLeavesTheChain)
{
    // The three chain ends differ only in what is logged: 0 is silent, while the other two words
    // are reported.
    const struct {
        uint32_t end;
        uint32_t target;
        bool warned;
    } cases[] = {
        {0, 0x12345678u, false},          // Next 0 before the target
        {0xFFFFFFFFu, 0x12345678u, true}, // end marker
        {0xCCCCCCCCu, 0x12345678u, true}, // uninitialised stack
    };
    for (const auto& c : cases) {
        two_frames(c.end);
        std::string out = run([&] { EXPECT_EQ(0u, _RtlUnwind(c.target, 0, guest_ptr<void>(), 0)); });
        EXPECT_EQ(inner, tib->exception_list);
        // The target is looked for before any handler runs. Otherwise the inner handler would have
        // been called and its frame removed before the search failed.
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(c.warned, contains(out, line("_RtlUnwind: exception_handlers=0x%08x\n", c.end))) << out;
    }
    // The head itself is never the target.
    two_frames(0);
    // The search compares each record's next word with the target, so the first record, to which
    // no other points, is not found although it is in the chain.
    run([&] { EXPECT_EQ(0u, _RtlUnwind(inner, 0, guest_ptr<void>(), 0)); });
    EXPECT_EQ(inner, tib->exception_list);
    EXPECT_TRUE(g_calls.empty());
    // A target of 0 removes a chain that ends with 0.
    run([&] { EXPECT_EQ(0u, _RtlUnwind(0, 0, guest_ptr<void>(), 0)); });
    // The last record's next word is 0 and so matches the target. Both frames are removed, and an
    // empty chain remains for the last step.
    EXPECT_EQ(0u, tib->exception_list);
    ASSERT_EQ(2u, g_calls.size());
    // 6 is 2 for unwinding plus 4 for an exit unwind, which is added because the target is 0.
    EXPECT_EQ(6u, g_calls[0].flags); // unwinding, exit unwind
    // Without a chain the unwind stops.
    std::string out = run([&] { EXPECT_THROW(_RtlUnwind(0, 0, guest_ptr<void>(), 0), vm_fatal_exception); });
    EXPECT_TRUE(contains(out, "_RtlUnwind: failed to get exception handler list\n")) << out;
}

TEST_F(Kernel32Seh, TheFilterIsReplacedAndCalledWithTheExceptionPointers)
{
    const uint32_t filter = thread_test::make_block(process, top_filter, "filter");
    // Called straight from the test, without a guest thread, because setting the filter does not
    // run it. A new process has none, hence the 0.
    std::string out = captured([&] { EXPECT_EQ(0u, _SetUnhandledExceptionFilter(filter)); });
    EXPECT_TRUE(contains(out, line("_SetUnhandledExceptionFilter: 0x00000000->0x%08x\n", filter))) << out;
    EXPECT_EQ(filter, process_get_unhandled_exception_filter(process));
    // The export removes 8 bytes, its return address and one argument. If it removed another
    // amount, the 0 chosen here would fail the comparison. The address 0x00405000 is only stored
    // and is replaced before the filter is run.
    captured([&] { EXPECT_EQ(filter, call("SetUnhandledExceptionFilter", {0x00405000}) == 8 ? cpu.eax : 0); });
    captured([&] { EXPECT_EQ(0x00405000u, _SetUnhandledExceptionFilter(filter)); });

    // The test does not fill in this memory: what matters is that the filter receives the same
    // address.
    const uint32_t pointers = guest(block + 0x300);
    uint32_t result = 0;
    run([&] { result = _UnhandledExceptionFilter(guest_ptr<const uint32_t>(base, pointers)); });
    // The filter's answer is handed back unchanged.
    EXPECT_EQ(0xFFFFFFFFu, result);
    EXPECT_EQ(1u, g_filter_calls);
    EXPECT_EQ(pointers, g_filter_argument);
}

TEST_F(Kernel32Seh, WithoutAFilterTheRecordIsLoggedAndTheThreadStops)
{
    auto* record = reinterpret_cast<uint32_t*>(block + 0x200);
    // Code, flags, nested record, address, a count of 2 and two arguments, in the layout of an
    // exception record.
    const uint32_t fields[] = {0xE0000007u, 1, 0, 0x00401111, 2, 0xAB, 0xCD};
    std::memcpy(record, fields, sizeof fields);
    auto* pointers = reinterpret_cast<uint32_t*>(block + 0x300);
    // The guest passes a pair of pointers, first the record, then the context. The context is left
    // null, and the record is still logged.
    pointers[0] = guest(record);
    pointers[1] = 0;
    std::string out = run([&] {
        EXPECT_THROW(_UnhandledExceptionFilter(guest_ptr<const uint32_t>(base, guest(pointers))), vm_fatal_exception);
    });
    // The labels are padded to one width, so the expected texts depend on the number of blanks.
    for (const char* text :
         {"_UnhandledExceptionFilter:    Code=0xe0000007\n", "_UnhandledExceptionFilter:   Flags=0x00000001\n",
          "_UnhandledExceptionFilter:  Record=0x00000000\n", "_UnhandledExceptionFilter: Address=0x00401111\n",
          "_UnhandledExceptionFilter: Info[0]=0x000000ab\n", "_UnhandledExceptionFilter: Info[1]=0x000000cd\n"}) {
        EXPECT_TRUE(contains(out, text)) << text << out;
    }
    // The count of 2 limits the list, so the slot after it is not logged.
    EXPECT_FALSE(contains(out, "Info[2]")) << out;
    // Pointers that do not lead to a record stop as well.
    out = run([&] {
        EXPECT_THROW(_UnhandledExceptionFilter(guest_ptr<const uint32_t>(base, outside())), vm_fatal_exception);
    });
    // Nothing of a record may be logged here, because the pair of pointers itself cannot be read.
    EXPECT_FALSE(contains(out, "Code=")) << out;
}

} // namespace

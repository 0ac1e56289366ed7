// Faults told apart: guest code run through the handler library faults as the guest CPU
// error (a divide whose quotient overflows is "Integer overflow", a zero divisor
// "Integer division by zero", whatever the operand's width or form), while a fault in
// host code is reported as a host fault with its host location. A fault inside the heap,
// taken while the memory lock is held, leaves the lock free for the other threads.
#include "codegen_support.h"

#include "vm/fault.h"
#include "vm/memory/memory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;

namespace {

class FaultHost : public codegen_test::CodegenFixture {
protected:
    // Runs guest code under a recovery point; the fatal message it ends with.
    std::string run_to_fault(const std::vector<uint8_t>& code)
    {
        uint32_t start = place(code);
        run_start = start;
        testing::internal::CaptureStderr();
        EXPECT_THROW(fault_run_guarded(
                         [](void* self) -> uint32_t {
                             auto* fixture = static_cast<FaultHost*>(self);
                             fixture->call(fixture->run_start);
                             return 0;
                         },
                         this),
                     vm_fatal_exception);
        log = testing::internal::GetCapturedStderr();
        return vm_get_fatal_message();
    }

    uint32_t run_start = 0;
    std::string log;
};

constexpr uint8_t RET = 0xC3;

} // namespace

TEST_F(FaultHost, DivideErrorsOfGuestCodeAreOverflowOrDivisionByZero)
{
    struct divide_case {
        const char* what;
        std::vector<uint8_t> code;
        const char* message;
    };
    const divide_case cases[] = {
        // mov eax, 0x80000000; cdq; mov ecx, -1; idiv ecx
        {"idiv r32 of INT_MIN by -1", {0xB8, 0, 0, 0, 0x80, 0x99, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0xF9, RET},
         "Integer overflow @ 0x"},
        // mov eax, 5; cdq; xor ecx, ecx; idiv ecx
        {"idiv r32 by zero", {0xB8, 5, 0, 0, 0, 0x99, 0x31, 0xC9, 0xF7, 0xF9, RET}, "Integer division by zero @ 0x"},
        // push -1; mov eax, 0x80000000; cdq; idiv dword [esp]
        {"idiv m32 of INT_MIN by -1", {0x6A, 0xFF, 0xB8, 0, 0, 0, 0x80, 0x99, 0xF7, 0x3C, 0x24, RET},
         "Integer overflow @ 0x"},
        // push 0; mov eax, 7; cdq; idiv dword [esp]
        {"idiv m32 by zero", {0x6A, 0x00, 0xB8, 7, 0, 0, 0, 0x99, 0xF7, 0x3C, 0x24, RET},
         "Integer division by zero @ 0x"},
        // mov edx, 1; xor eax, eax; mov ecx, 1; div ecx (quotient 2^32)
        {"div r32 with a quotient too large", {0xBA, 1, 0, 0, 0, 0x31, 0xC0, 0xB9, 1, 0, 0, 0, 0xF7, 0xF1, RET},
         "Integer overflow @ 0x"},
        // mov ax, 0x8000; cwd; mov cx, -1; idiv cx
        {"idiv r16 of -32768 by -1", {0x66, 0xB8, 0, 0x80, 0x66, 0x99, 0x66, 0xB9, 0xFF, 0xFF, 0x66, 0xF7, 0xF9, RET},
         "Integer overflow @ 0x"},
        // mov ax, 0x0100; mov bl, 1; idiv bl (quotient 256)
        {"idiv r8 with a quotient too large", {0x66, 0xB8, 0, 1, 0xB3, 1, 0xF6, 0xFB, RET}, "Integer overflow @ 0x"},
        // mov ax, 0x0100; mov bl, 0; idiv bl
        {"idiv r8 by zero", {0x66, 0xB8, 0, 1, 0xB3, 0, 0xF6, 0xFB, RET}, "Integer division by zero @ 0x"},
    };
    for (const divide_case& c : cases) {
        vm_state_reset();
        std::string message = run_to_fault(c.code);
        EXPECT_NE(message.find(std::string("x86 CPU Emulation Error: ") + c.message), std::string::npos)
            << c.what << ": " << message;
    }
}

TEST_F(FaultHost, AGuestStoreOutsideItsSpaceIsAGuestAccessViolation)
{
    // mov dword [0x7ffffff0], eax
    std::string message = run_to_fault({0xA3, 0xF0, 0xFF, 0xFF, 0x7F, RET});
    EXPECT_NE(message.find("x86 CPU Emulation Error: Access violation @ 0x"), std::string::npos) << message;
    EXPECT_EQ(log.find("host fault"), std::string::npos) << log;
}

TEST_F(FaultHost, AGuestStoreIntoTheProcessRecordIsAGuestAccessViolation)
{
    const uint32_t id = process_get_id(process);
    // mov dword [0x1000], eax: the record's id
    cpu->eax = 0x41414141;
    std::string message = run_to_fault({0xA3, 0x00, 0x10, 0x00, 0x00, RET});
    EXPECT_NE(message.find("x86 CPU Emulation Error: Access violation @ 0x"), std::string::npos) << message;
    EXPECT_EQ(id, process->id);
    // The host still stores the record's fields.
    process_set_entry_point(process, 0x00401234);
    EXPECT_EQ(0x00401234u, process->entry_point);
}

namespace {

volatile uint8_t* g_bad = nullptr;

uint32_t fault_in_host_code(cpu_context*, uint8_t*, uint32_t)
{
    *g_bad = 1;
    return 0;
}

} // namespace

TEST_F(FaultHost, AFaultInHostCodeIsAHostFaultWithItsLocation)
{
    // A host function that a thunk block calls writes into the reservation's guard.
    g_bad = memory_get_base() - 64;
    uint32_t thunk = block(fault_in_host_code, "fault_in_host_code");
    std::vector<uint8_t> direct = {0xB8}; // mov eax, thunk; call eax; ret
    codegen_test::CodegenFixture::put32(direct, thunk);
    direct.insert(direct.end(), {0xFF, 0xD0, RET});
    std::string message = run_to_fault(direct);
    EXPECT_NE(message.find("Internal Error: host fault in "), std::string::npos) << message;
    EXPECT_EQ(message.find("Access violation"), std::string::npos) << message;
    EXPECT_NE(log.find("host fault in "), std::string::npos) << log;
    EXPECT_NE(log.find("signal 11"), std::string::npos) << log;
}

// A fault in host code that holds the memory lock (the heap, the page table) must not leave
// the lock held, or every other thread (and the thread-exit destructors) would wait on it for
// good. Run in a child so that a lock left held ends the child instead of hanging the test.
TEST_F(FaultHost, AFaultUnderTheMemoryLockLeavesTheLockFree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Host code that holds the memory lock reads a page that is reserved, not committed.
            page_owner* owner = memory_create_owner(u"fault under the lock");
            void* reserved = owner != nullptr ? page::reserve(owner, 4096, nullptr, false) : nullptr;
            if (reserved == nullptr) {
                std::_Exit(3);
            }
            try {
                fault_run_guarded(
                    [](void* data) -> uint32_t {
                        memory_lock();
                        return *static_cast<volatile uint32_t*>(data);
                    },
                    reserved);
                std::_Exit(4); // no fault at all
            } catch (vm_fatal_exception) {
            }
            std::atomic<bool> done{false};
            std::thread other([&done] {
                memory_lock();
                memory_unlock();
                done = true;
            });
            for (int i = 0; i < 500 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!done) {
                std::_Exit(6); // the lock stayed held
            }
            other.join();
            if (std::string(vm_get_fatal_message()).find("host fault in ") == std::string::npos) {
                std::_Exit(5);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

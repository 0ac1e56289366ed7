// A small machine for the interpreter's unit tests: a CPU state over the real guest
// reservation, one read-write block of guest pages holding code, data and a stack, and
// helpers that place instruction bytes and run them through x86_interpret.
#pragma once

#include "vm/cpu/cpu.h"
#include "vm/cpu/x86/cpu_int/x86_interp.h"
#include "vm/memory/memory.h"
#include "vm/vm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

namespace x86_test {

using namespace ruk::vm;

// Guest memory for the whole test program.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        vm_state_reset(); // this thread is the main thread: fatal errors unwind here
        ASSERT_EQ(0, memory_init());
    }
    void TearDown() override
    {
        memory_shutdown();
        SDL_Quit();
    }
};

// Layout of the machine's block (guest addresses are block + offset).
constexpr uint32_t BLOCK_SIZE = 0x40000;
constexpr uint32_t CODE_OFFSET = 0x1000;
constexpr uint32_t DATA_OFFSET = 0x20000;
constexpr uint32_t STACK_OFFSET = 0x3F000; // initial ESP

class Machine {
public:
    Machine()
    {
        static page_owner* owner = memory_create_owner(u"x86 interpreter test");
        owner_ = owner;
        host_ = static_cast<uint8_t*>(page::allocate(owner_, BLOCK_SIZE, nullptr, false, PAGE_PROTECTION_READWRITE));
        base_ = memory_get_base();
        cpu = static_cast<cpu_context*>(::operator new(sizeof(cpu_context), std::align_val_t{64}));
        reset();
    }
    ~Machine()
    {
        ::operator delete(static_cast<void*>(cpu), std::align_val_t{64});
        if (host_ != nullptr) {
            page::free(owner_, host_);
        }
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // A fresh CPU state without callbacks (branch check answers true).
    void reset(const x86_callbacks* callbacks = nullptr)
    {
        std::memset(cpu, 0, sizeof *cpu);
        ASSERT_EQ(0, x86_init_context(cpu, base_, &buffers_, this, callbacks));
        std::memset(host_, 0, BLOCK_SIZE);
        cpu->eip = code();
        cpu->esp = stack();
    }

    bool ready() const { return host_ != nullptr; }
    uint8_t* base() const { return base_; }
    uint32_t block() const { return static_cast<uint32_t>(host_ - base_); }
    uint32_t code() const { return block() + CODE_OFFSET; }
    uint32_t data() const { return block() + DATA_OFFSET; }
    uint32_t stack() const { return block() + STACK_OFFSET; }

    // Places the bytes at the code address (or `at`) and points EIP at them.
    void load(std::initializer_list<uint8_t> bytes) { load_at(code(), bytes); }
    void load_at(uint32_t address, std::initializer_list<uint8_t> bytes)
    {
        std::vector<uint8_t> copy(bytes);
        std::memcpy(host(address), copy.data(), copy.size());
        cpu->eip = address;
    }
    void load_vector(const std::vector<uint8_t>& bytes)
    {
        std::memcpy(host(code()), bytes.data(), bytes.size());
        cpu->eip = code();
    }

    void step(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            x86_interpret(cpu);
        }
    }

    uint8_t* host(uint32_t address) const { return base_ + static_cast<int32_t>(address); }

    template <typename T>
    T read(uint32_t address) const
    {
        T value;
        std::memcpy(&value, host(address), sizeof value);
        return value;
    }
    template <typename T>
    void write(uint32_t address, T value)
    {
        std::memcpy(host(address), &value, sizeof value);
    }

    cpu_context* cpu = nullptr;

private:
    page_owner* owner_ = nullptr;
    uint8_t* host_ = nullptr;
    uint8_t* base_ = nullptr;
    uint64_t buffers_ = 0;
};

// Runs the instruction and returns the fault code it threw (deleting the integer-unit
// record), or `none` when it did not fault.
constexpr int64_t NO_FAULT = 0x100000000ll;
inline int64_t run_for_fault(Machine& machine)
{
    try {
        machine.step();
    } catch (x86_exception_t* fault) {
        int64_t code = fault->code;
        if (fault != x86_context_exception(machine.cpu)) {
            delete fault;
        }
        return code;
    }
    return NO_FAULT;
}

// The bit image of a double.
inline uint64_t bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

// The tag an x87 register keeps for a value: 0 valid, 1 zero, 2 special (NaN, infinity, denormal).
inline uint32_t class_tag(double d)
{
    if (d == 0.0) {
        return 1;
    }
    return std::fpclassify(d) == FP_NORMAL ? 0 : 2;
}

// The instruction `escape` /reg with the absolute memory operand [address] (ModRM mod 0, rm 5, disp32).
inline std::vector<uint8_t> mem_operand(uint8_t escape, unsigned reg, uint32_t address)
{
    return {escape,
            static_cast<uint8_t>(0x05 | (reg << 3)),
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 24)};
}

// The byte sequences one after the other.
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

} // namespace x86_test

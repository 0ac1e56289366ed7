// Export thunks of the built-in DLLs, generated from the implementations' signatures.
//
// A built-in DLL writes its implementations as plain host functions, for example
//     uint32_t _GetTickCount();
//     int32_t _lstrcmpA(guest_ptr<const char> a, guest_ptr<const char> b);
// and lists its exports declaratively:
//     const vm::export_row exports[] = {
//         EXPORT_STDCALL(kernel32, GetTickCount),
//         EXPORT_STDCALL(kernel32, lstrcmpA),
//         EXPORT_END(kernel32),
//     };
// The row's thunk reads the arguments from the guest stack by their types (argument k at
// guest ESP + 4k; 64-bit and double arguments take two words), traces the call, calls the
// implementation, stores the result in EAX (EDX:EAX for a 64-bit result) and returns the
// bytes the run loop pops: 4 x (argument words + 1) for stdcall, 4 for cdecl.
//
// Argument types: integers and enums of up to 32 bits, bool, 64-bit integers, float, double,
// `guest_ptr<T>` for a guest address, and `guest_varargs` as the last parameter of a variadic
// export (the guest address of the first variable argument), and the argument types of
// dll/guest_args.h that read a guest string or name before the implementation runs
// (`guest_text`, `guest_name`). A raw host pointer is never built from a guest word:
// guest_ptr converts through the checked guest-to-host conversion only when the
// implementation asks for the host address.
//
// A refusable argument (a type that declares `using thunk_refusable = void;`, such as the
// typed `this` of a COM method, com_this in ruk/com.h) takes one word and is made by its
// `static T from_word(uint32_t word)`. When its `accepted()` is false the implementation is
// not called: the call returns the argument's `refusal()` in EAX.
#pragma once

#include "dll/dll.h"
#include "dll/todo.h"
#include "platform/libc.h"
#include "vm/cpu/cpu_context.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/module_builtin.h"
#include "vm/process.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace ruk::dll {

// A guest address of a T in the process whose memory base it carries.
template <typename T>
class guest_ptr {
public:
    guest_ptr() = default;
    guest_ptr(uint8_t* memory_base, uint32_t address) : base_(memory_base), address_(address) {}

    uint32_t address() const { return address_; }
    uint8_t* memory_base() const { return base_; }
    bool is_null() const { return address_ == 0; }

    // Host address of `count` consecutive objects, or NULL when the pointer is null or the
    // range does not lie wholly in committed guest memory that can be read (and written,
    // for a pointer to non-const) (logged).
    T* get(uint32_t count = 1) const
    {
        if (address_ == 0 || base_ == nullptr) {
            return nullptr;
        }
        constexpr uint64_t element = element_size();
        const uint64_t bytes = element * (count == 0 ? 1 : count);
        // The accessible range lies in the usable space, so the address is a valid offset:
        // the host address is the base plus the signed offset, as guest_to_host makes it.
        uint8_t* host = base_ + static_cast<int32_t>(address_);
        if (bytes > 0xFFFFFFFFull ||
            !vm::memory_is_accessible(host, static_cast<uint32_t>(bytes), !std::is_const_v<T>)) {
            LOG_W("invalid offset %p\n", reinterpret_cast<void*>(static_cast<uintptr_t>(address_)));
            return nullptr;
        }
        return reinterpret_cast<T*>(host);
    }

    // The guest address `count` elements further on.
    guest_ptr operator+(uint32_t count) const
    {
        return guest_ptr(base_, address_ + static_cast<uint32_t>(element_size() * count));
    }

private:
    static constexpr uint64_t element_size()
    {
        if constexpr (std::is_void_v<T>) {
            return 1;
        } else {
            return sizeof(T);
        }
    }

    uint8_t* base_ = nullptr;
    uint32_t address_ = 0;
};

// The variable part of a variadic export: the guest address of its first word.
struct guest_varargs {
    uint32_t address;
};

enum class call_convention { stdcall_convention, cdecl_convention };

// A string usable as a template argument (the names a thunk traces with).
template <size_t N>
struct fixed_string {
    constexpr fixed_string(const char (&text)[N])
    {
        for (size_t i = 0; i < N; ++i) {
            value[i] = text[i];
        }
    }
    char value[N];
};

namespace thunk_detail {

template <typename T>
struct is_guest_ptr : std::false_type {};
template <typename T>
struct is_guest_ptr<guest_ptr<T>> : std::true_type {};
// One guest word read into a value made from the memory base and the word: guest_ptr, and
// the string and name arguments of dll/guest_args.h (which specialises this for them).
template <typename T>
struct is_guest_word : is_guest_ptr<T> {};

template <typename T>
concept refusable_argument = requires { typename std::remove_cvref_t<T>::thunk_refusable; };

// Guest stack words an argument of type T takes.
template <typename T>
constexpr uint32_t argument_words()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, guest_varargs>) {
        return 0;
    } else if constexpr (is_guest_word<U>::value || refusable_argument<U>) {
        return 1;
    } else if constexpr (std::is_same_v<U, double>) {
        return 2;
    } else if constexpr (std::is_same_v<U, float>) {
        return 1;
    } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
        static_assert(sizeof(U) <= 8, "unsupported integer argument");
        return sizeof(U) == 8 ? 2 : 1;
    } else {
        static_assert(sizeof(U) == 0, "a thunk argument must be an integer, enum, float, double, guest_ptr, "
                                      "guest_text, guest_name, guest_varargs or a refusable argument (never a "
                                      "host pointer)");
        return 0;
    }
}

struct frame {
    vm::cpu_context* cpu;
    uint8_t* memory_base;
    uint32_t esp;
    uint32_t fixed_words; // argument words before the variable part
};

inline uint32_t stack_word(const frame& f, uint32_t index)
{
    // Argument k (from 1) lies at ESP + 4k; guest addresses are signed offsets from the base.
    uint32_t word;
    ruk::libc::memcpy(&word, f.memory_base + static_cast<int32_t>(f.esp + 4 * index), sizeof word);
    return word;
}

// Reads the argument of type T whose first word is argument word `index` (from 1), as a value
// (an implementation that takes a `const&` gets the thunk's own copy).
template <typename T>
std::remove_cvref_t<T> read_argument(const frame& f, uint32_t index)
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, guest_varargs>) {
        // The run loop sets EBP = ESP for the call, so the variable part follows the return
        // address and the fixed words.
        return guest_varargs{f.cpu->ebp + 4 + 4 * f.fixed_words};
    } else if constexpr (is_guest_word<U>::value) {
        return U(f.memory_base, stack_word(f, index));
    } else if constexpr (refusable_argument<U>) {
        return U::from_word(stack_word(f, index));
    } else if constexpr (std::is_same_v<U, double>) {
        uint64_t bits = uint64_t{stack_word(f, index)} | (uint64_t{stack_word(f, index + 1)} << 32);
        return std::bit_cast<double>(bits);
    } else if constexpr (std::is_same_v<U, float>) {
        return std::bit_cast<float>(stack_word(f, index));
    } else if constexpr (std::is_same_v<U, bool>) {
        return stack_word(f, index) != 0;
    } else if constexpr (sizeof(U) == 8) {
        uint64_t bits = uint64_t{stack_word(f, index)} | (uint64_t{stack_word(f, index + 1)} << 32);
        return static_cast<U>(bits);
    } else if constexpr (std::is_enum_v<U>) {
        return static_cast<U>(static_cast<std::underlying_type_t<U>>(stack_word(f, index)));
    } else {
        return static_cast<U>(stack_word(f, index));
    }
}

// Stores an implementation's result in the guest registers; returns the 32-bit EAX value.
template <typename R>
uint32_t store_result(vm::cpu_context* cpu, R value)
{
    using U = std::remove_cvref_t<R>;
    static_assert(!std::is_floating_point_v<U>, "floating-point results go on the x87 stack, not through EAX");
    uint32_t eax;
    if constexpr (is_guest_ptr<U>::value) {
        eax = value.address();
    } else if constexpr (std::is_same_v<U, bool>) {
        eax = value ? 1u : 0u;
    } else if constexpr (std::is_enum_v<U>) {
        return store_result(cpu, static_cast<std::underlying_type_t<U>>(value));
    } else if constexpr (sizeof(U) == 8) {
        eax = static_cast<uint32_t>(static_cast<uint64_t>(value));
        cpu->edx = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
    } else if constexpr (std::is_signed_v<U>) {
        eax = static_cast<uint32_t>(static_cast<int32_t>(value));
    } else {
        eax = static_cast<uint32_t>(value);
    }
    cpu->eax = eax;
    return eax;
}

template <typename Signature>
struct signature_of;
template <typename R, typename... A>
struct signature_of<R (*)(A...)> {
    using result = R;
    static constexpr uint32_t count = sizeof...(A);
    static constexpr uint32_t words = (0u + ... + argument_words<A>());

    // First stack word (from 1) of each argument.
    static constexpr auto first_words()
    {
        struct table {
            uint32_t value[sizeof...(A) + 1];
        } t{};
        uint32_t next = 1;
        uint32_t i = 0;
        ((t.value[i++] = next, next += argument_words<A>()), ...);
        (void)next;
        (void)i;
        return t;
    }

    static constexpr bool varargs_last()
    {
        constexpr bool is_varargs[] = {false, std::is_same_v<std::remove_cvref_t<A>, guest_varargs>...};
        for (size_t i = 1; i + 1 < sizeof is_varargs; ++i) {
            if (is_varargs[i]) {
                return false;
            }
        }
        return true;
    }
};

// The arguments of a call with a refusable one, each made in its place (an aggregate, so
// that the value read is not copied again the way a tuple would move it in).
template <size_t I, typename T>
struct argument_slot {
    T value;
};
template <typename Indices, typename... T>
struct argument_slots;
template <size_t... I, typename... T>
struct argument_slots<std::index_sequence<I...>, T...> : argument_slot<I, T>... {};

} // namespace thunk_detail

// The thunk of one export: `Impl` called with the guest arguments, traced under `Dll` and
// `Api`, popping as `Convention` says.
template <auto Impl, call_convention Convention, fixed_string Dll, fixed_string Api>
uint32_t thunk(vm::cpu_context* cpu, uint8_t* memory_base, uint32_t esp)
{
    using sig = thunk_detail::signature_of<decltype(Impl)>;
    static_assert(sig::varargs_last(), "guest_varargs must be the last parameter");
    constexpr uint32_t words = sig::words;
    const auto* stack = reinterpret_cast<const uint32_t*>(memory_base + static_cast<int32_t>(esp));
    const thunk_detail::frame f{cpu, memory_base, esp, words};

    if (vm::dll_trace_any()) {
        vm::dll_trace_call(Dll.value, Api.value, words, stack);
    }
    uint32_t result = 0;
    [&]<typename R, typename... A>(R (*)(A...)) {
        constexpr auto first = sig::first_words();
        [&]<size_t... I>(std::index_sequence<I...>) {
            if constexpr ((thunk_detail::refusable_argument<A> || ...)) {
                // Every argument is read in order; the first refusable one that is refused
                // gives the result and the implementation does not run.
                thunk_detail::argument_slots<std::index_sequence<I...>, std::remove_cvref_t<A>...> arguments{
                    {thunk_detail::read_argument<A>(f, first.value[I])}...};
                const auto argument = [&]<size_t J, typename T>() -> std::remove_cvref_t<T>& {
                    return static_cast<thunk_detail::argument_slot<J, std::remove_cvref_t<T>>&>(arguments).value;
                };
                bool accepted = true;
                uint32_t refusal = 0;
                (
                    [&] {
                        if constexpr (thunk_detail::refusable_argument<A>) {
                            if (accepted && !argument.template operator()<I, A>().accepted()) {
                                accepted = false;
                                refusal = argument.template operator()<I, A>().refusal();
                            }
                        }
                    }(),
                    ...);
                if (!accepted) {
                    result = thunk_detail::store_result(cpu, refusal);
                } else if constexpr (std::is_void_v<R>) {
                    Impl(std::move(argument.template operator()<I, A>())...);
                    cpu->eax = 0;
                } else {
                    result = thunk_detail::store_result(cpu, Impl(std::move(argument.template operator()<I, A>())...));
                }
            } else if constexpr (std::is_void_v<R>) {
                Impl(thunk_detail::read_argument<A>(f, first.value[I])...);
                cpu->eax = 0;
            } else {
                result = thunk_detail::store_result(cpu, Impl(thunk_detail::read_argument<A>(f, first.value[I])...));
            }
        }(std::index_sequence_for<A...>{});
    }(Impl);
    if (vm::dll_trace_any()) {
        vm::dll_trace_return(Dll.value, Api.value, result, words, stack);
    }

    if constexpr (Convention == call_convention::stdcall_convention) {
        return 4 * (words + 1);
    } else {
        return 4;
    }
}

} // namespace ruk::dll

// ---------------------------------------------------------------------------------------
// Rows of a DLL's export list. `short_name` is the DLL's short name (kernel32), `name` the
// export; the implementation is `_name`, found in the scope of the list.

#define RUK_EXPORT_ROW(short_name, row_name, ordinal, impl, convention, trace_dll, trace_api)                       \
    ::ruk::vm::export_row                                                                                         \
    {                                                                                                             \
        ::ruk::vm::THUNK_BLOCK_MAGIC, static_cast<uint16_t>(ordinal), 0, #short_name, row_name,                   \
            &::ruk::dll::thunk<impl, ::ruk::dll::call_convention::convention, trace_dll, trace_api>               \
    }

// A stdcall export (pops its arguments) and a cdecl export (the caller pops).
#define EXPORT_STDCALL(short_name, name)                                                                           \
    RUK_EXPORT_ROW(short_name, #name, 0xFFFF, &_##name, stdcall_convention, #short_name, #name)
#define EXPORT_CDECL(short_name, name)                                                                             \
    RUK_EXPORT_ROW(short_name, #name, 0xFFFF, &_##name, cdecl_convention, #short_name, #name)
// The same at a fixed ordinal.
#define EXPORT_STDCALL_ORDINAL(short_name, name, ordinal)                                                          \
    RUK_EXPORT_ROW(short_name, #name, ordinal, &_##name, stdcall_convention, #short_name, #name)
#define EXPORT_CDECL_ORDINAL(short_name, name, ordinal)                                                            \
    RUK_EXPORT_ROW(short_name, #name, ordinal, &_##name, cdecl_convention, #short_name, #name)
// An export without implementation: calling it is the run loop's "Failed to call".
#define EXPORT_UNBOUND(short_name, name)                                                                           \
    ::ruk::vm::export_row { ::ruk::vm::THUNK_BLOCK_MAGIC, 0xFFFF, 0, #short_name, #name, nullptr }
#define EXPORT_UNBOUND_NAMED(short_name, row_name)                                                                 \
    ::ruk::vm::export_row { ::ruk::vm::THUNK_BLOCK_MAGIC, 0xFFFF, 0, #short_name, row_name, nullptr }
#define EXPORT_UNBOUND_ORDINAL(short_name, name, ordinal)                                                          \
    ::ruk::vm::export_row                                                                                         \
    {                                                                                                             \
        ::ruk::vm::THUNK_BLOCK_MAGIC, static_cast<uint16_t>(ordinal), 0, #short_name, #name, nullptr              \
    }
// A data export of `size` bytes (a heap block of its own in each process).
#define EXPORT_DATA(short_name, name, size)                                                                        \
    ::ruk::vm::export_row                                                                                         \
    {                                                                                                             \
        ::ruk::vm::THUNK_BLOCK_DATA, static_cast<uint16_t>(size), 0, #short_name, #name, nullptr                  \
    }
// The row that ends every list.
#define EXPORT_END(short_name)                                                                                     \
    ::ruk::vm::export_row { ::ruk::vm::THUNK_BLOCK_MAGIC, 0xFFFF, 0, #short_name, nullptr, nullptr }
// The number of exports a list holds, its end row not counted, checked at compile time:
// a row added or lost without the count following it stops the build. One line below
// every list:
//     EXPORT_COUNT(exports, 411);
#define EXPORT_COUNT(list, count)                                                                                  \
    static_assert(sizeof(list) == ((count) + 1) * sizeof(::ruk::vm::export_row),                                  \
                  "the export list does not hold " #count " exports and the end row")

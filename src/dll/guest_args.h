// The guest-argument layer every built-in DLL shares: the last error, the checks of guest
// buffers before the host reads or writes them, the one page-by-page walk of a zero-terminated
// guest string and the readers over it, the rule for pointer arguments that cannot be used,
// and the thunk argument types of strings and names read before the implementation runs.
//
// Guest buffers are outside input: a guest address reaches host memory only after the whole
// range the host touches has been checked, for writing when the host writes it.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/error.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace ruk::dll {

// The last error of the calling guest thread (its TEB word); nothing without a guest thread.
void set_last_error(uint32_t value);

// ---- Pointer arguments that cannot be used ----

// The error of a pointer argument the call cannot use: a NULL pointer is
// ERROR_INVALID_PARAMETER, an address that names no usable guest memory ERROR_NOACCESS.
constexpr uint32_t pointer_error(uint32_t address)
{
    return address == 0 ? ERROR_INVALID_PARAMETER : ERROR_NOACCESS;
}
// Sets that error as the last error.
inline void set_pointer_error(uint32_t address)
{
    set_last_error(pointer_error(address));
}

// The host address of `count` objects at a pointer argument (writable unless T is const;
// bytes for a pointer to void); NULL after set_pointer_error when it is NULL or the range is
// not usable guest memory.
template <typename T>
auto* checked_argument(guest_ptr<T> argument, uint32_t count = 1)
{
    if constexpr (std::is_void_v<T>) {
        using byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
        return checked_argument(guest_ptr<byte>(argument.memory_base(), argument.address()), count);
    } else {
        T* host = argument.get(count);
        if (host == nullptr) {
            set_pointer_error(argument.address());
        }
        return host;
    }
}

// ---- Guest buffers ----

// True when [address, address + size) lies in guest memory and every page of it is committed
// for reading (a size of 0 checks the first byte); false for address 0.
bool guest_range_committed(const uint8_t* memory_base, uint32_t address, uint32_t size);
// The same for writing: every page committed with write access. A buffer the host writes is
// checked with this one.
bool guest_range_writable(const uint8_t* memory_base, uint32_t address, uint32_t size);

// Copies `size` bytes between the calling process's guest memory and the host, after the
// whole range is checked (for writing when the guest side is written); false, with nothing
// copied, when it is not usable guest memory.
bool guest_copy_in(uint32_t address, void* out, uint32_t size);
bool guest_copy_out(uint32_t address, const void* in, uint32_t size);
// The same for one structure of a Windows layout.
template <typename T>
bool guest_load(uint32_t address, T* value)
{
    return guest_copy_in(address, value, sizeof(T));
}
template <typename T>
bool guest_store(uint32_t address, const T& value)
{
    return guest_copy_out(address, &value, sizeof(T));
}

// ---- Scratch on the guest stack ----

// Blocks on the calling thread's guest stack for a call into guest code that reads its
// arguments in guest memory (a driver procedure, a guest COM method): ESP is lowered for each
// block and put back when the scratch goes out of scope.
class guest_stack_scratch {
public:
    guest_stack_scratch();
    ~guest_stack_scratch();
    guest_stack_scratch(const guest_stack_scratch&) = delete;
    guest_stack_scratch& operator=(const guest_stack_scratch&) = delete;
    // `size` bytes, zeroed: the host pointer (NULL without a guest thread), and the guest
    // address in *guest (0 without one).
    void* alloc(uint32_t size, uint32_t* guest = nullptr);
    template <typename T>
    T* get(uint32_t* guest)
    {
        return static_cast<T*>(alloc(sizeof(T), guest));
    }

private:
    vm::thread_context* thread_;
    uint32_t saved_esp_ = 0;
    bool valid_ = false;
};

// ---- Guest strings ----

// The one walk over a zero-terminated guest string of `unit_size`-byte units (1 or 2): its
// length in units, found page by page so that no page after the terminator's is touched; the
// search stops after `limit` units (the length is then `limit`). False for address 0, and
// (logged) when a unit searched does not lie in readable guest memory.
bool guest_text_length(const uint8_t* memory_base, uint32_t address, uint32_t unit_size, uint32_t limit,
                       uint32_t* length);
// The same on a byte string.
bool guest_strlen(guest_ptr<const char> text, uint32_t* length, uint32_t limit = 0xFFFFFFFFu);

// The host address of the zero-terminated string at `text` when all of it, terminator
// included, lies in guest memory within `limit` characters; NULL (logged) otherwise.
const char* guest_string(guest_ptr<const char> text, uint32_t limit = 0x10000);
const char16_t* guest_wstring(guest_ptr<const char16_t> text, uint32_t limit = 0x10000);

// Guest text copied into host memory (ANSI text as UTF-16 through the current code page),
// read without touching bytes outside committed guest memory; false (logged) for address 0,
// an unusable address or text longer than `limit` units.
bool guest_text_to_host(guest_ptr<const char> text, std::u16string* out, uint32_t limit = 0x8000);
bool guest_text_to_host(guest_ptr<const char16_t> text, std::u16string* out, uint32_t limit = 0x8000);
// The bytes of an ANSI string as they stand, with the same rules.
bool guest_text_to_host(guest_ptr<const char> text, std::string* out, uint32_t limit = 0x8000);

// ANSI text as UTF-16 through the current code page; false (logged) when it does not convert.
bool ansi_to_utf16(const std::string& text, std::u16string* out);

// ---- Thunk argument types ----

// A guest string argument, read whole into host memory before the implementation runs: the
// text up to its terminator when that comes within `Limit` units, read as guest_text_to_host
// reads. `ok()` is false for a NULL pointer, an unusable address or a longer text; the
// call then fails with error() (ERROR_INVALID_PARAMETER for NULL, else ERROR_NOACCESS) or the
// error its own rule gives.
template <typename Char, uint32_t Limit = 0x8000>
class guest_text {
    static_assert(std::is_same_v<Char, char> || std::is_same_v<Char, char16_t>, "guest text is ANSI or UTF-16");

public:
    guest_text() = default;
    guest_text(guest_ptr<const Char> text) : guest_text(text.memory_base(), text.address()) {}
    guest_text(uint8_t* memory_base, uint32_t address) : address_(address)
    {
        ok_ = guest_text_to_host(guest_ptr<const Char>(memory_base, address), &text_, Limit);
    }

    uint32_t address() const { return address_; }
    bool is_null() const { return address_ == 0; }
    bool ok() const { return ok_; }
    uint32_t error() const { return pointer_error(address_); }
    // The text read (empty unless ok()).
    const std::basic_string<Char>& text() const { return text_; }
    const Char* c_str() const { return text_.c_str(); }
    // The text as UTF-16 (ANSI through the current code page).
    std::u16string utf16() const
    {
        if constexpr (std::is_same_v<Char, char16_t>) {
            return text_;
        } else {
            std::u16string wide;
            ansi_to_utf16(text_, &wide);
            return wide;
        }
    }

private:
    uint32_t address_ = 0;
    bool ok_ = false;
    std::basic_string<Char> text_;
};

// Values of a name argument below this are integer ids (MAKEINTATOM, MAKEINTRESOURCE): the
// guest's first 64 KiB are never readable, so no string lies there.
constexpr uint32_t NAME_ID_LIMIT = 0x10000;

// A name argument that is an integer id or a guest string: a value below NAME_ID_LIMIT is the
// id (an atom, a resource id), any other the address of the name, read as a guest_text of at
// most 0xFFFF units before the implementation runs.
template <typename Char>
class guest_name {
public:
    guest_name() = default;
    guest_name(guest_ptr<const Char> name) : guest_name(name.memory_base(), name.address()) {}
    guest_name(uint8_t* memory_base, uint32_t value)
        : value_(value)
    {
        if (value >= NAME_ID_LIMIT) {
            text_ = guest_text<Char, 0xFFFF>(memory_base, value);
        }
    }

    // The argument as the guest passed it.
    uint32_t value() const { return value_; }
    bool is_id() const { return value_ < NAME_ID_LIMIT; }
    uint16_t id() const { return static_cast<uint16_t>(value_); }
    // An id, or a string that was read.
    bool ok() const { return is_id() || text_.ok(); }
    // The string of a name that is not an id (empty for an id or a string not read).
    const std::basic_string<Char>& text() const { return text_.text(); }
    const Char* c_str() const { return text_.c_str(); }
    std::u16string utf16() const { return text_.utf16(); }

private:
    uint32_t value_ = 0;
    guest_text<Char, 0xFFFF> text_;
};

namespace thunk_detail {
template <typename Char, uint32_t Limit>
struct is_guest_word<guest_text<Char, Limit>> : std::true_type {};
template <typename Char>
struct is_guest_word<guest_name<Char>> : std::true_type {};
} // namespace thunk_detail

} // namespace ruk::dll

// kernel32.dll: the machine and system the app sees. A single 32-bit Intel-class processor
// with 4 KiB pages, the system folder at the root of drive C, the version of the configured
// os, and the performance counter on the host's monotonic clock.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/config.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/vm.h"
#include "vm/win32.h"

#include <cstddef>

namespace ruk::dll::kernel32 {

namespace {

// Guest layouts.
struct system_info {
    uint16_t processor_architecture;
    uint16_t reserved;
    uint32_t page_size;
    uint32_t minimum_application_address;
    uint32_t maximum_application_address;
    uint32_t active_processor_mask;
    uint32_t number_of_processors;
    uint32_t processor_type;
    uint32_t allocation_granularity;
    uint16_t processor_level;
    uint16_t processor_revision;
};
// Guest code reads this record by fixed offsets, so the size is pinned: two 16-bit fields, seven
// 32-bit fields and two 16-bit fields make 4 + 28 + 4 = 36 bytes. Addresses and the processor mask
// are uint32_t because the guest is 32-bit, whatever the host's pointer size.
static_assert(sizeof(system_info) == 36);
static_assert(offsetof(system_info, allocation_granularity) == 28);

// The five words that open all four version structures, ANSI or wide, plain or Ex. The forms
// differ only in what follows, so one head serves them all.
struct os_version_info_head {
    uint32_t os_version_info_size;
    uint32_t major_version;
    uint32_t minor_version;
    uint32_t build_number;
    uint32_t platform_id;
};
static_assert(sizeof(os_version_info_head) == 20);

// Each size is the 20-byte head plus a service-pack text of 128 characters: 20 + 128 = 148 in
// ANSI, 20 + 256 = 276 in wide form. The Ex forms add 8 bytes more, giving 156 and 284.
constexpr uint32_t OSVERSIONINFOA_SIZE = 148;
constexpr uint32_t OSVERSIONINFOEXA_SIZE = 156;
constexpr uint32_t OSVERSIONINFOW_SIZE = 276;
constexpr uint32_t OSVERSIONINFOEXW_SIZE = 284;

constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

constexpr char computer_name[] = "RukVM";
// sizeof counts the closing zero, so one is taken off: five characters here. Copies add it back.
constexpr uint32_t computer_name_length = sizeof computer_name - 1;
constexpr char system_folder[] = "C:\\";
constexpr char16_t system_folder_w[] = u"C:\\";
// Also used for the wide text, so both spellings must keep the same number of characters.
constexpr uint32_t system_folder_length = sizeof system_folder - 1;

// The version of the configured os; stops the app for an os that has none.
void os_version(uint8_t* major, uint8_t* minor, uint32_t* build)
{
    if (vm::win32_get_os_version(major, minor, build) != 0) {
        LOG_E("failed to get OS version\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
}

// Fills an OSVERSIONINFO[EX] of one of the two given sizes; FALSE for another size.
uint32_t fill_version_info(guest_ptr<void> info, uint32_t size_plain, uint32_t size_ex, bool stop_on_bad_size)
{
    // Only the 20-byte head is asked for at first, because the real size is known only after the
    // guest's own size word has been read.
    auto* head = static_cast<os_version_info_head*>(info.get(sizeof(os_version_info_head)));
    if (head == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const uint32_t size = head->os_version_info_size;
    // The size must match exactly; it also bounds the clearing below, so no other value may get
    // past this test.
    if (size != size_plain && size != size_ex) {
        LOG_E("invalid size: %u\n", size);
        if (stop_on_bad_size) {
            vm::win32_abort(__FILE__, __LINE__);
        }
        return 0;
    }
    // The second lookup covers the whole structure: a readable head does not prove that the
    // remaining bytes are accessible too.
    auto* whole = static_cast<uint8_t*>(info.get(size));
    if (whole == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    uint8_t major = 0;
    uint8_t minor = 0;
    uint32_t build = 0;
    os_version(&major, &minor, &build);
    // Everything after the size word is cleared: an empty service-pack text, every Ex field 0.
    libc::memset(whole + 4, 0, size - 4);
    // These stores must follow the clearing, which wipes the same four words through the other
    // pointer. The size word is left as the guest wrote it.
    head->major_version = major;
    head->minor_version = minor;
    head->build_number = build;
    head->platform_id = vm::win32_is_nt() ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
    return 1;
}

// "C:\" with its zero when the buffer holds more than its three characters; always 3.
template <typename C>
uint32_t copy_system_folder(guest_ptr<C> buffer, uint32_t size, const C* text)
{
    // The size counts characters with the zero, so the comparison is strict: with 3 nothing is
    // copied, with 4 the text just fits. A null buffer skips the copy and still gets the length.
    if (!buffer.is_null() && system_folder_length < size) {
        C* host = buffer.get(system_folder_length + 1);
        if (host == nullptr) {
            // The one path that returns 0: the buffer is big enough by its stated size but cannot
            // be reached.
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        // The count is in characters and is scaled to bytes: 4 bytes for char, 8 for char16_t.
        libc::memcpy(host, text, sizeof(C) * (system_folder_length + 1));
    }
    return system_folder_length;
}

// Sets the last error itself on failure, so both performance exports only turn the result into 1
// or 0.
bool write_u64(guest_ptr<uint64_t> target, uint64_t value)
{
    // The guest gives no alignment promise: the bytes are copied.
    void* host = guest_ptr<uint8_t>(target.memory_base(), target.address()).get(sizeof value);
    if (host == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    libc::memcpy(host, &value, sizeof value);
    return true;
}

// Language names, by row and by interface language.
struct language_name {
    // _VerLanguageNameA picks the row by the language asked about and the column by the user's
    // interface language.
    const char16_t* english;
    const char16_t* japanese;
};
constexpr language_name language_english = {u"English", u"英語"};
constexpr language_name language_english_us = {u"English (United States)", u"英語 (米国)"};
constexpr language_name language_japanese = {u"Japanese", u"日本語"};
constexpr language_name language_japanese_japan = {u"Japanese (Japan)", u"日本語 (日本)"};
constexpr language_name language_unknown = {u"Unknown", u"不明"};

} // namespace

uint32_t _GetACP()
{
    return vm::i18n_get_code_page();
}

// The same code page as _GetACP: ANSI and OEM text are not told apart here.
uint32_t _GetOEMCP()
{
    return vm::i18n_get_code_page();
}

uint32_t _GetComputerNameA(guest_ptr<char> lpBuffer, guest_ptr<uint32_t> lpnSize)
{
    // The size is both input and output, so it is needed before anything else, even when the name
    // will not fit.
    uint32_t* size = lpnSize.get();
    if (size == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // Room for the zero is required: 5 is too small and 6 is enough. On success the guest gets
    // back 5, without the zero; on overflow it gets 6, the size to allocate. The buffer is looked
    // up only when it is large enough, so a size query may pass none.
    if (computer_name_length < *size) {
        char* host = lpBuffer.get(computer_name_length + 1);
        if (host == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        libc::memcpy(host, computer_name, computer_name_length + 1);
        *size = computer_name_length;
        LOG_D("%s: lpBuffer=\"%s\"\n", __func__, host);
        return 1;
    }
    *size = computer_name_length + 1;
    set_last_error(ERROR_BUFFER_OVERFLOW);
    return 0;
}

uint32_t _GetWindowsDirectoryA(guest_ptr<char> lpBuffer, uint32_t uSize)
{
    uint32_t result = copy_system_folder(lpBuffer, uSize, system_folder);
    LOG_W("%s: [STUB] return %d (%s)\n", __func__, static_cast<int32_t>(result), system_folder);
    return result;
}

uint32_t _GetSystemDirectoryA(guest_ptr<char> lpBuffer, uint32_t uSize)
{
    uint32_t result = copy_system_folder(lpBuffer, uSize, system_folder);
    LOG_W("%s: [STUB] return %u (%s)\n", __func__, result, system_folder);
    return result;
}

uint32_t _GetSystemWindowsDirectoryA(guest_ptr<char> lpBuffer, uint32_t uSize)
{
    uint32_t result = copy_system_folder(lpBuffer, uSize, system_folder);
    LOG_W("%s: [STUB] return %u (%s)\n", __func__, result, system_folder);
    return result;
}

uint32_t _GetSystemDirectoryW(guest_ptr<char16_t> lpBuffer, uint32_t uSize)
{
    uint32_t result = copy_system_folder(lpBuffer, uSize, system_folder_w);
    LOG_W("%s: [STUB] return %d (%s)\n", __func__, static_cast<int32_t>(result), system_folder);
    return result;
}

uint32_t _GetSystemWindowsDirectoryW(guest_ptr<char16_t> lpBuffer, uint32_t uSize)
{
    uint32_t result = copy_system_folder(lpBuffer, uSize, system_folder_w);
    LOG_W("%s: [STUB] return %d (%s)\n", __func__, static_cast<int32_t>(result), system_folder);
    return result;
}

void _GetSystemInfo(guest_ptr<void> lpSystemInfo)
{
    auto* host = static_cast<uint8_t*>(lpSystemInfo.get(sizeof(system_info)));
    if (host == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return;
    }
    // Built in a host local and copied out as bytes, so the guest's pointer needs no alignment.
    // The braces also zero the reserved field.
    system_info info{};
    info.processor_architecture = 0; // PROCESSOR_ARCHITECTURE_INTEL
    info.page_size = 4096;
    // With the next value this describes a 2 GiB user space without its first and last 64 KiB:
    // 0x7FFEFFFF + 1 is 0x7FFF0000, which is 0x10000 below 0x80000000.
    info.minimum_application_address = 0x10000;
    info.maximum_application_address = 0x7FFEFFFF;
    // One bit for each processor, so it has to agree with the count on the next line.
    info.active_processor_mask = 1;
    info.number_of_processors = 1;
    info.processor_type = 586; // PROCESSOR_INTEL_PENTIUM
    // 64 KiB, or 16 of the pages reported above.
    info.allocation_granularity = 0x10000;
    info.processor_level = 6;
    info.processor_revision = 0;
    libc::memcpy(host, &info, sizeof info);
}

uint32_t _GetVersion()
{
    uint8_t major = 0;
    uint8_t minor = 0;
    uint32_t build = 0;
    os_version(&major, &minor, &build);
    // Major goes in the lowest byte, minor in the next and the build in the upper half. Version
    // 5.1 with build 2600 (0xA28) gives 0x0A280105. A build below 0x8000 leaves the top bit clear
    // for the test that follows.
    uint32_t version = major | (uint32_t{minor} << 8) | ((build & 0xFFFF) << 16);
    // Apps tell the Windows 9x line from NT by the top bit.
    if (!vm::win32_is_nt()) {
        version |= 0x80000000u;
    }
    return version;
}

uint32_t _GetVersionExA(guest_ptr<void> lpVersionInformation)
{
    // The last argument is the difference from the wide form: a wrong size here only returns
    // FALSE, while _GetVersionExW stops the app.
    return fill_version_info(lpVersionInformation, OSVERSIONINFOA_SIZE, OSVERSIONINFOEXA_SIZE, false);
}

uint32_t _GetVersionExW(guest_ptr<void> lpVersionInformation)
{
    return fill_version_info(lpVersionInformation, OSVERSIONINFOW_SIZE, OSVERSIONINFOEXW_SIZE, true);
}

uint32_t _IsProcessorFeaturePresent(uint32_t ProcessorFeature)
{
    switch (ProcessorFeature) {
    case 0:
        LOG_D("PF_FLOATING_POINT_PRECISION_ERRATA = FALSE\n");
        return 0;
    case 1:
        LOG_D("PF_FLOATING_POINT_EMULATED = FALSE\n");
        return 0;
    case 2:
        LOG_D("PF_COMPARE_EXCHANGE_DOUBLE = FALSE\n");
        return 0;
    case 3:
        // The only answer that depends on the configuration, and the only one that can be TRUE:
        // any CPU type other than the default reports MMX.
        if (vm::config_get_cpu_type() != vm::CPU_TYPE_DEFAULT) {
            LOG_D("PF_MMX_INSTRUCTIONS_AVAILABLE = TRUE\n");
            return 1;
        }
        LOG_D("PF_MMX_INSTRUCTIONS_AVAILABLE = FALSE\n");
        return 0;
    case 5:
        LOG_D("PF_ALPHA_BYTE_INSTRUCTIONS = FALSE\n");
        return 0;
    default:
        // A feature number without its own case is logged and reported as absent, so the app
        // should take its path without it.
        TODO_NOTE("unknown feature 0x%08x\n", ProcessorFeature);
        return 0;
    }
}

uint32_t _QueryPerformanceCounter(guest_ptr<uint64_t> lpPerformanceCount)
{
    libc::timespec64 now{};
    if (libc::clock_gettime(0, &now) != 0) {
        LOG_E("clock_gettime() failed\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Seconds and nanoseconds are joined into one count of microseconds, rounded down: 2 s and
    // 5,000,999 ns give 2,005,000. The widening to 64 bits comes before the multiplication, so the
    // product is not cut to 32 bits.
    const uint64_t microseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    return write_u64(lpPerformanceCount, microseconds) ? 1 : 0;
}

uint32_t _QueryPerformanceFrequency(guest_ptr<uint64_t> lpFrequency)
{
    // Must match the unit of _QueryPerformanceCounter: apps divide a counter difference by this
    // value, so 250,000 ticks come out as 0.25 s. Change both or neither.
    return write_u64(lpFrequency, 1000000u) ? 1 : 0;
}

uint32_t _GetTickCount()
{
    return vm::vm_get_ticks();
}

uint32_t _VerLanguageNameA(uint32_t wLang, guest_ptr<char> szLang, uint32_t cchLang)
{
    const uint16_t interface_language = _GetUserDefaultLangID();
    // The low ten bits of a language id are the primary language and the six above them the
    // sublanguage: 0x0411 splits into 0x11, Japanese, and 0x0400, the default sublanguage.
    const uint16_t interface_primary = interface_language & 0x3FF;
    if (interface_primary != 0x09 && interface_primary != 0x11) {
        TODO_STOP("unknown language id 0x%04x (wLang=0x%04x)\n", interface_language, wLang);
    }
    // Only the default sublanguage gets a name with its country. 0x0409 gives "English (United
    // States)", while 0x0809 masks to 0x0800 and falls back to plain "English".
    const bool sublanguage_default = (wLang & 0xFC00) == 0x0400;
    // Preset, so that a primary language without a case below keeps the "Unknown" row.
    const language_name* row = &language_unknown;
    switch (wLang & 0x3FF) {
    case 0x09: row = sublanguage_default ? &language_english_us : &language_english; break;
    case 0x11: row = sublanguage_default ? &language_japanese_japan : &language_japanese; break;
    default: break;
    }
    const char16_t* name = interface_primary == 0x11 ? row->japanese : row->english;

    // NULL with no room asks for the length; a buffer without room, or room without a
    // buffer, is a caller fault the conversion refuses.
    if (szLang.is_null() != (cchLang == 0)) {
        LOG_E("%s: invalid buffer %p (%u)\n", __func__, reinterpret_cast<void*>(static_cast<uintptr_t>(szLang.address())),
              cchLang);
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Converted into a host buffer first, because the length in the guest's code page must be
    // known before the text is measured or cut.
    char text[64];
    uint32_t bytes = 0;
    if (vm::i18n_utf16_to_ansi(&bytes, text, sizeof text, name, -1) != 0) {
        LOG_E("%s: conversion failed\n", __func__);
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Counts bytes, not characters: a Japanese character may take two in the ANSI code page.
    uint32_t length = static_cast<uint32_t>(libc::strlen(text));
    if (szLang.is_null()) {
        return length;
    }
    // A name that does not fit is cut at a character boundary and still ends with a zero.
    if (length + 1 > cchLang) {
        // Walks over whole characters while they fit. With cchLang 6 there is room for 5 bytes, so
        // a text of two-byte characters stops at 4, since 4 + 2 is over 5.
        uint32_t kept = 0;
        while (kept < length) {
            // The second condition keeps a lead byte at the very end of the text from stepping
            // past it.
            const uint32_t step = vm::i18n_is_lead_byte(static_cast<uint8_t>(text[kept])) && kept + 1 < length ? 2 : 1;
            // The subtraction cannot wrap: the buffer is not null here, so the check above has
            // made sure that cchLang is at least 1.
            if (kept + step > cchLang - 1) {
                break;
            }
            kept += step;
        }
        length = kept;
    }
    // Only the bytes really written are asked for, not all of cchLang, so a guest that overstates
    // its room is served if the text itself fits.
    char* host = szLang.get(length + 1);
    if (host == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    libc::memcpy(host, text, length);
    host[length] = '\0';
    return length;
}

} // namespace ruk::dll::kernel32

// kernel32.dll: the code-page exports. The system has one ANSI code page (932 or 1252,
// chosen at start-up by the text encodings); every code page these calls accept means
// that one. The per-character converters of the text encodings do the work; here whole
// strings are walked, measured and checked against the guest's buffers.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/win32.h"

#include <cstring>

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t error_success = 0;
constexpr uint32_t error_invalid_parameter = 87;
constexpr uint32_t error_insufficient_buffer = 122;

constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_OEMCP = 1;
constexpr uint32_t CP_MACCP = 2;
constexpr uint32_t CP_THREAD_ACP = 3;

constexpr uint32_t MB_COMPOSITE = 0x2;
constexpr uint32_t MB_USEGLYPHCHARS = 0x4;
constexpr uint32_t WC_SEPCHARS = 0x20;
// This flag makes _WideCharToMultiByte look at the mode bits in composition_modes; without it
// those bits are ignored.
constexpr uint32_t WC_COMPOSITECHECK = 0x200;
constexpr uint32_t composition_modes = 0x70;

// Four bytes of maximum character size, two of default character and twelve of lead-byte table: 4
// + 2 + 12 = 18.
constexpr uint32_t cpinfo_size = 18;

// The ANSI code page under any of the names a call accepts.
bool is_current_code_page(uint32_t code_page)
{
    // CP_THREAD_ACP is left out on purpose: _MultiByteToWideChar lets it through with a test of
    // its own, while the other callers treat it as unsupported.
    return code_page == CP_ACP || code_page == CP_OEMCP || code_page == vm::i18n_get_code_page();
}

// Terminated source strings of any length that guest memory holds.
constexpr uint32_t source_limit = 0x7FFFFFFF;

} // namespace

uint32_t _GetCPInfo(uint32_t CodePage, guest_ptr<uint8_t> lpCPInfo)
{
    if (CodePage == CP_MACCP || CodePage == CP_THREAD_ACP) {
        TODO_STOP("CP_MACCP/CP_THREAD_ACP is not supported.\n");
    }
    uint8_t* info = lpCPInfo.get(cpinfo_size);
    if (info == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // Clearing first matters because the code below fills only part of the structure: byte 5 and
    // the table entries after the last range keep this zero.
    libc::memset(info, 0, cpinfo_size);
    uint32_t max_char_size = vm::i18n_get_max_char_size();
    // Copied as bytes because the guest's pointer carries no alignment promise for a 32-bit store.
    libc::memcpy(info, &max_char_size, 4);
    info[4] = static_cast<uint8_t>(vm::i18n_get_default_char()[0]);
    const uint8_t* ranges = vm::i18n_get_lead_byte_ranges();
    // The ranges are first/last pairs ended by a zero byte; the table keeps the last pair
    // zero.
    for (uint32_t i = 0; i + 2 < 12 && ranges != nullptr && ranges[i] != 0; i += 2) {
        // The table starts at offset 6. With i stepping 0, 2, 4, 6, 8, at most five pairs are
        // stored, in bytes 6 to 15, so bytes 16 and 17 stay zero as the end mark. Ranges 81 9F E0
        // FC 00 would fill bytes 6 to 9 and stop.
        info[6 + i] = ranges[i];
        info[6 + i + 1] = ranges[i + 1];
    }
    return 1;
}

uint32_t _IsDBCSLeadByte(uint32_t TestChar)
{
    // Only the low byte counts: 0x181 is tested as 0x81.
    return vm::i18n_is_lead_byte(static_cast<uint8_t>(TestChar)) ? 1 : 0;
}

uint32_t _IsDBCSLeadByteEx(uint32_t CodePage, uint32_t TestChar)
{
    if (!is_current_code_page(CodePage)) {
        TODO_STOP("CodePage=%u\n", CodePage);
    }
    return _IsDBCSLeadByte(TestChar);
}

// Returns the number of UTF-16 units, or 0 on failure. A cchWideChar of 0 only measures, and the
// loop then runs the same way without storing. With cbMultiByte of -1 the count includes the
// terminator; with an explicit length no terminator is added.
int32_t _MultiByteToWideChar(uint32_t CodePage, uint32_t dwFlags, guest_ptr<const char> lpMultiByteStr,
                             int32_t cbMultiByte, guest_ptr<char16_t> lpWideCharStr, int32_t cchWideChar)
{
    if (!is_current_code_page(CodePage) && CodePage != CP_THREAD_ACP) {
        TODO_STOP("CodePage=%u\n", CodePage);
    }
    if (dwFlags & MB_COMPOSITE) {
        LOG_E("%s: unsupported flag: MB_COMPOSITE\n", "_MultiByteToWideChar");
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (dwFlags & MB_USEGLYPHCHARS) {
        LOG_E("%s: unsupported flag: MB_USEGLYPHCHARS\n", "_MultiByteToWideChar");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Equal addresses are refused because the output would overwrite source bytes not yet read.
    if (lpMultiByteStr.is_null() || lpMultiByteStr.address() == lpWideCharStr.address() || cbMultiByte == 0) {
        set_last_error(error_invalid_parameter);
        return 0;
    }
    // A null destination is accepted only together with a zero capacity, which is the measuring
    // call.
    if (lpWideCharStr.is_null() && cchWideChar != 0) {
        set_last_error(error_insufficient_buffer);
        return 0;
    }
    // Rejected before the length is cast to unsigned below, where a negative value would become a
    // huge count.
    if (cbMultiByte < -1) {
        return 0;
    }

    // The source: up to its zero byte, or exactly cbMultiByte bytes.
    bool terminated = cbMultiByte == -1;
    const char* source = terminated ? guest_string(lpMultiByteStr, source_limit)
                                    : lpMultiByteStr.get(static_cast<uint32_t>(cbMultiByte));
    if (source == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // The zero byte is counted, so "AB" gives 3 and the loop meets the terminator itself. The sum
    // cannot wrap, since source_limit keeps the length far below the 32-bit maximum.
    uint32_t source_left = terminated ? static_cast<uint32_t>(libc::strlen(source)) + 1 : static_cast<uint32_t>(cbMultiByte);

    // The destination: the whole capacity must lie in guest memory.
    bool measure = cchWideChar == 0;
    char16_t* destination = nullptr;
    uint32_t capacity = 0;
    if (!measure) {
        if (cchWideChar < 0) {
            set_last_error(error_invalid_parameter);
            return 0;
        }
        capacity = static_cast<uint32_t>(cchWideChar);
        destination = lpWideCharStr.get(capacity);
        if (destination == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }

    uint32_t produced = 0;
    while (source_left > 0) {
        uint32_t units = 0;
        int used = vm::i18n_ansi_char_to_utf16(&units, measure ? nullptr : destination + produced,
                                               measure ? 0 : capacity - produced, source, source_left);
        // Lack of room is told apart from other failures by errno, so errno has to be read before
        // anything else can change it. Characters converted earlier stay in the destination when
        // this returns 0.
        if (used < 0) {
            if (libc::get_errno() == libc::GUEST_ERANGE) {
                set_last_error(error_insufficient_buffer);
                return 0;
            }
            vm::win32_abort(__FILE__, __LINE__);
        }
        if (used == 0) {
            if (terminated) {
                break; // the zero byte: the terminator is stored below
            }
            // A zero byte inside a counted source is one unit.
            used = 1;
            // The converter reported no bytes used, so without this step source_left would not
            // shrink and the loop would never end.
            units = 1;
        }
        // The two counts advance separately: a double-byte character can use 2 source bytes and
        // produce 1 unit.
        produced += units;
        source += used;
        source_left -= static_cast<uint32_t>(used);
    }
    if (terminated) {
        if (!measure) {
            // Room for the text alone is not enough. "AB" with a capacity of 2 fails here with
            // produced at 2; a capacity of 3 succeeds and returns 3.
            if (produced >= capacity) {
                set_last_error(error_insufficient_buffer);
                return 0;
            }
            destination[produced] = 0;
        }
        ++produced;
    }
    // Success also resets the last error, so a caller does not see a value left by an earlier
    // call.
    set_last_error(error_success);
    return static_cast<int32_t>(produced);
}

// The counterpart of _MultiByteToWideChar, with the same rules for measuring, for -1 lengths and
// for the returned count, here in bytes. It differs in checking the space itself instead of
// leaving that to the converter.
int32_t _WideCharToMultiByte(uint32_t CodePage, uint32_t dwFlags, guest_ptr<const char16_t> lpWideCharStr,
                             int32_t cchWideChar, guest_ptr<char> lpMultiByteStr, int32_t cbMultiByte,
                             guest_ptr<const char> lpDefaultChar, guest_ptr<uint32_t> lpUsedDefaultChar)
{
    if (!is_current_code_page(CodePage)) {
        TODO_STOP("CodePage=%u\n", CodePage);
    }
    // 0x220 passes, because its mode bits are exactly WC_SEPCHARS. 0x200 alone or 0x240 does not.
    if ((dwFlags & WC_COMPOSITECHECK) && (dwFlags & composition_modes) != WC_SEPCHARS) {
        TODO_STOP("dwFlags=0x%08x\n", dwFlags);
    }
    if (!lpDefaultChar.is_null()) {
        TODO_STOP("lpDefaultChar != NULL\n");
    }
    if (!lpUsedDefaultChar.is_null()) {
        TODO_NOTE("lpUsedDefaultChar != NULL\n");
    }
    if (lpWideCharStr.is_null() || lpWideCharStr.address() == lpMultiByteStr.address() || cchWideChar == 0) {
        set_last_error(error_invalid_parameter);
        return 0;
    }
    if (lpMultiByteStr.is_null() && cbMultiByte != 0) {
        set_last_error(error_insufficient_buffer);
        return 0;
    }
    if (cchWideChar < -1) {
        return 0;
    }

    bool terminated = cchWideChar == -1;
    const char16_t* source = terminated ? guest_wstring(lpWideCharStr, source_limit)
                                        : lpWideCharStr.get(static_cast<uint32_t>(cchWideChar));
    if (source == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // For a length of -1 this cast yields 0xFFFFFFFF, which the block below replaces with the real
    // length before use.
    uint32_t source_left = static_cast<uint32_t>(cchWideChar);
    if (terminated) {
        source_left = 0;
        while (source[source_left] != 0) {
            ++source_left;
        }
        // One more for the terminator, so that the loop reaches it and breaks there.
        ++source_left;
    }

    bool measure = cbMultiByte == 0;
    char* destination = nullptr;
    uint32_t capacity = 0;
    if (!measure) {
        if (cbMultiByte < 0) {
            set_last_error(error_invalid_parameter);
            return 0;
        }
        capacity = static_cast<uint32_t>(cbMultiByte);
        destination = lpMultiByteStr.get(capacity);
        if (destination == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }

    uint32_t produced = 0;
    char bytes[8];
    while (source_left > 0) {
        // Each character is converted into a small buffer first, so that one that does not
        // fit in what is left of the destination is found before anything of it is stored.
        uint32_t count = 0;
        int used = vm::i18n_utf16_char_to_ansi(&count, bytes, sizeof bytes, source,
                                               static_cast<int32_t>(source_left));
        if (used < 0) {
            // A failure here says nothing about the guest's buffer, as the converter only saw the
            // local one; the guest's capacity is tested further down.
            vm::win32_abort(__FILE__, __LINE__);
        }
        if (used == 0) {
            if (terminated) {
                break;
            }
            used = 1;
            count = 1;
            // The zero is put into the small buffer so that it passes through the same space check
            // and copy as other characters.
            bytes[0] = 0;
        }
        if (!measure) {
            // produced never exceeds capacity, so the subtraction cannot wrap. With capacity 3 and
            // 2 bytes produced, a two-byte character fails as 2 > 1, and the third byte is left
            // untouched.
            if (count > capacity - produced) {
                set_last_error(error_insufficient_buffer);
                return 0;
            }
            libc::memcpy(destination + produced, bytes, count);
        }
        produced += count;
        source += used;
        source_left -= static_cast<uint32_t>(used);
    }
    if (terminated) {
        if (!measure) {
            // The loop may have filled the buffer exactly, which leaves no byte for the
            // terminator; that counts as too small even though all the text fitted.
            if (produced >= capacity) {
                set_last_error(error_insufficient_buffer);
                return 0;
            }
            destination[produced] = 0;
        }
        ++produced;
    }
    set_last_error(error_success);
    return static_cast<int32_t>(produced);
}

} // namespace ruk::dll::kernel32

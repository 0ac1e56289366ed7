// shlwapi.dll: the path-string functions.
#include "dll/shlwapi/shlwapi.h"

#include "dll/guest_args.h"
#include "platform/log.h"
#include "vm/win32.h"

#include <string_view>

namespace ruk::dll::shlwapi {

namespace {

// Each function views the guest string through read_path, searches it backwards with rfind, and
// either turns the index found into a guest address or writes a terminator there. Indexes count
// UTF-16 units, not bytes.
constexpr size_t none = std::u16string_view::npos;

// The caller's string read in place (bounded by guest memory); false with the last error
// set when it cannot be read.
bool read_path(guest_ptr<const char16_t> path, std::u16string_view* text)
{
    const char16_t* host = path.is_null() ? nullptr : guest_wstring(path);
    if (host == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    *text = std::u16string_view(host);
    return true;
}

// The pointer addition scales by the element size: index 3 in a string at 0x1000 gives 0x1006.
uint32_t address_of(guest_ptr<const char16_t> path, size_t index)
{
    return (path + static_cast<uint32_t>(index)).address();
}

} // namespace

uint32_t _PathFindExtensionW(guest_ptr<const char16_t> pszPath)
{
    std::u16string_view text;
    if (!read_path(pszPath, &text)) {
        return 0;
    }
    size_t dot = text.rfind(u'.');
    // No dot: the extension is empty, at the terminator.
    size_t at = dot == none ? text.size() : dot;
    LOG_D("%s: pszPath=\"%S\", ret=\"%S\"\n", "_PathFindExtensionW", text.data(), text.data() + at);
    return address_of(pszPath, at);
}

uint32_t _PathFindFileNameW(guest_ptr<const char16_t> pszPath)
{
    std::u16string_view text;
    if (!read_path(pszPath, &text)) {
        return 0;
    }
    size_t last = text.rfind(u'\\');
    if (last == none) {
        LOG_D("%s: pszPath=\"%S\"\n", "_PathFindFileNameW", text.data());
        return pszPath.address();
    }
    size_t at;
    // In "C:\dir\a.txt" the last backslash is at 6, so the result starts at 7, "a.txt".
    if (last + 1 < text.size()) {
        at = last + 1;
    } else {
        // A trailing backslash: the last folder name, with it.
        size_t previous = last == 0 ? none : text.rfind(u'\\', last - 1);
        // For "C:\dir\sub\" the backslashes at 10 and 6 give index 7, "sub\". The test for last ==
        // 0 matters because last - 1 would wrap round and the search would find the same backslash
        // again.
        if (previous == none) {
            LOG_D("%s: pszPath=\"%S\"\n", "_PathFindFileNameW", text.data());
            return pszPath.address();
        }
        at = previous + 1;
    }
    LOG_D("%s: pszPath=\"%S\", ret=\"%S\"\n", "_PathFindFileNameW", text.data(), text.data() + at);
    return address_of(pszPath, at);
}

uint32_t _PathRemoveFileSpecW(guest_ptr<char16_t> pszPath)
{
    std::u16string_view text;
    // Rebuilt as a pointer to const because read_path takes one; base and address stay the same.
    if (!read_path(guest_ptr<const char16_t>(pszPath.memory_base(), pszPath.address()), &text)) {
        return 0;
    }
    size_t last = text.rfind(u'\\');
    if (last == none) {
        TODO_STOP("pszPath=\"%S\"\n", text.data());
    }
    // The index is a real one here, since a path without a backslash has stopped the thread. Being
    // a pointer to non-const, get() also checks that the one unit to be overwritten is writable.
    char16_t* cut = (pszPath + static_cast<uint32_t>(last)).get();
    if (cut == nullptr) {
        // Readable but not writable.
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *cut = u'\0';
    LOG_D("%s: pszPath=\"%S\"\n", "_PathRemoveFileSpecW", text.data());
    return 1;
}

} // namespace ruk::dll::shlwapi

// Guest path normalisation and wildcard matching.
#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/fs/internal/fs_internal.h"
#include "vm/i18n.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

constexpr uint32_t max_units = FS_PATH_UNITS - 1; // room for the terminator

bool is_separator(char16_t unit)
{
    return unit == u'/' || unit == u'\\';
}

bool is_high_surrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The normalised path under construction. Every write is checked against the capacity:
// a guest path is outside input and must never run past the 260-unit records.
struct path_builder {
    char16_t units[FS_PATH_UNITS];
    uint32_t length = 0;
    char16_t separator;
    bool overflow = false;

    void put(char16_t unit)
    {
        if (length >= max_units) {
            overflow = true;
            return;
        }
        units[length++] = unit;
    }

    bool ends_with_separator() const { return length > 0 && units[length - 1] == separator; }

    // "..": drop the last character (normally the trailing separator) and everything after
    // the separator before it, never going below the drive's root ("x:" and a separator).
    void remove_last_component()
    {
        constexpr uint32_t root = 3;
        if (length <= root) {
            return;
        }
        --length;
        while (length > root && units[length - 1] != separator) {
            --length;
        }
    }
};

enum class path_error { none, syntax, too_long, encoding };

path_error normalise(fs_context* context, const char16_t* path, path_builder& out)
{
    uint32_t length = i18n_wcslen(path);
    const char16_t* source = path;
    if (length > 0 && path[0] == u'"') {
        if (length < 2 || path[length - 1] != u'"') {
            return path_error::syntax;
        }
        ++source;
        length -= 2;
    }

    if (!(length >= 2 && source[1] == u':')) {
        // Relative, even when it begins with a separator: start from the current folder.
        if (context == nullptr || context->current_folder[0] == 0) {
            return path_error::syntax;
        }
        for (const char16_t* unit = context->current_folder; *unit != 0; ++unit) {
            out.put(is_separator(*unit) ? out.separator : *unit);
        }
        if (!out.ends_with_separator()) {
            out.put(out.separator);
        }
    }

    uint32_t dots = 0;
    for (uint32_t i = 0; i < length && !out.overflow; ++i) {
        const char16_t unit = source[i];
        if (unit == u'"') {
            continue;
        }
        if (unit == u'.') {
            ++dots;
            continue;
        }
        if (is_separator(unit)) {
            if (dots > 2) {
                return path_error::syntax;
            }
            if (dots == 2) {
                out.remove_last_component();
            } else if (out.length > 0 && !out.ends_with_separator()) {
                out.put(out.separator);
            }
            dots = 0;
            continue;
        }
        if (unit == u':') {
            if (i != 1 || dots != 0) {
                return path_error::syntax;
            }
            out.put(u':');
            if (!(i + 1 < length && is_separator(source[i + 1]))) {
                out.put(out.separator);
            }
            continue;
        }
        if (dots > 1) {
            return path_error::syntax;
        }
        if (dots == 1) {
            out.put(u'.');
        }
        out.put(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit);
        dots = 0;
    }
    if (out.overflow) {
        return path_error::too_long;
    }
    if (out.ends_with_separator()) {
        if (dots >= 3) {
            return path_error::syntax;
        }
        if (dots == 2) {
            out.remove_last_component();
        }
    }
    while (out.length > 0 && (out.units[out.length - 1] == u' ' || out.units[out.length - 1] == u'.')) {
        --out.length;
    }

    // Only a drive letter or '@' names a drive; anything else cannot be mapped to a folder.
    const char16_t drive = out.length >= 3 ? out.units[0] : 0;
    if (!((drive >= u'a' && drive <= u'z') || drive == u'@') || out.units[1] != u':' ||
        out.units[2] != out.separator) {
        return path_error::syntax;
    }
    // Unpaired surrogates have no host form.
    for (uint32_t i = 0; i < out.length; ++i) {
        if (is_high_surrogate(out.units[i])) {
            if (i + 1 >= out.length || !is_low_surrogate(out.units[i + 1])) {
                return path_error::encoding;
            }
            ++i;
        } else if (is_low_surrogate(out.units[i])) {
            return path_error::encoding;
        }
    }
    out.units[out.length] = 0;
    return path_error::none;
}

} // namespace

int fs_real_path(fs_context* context, const char16_t* path, char16_t* output, char16_t separator)
{
    if (path == nullptr || output == nullptr) {
        LOG_E("invalid path \"%S\"\n", u"(null)");
        libc::set_errno(libc::GUEST_EINVAL);
        return -1;
    }
    path_builder out;
    out.separator = separator;
    const path_error error = normalise(context != nullptr ? context : fs_internal::global_context, path, out);
    switch (error) {
    case path_error::none:
        for (uint32_t i = 0; i <= out.length; ++i) {
            output[i] = out.units[i];
        }
        return 0;
    case path_error::too_long:
        // The path itself may be too long for one log line.
        LOG_E("path too long (%u units)\n", i18n_wcslen(path));
        libc::set_errno(libc::GUEST_ERANGE);
        return -1;
    case path_error::encoding:
        // A broken UTF-16 sequence cannot be shown in the log either.
        LOG_E("invalid UTF-16 sequence in path\n");
        libc::set_errno(libc::GUEST_EILSEQ);
        return -1;
    case path_error::syntax:
        break;
    }
    LOG_E("invalid path \"%S\"\n", path);
    libc::set_errno(libc::GUEST_EINVAL);
    return -1;
}

int fs_match_pattern(const char16_t* name, const char16_t* pattern)
{
    // An empty pattern stands for every entry.
    if (*pattern == 0) {
        return 0;
    }
    // Glob matching with backtracking to the last '*' only: the same answers as trying
    // every split at every '*', without the exponential cost on patterns like "*a*a*a*b".
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*name != 0) {
        if (*pattern == u'*') {
            star = pattern++;
            resume = name;
            continue;
        }
        if (*pattern != 0 && (*pattern == u'?' || *pattern == *name ||
                              i18n_towlower(*pattern) == i18n_towlower(*name))) {
            ++pattern;
            ++name;
            continue;
        }
        if (star == nullptr) {
            return -1;
        }
        pattern = star + 1;
        name = ++resume;
    }
    while (*pattern == u'*') {
        ++pattern;
    }
    return *pattern == 0 ? 0 : -1;
}

} // namespace ruk::vm

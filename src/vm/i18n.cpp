// Start-up of the text encodings (heap, language tag, code page), the conversions between
// UTF-16 and the host-side encodings through ICU, and every routine that hands out a new
// string from the i18n heap.
#include "vm/i18n.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"

#include <SDL.h>
#include <unicode/ucnv.h>

namespace ruk::vm {

namespace {

// Sets up the guest's text encodings and converts strings between UTF-16 and byte encodings
// through ICU. i18n_init has to run before the allocating routines, since it creates the heap they
// draw from; it then settles the language tag and, from its first two letters, the code page. The
// ICU conversions share two helpers that can count without a destination, and the converting
// duplicators call a conversion twice, first to measure and then to fill a buffer of that size.
// Strings handed out belong to the caller and go back through i18n_free.
heap_context* g_heap = nullptr;
// Lives on g_heap; null until i18n_init first succeeds, then replaced on later runs.
char* g_language = nullptr;

// Taken when the host reports no preferred locale at all (e.g. LANG=C).
constexpr char fallback_language[] = "en-US";

// Before i18n_init has made the heap this yields null, so callers take the same path as for a
// failed allocation.
void* heap_allocate(uint64_t size)
{
    return g_heap != nullptr ? heap_alloc(g_heap, size) : nullptr;
}

void copy_bytes(char* destination, const char* source, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        destination[i] = source[i];
    }
}

// "language-country", or "language" alone when the country is unknown.
char* make_language_tag(const char* language, const char* country)
{
    // i18n_strsize counts the terminator, so one is taken off. For "en" and "US" the size is 2 +
    // (1 + 2) + 1 = 6: the dash lands at index 2, "US" at 3 and the terminator at 5. For "ja"
    // without a country the size is 3.
    const uint32_t language_length = i18n_strsize(language) - 1;
    const uint32_t country_length = (country != nullptr && country[0] != '\0') ? i18n_strsize(country) - 1 : 0;
    const uint32_t size = language_length + (country_length != 0 ? 1 + country_length : 0) + 1;
    char* tag = static_cast<char*>(heap_allocate(size));
    if (tag == nullptr) {
        LOG_E("failed to allocate buffer\n");
        return nullptr;
    }
    copy_bytes(tag, language, language_length);
    if (country_length != 0) {
        tag[language_length] = '-';
        copy_bytes(tag + language_length + 1, country, country_length);
    }
    tag[size - 1] = '\0';
    return tag;
}

// Looks at the first locale SDL reports and ignores the rest. The result is a new heap string, or
// null when the allocation fails.
char* host_language_tag()
{
    SDL_Locale* locales = SDL_GetPreferredLocales();
    char* tag;
    if (locales != nullptr && locales[0].language != nullptr && locales[0].language[0] != '\0') {
        tag = make_language_tag(locales[0].language, locales[0].country);
    } else {
        tag = i18n_strdup(fallback_language, -1);
    }
    // Freed after the tag is built, because the locale strings belong to this block and the tag
    // holds copies of them.
    SDL_free(locales);
    return tag;
}

// A null destination is accepted only with zero capacity, which is the measuring form. A real
// destination with zero capacity passes too; a non-empty source is then reported as left over.
bool bad_arguments(const void* source, int32_t source_length, const void* destination, uint32_t capacity)
{
    if (source == nullptr || source_length < -1 || (destination == nullptr && capacity != 0)) {
        libc::set_errno(libc::GUEST_EINVAL);
        return true;
    }
    return false;
}

// Bytes in the named encoding to UTF-16, in one step with a converter opened for this call.
// Without a destination the output goes to a scratch buffer big enough for any result
// (at most 4 units per source byte). Errors show as source left; ICU takes in the character
// whose output overflows the destination, so an overflow always leaves some source.
int icu_to_utf16(const char* encoding, uint32_t* out_units, char16_t* destination, uint32_t capacity,
                 const char* source, int32_t source_length)
{
    if (bad_arguments(source, source_length, destination, capacity)) {
        return -1;
    }
    // With -1 the terminator is part of the source and is converted and counted like another
    // character, so "abc" is 4 bytes long here.
    const uint32_t length = source_length == -1 ? i18n_strsize(source) : static_cast<uint32_t>(source_length);
    char16_t* scratch = nullptr;
    if (destination == nullptr) {
        // The 64-bit factor keeps the product from wrapping on long sources. An empty source is
        // sized as one byte so the request is not zero. Four source bytes give 32 bytes, room for
        // 16 units.
        const uint64_t scratch_size = (length != 0 ? length : 1) * uint64_t{8};
        scratch = static_cast<char16_t*>(heap_allocate(scratch_size));
        if (scratch == nullptr) {
            LOG_E("failed to allocate buffer\n");
            if (out_units != nullptr) {
                *out_units = 0;
            }
            return static_cast<int>(length);
        }
        destination = scratch;
        capacity = static_cast<uint32_t>(scratch_size / sizeof(char16_t));
    }
    uint32_t units = 0;
    // Starts as the whole source, so if the converter cannot be opened a non-empty source comes
    // back as entirely unconverted, with a count of zero.
    uint32_t left = length;
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding, &error);
    if (converter != nullptr) {
        char16_t* target = destination;
        const char* cursor = source;
        // ICU advances both pointers, and the counts below come from how far they moved. The flush
        // argument is true because the whole source is given in this one call, so nothing may be
        // held back for a later one.
        ucnv_toUnicode(converter, &target, destination + capacity, &cursor, source + length, nullptr, true, &error);
        units = static_cast<uint32_t>(target - destination);
        left = static_cast<uint32_t>(source + length - cursor);
        if (error == U_BUFFER_OVERFLOW_ERROR && left == 0) {
            left = 1; // the last character was taken in but only partly written out
        }
        ucnv_close(converter);
    }
    if (scratch != nullptr) {
        // Measuring needs just the counts, so the converted text is dropped.
        heap_free(g_heap, scratch, 0, 0);
    }
    if (out_units != nullptr) {
        *out_units = units;
    }
    return static_cast<int>(left);
}

// UTF-16 to bytes in the named encoding; the mirror image of icu_to_utf16 (the scratch
// buffer holds 4 bytes per source unit).
int icu_from_utf16(const char* encoding, uint32_t* out_bytes, char* destination, uint32_t capacity,
                   const char16_t* source, int32_t source_length)
{
    if (bad_arguments(source, source_length, destination, capacity)) {
        return -1;
    }
    // i18n_wcslen leaves the terminator out, unlike i18n_strsize, hence the + 1 to convert it as
    // well.
    const uint32_t length = source_length == -1 ? i18n_wcslen(source) + 1 : static_cast<uint32_t>(source_length);
    char* scratch = nullptr;
    if (destination == nullptr) {
        const uint64_t scratch_size = (length != 0 ? length : 1) * uint64_t{4};
        scratch = static_cast<char*>(heap_allocate(scratch_size));
        if (scratch == nullptr) {
            LOG_E("failed to allocate buffer\n");
            if (out_bytes != nullptr) {
                *out_bytes = 0;
            }
            return static_cast<int>(length);
        }
        destination = scratch;
        // Output units are bytes here, so the buffer size is the capacity: 3 source units give 12.
        capacity = static_cast<uint32_t>(scratch_size);
    }
    uint32_t bytes = 0;
    uint32_t left = length;
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding, &error);
    if (converter != nullptr) {
        char* target = destination;
        const char16_t* cursor = source;
        ucnv_fromUnicode(converter, &target, destination + capacity, &cursor, source + length, nullptr, true,
                         &error);
        bytes = static_cast<uint32_t>(target - destination);
        left = static_cast<uint32_t>(source + length - cursor);
        if (error == U_BUFFER_OVERFLOW_ERROR && left == 0) {
            left = 1; // the last character was taken in but only partly written out
        }
        ucnv_close(converter);
    }
    if (scratch != nullptr) {
        heap_free(g_heap, scratch, 0, 0);
    }
    if (out_bytes != nullptr) {
        *out_bytes = bytes;
    }
    return static_cast<int>(left);
}

using to_utf16_fn = int (*)(uint32_t*, char16_t*, uint32_t, const char*, int32_t);
using from_utf16_fn = int (*)(uint32_t*, char*, uint32_t, const char16_t*, int32_t);

// A new UTF-16 string from bytes: measure, allocate once, convert, terminate.
char16_t* dup_to_utf16(to_utf16_fn convert, const char* source, int32_t source_length)
{
    uint32_t count = 0;
    // Any remainder counts as failure, so a string that converts only in part is not handed out
    // shortened.
    if (convert(&count, nullptr, 0, source, source_length) != 0) { // also a NULL source (EINVAL)
        LOG_E("failed to get string length\n");
        return nullptr;
    }
    // One unit more than measured, for the terminator written below. With a length of -1 the count
    // already holds one: "abc" measures 4, gets 5 units and ends in two terminators. With a length
    // of 3 it measures 3 and gets 4.
    auto* buffer = static_cast<char16_t*>(heap_allocate((uint64_t{count} + 1) * sizeof(char16_t)));
    if (buffer == nullptr) {
        LOG_E("failed to allocate buffer\n");
        return nullptr;
    }
    uint32_t converted = 0;
    // The capacity of count + 1 stays above zero even for an empty result; i18n_ansi_to_utf16
    // rejects a destination with zero capacity.
    if (convert(&converted, buffer, count + 1, source, source_length) != 0) {
        LOG_E("failed to convert string\n");
        heap_free(g_heap, buffer, 0, 0);
        return nullptr;
    }
    // The clamp keeps the index inside the count + 1 units whatever the second pass reports.
    buffer[converted <= count ? converted : count] = 0;
    return buffer;
}

// A new byte string from UTF-16, the mirror image of dup_to_utf16.
char* dup_from_utf16(from_utf16_fn convert, const char16_t* source, int32_t source_length)
{
    uint32_t count = 0;
    if (convert(&count, nullptr, 0, source, source_length) != 0) { // also a NULL source (EINVAL)
        LOG_E("failed to get string length\n");
        return nullptr;
    }
    // The count is in bytes, not source units: a unit that takes two bytes in the target encoding
    // was measured as two.
    auto* buffer = static_cast<char*>(heap_allocate(uint64_t{count} + 1));
    if (buffer == nullptr) {
        LOG_E("failed to allocate buffer\n");
        return nullptr;
    }
    uint32_t converted = 0;
    if (convert(&converted, buffer, count + 1, source, source_length) != 0) {
        LOG_E("failed to convert string\n");
        heap_free(g_heap, buffer, 0, 0);
        return nullptr;
    }
    buffer[converted <= count ? converted : count] = '\0';
    return buffer;
}

} // namespace

// Returns 0, or -1 when the heap or the tag cannot be made. After a heap failure g_heap is still
// null, so a later call tries again; after a tag failure the former language and code page stay in
// force.
int i18n_init()
{
    // Start-up runs this once; should it run again, the heap is kept and only the language
    // and code page are chosen anew.
    if (g_heap == nullptr) {
        page_owner* owner = memory_create_owner(u"i18n/L10N");
        heap_context* heap = owner != nullptr ? heap_create(owner, 0, nullptr) : nullptr;
        if (heap == nullptr) {
            LOG_E("failed to create a heap\n");
            return -1;
        }
        g_heap = heap;
    }

    const char* configured = config_get_language();
    // A non-empty configured language wins over the host's. It is copied, so g_language can be
    // freed the same way whichever source it came from.
    char* tag = (configured != nullptr && configured[0] != '\0') ? i18n_strdup(configured, -1) : host_language_tag();
    if (tag == nullptr) {
        return -1; // the allocation failure is logged
    }
    // The old tag is released once the new one exists. Pointers obtained earlier from
    // i18n_get_language become invalid here.
    if (g_language != nullptr) {
        i18n_free(g_language);
    }
    g_language = tag;

    // The first two characters decide: "ja" and "ja-JP" select 932, "en-US" selects 1252, and
    // "fr-FR" also gets 1252 but with a warning that names "fr".
    if (tag[0] == 'j' && tag[1] == 'a') {
        i18n_select_code_page(932);
    } else {
        i18n_select_code_page(1252);
        if (!(tag[0] == 'e' && tag[1] == 'n')) {
            LOG_W("unsupported language %c%c -> cp1252\n", tag[0], tag[0] != '\0' ? tag[1] : '\0');
        }
    }
    return 0;
}

// The pointer still belongs to this module and must not be freed by the caller; it is null before
// i18n_init succeeds.
const char* i18n_get_language()
{
    return g_language;
}

// The code page conversion ends at the first NUL, even inside an explicit length: the bytes 'a',
// NUL, 'b' with length 3 yield "a".
char16_t* i18n_ansi_to_utf16_dup(const char* source, int32_t source_length)
{
    return dup_to_utf16(i18n_ansi_to_utf16, source, source_length);
}

// Stops at the first NUL unit too. Units the code page lacks come out as "?" and do not make the
// call fail.
char* i18n_utf16_to_ansi_dup(const char16_t* source, int32_t source_length)
{
    return dup_from_utf16(i18n_utf16_to_ansi, source, source_length);
}

// The encoding name is asked of the platform on each call, and a converter is opened for it each
// time.
int i18n_mbcs_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                       int32_t source_length)
{
    return icu_to_utf16(platform::platform_get_ansi_encoding(), out_units, destination, capacity, source,
                        source_length);
}

int i18n_utf16_to_mbcs(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                       int32_t source_length)
{
    return icu_from_utf16(platform::platform_get_ansi_encoding(), out_bytes, destination, capacity, source,
                          source_length);
}

// A NUL inside an explicit length is converted like other characters here and does not end the
// conversion, unlike in i18n_ansi_to_utf16.
int i18n_utf8_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                       int32_t source_length)
{
    return icu_to_utf16("UTF-8", out_units, destination, capacity, source, source_length);
}

int i18n_utf16_to_utf8(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                       int32_t source_length)
{
    return icu_from_utf16("UTF-8", out_bytes, destination, capacity, source, source_length);
}

// Null on failure; otherwise a new string to be released with i18n_free.
char16_t* i18n_mbcs_to_utf16_dup(const char* source, int32_t source_length)
{
    return dup_to_utf16(i18n_mbcs_to_utf16, source, source_length);
}

char16_t* i18n_utf8_to_utf16_dup(const char* source, int32_t source_length)
{
    return dup_to_utf16(i18n_utf8_to_utf16, source, source_length);
}

// An explicit length is trusted as given: that many bytes are read without looking for a NUL, and
// a terminator is added. Length 0 gives an empty string, not null.
char* i18n_strdup(const char* source, int32_t length)
{
    if (source == nullptr || length < -1) {
        libc::set_errno(libc::GUEST_EINVAL);
        return nullptr;
    }
    const uint32_t count = length == -1 ? i18n_strsize(source) - 1 : static_cast<uint32_t>(length);
    auto* copy = static_cast<char*>(heap_allocate(uint64_t{count} + 1));
    if (copy == nullptr) {
        LOG_E("failed to allocate buffer\n");
        return nullptr;
    }
    copy_bytes(copy, source, count);
    copy[count] = '\0';
    return copy;
}

// The length counts UTF-16 units, not bytes; otherwise the rules are those of i18n_strdup.
char16_t* i18n_wcsdup(const char16_t* source, int32_t length)
{
    if (source == nullptr || length < -1) {
        libc::set_errno(libc::GUEST_EINVAL);
        return nullptr;
    }
    const uint32_t count = length == -1 ? i18n_wcslen(source) : static_cast<uint32_t>(length);
    auto* copy = static_cast<char16_t*>(heap_allocate((uint64_t{count} + 1) * sizeof(char16_t)));
    if (copy == nullptr) {
        LOG_E("failed to allocate buffer\n");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        copy[i] = source[i];
    }
    copy[count] = 0;
    return copy;
}

// Accepts null. Other pointers must come from this file's heap, since they are returned to it
// directly.
void i18n_free(void* string)
{
    if (string != nullptr && g_heap != nullptr) {
        heap_free(g_heap, string, 0, 0);
    }
}

} // namespace ruk::vm

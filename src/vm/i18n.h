// Text encodings: the guest's ANSI code page (932 or 1252) against UTF-16, the host
// multibyte encoding and UTF-8 through ICU, and the VM's small wide-string routines
// (case folding on ASCII letters only).
#pragma once

#include <cstdint>

namespace ruk::vm {

// Per-character converter from the code page to UTF-16 ("mbtowc form"): returns the source
// bytes consumed (1 or 2), 0 at a NUL byte, -1 with errno (guest numbering) on failure.
using i18n_mbtowc_fn = int (*)(uint32_t* out_units, char16_t* destination, uint32_t capacity,
                               const char* source, uint32_t source_length);
// Per-character converter from UTF-16 to the code page ("wctomb form"): converts the first
// unit; returns 1, 0 at a NUL unit, -1 with errno on failure.
using i18n_wctomb_fn = int (*)(uint32_t* out_bytes, char* destination, uint32_t capacity,
                               const char16_t* source, int32_t source_length);

int i18n_init();
uint32_t i18n_get_code_page();
const char* i18n_get_default_char();
const char* i18n_get_language();
const uint8_t* i18n_get_lead_byte_ranges();
uint32_t i18n_get_max_char_size();
int i18n_is_lead_byte(uint8_t byte);

int i18n_cp932_mbtowc(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                      uint32_t source_length);
int i18n_cp932_wctomb(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                      int32_t source_length);
int i18n_cp1252_mbtowc(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                       uint32_t source_length);
int i18n_cp1252_wctomb(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                       int32_t source_length);

int i18n_ansi_char_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                            uint32_t source_length);
int i18n_utf16_char_to_ansi(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                            int32_t source_length);

// String conversions; a length of -1 means the whole string with its terminator.
// They return 0 when everything was converted, the amount of source left otherwise,
// -1 with errno EINVAL for bad arguments.
int i18n_ansi_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                       int32_t source_length);
int i18n_utf16_to_ansi(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                       int32_t source_length);
char16_t* i18n_ansi_to_utf16_dup(const char* source, int32_t source_length);
char* i18n_utf16_to_ansi_dup(const char16_t* source, int32_t source_length);

int i18n_mbcs_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                       int32_t source_length);
int i18n_utf16_to_mbcs(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                       int32_t source_length);
int i18n_utf8_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                       int32_t source_length);
int i18n_utf16_to_utf8(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                       int32_t source_length);
char16_t* i18n_mbcs_to_utf16_dup(const char* source, int32_t source_length);
char16_t* i18n_utf8_to_utf16_dup(const char* source, int32_t source_length);

char* i18n_strdup(const char* source, int32_t length);
char16_t* i18n_wcsdup(const char16_t* source, int32_t length);
void i18n_free(void* string);

uint32_t i18n_strsize(const char* string);
uint32_t i18n_wcslen(const char16_t* string);
uint32_t i18n_wcssize(const char16_t* string);
char16_t* i18n_wcscpy(char16_t* destination, const char16_t* source);
char16_t* i18n_wcsncpy(char16_t* destination, const char16_t* source, uint32_t count);
int i18n_wcscmp(const char16_t* a, const char16_t* b);
int i18n_wcsicmp(const char16_t* a, const char16_t* b);
int i18n_wcsnicmp(const char16_t* a, const char16_t* b, uint32_t count);
char16_t* i18n_wcschr(const char16_t* string, char16_t unit);
char16_t* i18n_wcsrchr(const char16_t* string, char16_t unit);
char16_t i18n_towlower(char16_t unit);
char16_t i18n_towupper(char16_t unit);
int i18n_iswlower(char16_t unit);

// Internal to the text-encoding files.
// The code page 1252 table: byte -> UTF-16 unit (the five bytes the code page leaves
// undefined map to the C1 control of the same value).
extern const char16_t i18n_cp1252_table[256];
// Fixes the settings of a code page: 932, or 1252 for any other value. i18n_init calls it
// once at start-up.
void i18n_select_code_page(uint32_t code_page);

} // namespace ruk::vm

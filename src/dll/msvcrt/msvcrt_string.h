// msvcrt.dll: the string, memory-block, conversion, time, search and random-number exports,
// and the guest-memory helpers the text exports share. Every guest pointer is checked
// against committed guest memory before the host touches it; a pointer the guest could not
// use either ends the calling thread (as the access violation it would be) after its log line.
#pragma once

#include "dll/thunk.h"

#include <cstdint>
#include <string>

namespace ruk::dll::msvcrt {

// Guest memory helpers. Each one logs the bad address and ends the calling guest thread
// when the memory named cannot be used; they return only on success.

// The host address of `count` bytes at the guest address (writable when `write`).
uint8_t* guest_bytes_or_stop(uint8_t* memory_base, uint32_t address, uint32_t count, bool write);
// The length of the zero-terminated byte string at the guest address, searching at most
// `limit` bytes (the length is then `limit`).
uint32_t guest_strlen_or_stop(uint8_t* memory_base, uint32_t address, uint32_t limit = 0xFFFFFFFFu);
// The same without stopping: false (logged) when the string does not lie in guest memory.
bool guest_strlen_checked(uint8_t* memory_base, uint32_t address, uint32_t* length, uint32_t limit = 0xFFFFFFFFu);
// The length in units of the zero-terminated UTF-16 string at the guest address (at most
// `limit` units); false (logged) when it does not lie in guest memory.
bool guest_wcslen_checked(uint8_t* memory_base, uint32_t address, uint32_t* length, uint32_t limit = 0xFFFFFFFFu);

// Memory blocks and strings.
int32_t _memcmp(guest_ptr<const void> a, guest_ptr<const void> b, uint32_t count);
guest_ptr<void> _memcpy(guest_ptr<void> destination, guest_ptr<const void> source, uint32_t count);
guest_ptr<void> _memmove(guest_ptr<void> destination, guest_ptr<const void> source, uint32_t count);
guest_ptr<void> _memset(guest_ptr<void> destination, int32_t value, uint32_t count);
guest_ptr<char> _strcpy(guest_ptr<char> destination, guest_ptr<const char> source);
guest_ptr<char> _strncpy(guest_ptr<char> destination, guest_ptr<const char> source, uint32_t count);
uint32_t _strlen(guest_ptr<const char> text);
int32_t _strcmp(guest_ptr<const char> a, guest_ptr<const char> b);
int32_t _strncmp(guest_ptr<const char> a, guest_ptr<const char> b, uint32_t count);
guest_ptr<char> _strchr(guest_ptr<const char> text, int32_t character);
guest_ptr<char> _strrchr(guest_ptr<const char> text, int32_t character);

// Conversions and character classes.
int32_t _atoi(guest_ptr<const char> text);
int32_t _strtol(guest_ptr<const char> text, guest_ptr<uint32_t> end, int32_t base);
guest_ptr<char> __itoa(int32_t value, guest_ptr<char> buffer, int32_t radix);
int32_t _isspace(int32_t character);
int32_t _tolower(int32_t character);
int32_t _toupper(int32_t character);

// Mathematics: the result goes onto the guest's x87 stack.
void _log10(double value);

// Time.
uint32_t _time(guest_ptr<uint32_t> out);
guest_ptr<char> __strdate(guest_ptr<char> buffer);
guest_ptr<char> __strtime(guest_ptr<char> buffer);

// Searching and sorting with a guest comparison function (cdecl, two element addresses).
guest_ptr<void> _bsearch(guest_ptr<const void> key, guest_ptr<const void> base, uint32_t count, uint32_t size,
                         uint32_t compare);
void _qsort(guest_ptr<void> base, uint32_t count, uint32_t size, uint32_t compare);

// Random numbers: the guest runtime's own generator (per thread, seed 1 until srand).
int32_t _rand();
void _srand(uint32_t seed);

} // namespace ruk::dll::msvcrt

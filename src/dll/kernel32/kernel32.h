// kernel32.dll: the implementations behind its exports. Other built-in DLLs call them as
// plain host functions with guest values, exactly as a guest call passes them.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::vm {
struct thread_context;
}

namespace ruk::dll::kernel32 {

// The id the registration assigned (kept, never read).
extern uint32_t module_id;

// Win32 error codes set by these implementations.
constexpr uint32_t ERROR_BUFFER_OVERFLOW = 111;
constexpr uint32_t ERROR_NOACCESS = 998;

// The last error of the calling guest thread (its TEB word); nothing without a guest thread.
void set_last_error(uint32_t value);

// Guest strings: the length of the zero-terminated byte string at `text`, found without
// reading outside guest memory; the search stops after `limit` bytes (the length is then
// `limit`). False (logged) when the address is 0 or the bytes searched do not lie inside
// guest memory.
bool guest_strlen(guest_ptr<const char> text, uint32_t* length, uint32_t limit = 0xFFFFFFFFu);

// Exports that do nothing.
uint32_t _EncodePointer(uint32_t Ptr);
uint32_t _DecodePointer(uint32_t Ptr);
uint32_t _IsDebuggerPresent();
uint32_t _LocalUnlock(uint32_t hMem);

// Errors.
uint32_t _GetLastError();
void _SetLastError(uint32_t dwErrCode);

// Language identifiers.
uint16_t current_language_id();
uint16_t _GetUserDefaultLangID();
uint16_t _GetSystemDefaultLangID();

// System information and version.
uint32_t _GetACP();
uint32_t _GetOEMCP();
uint32_t _GetComputerNameA(guest_ptr<char> lpBuffer, guest_ptr<uint32_t> lpnSize);
uint32_t _GetWindowsDirectoryA(guest_ptr<char> lpBuffer, uint32_t uSize);
uint32_t _GetSystemDirectoryA(guest_ptr<char> lpBuffer, uint32_t uSize);
uint32_t _GetSystemWindowsDirectoryA(guest_ptr<char> lpBuffer, uint32_t uSize);
uint32_t _GetSystemDirectoryW(guest_ptr<char16_t> lpBuffer, uint32_t uSize);
uint32_t _GetSystemWindowsDirectoryW(guest_ptr<char16_t> lpBuffer, uint32_t uSize);
void _GetSystemInfo(guest_ptr<void> lpSystemInfo);
uint32_t _GetVersion();
uint32_t _GetVersionExA(guest_ptr<void> lpVersionInformation);
uint32_t _GetVersionExW(guest_ptr<void> lpVersionInformation);
uint32_t _IsProcessorFeaturePresent(uint32_t ProcessorFeature);
uint32_t _QueryPerformanceCounter(guest_ptr<uint64_t> lpPerformanceCount);
uint32_t _QueryPerformanceFrequency(guest_ptr<uint64_t> lpFrequency);
uint32_t _GetTickCount();
uint32_t _VerLanguageNameA(uint32_t wLang, guest_ptr<char> szLang, uint32_t cchLang);

// ANSI strings.
guest_ptr<char> _lstrcatA(guest_ptr<char> lpString1, guest_ptr<const char> lpString2);
guest_ptr<char> _lstrcpyA(guest_ptr<char> lpString1, guest_ptr<const char> lpString2);
guest_ptr<char> _lstrcpynA(guest_ptr<char> lpString1, guest_ptr<const char> lpString2, int32_t iMaxLength);
int32_t _lstrcmpA(guest_ptr<const char> lpString1, guest_ptr<const char> lpString2);
int32_t _lstrcmpiA(guest_ptr<const char> lpString1, guest_ptr<const char> lpString2);
int32_t _lstrlenA(guest_ptr<const char> lpString);

// Code pages and text conversion.
uint32_t _GetCPInfo(uint32_t CodePage, guest_ptr<uint8_t> lpCPInfo);
uint32_t _IsDBCSLeadByte(uint32_t TestChar);
uint32_t _IsDBCSLeadByteEx(uint32_t CodePage, uint32_t TestChar);
int32_t _MultiByteToWideChar(uint32_t CodePage, uint32_t dwFlags, guest_ptr<const char> lpMultiByteStr,
                             int32_t cbMultiByte, guest_ptr<char16_t> lpWideCharStr, int32_t cchWideChar);
int32_t _WideCharToMultiByte(uint32_t CodePage, uint32_t dwFlags, guest_ptr<const char16_t> lpWideCharStr,
                             int32_t cchWideChar, guest_ptr<char> lpMultiByteStr, int32_t cbMultiByte,
                             guest_ptr<const char> lpDefaultChar, guest_ptr<uint32_t> lpUsedDefaultChar);

// Time.
// The FILETIME of a host time (seconds since 1970), low half first.
void unix_time_to_file_time(uint64_t seconds, uint32_t* out);
void _GetLocalTime(guest_ptr<void> lpSystemTime);
void _GetSystemTime(guest_ptr<void> lpSystemTime);
void _GetSystemTimeAsFileTime(guest_ptr<uint32_t> lpSystemTimeAsFileTime);
uint32_t _FileTimeToSystemTime(guest_ptr<const uint32_t> lpFileTime, guest_ptr<void> lpSystemTime);
uint32_t _SystemTimeToFileTime(guest_ptr<const void> lpSystemTime, guest_ptr<uint32_t> lpFileTime);
uint32_t _FileTimeToLocalFileTime(guest_ptr<const uint32_t> lpFileTime, guest_ptr<uint32_t> lpLocalFileTime);
uint32_t _FileTimeToDosDateTime(guest_ptr<const uint32_t> lpFileTime, guest_ptr<uint16_t> lpFatDate,
                                guest_ptr<uint16_t> lpFatTime);
int32_t _CompareFileTime(guest_ptr<const uint32_t> lpFileTime1, guest_ptr<const uint32_t> lpFileTime2);
uint32_t _GetTimeZoneInformation(guest_ptr<uint8_t> lpTimeZoneInformation);
uint32_t _SetFileTime(uint32_t hFile, guest_ptr<const uint32_t> lpCreationTime,
                      guest_ptr<const uint32_t> lpLastAccessTime, guest_ptr<const uint32_t> lpLastWriteTime);

} // namespace ruk::dll::kernel32

// advapi32.dll: the registry API over the VM's registry store, and the user name. Every
// other advapi32 export (security, services, event log, cryptography) has no host function.
//
// A key handle (HKEY) is one of the four predefined roots (0x80000000 to 0x80000003) or a
// key slot of the store (1 to 63); opening the same key twice gives the same handle, and
// the handle stays usable until it was closed as often as it was opened (or created). A
// key that no slot is left for fails with ERROR_NOT_ENOUGH_MEMORY. The functions return a
// Windows error code and never set the thread's last error, as on Windows; GetUserNameA
// returns BOOL and sets it.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/error.h"

#include <cstdint>
#include <string>

namespace ruk::dll::advapi32 {

// The id the registration assigned.
extern uint32_t module_id;

// Windows value types.
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

// Limits: a full key path holds at most 255 characters (256 with its terminator), a value
// name at most 16,383 characters, and a value at most 1 MiB of data.
constexpr uint32_t KEY_PATH_UNITS = 256;
constexpr uint32_t VALUE_NAME_UNITS = 16383;
constexpr uint32_t VALUE_DATA_BYTES = 1u << 20;

// The path a handle stands for ("HKEY_CURRENT_USER", or a slot's full path), then, when a
// sub key is given, '\' and the sub key as written. ERROR_SUCCESS, ERROR_INVALID_HANDLE
// for a handle that is neither a root nor an open key, or ERROR_INVALID_PARAMETER for
// a path of 256 characters or more.
int32_t get_key_path(uint32_t hKey, const char16_t* sub_key, std::u16string* path);
// The Windows type of a store type; 0 (logged) for a type the store does not have.
uint32_t get_value_type(int32_t store_type);

// Keys.
int32_t _RegOpenKeyExA(uint32_t hKey, guest_ptr<const char> lpSubKey, uint32_t ulOptions, uint32_t samDesired,
                       guest_ptr<uint32_t> phkResult);
int32_t _RegOpenKeyExW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey, uint32_t ulOptions,
                       uint32_t samDesired, guest_ptr<uint32_t> phkResult);
int32_t _RegOpenKeyA(uint32_t hKey, guest_ptr<const char> lpSubKey, guest_ptr<uint32_t> phkResult);
int32_t _RegOpenKeyW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey, guest_ptr<uint32_t> phkResult);
int32_t _RegCreateKeyExA(uint32_t hKey, guest_ptr<const char> lpSubKey, uint32_t Reserved, uint32_t lpClass,
                         uint32_t dwOptions, uint32_t samDesired, uint32_t lpSecurityAttributes,
                         guest_ptr<uint32_t> phkResult, guest_ptr<uint32_t> lpdwDisposition);
int32_t _RegCreateKeyExW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey, uint32_t Reserved, uint32_t lpClass,
                         uint32_t dwOptions, uint32_t samDesired, uint32_t lpSecurityAttributes,
                         guest_ptr<uint32_t> phkResult, guest_ptr<uint32_t> lpdwDisposition);
int32_t _RegCreateKeyA(uint32_t hKey, guest_ptr<const char> lpSubKey, guest_ptr<uint32_t> phkResult);
int32_t _RegCreateKeyW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey, guest_ptr<uint32_t> phkResult);
int32_t _RegCloseKey(uint32_t hKey);
int32_t _RegFlushKey(uint32_t hKey);
int32_t _RegDeleteKeyA(uint32_t hKey, guest_ptr<const char> lpSubKey);
int32_t _RegDeleteKeyW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey);
int32_t _RegEnumKeyA(uint32_t hKey, uint32_t dwIndex, guest_ptr<char> lpName, uint32_t cchName);
int32_t _RegEnumKeyW(uint32_t hKey, uint32_t dwIndex, guest_ptr<char16_t> lpName, uint32_t cchName);
int32_t _RegEnumKeyExA(uint32_t hKey, uint32_t dwIndex, guest_ptr<char> lpName, guest_ptr<uint32_t> lpcchName,
                       uint32_t lpReserved, guest_ptr<char> lpClass, guest_ptr<uint32_t> lpcchClass,
                       guest_ptr<uint64_t> lpftLastWriteTime);
int32_t _RegEnumKeyExW(uint32_t hKey, uint32_t dwIndex, guest_ptr<char16_t> lpName, guest_ptr<uint32_t> lpcchName,
                       uint32_t lpReserved, guest_ptr<char16_t> lpClass, guest_ptr<uint32_t> lpcchClass,
                       guest_ptr<uint64_t> lpftLastWriteTime);
int32_t _RegNotifyChangeKeyValue(uint32_t hKey, uint32_t bWatchSubtree, uint32_t dwNotifyFilter, uint32_t hEvent,
                                 uint32_t fAsynchronous);

// Values.
int32_t _RegQueryValueExA(uint32_t hKey, guest_ptr<const char> lpValueName, uint32_t lpReserved,
                          guest_ptr<uint32_t> lpType, guest_ptr<uint8_t> lpData, guest_ptr<uint32_t> lpcbData);
int32_t _RegQueryValueExW(uint32_t hKey, guest_ptr<const char16_t> lpValueName, uint32_t lpReserved,
                          guest_ptr<uint32_t> lpType, guest_ptr<uint8_t> lpData, guest_ptr<uint32_t> lpcbData);
int32_t _RegSetValueExA(uint32_t hKey, guest_ptr<const char> lpValueName, uint32_t Reserved, uint32_t dwType,
                        guest_ptr<const uint8_t> lpData, uint32_t cbData);
int32_t _RegSetValueExW(uint32_t hKey, guest_ptr<const char16_t> lpValueName, uint32_t Reserved, uint32_t dwType,
                        guest_ptr<const uint8_t> lpData, uint32_t cbData);
int32_t _RegSetValueA(uint32_t hKey, guest_ptr<const char> lpSubKey, uint32_t dwType,
                      guest_ptr<const uint8_t> lpData, uint32_t cbData);
int32_t _RegDeleteValueA(uint32_t hKey, guest_ptr<const char> lpValueName);
int32_t _RegDeleteValueW(uint32_t hKey, guest_ptr<const char16_t> lpValueName);
int32_t _RegEnumValueA(uint32_t hKey, uint32_t dwIndex, guest_ptr<char> lpValueName,
                       guest_ptr<uint32_t> lpcchValueName, uint32_t lpReserved, guest_ptr<uint32_t> lpType,
                       guest_ptr<uint8_t> lpData, guest_ptr<uint32_t> lpcbData);

// The user.
int32_t _GetUserNameA(guest_ptr<char> lpBuffer, guest_ptr<uint32_t> pcbBuffer);

} // namespace ruk::dll::advapi32

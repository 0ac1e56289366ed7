// kernel32.dll: the implementations behind its exports. Other built-in DLLs call them as
// plain host functions with guest values, exactly as a guest call passes them.
#pragma once

#include "dll/guest_args.h"
#include "dll/thunk.h"
#include "ruk/win32/error.h"

#include <cstdint>
#include <string>

namespace ruk::vm {
struct thread_context;
struct fs_file;
struct heap_context;
struct cpu_context;
struct fault_guest_fault;
}

namespace ruk::dll::kernel32 {

// The id the registration assigned (kept, never read).
extern uint32_t module_id;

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

// ---- Memory, heaps, virtual memory, files, directories, console and errors ----

// Global and local memory.
uint32_t _GlobalAlloc(uint32_t uFlags, uint32_t dwBytes);
uint32_t _GlobalLock(uint32_t hMem);
uint32_t _GlobalUnlock(uint32_t hMem);
uint32_t _GlobalWire(uint32_t hMem);
uint32_t _GlobalUnWire(uint32_t hMem);
uint32_t _GlobalSize(uint32_t hMem);
uint32_t _GlobalFlags(uint32_t hMem);
uint32_t _GlobalHandle(uint32_t pMem);
uint32_t _GlobalReAlloc(uint32_t hMem, uint32_t dwBytes, uint32_t uFlags);
uint32_t _GlobalFree(uint32_t hMem);
uint32_t _LocalAlloc(uint32_t uFlags, uint32_t uBytes);
uint32_t _LocalFree(uint32_t hMem);
uint32_t _LocalLock(uint32_t hMem);
uint32_t _LocalReAlloc(uint32_t hMem, uint32_t uBytes, uint32_t uFlags);

// Heaps.
// Windows ends a process whose heap is found written over: after a heap call failed, this
// ends the calling app with the CPU error when the heap's own records were the reason
// (vm::heap_is_damaged), and returns otherwise.
void stop_if_heap_damaged(vm::heap_context* heap);
uint32_t _GetProcessHeap();
uint32_t _HeapCreate(uint32_t flOptions, uint32_t dwInitialSize, uint32_t dwMaximumSize);
uint32_t _HeapDestroy(uint32_t hHeap);
uint32_t _HeapAlloc(uint32_t hHeap, uint32_t dwFlags, uint32_t dwBytes);
uint32_t _HeapReAlloc(uint32_t hHeap, uint32_t dwFlags, uint32_t lpMem, uint32_t dwBytes);
uint32_t _HeapFree(uint32_t hHeap, uint32_t dwFlags, uint32_t lpMem);
uint32_t _HeapSize(uint32_t hHeap, uint32_t dwFlags, uint32_t lpMem);
uint32_t _HeapValidate(uint32_t hHeap, uint32_t dwFlags, uint32_t lpMem);
uint32_t _HeapCompact(uint32_t hHeap, uint32_t dwFlags);
uint32_t _HeapSetInformation(uint32_t HeapHandle, uint32_t HeapInformationClass, uint32_t HeapInformation,
                             uint32_t HeapInformationLength);

// Virtual memory, pointer probes and memory status.
uint32_t _VirtualAlloc(uint32_t lpAddress, uint32_t dwSize, uint32_t flAllocationType, uint32_t flProtect);
uint32_t _VirtualFree(uint32_t lpAddress, uint32_t dwSize, uint32_t dwFreeType);
uint32_t _VirtualProtect(uint32_t lpAddress, uint32_t dwSize, uint32_t flNewProtect,
                         guest_ptr<uint32_t> lpflOldProtect);
uint32_t _VirtualQuery(uint32_t lpAddress, guest_ptr<void> lpBuffer, uint32_t dwLength);
uint32_t _FlushInstructionCache(uint32_t hProcess, uint32_t lpBaseAddress, uint32_t dwSize);
uint32_t _IsBadReadPtr(uint32_t lp, uint32_t ucb);
uint32_t _IsBadWritePtr(uint32_t lp, uint32_t ucb);
uint32_t _IsBadCodePtr(uint32_t lpfn);
void _GlobalMemoryStatus(guest_ptr<void> lpBuffer);
uint32_t _GlobalMemoryStatusEx(guest_ptr<void> lpBuffer);

// Files. A file handle is a kernel object of type 2 whose data is the open fs_file;
// file_object_destroy closes it when the last reference goes.
int file_object_destroy(uint32_t handle);
// A new file handle (one reference, owned by the calling process) over an open file; 0
// after an E line when the object table refuses it.
uint32_t file_object_create(vm::fs_file* file);
uint32_t _CreateFileA(guest_ptr<const char> lpFileName, uint32_t dwDesiredAccess, uint32_t dwShareMode,
                      uint32_t lpSecurityAttributes, uint32_t dwCreationDisposition, uint32_t dwFlagsAndAttributes,
                      uint32_t hTemplateFile);
uint32_t _CreateFileW(guest_ptr<const char16_t> lpFileName, uint32_t dwDesiredAccess, uint32_t dwShareMode,
                      uint32_t lpSecurityAttributes, uint32_t dwCreationDisposition, uint32_t dwFlagsAndAttributes,
                      uint32_t hTemplateFile);
// ReadFile's body with the count read given back on the host, for the DLLs that read a file
// into guest memory on the app's behalf (winmm's mmio): false, with the last error set, when
// the handle is no file or the buffer is not writable guest memory of `count` bytes.
bool read_file_to_guest(uint32_t hFile, guest_ptr<void> buffer, uint32_t count, uint32_t* done);
uint32_t _ReadFile(uint32_t hFile, guest_ptr<void> lpBuffer, uint32_t nNumberOfBytesToRead,
                   guest_ptr<uint32_t> lpNumberOfBytesRead, uint32_t lpOverlapped);
uint32_t _WriteFile(uint32_t hFile, guest_ptr<const void> lpBuffer, uint32_t nNumberOfBytesToWrite,
                    guest_ptr<uint32_t> lpNumberOfBytesWritten, uint32_t lpOverlapped);
uint32_t _SetFilePointer(uint32_t hFile, int32_t lDistanceToMove, guest_ptr<int32_t> lpDistanceToMoveHigh,
                         uint32_t dwMoveMethod);
uint32_t _GetFileInformationByHandle(uint32_t hFile, guest_ptr<void> lpFileInformation);
uint32_t _GetFileSize(uint32_t hFile, guest_ptr<uint32_t> lpFileSizeHigh);
uint32_t _GetFileTime(uint32_t hFile, guest_ptr<void> lpCreationTime, guest_ptr<void> lpLastAccessTime,
                      guest_ptr<void> lpLastWriteTime);
uint32_t _GetFileType(uint32_t hFile);
uint32_t _FlushFileBuffers(uint32_t hFile);
uint32_t _SetEndOfFile(uint32_t hFile);
uint32_t _GetFileAttributesA(guest_ptr<const char> lpFileName);
uint32_t _GetFileAttributesW(guest_ptr<const char16_t> lpFileName);
uint32_t _SetFileAttributesA(guest_ptr<const char> lpFileName, uint32_t dwFileAttributes);
uint32_t _SetFileAttributesW(guest_ptr<const char16_t> lpFileName, uint32_t dwFileAttributes);
uint32_t _DeleteFileA(guest_ptr<const char> lpFileName);
uint32_t _DeleteFileW(guest_ptr<const char16_t> lpFileName);
uint32_t _MoveFileA(guest_ptr<const char> lpExistingFileName, guest_ptr<const char> lpNewFileName);
uint32_t _CopyFileA(guest_ptr<const char> lpExistingFileName, guest_ptr<const char> lpNewFileName,
                    uint32_t bFailIfExists);
uint32_t _OpenFile(guest_ptr<const char> lpFileName, guest_ptr<void> lpReOpenBuff, uint32_t uStyle);
uint32_t __lopen(guest_ptr<const char> lpPathName, int32_t iReadWrite);
uint32_t __lcreat(guest_ptr<const char> lpPathName, int32_t iAttribute);
int32_t __llseek(uint32_t hFile, int32_t lOffset, int32_t iOrigin);
uint32_t __lread(uint32_t hFile, guest_ptr<void> lpBuffer, uint32_t uBytes);
uint32_t __hread(uint32_t hFile, guest_ptr<void> lpBuffer, uint32_t lBytes);
uint32_t __lwrite(uint32_t hFile, guest_ptr<const void> lpBuffer, uint32_t uBytes);
uint32_t __lclose(uint32_t hFile);

// Directories and disks.
uint32_t _CreateDirectoryA(guest_ptr<const char> lpPathName, guest_ptr<void> lpSecurityAttributes);
uint32_t _CreateDirectoryW(guest_ptr<const char16_t> lpPathName, guest_ptr<void> lpSecurityAttributes);
uint32_t _RemoveDirectoryA(guest_ptr<const char> lpPathName);
uint32_t _GetCurrentDirectoryA(uint32_t nBufferLength, guest_ptr<char> lpBuffer);
uint32_t _GetCurrentDirectoryW(uint32_t nBufferLength, guest_ptr<char16_t> lpBuffer);
uint32_t _SetCurrentDirectoryA(guest_ptr<const char> lpPathName);
uint32_t _SetCurrentDirectoryW(guest_ptr<const char16_t> lpPathName);
uint32_t _GetDiskFreeSpaceA(guest_ptr<const char> lpRootPathName, guest_ptr<uint32_t> lpSectorsPerCluster,
                            guest_ptr<uint32_t> lpBytesPerSector, guest_ptr<uint32_t> lpNumberOfFreeClusters,
                            guest_ptr<uint32_t> lpTotalNumberOfClusters);
uint32_t _GetDiskFreeSpaceExA(guest_ptr<const char> lpDirectoryName, guest_ptr<void> lpFreeBytesAvailableToCaller,
                              guest_ptr<void> lpTotalNumberOfBytes, guest_ptr<void> lpTotalNumberOfFreeBytes);

// Console, debug output, error mode and handles.
uint32_t _GetStdHandle(uint32_t nStdHandle);
uint32_t _GetConsoleMode(uint32_t hConsoleHandle, guest_ptr<uint32_t> lpMode);
uint32_t _GetConsoleTitleA(guest_ptr<char> lpConsoleTitle, uint32_t nSize);
void _OutputDebugStringA(guest_ptr<const char> lpOutputString);
uint32_t _SetErrorMode(uint32_t uMode);
uint32_t _DuplicateHandle(uint32_t hSourceProcessHandle, uint32_t hSourceHandle, uint32_t hTargetProcessHandle,
                          guest_ptr<uint32_t> lpTargetHandle, uint32_t dwDesiredAccess, uint32_t bInheritHandle,
                          uint32_t dwOptions);
uint32_t _SetHandleCount(uint32_t uNumber);
int32_t _MulDiv(int32_t nNumber, int32_t nNumerator, int32_t nDenominator);
uint16_t _GetSystemDefaultUILanguage();
uint16_t _GetUserDefaultUILanguage();

} // namespace ruk::dll::kernel32

// ---- Kernel objects, modules, synchronisation, atoms, processes and threads ----

namespace ruk::vm {
struct process_context;
}

namespace ruk::dll::kernel32 {

// The pseudo-handles of GetCurrentProcess and GetCurrentThread: they name the caller's own
// process or thread, hold no reference and need no CloseHandle.
constexpr uint32_t CURRENT_PROCESS_HANDLE = 0xFFFFFFFFu;
constexpr uint32_t CURRENT_THREAD_HANDLE = 0xFFFFFFFEu;

// Kernel-object helpers shared by every kernel32 object kind.
uint32_t kernel_object_create(uint32_t type, uint32_t payload_size, void* context, int (*destroy)(uint32_t handle),
                              vm::process_context* owner);
uint32_t kernel_object_find_by_name(uint32_t type, const char* name);
void* kernel_object_context(uint32_t handle);
uint32_t kernel_object_type(uint32_t handle);
uint8_t kernel_object_is_signalled(uint32_t handle);
int kernel_object_set_signal(uint32_t handle);
void kernel_object_reset_signal(uint32_t handle);
// Drops one reference of a kernel handle (no signal); the remaining count, or -1 when the
// value names no kernel object.
int32_t kernel_object_close(uint32_t handle);
// The real handle behind the two pseudo-handles; any other value unchanged.
uint32_t kernel_object_resolve(uint32_t handle);

constexpr uint32_t STILL_ACTIVE = 259;
// GetExitCode{Process,Thread}: STILL_ACTIVE until the object is signalled, then the exit
// code the getter gives; TRUE. A getter that fails stops the thread.
uint32_t store_exit_code(uint32_t handle, uint32_t shown_handle, int (*get_exit_code)(uint32_t, uint32_t*),
                         const char* kind, uint32_t* out);

// Handles.
uint32_t _CloseHandle(uint32_t hObject);

// Modules.
uint32_t _GetModuleHandleA(guest_ptr<const char> lpModuleName);
uint32_t _GetModuleHandleW(guest_ptr<const char16_t> lpModuleName);
uint32_t _GetModuleFileNameA(uint32_t hModule, guest_ptr<char> lpFilename, uint32_t nSize);
uint32_t _GetModuleFileNameW(uint32_t hModule, guest_ptr<char16_t> lpFilename, uint32_t nSize);
uint32_t _GetProcAddress(uint32_t hModule, uint32_t lpProcName);
uint32_t _LoadLibraryA(guest_ptr<const char> lpLibFileName);
uint32_t _LoadLibraryW(guest_ptr<const char16_t> lpLibFileName);
uint32_t _LoadLibraryExA(guest_ptr<const char> lpLibFileName, uint32_t hFile, uint32_t dwFlags);
uint32_t _LoadLibraryExW(guest_ptr<const char16_t> lpLibFileName, uint32_t hFile, uint32_t dwFlags);
uint32_t _FreeLibrary(uint32_t hModule);
uint32_t _DisableThreadLibraryCalls(uint32_t hModule);

// Events, mutexes, semaphores and waits.
uint32_t _CreateEventA(guest_ptr<void> lpEventAttributes, uint32_t bManualReset, uint32_t bInitialState,
                       guest_ptr<const char> lpName);
uint32_t _SetEvent(uint32_t hEvent);
uint32_t _ResetEvent(uint32_t hEvent);
// SetEvent for callers on no guest thread (the audio thread): 0, or -1; no last error.
int kernel32_set_event(uint32_t handle);
uint32_t _CreateMutexA(guest_ptr<void> lpMutexAttributes, uint32_t bInitialOwner, guest_ptr<const char> lpName);
uint32_t _CreateMutexW(guest_ptr<void> lpMutexAttributes, uint32_t bInitialOwner, guest_ptr<const char16_t> lpName);
uint32_t _OpenMutexA(uint32_t dwDesiredAccess, uint32_t bInheritHandle, guest_ptr<const char> lpName);
uint32_t _ReleaseMutex(uint32_t hMutex);
uint32_t _CreateSemaphoreA(guest_ptr<void> lpSemaphoreAttributes, int32_t lInitialCount, int32_t lMaximumCount,
                           guest_ptr<const char> lpName);
uint32_t _ReleaseSemaphore(uint32_t hSemaphore, int32_t lReleaseCount, guest_ptr<int32_t> lpPreviousCount);
uint32_t _WaitForSingleObject(uint32_t hHandle, uint32_t dwMilliseconds);
uint32_t _WaitForMultipleObjects(uint32_t nCount, guest_ptr<const uint32_t> lpHandles, uint32_t bWaitAll,
                                 uint32_t dwMilliseconds);
// The wait on a host array of handles.
uint32_t wait_for_objects(uint32_t count, const uint32_t* handles, bool wait_all, uint32_t milliseconds);

// Critical sections, SRW locks, one-time initialisation, interlocked operations.
void _InitializeCriticalSection(guest_ptr<void> lpCriticalSection);
uint32_t _InitializeCriticalSectionAndSpinCount(guest_ptr<void> lpCriticalSection, uint32_t dwSpinCount);
void _EnterCriticalSection(guest_ptr<void> lpCriticalSection);
void _LeaveCriticalSection(guest_ptr<void> lpCriticalSection);
void _DeleteCriticalSection(guest_ptr<void> lpCriticalSection);
void _InitializeSRWLock(guest_ptr<uint32_t> SRWLock);
void _AcquireSRWLockExclusive(guest_ptr<uint32_t> SRWLock);
void _ReleaseSRWLockExclusive(guest_ptr<uint32_t> SRWLock);
uint32_t _InitOnceBeginInitialize(guest_ptr<uint32_t> lpInitOnce, uint32_t dwFlags, guest_ptr<uint32_t> fPending,
                                  guest_ptr<uint32_t> lpContext);
uint32_t _InitOnceComplete(guest_ptr<uint32_t> lpInitOnce, uint32_t dwFlags, guest_ptr<void> lpContext);
int32_t _InterlockedIncrement(guest_ptr<int32_t> Addend);
int32_t _InterlockedDecrement(guest_ptr<int32_t> Addend);
int32_t _InterlockedExchange(guest_ptr<int32_t> Target, int32_t Value);
int32_t _InterlockedExchangeAdd(guest_ptr<int32_t> Addend, int32_t Value);
int32_t _InterlockedCompareExchange(guest_ptr<int32_t> Destination, int32_t Exchange, int32_t Comperand);

// Atoms.
uint32_t _GlobalAddAtomA(const guest_name<char>& lpString);
uint32_t _GlobalAddAtomExA(const guest_name<char>& lpString, uint32_t Flags);
uint32_t _GlobalAddAtomW(const guest_name<char16_t>& lpString);
uint32_t _GlobalAddAtomExW(const guest_name<char16_t>& lpString, uint32_t Flags);
uint32_t _GlobalFindAtomA(const guest_name<char>& lpString);
uint32_t _GlobalDeleteAtom(uint32_t nAtom);

// Processes and the environment.
uint32_t _CreateProcessA(guest_ptr<const char> lpApplicationName, guest_ptr<char> lpCommandLine,
                         guest_ptr<void> lpProcessAttributes, guest_ptr<void> lpThreadAttributes,
                         uint32_t bInheritHandles, uint32_t dwCreationFlags, guest_ptr<void> lpEnvironment,
                         guest_ptr<const char> lpCurrentDirectory, guest_ptr<void> lpStartupInfo,
                         guest_ptr<uint32_t> lpProcessInformation);
void _ExitProcess(uint32_t uExitCode);
uint32_t _GetExitCodeProcess(uint32_t hProcess, guest_ptr<uint32_t> lpExitCode);
uint32_t _OpenProcess(uint32_t dwDesiredAccess, uint32_t bInheritHandle, uint32_t dwProcessId);
uint32_t _GetCurrentProcess();
uint32_t _GetCurrentProcessId();
uint32_t _GetPriorityClass(uint32_t hProcess);
uint32_t _SetPriorityClass(uint32_t hProcess, uint32_t dwPriorityClass);
uint32_t _GetProcessAffinityMask(uint32_t hProcess, guest_ptr<uint32_t> lpProcessAffinityMask,
                                 guest_ptr<uint32_t> lpSystemAffinityMask);
uint32_t _GetProcessVersion(uint32_t ProcessId);
uint32_t _GetCommandLineA();
uint32_t _GetCommandLineW();
void _GetStartupInfoA(guest_ptr<void> lpStartupInfo);
void _GetStartupInfoW(guest_ptr<void> lpStartupInfo);
uint32_t _GetEnvironmentStrings();
uint32_t _GetEnvironmentStringsW();
uint32_t _FreeEnvironmentStringsW(guest_ptr<char16_t> lpszEnvironmentBlock);
uint32_t _SetEnvironmentVariableA(guest_ptr<const char> lpName, guest_ptr<const char> lpValue);

// Threads, TLS and FLS.
uint32_t _CreateThread(guest_ptr<void> lpThreadAttributes, uint32_t dwStackSize, uint32_t lpStartAddress,
                       uint32_t lpParameter, uint32_t dwCreationFlags, guest_ptr<uint32_t> lpThreadId);
void _ExitThread(uint32_t dwExitCode);
uint32_t _TerminateThread(uint32_t hThread, uint32_t dwExitCode);
uint32_t _GetExitCodeThread(uint32_t hThread, guest_ptr<uint32_t> lpExitCode);
uint32_t _GetCurrentThread();
uint32_t _GetCurrentThreadId();
uint32_t _SuspendThread(uint32_t hThread);
uint32_t _ResumeThread(uint32_t hThread);
void _Sleep(uint32_t dwMilliseconds);
uint32_t _GetThreadPriority(uint32_t hThread);
uint32_t _SetThreadPriority(uint32_t hThread, int32_t nPriority);
uint32_t _SetThreadAffinityMask(uint32_t hThread, uint32_t dwThreadAffinityMask);
uint32_t _TlsAlloc();
uint32_t _TlsFree(uint32_t dwTlsIndex);
uint32_t _TlsGetValue(uint32_t dwTlsIndex);
uint32_t _TlsSetValue(uint32_t dwTlsIndex, uint32_t lpTlsValue);
uint32_t _FlsAlloc(uint32_t lpCallback);
uint32_t _FlsFree(uint32_t dwFlsIndex);
uint32_t _FlsGetValue(uint32_t dwFlsIndex);
uint32_t _FlsSetValue(uint32_t dwFlsIndex, uint32_t lpFlsData);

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
// The FILETIME of a host file time (signed seconds since 1970, earlier ones included).
void host_file_time(int64_t seconds, uint32_t* out);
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

// Private profile files.
uint32_t _GetPrivateProfileStringA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName,
                                   guest_ptr<const char> lpDefault, guest_ptr<char> lpReturnedString, uint32_t nSize,
                                   guest_ptr<const char> lpFileName);
uint32_t _GetPrivateProfileStringW(guest_ptr<const char16_t> lpAppName, guest_ptr<const char16_t> lpKeyName,
                                   guest_ptr<const char16_t> lpDefault, guest_ptr<char16_t> lpReturnedString,
                                   uint32_t nSize, guest_ptr<const char16_t> lpFileName);
uint32_t _GetPrivateProfileIntA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName, int32_t nDefault,
                                guest_ptr<const char> lpFileName);
uint32_t _GetPrivateProfileStructA(guest_ptr<const char> lpszSection, guest_ptr<const char> lpszKey,
                                   guest_ptr<uint8_t> lpStruct, uint32_t uSizeStruct, guest_ptr<const char> szFile);
uint32_t _GetProfileIntA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName, int32_t nDefault);
uint32_t _GetProfileStringA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName,
                            guest_ptr<const char> lpDefault, guest_ptr<char> lpReturnedString, uint32_t nSize);
uint32_t _WritePrivateProfileStringA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName,
                                     guest_ptr<const char> lpString, guest_ptr<const char> lpFileName);
uint32_t _WritePrivateProfileStructA(guest_ptr<const char> lpszSection, guest_ptr<const char> lpszKey,
                                     guest_ptr<const void> lpStruct, uint32_t uSizeStruct, guest_ptr<const char> szFile);

} // namespace ruk::dll::kernel32

// ---- Locales and NLS, volumes and drives, resources ----

namespace ruk::dll::kernel32 {

// Locales and NLS (the language identifiers are declared above).
uint32_t _GetUserDefaultLCID();
uint32_t _GetSystemDefaultLCID();
uint32_t _GetThreadLocale();
uint32_t _ConvertDefaultLocale(uint32_t Locale);
uint32_t _IsValidLocale(uint32_t Locale, uint32_t dwFlags);
uint32_t _IsValidCodePage(uint32_t CodePage);
int32_t _GetLocaleInfoA(uint32_t Locale, uint32_t LCType, guest_ptr<char> lpLCData, int32_t cchData);
int32_t _GetLocaleInfoW(uint32_t Locale, uint32_t LCType, guest_ptr<char16_t> lpLCData, int32_t cchData);
uint32_t _CompareStringA(uint32_t Locale, uint32_t dwCmpFlags, guest_ptr<const char> lpString1, int32_t cchCount1,
                         guest_ptr<const char> lpString2, int32_t cchCount2);
uint32_t _GetStringTypeA(uint32_t Locale, uint32_t dwInfoType, guest_ptr<const char> lpSrcStr, int32_t cchSrc,
                         guest_ptr<uint16_t> lpCharType);
uint32_t _GetStringTypeW(uint32_t dwInfoType, guest_ptr<const char16_t> lpSrcStr, int32_t cchSrc,
                         guest_ptr<uint16_t> lpCharType);
int32_t _LCMapStringA(uint32_t Locale, uint32_t dwMapFlags, guest_ptr<const char> lpSrcStr, int32_t cchSrc,
                      guest_ptr<char> lpDestStr, int32_t cchDest);
int32_t _LCMapStringW(uint32_t Locale, uint32_t dwMapFlags, guest_ptr<const char16_t> lpSrcStr, int32_t cchSrc,
                      guest_ptr<char16_t> lpDestStr, int32_t cchDest);
uint32_t _EnumSystemLocalesA(uint32_t lpLocaleEnumProc, uint32_t dwFlags);
uint32_t _EnumCalendarInfoA(uint32_t lpCalInfoEnumProc, uint32_t Locale, uint32_t Calendar, uint32_t CalType);

// Volumes and drives.
uint32_t _GetDriveTypeA(guest_ptr<const char> lpRootPathName);
uint32_t _GetLogicalDrives();
uint32_t _GetLogicalDriveStringsA(uint32_t nBufferLength, guest_ptr<char> lpBuffer);
uint32_t _GetVolumeInformationW(guest_ptr<const char16_t> lpRootPathName, guest_ptr<char16_t> lpVolumeNameBuffer,
                                uint32_t nVolumeNameSize, guest_ptr<uint32_t> lpVolumeSerialNumber,
                                guest_ptr<uint32_t> lpMaximumComponentLength, guest_ptr<uint32_t> lpFileSystemFlags,
                                guest_ptr<char16_t> lpFileSystemNameBuffer, uint32_t nFileSystemNameSize);
uint32_t _GetVolumeInformationA(guest_ptr<const char> lpRootPathName, guest_ptr<char> lpVolumeNameBuffer,
                                uint32_t nVolumeNameSize, guest_ptr<uint32_t> lpVolumeSerialNumber,
                                guest_ptr<uint32_t> lpMaximumComponentLength, guest_ptr<uint32_t> lpFileSystemFlags,
                                guest_ptr<char> lpFileSystemNameBuffer, uint32_t nFileSystemNameSize);

// Resources. An HRSRC is the guest address of the resource's data entry in the module
// image; a loaded resource is the guest address of its first byte.
uint32_t _FindResourceExW(uint32_t hModule, const guest_name<char16_t>& lpType, const guest_name<char16_t>& lpName,
                          uint32_t wLanguage);
uint32_t _FindResourceW(uint32_t hModule, const guest_name<char16_t>& lpName, const guest_name<char16_t>& lpType);
uint32_t _FindResourceExA(uint32_t hModule, const guest_name<char>& lpType, const guest_name<char>& lpName,
                          uint32_t wLanguage);
uint32_t _FindResourceA(uint32_t hModule, const guest_name<char>& lpName, const guest_name<char>& lpType);
uint32_t _LoadResource(uint32_t hModule, uint32_t hResInfo);
uint32_t _LockResource(uint32_t hResData);
uint32_t _SizeofResource(uint32_t hModule, uint32_t hResInfo);
uint32_t _FreeResource(uint32_t hResData);

// Structured exceptions. Handlers and the unhandled-exception filter are guest code, called
// on the raising thread; an exception that no handler takes stops the thread.
// The run loop's dispatch of a guest fault to the thread's exception handlers
// (fault_set_guest_dispatcher): true when a handler took it and the CPU holds where to go on.
bool dispatch_fault(vm::cpu_context* cpu, const vm::fault_guest_fault& fault);
void _RaiseException(uint32_t dwExceptionCode, uint32_t dwExceptionFlags, uint32_t nNumberOfArguments,
                     guest_ptr<const uint32_t> lpArguments);
uint32_t _RtlUnwind(uint32_t TargetFrame, uint32_t TargetIp, guest_ptr<void> ExceptionRecord, uint32_t ReturnValue);
uint32_t _SetUnhandledExceptionFilter(uint32_t lpTopLevelExceptionFilter);
uint32_t _UnhandledExceptionFilter(guest_ptr<const uint32_t> ExceptionInfo);

} // namespace ruk::dll::kernel32

// ---- File mappings ----

namespace ruk::dll::kernel32 {

// A mapping is a kernel object of type 3 over a file or the paging file. Views are
// buffers in guest memory: a file view is a copy of the file (written back on unmap
// when mapped for writing over a read-write mapping).
uint32_t _CreateFileMappingA(uint32_t hFile, uint32_t lpFileMappingAttributes, uint32_t flProtect,
                             uint32_t dwMaximumSizeHigh, uint32_t dwMaximumSizeLow, guest_ptr<const char> lpName);
uint32_t _OpenFileMappingA(uint32_t dwDesiredAccess, uint32_t bInheritHandle, guest_ptr<const char> lpName);
uint32_t _MapViewOfFile(uint32_t hFileMappingObject, uint32_t dwDesiredAccess, uint32_t dwFileOffsetHigh,
                        uint32_t dwFileOffsetLow, uint32_t dwNumberOfBytesToMap);
uint32_t _UnmapViewOfFile(uint32_t lpBaseAddress);
// Destroy callback of the mapping object: frees the record once no view needs it; 0.
int file_mapping_destroy(uint32_t handle);
// Host address of the mapping's current view buffer; NULL before the first view or for
// a handle that names no mapping.
void* get_file_mapping_view(uint32_t handle);

} // namespace ruk::dll::kernel32

// ---- Directory searches and path names ----

namespace ruk::dll::kernel32 {

// A find handle is the guest address of one of the calling process's listing slots.
uint32_t _FindFirstFileA(guest_ptr<const char> lpFileName, guest_ptr<void> lpFindFileData);
uint32_t _FindFirstFileW(guest_ptr<const char16_t> lpFileName, guest_ptr<void> lpFindFileData);
uint32_t _FindNextFileA(uint32_t hFindFile, guest_ptr<void> lpFindFileData);
uint32_t _FindNextFileW(uint32_t hFindFile, guest_ptr<void> lpFindFileData);
uint32_t _FindClose(uint32_t hFindFile);
uint32_t _GetFullPathNameA(guest_ptr<const char> lpFileName, uint32_t nBufferLength, guest_ptr<char> lpBuffer,
                           guest_ptr<uint32_t> lpFilePart);
uint32_t _GetLongPathNameA(guest_ptr<const char> lpszShortPath, guest_ptr<char> lpszLongPath, uint32_t cchBuffer);
uint32_t _GetShortPathNameA(guest_ptr<const char> lpszLongPath, guest_ptr<char> lpszShortPath, uint32_t cchBuffer);
uint32_t _GetTempPathA(uint32_t nBufferLength, guest_ptr<char> lpBuffer);
uint32_t _GetTempFileNameA(guest_ptr<const char> lpPathName, guest_ptr<const char> lpPrefixString, uint32_t uUnique,
                           guest_ptr<char> lpTempFileName);
uint32_t _SearchPathA(guest_ptr<const char> lpPath, guest_ptr<const char> lpFileName,
                      guest_ptr<const char> lpExtension, uint32_t nBufferLength, guest_ptr<char> lpBuffer,
                      guest_ptr<uint32_t> lpFilePart);
uint32_t _SearchPathW(guest_ptr<const char16_t> lpPath, guest_ptr<const char16_t> lpFileName,
                      guest_ptr<const char16_t> lpExtension, uint32_t nBufferLength, guest_ptr<char16_t> lpBuffer,
                      guest_ptr<uint32_t> lpFilePart);

} // namespace ruk::dll::kernel32

// kernel32.dll: export list and registration.
//
// The rows stand in the order that fixes the ordinals (the first row is ordinal 1); none
// carries an ordinal of its own. Every export is stdcall. A row written EXPORT_UNBOUND has
// no host function yet and a call of it is the run loop's "Failed to call"; where the
// export is to get one, the comment gives its argument count.
#include "dll/dll_module.h"
#include "dll/kernel32/kernel32.h"

namespace ruk::dll::kernel32 {

// Describes the kernel32 module to the VM as constant data and offers one function to register it.
// The export table pairs names with host functions or marks them unbound, the descriptor wraps
// that table with the module's name and entry routine, and the registration function hands over
// the descriptor together with this id. Position in the table carries meaning: _hread is ordinal
// 1, CloseHandle 12 and WriteProcessMemory 411, so inserting or removing a row renumbers
// everything after it. The id has static storage and is zero until something stores to it; unlike
// the table and the descriptor, it is visible outside this source file.
uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(kernel32, _hread), // (3)
    EXPORT_UNBOUND(kernel32, _lclose), // (1)
    EXPORT_UNBOUND(kernel32, _lcreat), // (2)
    EXPORT_UNBOUND(kernel32, _llseek), // (3)
    EXPORT_UNBOUND(kernel32, _lopen), // (2)
    EXPORT_UNBOUND(kernel32, _lread), // (3)
    EXPORT_UNBOUND(kernel32, _lwrite), // (3)
    EXPORT_UNBOUND(kernel32, AcquireSRWLockExclusive), // (1)
    EXPORT_UNBOUND(kernel32, AllocConsole),
    EXPORT_UNBOUND(kernel32, Beep),
    EXPORT_UNBOUND(kernel32, CancelIo),
    EXPORT_UNBOUND(kernel32, CloseHandle), // (1)
    EXPORT_STDCALL(kernel32, CompareFileTime),
    EXPORT_UNBOUND(kernel32, CompareStringA), // (6)
    EXPORT_UNBOUND(kernel32, CompareStringW),
    EXPORT_UNBOUND(kernel32, ContinueDebugEvent),
    EXPORT_UNBOUND(kernel32, ConvertDefaultLocale), // (1)
    EXPORT_UNBOUND(kernel32, CopyFileA), // (3)
    EXPORT_UNBOUND(kernel32, CopyFileW),
    EXPORT_UNBOUND(kernel32, CreateDirectoryA), // (2)
    EXPORT_UNBOUND(kernel32, CreateDirectoryW), // (2)
    EXPORT_UNBOUND(kernel32, CreateEventA), // (4)
    EXPORT_UNBOUND(kernel32, CreateEventW),
    EXPORT_UNBOUND(kernel32, CreateFileA), // (7)
    EXPORT_UNBOUND(kernel32, CreateFileW), // (7)
    EXPORT_UNBOUND(kernel32, CreateFileMappingA), // (6)
    EXPORT_UNBOUND(kernel32, CreateFileMappingW),
    EXPORT_UNBOUND(kernel32, CreateMutexA), // (3)
    EXPORT_UNBOUND(kernel32, CreateMutexW), // (3)
    EXPORT_UNBOUND(kernel32, CreatePipe),
    EXPORT_UNBOUND(kernel32, CreateProcessA), // (10)
    EXPORT_UNBOUND(kernel32, CreateProcessW),
    EXPORT_UNBOUND(kernel32, CreateRemoteThread),
    EXPORT_UNBOUND(kernel32, CreateSemaphoreA), // (4)
    EXPORT_UNBOUND(kernel32, CreateSemaphoreW),
    EXPORT_UNBOUND(kernel32, CreateThread), // (6)
    EXPORT_UNBOUND(kernel32, CreateToolhelp32Snapshot),
    EXPORT_UNBOUND(kernel32, DebugActiveProcess),
    EXPORT_UNBOUND(kernel32, DebugBreak),
    EXPORT_STDCALL(kernel32, DecodePointer),
    EXPORT_UNBOUND(kernel32, DeleteCriticalSection), // (1)
    EXPORT_UNBOUND(kernel32, DeleteFileA), // (1)
    EXPORT_UNBOUND(kernel32, DeleteFileW), // (1)
    EXPORT_UNBOUND(kernel32, DeviceIoControl),
    EXPORT_UNBOUND(kernel32, DisableThreadLibraryCalls), // (1)
    EXPORT_UNBOUND(kernel32, DosDateTimeToFileTime),
    EXPORT_UNBOUND(kernel32, DuplicateHandle), // (7)
    EXPORT_STDCALL(kernel32, EncodePointer),
    EXPORT_UNBOUND(kernel32, EnterCriticalSection), // (1)
    EXPORT_UNBOUND(kernel32, EnumCalendarInfoA), // (4)
    EXPORT_UNBOUND(kernel32, EnumCalendarInfoW),
    EXPORT_UNBOUND(kernel32, EnumResourceLanguagesA),
    EXPORT_UNBOUND(kernel32, EnumResourceLanguagesW),
    EXPORT_UNBOUND(kernel32, EnumSystemLocalesA), // (2)
    EXPORT_UNBOUND(kernel32, EnumSystemLocalesW),
    EXPORT_UNBOUND(kernel32, ExitProcess), // (1)
    EXPORT_UNBOUND(kernel32, ExitThread), // (1)
    EXPORT_UNBOUND(kernel32, FatalAppExitA),
    EXPORT_UNBOUND(kernel32, FatalAppExitW),
    EXPORT_STDCALL(kernel32, FileTimeToDosDateTime),
    EXPORT_STDCALL(kernel32, FileTimeToLocalFileTime),
    EXPORT_STDCALL(kernel32, FileTimeToSystemTime),
    EXPORT_UNBOUND(kernel32, FindClose), // (1)
    EXPORT_UNBOUND(kernel32, FindFirstFileA), // (2)
    EXPORT_UNBOUND(kernel32, FindFirstFileW), // (2)
    EXPORT_UNBOUND(kernel32, FindFirstFileExW),
    EXPORT_UNBOUND(kernel32, FindNextFileA), // (2)
    EXPORT_UNBOUND(kernel32, FindNextFileW), // (2)
    EXPORT_UNBOUND(kernel32, FindResourceA), // (3)
    EXPORT_UNBOUND(kernel32, FindResourceW), // (3)
    EXPORT_UNBOUND(kernel32, FindResourceExA), // (4)
    EXPORT_UNBOUND(kernel32, FindResourceExW), // (4)
    EXPORT_UNBOUND(kernel32, FlsAlloc), // (1)
    EXPORT_UNBOUND(kernel32, FlsFree), // (1)
    EXPORT_UNBOUND(kernel32, FlsGetValue), // (1)
    EXPORT_UNBOUND(kernel32, FlsSetValue), // (2)
    EXPORT_UNBOUND(kernel32, FlushFileBuffers), // (1)
    EXPORT_UNBOUND(kernel32, FlushInstructionCache),
    EXPORT_UNBOUND(kernel32, FormatMessageA),
    EXPORT_UNBOUND(kernel32, FormatMessageW),
    EXPORT_UNBOUND(kernel32, FreeEnvironmentStringsA),
    EXPORT_UNBOUND(kernel32, FreeEnvironmentStringsW), // (1)
    EXPORT_UNBOUND(kernel32, FreeLibrary), // (1)
    EXPORT_UNBOUND(kernel32, FreeLibraryAndExitThread),
    EXPORT_UNBOUND(kernel32, FreeResource), // (1)
    EXPORT_STDCALL(kernel32, GetACP),
    EXPORT_UNBOUND(kernel32, GetCommandLineA), // (0)
    EXPORT_UNBOUND(kernel32, GetCommandLineW), // (0)
    EXPORT_STDCALL(kernel32, GetComputerNameA),
    EXPORT_UNBOUND(kernel32, GetComputerNameW),
    EXPORT_UNBOUND(kernel32, GetConsoleCP),
    EXPORT_UNBOUND(kernel32, GetConsoleMode), // (2)
    EXPORT_UNBOUND(kernel32, GetConsoleOutputCP),
    EXPORT_UNBOUND(kernel32, GetConsoleScreenBufferInfo),
    EXPORT_UNBOUND(kernel32, GetConsoleTitleA), // (2)
    EXPORT_UNBOUND(kernel32, GetConsoleTitleW),
    EXPORT_STDCALL(kernel32, GetCPInfo),
    EXPORT_UNBOUND(kernel32, GetCurrentDirectoryA), // (2)
    EXPORT_UNBOUND(kernel32, GetCurrentDirectoryW), // (2)
    EXPORT_UNBOUND(kernel32, GetCurrentProcess), // (0)
    EXPORT_UNBOUND(kernel32, GetCurrentProcessId), // (0)
    EXPORT_UNBOUND(kernel32, GetCurrentThread), // (0)
    EXPORT_UNBOUND(kernel32, GetCurrentThreadId), // (0)
    EXPORT_UNBOUND(kernel32, GetDateFormatA),
    EXPORT_UNBOUND(kernel32, GetDateFormatW),
    EXPORT_UNBOUND(kernel32, GetDiskFreeSpaceA), // (5)
    EXPORT_UNBOUND(kernel32, GetDiskFreeSpaceW),
    EXPORT_UNBOUND(kernel32, GetDiskFreeSpaceExA), // (4)
    EXPORT_UNBOUND(kernel32, GetDiskFreeSpaceExW),
    EXPORT_UNBOUND(kernel32, GetDriveTypeA), // (1)
    EXPORT_UNBOUND(kernel32, GetDriveTypeW),
    EXPORT_UNBOUND(kernel32, GetEnvironmentStrings), // (0)
    EXPORT_UNBOUND(kernel32, GetEnvironmentStringsW), // (0)
    EXPORT_UNBOUND(kernel32, GetEnvironmentVariableA),
    EXPORT_UNBOUND(kernel32, GetExitCodeProcess), // (2)
    EXPORT_UNBOUND(kernel32, GetExitCodeThread), // (2)
    EXPORT_UNBOUND(kernel32, GetFileAttributesA), // (1)
    EXPORT_UNBOUND(kernel32, GetFileAttributesW), // (1)
    EXPORT_UNBOUND(kernel32, GetFileAttributesExW),
    EXPORT_UNBOUND(kernel32, GetFileInformationByHandle), // (2)
    EXPORT_UNBOUND(kernel32, GetFileSize), // (2)
    EXPORT_UNBOUND(kernel32, GetFileSizeEx),
    EXPORT_UNBOUND(kernel32, GetFileTime), // (4)
    EXPORT_UNBOUND(kernel32, GetFileType), // (1)
    EXPORT_UNBOUND(kernel32, GetFullPathNameA), // (4)
    EXPORT_UNBOUND(kernel32, GetFullPathNameW),
    EXPORT_UNBOUND(kernel32, GetHandleInformation),
    EXPORT_STDCALL(kernel32, GetLastError),
    EXPORT_UNBOUND(kernel32, GetLocaleInfoA), // (4)
    EXPORT_UNBOUND(kernel32, GetLocaleInfoW), // (4)
    EXPORT_STDCALL(kernel32, GetLocalTime),
    EXPORT_UNBOUND(kernel32, GetLogicalDrives), // (0)
    EXPORT_UNBOUND(kernel32, GetLogicalDriveStringsA), // (2)
    EXPORT_UNBOUND(kernel32, GetLogicalDriveStringsW),
    EXPORT_UNBOUND(kernel32, GetLongPathNameA), // (3)
    EXPORT_UNBOUND(kernel32, GetLongPathNameW),
    EXPORT_UNBOUND(kernel32, GetModuleFileNameA), // (3)
    EXPORT_UNBOUND(kernel32, GetModuleFileNameW), // (3)
    EXPORT_UNBOUND(kernel32, GetModuleHandleA), // (1)
    EXPORT_UNBOUND(kernel32, GetModuleHandleW), // (1)
    EXPORT_UNBOUND(kernel32, GetModuleHandleExW),
    EXPORT_UNBOUND(kernel32, GetNumberFormatA),
    EXPORT_UNBOUND(kernel32, GetNumberOfConsoleInputEvents),
    EXPORT_STDCALL(kernel32, GetOEMCP),
    EXPORT_UNBOUND(kernel32, GetPriorityClass), // (1)
    EXPORT_UNBOUND(kernel32, GetPrivateProfileIntA), // (4)
    EXPORT_UNBOUND(kernel32, GetPrivateProfileIntW),
    EXPORT_UNBOUND(kernel32, GetPrivateProfileSectionA),
    EXPORT_UNBOUND(kernel32, GetPrivateProfileStringA), // (6)
    EXPORT_UNBOUND(kernel32, GetPrivateProfileStringW), // (6)
    EXPORT_UNBOUND(kernel32, GetPrivateProfileStructA), // (5)
    EXPORT_UNBOUND(kernel32, GetPrivateProfileStructW),
    EXPORT_UNBOUND(kernel32, GetProcAddress), // (2)
    EXPORT_UNBOUND(kernel32, GetProcessAffinityMask), // (3)
    EXPORT_UNBOUND(kernel32, GetProcessHeap), // (0)
    EXPORT_UNBOUND(kernel32, GetProcessTimes),
    EXPORT_UNBOUND(kernel32, GetProcessVersion), // (1)
    EXPORT_UNBOUND(kernel32, GetProfileIntA), // (3)
    EXPORT_UNBOUND(kernel32, GetProfileIntW),
    EXPORT_UNBOUND(kernel32, GetProfileSectionA),
    EXPORT_UNBOUND(kernel32, GetProfileStringA), // (5)
    EXPORT_UNBOUND(kernel32, GetProfileStringW),
    EXPORT_UNBOUND(kernel32, GetShortPathNameA), // (3)
    EXPORT_UNBOUND(kernel32, GetShortPathNameW),
    EXPORT_UNBOUND(kernel32, GetStartupInfoA), // (1)
    EXPORT_UNBOUND(kernel32, GetStartupInfoW), // (1)
    EXPORT_UNBOUND(kernel32, GetStdHandle), // (1)
    EXPORT_UNBOUND(kernel32, GetStringTypeA), // (5)
    EXPORT_UNBOUND(kernel32, GetStringTypeExA),
    EXPORT_UNBOUND(kernel32, GetStringTypeExW),
    EXPORT_UNBOUND(kernel32, GetStringTypeW), // (4)
    EXPORT_STDCALL(kernel32, GetSystemDefaultLangID),
    EXPORT_UNBOUND(kernel32, GetSystemDefaultLCID), // (0)
    EXPORT_UNBOUND(kernel32, GetSystemDefaultUILanguage), // (0)
    EXPORT_STDCALL(kernel32, GetSystemDirectoryA),
    EXPORT_STDCALL(kernel32, GetSystemDirectoryW),
    EXPORT_STDCALL(kernel32, GetSystemInfo),
    EXPORT_STDCALL(kernel32, GetSystemTime),
    EXPORT_UNBOUND(kernel32, GetSystemTimeAdjustment),
    EXPORT_STDCALL(kernel32, GetSystemTimeAsFileTime),
    EXPORT_STDCALL(kernel32, GetSystemWindowsDirectoryA),
    EXPORT_STDCALL(kernel32, GetSystemWindowsDirectoryW),
    EXPORT_UNBOUND(kernel32, GetTempFileNameA), // (4)
    EXPORT_UNBOUND(kernel32, GetTempFileNameW),
    EXPORT_UNBOUND(kernel32, GetTempPathA), // (2)
    EXPORT_UNBOUND(kernel32, GetTempPathW),
    EXPORT_UNBOUND(kernel32, GetThreadContext),
    EXPORT_UNBOUND(kernel32, GetThreadLocale), // (0)
    EXPORT_UNBOUND(kernel32, GetThreadPriority), // (1)
    EXPORT_UNBOUND(kernel32, GetThreadTimes),
    EXPORT_STDCALL(kernel32, GetTickCount),
    EXPORT_UNBOUND(kernel32, GetTimeFormatA),
    EXPORT_UNBOUND(kernel32, GetTimeFormatW),
    EXPORT_STDCALL(kernel32, GetTimeZoneInformation),
    EXPORT_STDCALL(kernel32, GetUserDefaultLangID),
    EXPORT_UNBOUND(kernel32, GetUserDefaultLCID), // (0)
    EXPORT_UNBOUND(kernel32, GetUserDefaultUILanguage), // (0)
    EXPORT_STDCALL(kernel32, GetVersion),
    EXPORT_STDCALL(kernel32, GetVersionExA),
    EXPORT_STDCALL(kernel32, GetVersionExW),
    EXPORT_UNBOUND(kernel32, GetVolumeInformationA), // (8)
    EXPORT_UNBOUND(kernel32, GetVolumeInformationW), // (8)
    EXPORT_STDCALL(kernel32, GetWindowsDirectoryA),
    EXPORT_UNBOUND(kernel32, GetWindowsDirectoryW),
    EXPORT_UNBOUND(kernel32, GlobalAddAtomA), // (1)
    EXPORT_UNBOUND(kernel32, GlobalAddAtomExA), // (2)
    EXPORT_UNBOUND(kernel32, GlobalAddAtomExW), // (2)
    EXPORT_UNBOUND(kernel32, GlobalAddAtomW), // (1)
    EXPORT_UNBOUND(kernel32, GlobalDeleteAtom), // (1)
    EXPORT_UNBOUND(kernel32, GlobalAlloc), // (2)
    EXPORT_UNBOUND(kernel32, GlobalFindAtomA), // (1)
    EXPORT_UNBOUND(kernel32, GlobalFindAtomW),
    EXPORT_UNBOUND(kernel32, GlobalFlags), // (1)
    EXPORT_UNBOUND(kernel32, GlobalFree), // (1)
    EXPORT_UNBOUND(kernel32, GlobalGetAtomNameA),
    EXPORT_UNBOUND(kernel32, GlobalGetAtomNameW),
    EXPORT_UNBOUND(kernel32, GlobalHandle), // (1)
    EXPORT_UNBOUND(kernel32, GlobalLock), // (1)
    EXPORT_UNBOUND(kernel32, GlobalMemoryStatus), // (1)
    EXPORT_UNBOUND(kernel32, GlobalMemoryStatusEx), // (1)
    EXPORT_UNBOUND(kernel32, GlobalReAlloc), // (3)
    EXPORT_UNBOUND(kernel32, GlobalSize), // (1)
    EXPORT_UNBOUND(kernel32, GlobalUnlock), // (1)
    EXPORT_UNBOUND(kernel32, GlobalUnWire), // (1)
    EXPORT_UNBOUND(kernel32, GlobalWire), // (1)
    EXPORT_UNBOUND(kernel32, HeapAlloc), // (3)
    EXPORT_UNBOUND(kernel32, HeapCompact), // (2)
    EXPORT_UNBOUND(kernel32, HeapCreate), // (3)
    EXPORT_UNBOUND(kernel32, HeapDestroy), // (1)
    EXPORT_UNBOUND(kernel32, HeapFree), // (3)
    EXPORT_UNBOUND(kernel32, HeapQueryInformation),
    EXPORT_UNBOUND(kernel32, HeapReAlloc), // (4)
    EXPORT_UNBOUND(kernel32, HeapSetInformation), // (4)
    EXPORT_UNBOUND(kernel32, HeapSize), // (3)
    EXPORT_UNBOUND(kernel32, HeapValidate), // (3)
    EXPORT_UNBOUND(kernel32, HeapWalk),
    EXPORT_UNBOUND(kernel32, InitializeConditionVariable),
    EXPORT_UNBOUND(kernel32, InitializeCriticalSection), // (1)
    EXPORT_UNBOUND(kernel32, InitializeCriticalSectionAndSpinCount), // (2)
    EXPORT_UNBOUND(kernel32, InitializeSListHead),
    EXPORT_UNBOUND(kernel32, InitializeSRWLock), // (1)
    EXPORT_UNBOUND(kernel32, InitOnceBeginInitialize), // (4)
    EXPORT_UNBOUND(kernel32, InitOnceComplete), // (3)
    EXPORT_UNBOUND(kernel32, InterlockedCompareExchange), // (3)
    EXPORT_UNBOUND(kernel32, InterlockedDecrement), // (1)
    EXPORT_UNBOUND(kernel32, InterlockedExchange), // (2)
    EXPORT_UNBOUND(kernel32, InterlockedExchangeAdd), // (2)
    EXPORT_UNBOUND(kernel32, InterlockedFlushSList),
    EXPORT_UNBOUND(kernel32, InterlockedIncrement), // (1)
    EXPORT_UNBOUND(kernel32, IsBadCodePtr), // (1)
    EXPORT_UNBOUND(kernel32, IsBadHugeReadPtr),
    EXPORT_UNBOUND(kernel32, IsBadReadPtr), // (2)
    EXPORT_UNBOUND(kernel32, IsBadStringPtrA),
    EXPORT_UNBOUND(kernel32, IsBadStringPtrW),
    EXPORT_UNBOUND(kernel32, IsBadWritePtr), // (2)
    EXPORT_STDCALL(kernel32, IsDBCSLeadByte),
    EXPORT_STDCALL(kernel32, IsDBCSLeadByteEx),
    EXPORT_STDCALL(kernel32, IsDebuggerPresent),
    EXPORT_STDCALL(kernel32, IsProcessorFeaturePresent),
    EXPORT_UNBOUND(kernel32, IsTNT),
    EXPORT_UNBOUND(kernel32, IsValidCodePage), // (1)
    EXPORT_UNBOUND(kernel32, IsValidLocale), // (2)
    EXPORT_UNBOUND(kernel32, LCMapStringA), // (6)
    EXPORT_UNBOUND(kernel32, LCMapStringW), // (6)
    EXPORT_UNBOUND(kernel32, LeaveCriticalSection), // (1)
    EXPORT_UNBOUND(kernel32, LoadLibraryA), // (1)
    EXPORT_UNBOUND(kernel32, LoadLibraryW), // (1)
    EXPORT_UNBOUND(kernel32, LoadLibraryExA), // (3)
    EXPORT_UNBOUND(kernel32, LoadLibraryExW), // (3)
    EXPORT_UNBOUND(kernel32, LoadResource), // (2)
    EXPORT_UNBOUND(kernel32, LocalAlloc), // (2)
    EXPORT_UNBOUND(kernel32, LocalFileTimeToFileTime),
    EXPORT_UNBOUND(kernel32, LocalFree), // (1)
    EXPORT_UNBOUND(kernel32, LocalLock), // (1)
    EXPORT_UNBOUND(kernel32, LocalReAlloc), // (3)
    EXPORT_UNBOUND(kernel32, LocalSize),
    EXPORT_STDCALL(kernel32, LocalUnlock),
    EXPORT_UNBOUND(kernel32, LockFile),
    EXPORT_UNBOUND(kernel32, LockResource), // (1)
    EXPORT_STDCALL(kernel32, lstrcatA),
    EXPORT_UNBOUND(kernel32, lstrcatW),
    EXPORT_STDCALL(kernel32, lstrcmpA),
    EXPORT_UNBOUND(kernel32, lstrcmpW),
    EXPORT_STDCALL(kernel32, lstrcmpiA),
    EXPORT_UNBOUND(kernel32, lstrcmpiW),
    EXPORT_STDCALL(kernel32, lstrcpyA),
    EXPORT_UNBOUND(kernel32, lstrcpyW),
    EXPORT_STDCALL(kernel32, lstrcpynA),
    EXPORT_UNBOUND(kernel32, lstrcpynW),
    EXPORT_STDCALL(kernel32, lstrlenA),
    EXPORT_UNBOUND(kernel32, lstrlenW),
    EXPORT_UNBOUND(kernel32, MapViewOfFile), // (5)
    EXPORT_UNBOUND(kernel32, Module32First),
    EXPORT_UNBOUND(kernel32, MoveFileA), // (2)
    EXPORT_UNBOUND(kernel32, MoveFileExA),
    EXPORT_UNBOUND(kernel32, MoveFileExW),
    EXPORT_UNBOUND(kernel32, MoveFileW),
    EXPORT_UNBOUND(kernel32, MulDiv), // (3)
    EXPORT_STDCALL(kernel32, MultiByteToWideChar),
    EXPORT_UNBOUND(kernel32, OpenEventA),
    EXPORT_UNBOUND(kernel32, OpenFile), // (3)
    EXPORT_UNBOUND(kernel32, OpenFileMappingA), // (3)
    EXPORT_UNBOUND(kernel32, OpenFileMappingW),
    EXPORT_UNBOUND(kernel32, OpenMutexA), // (3)
    EXPORT_UNBOUND(kernel32, OpenMutexW),
    EXPORT_UNBOUND(kernel32, OpenProcess), // (3)
    EXPORT_UNBOUND(kernel32, OutputDebugStringA), // (1)
    EXPORT_UNBOUND(kernel32, OutputDebugStringW),
    EXPORT_UNBOUND(kernel32, PeekConsoleInputA),
    EXPORT_UNBOUND(kernel32, PeekConsoleInputW),
    EXPORT_UNBOUND(kernel32, PeekNamedPipe),
    EXPORT_UNBOUND(kernel32, Process32First),
    EXPORT_UNBOUND(kernel32, Process32Next),
    EXPORT_UNBOUND(kernel32, PulseEvent),
    EXPORT_UNBOUND(kernel32, QueryDosDeviceA),
    EXPORT_STDCALL(kernel32, QueryPerformanceCounter),
    EXPORT_STDCALL(kernel32, QueryPerformanceFrequency),
    EXPORT_UNBOUND(kernel32, QueueUserAPC),
    EXPORT_UNBOUND(kernel32, RaiseException), // (4)
    EXPORT_UNBOUND(kernel32, ReadConsoleA),
    EXPORT_UNBOUND(kernel32, ReadConsoleInputA),
    EXPORT_UNBOUND(kernel32, ReadConsoleInputW),
    EXPORT_UNBOUND(kernel32, ReadConsoleW),
    EXPORT_UNBOUND(kernel32, ReadFile), // (5)
    EXPORT_UNBOUND(kernel32, ReadProcessMemory),
    EXPORT_UNBOUND(kernel32, ReleaseMutex), // (1)
    EXPORT_UNBOUND(kernel32, ReleaseSemaphore), // (3)
    EXPORT_UNBOUND(kernel32, ReleaseSRWLockExclusive), // (1)
    EXPORT_UNBOUND(kernel32, RemoveDirectoryA), // (1)
    EXPORT_UNBOUND(kernel32, RemoveDirectoryW),
    EXPORT_UNBOUND(kernel32, ResetEvent), // (1)
    EXPORT_UNBOUND(kernel32, ResumeThread), // (1)
    EXPORT_UNBOUND(kernel32, RtlUnwind), // (4)
    EXPORT_UNBOUND(kernel32, SearchPathA), // (6)
    EXPORT_UNBOUND(kernel32, SearchPathW), // (6)
    EXPORT_UNBOUND(kernel32, SetConsoleCtrlHandler),
    EXPORT_UNBOUND(kernel32, SetConsoleMode),
    EXPORT_UNBOUND(kernel32, SetConsoleTextAttribute),
    EXPORT_UNBOUND(kernel32, SetConsoleTitleA),
    EXPORT_UNBOUND(kernel32, SetConsoleTitleW),
    EXPORT_UNBOUND(kernel32, SetCurrentDirectoryA), // (1)
    EXPORT_UNBOUND(kernel32, SetCurrentDirectoryW), // (1)
    EXPORT_UNBOUND(kernel32, SetEndOfFile), // (1)
    EXPORT_UNBOUND(kernel32, SetEnvironmentVariableA), // (2)
    EXPORT_UNBOUND(kernel32, SetEnvironmentVariableW),
    EXPORT_UNBOUND(kernel32, SetErrorMode), // (1)
    EXPORT_UNBOUND(kernel32, SetEvent), // (1)
    EXPORT_UNBOUND(kernel32, SetFileAttributesA), // (2)
    EXPORT_UNBOUND(kernel32, SetFileAttributesW), // (2)
    EXPORT_UNBOUND(kernel32, SetFilePointer), // (4)
    EXPORT_UNBOUND(kernel32, SetFilePointerEx),
    EXPORT_STDCALL(kernel32, SetFileTime),
    EXPORT_UNBOUND(kernel32, SetHandleCount), // (1)
    EXPORT_STDCALL(kernel32, SetLastError),
    EXPORT_UNBOUND(kernel32, SetLocalTime),
    EXPORT_UNBOUND(kernel32, SetPriorityClass), // (2)
    EXPORT_UNBOUND(kernel32, SetProcessAffinityMask),
    EXPORT_UNBOUND(kernel32, SetStdHandle),
    EXPORT_UNBOUND(kernel32, SetSystemTime),
    EXPORT_UNBOUND(kernel32, SetThreadAffinityMask), // (2)
    EXPORT_UNBOUND(kernel32, SetThreadContext),
    EXPORT_UNBOUND(kernel32, SetThreadLocale),
    EXPORT_UNBOUND(kernel32, SetThreadPriority), // (2)
    EXPORT_UNBOUND(kernel32, SetUnhandledExceptionFilter), // (1)
    EXPORT_UNBOUND(kernel32, SetVolumeLabelA),
    EXPORT_UNBOUND(kernel32, SizeofResource), // (2)
    EXPORT_UNBOUND(kernel32, Sleep), // (1)
    EXPORT_UNBOUND(kernel32, SleepConditionVariableSRW),
    EXPORT_UNBOUND(kernel32, SleepEx),
    EXPORT_UNBOUND(kernel32, SuspendThread), // (1)
    EXPORT_STDCALL(kernel32, SystemTimeToFileTime),
    EXPORT_UNBOUND(kernel32, SystemTimeToTzSpecificLocalTime),
    EXPORT_UNBOUND(kernel32, TerminateProcess),
    EXPORT_UNBOUND(kernel32, TerminateThread), // (2)
    EXPORT_UNBOUND(kernel32, TlsAlloc), // (0)
    EXPORT_UNBOUND(kernel32, TlsFree), // (1)
    EXPORT_UNBOUND(kernel32, TlsGetValue), // (1)
    EXPORT_UNBOUND(kernel32, TlsSetValue), // (2)
    EXPORT_UNBOUND(kernel32, TryEnterCriticalSection),
    EXPORT_UNBOUND(kernel32, UnhandledExceptionFilter), // (1)
    EXPORT_UNBOUND(kernel32, UnlockFile),
    EXPORT_UNBOUND(kernel32, UnmapViewOfFile), // (1)
    EXPORT_UNBOUND(kernel32, VerifyVersionInfoW),
    EXPORT_STDCALL(kernel32, VerLanguageNameA),
    EXPORT_UNBOUND(kernel32, VerSetConditionMask),
    EXPORT_UNBOUND(kernel32, VirtualAlloc), // (4)
    EXPORT_UNBOUND(kernel32, VirtualAllocEx),
    EXPORT_UNBOUND(kernel32, VirtualFree), // (3)
    EXPORT_UNBOUND(kernel32, VirtualProtect), // (4)
    EXPORT_UNBOUND(kernel32, VirtualProtectEx),
    EXPORT_UNBOUND(kernel32, VirtualQuery), // (3)
    EXPORT_UNBOUND(kernel32, VirtualQueryEx),
    EXPORT_UNBOUND(kernel32, WakeAllConditionVariable),
    EXPORT_UNBOUND(kernel32, WakeConditionVariable),
    EXPORT_UNBOUND(kernel32, WaitForDebugEvent),
    EXPORT_UNBOUND(kernel32, WaitForMultipleObjects), // (4)
    EXPORT_UNBOUND(kernel32, WaitForSingleObject), // (2)
    EXPORT_UNBOUND(kernel32, WaitForSingleObjectEx),
    EXPORT_STDCALL(kernel32, WideCharToMultiByte),
    EXPORT_UNBOUND(kernel32, WinExec),
    EXPORT_UNBOUND(kernel32, WriteConsoleA),
    EXPORT_UNBOUND(kernel32, WriteConsoleW),
    EXPORT_UNBOUND(kernel32, WriteFile), // (5)
    EXPORT_UNBOUND(kernel32, WritePrivateProfileSectionA),
    EXPORT_UNBOUND(kernel32, WritePrivateProfileStringA), // (4)
    EXPORT_UNBOUND(kernel32, WritePrivateProfileStringW),
    EXPORT_UNBOUND(kernel32, WritePrivateProfileStructA), // (5)
    EXPORT_UNBOUND(kernel32, WritePrivateProfileStructW),
    EXPORT_UNBOUND(kernel32, WriteProfileStringA),
    EXPORT_UNBOUND(kernel32, WriteProfileStringW),
    EXPORT_UNBOUND(kernel32, WriteProcessMemory),
    EXPORT_END(kernel32),
};
// clang-format on

static_assert(sizeof exports == 412 * sizeof(vm::export_row), "kernel32 has 411 exports and the end row");

// The initializers are positional, so their order has to follow the fields of the descriptor type.
// The table size is given in bytes and includes the end row: 412 rows times the size of one row,
// not the 411 exports. It is taken from the array itself and so follows when rows are added,
// whereas the count in the assertion above has to be changed by hand. The descriptor holds a
// pointer to the table; both have static storage, so that pointer stays valid for the whole run of
// the program.
const vm::builtin_module_descriptor descriptor = {u"kernel32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::kernel32

// The only way from outside to the descriptor, which has internal linkage. It is defined with its
// qualified name after the namespace is closed, which C++ accepts only if the function is already
// declared in ruk::dll; a change of its signature therefore has to be made in that declaration as
// well. The shorter kernel32:: names in the body resolve because the body is looked up in the
// scope of ruk::dll, and names in the unnamed namespace are reachable through the one that
// encloses it.
int ruk::dll::register_kernel32_module()
{
    // The result of the registration is returned unchanged, so judging success is left to the
    // caller.
    return REGISTER_BUILTIN_MODULE(kernel32::descriptor, kernel32::module_id);
}

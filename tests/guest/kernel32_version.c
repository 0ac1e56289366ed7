/*
 * kernel32 system information and version as the configured OS personality gives them,
 * checked from inside the guest: GetVersion and GetVersionExA agree with each other, the
 * platform matches the version's top bit, and GetSystemInfo describes one x86 processor
 * with 4 KiB pages. Prints "version=<major>.<minor>.<build> platform=<id>" for the
 * integration test to compare with the "os" setting; the exit code is the number of
 * failed checks.
 */
#include "guest_check.h"

int main(int argc, char **argv)
{
    OSVERSIONINFOA info;
    SYSTEM_INFO system;
    DWORD version;

    check_start();
    version = GetVersion();
    info.dwOSVersionInfoSize = sizeof info;
    CHECK(GetVersionExA(&info));
    CHECK(info.dwMajorVersion == (version & 0xFF));
    CHECK(info.dwMinorVersion == ((version >> 8) & 0xFF));
    CHECK(info.dwBuildNumber == ((version >> 16) & 0x7FFF));
    /* The 9x line (platform 1) has the top bit of GetVersion set, NT (platform 2) not. */
    CHECK((info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) == ((version & 0x80000000) != 0));

    info.dwOSVersionInfoSize = sizeof info - 1;
    CHECK(!GetVersionExA(&info));
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExA(&info);

    GetSystemInfo(&system);
    CHECK(system.dwPageSize == 4096);
    CHECK(system.dwNumberOfProcessors >= 1);
    CHECK(system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL);

    print("version=");
    print_number(info.dwMajorVersion);
    print(".");
    print_number(info.dwMinorVersion);
    print(".");
    print_number(info.dwBuildNumber);
    print(" platform=");
    print_number(info.dwPlatformId);
    print("\r\n");
    return check_finish("kernel32_version");
}

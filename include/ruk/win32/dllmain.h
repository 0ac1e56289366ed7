// The reasons a DLL's entry point (DllMain) is called with.
#pragma once

#include <cstdint>

namespace ruk::win32 {

constexpr uint32_t DLL_PROCESS_DETACH = 0;
constexpr uint32_t DLL_PROCESS_ATTACH = 1;
constexpr uint32_t DLL_THREAD_ATTACH = 2;
constexpr uint32_t DLL_THREAD_DETACH = 3;

} // namespace ruk::win32

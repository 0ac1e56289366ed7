// HRESULTs of the COM runtime and the built-in DLLs that return them.
#pragma once

#include <cstdint>

namespace ruk::win32 {

// The top bit marks a failure, so S_FALSE counts as success although it is not zero; a test for
// S_OK alone would take it for an error.
constexpr uint32_t S_OK = 0;
constexpr uint32_t S_FALSE = 1;
constexpr uint32_t E_NOTIMPL = 0x80004001;
constexpr uint32_t E_NOINTERFACE = 0x80004002;
constexpr uint32_t E_POINTER = 0x80004003;
constexpr uint32_t E_FAIL = 0x80004005;
constexpr uint32_t E_OUTOFMEMORY = 0x8007000E;
// Win32 error 87 (0x57) wrapped as an HRESULT of facility 7.
constexpr uint32_t E_INVALIDARG = 0x80070057;
constexpr uint32_t REGDB_E_CLASSNOTREG = 0x80040154;
constexpr uint32_t CO_E_CLASSSTRING = 0x800401F3;
constexpr uint32_t STG_E_INVALIDFUNCTION = 0x80030001;
constexpr uint32_t STG_E_MEDIUMFULL = 0x80030070;
constexpr uint32_t CTL_E_INVALIDPICTURE = 0x800A01E1;
// quartz
constexpr uint32_t E_ABORT = 0x80004004;
constexpr uint32_t CLASS_E_CLASSNOTAVAILABLE = 0x80040111;

} // namespace ruk::win32

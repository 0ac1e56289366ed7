// mcicda.dll: the "cdaudio" MCI device (mcicda_driver.cpp).
#pragma once

#include <cstdint>

namespace ruk::dll::mcicda {

uint32_t _DriverProc(uint32_t dwDriverId, uint32_t hdrvr, uint32_t uMsg, uint32_t lParam1, uint32_t lParam2);

} // namespace ruk::dll::mcicda

// mciqtz32.dll: the "mpegvideo" MCI device over quartz's filter graph (mciqtz32_driver.cpp).
#pragma once

#include <cstdint>

namespace ruk::dll::mciqtz32 {

uint32_t _DriverProc(uint32_t dwDriverId, uint32_t hdrvr, uint32_t uMsg, uint32_t lParam1, uint32_t lParam2);

} // namespace ruk::dll::mciqtz32

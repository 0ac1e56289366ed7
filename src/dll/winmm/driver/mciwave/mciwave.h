// mciwave.dll: the "waveaudio" MCI device and its waveOut callback (mciwave_driver.cpp).
#pragma once

#include <cstdint>

namespace ruk::dll::mciwave {

uint32_t _DriverProc(uint32_t dwDriverId, uint32_t hdrvr, uint32_t uMsg, uint32_t lParam1, uint32_t lParam2);
uint32_t _waveOutProc(uint32_t hwo, uint32_t uMsg, uint32_t dwInstance, uint32_t dwParam1, uint32_t dwParam2);

} // namespace ruk::dll::mciwave

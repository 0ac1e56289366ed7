// demo_quartz.exe, the built-in DirectShow player (demo_quartz.cpp): "@:\test.mp3" played
// to its end through quartz's filter graph, driven through the graph's guest interfaces.
#pragma once

#include <cstdint>

namespace ruk::dll::demo_quartz {

uint32_t _demo_main();
uint32_t _window_proc(uint32_t hWnd, uint32_t uMsg, uint32_t wParam, uint32_t lParam);

} // namespace ruk::dll::demo_quartz

// demo_aviplay.exe, the built-in AVI player (demo_aviplay.cpp): "video.avi" of the current
// folder through avifil32 and its video codec in a 640 x 480 window, "audio.wav" beside it
// streamed through a looping DirectSound buffer, the first frame and the first sample
// started together.
#pragma once

#include <cstdint>

namespace ruk::dll::demo_aviplay {

uint32_t _demo_main();
uint32_t _window_proc(uint32_t hWnd, uint32_t uMsg, uint32_t wParam, uint32_t lParam);
uint32_t _video_thread_main(uint32_t lpParameter);
uint32_t _audio_thread_main(uint32_t lpParameter);

} // namespace ruk::dll::demo_aviplay

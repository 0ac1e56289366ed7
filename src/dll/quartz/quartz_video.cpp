// quartz.dll: the video renderer as far as graph building needs it: a filter with one input
// pin that refuses every media type it cannot show, so that Render passes it by.
#include "dll/quartz/quartz_renderer.h"

#include "dll/user32/user32_proc.h"

namespace ruk::dll::quartz {

uint32_t create_video_renderer(gguid riid, gword ppv)
{
    uint32_t filter = 0;
    const uint32_t result =
        create_renderer(CVideoRenderer::info, CVideoRendererPin::info, CVideoRendererMemAllocator::info,
                        CVideoRendererMediaSample::info, false, &filter);
    if (result != S_OK) {
        return result;
    }
    return com::invoke<&Renderer_QueryInterface<CVideoRenderer>>(filter, riid, ppv);
}

uint32_t __DirectShowVideoWindowProc(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam)
{
    return user32::_DefWindowProcW(hwnd, msg, wparam, lparam);
}

} // namespace ruk::dll::quartz

// ddraw: the clipper, which keeps its window and clips nothing (no blit consults it), and the
// gamma control, a view of a surface that keeps no ramp: its AddRef and Release are the
// surface's, so it keeps the surface alive.
#include "dll/ddraw/ddraw.h"

#include "platform/log.h"
#include "vm/process.h"

namespace ruk::dll::ddraw {

using namespace win32;

namespace {

void free_clipper(void* payload)
{
    delete static_cast<ddraw_clipper*>(payload);
}

} // namespace

const com::com_impl_type clipper_impl = {"IDirectDrawClipper", nullptr, free_clipper};

uint32_t clipper_create(uint32_t* pointer)
{
    auto* state = new ddraw_clipper;
    const uint32_t impl = com::com_impl_create(clipper_impl, sizeof(com::com_impl_record), state);
    if (impl == 0) {
        delete state;
        TODO_STOP(todo_for{"create"}, "failed to create class object\n");
    }
    com::com_context* context = com::com_interface_create(IDirectDrawClipper::info, impl);
    if (context == nullptr) {
        return DDERR_OUTOFMEMORY;
    }
    *pointer = vm::process_host_to_guest(context);
    com::com_addref(*pointer);
    return DD_OK;
}

uint32_t clipper_set_clip_list(const com_object&, uint32_t lpClipList, uint32_t dwFlags)
{
    (void)lpClipList;
    LOG_W("%s: [STUB] return DD_OK (dwFlags=0x%08x)\n", "_SetClipList", dwFlags);
    return DD_OK;
}

uint32_t clipper_set_hwnd(const com_object& self, uint32_t dwFlags, uint32_t hWnd)
{
    if (dwFlags != 0) {
        TODO_STOP(todo_for{"_SetHWnd"}, "dwFlags=0x%08x\n", dwFlags);
    }
    static_cast<ddraw_clipper*>(self.payload)->hwnd = hWnd;
    return DD_OK;
}

} // namespace ruk::dll::ddraw

// demo_quartz.exe's program: a 640 x 480 window, then "@:\test.mp3" rendered by the filter
// graph, run and waited for to its end on the main thread (the window's messages wait
// meanwhile); then the message loop until the window is closed, when the graph's
// interfaces are released and the program returns. The graph is reached only through its
// guest vtables, as a program reaches it.
#include "dll/demo_quartz/demo_quartz.h"

#include "dll/demo_window.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/ole32/ole32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/com.h"
#include "ruk/win32/dshow.h"
#include "ruk/win32/message.h"
#include "vm/module.h"
#include "vm/process.h"

namespace ruk::dll::demo_quartz {

namespace {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t CLSCTX_INPROC_SERVER = 1;
constexpr char16_t FILE_NAME[] = u"@:\\test.mp3";
constexpr uint32_t NAME_BUFFER = 512;

// Vtable slots of the graph's interfaces.
constexpr uint32_t GRAPH_RENDER_FILE = 13;
constexpr uint32_t CONTROL_RUN = 7;
constexpr uint32_t CONTROL_STOP = 9;
constexpr uint32_t EVENT_WAIT_FOR_COMPLETION = 9;

uint32_t g_module = 0;
uint32_t g_window = 0;

uint8_t* memory_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// QueryInterface of `object` for `iid`: the interface, 0 when it is not answered.
uint32_t query(guest_stack_scratch& scratch, uint32_t object, const com::guid& iid)
{
    uint32_t iid_at = 0;
    uint32_t out_at = 0;
    auto* iid_host = scratch.get<com::guid>(&iid_at);
    auto* out = scratch.get<uint32_t>(&out_at);
    if (object == 0 || iid_host == nullptr || out == nullptr) {
        return 0;
    }
    *iid_host = iid;
    return static_cast<int32_t>(com::call_query_interface(object, iid_at, out_at)) < 0 ? 0 : *out;
}

} // namespace

uint32_t _window_proc(uint32_t hWnd, uint32_t uMsg, uint32_t wParam, uint32_t lParam)
{
    if (uMsg == win32::WM_DESTROY && hWnd == g_window) {
        user32::_PostQuitMessage(0);
        return 0;
    }
    return user32::_DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

uint32_t _demo_main()
{
    LOG_D("%s start\n", "_demo_main");
    uint8_t* base = memory_base();
    g_window = demo::open_window("demo_quartz", u"demo_quartz", g_module);
    if (g_window == 0) {
        return 0;
    }

    guest_stack_scratch scratch;
    uint32_t out_at = 0;
    uint32_t name_at = 0;
    uint32_t code_at = 0;
    uint32_t msg_at = 0;
    auto* out = scratch.get<uint32_t>(&out_at);
    auto* name = static_cast<char16_t*>(scratch.alloc(NAME_BUFFER, &name_at));
    if (out == nullptr || name == nullptr || scratch.get<uint32_t>(&code_at) == nullptr ||
        scratch.get<user32::guest_msg>(&msg_at) == nullptr) {
        LOG_E("%s: no guest stack\n", "_demo_main");
        return 0;
    }
    ole32::_CoInitialize(0);
    uint32_t result = ole32::co_create_instance(win32::CLSID_FilterGraph, 0, CLSCTX_INPROC_SERVER,
                                                win32::IID_IGraphBuilder, guest_ptr<uint32_t>(base, out_at));
    const uint32_t graph = static_cast<int32_t>(result) < 0 ? 0 : *out;
    if (graph == 0) {
        LOG_E("CoCreateInstance(%s, %s) failed. (0x%08x)\n", "CLSID_FilterGraph", "IID_IGraphBuilder", result);
    }
    const uint32_t control = query(scratch, graph, win32::IID_IMediaControl);
    const uint32_t event = query(scratch, graph, win32::IID_IMediaEvent);
    if (control != 0 && event != 0) {
        libc::memcpy(name, FILE_NAME, sizeof FILE_NAME);
        result = com::call_guest_method<GRAPH_RENDER_FILE>(graph, name_at, 0u);
        if (static_cast<int32_t>(result) < 0) {
            LOG_E("IGraphBuilder::RenderFile(\"%S\") failed. (0x%08x)\n", FILE_NAME, result);
        } else {
            com::call_guest_method<CONTROL_RUN>(control);
            result = com::call_guest_method<EVENT_WAIT_FOR_COMPLETION>(event, INFINITE, code_at);
            const uint32_t* code = guest_ptr<const uint32_t>(base, code_at).get();
            LOG_D("playback ended (0x%08x, event code %u)\n", result, code != nullptr ? *code : 0u);
            com::call_guest_method<CONTROL_STOP>(control);
        }
    }

    demo::run_message_loop(msg_at);
    // The window is gone: the graph's interfaces go with it.
    for (uint32_t itf : {event, control, graph}) {
        if (itf != 0) {
            com::call_release(itf);
        }
    }
    ole32::_CoUninitialize();
    LOG_D("%s end\n", "_demo_main");
    return 0;
}

} // namespace ruk::dll::demo_quartz

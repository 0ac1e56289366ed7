// quartz.dll: the video renderer. Its pin takes uncompressed RGB frames of 24 or 32 bits
// described by a VIDEOINFOHEADER; at the connection it makes a surface of the frame's size and
// a hidden popup window of the class "DirectShowVideoWindow". Each sample is copied into the
// surface, waits for its time on the tick clock and is stretched into the window, centred,
// with its aspect kept. A frame whose end time has passed is dropped.
#include "dll/quartz/quartz_renderer.h"

#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32.h"
#include "dll/guest_args.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/kernel32/kernel32.h"
#include "dll/todo.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/win32/atom.h"

#include <chrono>
#include <map>

namespace ruk::dll::quartz {

namespace {

// The name is used both to register the class and to create the window, so the two calls have to
// share this constant.
constexpr char16_t window_class_name[] = u"DirectShowVideoWindow";
// The largest frame taken: 4096 x 4096.
constexpr int32_t frame_limit = 4096;
constexpr uint32_t BI_RGB_CODE = 0;
constexpr uint32_t BI_BITFIELDS_CODE = 3;

// The renderer of each video window, by window handle: the window procedure finds it here, so
// nothing the guest can write leads to it.
std::mutex windows_mutex;
// Entries are weak, so this map does not keep a renderer alive. Reads and writes go through
// windows_mutex.
std::map<uint32_t, std::weak_ptr<renderer_core>> windows;

// Gives a strong pointer, so the renderer lives for as long as the caller holds the result, after
// windows_mutex is let go. An unknown handle and an expired entry both give null.
std::shared_ptr<renderer_core> renderer_of_window(uint32_t hwnd)
{
    std::lock_guard lock(windows_mutex);
    auto found = windows.find(hwnd);
    return found != windows.end() ? found->second.lock() : nullptr;
}

int64_t media_now(const renderer_core& core)
{
    // Milliseconds become units of 100 ns, widened to 64 bits before the multiplication so that
    // the product does not wrap. With a tick count of 1500 and a run_stamp of 10,000,000 the
    // result is 15,000,000 - 10,000,000 = 5,000,000, half a second into the run.
    return static_cast<int64_t>(uint64_t{tick_count()} * 10000) - core.run_stamp;
}

// quartz's module handle, the instance of its window class.
uint32_t quartz_instance()
{
    vm::module_context* module = vm::process_find_module(vm::process_get_current(), u"quartz.dll");
    return module != nullptr ? vm::module_get_image_base(module) : 0;
}

// Registers the window class once per atom table.
bool register_window_class()
{
    // The atom is in the low 16 bits. A class that is already there counts as success, so each new
    // renderer can call this.
    if ((vm::win32_find_atom_w(window_class_name) & 0xFFFF) != 0) {
        return true;
    }
    vm::module_context* module = vm::process_find_module(vm::process_get_current(), u"quartz.dll");
    if (module == nullptr) {
        LOG_E("failed to find %s\n", "quartz.dll");
        return false;
    }
    user32::guest_wndclassex wc{};
    wc.cbSize = sizeof(user32::guest_wndclassex);
    // The class gets the address of the module's export, which guest code can call, and not a host
    // function pointer.
    wc.lpfnWndProc = vm::module_get_proc_address(module, "_DirectShowVideoWindowProc");
    wc.hInstance = vm::module_get_image_base(module);
    const uint32_t atom = user32::register_class_w(wc, window_class_name);
    if ((atom & 0xFFFF) == 0) {
        LOG_E("failed to register class\n");
        return false;
    }
    return true;
}

bool in_forwarded_range(uint32_t msg)
{
    // Win32 message numbers, both ends included: mouse messages of the non-client area, keyboard
    // messages, and mouse messages of the client area. The last range ends at 0x0209, so the wheel
    // message 0x020A is not forwarded.
    return (msg >= 0x00A0 && msg <= 0x00A9) || (msg >= 0x0100 && msg <= 0x0107) || (msg >= 0x0200 && msg <= 0x0209);
}

// The window the renderer's IVideoWindow acts on, 0 (with a W line) before the connection.
uint32_t window_for(self<CVideoRenderer>& thiz, const char* name)
{
    // A missing core is treated like an unconnected one. A nonzero result therefore also tells the
    // caller that the core exists.
    renderer_core* core = core_of<renderer_core>(thiz);
    const uint32_t window = core != nullptr ? core->window : 0;
    if (window == 0) {
        LOG_W("%s: no video window yet\n", name);
    }
    return window;
}

} // namespace

uint32_t create_video_renderer(gguid riid, gword ppv)
{
    // The class has to exist before a connection creates a window of it, so it is registered here,
    // ahead of the filter.
    if (!register_window_class()) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    uint32_t filter = 0;
    const uint32_t result =
        create_renderer(CVideoRenderer::info, CVideoRendererPin::info, CVideoRendererMemAllocator::info,
                        CVideoRendererMediaSample::info, false, &filter);
    if (result != S_OK) {
        return result;
    }
    return com::invoke<&Renderer_QueryInterface<CVideoRenderer>>(filter, riid, ppv);
}

// Takes or refuses the connection. The checks come first, then the surface and the window are
// made, and the core is written last, so a refusal leaves the core as it was.
uint32_t video_receive_connection(const box<renderer_core>& owner, uint32_t connector, const am_media_type& type)
{
    renderer_core& core = *owner;
    if (!com::guid_equal(&type.majortype, &MEDIATYPE_Video)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (core.connected != 0) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!com::guid_equal(&type.formattype, &FORMAT_VideoInfo)) {
        // Another format block: refused, as a renderer refuses a type it cannot show.
        const guid& f = type.formattype;
        LOG_W("%s: format {%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x} not taken\n", "_ReceiveConnection",
              f.data1, f.data2, f.data3, f.data4[0], f.data4[1], f.data4[2], f.data4[3], f.data4[4], f.data4[5],
              f.data4[6], f.data4[7]);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The size is tested before the block is mapped, so a format block that is too short is not
    // read as a header.
    const video_info_header* info =
        type.format_size >= sizeof(video_info_header) ? host_of<const video_info_header>(type.format) : nullptr;
    if (info == nullptr) {
        LOG_W("%s: no VIDEOINFOHEADER (%u bytes)\n", "_ReceiveConnection", type.format_size);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const int32_t bits = info->bit_count;
    const int32_t width = info->width;
    const int32_t height = info->height;
    // A DIB with a negative height stores its top line first; a positive height means the bottom
    // line comes first.
    const bool top_down = height < 0;
    // Bit fields are taken for 32 bits alone, and such a frame gets the same XRGB8888 surface as a
    // BI_RGB one.
    const bool compression_ok =
        info->compression == BI_RGB_CODE || (bits == 32 && info->compression == BI_BITFIELDS_CODE);
    // The lower bound on height also makes the negation below possible, since INT32_MIN has no
    // positive counterpart. At the limits a frame takes 4096 * 4 * 4096 = 67,108,864 bytes, so the
    // size arithmetic cannot overflow.
    if ((bits != 24 && bits != 32) || !compression_ok || width <= 0 || width > frame_limit || height == 0 ||
        height < -frame_limit || height > frame_limit) {
        LOG_W("%s: frame %dx%d, %d bits, compression 0x%08x not taken\n", "_ReceiveConnection", width, height, bits,
              info->compression);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const int32_t rows = top_down ? -height : height;
    // DIB lines are padded to a multiple of 4 bytes. A width of 101 at 24 bits gives 303 bytes,
    // and (303 + 3) & ~3 makes the stride 304.
    const int32_t stride = ((width * (bits / 8)) + 3) & ~3;
    const uint32_t frame_bytes = static_cast<uint32_t>(stride) * static_cast<uint32_t>(rows);
    // A biSizeImage of 0 means the size is not given, which is allowed. A value above the computed
    // size passes too, because just frame_bytes are copied from each sample.
    if (info->size_image != 0 && info->size_image < frame_bytes) {
        LOG_W("%s: biSizeImage %u below the frame's %u bytes\n", "_ReceiveConnection", info->size_image, frame_bytes);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The sign of the height passed here is the reverse of the DIB's: a top-down frame gives +rows
    // and a bottom-up one -rows. The surface thus carries the orientation, and video_receive can
    // copy lines in buffer order for both kinds.
    vm::surface_context* surface =
        vm::surface_create(width, top_down ? rows : -rows,
                           bits == 24 ? vm::SURFACE_FORMAT_BGR24 : vm::SURFACE_FORMAT_XRGB8888, 4, 0);
    if (surface == nullptr) {
        LOG_W("%s: no surface for %dx%d\n", "_ReceiveConnection", width, rows);
        return E_OUTOFMEMORY;
    }
    // WS_POPUP without WS_VISIBLE keeps the window hidden until put_Visible or put_WindowStyle
    // sets that bit. The size asked for is the frame's own.
    const uint32_t window = user32::create_window_w(0, window_class_name, nullptr, user32::WS_POPUP,
                                                    static_cast<int32_t>(user32::CW_USEDEFAULT),
                                                    static_cast<int32_t>(user32::CW_USEDEFAULT), width, rows, 0, 0,
                                                    quartz_instance(), 0);
    if (window == 0) {
        vm::surface_destroy(surface);
        LOG_E("failed to create a window\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // This reference belongs to core.connected. It is taken before the lock, so no guest code is
    // called while the lock is held.
    com::call_addref(connector);
    {
        std::lock_guard lock(core.lock);
        core.surface = surface;
        core.window = window;
        core.frame_width = width;
        core.frame_height = rows;
        core.frame_stride = stride;
        core.frame_bytes = frame_bytes;
        core.connected = connector;
    }
    std::lock_guard lock(windows_mutex);
    // From here on the window procedure can find the renderer. Messages that arrive during the
    // creation above find no entry and get the default handling alone. The core's lock has already
    // been let go, so the two locks are not nested here.
    windows[window] = owner;
    return S_OK;
}

// Takes the window away from the core and destroys it. A second call finds 0 and destroys nothing.
void video_forget_window(renderer_core& core)
{
    if (!core.audio) {
        LOG_D("video renderer: %llu frames drawn, %llu dropped\n", static_cast<unsigned long long>(core.frames_drawn),
              static_cast<unsigned long long>(core.frames_dropped));
    }
    uint32_t window;
    {
        std::lock_guard lock(core.lock);
        window = core.window;
        core.window = 0;
    }
    if (window != 0) {
        {
            std::lock_guard lock(windows_mutex);
            // The entry goes before the window does, so messages sent during the destruction no
            // longer reach the renderer or its drain.
            windows.erase(window);
        }
        user32::_DestroyWindow(window);
    }
}

// The pointer is taken out of the core under the lock and destroyed after it. video_receive reads
// the pointer again under the same lock each time it copies or draws, so it sees either a live
// surface or null.
void video_forget_surface(renderer_core& core)
{
    vm::surface_context* surface;
    {
        std::lock_guard lock(core.lock);
        surface = core.surface;
        core.surface = nullptr;
    }
    if (surface != nullptr) {
        vm::surface_destroy(surface);
    }
}

// Shows one sample; start and end are in the units of media_now. A frame that is late or has a bad
// length counts as dropped but still returns S_OK, so the sender goes on with the next one. The
// call blocks the sending thread until the frame is due.
uint32_t video_receive(const box<renderer_core>& core, uint32_t sample, uint32_t buffer, int64_t start, int64_t end)
{
    // Late: only a frame whose end has passed is dropped, so that a frame just in time shows.
    const int64_t now = media_now(*core);
    if (now > end) {
        LOG_D("%lld >= %lld (%lld)\n", static_cast<long long>(now), static_cast<long long>(end),
              static_cast<long long>(now - end));
        ++core->frames_dropped;
        return S_OK;
    }
    // Slots 11 and 4 of IMediaSample are GetActualDataLength and GetSize: the bytes filled in and
    // the capacity of the buffer.
    const int32_t length = static_cast<int32_t>(com::call_guest_method<11>(sample));
    const int32_t size = static_cast<int32_t>(com::call_guest_method<4>(sample));
    const uint32_t need = core->frame_bytes;
    // An early test without the lock. The surface is read again under the lock before its pixels
    // are touched.
    if (core->surface == nullptr || need == 0) {
        LOG_W("%s: a sample on an unconnected pin\n", "_Receive");
        return VFW_E_NOT_CONNECTED;
    }
    // Negative values are sorted out before the cast to unsigned. A 320x240 frame of 24 bits needs
    // 960 * 240 = 230,400 bytes: a sample of that length passes if its buffer is as large, and one
    // of 230,399 is dropped.
    if (length < 0 || size < 0 || static_cast<uint32_t>(length) < need || length > size) {
        LOG_W("%s: sample of %d bytes (buffer %d) for a frame of %u: dropped\n", "_Receive", length, size, need);
        ++core->frames_dropped;
        return S_OK;
    }
    // The whole frame's range has to be committed guest memory before it is turned into a host
    // pointer.
    const uint8_t* data =
        guest_range_committed(memory_base(), buffer, need) ? host_of<const uint8_t>(buffer, need) : nullptr;
    if (data == nullptr) {
        LOG_W("%s: sample buffer 0x%08x outside memory\n", "_Receive", buffer);
        return E_POINTER;
    }
    {
        // The lock is held for the whole copy, so that video_forget_surface cannot destroy the
        // surface under it.
        std::lock_guard lock(core->lock);
        vm::surface_context* surface = core->surface;
        if (surface == nullptr) {
            return VFW_E_NOT_CONNECTED;
        }
        uint8_t* pixels = surface_get_pixels(surface);
        const int32_t pitch = surface_get_pitch(surface);
        // The surface may pad its lines differently from the sample, so each side steps by its own
        // line length and the shorter of the two is copied.
        const int32_t row = pitch < core->frame_stride ? pitch : core->frame_stride;
        for (int32_t y = 0; y < core->frame_height; ++y) {
            libc::memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch),
                         data + static_cast<size_t>(y) * static_cast<size_t>(core->frame_stride),
                         static_cast<size_t>(row));
        }
    }
    // Wait for the due time asleep; Stop or the filter's release wakes the wait.
    const int64_t due = core->last_end < start ? core->last_end : start;
    {
        std::unique_lock lock(core->lock);
        for (;;) {
            // Tested before the time on every turn, so a stop wins even over a frame that is
            // already due. The loop also covers wakes that come too early.
            if (core->state.load() == static_cast<int32_t>(STATE_STOPPED) || !core->filter_alive) {
                return VFW_E_WRONG_STATE;
            }
            const int64_t left = due - media_now(*core);
            if (left <= 0) {
                break;
            }
            // The wait lets go of the lock while asleep, so Stop can get in. Units of 100 ns
            // become microseconds, and the 1 rounds up: 333 left gives 34, and 5 left gives 1 and
            // not a wait of zero.
            core->wake.wait_for(lock, std::chrono::microseconds(left / 10 + 1));
        }
    }
    // Draw: the frame scaled to fit the window, aspect kept, centred.
    const uint32_t window = core->window;
    const auto client = user32::client_rect(window);
    const uint32_t hdc = window != 0 ? user32::_GetDC(window) : 0;
    if (hdc != 0 && client) {
        // Drawing goes into the bitmap selected in the window's device context.
        vm::surface_context* target = gdi32::get_bitmap_surface(gdi32::dc_get_bitmap(hdc));
        const int32_t ww = client->right - client->left;
        const int32_t wh = client->bottom - client->top;
        // The wait above gave up the lock, so the surface may have gone since the copy and has to
        // be read anew.
        std::lock_guard lock(core->lock);
        vm::surface_context* surface = core->surface;
        if (target != nullptr && surface != nullptr && ww > 0 && wh > 0) {
            const int32_t sw = surface_get_width(surface);
            const int32_t sh = surface_get_height(surface);
            const double sx = static_cast<double>(ww) / sw;
            const double sy = static_cast<double>(wh) / sh;
            // The smaller ratio makes both sides fit. A 640x360 frame in an 800x600 client area
            // has ratios of 1.25 and 1.67, so it is drawn at 800x450 with x = 0 and y = (600 -
            // 450) / 2 = 75.
            const double scale = sx < sy ? sx : sy;
            const int32_t w = static_cast<int32_t>(sw * scale);
            const int32_t h = static_cast<int32_t>(sh * scale);
            const int32_t x = (ww - w) / 2;
            const int32_t y = (wh - h) / 2;
            gdi32::stretch_blit_clipped(hdc, gdi32::ROP_SRCCOPY, target, x, y, w, h, surface, 0, 0, sw, sh);
            ++core->frames_drawn;
        }
    }
    // The context is given back even when nothing could be drawn.
    if (hdc != 0) {
        user32::_ReleaseDC(window, hdc);
    }
    // Moves on even if the window had no room to draw in, so the next frame's due time follows
    // from this one. The early returns above leave it alone.
    core->last_end = end;
    return S_OK;
}

// Input messages are copied to the drain window, if one is set, and still get the default handling
// here. They are posted, not sent, so this window does not wait for the drain to handle them.
uint32_t __DirectShowVideoWindowProc(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam)
{
    if (in_forwarded_range(msg)) {
        const std::shared_ptr<renderer_core> core = renderer_of_window(hwnd);
        // Once the filter has been released, nothing is forwarded, even if a pin or another holder
        // still keeps the core alive.
        const uint32_t drain = core && core->filter_alive ? core->drain : 0;
        if (drain != 0) {
            if (user32::_IsWindowUnicode(hwnd) != 0) {
                user32::_PostMessageW(drain, msg, wparam, lparam);
            } else {
                user32::_PostMessageA(drain, msg, wparam, lparam);
            }
        }
    }
    return user32::_DefWindowProcW(hwnd, msg, wparam, lparam);
}

// ---- IVideoWindow -------------------------------------------------------------------------------

uint32_t CVideoRenderer_IVideoWindow_put_WindowStyle(self<CVideoRenderer> thiz, uint32_t value)
{
    const uint32_t window = window_for(thiz, "_put_WindowStyle");
    if (window == 0) {
        return VFW_E_NOT_CONNECTED;
    }
    // Replaces the whole style word, including the visible bit that put_Visible changes.
    user32::set_window_style(window, value);
    return S_OK;
}

uint32_t CVideoRenderer_IVideoWindow_put_AutoShow(self<CVideoRenderer> thiz, int32_t value)
{
    LOG_W("%s: [STUB] return S_OK (AutoShow=%d)\n", "_put_AutoShow", value);
    return S_OK;
}

uint32_t CVideoRenderer_IVideoWindow_put_Visible(self<CVideoRenderer> thiz, int32_t value)
{
    const uint32_t window = window_for(thiz, "_put_Visible");
    if (window == 0) {
        return VFW_E_NOT_CONNECTED;
    }
    const uint32_t style = user32::get_window_style(window);
    // Just the visible bit changes. A plain popup goes from 0x80000000 to 0x90000000 when shown,
    // and back when hidden.
    user32::set_window_style(window, value != 0 ? style | user32::WS_VISIBLE : style & ~user32::WS_VISIBLE);
    return S_OK;
}

uint32_t CVideoRenderer_IVideoWindow_put_Owner(self<CVideoRenderer> thiz, uint32_t value)
{
    const uint32_t window = window_for(thiz, "_put_Owner");
    if (window == 0) {
        return VFW_E_NOT_CONNECTED;
    }
    // The parent set here is the one put_MessageDrain compares its value with.
    user32::_SetParent(window, value);
    return S_OK;
}

uint32_t CVideoRenderer_IVideoWindow_put_MessageDrain(self<CVideoRenderer> thiz, uint32_t value)
{
    const uint32_t window = window_for(thiz, "_put_MessageDrain");
    if (window == 0) {
        return VFW_E_NOT_CONNECTED;
    }
    renderer_core* core = core_of<renderer_core>(thiz);
    // A drain that is the window's own parent is stored as 0, which turns forwarding off. The
    // comparison is made once, against the parent of that moment; a later put_Owner does not
    // repeat it.
    core->drain = value == user32::_GetParent(window) ? 0 : value;
    return S_OK;
}

uint32_t CVideoRenderer_IVideoWindow_SetWindowPosition(self<CVideoRenderer> thiz, int32_t left, int32_t top,
                                                       int32_t width, int32_t height)
{
    const uint32_t window = window_for(thiz, "_SetWindowPosition");
    if (window == 0) {
        return VFW_E_NOT_CONNECTED;
    }
    // The final 0 asks for no repaint. The picture follows the new size with the next frame, since
    // video_receive reads the client area each time it draws.
    user32::_MoveWindow(window, left, top, width, height, 0);
    return S_OK;
}

} // namespace ruk::dll::quartz

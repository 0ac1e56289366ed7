// demo_aviplay.exe's program. The main thread makes the window and the two workers and then
// pumps messages; the video thread decodes "video.avi" frame by frame through avifil32 and
// blits each frame into the window at its due tick; the audio thread streams "audio.wav"
// through a 64 KiB looping DirectSound buffer, refilling the half that has just played at
// each notification. The workers meet at two flags, so that the first frame and the first
// sample start together. The built-in DLLs are called as host functions; the DirectSound
// buffer is driven through its guest vtable, as a program would.
//
// Closing the window ends the message loop: both workers see the quit flag, release what
// they hold and end, and the program returns. After playback the program idles in its
// message loop until then.
#include "dll/demo_aviplay/demo_aviplay.h"

#include "dll/avifil32/avifil32.h"
#include "dll/dsound/dsound.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/demo_window.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "dll/winmm/winmm_mmio.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/com.h"
#include "ruk/win32/dsound.h"
#include "ruk/win32/layout.h"
#include "ruk/win32/message.h"
#include "ruk/win32/mmio.h"
#include "ruk/win32/vfw.h"
#include "vm/module.h"
#include "vm/process.h"

#include <atomic>

namespace ruk::dll::demo_aviplay {

namespace {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t NAME_BUFFER = 256;
constexpr uint32_t FORMAT_BYTES = sizeof(win32::waveformatex); // 18
constexpr uint32_t SOUND_BUFFER_BYTES = 0x10000;
constexpr uint32_t HALF_BUFFER_BYTES = SOUND_BUFFER_BYTES / 2;
// How long a worker waits at most before it looks at the quit flag again.
constexpr uint32_t QUIT_POLL_MS = 100;

// Vtable slots of IDirectSoundBuffer and IDirectSoundNotify.
constexpr uint32_t BUFFER_LOCK = 11;
constexpr uint32_t BUFFER_PLAY = 12;
constexpr uint32_t BUFFER_STOP = 18;
constexpr uint32_t BUFFER_UNLOCK = 19;
constexpr uint32_t NOTIFY_SET_POSITIONS = 3;

constexpr uint32_t FOURCC_WAVE = win32::make_fourcc('W', 'A', 'V', 'E');
constexpr uint32_t FOURCC_FMT = win32::make_fourcc('f', 'm', 't', ' ');
constexpr uint32_t FOURCC_DATA = win32::make_fourcc('d', 'a', 't', 'a');

// The program's state, one set for the program.
uint32_t g_module = 0;
uint32_t g_window = 0;
uint32_t g_video_thread = 0;
uint32_t g_audio_thread = 0;
std::atomic<bool> g_video_running{false};
std::atomic<bool> g_audio_ready{false};
std::atomic<bool> g_quit{false};

uint8_t* memory_base()
{
    return vm::process_get_base(vm::process_get_current());
}

bool failed(uint32_t result)
{
    return static_cast<int32_t>(result) < 0;
}

// Copies a host string into a guest buffer of the scratch; its guest address, 0 without one.
uint32_t guest_string(guest_stack_scratch& scratch, const char* text)
{
    uint32_t at = 0;
    auto* buffer = static_cast<char*>(scratch.alloc(NAME_BUFFER, &at));
    if (buffer == nullptr) {
        return 0;
    }
    libc::strncpy(buffer, text, NAME_BUFFER - 1);
    return at;
}

// Waits while `flag` is clear; false when the program is told to quit first.
bool wait_for_flag(const std::atomic<bool>& flag)
{
    while (!flag.load()) {
        if (g_quit.load()) {
            return false;
        }
        kernel32::_Sleep(1);
    }
    return true;
}

uint32_t start_thread(const char* name)
{
    vm::module_context* module = vm::process_get_main_module(vm::process_get_current());
    const uint32_t start = module != nullptr ? vm::module_get_proc_address(module, name) : 0;
    if (start == 0) {
        LOG_E("no export \"%s\"\n", name);
        return 0;
    }
    uint8_t* base = memory_base();
    return kernel32::_CreateThread(guest_ptr<void>(base, 0), 0, start, 0, 0, guest_ptr<uint32_t>(base, 0));
}

// ---- Video ----

// The objects the video thread holds.
struct video_objects {
    uint32_t file = 0;
    uint32_t stream = 0;
    uint32_t frames = 0;

    ~video_objects()
    {
        if (frames != 0) {
            avifil32::_AVIStreamGetFrameClose(com::com_this<avifil32::IGetFrame>::from_word(frames));
        }
        if (stream != 0) {
            avifil32::_AVIStreamRelease(com::com_this<avifil32::IAVIStream, 0>::from_word(stream));
        }
        if (file != 0) {
            avifil32::_AVIFileRelease(com::com_this<avifil32::IAVIFile, 0>::from_word(file));
        }
        avifil32::_AVIFileExit();
    }
};

// Blits the packed DIB at `dib` (header `wanted`, its pixels after the 40-byte header) into
// the window's top-left corner.
void show_frame(uint32_t dib, const win32::bitmapinfoheader& wanted, uint32_t height, uint32_t bits_at)
{
    uint8_t* base = memory_base();
    const uint32_t window_dc = user32::_GetDC(g_window);
    const uint32_t memory_dc = gdi32::_CreateCompatibleDC(window_dc);
    const uint32_t section = gdi32::_CreateDIBSection(memory_dc, guest_ptr<const void>(base, dib), DIB_RGB_COLORS,
                                                      guest_ptr<uint32_t>(base, bits_at), 0, 0);
    const uint32_t* bits = guest_ptr<const uint32_t>(base, bits_at).get();
    uint8_t* to = section != 0 && bits != nullptr ? guest_ptr<uint8_t>(base, *bits).get(wanted.size_image) : nullptr;
    const uint8_t* from = guest_ptr<const uint8_t>(base, dib + sizeof wanted).get(wanted.size_image);
    if (to != nullptr && from != nullptr) {
        libc::memcpy(to, from, wanted.size_image);
        const uint32_t old = gdi32::_SelectObject(memory_dc, section);
        gdi32::_BitBlt(window_dc, 0, 0, wanted.width, static_cast<int32_t>(height), memory_dc, 0, 0, SRCCOPY);
        gdi32::_SelectObject(memory_dc, old);
    }
    gdi32::_DeleteDC(memory_dc);
    if (section != 0) {
        gdi32::_DeleteObject(section);
    }
    user32::_ReleaseDC(g_window, window_dc);
}

// Sleeps until the tick count reaches `due` (an unsigned comparison of the two ticks);
// false when the program is told to quit first.
bool sleep_until(uint32_t due)
{
    for (;;) {
        if (g_quit.load()) {
            return false;
        }
        const uint32_t now = kernel32::_GetTickCount();
        if (!(due > now)) {
            return true;
        }
        const uint32_t left = due - now;
        kernel32::_Sleep(left < QUIT_POLL_MS ? left : QUIT_POLL_MS);
    }
}

void play_video()
{
    uint8_t* base = memory_base();
    video_objects held;
    avifil32::_AVIFileInit();
    guest_stack_scratch scratch;
    uint32_t out_at = 0;
    uint32_t file_info_at = 0;
    uint32_t stream_info_at = 0;
    uint32_t wanted_at = 0;
    uint32_t bits_at = 0;
    uint32_t* out = scratch.get<uint32_t>(&out_at);
    auto* file_info = scratch.get<win32::avi_file_info_a>(&file_info_at);
    auto* stream_info = scratch.get<win32::avi_stream_info_a>(&stream_info_at);
    auto* wanted = scratch.get<win32::bitmapinfoheader>(&wanted_at);
    const uint32_t name_at = guest_string(scratch, "video.avi");
    if (scratch.get<uint32_t>(&bits_at) == nullptr || out == nullptr || file_info == nullptr ||
        stream_info == nullptr || wanted == nullptr || name_at == 0) {
        LOG_E("%s: no guest stack\n", "video_thread_main");
        return;
    }
    uint32_t result = avifil32::_AVIFileOpenA(guest_ptr<uint32_t>(base, out_at), name_at, 0, 0);
    if (result != 0) {
        LOG_E("AVIFileOpenA(\"%s\") failed (%d)\n", "video.avi", static_cast<int32_t>(result));
        return;
    }
    held.file = *out;
    result = com::invoke<&avifil32::_AVIFileInfoA>(held.file, file_info_at, sizeof(win32::avi_file_info_a));
    if (result != 0) {
        LOG_E("AVIFileInfoA() failed (%d)\n", static_cast<int32_t>(result));
        return;
    }
    result = com::invoke<&avifil32::_AVIFileGetStream>(held.file, guest_ptr<uint32_t>(base, out_at), 0u, 0);
    if (result != 0) {
        LOG_E("AVIFileGetStream() failed (%d)\n", static_cast<int32_t>(result));
        return;
    }
    held.stream = *out;
    result = com::invoke<&avifil32::_AVIStreamInfoA>(held.stream, stream_info_at, sizeof(win32::avi_stream_info_a));
    if (result != 0) {
        LOG_E("AVIStreamInfoA() failed (%d)\n", static_cast<int32_t>(result));
        return;
    }
    win32::avi_stream_info_w info; // the leading fields are the same in both forms
    libc::memcpy(&info, stream_info->fields, sizeof stream_info->fields);
    const uint32_t width = file_info->fields[5];
    const uint32_t height = file_info->fields[6];
    const double period = info.dwRate != 0 ? info.dwScale * 1000.0 / info.dwRate : 0.0;
    // The sizes come from the file: a picture whose bytes do not fit in 31 bits is refused.
    const uint64_t picture_bytes = uint64_t{width} * height * 3;
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || picture_bytes > 0x7FFFFFFF) {
        LOG_E("the video's size %u x %u is not usable\n", width, height);
        return;
    }

    wanted->size = sizeof(win32::bitmapinfoheader);
    wanted->width = static_cast<int32_t>(width);
    wanted->height = -static_cast<int32_t>(height); // top-down
    wanted->planes = 1;
    wanted->bit_count = 24;
    wanted->compression = 0;
    wanted->size_image = static_cast<uint32_t>(picture_bytes);
    held.frames = com::invoke<&avifil32::_AVIStreamGetFrameOpen>(held.stream, wanted_at);
    if (held.frames == 0) {
        LOG_E("AVIStreamGetFrameOpen() failed (%d)\n", 0);
        return;
    }
    const win32::bitmapinfoheader format = *wanted;

    g_video_running.store(true);
    if (!wait_for_flag(g_audio_ready)) {
        g_video_running.store(false);
        return;
    }
    // Frame i is shown at start + i x period (truncated), or late, never skipped.
    const uint32_t start = kernel32::_GetTickCount();
    for (uint32_t i = 0; i < info.dwLength; ++i) {
        if (!sleep_until(static_cast<uint32_t>(static_cast<double>(i) * period + start))) {
            break;
        }
        const uint32_t dib = com::invoke<&avifil32::_AVIStreamGetFrame>(held.frames, static_cast<int32_t>(i));
        if (dib == 0) {
            LOG_E("AVIStreamGetFrame(%u) failed\n", i);
            break;
        }
        show_frame(dib, format, height, bits_at);
    }
    g_video_running.store(false);
}

// ---- Audio ----

// The objects the audio thread holds.
struct audio_objects {
    uint32_t file = 0;
    uint32_t sound = 0;
    uint32_t buffer = 0;
    uint32_t notify = 0;
    uint32_t events[3] = {};
    bool playing = false;

    ~audio_objects()
    {
        if (playing) {
            com::call_guest_method<BUFFER_STOP>(buffer);
        }
        for (uint32_t object : {notify, buffer, sound}) {
            if (object != 0) {
                com::call_release(object);
            }
        }
        for (uint32_t event : events) {
            if (event != 0) {
                kernel32::_CloseHandle(event);
            }
        }
        if (file != 0) {
            winmm::_mmioClose(file, 0);
        }
    }
};

// What the filler loop works with: the mmio buffer state and what is left of the "data" chunk.
struct sound_source {
    uint32_t file = 0;
    uint32_t info_at = 0; // MMIOINFO in guest memory
    uint32_t left = 0;    // bytes of the chunk not yet copied
};

// Copies the file's next bytes into `size` bytes at the guest address `to`, refilling the
// mmio buffer as it empties. At the end of the chunk (or of the file) the rest of the region
// keeps what it held: the caller zeroed it, so it plays silence.
void fill(sound_source& source, uint32_t to, uint32_t size)
{
    uint8_t* base = memory_base();
    auto* info = guest_ptr<win32::mmioinfo>(base, source.info_at).get();
    if (info == nullptr) {
        return;
    }
    uint32_t done = 0;
    while (done < size && source.left > 0 && info->pchNext != info->pchEndRead) {
        uint32_t count = info->pchEndRead - info->pchNext;
        const bool fits = count <= size - done;
        if (!fits) {
            count = size - done;
        }
        if (count > source.left) {
            count = source.left;
        }
        const auto* from = guest_ptr<const uint8_t>(base, info->pchNext).get(count);
        auto* into = guest_ptr<uint8_t>(base, to + done).get(count);
        if (from == nullptr || into == nullptr) {
            LOG_E("%s: the sound buffer is not usable\n", "audio_thread_main");
            source.left = 0;
            return;
        }
        libc::memcpy(into, from, count);
        info->pchNext += count;
        done += count;
        source.left -= count;
        if (info->pchNext == info->pchEndRead) {
            winmm::_mmioAdvance(source.file, source.info_at, 0); // MMIO_READ
            if (info->pchNext == info->pchEndRead) {
                source.left = 0; // the file ends inside its "data" chunk
            }
        }
    }
}

// Locks `bytes` of the buffer at `offset`, zeroes them, fills them from the file, unlocks.
bool refill(const audio_objects& held, sound_source& source, guest_stack_scratch& scratch, uint32_t offset,
            uint32_t bytes)
{
    uint32_t words_at = 0;
    auto* words = static_cast<uint32_t*>(scratch.alloc(4 * sizeof(uint32_t), &words_at));
    if (words == nullptr) {
        return false;
    }
    uint32_t result = com::call_guest_method<BUFFER_LOCK>(held.buffer, offset, bytes, words_at, words_at + 4,
                                                          words_at + 8, words_at + 12, 0u);
    if (failed(result)) {
        LOG_E("DirectSoundBuffer::Lock() failed. (%d)\n", static_cast<int32_t>(result));
        return false;
    }
    uint8_t* base = memory_base();
    for (uint32_t part = 0; part < 2; ++part) {
        const uint32_t at = words[2 * part];
        const uint32_t size = words[2 * part + 1];
        if (at == 0 || size == 0) {
            continue;
        }
        if (auto* region = guest_ptr<uint8_t>(base, at).get(size)) {
            libc::memset(region, 0, size);
            fill(source, at, size);
        }
    }
    result = com::call_guest_method<BUFFER_UNLOCK>(held.buffer, words[0], words[1], words[2], words[3]);
    if (failed(result)) {
        LOG_E("DirectSoundBuffer::Unlock() failed. (%d)\n", static_cast<int32_t>(result));
        return false;
    }
    return true;
}

void play_audio()
{
    uint8_t* base = memory_base();
    audio_objects held;
    guest_stack_scratch scratch;
    uint32_t riff_at = 0;
    uint32_t chunk_at = 0;
    uint32_t format_at = 0;
    uint32_t out_at = 0;
    uint32_t desc_at = 0;
    uint32_t iid_at = 0;
    uint32_t positions_at = 0;
    sound_source source;
    auto* riff = scratch.get<win32::mmckinfo>(&riff_at);
    auto* chunk = scratch.get<win32::mmckinfo>(&chunk_at);
    auto* format = static_cast<uint8_t*>(scratch.alloc(FORMAT_BYTES, &format_at));
    auto* out = scratch.get<uint32_t>(&out_at);
    auto* desc = scratch.get<win32::dsbufferdesc>(&desc_at);
    auto* iid = scratch.get<com::guid>(&iid_at);
    auto* positions = static_cast<uint32_t*>(scratch.alloc(6 * sizeof(uint32_t), &positions_at));
    auto* info = scratch.get<win32::mmioinfo>(&source.info_at);
    const uint32_t name_at = guest_string(scratch, "audio.wav");
    if (riff == nullptr || chunk == nullptr || format == nullptr || out == nullptr || desc == nullptr ||
        iid == nullptr || positions == nullptr || info == nullptr || name_at == 0) {
        LOG_E("%s: no guest stack\n", "audio_thread_main");
        return;
    }
    held.file = winmm::_mmioOpenA(name_at, 0, win32::MMIO_ALLOCBUF);
    if (held.file == 0) {
        LOG_E("mmioOpenA(\"%s\") failed.\n", "audio.wav");
        return;
    }
    source.file = held.file;
    riff->fccType = FOURCC_WAVE;
    winmm::_mmioDescend(held.file, riff_at, 0, win32::MMIO_FINDRIFF);
    chunk->ckid = FOURCC_FMT;
    if (winmm::_mmioDescend(held.file, chunk_at, riff_at, win32::MMIO_FINDCHUNK) != 0) {
        LOG_E("mmioDescend(\"fmt \") failed.\n");
        return;
    }
    // The format block holds 18 bytes: a longer "fmt " chunk gives its first 18, a 16-byte
    // one leaves cbSize 0.
    const uint32_t format_bytes = chunk->cksize < FORMAT_BYTES ? chunk->cksize : FORMAT_BYTES;
    if (winmm::_mmioRead(held.file, format_at, static_cast<int32_t>(format_bytes)) !=
        static_cast<int32_t>(format_bytes)) {
        LOG_E("mmioRead(\"fmt \") failed.\n");
        return;
    }
    if (winmm::_mmioAscend(held.file, chunk_at, 0) != 0) {
        LOG_E("mmioAscend(\"fmt \") failed.\n");
        return;
    }
    libc::memset(chunk, 0, sizeof *chunk);
    chunk->ckid = FOURCC_DATA;
    if (winmm::_mmioDescend(held.file, chunk_at, riff_at, win32::MMIO_FINDCHUNK) != 0) {
        LOG_E("mmioDescend(\"data\") failed.\n");
        return;
    }
    source.left = chunk->cksize;

    uint32_t result = dsound::_DirectSoundCreate(guest_ptr<const com::guid>(base, 0), guest_ptr<uint32_t>(base, out_at), 0);
    if (failed(result)) {
        LOG_E("DirectSoundCreate() failed. (%d)\n", static_cast<int32_t>(result));
        return;
    }
    held.sound = *out;
    desc->size = 36;
    desc->flags = 0;
    desc->buffer_bytes = SOUND_BUFFER_BYTES;
    desc->format = format_at;
    *out = 0;
    result = dsound::_CreateSoundBuffer(held.sound, guest_ptr<const win32::dsbufferdesc>(base, desc_at),
                                        guest_ptr<uint32_t>(base, out_at), 0);
    if (failed(result)) {
        LOG_E("DirectSound::CreateSoundBuffer() failed. (%d)\n", static_cast<int32_t>(result));
        return;
    }
    held.buffer = *out;
    *iid = win32::IID_IDirectSoundNotify;
    *out = 0;
    result = com::call_query_interface(held.buffer, iid_at, out_at);
    if (failed(result)) {
        LOG_E("DirectSoundBuffer::QueryInterface() failed. (%d)\n", static_cast<int32_t>(result));
        return;
    }
    held.notify = *out;
    for (uint32_t& event : held.events) {
        event = kernel32::_CreateEventA(guest_ptr<void>(base, 0), 0, 0, guest_ptr<const char>(base, 0));
        if (event == 0) {
            LOG_E("CreateEventA() failed.\n");
            return;
        }
    }
    // Half the buffer minus 1, the buffer minus 1, and the stop.
    const uint32_t offsets[3] = {HALF_BUFFER_BYTES - 1, SOUND_BUFFER_BYTES - 1, win32::DSBPN_OFFSETSTOP};
    for (uint32_t i = 0; i < 3; ++i) {
        positions[2 * i] = offsets[i];
        positions[2 * i + 1] = held.events[i];
    }
    result = com::call_guest_method<NOTIFY_SET_POSITIONS>(held.notify, 3u, positions_at);
    if (failed(result)) {
        LOG_E("DirectSoundNotify::SetNotificationPositions() failed. (%d)\n", static_cast<int32_t>(result));
        return;
    }

    // Prime the whole buffer.
    winmm::_mmioGetInfo(held.file, source.info_at, 0);
    if (info->pchNext == info->pchEndRead) {
        winmm::_mmioAdvance(held.file, source.info_at, 0); // MMIO_READ
    }
    if (!refill(held, source, scratch, 0, SOUND_BUFFER_BYTES)) {
        return;
    }
    g_audio_ready.store(true);
    if (!wait_for_flag(g_video_running)) {
        return;
    }
    result = com::call_guest_method<BUFFER_PLAY>(held.buffer, 0u, 0u, win32::DSBPLAY_LOOPING);
    if (failed(result)) {
        LOG_E("DirectSoundBuffer::Play() failed. (%d)\n", static_cast<int32_t>(result));
        return;
    }
    held.playing = true;

    // After the half-way notification the first half is refilled while the second plays,
    // after the end-of-buffer one the reverse. Once the file is used up, two refills of
    // silence in a row mean that its last bytes have played: the sound is heard to its end.
    uint32_t offset = 0;
    uint32_t silent_refills = 0;
    while ((silent_refills < 2 || g_video_running.load()) && !g_quit.load()) {
        const uint32_t wait = kernel32::wait_for_objects(3, held.events, false, QUIT_POLL_MS);
        if (wait == WAIT_FAILED) {
            LOG_E("WaitForMultipleObjects() failed.\n");
            return;
        }
        if (wait == WAIT_TIMEOUT) {
            continue;
        }
        if (source.left == 0) {
            ++silent_refills;
        }
        if (!refill(held, source, scratch, offset, HALF_BUFFER_BYTES)) {
            return;
        }
        offset ^= HALF_BUFFER_BYTES;
    }
}

} // namespace

uint32_t _window_proc(uint32_t hWnd, uint32_t uMsg, uint32_t wParam, uint32_t lParam)
{
    if (uMsg == win32::WM_DESTROY && hWnd == g_window) {
        g_quit.store(true);
        user32::_PostQuitMessage(0);
        return 0;
    }
    return user32::_DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

uint32_t _video_thread_main(uint32_t)
{
    play_video();
    return 0;
}

uint32_t _audio_thread_main(uint32_t)
{
    play_audio();
    return 0;
}

uint32_t _demo_main()
{
    LOG_D("%s start\n", "_demo_main");
    g_window = demo::open_window("demo_aviplay", u"demo_aviplay", g_module);
    if (g_window == 0) {
        return 0;
    }

    g_video_thread = start_thread("video_thread_main");
    g_audio_thread = start_thread("audio_thread_main");

    guest_stack_scratch scratch;
    uint32_t msg_at = 0;
    if (scratch.get<user32::guest_msg>(&msg_at) != nullptr) {
        demo::run_message_loop(msg_at);
    }
    // The window is gone: the workers end, releasing what they hold.
    g_quit.store(true);
    for (uint32_t* thread : {&g_video_thread, &g_audio_thread}) {
        if (*thread != 0) {
            kernel32::_WaitForSingleObject(*thread, INFINITE);
            kernel32::_CloseHandle(*thread);
            *thread = 0;
        }
    }
    LOG_D("%s end\n", "_demo_main");
    return 0;
}

} // namespace ruk::dll::demo_aviplay

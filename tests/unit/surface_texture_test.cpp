// Texture-backed surfaces with a real SDL renderer (run under Xvfb): creation on the main
// thread and from other threads, the main thread's lock and unlock (upload), and guest
// threads drawing under the display lock.
#include "devices/display/display_lock.h"
#include "devices/surface/surface.h"

#include "vm/config.h"
#include "vm/memory/memory.h"
#include "vm/vm.h"

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

using namespace ruk::vm;
using testing::HasSubstr;

namespace {

// Created once for the whole run by VideoEnvironment and lent to the display code by each test's
// SetUp. The environment owns both; a test must not destroy them.
SDL_Window* window;
SDL_Renderer* renderer;

// Googletest runs SetUp before the first test and TearDown after the last one, so all tests share
// one SDL video session and one guest memory. A fatal failure in SetUp keeps the tests from
// running.
class VideoEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        config_reset();
        ASSERT_EQ(memory_init(), 0);
        // From here each step needs the one before it: the window needs the video subsystem, the
        // renderer needs the window. An ASSERT returns at the first failure, with SDL's reason in
        // the message.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("surface test", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, -1, 0);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // Reverse order of creation: the renderer draws into the window, and both need SDL until
        // they are gone.
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

// The initializer registers the environment before main reaches RUN_ALL_TESTS. Googletest takes
// ownership of the object and deletes it, so nothing here may.
const auto* const environment = testing::AddGlobalTestEnvironment(new VideoEnvironment);

// Runs the body on a second thread while the calling thread, which must be the main one, serves
// the requests that the body sends it. With a plain join instead, a body waiting for the main
// thread would wait for ever.
template <typename Body> void run_worker_serving(Body body)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    // Polls rather than blocks, because a request can come at any moment until `done` is set. When
    // there is nothing to serve, the time slice goes to the worker.
    while (!done) {
        if (!vm_serve_main_thread_request()) {
            std::this_thread::yield();
        }
    }
    worker.join();
    // Serves what may have been queued between the last poll and the worker's end, so that no
    // request is left for the next test.
    while (vm_serve_main_thread_request()) {
    }
}

class SurfaceTexture : public testing::Test {
protected:
    void SetUp() override
    {
        vm_state_reset();
        config_reset();
        // Comes after the VM state reset, so the host window and renderer are set on fresh state.
        // The dirty count starts at 0, which lets the tests compare it with exact numbers.
        display_set_host(window, renderer);
        display_reset_dirty_count();
    }
    // The display lets go of the window and renderer between tests; both live on in the
    // environment.
    void TearDown() override { display_set_host(nullptr, nullptr); }
};

} // namespace

TEST_F(SurfaceTexture, DesktopSurfaceDrawsIntoTheLockedTexture)
{
    // Size -1 and the desktop format leave the choice to the configuration, which SetUp has just
    // reset: 1024 x 768 in XRGB8888. The surface comes back already locked, so its pixels are
    // addressable without a surface_lock.
    surface_context* surface = surface_create(-1, -1, SURFACE_FORMAT_DESKTOP, 0, 1);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, 1024);
    EXPECT_EQ(surface->height, 768);
    EXPECT_EQ(surface->format, SURFACE_FORMAT_XRGB8888);
    EXPECT_EQ(surface->texture_backed, 1);
    EXPECT_EQ(surface->bottom_up, 0);
    ASSERT_NE(surface_get_texture(surface), nullptr);
    EXPECT_NE(surface->locked_pixels, nullptr);
    EXPECT_EQ(surface_get_pixels(surface), surface->locked_pixels);
    // 1024 pixels of 4 bytes are 4096 bytes a row. SDL chooses the pitch of a locked texture and
    // may pad it, hence a lower bound only.
    EXPECT_GE(surface->pitch, 4096);
    uint32_t format = 0;
    int width = 0, height = 0, access = 0;
    ASSERT_EQ(SDL_QueryTexture(surface->texture, &format, &access, &width, &height), 0);
    // RGB888 is SDL's name for the 32-bit layout with an unused top byte, the same as XRGB8888.
    // Streaming access is what SDL_LockTexture requires.
    EXPECT_EQ(format, SDL_PIXELFORMAT_RGB888);
    EXPECT_EQ(access, SDL_TEXTUREACCESS_STREAMING);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    surface_destroy(surface);
}

// The main thread's unlock uploads what was drawn; its lock makes the pixels addressable again.
TEST_F(SurfaceTexture, MainThreadUnlockUploadsAndLockRestoresThePixels)
{
    surface_context* surface = surface_create(64, 64, SURFACE_FORMAT_ARGB8888, 0, 1);
    ASSERT_NE(surface, nullptr);
    // A surface_color has red in its lowest byte, while ARGB8888 has it in bits 16 to 23. The
    // read-back below therefore expects 0x00FF0000, which also checks write_span's conversion.
    std::vector<surface_color> row(64, 0xFF0000FF); // opaque red
    for (int y = 0; y < 64; ++y) {
        surface->write_span(surface, 0, y, 64, row.data());
    }
    ASSERT_EQ(surface_unlock(surface, 0, 0, 64, 64), 0);
    EXPECT_EQ(surface_get_pixels(surface), nullptr);
    EXPECT_EQ(surface->locked_pixels, nullptr);
    EXPECT_EQ(display_get_dirty_count(), 0); // the main thread reports nothing

    // The target is cleared to black first, so red at the probe can come only from the texture.
    ASSERT_EQ(SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255), 0);
    ASSERT_EQ(SDL_RenderClear(renderer), 0);
    ASSERT_EQ(SDL_RenderCopy(renderer, surface->texture, nullptr, nullptr), 0);
    uint32_t shown = 0;
    // Texture and window are both 64 x 64, so the copy is one to one. The pitch of 4 is one pixel
    // of 4 bytes. Alpha is masked off in the check, since only the colour matters.
    SDL_Rect probe{10, 10, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(renderer, &probe, SDL_PIXELFORMAT_ARGB8888, &shown, 4), 0) << SDL_GetError();
    EXPECT_EQ(shown & 0x00FFFFFF, 0x00FF0000u);

    ASSERT_EQ(surface_lock(surface), 0);
    EXPECT_NE(surface_get_pixels(surface), nullptr);
    EXPECT_EQ(surface_get_pixels(surface), surface->locked_pixels);
    surface_destroy(surface);
}

// Off the main thread: the lock is the display lock, the unlock reports the rectangle.
TEST_F(SurfaceTexture, GuestThreadDrawsUnderTheDisplayLock)
{
    surface_context* surface = surface_create(16, 16, SURFACE_FORMAT_XRGB8888, 0, 1);
    ASSERT_NE(surface, nullptr);
    uint8_t* locked = surface->locked_pixels;
    // Handshake: the guest sets 1 once it has drawn and still holds the lock, the main thread sets
    // 2 after its probe. Without it the probe could run before the lock or after the unlock.
    std::atomic<int> stage{0};
    bool pixels_while_locked = false, pixels_cleared = false;
    std::thread guest([&] {
        // A guest thread's drawing starts from an unlocked surface.
        EXPECT_EQ(surface_lock(surface), 0);
        // The guest's lock gives the same address that creation returned.
        pixels_while_locked = surface_get_pixels(surface) == locked;
        const surface_color green = 0xFF00FF00;
        surface->write_span(surface, 3, 3, 1, &green);
        stage = 1;
        while (stage != 2) {
            std::this_thread::yield();
        }
        EXPECT_EQ(surface_unlock(surface, 3, 3, 1, 1), 0);
        pixels_cleared = surface_get_pixels(surface) == nullptr;
    });
    while (stage != 1) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(display_try_lock()); // the main thread's present would skip the upload
    stage = 2;
    guest.join();
    // The two flags are plain bools; they may be read here because the join orders the guest's
    // writes before these reads.
    EXPECT_TRUE(pixels_while_locked);
    EXPECT_TRUE(pixels_cleared);
    EXPECT_EQ(display_get_dirty_count(), 1);
    // The guest's unlock has freed the display lock. A successful try takes it, so it has to be
    // given back before the surface is destroyed.
    ASSERT_TRUE(display_try_lock());
    display_unlock();
    surface_destroy(surface);
}

// Nested locks on one thread: the inner unlock keeps the pixels for the outer operation.
TEST_F(SurfaceTexture, InnerUnlockKeepsThePixelsOfTheOuterLock)
{
    surface_context* surface = surface_create(8, 8, SURFACE_FORMAT_XRGB8888, 0, 1);
    ASSERT_NE(surface, nullptr);
    // Both start at the value that fails its check, so a guest that never got that far cannot
    // pass.
    bool after_inner = false, after_outer = true;
    std::thread guest([&] {
        surface_lock(surface);
        surface_lock(surface);
        surface_unlock(surface, 0, 0, 0, 0);
        after_inner = surface_get_pixels(surface) != nullptr;
        surface_unlock(surface, 0, 0, 8, 8);
        after_outer = surface_get_pixels(surface) != nullptr;
    });
    guest.join();
    EXPECT_TRUE(after_inner);
    EXPECT_FALSE(after_outer);
    EXPECT_EQ(display_get_dirty_count(), 1); // the empty source rectangle does not count
    surface_destroy(surface);
}

TEST_F(SurfaceTexture, TextureCreationIsForwardedToTheMainThread)
{
    surface_context* surface = nullptr;
    // The worker's surface_create returns only after the texture exists, so the surface is
    // complete once the helper has joined the worker.
    run_worker_serving([&] { surface = surface_create(16, 8, SURFACE_FORMAT_ABGR8888, 0, 1); });
    ASSERT_NE(surface, nullptr);
    uint32_t format = 0;
    ASSERT_EQ(SDL_QueryTexture(surface->texture, &format, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(format, SDL_PIXELFORMAT_ABGR8888);
    EXPECT_NE(surface->locked_pixels, nullptr);
    surface_destroy(surface);
}

// A deferred surface is drawn in memory under the display lock, as a texture's memory is;
// attaching the texture keeps every row drawn so far, and the surface then behaves as any
// texture-backed one (the block is its own no longer).
TEST_F(SurfaceTexture, DeferredSurfaceKeepsWhatWasDrawnWhenItsTextureComes)
{
    surface_context* surface = surface_create_deferred(6, 3, SURFACE_FORMAT_XRGB8888);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->texture_backed, 1);
    EXPECT_EQ(surface->texture, nullptr);
    // 6 pixels of 4 bytes: the surface's own block has no padding between rows.
    EXPECT_EQ(surface->pitch, 24);
    run_worker_serving([&] {
        ASSERT_EQ(surface_lock(surface), 0);
        EXPECT_TRUE(display_is_lock_owner());
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 6; ++x) {
                // Gives each pixel its own value from its position: x = 5, y = 2 gives 0xFF000205.
                // A row copied to the wrong place would show.
                const uint32_t pixel = 0xFF000000u | static_cast<uint32_t>(y << 8 | x);
                std::memcpy(surface->pixels + y * surface->pitch + x * 4, &pixel, 4);
            }
        }
        surface_unlock(surface, 0, 0, 6, 3);
        EXPECT_FALSE(display_is_lock_owner());
        EXPECT_EQ(surface->pixels, nullptr);
    });
    // Attaching happens on the main thread, which owns the renderer, and with the display lock
    // held, so no thread can draw while the memory changes.
    display_lock();
    ASSERT_EQ(surface_attach_texture(surface, renderer), 0);
    display_unlock();
    ASSERT_NE(surface->texture, nullptr);
    EXPECT_EQ(surface->owns_pixels, 0);
    ASSERT_EQ(surface->pixels, surface->locked_pixels);
    // Offsets use the surface's current pitch, as the texture's may differ from the 24 bytes of
    // the old block. The mask drops the top byte, which has no meaning in XRGB8888.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, surface->pixels + y * surface->pitch + x * 4, 4);
            EXPECT_EQ(pixel & 0xFFFFFFu, static_cast<uint32_t>(y << 8 | x)) << x << "," << y;
        }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_attach_texture(surface, renderer), -1); // once only
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no deferred texture"), std::string::npos);
    surface_destroy(surface);
}

TEST_F(SurfaceTexture, IndexedFormatsCannotBackATexture)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_create(8, 8, SURFACE_FORMAT_INDEX1, 0, 1), nullptr);
    EXPECT_EQ(surface_create(8, 8, SURFACE_FORMAT_INDEX4, 0, 1), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    // The newline belongs to the match: without it "unknown format 1" would also be found in a
    // message about format 10.
    EXPECT_THAT(log, HasSubstr("unknown format 1\n"));
    EXPECT_THAT(log, HasSubstr("unknown format 2\n"));
}

TEST_F(SurfaceTexture, SetPixelsFailsOutsideALock)
{
    surface_context* surface = surface_create(4, 4, SURFACE_FORMAT_XRGB8888, 0, 1);
    ASSERT_NE(surface, nullptr);
    // Creation left the surface locked. The empty rectangle gives up the lock with nothing drawn.
    ASSERT_EQ(surface_unlock(surface, 0, 0, 0, 0), 0);
    uint8_t memory[64];
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_set_pixels(surface, memory), -1);
    // Ends the capture; the text of the message is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(surface_get_pixels(surface), nullptr);
    surface_destroy(surface); // texture not SDL-locked now: destroyed without an unlock
}

// A depth the configuration does not name takes the window's own pixel format.
TEST_F(SurfaceTexture, DesktopFormatOfAnUnnamedDepthIsTheWindows)
{
    // config_apply_line wants a writable buffer, hence a string rather than a literal.
    std::string line = "bpp=15";
    ASSERT_EQ(config_apply_line(line.data()), 0);
    int32_t format = surface_desktop_format();
    EXPECT_EQ(format, surface_format_from_sdl(SDL_GetWindowPixelFormat(window)));
    EXPECT_GE(format, SURFACE_FORMAT_RGB555);
    // A failed ASSERT above would skip this reset; SetUp's own reset still protects the next test.
    config_reset();
}

// quartz.dll: what the two renderers' filter and pin share on the host side.
#pragma once

#include "dll/quartz/quartz.h"

#include <condition_variable>

namespace ruk::vm {
struct surface_context;
} // namespace ruk::vm

namespace ruk::dll::quartz {

// One record per renderer, shared by its filter and its pin (the pin may outlive the filter).
struct renderer_core : renderer_state {
    std::mutex lock;
    bool audio = false;
    std::atomic<bool> filter_alive{true};
    uint32_t filter = 0;    // IBaseFilter
    uint32_t pin = 0;       // IPin
    uint32_t graph = 0;     // IFilterGraph of JoinFilterGraph (no reference)
    uint32_t connected = 0; // upstream output pin (one reference)
    uint32_t allocator = 0; // IMemAllocator (the pin's reference)
    int64_t run_stamp = 0;
    int64_t last_end = 0;
    vm::sound_slot* slot = nullptr;
    int32_t bytes_per_frame = 0;
    float volume = 1.0f;
    // The video renderer: the frame's geometry from the connected type, its surface and window.
    vm::surface_context* surface = nullptr;
    uint32_t window = 0;
    uint32_t drain = 0;       // the message drain window, 0 for none
    int32_t frame_width = 0;
    int32_t frame_height = 0; // rows (positive)
    int32_t frame_stride = 0; // bytes of one row in a sample
    uint32_t frame_bytes = 0; // bytes of one whole frame in a sample
    uint64_t frames_drawn = 0;
    uint64_t frames_dropped = 0;
    std::condition_variable wake; // Stop ends a frame's wait for its time

    renderer_core() = default;
    renderer_core(const renderer_core&) = delete;
    renderer_core& operator=(const renderer_core&) = delete;
    // A slot still open when the last holder goes (the process ended first) is closed.
    ~renderer_core();
};

// A renderer filter with its pin and the pin's allocator: S_OK and the filter (count 0).
uint32_t create_renderer(const com::com_class_type& filter_cls, const com::com_class_type& pin_cls,
                         const com::com_class_type& allocator_cls, const com::com_class_type& sample_cls, bool audio,
                         uint32_t* filter_out);

// The video renderer's own steps (quartz_video.cpp), called from the shared bodies.
uint32_t video_receive_connection(const box<renderer_core>& core, uint32_t connector, const am_media_type& type);
uint32_t video_receive(const box<renderer_core>& core, uint32_t sample, uint32_t buffer, int64_t start, int64_t end);
// Destroys the window (the filter's last release) and the surface (the pin's).
void video_forget_window(renderer_core& core);
void video_forget_surface(renderer_core& core);

} // namespace ruk::dll::quartz

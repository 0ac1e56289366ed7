// quartz.dll: what the two renderers' filter and pin share on the host side.
#pragma once

#include "dll/quartz/quartz.h"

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

} // namespace ruk::dll::quartz

// The app's configuration: the input is "config.txt", read through the file layer as at
// start-up; then every setting is asked for as the VM does.
#include "fuzz_support.h"

// Set-up mounts the app folder once per process; each run then replaces the file there, reloads
// the settings and adds the answers to a sum that nobody checks, so findings come from crashes and
// sanitizer reports.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("config_txt", [](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::vm;
    fuzz::write_file(fuzz::app_folder() + "/config.txt", data, size);
    // The process outlives a run, so the reset precedes the load to keep one input's settings out
    // of the next.
    config_reset();
    config_load();
    // Volatile, so the compiler must keep the additions and the string walks feeding them.
    volatile uint64_t sink = 0;
    const char* texts[] = {config_get_app_name(), config_get_cmd_line(), config_get_cdvolume(),
                           config_get_language()};
    for (const char* text : texts) {
        if (text != nullptr) {
            sink = sink + ruk::libc::strlen(text);
        }
    }
    sink = sink + config_get_cdsector() + config_get_mem_size() + config_get_cpu_type() + config_get_os_type() +
           static_cast<uint32_t>(config_get_desktop_width()) + static_cast<uint32_t>(config_get_desktop_height()) +
           config_get_bpp() + config_get_fullscreen() + config_get_stack_zerofill() + config_get_blit_limit();
    for (int i = 0; i < 16; ++i) {
        sink = sink + static_cast<uint32_t>(config_get_softkey_vk(i));
        for (int n = 0; n < 4; ++n) {
            // Asked for 16 * 4 = 64 times per run; strlen needs a non-null string.
            const char* image = config_get_softkey_image(i, n);
            if (image != nullptr) {
                sink = sink + ruk::libc::strlen(image);
            }
        }
    }
    return 0;
}

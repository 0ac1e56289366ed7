// demo_aviplay.exe, the built-in AVI player program: export list and registration. Its
// first row, demo_main, is the program's entry point.
#include "dll/demo_aviplay/demo_aviplay.h"
#include "dll/dll_module.h"

namespace ruk::dll::demo_aviplay {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_STDCALL(demo_aviplay, demo_main),
    EXPORT_STDCALL(demo_aviplay, window_proc),
    EXPORT_STDCALL(demo_aviplay, video_thread_main),
    EXPORT_STDCALL(demo_aviplay, audio_thread_main),
    EXPORT_END(demo_aviplay),
};
EXPORT_COUNT(exports, 4);

const char16_t* const dependencies[] = {u"kernel32.dll", u"gdi32.dll",  u"user32.dll",
                                        u"avifil32.dll", u"winmm.dll", u"dsound.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"demo_aviplay.exe", module_entry_default, module_version(1),
                                                  dependencies, sizeof exports, exports};

} // namespace

} // namespace ruk::dll::demo_aviplay

int ruk::dll::register_demo_aviplay_module()
{
    return REGISTER_BUILTIN_MODULE(demo_aviplay::descriptor, demo_aviplay::module_id);
}

// demo_quartz.exe, the built-in DirectShow player program: export list and registration.
// Its first row, demo_main, is the program's entry point.
#include "dll/demo_quartz/demo_quartz.h"
#include "dll/dll_module.h"

namespace ruk::dll::demo_quartz {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_STDCALL(demo_quartz, demo_main),
    EXPORT_STDCALL(demo_quartz, window_proc),
    EXPORT_END(demo_quartz),
};
EXPORT_COUNT(exports, 2);

const char16_t* const dependencies[] = {u"kernel32.dll", u"gdi32.dll", u"user32.dll", u"ole32.dll", u"quartz.dll",
                                        nullptr};
const vm::builtin_module_descriptor descriptor = {u"demo_quartz.exe", module_entry_default, module_version(1),
                                                  dependencies, sizeof exports, exports};

} // namespace

} // namespace ruk::dll::demo_quartz

int ruk::dll::register_demo_quartz_module()
{
    return REGISTER_BUILTIN_MODULE(demo_quartz::descriptor, demo_quartz::module_id);
}

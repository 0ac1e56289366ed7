// version.dll: export list and registration. Rows carry no ordinal: the row order numbers them.
#include "dll/dll_module.h"
#include "dll/version/version.h"

namespace ruk::dll::version {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_STDCALL(version, GetFileVersionInfoA),
    EXPORT_STDCALL(version, GetFileVersionInfoW),
    EXPORT_STDCALL(version, GetFileVersionInfoSizeA),
    EXPORT_STDCALL(version, GetFileVersionInfoSizeW),
    EXPORT_STDCALL(version, VerQueryValueA),
    EXPORT_STDCALL(version, VerQueryValueW),
    EXPORT_END(version),
};
// clang-format on
EXPORT_COUNT(exports, 6);

const vm::builtin_module_descriptor descriptor = {u"version.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::version

int ruk::dll::register_version_module()
{
    return REGISTER_BUILTIN_MODULE(version::descriptor, version::module_id);
}

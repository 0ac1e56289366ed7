// shlwapi.dll: export list and registration.
//
// Rows carry no ordinal: the row order numbers them. A row written EXPORT_UNBOUND has no host
// function and a call of it is the run loop's "Failed to call".
#include "dll/dll_module.h"
#include "dll/shlwapi/shlwapi.h"

namespace ruk::dll::shlwapi {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(shlwapi, PathFileExistsA),
    EXPORT_STDCALL(shlwapi, PathFindExtensionW),
    EXPORT_STDCALL(shlwapi, PathFindFileNameW),
    EXPORT_UNBOUND(shlwapi, PathIsDirectoryA),
    EXPORT_UNBOUND(shlwapi, PathIsUNCW),
    EXPORT_STDCALL(shlwapi, PathRemoveFileSpecW),
    EXPORT_UNBOUND(shlwapi, PathStripToRootW),
    EXPORT_END(shlwapi),
};
// clang-format on
EXPORT_COUNT(exports, 7);

const vm::builtin_module_descriptor descriptor = {u"shlwapi.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::shlwapi

int ruk::dll::register_shlwapi_module()
{
    return REGISTER_BUILTIN_MODULE(shlwapi::descriptor, shlwapi::module_id);
}

// olepro32.dll: export list and registration. The DLL exists so that programs importing it load;
// no export has a host function, and a call of any of them is the run loop's "Failed to call".
// Rows with an ordinal are exported under it; the others are numbered in row order.
#include "dll/dll_module.h"

namespace ruk::dll::olepro32 {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND_ORDINAL(olepro32, OleCreatePropertyFrame, 250),
    EXPORT_UNBOUND_ORDINAL(olepro32, OleLoadPicture, 251),
    EXPORT_UNBOUND_ORDINAL(olepro32, OleCreatePictureIndirect, 252),
    EXPORT_UNBOUND_ORDINAL(olepro32, OleCreateFontIndirect, 253),
    EXPORT_END(olepro32),
};
// clang-format on
EXPORT_COUNT(exports, 4);

const vm::builtin_module_descriptor descriptor = {u"olepro32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::olepro32

int ruk::dll::register_olepro32_module()
{
    return REGISTER_BUILTIN_MODULE(olepro32::descriptor, olepro32::module_id);
}

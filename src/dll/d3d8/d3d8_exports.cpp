// d3d8.dll: export list and registration.
//
// Direct3DCreate8, then the rows of the five interface tables in vtable order (IDirect3D8,
// IDirect3DDevice8, IDirect3DSurface8, IDirect3DTexture8, IDirect3DVertexBuffer8), named
// "<interface>::<method>". A method without body has a row without host function: a call of
// it is the run loop's "Failed to call".
#include "dll/d3d8/d3d8.h"
#include "dll/dll_module.h"

namespace ruk::dll::d3d8 {

uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_STDCALL(d3d8, Direct3DCreate8),
}, IDirect3D8::rows, IDirect3DDevice8::rows, IDirect3DSurface8::rows, IDirect3DTexture8::rows,
   IDirect3DVertexBuffer8::rows, std::array{
    EXPORT_END(d3d8),
});
// clang-format on
EXPORT_COUNT(exports, 158);

const vm::builtin_module_descriptor descriptor = {u"d3d8.dll", com::com_module_entry, module_version(8), nullptr,
                                                  sizeof exports, exports.data()};

} // namespace

} // namespace ruk::dll::d3d8

int ruk::dll::register_d3d8_module()
{
    return REGISTER_BUILTIN_MODULE(d3d8::descriptor, d3d8::module_id);
}

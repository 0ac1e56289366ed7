// ddraw.dll: export list and registration.
//
// The six flat exports in alphabetical order, then the rows of the interface tables of
// ddraw.h in this order: the class factory, IDirectDraw, 2, 4 and 7, the clipper, the gamma
// control, IDirectDrawSurface, 2, 3, 4 and 7; 339 rows in all. Every export is stdcall. A
// method without body has a row without host function: a call of it is the run loop's
// "Failed to call".
#include "dll/ddraw/ddraw.h"
#include "dll/dll_module.h"

namespace ruk::dll::ddraw {

uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_STDCALL(ddraw, DirectDrawCreate),
    EXPORT_UNBOUND(ddraw, DirectDrawCreateClipper),
    EXPORT_STDCALL(ddraw, DirectDrawCreateEx),
    EXPORT_STDCALL(ddraw, DirectDrawEnumerateA),
    EXPORT_UNBOUND(ddraw, DirectDrawEnumerateExA),
    EXPORT_STDCALL(ddraw, DllGetClassObject),
}, IDirectDrawFactory::rows, IDirectDraw::rows, IDirectDraw2::rows, IDirectDraw4::rows, IDirectDraw7::rows,
   IDirectDrawClipper::rows, IDirectDrawGammaControl::rows, IDirectDrawSurface::rows, IDirectDrawSurface2::rows,
   IDirectDrawSurface3::rows, IDirectDrawSurface4::rows, IDirectDrawSurface7::rows, std::array{
    EXPORT_END(ddraw),
});
// clang-format on
EXPORT_COUNT(exports, 339);

const vm::builtin_module_descriptor descriptor = {u"ddraw.dll", com::com_module_entry, module_version(9), nullptr,
                                                  sizeof exports, exports.data()};

} // namespace

} // namespace ruk::dll::ddraw

int ruk::dll::register_ddraw_module()
{
    return REGISTER_BUILTIN_MODULE(ddraw::descriptor, ddraw::module_id);
}

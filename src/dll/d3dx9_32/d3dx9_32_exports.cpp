// d3dx9_32.dll: export list and registration. The module carries names only: every row is without
// host function, so an app that imports it loads, and a call of one ends the run with
// "Failed to call".
// The rows stand alphabetically, except D3DXMatrixPerspectiveFovLH, which follows
// D3DXMatrixTranspose.
#include "dll/dll_module.h"

namespace ruk::dll::d3dx9_32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_UNBOUND(d3dx9_32, D3DXCreateMesh),
    EXPORT_UNBOUND(d3dx9_32, D3DXCreateMeshFVF),
    EXPORT_UNBOUND(d3dx9_32, D3DXCreateTexture),
    EXPORT_UNBOUND(d3dx9_32, D3DXCreateTextureFromFileInMemoryEx),
    EXPORT_UNBOUND(d3dx9_32, D3DXDeclaratorFromFVF),
    EXPORT_UNBOUND(d3dx9_32, D3DXGetFVFVertexSize),
    EXPORT_UNBOUND(d3dx9_32, D3DXGetImageInfoFromFileInMemory),
    EXPORT_UNBOUND(d3dx9_32, D3DXLoadMeshFromXInMemory),
    EXPORT_UNBOUND(d3dx9_32, D3DXLoadSurfaceFromFileInMemory),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixInverse),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixLookAtLH),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixLookAtRH),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixMultiply),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixOrthoLH),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixOrthoOffCenterLH),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixOrthoOffCenterRH),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixOrthoRH),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixRotationYawPitchRoll),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixRotationZ),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixScaling),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixTranslation),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixTranspose),
    EXPORT_UNBOUND(d3dx9_32, D3DXMatrixPerspectiveFovLH),
    EXPORT_UNBOUND(d3dx9_32, D3DXPlaneNormalize),
    EXPORT_UNBOUND(d3dx9_32, D3DXSaveTextureToFileA),
    EXPORT_UNBOUND(d3dx9_32, D3DXVec3Normalize),
    EXPORT_UNBOUND(d3dx9_32, D3DXVec4Transform),
    EXPORT_END(d3dx9_32),
};
EXPORT_COUNT(exports, 27);

const vm::builtin_module_descriptor descriptor = {u"d3dx9_32.dll", module_entry_default, module_version(9), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::d3dx9_32

int ruk::dll::register_d3dx9_32_module()
{
    return REGISTER_BUILTIN_MODULE(d3dx9_32::descriptor, d3dx9_32::module_id);
}

// oleaut32.dll: export list and registration. The flat rows stand in ordinal order at their
// fixed ordinals; the 17 rows of the IPicture table follow in vtable order on the free
// ordinals.
// Every export is stdcall; a row without function ends the call with "Failed to call".
#include "dll/dll_module.h"
#include "dll/oleaut32/oleaut32.h"

namespace ruk::dll::oleaut32 {

// Passed to REGISTER_BUILTIN_MODULE together with the descriptor. It stands before the unnamed
// namespace, so it has external linkage and other files can refer to it, while exports and
// descriptor below stay private to this file.
uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_STDCALL_ORDINAL(oleaut32, SysAllocString, 2),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SysReAllocString, 3),
    EXPORT_STDCALL_ORDINAL(oleaut32, SysAllocStringLen, 4),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SysReAllocStringLen, 5),
    EXPORT_STDCALL_ORDINAL(oleaut32, SysFreeString, 6),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SysStringLen, 7),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VariantInit, 8),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VariantClear, 9),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VariantCopy, 10),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VariantCopyInd, 11),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VariantChangeType, 12),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayCreate, 15),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayGetElemsize, 18),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayGetUBound, 19),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayGetLBound, 20),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayGetElement, 25),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayPutElement, 26),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayRedim, 40),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarI4FromStr, 64),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarR4FromStr, 74),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayGetVartype, 77),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarR8FromStr, 84),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarDateFromStr, 94),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarCyFromStr, 104),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarBstrFromCy, 113),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarBstrFromDate, 114),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarBstrFromBool, 116),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarBoolFromStr, 125),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarAdd, 141),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarAnd, 142),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarDiv, 143),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VariantChangeTypeEx, 147),
    EXPORT_UNBOUND_ORDINAL(oleaut32, SafeArrayPtrOfIndex, 148),
    EXPORT_STDCALL_ORDINAL(oleaut32, SysStringByteLen, 149),
    EXPORT_STDCALL_ORDINAL(oleaut32, SysAllocStringByteLen, 150),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarIdiv, 153),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarMod, 155),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarMul, 156),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarOr, 157),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarSub, 159),
    EXPORT_UNBOUND_ORDINAL(oleaut32, LoadRegTypeLib, 162),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarXor, 167),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarNeg, 173),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarNot, 174),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VarCmp, 176),
    EXPORT_UNBOUND_ORDINAL(oleaut32, VariantTimeToSystemTime, 185),
    EXPORT_UNBOUND_ORDINAL(oleaut32, GetErrorInfo, 200),
    EXPORT_STDCALL_ORDINAL(oleaut32, OleLoadPicture, 418),
    EXPORT_UNBOUND_ORDINAL(oleaut32, OleCreateFontIndirect, 420),
}, IPicture::rows, std::array{
    EXPORT_END(oleaut32),
});
// clang-format on
EXPORT_COUNT(exports, 66);

// The 49 flat rows and the 17 IPicture rows make the 66 that EXPORT_COUNT is given; the closing
// EXPORT_END row is not part of that number, so a row added to the list must raise the 66 too. The
// table's size goes in through sizeof, as bytes and not as a count of rows. The descriptor keeps
// only the address that data() gives, which stays good because exports has static storage.
const vm::builtin_module_descriptor descriptor = {u"oleaut32.dll", com::com_module_entry, 0, nullptr,
                                                  sizeof exports, exports.data()};

} // namespace

} // namespace ruk::dll::oleaut32

// Defined by its qualified name outside the namespace block, which C++ allows only for a function
// already declared in ruk::dll; a changed signature therefore has to be changed at that
// declaration as well.
int ruk::dll::register_oleaut32_module()
{
    // The descriptor sits in an unnamed namespace, whose names are visible in the enclosing one,
    // so oleaut32::descriptor resolves here but in no other source file. The registration's result
    // is passed on unchanged.
    return REGISTER_BUILTIN_MODULE(oleaut32::descriptor, oleaut32::module_id);
}

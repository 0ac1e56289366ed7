// avifil32.dll: export list and registration: the flat functions, then the rows of the class
// factory and the three interfaces, each interface's methods in vtable order.
#include "dll/avifil32/avifil32.h"
#include "dll/dll_module.h"

namespace ruk::dll::avifil32 {

// Outside the unnamed namespace because the header declares it extern. It is zero until
// registration is given it to fill.
uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_UNBOUND(avifil32, AVIFileCreateStreamA),
    EXPORT_STDCALL(avifil32, AVIFileExit),
    EXPORT_STDCALL(avifil32, AVIFileGetStream),
    EXPORT_STDCALL(avifil32, AVIFileInfoA),
    EXPORT_STDCALL(avifil32, AVIFileInit),
    EXPORT_STDCALL(avifil32, AVIFileOpenA),
    EXPORT_STDCALL(avifil32, AVIFileRelease),
    EXPORT_STDCALL(avifil32, AVIStreamGetFrame),
    EXPORT_STDCALL(avifil32, AVIStreamGetFrameClose),
    EXPORT_STDCALL(avifil32, AVIStreamGetFrameOpen),
    EXPORT_STDCALL(avifil32, AVIStreamInfoA),
    EXPORT_UNBOUND(avifil32, AVIStreamLength),
    EXPORT_UNBOUND(avifil32, AVIStreamOpenFromFileA),
    EXPORT_UNBOUND(avifil32, AVIStreamRead),
    EXPORT_UNBOUND(avifil32, AVIStreamReadFormat),
    EXPORT_STDCALL(avifil32, AVIStreamRelease),
    EXPORT_UNBOUND(avifil32, AVIStreamSampleToTime),
    EXPORT_UNBOUND(avifil32, AVIStreamSetFormat),
    EXPORT_UNBOUND(avifil32, AVIStreamStart),
    EXPORT_UNBOUND(avifil32, AVIStreamTimeToSample),
    EXPORT_UNBOUND(avifil32, AVIStreamWrite),
    EXPORT_UNBOUND(avifil32, CreateEditableStream),
    EXPORT_STDCALL(avifil32, DllGetClassObject),
}, IAVIFileFactory::rows, IAVIFile::rows, IAVIStream::rows, IGetFrame::rows, std::array{
    EXPORT_END(avifil32),
});
// clang-format on
EXPORT_COUNT(exports, 59);

// The list ends at the null entry, which must stay last. msvfw32 is named because the frame getter
// opens and drives its codecs through it.
const char16_t* const dependencies[] = {u"msvfw32.dll", nullptr};
// The size passed is that of the whole table in bytes, not its number of rows. The descriptor
// keeps pointers to the dependency list and the table, so both must have static storage.
const vm::builtin_module_descriptor descriptor = {u"avifil32.dll", com::com_module_entry, 0, dependencies,
                                                  sizeof exports, exports.data()};

} // namespace

} // namespace ruk::dll::avifil32

// Defined in ruk::dll, outside the module's namespace, hence the avifil32:: prefixes. It has to
// stay in this source file, since the descriptor has internal linkage and can't be named from
// another one.
int ruk::dll::register_avifil32_module()
{
    return REGISTER_BUILTIN_MODULE(avifil32::descriptor, avifil32::module_id);
}

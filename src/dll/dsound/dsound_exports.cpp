// dsound.dll: export list and registration. The twelve flat exports stand in the order of
// their fixed ordinals 1 to 12, then the rows of the factory's, the DirectSound objects' and
// the sound buffer's tables, each interface's methods in vtable order.
#include "dll/dll_module.h"
#include "dll/dsound/dsound.h"

namespace ruk::dll::dsound {

uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_STDCALL_ORDINAL(dsound, DirectSoundCreate, 1),
    EXPORT_STDCALL_ORDINAL(dsound, DirectSoundEnumerateA, 2),
    EXPORT_UNBOUND_ORDINAL(dsound, DirectSoundEnumerateW, 3),
    EXPORT_UNBOUND_ORDINAL(dsound, DllCanUnloadNow, 4),
    EXPORT_STDCALL_ORDINAL(dsound, DllGetClassObject, 5),
    EXPORT_UNBOUND_ORDINAL(dsound, DirectSoundCaptureCreate, 6),
    EXPORT_UNBOUND_ORDINAL(dsound, DirectSoundCaptureEnumerateA, 7),
    EXPORT_UNBOUND_ORDINAL(dsound, DirectSoundCaptureEnumerateW, 8),
    EXPORT_UNBOUND_ORDINAL(dsound, GetDeviceID, 9),
    EXPORT_UNBOUND_ORDINAL(dsound, DirectSoundFullDuplexCreate, 10),
    EXPORT_STDCALL_ORDINAL(dsound, DirectSoundCreate8, 11),
    EXPORT_UNBOUND_ORDINAL(dsound, DirectSoundCaptureCreate8, 12),
}, IDirectSoundFactory::rows, IDirectSound::rows, IDirectSound8::rows, CDirectSoundBuffer::rows, std::array{
    EXPORT_END(dsound),
});
// clang-format on
EXPORT_COUNT(exports, 134);

const vm::builtin_module_descriptor descriptor = {u"dsound.dll", dsound_module_entry, module_version(9), nullptr,
                                                  sizeof exports, exports.data()};

} // namespace

} // namespace ruk::dll::dsound

int ruk::dll::register_dsound_module()
{
    return REGISTER_BUILTIN_MODULE(dsound::descriptor, dsound::module_id);
}

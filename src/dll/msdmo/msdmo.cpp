// msdmo.dll: DMOEnum reports failure, so the app finds no DirectX Media Objects.
#include "dll/msdmo/msdmo.h"

#include "platform/log.h"

namespace ruk::dll::msdmo {

namespace {

constexpr uint32_t guid_bytes = 16;

} // namespace

uint32_t _DMOEnum(guest_ptr<const uint8_t> guidCategory, uint32_t dwFlags, uint32_t cInTypes, uint32_t pInTypes,
                  uint32_t cOutTypes, uint32_t pOutTypes, uint32_t ppEnum)
{
    // The category is only checked (an address outside guest memory is logged).
    (void)guidCategory.get(guid_bytes);
    LOG_W("%s: [STUB] return E_FAIL (cInTypes=%u, cOutTypes=%u)\n", "_DMOEnum", cInTypes, cOutTypes);
    return E_FAIL;
}

} // namespace ruk::dll::msdmo

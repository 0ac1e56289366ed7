// kernel32.dll: the language identifiers. The system knows one language at a time, the one
// the VM's text layer chose at start-up.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/i18n.h"
#include "vm/log.h"

namespace ruk::dll::kernel32 {

uint16_t current_language_id()
{
    const char* tag = vm::i18n_get_language();
    if (tag == nullptr) {
        return 0;
    }
    // A bare language tag gives the primary language alone.
    if (libc::strncmp(tag, "en-US", 5) == 0) {
        return 0x0409;
    }
    if (libc::strncmp(tag, "en", 2) == 0) {
        return 0x0009;
    }
    if (libc::strncmp(tag, "ja-JP", 5) == 0) {
        return 0x0411;
    }
    if (libc::strncmp(tag, "ja", 2) == 0) {
        return 0x0011;
    }
    return 0;
}

uint16_t _GetUserDefaultLangID()
{
    uint16_t id = current_language_id();
    LOG_W("%s: [STUB] return 0x%04x\n", __func__, id);
    return id;
}

uint16_t _GetSystemDefaultLangID()
{
    uint16_t id = current_language_id();
    LOG_W("%s: [STUB] return 0x%04x\n", __func__, id);
    return id;
}

} // namespace ruk::dll::kernel32

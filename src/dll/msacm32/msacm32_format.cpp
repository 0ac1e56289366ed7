// msacm32.dll: format questions. Each is one message to a driver; without a driver handle
// the drivers are asked in slot order until one answers, and ACMERR_NOTPOSSIBLE means none
// did.
#include "dll/msacm32/msacm32_internal.h"

#include "platform/libc.h"
#include "vm/i18n.h"
#include "vm/process.h"

namespace ruk::dll::msacm32 {

using namespace ruk::win32;

namespace {

// Asks one open driver with `ask`, or, without a handle, every driver in slot order until
// one answers 0 (ACMERR_NOTPOSSIBLE when none does).
template <typename Ask>
uint32_t ask_drivers(uint32_t had, Ask ask)
{
    // With a handle, the driver's own result goes back to the caller, errors included, and no
    // other driver is tried. The handle belongs to the caller and stays open.
    if (had != 0) {
        open_driver driver;
        if (!find_driver(had, &driver)) {
            return MMSYSERR_INVALHANDLE;
        }
        return ask(had);
    }
    for (uint32_t driver_id : driver_ids()) {
        uint32_t own = 0;
        if (driver_open(driver_id, &own) != MMSYSERR_NOERROR) {
            continue;
        }
        const uint32_t result = ask(own);
        // Closed before the result is examined, so both outcomes release the handle. If the first
        // of three drivers fails and the second answers 0, the third is never opened, and the
        // first one's error code is dropped.
        driver_close(own);
        if (result == MMSYSERR_NOERROR) {
            return result;
        }
    }
    return ACMERR_NOTPOSSIBLE;
}

} // namespace

uint32_t _acmFormatTagDetailsA(uint32_t had, uint32_t paftd, uint32_t fdwDetails)
{
    uint8_t* base = memory_base();
    // The whole record has to be writable before cbStruct is read through the host pointer below.
    if (base == nullptr || !guest_range_writable(base, paftd, sizeof(acmformattagdetailsa))) {
        return MMSYSERR_INVALPARAM;
    }
    auto* details = static_cast<acmformattagdetailsa*>(vm::guest_to_host(base, paftd));
    if (details->head.cbStruct < sizeof *details) {
        return MMSYSERR_INVALPARAM;
    }
    // Index and tag are taken once, so each driver asked gets the same question in a fresh wide
    // record.
    const uint32_t index = details->head.dwFormatTagIndex;
    const uint32_t tag = details->head.dwFormatTag;
    return ask_drivers(had, [&](uint32_t handle) {
        guest_stack_scratch scratch;
        acmformattagdetailsw* wide = nullptr;
        uint32_t address = 0;
        wide = static_cast<decltype(wide)>(scratch.alloc(sizeof *wide, &address));
        if (address == 0) {
            // In a search without a handle this counts as one more driver that did not answer.
            return MMSYSERR_NOMEM;
        }
        wide->head.cbStruct = sizeof *wide;
        wide->head.dwFormatTagIndex = index;
        wide->head.dwFormatTag = tag;
        const uint32_t result = driver_message(handle, ACMDM_FORMATTAG_DETAILS, address, fdwDetails);
        if (result != MMSYSERR_NOERROR) {
            return result;
        }
        // The app's record is written only now, and only its 72 bytes; its cbStruct stays.
        acmformattagdetailsa answer{};
        answer.head = wide->head;
        // The copied head carries the size of the wide structure, so the app's own value is put
        // back before the record is written.
        answer.head.cbStruct = details->head.cbStruct;
        uint32_t length = 0;
        while (length < ACMFORMATTAGDETAILS_FORMATTAG_CHARS && wide->szFormatTag[length] != 0) {
            ++length;
        }
        if (length > 0) {
            uint32_t written = 0;
            vm::i18n_utf16_to_ansi(&written, answer.szFormatTag, sizeof answer.szFormatTag - 1, wide->szFormatTag,
                                   static_cast<int32_t>(length));
            // The conversion is offered one byte less than the field holds, and the clamp keeps
            // the terminator inside the field.
            answer.szFormatTag[written < sizeof answer.szFormatTag ? written : sizeof answer.szFormatTag - 1] = '\0';
        }
        libc::memcpy(details, &answer, sizeof answer);
        return MMSYSERR_NOERROR;
    });
}

uint32_t _acmFormatSuggest(uint32_t had, uint32_t pwfxSrc, uint32_t pwfxDst, uint32_t cbwfxDst, uint32_t fdwSuggest)
{
    uint8_t* base = memory_base();
    // A source of 0 bytes means unreadable memory and is refused below. Otherwise PCM gives 18,
    // and another format with a cbSize of 32 gives 18 + 32 = 50.
    const uint32_t source_size = readable_format_size(pwfxSrc);
    // The smallest destination is a PCMWAVEFORMAT (16 bytes).
    if (base == nullptr || source_size == 0 || cbwfxDst < 16 || !guest_range_writable(base, pwfxDst, cbwfxDst)) {
        return MMSYSERR_INVALPARAM;
    }
    return ask_drivers(had, [&](uint32_t handle) {
        guest_stack_scratch scratch;
        acmdrvformatsuggest* suggest = nullptr;
        uint32_t address = 0;
        suggest = static_cast<decltype(suggest)>(scratch.alloc(sizeof *suggest, &address));
        if (address == 0) {
            return MMSYSERR_NOMEM;
        }
        suggest->cbStruct = sizeof *suggest;
        suggest->fdwSuggest = fdwSuggest;
        // Both format pointers go to the driver as the app passed them. It reads the source and
        // writes its suggestion straight into the app's buffer, so nothing is copied back
        // afterwards.
        suggest->pwfxSrc = pwfxSrc;
        suggest->cbwfxSrc = source_size;
        suggest->pwfxDst = pwfxDst;
        suggest->cbwfxDst = cbwfxDst;
        return driver_message(handle, ACMDM_FORMAT_SUGGEST, address, 0);
    });
}

} // namespace ruk::dll::msacm32

// The Media Control Interface: messages, flags, error codes and the structures of the open
// and the driver's open request, as they lie in guest memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// MCI_OPEN_PARMSA.
struct mci_open_parms_a {
    uint32_t dwCallback;
    uint32_t wDeviceID;
    uint32_t lpstrDeviceType;
    uint32_t lpstrElementName;
    uint32_t lpstrAlias;
};
static_assert(sizeof(mci_open_parms_a) == 20);

// MCI_OPEN_DRIVER_PARMS, the request a driver's MCI_OPEN_DRIVER and DRV_OPEN see.
struct mci_open_driver_parms {
    uint32_t wDeviceID;
    uint32_t lpstrParams;
    uint32_t wCustomCommandTable;
    uint32_t wType;
};
static_assert(sizeof(mci_open_driver_parms) == 16);

constexpr uint32_t MCI_OPEN_DRIVER = 0x0801;
constexpr uint32_t MCI_CLOSE_DRIVER = 0x0802;
constexpr uint32_t MCI_OPEN = 0x0803;
constexpr uint32_t MCI_CLOSE = 0x0804;
constexpr uint32_t MCI_PLAY = 0x0806;
constexpr uint32_t MCI_STOP = 0x0808;
constexpr uint32_t MCI_PAUSE = 0x0809;
constexpr uint32_t MCI_STATUS = 0x0814;

constexpr uint32_t MCI_NOTIFY = 0x1;
constexpr uint32_t MCI_WAIT = 0x2;
constexpr uint32_t MCI_OPEN_ELEMENT = 0x200;
constexpr uint32_t MCI_OPEN_ALIAS = 0x800;
constexpr uint32_t MCI_OPEN_TYPE_ID = 0x1000;
constexpr uint32_t MCI_OPEN_TYPE = 0x2000;

constexpr uint32_t MCI_DEVTYPE_CD_AUDIO = 0x204;
constexpr uint32_t MCI_DEVTYPE_WAVEFORM_AUDIO = 0x20A;
constexpr uint32_t MCI_DEVTYPE_SEQUENCER = 0x20B;

constexpr uint32_t MM_MCINOTIFY = 0x3B9;
constexpr uint32_t MCI_NOTIFY_SUCCESSFUL = 1;
constexpr uint32_t MCI_NOTIFY_ABORTED = 4;

constexpr uint32_t MCIERR_INVALID_DEVICE_ID = 257;
constexpr uint32_t MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr uint32_t MCIERR_DEVICE_OPEN = 265;
constexpr uint32_t MCIERR_CANNOT_LOAD_DRIVER = 266;
constexpr uint32_t MCIERR_UNSUPPORTED_FUNCTION = 274;
constexpr uint32_t MCIERR_FILE_NOT_FOUND = 275;
constexpr uint32_t MCIERR_NONAPPLICABLE_FUNCTION = 302;

} // namespace ruk::win32

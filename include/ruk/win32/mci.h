// The Media Control Interface: messages, flags, error codes and the structures of the open
// and the driver's open request, as they lie in guest memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// MCI_OPEN_PARMSA.
struct mci_open_parms_a {
    // A window handle in the low word; it counts only when the command carries MCI_NOTIFY, and
    // that window gets MM_MCINOTIFY.
    uint32_t dwCallback;
    // Output of the open: the id that later commands to the device carry.
    uint32_t wDeviceID;
    // A guest string pointer, unless MCI_OPEN_TYPE_ID accompanies MCI_OPEN_TYPE: then the low word
    // is an MCI_DEVTYPE_ value and must not be dereferenced.
    uint32_t lpstrDeviceType;
    uint32_t lpstrElementName;
    uint32_t lpstrAlias;
};
static_assert(sizeof(mci_open_parms_a) == 20);

// MCI_OPEN_DRIVER_PARMS, the request a driver's MCI_OPEN_DRIVER and DRV_OPEN see.
struct mci_open_driver_parms {
    uint32_t wDeviceID;
    uint32_t lpstrParams;
    // The driver fills in this field and wType while it answers DRV_OPEN; wDeviceID and
    // lpstrParams reach it already set.
    uint32_t wCustomCommandTable;
    uint32_t wType;
};
static_assert(sizeof(mci_open_driver_parms) == 16);

// MCI_PLAY_PARMS.
struct mci_play_parms {
    uint32_t dwCallback;
    // Counts only with MCI_FROM, in the device's current time format; without the flag the word
    // may hold garbage.
    uint32_t dwFrom;
    uint32_t dwTo;
};
static_assert(sizeof(mci_play_parms) == 12);

// MCI_SET_PARMS.
struct mci_set_parms {
    uint32_t dwCallback;
    uint32_t dwTimeFormat;
    uint32_t dwAudio;
};
static_assert(sizeof(mci_set_parms) == 12);

// MCI_STATUS_PARMS.
struct mci_status_parms {
    uint32_t dwCallback;
    // Output word. A position or length is given in the device's current time format, so it is not
    // necessarily in milliseconds.
    uint32_t dwReturn;
    uint32_t dwItem;
    // Read only when MCI_TRACK is given, since that flag narrows a length or position to one
    // track.
    uint32_t dwTrack;
};
static_assert(sizeof(mci_status_parms) == 16);

// MCI_GETDEVCAPS_PARMS.
struct mci_getdevcaps_parms {
    uint32_t dwCallback;
    uint32_t dwReturn;
    uint32_t dwItem;
};
static_assert(sizeof(mci_getdevcaps_parms) == 12);

// MCI_INFO_PARMSA.
struct mci_info_parms_a {
    uint32_t dwCallback;
    uint32_t lpstrReturn;
    uint32_t dwRetSize;
};
static_assert(sizeof(mci_info_parms_a) == 12);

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
// The open flags say which pointer fields of mci_open_parms_a hold input; a field whose flag is
// clear must not be read.
constexpr uint32_t MCI_OPEN_ELEMENT = 0x200;
constexpr uint32_t MCI_OPEN_ALIAS = 0x800;
constexpr uint32_t MCI_OPEN_TYPE_ID = 0x1000;
constexpr uint32_t MCI_OPEN_TYPE = 0x2000;

constexpr uint32_t MCI_DEVTYPE_CD_AUDIO = 0x204;
constexpr uint32_t MCI_DEVTYPE_WAVEFORM_AUDIO = 0x20A;
constexpr uint32_t MCI_DEVTYPE_SEQUENCER = 0x20B;

// Arrives with an MCI_NOTIFY_ code in wParam and the device id in lParam.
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

// Commands, flags, status items and modes of the MCI devices winmm drives.
constexpr uint32_t MCIERR_INVALID_FILE = 304;
constexpr uint32_t MCIERR_NO_WINDOW = 346;
constexpr uint32_t MCI_CDA_STATUS_TYPE_TRACK = 0x4001;
constexpr uint32_t MCI_CDA_TRACK_AUDIO = 0x440;
constexpr uint32_t MCI_CDA_TRACK_OTHER = 0x441;
constexpr uint32_t MCI_DEVTYPE_DIGITAL_VIDEO = 0x209;
constexpr uint32_t MCI_DGV_PUT_DESTINATION = 0x40000;
// Flag bits are reused between commands: 0x10000 is a rectangle for MCI_PUT, a window handle for
// MCI_WINDOW and a window style for MCI_OPEN, so test them only once the message is known.
constexpr uint32_t MCI_DGV_RECT = 0x10000;
constexpr uint32_t MCI_DGV_WINDOW_HWND = 0x10000;
constexpr uint32_t MCI_DGV_WINDOW_STATE = 0x40000;
constexpr uint32_t MCI_DGV_WINDOW_TEXT = 0x80000;
constexpr uint32_t MCI_FORMAT_MILLISECONDS = 0;
// Packed from the low byte up as minute, second, frame: 2:30:10 is 2 | 30 << 8 | 10 << 16 =
// 0x000A1E02.
constexpr uint32_t MCI_FORMAT_MSF = 2;
// Packed like MSF but with the track in the low byte: track 3 at 1:02:00 is 0x00020103.
constexpr uint32_t MCI_FORMAT_TMSF = 10;
constexpr uint32_t MCI_FROM = 0x4;
constexpr uint32_t MCI_GETDEVCAPS = 0x080B;
constexpr uint32_t MCI_GETDEVCAPS_CAN_PLAY = 8;
constexpr uint32_t MCI_INFO = 0x080A;
constexpr uint32_t MCI_MODE_PAUSE = 0x211;
constexpr uint32_t MCI_MODE_PLAY = 0x20E;
constexpr uint32_t MCI_MODE_STOP = 0x20D;
constexpr uint32_t MCI_NOTIFY_FAILURE = 8;
constexpr uint32_t MCI_NOTIFY_SUPERSEDED = 2;
constexpr uint32_t MCI_OPEN_SHAREABLE = 0x100;
constexpr uint32_t MCI_PUT = 0x0842;
constexpr uint32_t MCI_SEEK = 0x0807;
constexpr uint32_t MCI_SET = 0x080D;
constexpr uint32_t MCI_SET_TIME_FORMAT = 0x400;
constexpr uint32_t MCI_STATUS_ITEM = 0x100;
constexpr uint32_t MCI_STATUS_LENGTH = 1;
constexpr uint32_t MCI_STATUS_MEDIA_PRESENT = 5;
constexpr uint32_t MCI_STATUS_MODE = 4;
constexpr uint32_t MCI_STATUS_NUMBER_OF_TRACKS = 3;
constexpr uint32_t MCI_STATUS_POSITION = 2;
constexpr uint32_t MCI_STATUS_READY = 7;
constexpr uint32_t MCI_TRACK = 0x10;
constexpr uint32_t MCI_WINDOW = 0x0841;
constexpr uint32_t MCI_DGV_OPEN_PARENT = 0x20000;
constexpr uint32_t MCI_DGV_OPEN_WS = 0x10000;
constexpr uint32_t MCI_DGV_WHERE_DESTINATION = 0x20000;
constexpr uint32_t MCI_WHERE = 0x0843;

} // namespace ruk::win32

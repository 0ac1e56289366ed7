// winmm.dll: the MCI command layer (see winmm_mci.cpp). The drivers of winmm's MCI device
// modules and MCIWnd reach it through these implementations, with guest values.
#pragma once

#include <cstdint>

namespace ruk::dll::winmm {

// The per-process device table: made at winmm's attach (nullptr after its E line when no
// memory is left), destroyed at the detach.
struct mci_table;
mci_table* mci_table_create();
void mci_table_destroy(mci_table* table);

// For winmm's MCI driver modules: the name of an installable-driver message (their D lines),
// and the answer to DRV_OPEN, which marks the open request at lParam2 with the device type
// and gives its device id (0 when the request is not readable guest memory).
const char* mci_driver_message_name(uint32_t msg);
uint32_t mci_driver_open(uint32_t lParam2, uint32_t device_type);

// For the driver modules' MCI_OPEN_DRIVER and MCI_CLOSE_DRIVER: a zeroed block of `size`
// bytes in the current process that becomes the device's driver data (its guest address, 0
// when no memory is left), and at the close the driver data cleared and the block freed.
uint32_t mci_driver_block_open(uint32_t device_id, uint32_t size);
void mci_driver_block_close(uint32_t device_id, uint32_t block);

uint32_t _mciSendCommandA(uint32_t IDDevice, uint32_t uMsg, uint32_t fdwCommand, uint32_t dwParam);
uint32_t _mciGetDriverData(uint32_t wDeviceID);
uint32_t _mciSetDriverData(uint32_t wDeviceID, uint32_t dwData);
uint32_t _mciGetErrorStringA(uint32_t fdwError, uint32_t pszText, uint32_t cchText);
uint32_t _mciSendStringA(uint32_t lpszCommand, uint32_t lpszReturnString, uint32_t cchReturn, uint32_t hwndCallback);
uint32_t __mciAVIWndProc(uint32_t hwnd, uint32_t uMsg, uint32_t wParam, uint32_t lParam);

} // namespace ruk::dll::winmm

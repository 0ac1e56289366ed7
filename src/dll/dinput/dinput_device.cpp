// dinput.dll: the device record of the system keyboard and mouse, shared by the device
// interfaces of dinput and dinput8: creation with the default data formats, SetDataFormat,
// GetDeviceState, GetDeviceData and the methods that only answer.
//
// The mouse reports relative axes: each GetDeviceState gives the pointer's movement since the
// previous reading of that device in desktop pixels (the first reading after creation is the
// position itself), and buttons 0 and 1 of the format are the left and right buttons. The
// keyboard gives 0x80 for each key held down in user32's key state of the process, by DIK
// code. GetDeviceData gives what changed since its previous report, one event per key,
// button or axis, read from the same states when it is called.
#include "dll/dinput/dinput.h"

#include "devices/input/input.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32_message.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/win32.h"

#include <memory>

namespace ruk::dll::dinput {

namespace {

// Guest sizes a data format may give before anything of it is allocated.
constexpr uint32_t FORMAT_OBJECT_LIMIT = 1024;
// Limits dwDataSize to 65536 bytes. SetDataFormat refuses a larger format with DIERR_INVALIDPARAM,
// as it does one of more than 1024 objects, and a refused format leaves the record as it was.
constexpr uint32_t FORMAT_DATA_LIMIT = 0x10000;

// The payload destructor named in device_impl. It matches the make_unique in
// dinput_device_record_create, whose ownership passes to the implementation record, so nothing
// else may delete a record once that has been made.
void free_record(void* payload)
{
    delete static_cast<dinput_device_record*>(payload);
}

bool is_keyboard(const dinput_device_record* record)
{
    return com::guid_equal(&record->device, &GUID_SysKeyboard);
}
bool is_mouse(const dinput_device_record* record)
{
    return com::guid_equal(&record->device, &GUID_SysMouse);
}
// A button object of a mouse format: no GUID, or GUID_Button.
bool is_button(const guid& type)
{
    return com::guid_equal(&type, &GUID_NULL) || com::guid_equal(&type, &GUID_Button);
}

// Being noreturn, it lets callers go on after the call as if the GUID had been one they handle; no
// error code is returned to the guest.
[[noreturn]] void stop_with_guid(const char* name, const guid& v)
{
    TODO_STOP(todo_for{name}, "{%08x-%04x-%04x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x}\n", v.data1, v.data2, v.data3,
              v.data4[0], v.data4[1], v.data4[2], v.data4[3], v.data4[4], v.data4[5], v.data4[6], v.data4[7]);
}

// Leaves a new device usable before the guest calls SetDataFormat. It takes no lock, so it may
// only run while the record is still private to its creator, and record->device must be set first
// because the layout depends on it.
void set_default_format(dinput_device_record* record)
{
    record->format_flags = DIDF_RELAXIS;
    record->objects.clear();
    if (is_keyboard(record)) {
        record->data_size = 256;
        for (uint32_t i = 0; i < 256; ++i) {
            // The type word is the optional bit, the button type 0x0C and the key's DIK code as
            // instance number in bits 8 to 23: for i = 0x1E it is 0x80001E0C. The offset equals
            // the DIK code too, the same layout SetDataFormat demands of a keyboard format.
            record->objects.push_back({GUID_Key, i, 0x8000000Cu + (i << 8), 0});
        }
        return;
    }
    // Three 4-byte axes at 0, 4 and 8, then four button bytes at 12 to 15, make the 16 bytes.
    // GetDeviceState takes only a buffer of exactly this size until another format is set.
    record->data_size = 16;
    constexpr uint32_t axis = DIDFT_ANYINSTANCE | DIDFT_AXIS;
    constexpr uint32_t button = DIDFT_ANYINSTANCE | DIDFT_BUTTON;
    record->objects = {
        {GUID_XAxis, 0, axis, 0},
        {GUID_YAxis, 4, axis, 0},
        {GUID_ZAxis, 8, axis | DIDFT_OPTIONAL, 0},
        {GUID_NULL, 12, button, 0},
        {GUID_NULL, 13, button, 0},
        {GUID_NULL, 14, button | DIDFT_OPTIONAL, 0},
        {GUID_NULL, 15, button | DIDFT_OPTIONAL, 0},
    };
}

// The DIK code of each virtual key the VM's input state gives (0: none).
struct key_row {
    uint8_t vkey;
    uint8_t dik;
};
// Letters, the digits 1 to 9 and F1 to F10 are not here because keyboard_state maps them in loops.
// Several virtual keys may share a DIK code: 0x10 and 0xA0 both give DIK_LSHIFT. A key that is in
// neither the rows nor the loops never shows as held.
constexpr key_row KEY_ROWS[] = {
    {0x08, DIK_BACK},  {0x09, DIK_TAB},    {0x0D, DIK_RETURN}, {0x10, DIK_LSHIFT},   {0x11, DIK_LCONTROL},
    {0x12, DIK_LMENU}, {0x1B, DIK_ESCAPE}, {0x20, DIK_SPACE},  {0x21, DIK_PRIOR},    {0x22, DIK_NEXT},
    {0x23, DIK_END},   {0x24, DIK_HOME},   {0x25, DIK_LEFT},   {0x26, DIK_UP},       {0x27, DIK_RIGHT},
    {0x28, DIK_DOWN},  {0x2D, DIK_INSERT}, {0x2E, DIK_DELETE}, {0x30, DIK_0},        {0x60, 0x52},
    {0x61, 0x4F},      {0x62, 0x50},       {0x63, 0x51},       {0x64, 0x4B},         {0x65, 0x4C},
    {0x66, 0x4D},      {0x67, 0x47},       {0x68, 0x48},       {0x69, 0x49},         {0x7A, DIK_F11},
    {0x7B, DIK_F12},   {0xA0, DIK_LSHIFT}, {0xA1, DIK_RSHIFT}, {0xA2, DIK_LCONTROL}, {0xA3, DIK_RCONTROL},
    {0xA4, DIK_LMENU}, {0xA5, DIK_RMENU},
};
// The letters A to Z in scan-code order of their virtual keys.
constexpr uint8_t LETTER_DIK[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The state an event list is made from: the keyboard's keys, or the pointer and the two buttons.
struct device_reading {
    // Filled for a keyboard only; the pointer and buttons are filled for any other device. The
    // other half stays uninitialized, so code must check the kind of device before it reads a
    // field.
    uint8_t keys[256];
    int32_t x;
    int32_t y;
    uint8_t buttons[2];
};

// Takes one snapshot that the caller uses both to find changes and to mark them reported, so that
// a change arriving in between is left for the next call instead of being lost.
void read_device(const dinput_device_record* record, device_reading* out)
{
    if (is_keyboard(record)) {
        keyboard_state(out->keys);
        return;
    }
    vm::input_get_mouse_position(&out->x, &out->y);
    for (uint32_t b = 0; b < 2; ++b) {
        out->buttons[b] = vm::input_get_mouse_button(b) != 0 ? 0x80 : 0;
    }
}

// The offset of the format's first object of a kind (axis GUID, or the n-th button); false when it has none.
bool axis_offset(const dinput_device_record* record, const guid& axis, uint32_t* offset)
{
    for (const format_object& object : record->objects) {
        if (com::guid_equal(&object.type, &axis)) {
            *offset = object.offset;
            return true;
        }
    }
    return false;
}
bool button_offset(const dinput_device_record* record, uint32_t index, uint32_t* offset)
{
    for (const format_object& object : record->objects) {
        // The index is counted down only on button objects, since && skips the decrement for axes.
        // With the default mouse format and index 1, the button at 12 lowers it to 0 and the one
        // at 13 matches, giving offset 13.
        if (is_button(object.type) && index-- == 0) {
            *offset = object.offset;
            return true;
        }
    }
    return false;
}

// One change since the last report: the event's offset and data, and how to mark it reported.
struct pending_event {
    uint32_t offset;
    uint32_t data;
    int32_t kind;   // 0 key, 1 x, 2 y, 3 button
    uint32_t index; // the key or button
};

// Compares a snapshot with what was last reported and changes nothing itself; mark_reported does
// that for the events really handed out. The order is fixed: keys by rising DIK code, or x, y,
// button 0, button 1. The caller must hold the record's lock.
std::vector<pending_event> pending_events(const dinput_device_record* record, const device_reading& now)
{
    std::vector<pending_event> events;
    uint32_t offset;
    if (is_keyboard(record)) {
        for (uint32_t dik = 0; dik < 256; ++dik) {
            if (now.keys[dik] != record->reported_keys[dik]) {
                // The DIK code serves directly as the offset, without a search of the format,
                // because SetDataFormat accepts only keyboard formats whose object i lies at
                // offset i.
                events.push_back({dik, now.keys[dik], 0, dik});
            }
        }
        return events;
    }
    // Movement on an axis the format lacks makes no event and is not marked, so it goes on adding
    // up against reported_x until a format with that axis is set.
    if (now.x != record->reported_x && axis_offset(record, GUID_XAxis, &offset)) {
        // The data is the movement since the last report, not a position: from 100 to 130 it is
        // 30, and from 100 to 95 it is -5, stored as 0xFFFFFFFB.
        events.push_back({offset, static_cast<uint32_t>(now.x - record->reported_x), 1, 0});
    }
    if (now.y != record->reported_y && axis_offset(record, GUID_YAxis, &offset)) {
        events.push_back({offset, static_cast<uint32_t>(now.y - record->reported_y), 2, 0});
    }
    for (uint32_t b = 0; b < 2; ++b) {
        if (now.buttons[b] != record->reported_buttons[b] && button_offset(record, b, &offset)) {
            events.push_back({offset, now.buttons[b], 3, b});
        }
    }
    return events;
}

// Must get the same snapshot the event was made from. Only the one key, axis or button of the
// event is brought up to date, so events that did not fit the guest's buffer stay pending.
void mark_reported(dinput_device_record* record, const pending_event& event, const device_reading& now)
{
    switch (event.kind) {
    case 0:
        record->reported_keys[event.index] = now.keys[event.index];
        break;
    case 1:
        record->reported_x = now.x;
        break;
    case 2:
        record->reported_y = now.y;
        break;
    default:
        record->reported_buttons[event.index] = now.buttons[event.index];
        break;
    }
}

// Copies the format's objects; DIERR_INVALIDPARAM when a GUID of them cannot be read.
uint32_t read_objects(guest_ptr<const guest_didataformat> lpdf, const guest_didataformat& format,
                      std::vector<format_object>* out)
{
    const guest_diobjectdataformat* rgodf = nullptr;
    // A format without objects is accepted and its rgodf is never looked at; the loop below then
    // does not run, so the null pointer is not used.
    if (format.dwNumObjs != 0) {
        rgodf = guest_ptr<const guest_diobjectdataformat>(lpdf.memory_base(), format.rgodf).get(format.dwNumObjs);
        if (rgodf == nullptr) {
            return DIERR_INVALIDPARAM;
        }
    }
    // The caller must have checked dwNumObjs against FORMAT_OBJECT_LIMIT before this, as the count
    // comes straight from the guest and sets the size of the allocation.
    out->resize(format.dwNumObjs);
    for (uint32_t i = 0; i < format.dwNumObjs; ++i) {
        const guest_diobjectdataformat& object = rgodf[i];
        guid type = GUID_NULL;
        // A null pguid is valid and leaves GUID_NULL, which is_button later takes for a button.
        if (object.pguid != 0 && !com::guid_read(guest_ptr<const guid>(lpdf.memory_base(), object.pguid), &type)) {
            return DIERR_INVALIDPARAM;
        }
        (*out)[i] = {type, object.dwOfs, object.dwType, object.dwFlags};
    }
    return DI_OK;
}

} // namespace

const com::com_impl_type device_impl = {"IDirectInputDevice", nullptr, &free_record};

void keyboard_state(uint8_t keys[256])
{
    uint8_t vkeys[256];
    user32::get_async_key_states(vkeys);
    // Needed because the loops below only OR bits in; codes without a mapped key must read 0.
    libc::memset(keys, 0, 256);
    for (const key_row& row : KEY_ROWS) {
        // OR rather than assignment, since rows share DIK codes: with 0xA0 held, a plain store
        // from another DIK_LSHIFT row could wipe the key out again.
        keys[row.dik] |= vkeys[row.vkey];
    }
    for (uint32_t i = 0; i < 26; ++i) {
        // Indexed by the letter's distance from 'A': 'Q' is 16 and gives 0x10.
        keys[LETTER_DIK[i]] |= vkeys['A' + i];
    }
    // The DIK codes of 1 to 9 follow one another, but 0 comes after 9 and not before 1, so '0' has
    // its own row in KEY_ROWS.
    for (uint32_t i = 0; i < 9; ++i) {
        keys[DIK_1 + i] |= vkeys['1' + i];
    }
    // Only F1 to F10 have consecutive DIK codes; F11 and F12 lie apart and are in KEY_ROWS.
    for (uint32_t i = 0; i < 10; ++i) {
        keys[DIK_F1 + i] |= vkeys[0x70 + i];
    }
}

uint32_t dinput_device_record_create(const guid& device)
{
    if (!com::guid_equal(&device, &GUID_SysKeyboard) && !com::guid_equal(&device, &GUID_SysMouse)) {
        stop_with_guid("_CreateDevice", device);
    }
    auto record = std::make_unique<dinput_device_record>();
    record->device = device;
    set_default_format(record.get());
    const uint32_t impl = com::com_impl_create(device_impl, sizeof(com::com_impl_record), record.get());
    if (impl != 0) {
        // Ownership is given up only after success; when com_impl_create returns 0, the unique_ptr
        // still frees the record.
        record.release(); // the implementation record's payload now
    }
    return impl;
}

uint32_t create_device_context(const com::com_interface& itf, const guid& device)
{
    const uint32_t impl = dinput_device_record_create(device);
    com::com_context* context = impl != 0 ? com::com_interface_create(itf, impl) : nullptr;
    if (context == nullptr) {
        TODO_STOP(todo_for{"create"}, "failed to create class object\n");
    }
    return vm::process_host_to_guest(context);
}

uint32_t create_IDirectInputDeviceA_context(const guid& device)
{
    return create_device_context(IDirectInputDeviceA::info, device);
}

// Checks the whole format before storing any of it, so a refused one leaves the old format in
// force. Unusable pointers and excessive sizes return DIERR_INVALIDPARAM, while layouts that are
// not supported stop with the offending value.
uint32_t device_set_data_format(dinput_device_record* record, guest_ptr<const guest_didataformat> lpdf)
{
    const guest_didataformat* format_host = lpdf.get();
    if (format_host == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    // Works on a copy, so that the values checked are the values used even if another guest thread
    // writes to the structure meanwhile.
    const guest_didataformat format = *format_host;
    const todo_for name{"_SetDataFormat"};
    if (format.dwSize != sizeof(guest_didataformat)) {
        TODO_STOP(name, "lpdf->dwSize=%u\n", format.dwSize);
    }
    if (format.dwObjSize != sizeof(guest_diobjectdataformat)) {
        TODO_STOP(name, "lpdf->dwObjSize=%u\n", format.dwObjSize);
    }
    if (format.dwDataSize % 4 != 0) {
        TODO_STOP(name, "lpdf->dwDataSize=%u\n", format.dwDataSize);
    }
    if (format.dwNumObjs > FORMAT_OBJECT_LIMIT || format.dwDataSize > FORMAT_DATA_LIMIT) {
        return DIERR_INVALIDPARAM;
    }
    std::vector<format_object> objects;
    if (const uint32_t result = read_objects(lpdf, format, &objects); result != DI_OK) {
        return result;
    }
    // Taken only once the guest's memory has been read; it covers the replacement of flags, size
    // and objects, which readers must see change together.
    std::lock_guard<std::mutex> lock(record->lock);
    if (is_keyboard(record)) {
        if (format.dwFlags != DIDF_RELAXIS) {
            TODO_STOP(name, "lpdf->dwFlags=0x%08x\n", format.dwFlags);
        }
        if (format.dwDataSize != 256) {
            TODO_STOP(name, "lpdf->dwDataSize=%u\n", format.dwDataSize);
        }
        if (format.dwNumObjs != 256) {
            TODO_STOP(name, "lpdf->dwNumObjs=%u\n", format.dwNumObjs);
        }
        // Only the identity layout passes, object i being key i at offset i. GetDeviceState and
        // pending_events rely on this and never look at a keyboard's objects.
        for (uint32_t i = 0; i < 256; ++i) {
            const format_object& object = objects[i];
            if (!com::guid_equal(&object.type, &GUID_Key)) {
                stop_with_guid(name.name, object.type);
            }
            if (object.offset != i) {
                TODO_STOP(name, "lpdf->rgodf[%u].dwOfs=0x%08x\n", i, object.offset);
            }
            // Bits 0 to 7 must be the button type and bits 8 to 23 the key's own code, so object
            // 30 needs 0x1E there. The bits above, such as the optional flag, are ignored.
            if ((object.type_bits & 0xFF) != DIDFT_BUTTON || ((object.type_bits >> 8) & 0xFFFF) != i) {
                TODO_STOP(name, "lpdf->rgodf[%u].dwType=0x%08x\n", i, object.type_bits);
            }
            if (object.flags != 0) {
                TODO_STOP(name, "lpdf->rgodf[%u].dwFlags=0x%08x\n", i, object.flags);
            }
        }
    } else if (is_mouse(record)) {
        if (format.dwFlags != DIDF_RELAXIS) {
            TODO_STOP(name, "lpdf->dwFlags=0x%08x\n", format.dwFlags);
        }
        // Offsets are not compared with dwDataSize here, so code that writes through them has to
        // check the range itself, as GetDeviceState does.
        for (const format_object& object : objects) {
            if (!com::guid_equal(&object.type, &GUID_XAxis) && !com::guid_equal(&object.type, &GUID_YAxis) &&
                !com::guid_equal(&object.type, &GUID_ZAxis) && !is_button(object.type)) {
                stop_with_guid(name.name, object.type);
            }
        }
    } else {
        stop_with_guid(name.name, record->device);
    }
    record->format_flags = format.dwFlags;
    record->data_size = format.dwDataSize;
    record->objects = std::move(objects);
    return DI_OK;
}

uint32_t device_get_device_state(dinput_device_record* record, uint32_t cbData, guest_ptr<uint8_t> lpvData)
{
    uint8_t* data = lpvData.get(cbData);
    if (data == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    // Whatever is not written below reads as 0: the wheel, buttons past the second, and gaps
    // between objects.
    libc::memset(data, 0, cbData);
    const todo_for name{"_GetDeviceState"};
    std::lock_guard<std::mutex> lock(record->lock);
    if (is_keyboard(record)) {
        // keyboard_state writes 256 bytes whatever cbData says, so this check must come before the
        // call.
        if (cbData != 256) {
            TODO_STOP(name, "cbData=%u\n", cbData);
        }
        keyboard_state(data);
        return DI_OK;
    }
    if (!is_mouse(record)) {
        stop_with_guid(name.name, record->device);
    }
    if (cbData != record->data_size) {
        TODO_STOP(name, "cbData=%u\n", cbData);
    }
    device_reading now;
    read_device(record, &now);
    uint32_t button = 0;
    for (const format_object& object : record->objects) {
        int32_t delta;
        if (com::guid_equal(&object.type, &GUID_XAxis)) {
            delta = now.x - record->previous_x;
        } else if (com::guid_equal(&object.type, &GUID_YAxis)) {
            delta = now.y - record->previous_y;
        } else {
            if (is_button(object.type)) {
                // Buttons past the second still advance the counter but keep their 0. The n-th
                // button object in the format's order is button n, whatever its offset.
                if (button < 2 && object.offset < cbData) {
                    data[object.offset] = now.buttons[button];
                }
                ++button;
            }
            continue; // the wheel stays 0
        }
        // Written as a subtraction because offset + 4 could wrap around for a huge offset. With 16
        // bytes, an axis at 12 just fits and one at 13 is skipped. The copy goes through memcpy as
        // the offset need not be aligned.
        if (object.offset <= cbData && cbData - object.offset >= 4) {
            libc::memcpy(data + object.offset, &delta, 4);
        }
    }
    // Updated after every object has been filled, so two objects for one axis get the same
    // movement. These fields are separate from reported_x and reported_y: reading the state takes
    // no movement away from GetDeviceData.
    record->previous_x = now.x;
    record->previous_y = now.y;
    return DI_OK;
}

uint32_t device_get_device_data(dinput_device_record* record, uint32_t cbObjectData, guest_ptr<uint8_t> rgdod,
                                guest_ptr<uint32_t> pdwInOut, uint32_t dwFlags)
{
    uint32_t* in_out = pdwInOut.get();
    // DirectInput 8's DIDEVICEOBJECTDATA carries uAppData after the four words.
    if (in_out == nullptr || (cbObjectData != 16 && cbObjectData != 20)) {
        return DIERR_INVALIDPARAM;
    }
    // Held from the snapshot to the marking, so two threads on one device cannot both report the
    // same change.
    std::lock_guard<std::mutex> lock(record->lock);
    device_reading now;
    read_device(record, &now);
    const std::vector<pending_event> events = pending_events(record, now);
    uint32_t count = static_cast<uint32_t>(events.size());
    // With a null rgdod nothing is written and the incoming *pdwInOut is ignored: count stays the
    // number of pending events, which are then flushed unless DIGDD_PEEK is set.
    if (!rgdod.is_null()) {
        count = *in_out < count ? *in_out : count;
        // With no events to give, the buffer is not resolved, so a bad pointer does no harm then.
        // The size cannot overflow: at most 256 events of 20 bytes.
        uint8_t* out = count == 0 ? nullptr : rgdod.get(count * cbObjectData);
        if (count != 0 && out == nullptr) {
            // Returns before anything is marked, so the events are still pending at the next call.
            return DIERR_INVALIDPARAM;
        }
        const uint32_t time = kernel32::_GetTickCount();
        for (uint32_t i = 0; i < count; ++i) {
            // Sequence numbers go on from the last report: with sequence 7 and three events they
            // are 8, 9 and 10. The fifth word, the zero uAppData, is copied only for 20-byte
            // entries. One tick count serves the whole batch.
            const uint32_t words[5] = {events[i].offset, events[i].data, time, record->sequence + 1 + i, 0};
            libc::memcpy(out + i * cbObjectData, words, cbObjectData);
        }
    }
    // Without PEEK the events given (all of them when only counted or flushed) are reported.
    if ((dwFlags & DIGDD_PEEK) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            mark_reported(record, events[i], now);
        }
        // Advances by the events consumed, so after a peek the next call gives the same numbers
        // again.
        record->sequence += count;
    }
    *in_out = count;
    return DI_OK;
}

uint32_t device_set_event_notification(dinput_device_record* record, uint32_t hEvent)
{
    std::lock_guard<std::mutex> lock(record->lock);
    record->event = hEvent;
    return DI_OK;
}

// Has no effect on the device. A buffer size set this way is not needed by GetDeviceData, which
// keeps no queue and finds events by comparing states.
uint32_t device_set_property(uint32_t /*rguidProp*/, uint32_t /*pdiph*/)
{
    LOG_W("%s: [STUB] return DI_OK\n", "_SetProperty");
    return DI_OK;
}

// The window and flags are only logged; no reading of the device depends on them.
uint32_t device_set_cooperative_level(uint32_t hwnd, uint32_t dwFlags)
{
    LOG_W("%s: [STUB] return DI_OK (hwnd=0x%08x, dwFlags=0x%08x)\n", "_SetCooperativeLevel", hwnd, dwFlags);
    return DI_OK;
}

} // namespace ruk::dll::dinput

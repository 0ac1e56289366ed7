// quartz.dll: the asynchronous file reader, its output pin and its pin enumerator. The
// reader opens one file of the app through kernel32 and offers its bytes, unparsed, to the
// filter downstream, which pulls them with SyncRead.
#include "dll/quartz/quartz.h"

#include "dll/kernel32/kernel32.h"
#include "dll/todo.h"
#include "platform/log.h"

namespace ruk::dll::quartz {

// What the filter and its pin share. The pin can outlive the filter: `alive` tells it.
struct reader_core {
    // Held across each seek and read pair in SyncRead, since both calls share the handle's single
    // file position, and while the filter's last Release takes the handle away.
    std::mutex lock;
    // Cleared by the filter's last Release. SyncRead and Length then answer E_FAIL, and
    // QueryPinInfo reports no filter.
    bool alive = true;
    uint32_t filter = 0;     // IBaseFilter
    uint32_t pin = 0;        // IPin
    uint32_t state = STATE_STOPPED;
    // 0xFFFFFFFF is INVALID_HANDLE_VALUE: nothing is loaded yet, or the filter's last Release has
    // already taken the handle to close it.
    uint32_t file = 0xFFFFFFFFu;
    std::u16string filename;
    am_media_type media_type{};
    uint32_t connected = 0;  // the downstream input pin (no reference)
    // Connect resets it, so a new peer hears of the end again.
    bool end_sent = false;   // EndOfStream told downstream
};

namespace {

// Returns a copy of the shared holder, so the core stays alive for the whole method even if the
// object is released meanwhile. An object without a payload gives an empty holder; methods that
// use the result untested rely on create_async_reader having given both objects a core.
box<reader_core> reader_of(const com::com_object& object)
{
    auto* b = static_cast<box<reader_core>*>(object.payload);
    return b != nullptr ? *b : box<reader_core>();
}

constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_SHARE_READ = 1;

} // namespace

// Makes one core and gives a holder of it to both objects. The filter gets no addref here, unlike
// the pin: the closing QueryInterface answers the caller, and its result is the function's result.
uint32_t create_async_reader(gguid riid, gword ppv)
{
    auto core = std::make_shared<reader_core>();
    uint32_t filter = create_object(CAsyncReader::info, make_box(core));
    if (filter == 0) {
        return E_OUTOFMEMORY;
    }
    uint32_t pin = create_object(CAsyncReaderPin::info, make_box(core));
    if (pin == 0) {
        return E_OUTOFMEMORY;
    }
    // The pin's count starts at 1: the filter's reference.
    com::com_class_addref(pin);
    core->filter = filter;
    core->pin = pin;
    return com::invoke<&CAsyncReader_QueryInterface>(filter, riid, ppv);
}

uint32_t CAsyncReader_QueryInterface(self<CAsyncReader> thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    const uint32_t object = thiz->address;
    uint32_t pointer = 0;
    if (com::guid_equal(&iid, &IID_IBaseFilter) || com::guid_equal(&iid, &com::IID_IUnknown)) {
        pointer = object;
    } else if (com::guid_equal(&iid, &IID_IFileSourceFilter)) {
        // The second interface sits 32 bytes into the object: a filter at 0x1000 answers
        // IFileSourceFilter with 0x1020. For an IID that matches neither branch, pointer stays 0.
        pointer = object + 32;
    }
    return answer_query(thiz.object(), pointer, iid, ppv);
}

uint32_t CAsyncReader_Release(com::com_this<CAsyncReader, 0> thiz)
{
    // The last reference is noticed before it is dropped, because the core is reached through the
    // object's payload and must be fetched while the object still exists.
    if (vm::atomic_get(thiz->count()) == 1) {
        box<reader_core> core = reader_of(thiz.object());
        uint32_t pin = 0;
        if (core) {
            uint32_t file;
            {
                // Marking the core dead and taking the handle are one locked step. A SyncRead on
                // the pin either finishes first or finds the file gone, so it cannot be reading
                // from a handle that is being closed.
                std::lock_guard lock(core->lock);
                core->alive = false;
                file = core->file;
                core->file = 0xFFFFFFFFu;
                pin = core->pin;
            }
            if (file != 0xFFFFFFFFu) {
                kernel32::_CloseHandle(file);
            }
        }
        // Kept in a local because the caller must get the filter's count, not the pin's, which is
        // released next.
        const uint32_t left = com::com_class_release_object(thiz.object());
        // The filter's reference on its pin goes with it; others may still hold the pin.
        if (pin != 0) {
            com::com_class_release(pin);
        }
        return left;
    }
    return com::com_class_release_object(thiz.object());
}

uint32_t CAsyncReader_IBaseFilter_GetClassID(self<CAsyncReader> thiz, guest_ptr<guid> pClassID)
{
    guid* out = pClassID.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = CLSID_AsyncReader;
    return S_OK;
}

uint32_t CAsyncReader_IBaseFilter_Stop(self<CAsyncReader> thiz)
{
    // The state is only recorded for GetState. SyncRead does not look at it, so the peer can pull
    // bytes in every state.
    reader_of(thiz.object())->state = STATE_STOPPED;
    return S_OK;
}

uint32_t CAsyncReader_IBaseFilter_Pause(self<CAsyncReader> thiz)
{
    reader_of(thiz.object())->state = STATE_PAUSED;
    return S_OK;
}

uint32_t CAsyncReader_IBaseFilter_Run(self<CAsyncReader> thiz, uint64_t tStart)
{
    TODO_NOTE(todo_for{"_Run"}, "tStart=0x%016llx\n", static_cast<unsigned long long>(tStart));
    if (tStart != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    reader_of(thiz.object())->state = STATE_RUNNING;
    return S_OK;
}

// Answers at once whatever msTimeout says: Stop, Pause and Run finish their change before they
// return, so there is no transition to wait for.
uint32_t CAsyncReader_IBaseFilter_GetState(self<CAsyncReader> thiz, uint32_t msTimeout, gword State)
{
    uint32_t* out = State.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = reader_of(thiz.object())->state;
    return S_OK;
}

uint32_t CAsyncReader_IBaseFilter_EnumPins(self<CAsyncReader> thiz, gword ppEnum)
{
    uint32_t* out = ppEnum.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    // The list has one entry, the output pin. If the enumerator cannot be made, the caller's
    // pointer is still written, with 0.
    uint32_t enumerator = make_pin_enum(CAsyncReaderEnumPins::info, {reader_of(thiz.object())->pin});
    *out = enumerator;
    return enumerator != 0 ? S_OK : E_OUTOFMEMORY;
}

uint32_t CAsyncReader_IBaseFilter_JoinFilterGraph(self<CAsyncReader> thiz, uint32_t pGraph, uint32_t pName)
{
    LOG_W("%s: [STUB] return S_OK\n", "_JoinFilterGraph");
    return S_OK;
}

uint32_t CAsyncReader_IFileSourceFilter_Load(self<CAsyncReader> thiz, uint32_t pszFileName, uint32_t pmt)
{
    box<reader_core> core = reader_of(thiz.object());
    guest_text<char16_t> name(memory_base(), pszFileName);
    // Checked before anything is opened, so an unreadable name leaves the reader as it was.
    if (!name.ok()) {
        return E_POINTER;
    }
    if (core->file != 0xFFFFFFFFu) {
        TODO_STOP("thiz->obj->hFile=0x%08x\n", core->file);
    }
    // Others may open the file for reading meanwhile but not for writing, and OPEN_EXISTING makes
    // a missing file fail instead of being created.
    const uint32_t file =
        kernel32::_CreateFileW(guest_ptr<const char16_t>(memory_base(), pszFileName), GENERIC_READ, FILE_SHARE_READ,
                               0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == 0xFFFFFFFFu) {
        LOG_W("%s: CreateFileW(\"%S\") failed.\n", "_Load", name.c_str());
        return VFW_E_NOT_FOUND;
    }
    // Reached only after a successful open. A failed Load therefore leaves the core unchanged and
    // can be tried again.
    std::lock_guard lock(core->lock);
    core->file = file;
    core->filename = name.text();
    // The type is optional: with none, or with an address that gives no host pointer, media_type
    // keeps its value and Load still succeeds.
    if (pmt != 0) {
        if (const am_media_type* type = host_of<const am_media_type>(pmt)) {
            core->media_type = *type;
        }
    }
    return S_OK;
}

uint32_t CAsyncReader_IFileSourceFilter_GetCurFile(self<CAsyncReader> thiz, uint32_t ppszFileName, uint32_t pmt)
{
    return E_NOTIMPL;
}

// ---- The pin ------------------------------------------------------------------------------------

uint32_t CAsyncReaderPin_QueryInterface(self<CAsyncReaderPin> thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    const uint32_t object = thiz->address;
    uint32_t pointer = 0;
    if (com::guid_equal(&iid, &IID_IPin) || com::guid_equal(&iid, &com::IID_IUnknown)) {
        pointer = object;
    } else if (com::guid_equal(&iid, &IID_IAsyncReader)) {
        pointer = object + 32;
    }
    return answer_query(thiz.object(), pointer, iid, ppv);
}

uint32_t CAsyncReaderPin_IPin_Connect(self<CAsyncReaderPin> thiz, uint32_t pReceivePin, uint32_t pmt)
{
    if (pmt != 0) {
        TODO_STOP("pmt != NULL\n");
    }
    if (pReceivePin == 0) {
        return E_POINTER;
    }
    // The peer needs a guest address for the media type, so it is built on the guest stack:
    // type_at is what the peer gets, type is the host's view of the same bytes.
    guest_stack_scratch scratch;
    uint32_t type_at = 0;
    auto* type = scratch.get<am_media_type>(&type_at);
    if (type == nullptr) {
        return E_OUTOFMEMORY;
    }
    type->majortype = MEDIATYPE_Stream;
    // Method 4 of IPin is ReceiveConnection: three IUnknown methods come first, then Connect at 3.
    // The call is made before the lock is taken, because the peer may call straight back into
    // SyncRead or Length, which take the same non-recursive mutex.
    const uint32_t result = com::call_guest_method<4>(pReceivePin, thiz->address, type_at);
    // A failing HRESULT has its top bit set and is negative when signed: 0x80004005 is returned
    // here, while S_FALSE (1) counts as accepted. A refusal leaves any earlier connection record
    // untouched.
    if (static_cast<int32_t>(result) < 0) {
        return result;
    }
    box<reader_core> core = reader_of(thiz.object());
    std::lock_guard lock(core->lock);
    core->connected = pReceivePin;
    core->end_sent = false;
    return S_OK;
}

uint32_t CAsyncReaderPin_IPin_ConnectedTo(self<CAsyncReaderPin> thiz, gword ppPin)
{
    uint32_t* out = ppPin.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    const uint32_t peer = reader_of(thiz.object())->connected;
    if (peer == 0) {
        *out = 0;
        return VFW_E_NOT_CONNECTED;
    }
    // A pointer handed out through COM carries its own reference, which the caller must release.
    com::call_addref(peer);
    *out = peer;
    return S_OK;
}

uint32_t CAsyncReaderPin_IPin_QueryPinInfo(self<CAsyncReaderPin> thiz, guest_ptr<pin_info> pInfo)
{
    pin_info* info = pInfo.get();
    if (info == nullptr) {
        return E_POINTER;
    }
    box<reader_core> core = reader_of(thiz.object());
    // The pin can outlive the filter, and the stored address would then be stale, so 0 is given
    // instead.
    info->filter = core->alive ? core->filter : 0;
    info->dir = PINDIR_OUTPUT;
    info->name[0] = 0;
    return S_OK;
}

uint32_t CAsyncReaderPin_IPin_QueryDirection(self<CAsyncReaderPin> thiz, gword pPinDir)
{
    uint32_t* out = pPinDir.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = PINDIR_OUTPUT;
    return S_OK;
}

// Seeks and reads under one lock, so concurrent pulls cannot move each other's position. S_OK
// means the full length arrived; a short read gives S_FALSE and leaves the bytes it got in the
// buffer. In a 1000-byte file, 300 bytes asked at 900 deliver 100 and S_FALSE.
uint32_t CAsyncReaderPin_IAsyncReader_SyncRead(self<CAsyncReaderPin> thiz, uint64_t llPosition, int32_t lLength,
                                               uint32_t pBuffer)
{
    if (lLength < 0) {
        return E_INVALIDARG;
    }
    box<reader_core> core = reader_of(thiz.object());
    uint32_t peer = 0;
    {
        std::lock_guard lock(core->lock);
        if (!core->alive || core->file == 0xFFFFFFFFu) {
            return E_FAIL;
        }
        guest_stack_scratch scratch;
        uint32_t high_at = 0;
        uint32_t count_at = 0;
        auto* high = scratch.get<int32_t>(&high_at);
        auto* count = scratch.get<uint32_t>(&count_at);
        if (high == nullptr || count == nullptr) {
            return E_OUTOFMEMORY;
        }
        // SetFilePointer takes the offset in halves: 0x100000010 goes in as high 1 and low 0x10.
        // The high half travels through guest memory because the call reads it and writes the new
        // one back.
        const int32_t high_word = static_cast<int32_t>(llPosition >> 32);
        *high = high_word;
        const uint32_t low = kernel32::_SetFilePointer(core->file, static_cast<int32_t>(llPosition),
                                                       guest_ptr<int32_t>(memory_base(), high_at), 0);
        // The move counts from the start of the file (method 0), so the resulting position must
        // equal the requested one in both halves.
        if (low != static_cast<uint32_t>(llPosition) || *high != high_word) {
            TODO_STOP("SetFilePointer() failed.\n");
        }
        if (lLength == 0) {
            return S_OK;
        }
        if (kernel32::_ReadFile(core->file, guest_ptr<void>(memory_base(), pBuffer), static_cast<uint32_t>(lLength),
                                guest_ptr<uint32_t>(memory_base(), count_at), 0) == 0) {
            LOG_W("%s: ReadFile() failed.\n", "_SyncRead");
            return E_FAIL;
        }
        // ReadFile succeeds at the end of a file and just delivers fewer bytes, possibly 0, so the
        // count is what reveals the end.
        if (*count >= static_cast<uint32_t>(lLength)) {
            return S_OK;
        }
        // The end of the file: downstream hears of it once.
        if (!core->end_sent && core->connected != 0) {
            core->end_sent = true;
            peer = core->connected;
        }
    }
    // Method 14 of IPin is EndOfStream. It is called with the lock released, because the peer may
    // call back into this pin.
    if (peer != 0) {
        com::call_guest_method<14>(peer);
    }
    return S_FALSE;
}

uint32_t CAsyncReaderPin_IAsyncReader_Length(self<CAsyncReaderPin> thiz, guest_ptr<int64_t> pTotal,
                                             guest_ptr<int64_t> pAvailable)
{
    int64_t* total = pTotal.get();
    int64_t* available = pAvailable.get();
    if (total == nullptr || available == nullptr) {
        return E_POINTER;
    }
    box<reader_core> core = reader_of(thiz.object());
    std::lock_guard lock(core->lock);
    // The same test as in SyncRead; the lock held from here on keeps the filter's Release from
    // closing the handle during the size query.
    if (!core->alive || core->file == 0xFFFFFFFFu) {
        return E_FAIL;
    }
    guest_stack_scratch scratch;
    uint32_t high_at = 0;
    auto* high = scratch.get<uint32_t>(&high_at);
    if (high == nullptr) {
        return E_OUTOFMEMORY;
    }
    const uint32_t low = kernel32::_GetFileSize(core->file, guest_ptr<uint32_t>(memory_base(), high_at));
    if (low == 0xFFFFFFFFu) {
        TODO_STOP("GetFileSize() failed.\n");
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0x10 give 4294967312. Total and available are equal because the whole file
    // can be read at once.
    const int64_t size = static_cast<int64_t>((uint64_t{*high} << 32) | low);
    *total = size;
    *available = size;
    return S_OK;
}

} // namespace ruk::dll::quartz

// ole32.dll: the stream on global memory (IRukStream over a GlobalAlloc block, or over a new
// empty movable block when the caller gives none), of which reading, writing and seeking
// are implemented, and istream_read/istream_seek for other DLLs.
// Every Read asks GlobalSize anew: the block's current size is the stream's length, and a
// read never copies from outside the block.
#include "dll/ole32/ole32.h"

#include "dll/kernel32/kernel32.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <cstring>

namespace ruk::dll::ole32 {

namespace {

constexpr uint32_t GMEM_MOVEABLE = 0x2;

constexpr guid IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

const char* const stream_methods[14] = {
    "QueryInterface", "AddRef", "Release", "Read",       "Write",        "Seek", "SetSize",
    "CopyTo",         "Commit", "Revert",  "LockRegion", "UnlockRegion", "Stat", "Clone",
};

// Frees the block with the stream when asked to.
void stream_release_object(uint32_t impl)
{
    auto* object = static_cast<stream_object*>(com::com_impl_get(stream_impl, impl));
    if (object != nullptr && object->delete_on_release != 0) {
        kernel32::_GlobalFree(object->global);
        object->global = 0;
    }
}

uint32_t create_object(uint32_t hGlobal, int32_t fDeleteOnRelease)
{
    uint32_t impl = com::com_impl_create(stream_impl, sizeof(stream_object));
    if (impl == 0) {
        return 0;
    }
    auto* object = static_cast<stream_object*>(com::com_impl_get(stream_impl, impl));
    object->global = hGlobal;
    object->delete_on_release = fDeleteOnRelease;
    return impl;
}

stream_object* stream_of(uint32_t thiz)
{
    return static_cast<stream_object*>(com::com_interface_impl(stream_impl, thiz));
}

// The stream of a method call and the host place of its optional result argument; nullptr
// (the call returns E_POINTER) when `thiz` is no stream or the result pointer is unusable.
template <typename T>
stream_object* stream_call(uint32_t thiz, guest_ptr<T> result, T** result_out)
{
    *result_out = nullptr;
    stream_object* object = stream_of(thiz);
    if (object == nullptr || (!result.is_null() && (*result_out = result.get()) == nullptr)) {
        return nullptr;
    }
    return object;
}

// True when `address` is ole32's export `name`; another module's method (the app's own
// stream) is not looked up in that module.
bool is_own_method(uint32_t address, const char* name)
{
    vm::process_context* process = vm::process_get_current();
    vm::module_context* module = vm::process_find_module_by_address(process, address);
    return module != nullptr && module == vm::process_find_module(process, u"ole32.dll") &&
           vm::module_get_proc_address(module, name) == address;
}

} // namespace

const com::com_interface_type stream_interface = {u"ole32.dll", "IRukStream", &IID_IStream, stream_methods, 14};
const com::com_impl_type stream_impl = {"IRukStream", stream_release_object};

com::com_context* stream_create(uint32_t hGlobal, int32_t fDeleteOnRelease, uint32_t impl)
{
    if (impl == 0) {
        impl = create_object(hGlobal, fDeleteOnRelease);
        if (impl == 0) {
            return nullptr;
        }
    }
    return com::com_interface_create(stream_interface, impl);
}

uint32_t _CreateStreamOnHGlobal(uint32_t hGlobal, int32_t fDeleteOnRelease, guest_ptr<uint32_t> ppstm)
{
    uint32_t* out = ppstm.get();
    if (out == nullptr) {
        return com::E_INVALIDARG;
    }
    // Without a block the stream gets a new empty one, which its writes grow.
    const uint32_t global = hGlobal != 0 ? hGlobal : kernel32::_GlobalAlloc(GMEM_MOVEABLE, 0);
    if (global == 0) {
        return com::E_OUTOFMEMORY;
    }
    com::com_context* stream = stream_create(global, fDeleteOnRelease, 0);
    if (stream == nullptr) {
        LOG_E("failed to create a IStream object\n");
        if (hGlobal == 0) {
            kernel32::_GlobalFree(global);
        }
        return com::E_OUTOFMEMORY;
    }
    uint32_t address = vm::host_to_guest(ppstm.memory_base(), stream);
    com::com_addref(address);
    *out = address;
    return com::S_OK;
}

uint32_t IRukStream_Read(uint32_t thiz, guest_ptr<uint8_t> pv, uint32_t cb, guest_ptr<uint32_t> pcbRead)
{
    uint32_t* read_out = nullptr;
    stream_object* object = stream_call(thiz, pcbRead, &read_out);
    if (object == nullptr) {
        return com::E_POINTER;
    }
    int64_t size = kernel32::_GlobalSize(object->global);
    int64_t position = object->position;
    uint32_t count = 0;
    if (position >= 0 && position < size) {
        count = static_cast<uint32_t>(size - position < cb ? size - position : cb);
    }
    if (count != 0) {
        uint8_t* destination = pv.get(count);
        if (destination == nullptr) {
            return com::E_POINTER;
        }
        uint32_t data = kernel32::_GlobalLock(object->global);
        if (data == 0) {
            LOG_E("failed to lock\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
        const uint8_t* source = guest_ptr<const uint8_t>(pv.memory_base(), data + static_cast<uint32_t>(position))
                                    .get(count);
        if (source != nullptr) {
            libc::memmove(destination, source, count);
        } else {
            count = 0;
        }
        kernel32::_GlobalUnlock(object->global);
        object->position = position + count;
    }
    if (read_out != nullptr) {
        *read_out = count;
    }
    return com::S_OK;
}

uint32_t IRukStream_Write(uint32_t thiz, guest_ptr<const uint8_t> pv, uint32_t cb, guest_ptr<uint32_t> pcbWritten)
{
    uint32_t* written_out = nullptr;
    stream_object* object = stream_call(thiz, pcbWritten, &written_out);
    if (object == nullptr) {
        return com::E_POINTER;
    }
    int64_t position = object->position;
    int64_t end = position + cb;
    if (position < 0 || end > 0x7FFFFFFF) {
        return com::STG_E_INVALIDFUNCTION;
    }
    if (cb != 0) {
        const uint8_t* source = pv.get(cb);
        if (source == nullptr) {
            return com::E_POINTER;
        }
        // Writing past the end grows the block, as a stream on a movable block does.
        if (end > kernel32::_GlobalSize(object->global) &&
            kernel32::_GlobalReAlloc(object->global, static_cast<uint32_t>(end), GMEM_MOVEABLE) == 0) {
            return com::STG_E_MEDIUMFULL;
        }
        uint32_t data = kernel32::_GlobalLock(object->global);
        uint8_t* destination =
            data != 0 ? guest_ptr<uint8_t>(pv.memory_base(), data + static_cast<uint32_t>(position)).get(cb) : nullptr;
        if (destination == nullptr) {
            if (data != 0) {
                kernel32::_GlobalUnlock(object->global);
            }
            return com::STG_E_MEDIUMFULL;
        }
        libc::memmove(destination, source, cb);
        kernel32::_GlobalUnlock(object->global);
        object->position = end;
    }
    if (written_out != nullptr) {
        *written_out = cb;
    }
    return com::S_OK;
}

uint32_t IRukStream_Seek(uint32_t thiz, uint32_t dlibMoveLow, uint32_t dlibMoveHigh, uint32_t dwOrigin,
                         guest_ptr<uint64_t> plibNewPosition)
{
    uint64_t* position_out = nullptr;
    stream_object* object = stream_call(thiz, plibNewPosition, &position_out);
    if (object == nullptr) {
        return com::E_POINTER;
    }
    auto move = static_cast<int64_t>(uint64_t{dlibMoveHigh} << 32 | dlibMoveLow);
    int64_t origin;
    switch (dwOrigin) {
    case STREAM_SEEK_SET:
        origin = 0;
        break;
    case STREAM_SEEK_CUR:
        origin = object->position;
        break;
    case STREAM_SEEK_END:
        origin = kernel32::_GlobalSize(object->global);
        break;
    default:
        return com::STG_E_INVALIDFUNCTION; // the position stays
    }
    // Wrapping arithmetic: a guest position is any 64-bit value, Read reads nothing outside.
    int64_t position = static_cast<int64_t>(static_cast<uint64_t>(origin) + static_cast<uint64_t>(move));
    object->position = position;
    if (position_out != nullptr) {
        *position_out = static_cast<uint64_t>(position);
    }
    return com::S_OK;
}

uint32_t istream_read(uint32_t stream, uint32_t pv, uint32_t cb, uint32_t pcbRead)
{
    uint32_t method = com::com_method_address(stream, 3);
    if (method == 0) {
        return com::E_POINTER;
    }
    if (is_own_method(method, "IRukStream::Read")) {
        uint8_t* base = vm::process_get_base(vm::process_get_current());
        return IRukStream_Read(stream, guest_ptr<uint8_t>(base, pv), cb, guest_ptr<uint32_t>(base, pcbRead));
    }
    return com::call_guest_method<3>(stream, pv, cb, pcbRead);
}

uint32_t istream_seek(uint32_t stream, uint32_t low, uint32_t high, uint32_t dwOrigin, uint32_t plibNewPosition)
{
    uint32_t method = com::com_method_address(stream, 5);
    if (method == 0) {
        return com::E_POINTER;
    }
    if (is_own_method(method, "IRukStream::Seek")) {
        uint8_t* base = vm::process_get_base(vm::process_get_current());
        return IRukStream_Seek(stream, low, high, dwOrigin, guest_ptr<uint64_t>(base, plibNewPosition));
    }
    return com::call_guest_method<5>(stream, low, high, dwOrigin, plibNewPosition);
}

} // namespace ruk::dll::ole32

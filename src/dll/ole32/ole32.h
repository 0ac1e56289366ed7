// ole32.dll: the COM library (initialisation, class lookup over com_class_table, instance
// creation, GUIDs and their strings, task memory) and the stream on global memory
// (IRukStream). Other built-in DLLs call these implementations as plain host functions
// with guest values, exactly as a guest call passes them.
#pragma once

#include "ruk/com.h"

#include <cstdint>

namespace ruk::dll::ole32 {

using com::guid;

// The id the registration assigned.
extern uint32_t module_id;

// One row of the class table: the module that serves a class, and the class.
struct com_class_row {
    const char16_t* module;
    const guid* clsid;
};
// The 15 rows and the end row {NULL, NULL}; row order is search and load order.
extern const com_class_row com_class_table[16];

// Counter of CoCreateGuid; 0 after registration.
void guid_counter_reset();

// Initialisation and class creation.
uint32_t _CoInitialize(uint32_t pvReserved);
uint32_t _CoInitializeEx(uint32_t pvReserved, uint32_t dwCoInit);
void _CoUninitialize();
uint32_t _CoGetClassObject(guest_ptr<const guid> rclsid, uint32_t dwClsContext, uint32_t pServerInfo,
                           guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t _CoCreateInstance(guest_ptr<const guid> rclsid, uint32_t pUnkOuter, uint32_t dwClsContext,
                           guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
// CoCreateInstance on host ids, for the DLLs whose creators make their objects through their
// class factory (ddraw, dsound, dinput, dinput8, quartz). A factory may be guest code, which
// reads the ids in guest memory: they are placed on the calling thread's guest stack here.
// The object goes to the guest word at `ppv`.
uint32_t co_create_instance(const guid& clsid, uint32_t pUnkOuter, uint32_t dwClsContext, const guid& iid,
                            guest_ptr<uint32_t> ppv);

// GUIDs, their strings and task memory.
uint32_t _CoCreateGuid(guest_ptr<guid> pguid);
uint32_t _CoTaskMemAlloc(uint32_t cb);
void _CoTaskMemFree(uint32_t pv);
uint32_t _StringFromCLSID(guest_ptr<const guid> rclsid, guest_ptr<uint32_t> lplpsz);
int32_t _StringFromGUID2(guest_ptr<const guid> rguid, guest_ptr<char16_t> lpsz, int32_t cchMax);
uint32_t _CLSIDFromString(guest_ptr<const char16_t> lpsz, guest_ptr<guid> pclsid);
uint32_t _IsEqualGUID(guest_ptr<const guid> rguid1, guest_ptr<const guid> rguid2);
// The text of StringFromCLSID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters.
void guid_to_text(const guid& value, char out[39]);
// Parses that form (hexadecimal digits of either case); false for anything else.
bool guid_from_text(const char16_t* text, uint32_t length, guid* out);

// The stream on global memory.
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

// The stream's implementation record (24 bytes of the process heap).
struct stream_object {
    int32_t count;
    uint32_t global;            // the HGLOBAL read
    int32_t delete_on_release;  // GlobalFree when the stream goes
    uint32_t reserved;
    int64_t position;           // bytes from the start of the block
};
static_assert(sizeof(stream_object) == 24);

inline constexpr guid IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IRukStream; // the interface table, below
extern const com::com_impl_type stream_impl;

// hGlobal NULL: the stream gets a new empty movable block (freed with the stream when
// fDeleteOnRelease is set). E_INVALIDARG for an unusable ppstm, E_OUTOFMEMORY when no block
// or stream can be made.
uint32_t _CreateStreamOnHGlobal(uint32_t hGlobal, int32_t fDeleteOnRelease, guest_ptr<uint32_t> ppstm);
// A new IRukStream com_context (ref_cnt 0) on `impl` (NULL, logged, unless it is a live
// stream record), or on a new stream_object when impl is 0.
com::com_context* stream_create(uint32_t hGlobal, int32_t fDeleteOnRelease, uint32_t impl);
uint32_t IRukStream_Read(com::com_this<IRukStream> thiz, guest_ptr<uint8_t> pv, uint32_t cb,
                         guest_ptr<uint32_t> pcbRead);
// Writes at the position and grows the block when the write ends past it.
uint32_t IRukStream_Write(com::com_this<IRukStream> thiz, guest_ptr<const uint8_t> pv, uint32_t cb,
                          guest_ptr<uint32_t> pcbWritten);
// STG_E_INVALIDFUNCTION for an origin other than the three, which leaves the position.
uint32_t IRukStream_Seek(com::com_this<IRukStream> thiz, uint32_t dlibMoveLow, uint32_t dlibMoveHigh,
                         uint32_t dwOrigin, guest_ptr<uint64_t> plibNewPosition);

// The stream interface, of which reading, writing and seeking are implemented.
struct IRukStream
    : com::interface_table<IRukStream, "ole32", "IRukStream", IID_IStream, 14, com::no_body<"QueryInterface">,
                           com::shared_addref, com::shared_release, com::method<"Read", &IRukStream_Read>,
                           com::method<"Write", &IRukStream_Write>, com::method<"Seek", &IRukStream_Seek>,
                           com::no_body<"SetSize">, com::no_body<"CopyTo">, com::no_body<"Commit">,
                           com::no_body<"Revert">, com::no_body<"LockRegion">, com::no_body<"UnlockRegion">,
                           com::no_body<"Stat">, com::no_body<"Clone">> {};
// Read and seek any IStream on host values: ole32's own directly, any other through its
// vtable in guest code with the buffer and result in the process heap. Read puts up to
// `count` bytes into `buffer` and the number read (never more than count) in `*done`; Seek
// moves by `move` from `origin` and gives the new position. The method's HRESULT.
uint32_t istream_read(uint32_t stream, void* buffer, uint32_t count, uint32_t* done);
uint32_t istream_seek(uint32_t stream, int64_t move, uint32_t origin, uint64_t* position);

} // namespace ruk::dll::ole32

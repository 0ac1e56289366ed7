// The COM object runtime of the built-in DLLs. Every built-in DLL that hands COM objects to
// the app (ole32, wbemprox, and later ddraw, d3d8, dsound, dinput, quartz, oleaut32,
// avifil32) builds them the way this header describes; copy the pattern, not a variant.
//
// 1. Rows. A COM module lists, after its flat exports, one row per method of each interface
//    it implements, the methods of one interface in vtable order:
//        EXPORT_METHOD(ole32, IRukStream, Read)                 // row "IRukStream::Read"
//        EXPORT_METHOD_AS(ole32, IRukStream, AddRef, com::com_addref)  // a shared body
//        EXPORT_UNBOUND_NAMED(ole32, "IRukStream::Stat")        // no body yet
//        EXPORT_CLASS_METHOD(wbemprox, CWbemLocator, IWbemLocator, ConnectServer)
//    Every row gets a thunk block, bound or not, so vtables are always complete; a guest call
//    through an unbound slot ends the thread with the run loop's "Failed to call %s.%s".
//    The trace names are the interface and the method (interface model) or the class and
//    "Interface_Method" (class model). All methods are stdcall, `this` the first argument.
//
// 2. Interface model. Each interface pointer handed out is a `com_context` in guest memory
//    (24 + 4N bytes: vtable word, reference count, iid, impl, then the N slots the vtable
//    word points at). All interface pointers of one object share one implementation record
//    (`com_impl_record`: an i32 count, then the module's fields). A module provides a
//    `com_impl_type` (its name and what to release with the last reference), makes its
//    record with com_impl_create, wraps it with com_interface_create and hands it out after
//    com_addref. Release through any interface is com_release.
//    Class factories of this model are `com_factory_context`s (36 bytes, five slots) made by
//    com_factory_create with the shared bodies com_factory_*.
//
// 3. Class model. One object block: N 32-byte `com_interface_entry`s (entry k at byte 32k;
//    interface pointer k is its guest address), the object count at byte 32N, then the
//    class's own fields. A module describes the class in a `com_class_type` and creates it
//    with com_class_create; one-interface classes use the shared bodies com_class_addref,
//    com_class_release (the factory's Release too) and com_class_factory_query_interface.
//
// Guest code can write every byte of these blocks, so no field of them ever holds a host
// pointer. The 8-byte fields keep their width and hold numbers: `iid` a token of the
// host-side IID table (com_iid_token), `impl` and `object` the zero-extended guest address
// of the record, which is only followed after it is found in the host-side registry of live
// objects of the calling process (with the kind and type it was made with). A method called
// on a block that is not a live object of the right kind, or whose fields were overwritten,
// logs E "invalid COM object 0x%08x\n" and fails (E_POINTER, or count 0 from AddRef and
// Release); it never steers a host read, write or call. Reference counts are guest words
// changed by atomic addition only; no lock guards an object.
//
// 4. Host code calls a method of any COM object (the app's own or a built-in one) by vtable
//    slot with call_guest_method(object, slot, words...): a guest stdcall call on the
//    current thread; the vtable word and the slot are read at each call.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/hresult.h"
#include "ruk/win32/layout.h"

#include <cstddef>
#include <cstdint>

namespace ruk::com {

// The HRESULTs (ruk/win32/hresult.h) and the GUID layout `guid` (ruk/win32/layout.h) are
// names of the runtime too.
using namespace win32;

constexpr guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr guid IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Data1, Data2, Data3 and the eight bytes of Data4 compared in that order.
bool guid_equal(const guid* a, const guid* b);

// The module entry of every COM module's descriptor: when a process detaches, the live
// objects it still holds are forgotten, so that nothing of an ended process is taken for an
// object of a later one in the same slot.
int com_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

#pragma pack(push, 4)
// Interface record of the interface model; the slots follow at byte 24.
struct com_context {
    uint32_t vtable;  // guest address of the slots (this block + 24)
    int32_t ref_cnt;  // references through this interface pointer
    uint64_t iid;     // com_iid_token of the interface
    uint64_t impl;    // guest address of the com_impl_record (checked against the registry)
};
// Class factory of the interface model: header, then the five slots.
struct com_factory_context {
    uint32_t vtable; // this block + 16
    int32_t count;   // 0, never used
    uint64_t iid;    // com_iid_token of IID_IClassFactory
    uint32_t slots[5];
};
// One interface of a class-model object.
struct com_interface_entry {
    uint32_t vtable; // guest address of this interface's slot block
    uint32_t reserved0;
    uint64_t iid;    // com_iid_token of the interface
    int32_t count;   // per-interface count (classes that keep one)
    uint32_t reserved1;
    uint64_t object; // guest address of the object (entry 0; checked against the registry)
};
#pragma pack(pop)
static_assert(sizeof(com_context) == 24);
static_assert(sizeof(com_factory_context) == 36);
static_assert(sizeof(com_interface_entry) == 32);
constexpr uint32_t COM_CONTEXT_HEADER = 24;
constexpr uint32_t COM_FACTORY_HEADER = 16;

// Head of every interface-model implementation record.
struct com_impl_record {
    int32_t count; // references through all com_contexts that share the record
};

// ---- IID tokens -------------------------------------------------------------------------

// The number kept in an iid field for `iid` (a constant of static storage): nonzero,
// stable for the run. com_iid_from_token gives the IID back, or NULL for any other number.
uint64_t com_iid_token(const guid* iid);
const guid* com_iid_from_token(uint64_t token);

// ---- Interface model --------------------------------------------------------------------

struct com_interface_type {
    const char16_t* module_file;  // the owning module, "ole32.dll"
    const char* name;             // "IRukStream" (row prefix and allocation message)
    const guid* iid;
    const char* const* methods;   // method names in vtable order
    uint32_t method_count;
};

struct com_impl_type {
    const char* name;
    // Releases what the record holds when its last reference goes (before the record is
    // freed); NULL logs W "%s: [TODO] release object\n" with "release_object".
    void (*release)(uint32_t impl);
};

// A new zeroed implementation record of `size` bytes (at least 4) of the current process's
// heap, registered as a live object of `type`: its guest address, 0 when the heap is full.
uint32_t com_impl_create(const com_impl_type& type, uint32_t size);
// The host address of the live record `impl` of `type` in the current process, or NULL.
void* com_impl_get(const com_impl_type& type, uint32_t impl);
// The implementation record behind the live interface pointer `thiz` when it is of
// `type`; NULL (logged) otherwise.
void* com_interface_impl(const com_impl_type& type, uint32_t thiz, uint32_t* impl_address = nullptr);

// A new com_context of `type` on the live record `impl`, ref_cnt 0; the creator calls
// com_addref on it before handing out its guest address. Stops the thread with
// "failed to find %s\n" when the module is not loaded and "failed to allocate %s context\n"
// when the heap is full.
com_context* com_interface_create(const com_interface_type& type, uint32_t impl);

// The shared AddRef and Release of the interface model (bound to the AddRef and Release
// rows). com_addref: new ref_cnt. com_release: releases one reference of the record first
// (com_release_object), then of the interface; the count left.
uint32_t com_addref(uint32_t thiz);
uint32_t com_release(uint32_t thiz);
// The impl side's release contract (count 0 or below before: stop; 1: the type's release,
// then the record is freed).
void com_release_object(uint32_t impl);

// Factory of the interface model: one module's factory rows, named "<name>::QueryInterface"
// ... "<name>::LockServer".
struct com_factory_type {
    const char16_t* module_file;
    const char* name; // "IDirectDrawFactory"
};
com_factory_context* com_factory_create(const com_factory_type& type);
uint32_t com_factory_addref(uint32_t thiz);   // 2
uint32_t com_factory_release(uint32_t thiz);  // 1; the factory is never freed
uint32_t com_factory_lock_server(uint32_t thiz, int32_t fLock);
uint32_t com_factory_query_interface(uint32_t thiz, dll::guest_ptr<const guid> riid, dll::guest_ptr<uint32_t> ppv);

// ---- Class model ------------------------------------------------------------------------

struct com_class_interface {
    const char* name; // "IWbemLocator"
    const guid* iid;
    const char* const* methods;
    uint32_t method_count;
};

struct com_class_type {
    const char16_t* module_file; // "wbemprox.dll"
    const char* name;            // "CWbemLocator" (row prefix, allocation message)
    const com_class_interface* interfaces;
    uint32_t interface_count;
    uint32_t field_bytes;        // the class's own fields after the object count
};

// A new object of `cls` (count 0), registered as live: the guest address of entry 0.
// Stops with "failed to find %s\n" or "failed to allocate C%s context\n".
uint32_t com_class_create(const com_class_type& cls);

// What an entry pointer leads to.
struct com_class_ref {
    uint8_t* object;         // host address of the object block
    uint32_t address;        // its guest address
    const com_class_type* type;
    uint32_t entry;          // index of the entry `thiz` names
    int32_t* count() const { return reinterpret_cast<int32_t*>(object + 32 * type->interface_count); }
    uint8_t* fields() const { return object + 32 * type->interface_count + 4; }
};
// Resolves an interface pointer of a live class object of `cls` (any class for NULL):
// false (logged) unless `thiz` is entry k of a live object and entry k's object field
// names that object.
bool com_class_resolve(uint32_t thiz, const com_class_type* cls, com_class_ref* out);

// Shared bodies of the one-interface classes.
uint32_t com_class_addref(uint32_t thiz);
uint32_t com_class_release(uint32_t thiz);
uint32_t com_class_factory_query_interface(uint32_t thiz, dll::guest_ptr<const guid> riid,
                                           dll::guest_ptr<uint32_t> ppv);

// ---- Rows bound to shared bodies ----------------------------------------------------------

// A shared body serves the rows of many interfaces or classes, so the row checks first that
// `thiz` is no live object of another one than its own (`owner`: the interface of an
// interface-model row or factory, the class of a class-model row). Such an object is refused
// with the E line of any bad object and the failure of the method (count 0 from AddRef and
// Release, E_POINTER from any other); anything that is no live object at all is left to the
// body, which refuses it in the same way.
bool com_row_accepts(uint32_t thiz, const char* owner);
uint32_t com_row_refusal(uint32_t thiz, const char* method);

template <auto Body, dll::fixed_string Owner, dll::fixed_string Method, typename = decltype(Body)>
struct com_shared_row;
template <auto Body, dll::fixed_string Owner, dll::fixed_string Method, typename... A>
struct com_shared_row<Body, Owner, Method, uint32_t (*)(uint32_t, A...)> {
    static uint32_t call(uint32_t thiz, A... arguments)
    {
        if (!com_row_accepts(thiz, Owner.value)) {
            return com_row_refusal(thiz, Method.value);
        }
        return Body(thiz, arguments...);
    }
};

// ---- Calling methods of any object --------------------------------------------------------

// Guest address of slot `slot` of the object's vtable, read now; 0 (logged) when the
// object or its vtable cannot be read.
uint32_t com_method_address(uint32_t object, uint32_t slot);
// Calls slot `slot` as guest stdcall code on the current thread with the object and
// `count` further words; EAX. E_POINTER (logged) when the slot cannot be read.
uint32_t call_guest_method_words(uint32_t object, uint32_t slot, uint32_t count, const uint32_t* words);

// The family: one call per slot and argument list, e.g. call_guest_method<2>(object) for
// IUnknown::Release, call_guest_method<11>(buffer, offset, bytes, ...) for
// IDirectSoundBuffer::Lock. Every argument is one 32-bit word; a 64-bit value passes as
// two words, low word first.
template <uint32_t Slot, typename... Words>
uint32_t call_guest_method(uint32_t object, Words... words)
{
    const uint32_t list[sizeof...(Words) + 1] = {static_cast<uint32_t>(words)..., 0};
    return call_guest_method_words(object, Slot, sizeof...(Words), list);
}
inline uint32_t call_query_interface(uint32_t object, uint32_t riid, uint32_t ppv)
{
    return call_guest_method<0>(object, riid, ppv);
}
inline uint32_t call_addref(uint32_t object)
{
    return call_guest_method<1>(object);
}
inline uint32_t call_release(uint32_t object)
{
    return call_guest_method<2>(object);
}

// Writes "{%08x-%04x-%04x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x}" of `value` (the form of
// the log lines) into `out` (at least 64 bytes).
void guid_format_log(const guid& value, char* out);
// Reads a GUID from guest memory: false (logged) when the 16 bytes are not readable.
bool guid_read(dll::guest_ptr<const guid> at, guid* out);

} // namespace ruk::com

// A COM row bound to a shared body (com_addref, com_class_release ...), traced as
// EXPORT_METHOD would; the row refuses an object of another interface or class
// (com_shared_row).
#define EXPORT_METHOD_AS(short_name, interface, method, body)                                                      \
    RUK_EXPORT_ROW(short_name, #interface "::" #method, 0xFFFF,                                                   \
                   (&::ruk::com::com_shared_row<&body, #interface, #method>::call), stdcall_convention, #interface, \
                   #method)
#define EXPORT_CLASS_METHOD_AS(short_name, klass, interface, method, body)                                         \
    RUK_EXPORT_ROW(short_name, #klass "::" #interface "::" #method, 0xFFFF,                                       \
                   (&::ruk::com::com_shared_row<&body, #klass, #method>::call), stdcall_convention, #klass,        \
                   #interface "_" #method)

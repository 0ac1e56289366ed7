// The COM object runtime of the built-in DLLs. Every built-in DLL that hands COM objects to
// the app builds them the way this header describes; copy the pattern, not a variant. The
// model each one uses:
//     interface model: ole32 (the stream), oleaut32 (the picture), ddraw, d3d8, dinput,
//                      dinput8, avifil32 (with an interface-model class factory), and
//                      dsound's IDirectSound objects;
//     class model:     wbemprox (the locator and its factory), quartz (the filter graph,
//                      its filters, pins, enumerators and class factories) and dsound's
//                      sound buffer (six interfaces, each counting for itself).
//
// 1. Interface tables. Each interface is declared once, as a table: its module, its name,
//    its IID, its slot count and, in vtable order, each method with its body or none:
//        struct IRukStream : com::interface_table<IRukStream, "ole32", "IRukStream", IID_IStream, 14,
//                                                 com::no_body<"QueryInterface">,
//                                                 com::shared_addref, com::shared_release,
//                                                 com::method<"Read", &IRukStream_Read>, ...> {};
//    A table that does not list exactly its slot count of methods does not compile. The
//    module's export list takes the table's rows after its flat exports:
//        constexpr auto exports = dll::export_list(std::array{EXPORT_STDCALL(ole32, ...), ...},
//                                                  IRukStream::rows, std::array{EXPORT_END(ole32)});
//    and the runtime fills every vtable of the interface from the same table, so the rows and
//    the vtable cannot disagree. A row is named "IRukStream::Read" and traced as
//    ("IRukStream", "Read"); a method without body gets an unbound row, so a guest call
//    through its slot ends the thread with the run loop's "Failed to call %s.%s". All methods
//    are stdcall, `this` the first argument.
//    Class-model tables (class_table) list the class's interfaces (class_interface), each
//    with its own methods; their rows are "CWbemLocator::IWbemLocator::ConnectServer",
//    traced as ("CWbemLocator", "IWbemLocator_ConnectServer"). Interface-model factories
//    are factory_tables: the five IClassFactory rows "<name>::QueryInterface" ...
//    "<name>::LockServer" with shared bodies and the module's CreateInstance.
//
// 2. Typed `this`. A method body takes its object as com_this<Table> (com_this<Table, 0>
//    for AddRef and Release, whose failure is a count of 0):
//        uint32_t IRukStream_Read(com::com_this<IRukStream> thiz, guest_ptr<uint8_t> pv, ...);
//    The thunk resolves and checks the guest pointer before the body runs: a pointer that is
//    no live object of that table in the calling process, or whose fields were overwritten,
//    logs E "invalid COM object 0x%08x\n" and the call returns E_POINTER (count 0) without
//    running the body. Host code calls a body through com::invoke<&Body>(pointer, ...), which
//    checks the same way.
//
// 3. Interface model. Each interface pointer handed out is a `com_context` in guest memory
//    (24 + 4N bytes: vtable word, reference count, iid, impl, then the N slots the vtable
//    word points at). All interface pointers of one object share one implementation record
//    (`com_impl_record`: an i32 count, then the module's fields) and its host-side payload.
//    A module provides a `com_impl_type` (its name, what to release with the last reference,
//    and how to free the payload), makes its record with com_impl_create, wraps it with
//    com_interface_create and hands it out after com_addref. Release through any interface
//    is com_release. Factories of this model are `com_factory_context`s (36 bytes, five
//    slots) made by com_factory_create.
//
// 4. Class model. One object block: N 32-byte `com_interface_entry`s (entry k at byte 32k;
//    interface pointer k is its guest address), the object count at byte 32N, then the
//    class's own fields. The vtable of each interface of a class is one block per process,
//    made with the first object of the class and shared by all of them. A module creates
//    objects with com_class_create; one-interface classes use the shared bodies
//    (shared_addref, shared_release, shared_factory_query_interface), classes that count
//    per interface com_class_addref_entry and com_class_release_entry.
//
// 5. Host state. Each live object (an implementation record, a class object) may carry a
//    host-side payload, given when it is made and found by the same lookup that checks the
//    guest pointer (com_object::payload). Its type's free_payload frees it exactly once: at
//    the last Release (after the type's release), or when its process detaches.
//
// Guest code can write every byte of these blocks, so no field of them ever holds a host
// pointer. The 8-byte fields keep their width and hold numbers: `iid` a token of the
// host-side IID table (com_iid_token), `impl` and `object` the zero-extended guest address
// of the record, which must agree with the host-side registry of live objects of the calling
// process. The registry is sharded by address: a call takes the lock of one shard only.
// Reference counts are guest words changed by atomic addition only; no lock guards an
// object.
//
// 6. Host code calls a method of any COM object (the app's own or a built-in one) by vtable
//    slot with call_guest_method(object, slot, words...): a guest stdcall call on the
//    current thread; the vtable word and the slot are read at each call.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/hresult.h"
#include "ruk/win32/layout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ruk::com {

// The HRESULTs (ruk/win32/hresult.h) and the GUID layout `guid` (ruk/win32/layout.h) are
// names of the runtime too.
using namespace win32;

// IIDs that name tables are `inline constexpr`: one object in the program, so that a table
// is one table in every file that includes it.
inline constexpr guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr guid IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Data1, Data2, Data3 and the eight bytes of Data4 compared in that order.
bool guid_equal(const guid* a, const guid* b);

// The module entry of every COM module's descriptor: when a process detaches, the live
// objects it still holds are forgotten (their payloads freed) and its vtable blocks with
// them, so that nothing of an ended process is taken for an object of a later one in the
// same slot.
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
    uint32_t vtable; // guest address of this interface's slot block (one per process and class interface)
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

// ---- What the runtime knows of an interface and a class -----------------------------------

// One interface, made by its table (interface_table, factory_table, class_interface).
struct com_interface {
    const char16_t* module_file; // the owning module, u"ole32.dll"
    const char* name;            // "IRukStream" (allocation message)
    const guid* iid;
    const char* const* rows;     // the row name of each slot, in vtable order
    uint32_t slot_count;
};

// One class of the class model, made by its class_table.
struct com_class_type {
    const char16_t* module_file;       // u"wbemprox.dll"
    const char* name;                  // "CWbemLocator" (row prefix, allocation message)
    const com_interface* interfaces;   // entry k's interface
    uint32_t interface_count;
    uint32_t field_bytes;              // the class's own fields after the object count
    void (*free_payload)(void* payload); // frees an object's payload (NULL: it has none to free)
    uint32_t object_bytes() const { return 32 * interface_count + 4 + field_bytes; }
};

// ---- Typed `this` -------------------------------------------------------------------------

enum class com_model : uint8_t { interface_model, factory_model, class_model };

// A resolved interface pointer of a live object.
struct com_object {
    uint32_t pointer = 0;          // the interface pointer (a com_context, factory or entry)
    uint8_t* pointer_host = nullptr;
    uint32_t address = 0;          // interface model: the implementation record; class model: the object
    uint8_t* host = nullptr;       // its host address (checked)
    const void* type = nullptr;    // com_impl_type (interface model), com_class_type (class model)
    const void* owner = nullptr;   // the com_interface (interface model, factory) or com_class_type
    void* payload = nullptr;
    uint32_t entry = 0;            // class model: index of the entry `pointer` names
    uint32_t interface_count = 0;  // class model: N

    com_context* context() const { return reinterpret_cast<com_context*>(pointer_host); }
    template <typename T = com_impl_record>
    T* record() const { return reinterpret_cast<T*>(host); }
    // The object count: the record's (interface model) or the class object's (byte 32N).
    int32_t* count() const
    {
        return reinterpret_cast<int32_t*>(owner_is_class() ? host + 32 * interface_count : host);
    }
    // Class model: entry k's own count and the class's fields.
    int32_t* entry_count() const { return &reinterpret_cast<com_interface_entry*>(pointer_host)->count; }
    uint8_t* fields() const { return host + 32 * interface_count + 4; }

private:
    bool owner_is_class() const { return interface_count != 0; }
};

// Resolves `pointer` as an interface pointer of a live object of `model` made by `owner`
// (a com_interface or com_class_type; NULL for any of that model) in the current process:
// false (E "invalid COM object 0x%08x\n") unless it is one and its guest fields agree with
// the registry. `out` is written only when true.
bool com_resolve(uint32_t pointer, com_model model, const void* owner, com_object* out);

// The `this` argument of a method of `Table`; a thunk reads it as a refusable argument
// (dll/thunk.h), refused with `Refusal`.
template <typename Table, uint32_t Refusal = E_POINTER>
class com_this {
public:
    using thunk_refusable = void;

    static com_this from_word(uint32_t word)
    {
        com_this self;
        com_resolve(word, Table::model, &Table::info, &self.object_);
        return self;
    }
    // A resolved object has its host address; a refused one keeps the empty object. (No
    // flag of its own: a byte beside the object would be copied in a wider word than it
    // was written in, which the processor cannot forward from the store.)
    bool accepted() const { return object_.host != nullptr; }
    static constexpr uint32_t refusal() { return Refusal; }

    uint32_t address() const { return object_.pointer; }
    const com_object& object() const { return object_; }
    const com_object* operator->() const { return &object_; }
    template <typename T>
    T* payload() const { return static_cast<T*>(object_.payload); }

private:
    com_this() = default;
    com_object object_;
};

// Calls a method body from host code with the checks of its thunk: the refusal when
// `pointer` is no live object of the body's table, e.g.
//     com::invoke<&IRukStream_Read>(stream, pv, cb, pcbRead)
template <auto Body, typename = decltype(Body)>
struct checked_call;
template <auto Body, typename This, typename... P>
struct checked_call<Body, uint32_t (*)(This, P...)> {
    static uint32_t call(uint32_t pointer, P... arguments)
    {
        This self = This::from_word(pointer);
        if (!self.accepted()) {
            return This::refusal();
        }
        return Body(self, arguments...);
    }
};
template <auto Body>
inline constexpr auto invoke = &checked_call<Body>::call;

// ---- Interface model --------------------------------------------------------------------

struct com_impl_type {
    const char* name;
    // Releases what the record holds in guest memory when its last reference goes (before
    // the record is freed); NULL logs W "%s: [TODO] release object\n" with "release_object".
    void (*release)(uint32_t impl);
    // Frees the record's host-side payload: once, after `release`, or when the process
    // detaches. NULL: the records of this type carry no payload to free.
    void (*free_payload)(void* payload) = nullptr;
};

// A new zeroed implementation record of `size` bytes (at least 4) of the current process's
// heap, registered as a live object of `type` with `payload`: its guest address, 0 when the
// heap is full (the payload is then the caller's).
uint32_t com_impl_create(const com_impl_type& type, uint32_t size, void* payload = nullptr);
// The host address of the live record `impl` of `type` in the current process, or NULL.
void* com_impl_get(const com_impl_type& type, uint32_t impl);
// The host-side payload of the live record `impl` of `type` in the current process (for the
// type's release, which runs before the payload goes), or NULL.
void* com_impl_payload(const com_impl_type& type, uint32_t impl);
// The implementation record behind the live interface pointer `thiz` when it is of
// `type`; NULL (logged) otherwise.
void* com_interface_impl(const com_impl_type& type, uint32_t thiz, uint32_t* impl_address = nullptr);

// A new com_context of `itf` on the live record `impl`, ref_cnt 0, its slots copied from
// the interface's vtable of the process (filled from the table's rows the first time); the
// creator calls com_addref on it before handing out its guest address. Stops the thread
// with "failed to find %s\n" when the module is not loaded and "failed to allocate %s
// context\n" when the heap is full; NULL (logged) when `impl` is no live record or a row of
// the table is not among the module's exports.
com_context* com_interface_create(const com_interface& itf, uint32_t impl);

// AddRef and Release of the interface model for host code (any interface). com_addref: new
// ref_cnt. com_release: releases one reference of the record first (com_release_object),
// then of the interface; the count left. 0 (logged) for anything that is no live com_context.
uint32_t com_addref(uint32_t thiz);
uint32_t com_release(uint32_t thiz);
uint32_t com_addref_object(const com_object& object);
uint32_t com_release_interface(const com_object& object);
// The impl side's release contract (count 0 or below before: stop; 1: the type's release,
// the payload freed, then the record).
void com_release_object(uint32_t impl);

// Factory of the interface model: a com_factory_context of the factory table `factory`.
// Stops as com_interface_create; NULL when a row is missing.
com_factory_context* com_factory_create(const com_interface& factory);
uint32_t com_factory_addref(uint32_t thiz);   // 2
uint32_t com_factory_release(uint32_t thiz);  // 1; the factory is never freed
uint32_t com_factory_lock_server(uint32_t thiz, int32_t fLock);
uint32_t com_factory_query_interface(uint32_t thiz, dll::guest_ptr<const guid> riid, dll::guest_ptr<uint32_t> ppv);

// ---- Class model ------------------------------------------------------------------------

// A new object of `cls` (count 0) with `payload`, registered as live: the guest address of
// entry 0. Stops with "failed to find %s\n" or "failed to allocate C%s context\n"; 0
// (logged) when a row of one of its tables is not among the module's exports.
uint32_t com_class_create(const com_class_type& cls, void* payload = nullptr);

// The shared bodies of one-interface classes, for host code and the rows (any class for the
// uint32_t forms). com_class_release frees the object (and its payload) when the count
// falls from 1.
uint32_t com_class_addref(uint32_t thiz);
uint32_t com_class_release(uint32_t thiz);
uint32_t com_class_factory_query_interface(uint32_t thiz, dll::guest_ptr<const guid> riid,
                                           dll::guest_ptr<uint32_t> ppv);
uint32_t com_class_addref_object(const com_object& object);
uint32_t com_class_release_object(const com_object& object);
uint32_t com_class_factory_query_interface_object(const com_object& object, dll::guest_ptr<const guid> riid,
                                                  dll::guest_ptr<uint32_t> ppv);
// Classes that count per interface: AddRef through entry k raises the object count and
// entry k's count (its new value returned); Release lowers entry k's count, then releases
// the object as com_class_release does, and returns entry k's count.
uint32_t com_class_addref_entry(const com_object& object);
uint32_t com_class_release_entry(const com_object& object);

// ---- Tables -------------------------------------------------------------------------------

// The bodies the runtime shares between tables; the model of the table picks the one bound.
enum class shared { addref, release, factory_query_interface, lock_server, addref_entry, release_entry };

// One slot of a table: the method's name and its body, a shared body, or none (nullptr).
template <dll::fixed_string Name, auto Body>
struct method {};
template <dll::fixed_string Name>
using no_body = method<Name, nullptr>;
using shared_addref = method<"AddRef", shared::addref>;
using shared_release = method<"Release", shared::release>;
using shared_factory_query_interface = method<"QueryInterface", shared::factory_query_interface>;
using shared_lock_server = method<"LockServer", shared::lock_server>;
using shared_addref_entry = method<"AddRef", shared::addref_entry>;
using shared_release_entry = method<"Release", shared::release_entry>;
// A vtable slot that has no export row at all (the module's table leaves it out): the
// slot holds 0 and the interface's rows skip it.
struct rowless {};

// ---- The shared bodies as rows bind them ----------------------------------------------------
// They take `this` by reference: the thunk's own resolved copy, not copied again.

template <typename Table>
uint32_t shared_addref_body(const com_this<Table, 0>& self)
{
    return com_addref_object(self.object());
}
template <typename Table>
uint32_t shared_release_body(const com_this<Table, 0>& self)
{
    return com_release_interface(self.object());
}
template <typename Table>
uint32_t shared_factory_addref_body(const com_this<Table, 0>& self)
{
    return com_factory_addref(self.address());
}
template <typename Table>
uint32_t shared_factory_release_body(const com_this<Table, 0>& self)
{
    return com_factory_release(self.address());
}
template <typename Table>
uint32_t shared_factory_query_interface_body(const com_this<Table>& self, dll::guest_ptr<const guid> riid,
                                             dll::guest_ptr<uint32_t> ppv)
{
    return com_factory_query_interface(self.address(), riid, ppv);
}
template <typename Table>
uint32_t shared_lock_server_body(const com_this<Table>& self, int32_t fLock)
{
    return com_factory_lock_server(self.address(), fLock);
}
template <typename Table>
uint32_t shared_class_addref_body(const com_this<Table, 0>& self)
{
    return com_class_addref_object(self.object());
}
template <typename Table>
uint32_t shared_class_release_body(const com_this<Table, 0>& self)
{
    return com_class_release_object(self.object());
}
template <typename Table>
uint32_t shared_class_factory_query_interface_body(const com_this<Table>& self, dll::guest_ptr<const guid> riid,
                                                   dll::guest_ptr<uint32_t> ppv)
{
    return com_class_factory_query_interface_object(self.object(), riid, ppv);
}
template <typename Table>
uint32_t shared_class_addref_entry_body(const com_this<Table, 0>& self)
{
    return com_class_addref_entry(self.object());
}
template <typename Table>
uint32_t shared_class_release_entry_body(const com_this<Table, 0>& self)
{
    return com_class_release_entry(self.object());
}

namespace table_detail {

// The texts joined, as one fixed_string.
template <dll::fixed_string... Parts>
constexpr auto join()
{
    constexpr size_t length = (0 + ... + (sizeof(Parts.value) - 1));
    char text[length + 1] = {};
    size_t at = 0;
    ((
         [&] {
             for (size_t i = 0; i + 1 < sizeof(Parts.value); ++i) {
                 text[at++] = Parts.value[i];
             }
         }()),
     ...);
    return dll::fixed_string<length + 1>(text);
}
template <dll::fixed_string... Parts>
inline constexpr auto joined = join<Parts...>();

// u"<dll>.dll"
template <dll::fixed_string Dll>
struct module_file {
    static constexpr auto make()
    {
        std::array<char16_t, sizeof(Dll.value) + 4> text{};
        for (size_t i = 0; i + 1 < sizeof(Dll.value); ++i) {
            text[i] = static_cast<char16_t>(Dll.value[i]);
        }
        constexpr char suffix[] = ".dll";
        for (size_t i = 0; i < 4; ++i) {
            text[sizeof(Dll.value) - 1 + i] = static_cast<char16_t>(suffix[i]);
        }
        return text;
    }
    static constexpr std::array<char16_t, sizeof(Dll.value) + 4> value = make();
};

template <typename Table, com_model Model, shared Which>
constexpr auto shared_body()
{
    if constexpr (Model == com_model::interface_model) {
        static_assert(Which == shared::addref || Which == shared::release,
                      "no such shared body of the interface model");
        if constexpr (Which == shared::addref) {
            return &shared_addref_body<Table>;
        } else {
            return &shared_release_body<Table>;
        }
    } else if constexpr (Model == com_model::factory_model) {
        if constexpr (Which == shared::addref) {
            return &shared_factory_addref_body<Table>;
        } else if constexpr (Which == shared::release) {
            return &shared_factory_release_body<Table>;
        } else if constexpr (Which == shared::factory_query_interface) {
            return &shared_factory_query_interface_body<Table>;
        } else {
            static_assert(Which == shared::lock_server, "no such shared body of a factory");
            return &shared_lock_server_body<Table>;
        }
    } else {
        if constexpr (Which == shared::addref) {
            return &shared_class_addref_body<Table>;
        } else if constexpr (Which == shared::release) {
            return &shared_class_release_body<Table>;
        } else if constexpr (Which == shared::factory_query_interface) {
            return &shared_class_factory_query_interface_body<Table>;
        } else if constexpr (Which == shared::addref_entry) {
            return &shared_class_addref_entry_body<Table>;
        } else {
            static_assert(Which == shared::release_entry, "no such shared body of the class model");
            return &shared_class_release_entry_body<Table>;
        }
    }
}


// The export row of one slot: row "<Prefix><Name>", traced as (Trace, "<ApiPrefix><Name>").
template <typename Table, com_model Model, dll::fixed_string Dll, dll::fixed_string Prefix, dll::fixed_string Trace,
          dll::fixed_string ApiPrefix, typename Method>
struct slot;
template <typename Table, com_model Model, dll::fixed_string Dll, dll::fixed_string Prefix, dll::fixed_string Trace,
          dll::fixed_string ApiPrefix, dll::fixed_string Name, auto Body>
struct slot<Table, Model, Dll, Prefix, Trace, ApiPrefix, method<Name, Body>> {
    static constexpr auto& row_name = joined<Prefix, Name>;
    static constexpr vm::export_row row()
    {
        if constexpr (std::is_null_pointer_v<decltype(Body)>) {
            return vm::export_row{vm::THUNK_BLOCK_MAGIC, 0xFFFF, 0, Dll.value, row_name.value, nullptr};
        } else {
            constexpr auto body = [] {
                if constexpr (std::is_same_v<std::remove_cv_t<decltype(Body)>, shared>) {
                    return shared_body<Table, Model, Body>();
                } else {
                    return Body;
                }
            }();
            return vm::export_row{vm::THUNK_BLOCK_MAGIC,
                                  0xFFFF,
                                  0,
                                  Dll.value,
                                  row_name.value,
                                  &dll::thunk<body, dll::call_convention::stdcall_convention, Trace,
                                              joined<ApiPrefix, Name>>};
        }
    }
};

template <typename Table, com_model Model, dll::fixed_string Dll, dll::fixed_string Prefix, dll::fixed_string Trace,
          dll::fixed_string ApiPrefix>
struct slot<Table, Model, Dll, Prefix, Trace, ApiPrefix, rowless> {
    struct no_name {
        static constexpr const char* value = nullptr;
    };
    static constexpr no_name row_name{};
    static constexpr vm::export_row row() { return vm::export_row{}; }
};

// The rows of one interface and the com_interface describing it (a rowless slot has the
// name NULL and no row).
template <typename Table, com_model Model, dll::fixed_string Dll, dll::fixed_string Prefix, dll::fixed_string Trace,
          dll::fixed_string ApiPrefix, dll::fixed_string Name, const guid& Iid, typename... Methods>
struct interface_rows {
    static constexpr size_t row_count = (0 + ... + (std::is_same_v<Methods, rowless> ? 0 : 1));
    static constexpr std::array<vm::export_row, row_count> make_rows()
    {
        const vm::export_row all[] = {slot<Table, Model, Dll, Prefix, Trace, ApiPrefix, Methods>::row()...};
        const bool kept[] = {!std::is_same_v<Methods, rowless>...};
        std::array<vm::export_row, row_count> out{};
        size_t at = 0;
        for (size_t i = 0; i < sizeof...(Methods); ++i) {
            if (kept[i]) {
                out[at++] = all[i];
            }
        }
        return out;
    }
    static constexpr std::array<vm::export_row, row_count> rows = make_rows();
    static constexpr std::array<const char*, sizeof...(Methods)> names = {
        slot<Table, Model, Dll, Prefix, Trace, ApiPrefix, Methods>::row_name.value...};
    static constexpr com_interface info = {module_file<Dll>::value.data(), Name.value, &Iid, names.data(),
                                           sizeof...(Methods)};
};

template <size_t... N>
constexpr auto concat(const std::array<vm::export_row, N>&... parts)
{
    std::array<vm::export_row, (0 + ... + N)> all{};
    size_t at = 0;
    ((
         [&] {
             for (const vm::export_row& row : parts) {
                 all[at++] = row;
             }
         }()),
     ...);
    return all;
}

} // namespace table_detail

// An interface of the interface model: `Self` is the table itself (the struct that derives
// from this), `Dll` the module's short name.
template <typename Self, dll::fixed_string Dll, dll::fixed_string Name, const guid& Iid, uint32_t Slots,
          typename... Methods>
struct interface_table {
    static_assert(sizeof...(Methods) == Slots, "an interface table lists every slot of its vtable once");
    using parts = table_detail::interface_rows<Self, com_model::interface_model, Dll, table_detail::joined<Name, "::">,
                                               Name, "", Name, Iid, Methods...>;
    static constexpr com_model model = com_model::interface_model;
    static constexpr const com_interface& info = parts::info;
    static constexpr const auto& rows = parts::rows;
};

// A class factory of the interface model: the five IClassFactory rows named after `Name`,
// CreateInstance bound to `CreateInstance` (nullptr: none).
template <typename Self, dll::fixed_string Dll, dll::fixed_string Name, auto CreateInstance = nullptr>
struct factory_table {
    using parts = table_detail::interface_rows<Self, com_model::factory_model, Dll, table_detail::joined<Name, "::">,
                                               Name, "", Name, IID_IClassFactory, shared_factory_query_interface,
                                               shared_addref, shared_release, method<"CreateInstance", CreateInstance>,
                                               shared_lock_server>;
    static constexpr com_model model = com_model::factory_model;
    static constexpr const com_interface& info = parts::info;
    static constexpr const auto& rows = parts::rows;
};

// One interface of a class-model table.
template <dll::fixed_string Name, const guid& Iid, uint32_t Slots, typename... Methods>
struct class_interface {
    static_assert(sizeof...(Methods) == Slots, "a class interface lists every slot of its vtable once");
    template <typename Self, dll::fixed_string Dll, dll::fixed_string Class>
    using parts = table_detail::interface_rows<Self, com_model::class_model, Dll,
                                               table_detail::joined<Class, "::", Name, "::">, Class,
                                               table_detail::joined<Name, "_">, Name, Iid, Methods...>;
};

// The one interface of a class-model table whose rows carry the class's name alone
// ("<Class>::<Method>", traced as (Class, Method)): for a class that keeps the row names
// of an interface-model object.
template <dll::fixed_string Name, const guid& Iid, uint32_t Slots, typename... Methods>
struct class_sole_interface {
    static_assert(sizeof...(Methods) == Slots, "a class interface lists every slot of its vtable once");
    template <typename Self, dll::fixed_string Dll, dll::fixed_string Class>
    using parts = table_detail::interface_rows<Self, com_model::class_model, Dll, table_detail::joined<Class, "::">,
                                               Class, "", Name, Iid, Methods...>;
};

// A class of the class model: its interfaces in entry order, `FieldBytes` of fields after
// the object count, `FreePayload` (or nullptr) for the objects' payloads.
template <typename Self, dll::fixed_string Dll, dll::fixed_string Name, uint32_t FieldBytes, auto FreePayload,
          typename... Interfaces>
struct class_table {
    static constexpr com_model model = com_model::class_model;
    static constexpr std::array<com_interface, sizeof...(Interfaces)> interfaces = {
        Interfaces::template parts<Self, Dll, Name>::info...};
    static constexpr com_class_type info = {
        table_detail::module_file<Dll>::value.data(), Name.value, interfaces.data(), sizeof...(Interfaces), FieldBytes,
        FreePayload};
    static constexpr auto rows = table_detail::concat(Interfaces::template parts<Self, Dll, Name>::rows...);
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

namespace ruk::dll {

// A module's export list from its parts in order (arrays of rows: the flat exports, the
// rows of its COM tables, the end row).
template <size_t... N>
constexpr auto export_list(const std::array<vm::export_row, N>&... parts)
{
    return com::table_detail::concat(parts...);
}

} // namespace ruk::dll

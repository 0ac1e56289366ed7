// The COM object runtime (include/ruk/com.h): the host-side registry of live objects, the
// IID token table, object creation and the shared AddRef, Release and factory bodies.
#include "ruk/com.h"

#include "platform/libc.h"
#include "vm/call.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <climits>
#include <cstring>
#include <unordered_map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ruk::com {

namespace {

using platform::LOG_LEVEL_ERROR;

// What a live object's guest address stands for.
enum class live_kind { impl, context, factory, object };

struct live_object {
    const vm::process_context* process;
    live_kind kind;
    const void* type; // com_impl_type, com_interface_type, com_factory_type or com_class_type
    std::vector<uint32_t> vtables; // class model: the vtable blocks freed with the object
};

// Live objects by (process, guest address). An object's entry goes with its last Release;
// a block the heap hands out again replaces any entry left at its address.
struct live_key {
    const vm::process_context* process;
    uint32_t address;
    bool operator==(const live_key&) const = default;
};
struct live_key_hash {
    size_t operator()(const live_key& key) const
    {
        return std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(key.process) ^ (uintptr_t{key.address} << 7));
    }
};
std::mutex registry_mutex;
std::unordered_map<live_key, live_object, live_key_hash> registry;

std::mutex iid_mutex;
std::vector<const guid*> iid_table;

void register_live(uint32_t address, live_kind kind, const void* type, std::vector<uint32_t> vtables = {})
{
    const vm::process_context* process = vm::process_get_current();
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry[live_key{process, address}] = live_object{process, kind, type, std::move(vtables)};
}

// The type of the live object at `address` when it is of `kind`; NULL otherwise.
const void* find_live(uint32_t address, live_kind kind, std::vector<uint32_t>* vtables = nullptr)
{
    const vm::process_context* process = vm::process_get_current();
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto found = registry.find(live_key{process, address});
    if (found == registry.end() || found->second.process != process || found->second.kind != kind) {
        return nullptr;
    }
    if (vtables != nullptr) {
        *vtables = found->second.vtables;
    }
    return found->second.type;
}

void forget_live(uint32_t address)
{
    const vm::process_context* process = vm::process_get_current();
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry.erase(live_key{process, address});
}

// Drops every entry of a process (it is detaching).
void forget_process(const vm::process_context* process)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (auto entry = registry.begin(); entry != registry.end();) {
        entry = entry->first.process == process ? registry.erase(entry) : std::next(entry);
    }
}

uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

template <typename T>
T* guest_block(uint32_t address, uint32_t bytes = sizeof(T))
{
    return reinterpret_cast<T*>(dll::guest_ptr<uint8_t>(current_base(), address).get(bytes));
}

uint32_t invalid_object(uint32_t thiz, uint32_t result)
{
    LOG_E("invalid COM object 0x%08x\n", thiz);
    return result;
}

// The 8-byte guest-address fields: a zero-extended guest address, else 0.
uint32_t address_field(uint64_t field)
{
    return field > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(field);
}

vm::module_context* owning_module(const char16_t* file)
{
    vm::module_context* module = vm::process_find_module(vm::process_get_current(), file);
    if (module == nullptr) {
        LOG_E("failed to find %S\n", file);
        vm::win32_abort(__FILE__, __LINE__);
    }
    return module;
}

struct context_ref {
    com_context* context;
    const com_interface_type* type;
    uint32_t impl;
    com_impl_record* record;
};

// A live com_context and the live record its impl field names.
bool resolve_context(uint32_t thiz, context_ref* out)
{
    const auto* type = static_cast<const com_interface_type*>(find_live(thiz, live_kind::context));
    if (type == nullptr) {
        return false;
    }
    auto* context = guest_block<com_context>(thiz);
    if (context == nullptr) {
        return false;
    }
    uint32_t impl = address_field(context->impl);
    if (impl == 0 || find_live(impl, live_kind::impl) == nullptr) {
        return false;
    }
    auto* record = guest_block<com_impl_record>(impl);
    if (record == nullptr) {
        return false;
    }
    *out = {context, type, impl, record};
    return true;
}

void free_block(uint32_t address)
{
    if (void* host = guest_block<uint8_t>(address, 1)) {
        vm::process_free(vm::process_get_current(), host);
    }
}

} // namespace

bool guid_equal(const guid* a, const guid* b)
{
    return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3 &&
           libc::memcmp(a->data4, b->data4, sizeof a->data4) == 0;
}

void guid_format_log(const guid& v, char* out)
{
    libc::snprintf(out, 64, "{%08x-%04x-%04x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x}", v.data1, v.data2, v.data3,
                   v.data4[0], v.data4[1], v.data4[2], v.data4[3], v.data4[4], v.data4[5], v.data4[6], v.data4[7]);
}

bool guid_read(dll::guest_ptr<const guid> at, guid* out)
{
    const guid* host = at.get();
    if (host == nullptr) {
        return false;
    }
    libc::memcpy(out, host, sizeof *out);
    return true;
}

uint64_t com_iid_token(const guid* iid)
{
    std::lock_guard<std::mutex> lock(iid_mutex);
    for (size_t i = 0; i < iid_table.size(); ++i) {
        if (iid_table[i] == iid) {
            return i + 1;
        }
    }
    iid_table.push_back(iid);
    return iid_table.size();
}

const guid* com_iid_from_token(uint64_t token)
{
    std::lock_guard<std::mutex> lock(iid_mutex);
    if (token == 0 || token > iid_table.size()) {
        return nullptr;
    }
    return iid_table[token - 1];
}

// ---- Interface model --------------------------------------------------------------------

uint32_t com_impl_create(const com_impl_type& type, uint32_t size)
{
    vm::process_context* process = vm::process_get_current();
    void* block = vm::process_alloc(process, size < 4 ? 4 : size);
    if (block == nullptr) {
        return 0;
    }
    libc::memset(block, 0, size < 4 ? 4 : size);
    uint32_t address = vm::host_to_guest(vm::process_get_base(process), block);
    register_live(address, live_kind::impl, &type);
    return address;
}

void* com_impl_get(const com_impl_type& type, uint32_t impl)
{
    if (find_live(impl, live_kind::impl) != &type) {
        return nullptr;
    }
    return guest_block<com_impl_record>(impl);
}

void* com_interface_impl(const com_impl_type& type, uint32_t thiz, uint32_t* impl_address)
{
    context_ref ref;
    if (!resolve_context(thiz, &ref) || find_live(ref.impl, live_kind::impl) != &type) {
        invalid_object(thiz, 0);
        return nullptr;
    }
    if (impl_address != nullptr) {
        *impl_address = ref.impl;
    }
    return ref.record;
}

com_context* com_interface_create(const com_interface_type& type, uint32_t impl)
{
    vm::process_context* process = vm::process_get_current();
    vm::module_context* module = owning_module(type.module_file);
    uint32_t size = COM_CONTEXT_HEADER + 4 * type.method_count;
    auto* block = static_cast<uint8_t*>(vm::process_alloc(process, size));
    if (block == nullptr) {
        LOG_E("failed to allocate %s context\n", type.name);
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (find_live(impl, live_kind::impl) == nullptr) {
        // The module passes a record it made; anything else is its own fault.
        vm::process_free(process, block);
        invalid_object(impl, 0);
        return nullptr;
    }
    libc::memset(block, 0, COM_CONTEXT_HEADER);
    uint32_t address = vm::host_to_guest(vm::process_get_base(process), block);
    auto* context = reinterpret_cast<com_context*>(block);
    context->vtable = address + COM_CONTEXT_HEADER;
    context->iid = com_iid_token(type.iid);
    context->impl = impl;
    std::string row;
    for (uint32_t i = 0; i < type.method_count; ++i) {
        row.assign(type.name).append("::").append(type.methods[i]);
        uint32_t slot = vm::module_get_proc_address(module, row.c_str());
        libc::memcpy(block + COM_CONTEXT_HEADER + 4 * i, &slot, 4);
    }
    register_live(address, live_kind::context, &type);
    return context;
}

void com_release_object(uint32_t impl)
{
    const auto* type = static_cast<const com_impl_type*>(find_live(impl, live_kind::impl));
    auto* record = guest_block<com_impl_record>(impl);
    if (type == nullptr || record == nullptr) {
        invalid_object(impl, 0);
        return;
    }
    int32_t before = vm::atomic_add(&record->count, -1);
    if (before <= 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (before != 1) {
        return;
    }
    if (type->release != nullptr) {
        type->release(impl);
    } else {
        LOG_W("%s: [TODO] release object\n", "release_object");
    }
    forget_live(impl);
    free_block(impl);
}

uint32_t com_addref(uint32_t thiz)
{
    context_ref ref;
    if (!resolve_context(thiz, &ref)) {
        return invalid_object(thiz, 0);
    }
    int32_t before = vm::atomic_add(&ref.context->ref_cnt, 1);
    if (before == INT32_MAX) {
        LOG_E("thiz->ref_cnt=%d\n", vm::atomic_get(&ref.context->ref_cnt));
        vm::win32_abort(__FILE__, __LINE__);
    }
    vm::atomic_add(&ref.record->count, 1); // the record resolved above
    return static_cast<uint32_t>(before + 1);
}

uint32_t com_release(uint32_t thiz)
{
    context_ref ref;
    if (!resolve_context(thiz, &ref)) {
        return invalid_object(thiz, 0);
    }
    com_release_object(ref.impl);
    int32_t before = vm::atomic_add(&ref.context->ref_cnt, -1);
    if (before <= 0) {
        LOG_W("thiz->ref_cnt=%d\n", before - 1);
        return static_cast<uint32_t>(before - 1);
    }
    if (before == 1) {
        forget_live(thiz);
        free_block(thiz);
        return 0;
    }
    return static_cast<uint32_t>(before - 1);
}

// ---- Interface-model factories ----------------------------------------------------------

com_factory_context* com_factory_create(const com_factory_type& type)
{
    static const char* const methods[5] = {"QueryInterface", "AddRef", "Release", "CreateInstance", "LockServer"};
    vm::process_context* process = vm::process_get_current();
    vm::module_context* module = owning_module(type.module_file);
    auto* factory = static_cast<com_factory_context*>(vm::process_alloc(process, sizeof(com_factory_context)));
    if (factory == nullptr) {
        LOG_E("failed to allocate %s context\n", type.name);
        vm::win32_abort(__FILE__, __LINE__);
    }
    libc::memset(factory, 0, sizeof *factory);
    uint32_t address = vm::host_to_guest(vm::process_get_base(process), factory);
    factory->vtable = address + COM_FACTORY_HEADER;
    factory->iid = com_iid_token(&IID_IClassFactory);
    std::string row;
    for (uint32_t i = 0; i < 5; ++i) {
        row.assign(type.name).append("::").append(methods[i]);
        factory->slots[i] = vm::module_get_proc_address(module, row.c_str());
    }
    register_live(address, live_kind::factory, &type);
    return factory;
}

uint32_t com_factory_addref(uint32_t thiz)
{
    LOG_W("%s: [TODO] fLock=%d\n", "_LockServer", 1);
    return 2;
}

uint32_t com_factory_release(uint32_t thiz)
{
    LOG_W("%s: [TODO] fLock=%d\n", "_LockServer", 0);
    return 1;
}

uint32_t com_factory_lock_server(uint32_t thiz, int32_t fLock)
{
    LOG_W("%s: [TODO] fLock=%d\n", "_LockServer", fLock);
    return S_OK;
}

namespace {

// QueryInterface of a known factory: IUnknown and IClassFactory give the factory itself.
uint32_t factory_query_interface(uint32_t thiz, dll::guest_ptr<const guid> riid, dll::guest_ptr<uint32_t> ppv)
{
    guid iid;
    if (!guid_read(riid, &iid)) {
        return E_INVALIDARG;
    }
    if (!guid_equal(&iid, &IID_IUnknown) && !guid_equal(&iid, &IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    uint32_t* out = ppv.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = thiz;
    return S_OK;
}

} // namespace

uint32_t com_factory_query_interface(uint32_t thiz, dll::guest_ptr<const guid> riid, dll::guest_ptr<uint32_t> ppv)
{
    if (find_live(thiz, live_kind::factory) == nullptr) {
        return invalid_object(thiz, E_POINTER);
    }
    const uint32_t result = factory_query_interface(thiz, riid, ppv);
    if (result == S_OK) {
        LOG_W("%s: [TODO] fLock=%d\n", "_LockServer", 1);
    }
    return result;
}

// ---- Class model ------------------------------------------------------------------------

uint32_t com_class_create(const com_class_type& cls)
{
    vm::process_context* process = vm::process_get_current();
    vm::module_context* module = owning_module(cls.module_file);
    uint32_t size = 32 * cls.interface_count + 4 + cls.field_bytes;
    auto* object = static_cast<uint8_t*>(vm::process_alloc(process, size));
    if (object == nullptr) {
        LOG_E("failed to allocate C%s context\n", cls.name);
        vm::win32_abort(__FILE__, __LINE__);
    }
    libc::memset(object, 0, size);
    uint8_t* base = vm::process_get_base(process);
    uint32_t address = vm::host_to_guest(base, object);
    std::vector<uint32_t> vtables;
    std::string row;
    for (uint32_t k = 0; k < cls.interface_count; ++k) {
        const com_class_interface& itf = cls.interfaces[k];
        auto* slots = static_cast<uint32_t*>(vm::process_alloc(process, 4 * itf.method_count));
        if (slots == nullptr) {
            LOG_E("failed to allocate C%s context\n", cls.name);
            vm::win32_abort(__FILE__, __LINE__);
        }
        for (uint32_t i = 0; i < itf.method_count; ++i) {
            row.assign(cls.name).append("::").append(itf.name).append("::").append(itf.methods[i]);
            slots[i] = vm::module_get_proc_address(module, row.c_str());
        }
        auto* entry = reinterpret_cast<com_interface_entry*>(object + 32 * k);
        entry->vtable = vm::host_to_guest(base, slots);
        entry->iid = com_iid_token(itf.iid);
        entry->object = address;
        vtables.push_back(entry->vtable);
    }
    register_live(address, live_kind::object, &cls, std::move(vtables));
    return address;
}

bool com_class_resolve(uint32_t thiz, const com_class_type* cls, com_class_ref* out)
{
    auto* entry = guest_block<com_interface_entry>(thiz);
    uint32_t object = entry != nullptr ? address_field(entry->object) : 0;
    const auto* type = object != 0 ? static_cast<const com_class_type*>(find_live(object, live_kind::object)) : nullptr;
    if (type == nullptr || (cls != nullptr && type != cls) || thiz < object || (thiz - object) % 32 != 0 ||
        (thiz - object) / 32 >= type->interface_count) {
        invalid_object(thiz, 0);
        return false;
    }
    uint32_t size = 32 * type->interface_count + 4 + type->field_bytes;
    auto* host = guest_block<uint8_t>(object, size);
    if (host == nullptr) {
        invalid_object(thiz, 0);
        return false;
    }
    *out = {host, object, type, (thiz - object) / 32};
    return true;
}

uint32_t com_class_addref(uint32_t thiz)
{
    com_class_ref ref;
    if (!com_class_resolve(thiz, nullptr, &ref)) {
        return 0;
    }
    vm::atomic_add(ref.count(), 1);
    return static_cast<uint32_t>(vm::atomic_get(ref.count()));
}

uint32_t com_class_release(uint32_t thiz)
{
    com_class_ref ref;
    if (!com_class_resolve(thiz, nullptr, &ref)) {
        return 0;
    }
    int32_t before = vm::atomic_add(ref.count(), -1);
    if (before <= 0) {
        LOG_W("thiz->ref_cnt=%d\n", before - 1);
        return static_cast<uint32_t>(before - 1);
    }
    if (before != 1) {
        return static_cast<uint32_t>(vm::atomic_get(ref.count()));
    }
    // The vtable blocks are the ones the object was made with, not what its entries hold now.
    std::vector<uint32_t> vtables;
    find_live(ref.address, live_kind::object, &vtables);
    forget_live(ref.address);
    for (uint32_t vtable : vtables) {
        free_block(vtable);
    }
    free_block(ref.address);
    return 0;
}

uint32_t com_class_factory_query_interface(uint32_t thiz, dll::guest_ptr<const guid> riid,
                                           dll::guest_ptr<uint32_t> ppv)
{
    com_class_ref ref;
    if (!com_class_resolve(thiz, nullptr, &ref)) {
        return E_POINTER;
    }
    const uint32_t result = factory_query_interface(thiz, riid, ppv);
    if (result == S_OK) {
        vm::atomic_add(ref.count(), 1);
    }
    return result;
}

// ---- Rows bound to shared bodies ----------------------------------------------------------

bool com_row_accepts(uint32_t thiz, const char* owner)
{
    const vm::process_context* process = vm::process_get_current();
    const char* made_as = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        auto found = registry.find(live_key{process, thiz});
        if (found == registry.end()) {
            // An interface entry past the first of a class-model object names it through its
            // object field.
            auto* entry = guest_block<com_interface_entry>(thiz);
            uint32_t object = entry != nullptr ? address_field(entry->object) : 0;
            found = object != 0 && object < thiz ? registry.find(live_key{process, object}) : registry.end();
            if (found != registry.end() &&
                (found->second.kind != live_kind::object || (thiz - object) % 32 != 0 ||
                 (thiz - object) / 32 >= static_cast<const com_class_type*>(found->second.type)->interface_count)) {
                found = registry.end();
            }
        }
        if (found != registry.end()) {
            switch (found->second.kind) {
            case live_kind::context: made_as = static_cast<const com_interface_type*>(found->second.type)->name; break;
            case live_kind::factory: made_as = static_cast<const com_factory_type*>(found->second.type)->name; break;
            case live_kind::object: made_as = static_cast<const com_class_type*>(found->second.type)->name; break;
            case live_kind::impl: break; // a record is no interface pointer: the body refuses it
            }
        }
    }
    return made_as == nullptr || libc::strcmp(made_as, owner) == 0;
}

uint32_t com_row_refusal(uint32_t thiz, const char* method)
{
    const bool count = libc::strcmp(method, "AddRef") == 0 || libc::strcmp(method, "Release") == 0;
    return invalid_object(thiz, count ? 0 : E_POINTER);
}

// ---- Calling methods --------------------------------------------------------------------

uint32_t com_method_address(uint32_t object, uint32_t slot)
{
    const uint32_t* vtable_word = guest_block<uint32_t>(object);
    const uint32_t* method = vtable_word != nullptr && slot < 0x40000000u
                                 ? guest_block<uint32_t>(*vtable_word + 4 * slot)
                                 : nullptr;
    if (method == nullptr || *method == 0) {
        return invalid_object(object, 0);
    }
    return *method;
}

uint32_t call_guest_method_words(uint32_t object, uint32_t slot, uint32_t count, const uint32_t* words)
{
    uint32_t method = com_method_address(object, slot);
    vm::thread_context* thread = vm::thread_get_current();
    if (method == 0 || thread == nullptr || count > 15) {
        return E_POINTER;
    }
    uint64_t args[16];
    args[0] = object;
    for (uint32_t i = 0; i < count; ++i) {
        args[i + 1] = words[i];
    }
    return vm::thread_acall_stdcall(thread, method, count + 1, args);
}

int com_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    (void)thread;
    (void)module;
    if (reason == DLL_PROCESS_DETACH) {
        if (const vm::process_context* process = vm::process_get_current()) {
            forget_process(process);
        }
    }
    return 0;
}

} // namespace ruk::com

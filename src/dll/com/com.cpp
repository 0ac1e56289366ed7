// The COM object runtime (include/ruk/com.h): the host-side registry of live objects and
// their payloads, the vtables of each process, the IID token table, object creation and the
// shared AddRef, Release and factory bodies.
#include "ruk/com.h"

#include "platform/libc.h"
#include "vm/call.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ruk::com {

namespace {

using platform::LOG_LEVEL_ERROR;

// What a live guest address stands for.
enum class live_kind : uint8_t { impl, context, factory, entry };

struct live_object {
    live_kind kind;
    const void* owner;   // impl: com_impl_type; context, factory: com_interface; entry: com_class_type
    const void* type;    // context: the record's com_impl_type; entry: com_class_type
    uint32_t object;     // context: the record; entry: the object (entry 0); impl, factory: itself
    uint32_t index;      // entry: k
    void* payload;       // impl, context, entry: the payload of the record or object
    std::vector<uint32_t> contexts; // impl: its live com_contexts (forgotten with it)
};

// Live objects by (process, guest address), in shards by address: a lookup that misses the
// thread's cache (below) locks one shard.
// An object's entries go with its last Release; a block the heap hands out again replaces
// any entry left at its address.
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
constexpr uint32_t SHARDS = 64;
struct alignas(64) shard {
    std::mutex mutex;
    std::unordered_map<live_key, live_object, live_key_hash> objects;
};
shard shards[SHARDS];

shard& shard_of(uint32_t address)
{
    // Heap blocks are 8-byte aligned; neighbouring objects fall in different shards.
    return shards[(address >> 3) % SHARDS];
}

// Moves on with every change of the registry's entries (under the shard's lock, after the
// change). A method call looks its object up through a small cache of each thread, whose
// copies hold while the number they were made at is the current one: a call on a live
// object takes no lock.
std::atomic<uint64_t> g_live_epoch{1};

void live_changed()
{
    g_live_epoch.fetch_add(1, std::memory_order_release);
}

// A copy of one lookup (its context list left out), made when the epoch was `epoch`.
struct cached_live {
    const vm::process_context* process = nullptr;
    uint32_t address = 0;
    uint64_t epoch = 0;
    live_kind kind = live_kind::impl;
    const void* owner = nullptr;
    const void* type = nullptr;
    uint32_t object = 0;
    uint32_t index = 0;
    void* payload = nullptr;
};
constexpr uint32_t LIVE_CACHE_SLOTS = 8;
thread_local cached_live t_live_cache[LIVE_CACHE_SLOTS];

void register_live(uint32_t address, live_object object)
{
    const vm::process_context* process = vm::process_get_current();
    shard& s = shard_of(address);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.objects[live_key{process, address}] = std::move(object);
    live_changed();
}

// The thread's copy of the live object of `process` at `address`, or NULL when there is
// none: valid until the thread's next lookup.
const cached_live* find_cached_live(const vm::process_context* process, uint32_t address)
{
    cached_live& cached = t_live_cache[(address >> 3) % LIVE_CACHE_SLOTS];
    // Read before the lookup: a change after it moves the epoch past what the copy keeps.
    const uint64_t epoch = g_live_epoch.load(std::memory_order_acquire);
    if (cached.epoch != epoch || cached.process != process || cached.address != address) {
        shard& s = shard_of(address);
        std::lock_guard<std::mutex> lock(s.mutex);
        auto found = s.objects.find(live_key{process, address});
        if (found == s.objects.end()) {
            return nullptr;
        }
        const live_object& object = found->second;
        cached = cached_live{process,       address,     epoch,        object.kind,
                             object.owner, object.type, object.object, object.index, object.payload};
    }
    return &cached;
}

// A copy of the live object of `process` at `address` (its context list left out); false
// when none.
bool find_live(const vm::process_context* process, uint32_t address, live_object* out)
{
    const cached_live* found = find_cached_live(process, address);
    if (found == nullptr) {
        return false;
    }
    const cached_live& cached = *found;
    out->kind = cached.kind;
    out->owner = cached.owner;
    out->type = cached.type;
    out->object = cached.object;
    out->index = cached.index;
    out->payload = cached.payload;
    return true;
}

bool find_live(uint32_t address, live_object* out)
{
    return find_live(vm::process_get_current(), address, out);
}

// Takes the live object at `address` out of the registry; false when there is none.
bool take_live(uint32_t address, live_object* out)
{
    const vm::process_context* process = vm::process_get_current();
    shard& s = shard_of(address);
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.objects.find(live_key{process, address});
    if (found == s.objects.end()) {
        return false;
    }
    *out = std::move(found->second);
    s.objects.erase(found);
    live_changed();
    return true;
}

void forget_live(uint32_t address)
{
    live_object gone;
    take_live(address, &gone);
}

// Registers the com_context `context` of the live record `impl` and notes it in the record,
// under both shards' locks, so that a record going at the same time takes the context with
// it or refuses it: false when the record is not live.
bool register_context(uint32_t impl, uint32_t context, live_object object)
{
    const vm::process_context* process = vm::process_get_current();
    shard& record_shard = shard_of(impl);
    shard& context_shard = shard_of(context);
    std::unique_lock<std::mutex> first(record_shard.mutex, std::defer_lock);
    std::unique_lock<std::mutex> second(context_shard.mutex, std::defer_lock);
    if (&record_shard == &context_shard) {
        first.lock();
    } else {
        std::lock(first, second);
    }
    auto found = record_shard.objects.find(live_key{process, impl});
    if (found == record_shard.objects.end() || found->second.kind != live_kind::impl) {
        return false;
    }
    found->second.contexts.push_back(context);
    context_shard.objects[live_key{process, context}] = std::move(object);
    live_changed();
    return true;
}

// Drops a com_context from the list of the live record `impl` (nothing when it is gone).
void unnote_context(uint32_t impl, uint32_t context)
{
    const vm::process_context* process = vm::process_get_current();
    shard& s = shard_of(impl);
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.objects.find(live_key{process, impl});
    if (found != s.objects.end() && found->second.kind == live_kind::impl) {
        std::vector<uint32_t>& contexts = found->second.contexts;
        contexts.erase(std::remove(contexts.begin(), contexts.end(), context), contexts.end());
    }
}

// ---- Vtables of each process --------------------------------------------------------------

// The slots of one interface in one process (interface model: copied into each com_context;
// class model: the guest block every object's entry points at).
struct vtable_key {
    const vm::process_context* process;
    const com_interface* itf;
    bool operator==(const vtable_key&) const = default;
};
struct vtable_key_hash {
    size_t operator()(const vtable_key& key) const
    {
        return std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(key.process) ^
                                      (reinterpret_cast<uintptr_t>(key.itf) << 5));
    }
};
struct vtable {
    std::vector<uint32_t> slots;
    uint32_t block = 0; // class model: guest address of the shared slot block
    uint64_t iid = 0;   // com_iid_token of the interface
};
std::mutex vtables_mutex;
std::unordered_map<vtable_key, vtable, vtable_key_hash> vtables;

std::mutex iid_mutex;
std::vector<const guid*> iid_table;

uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

template <typename T>
T* guest_block(uint8_t* base, uint32_t address, uint32_t bytes = sizeof(T))
{
    return reinterpret_cast<T*>(dll::guest_ptr<uint8_t>(base, address).get(bytes));
}

template <typename T>
T* guest_block(uint32_t address, uint32_t bytes = sizeof(T))
{
    return guest_block<T>(current_base(), address, bytes);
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

void free_block(uint32_t address)
{
    if (void* host = guest_block<uint8_t>(address, 1)) {
        vm::process_free(vm::process_get_current(), host);
    }
}

// The process's vtable of `itf` (its slots looked up by row name the first time; for an
// interface of the class `class_name`, also a guest block holding them): a copy, false
// (logged) when a row is not among the module's exports. Stops when the block cannot be made.
bool vtable_of(const com_interface& itf, const char* class_name, vtable* out)
{
    vm::process_context* process = vm::process_get_current();
    vm::module_context* module = owning_module(itf.module_file);
    std::lock_guard<std::mutex> lock(vtables_mutex);
    vtable& made = vtables[vtable_key{process, &itf}];
    if (made.slots.size() != itf.slot_count) {
        std::vector<uint32_t> slots(itf.slot_count);
        for (uint32_t i = 0; i < itf.slot_count; ++i) {
            if (itf.rows[i] == nullptr) {
                continue; // a rowless slot holds 0
            }
            slots[i] = vm::module_get_proc_address(module, itf.rows[i]);
            if (slots[i] == 0 || slots[i] == 0xFFFFFFFFu) {
                LOG_E("failed to find %s\n", itf.rows[i]);
                return false;
            }
        }
        made.slots = std::move(slots);
        made.iid = com_iid_token(itf.iid);
    }
    if (class_name != nullptr && made.block == 0) {
        auto* block = static_cast<uint32_t*>(vm::process_alloc(process, 4 * itf.slot_count));
        if (block == nullptr) {
            LOG_E("failed to allocate C%s context\n", class_name);
            vm::win32_abort(__FILE__, __LINE__);
        }
        libc::memcpy(block, made.slots.data(), 4 * itf.slot_count);
        made.block = vm::host_to_guest(vm::process_get_base(process), block);
    }
    *out = made;
    return true;
}

// The reference counts, guest words: each change is one locked addition (a full barrier),
// made inline.
int32_t count_add(int32_t* cell, int32_t value)
{
    return std::atomic_ref<int32_t>(*cell).fetch_add(value);
}

int32_t count_get(int32_t* cell)
{
    return std::atomic_ref<int32_t>(*cell).load();
}

// Frees a payload with its owner's hook.
void free_payload(void (*hook)(void*), void* payload)
{
    if (hook != nullptr && payload != nullptr) {
        hook(payload);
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

// ---- Resolving interface pointers -----------------------------------------------------------

bool com_resolve(uint32_t pointer, com_model model, const void* owner, com_object* out)
{
    const live_kind wanted = model == com_model::interface_model ? live_kind::context
                             : model == com_model::factory_model ? live_kind::factory
                                                                 : live_kind::entry;
    vm::process_context* process = vm::process_get_current();
    const cached_live* found = find_cached_live(process, pointer);
    if (found == nullptr || found->kind != wanted || (owner != nullptr && found->owner != owner)) {
        invalid_object(pointer, 0);
        return false;
    }
    const cached_live& live = *found;
    uint8_t* base = vm::process_get_base(process);
    com_object object;
    object.pointer = pointer;
    object.owner = live.owner;
    object.type = live.type;
    object.payload = live.payload;
    switch (live.kind) {
    case live_kind::context: {
        auto* context = guest_block<com_context>(base, pointer);
        auto* record = context != nullptr && address_field(context->impl) == live.object
                           ? guest_block<uint8_t>(base, live.object, sizeof(com_impl_record))
                           : nullptr;
        if (record == nullptr) {
            invalid_object(pointer, 0);
            return false;
        }
        object.pointer_host = reinterpret_cast<uint8_t*>(context);
        object.address = live.object;
        object.host = record;
        break;
    }
    case live_kind::factory:
        object.pointer_host = guest_block<uint8_t>(base, pointer, sizeof(com_factory_context));
        object.address = pointer;
        object.host = object.pointer_host;
        break;
    case live_kind::entry: {
        const auto* cls = static_cast<const com_class_type*>(live.type);
        auto* entry = guest_block<com_interface_entry>(base, pointer);
        auto* host = entry != nullptr && address_field(entry->object) == live.object
                         ? guest_block<uint8_t>(base, live.object, cls->object_bytes())
                         : nullptr;
        if (host == nullptr) {
            invalid_object(pointer, 0);
            return false;
        }
        object.pointer_host = reinterpret_cast<uint8_t*>(entry);
        object.address = live.object;
        object.host = host;
        object.entry = live.index;
        object.interface_count = cls->interface_count;
        break;
    }
    case live_kind::impl:
        break;
    }
    if (object.host == nullptr) {
        invalid_object(pointer, 0);
        return false;
    }
    *out = object;
    return true;
}

// ---- Interface model --------------------------------------------------------------------

uint32_t com_impl_create(const com_impl_type& type, uint32_t size, void* payload)
{
    vm::process_context* process = vm::process_get_current();
    void* block = vm::process_alloc(process, size < 4 ? 4 : size);
    if (block == nullptr) {
        return 0;
    }
    libc::memset(block, 0, size < 4 ? 4 : size);
    uint32_t address = vm::host_to_guest(vm::process_get_base(process), block);
    register_live(address, live_object{live_kind::impl, &type, &type, address, 0, payload, {}});
    return address;
}

void* com_impl_get(const com_impl_type& type, uint32_t impl)
{
    live_object live;
    if (!find_live(impl, &live) || live.kind != live_kind::impl || live.owner != &type) {
        return nullptr;
    }
    return guest_block<com_impl_record>(impl);
}

void* com_impl_payload(const com_impl_type& type, uint32_t impl)
{
    live_object live;
    if (!find_live(impl, &live) || live.kind != live_kind::impl || live.owner != &type) {
        return nullptr;
    }
    return live.payload;
}

void* com_interface_impl(const com_impl_type& type, uint32_t thiz, uint32_t* impl_address)
{
    com_object object;
    if (!com_resolve(thiz, com_model::interface_model, nullptr, &object)) {
        return nullptr;
    }
    if (object.type != &type) {
        invalid_object(thiz, 0);
        return nullptr;
    }
    if (impl_address != nullptr) {
        *impl_address = object.address;
    }
    return object.host;
}

com_context* com_interface_create(const com_interface& itf, uint32_t impl)
{
    vm::process_context* process = vm::process_get_current();
    vtable slots;
    if (!vtable_of(itf, nullptr, &slots)) {
        return nullptr;
    }
    uint32_t size = COM_CONTEXT_HEADER + 4 * itf.slot_count;
    auto* block = static_cast<uint8_t*>(vm::process_alloc(process, size));
    if (block == nullptr) {
        LOG_E("failed to allocate %s context\n", itf.name);
        vm::win32_abort(__FILE__, __LINE__);
    }
    live_object record;
    if (!find_live(impl, &record) || record.kind != live_kind::impl) {
        // The module passes a record it made; anything else is its own fault.
        vm::process_free(process, block);
        invalid_object(impl, 0);
        return nullptr;
    }
    libc::memset(block, 0, COM_CONTEXT_HEADER);
    uint32_t address = vm::host_to_guest(vm::process_get_base(process), block);
    auto* context = reinterpret_cast<com_context*>(block);
    context->vtable = address + COM_CONTEXT_HEADER;
    context->iid = slots.iid;
    context->impl = impl;
    libc::memcpy(block + COM_CONTEXT_HEADER, slots.slots.data(), 4 * itf.slot_count);
    if (!register_context(impl, address,
                          live_object{live_kind::context, &itf, record.owner, impl, 0, record.payload, {}})) {
        // The record went meanwhile.
        vm::process_free(process, block);
        invalid_object(impl, 0);
        return nullptr;
    }
    return context;
}

void com_release_object(uint32_t impl)
{
    live_object live;
    auto* record = guest_block<com_impl_record>(impl);
    if (!find_live(impl, &live) || live.kind != live_kind::impl || record == nullptr) {
        invalid_object(impl, 0);
        return;
    }
    int32_t before = count_add(&record->count, -1);
    if (before <= 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (before != 1) {
        return;
    }
    const auto* type = static_cast<const com_impl_type*>(live.owner);
    if (type->release != nullptr) {
        type->release(impl);
    } else {
        TODO_NOTE(dll::todo_for{"release_object"}, "release object\n");
    }
    // Whoever takes the record out of the registry frees its payload: exactly once.
    if (take_live(impl, &live)) {
        for (uint32_t context : live.contexts) {
            forget_live(context);
        }
        free_payload(type->free_payload, live.payload);
    }
    free_block(impl);
}

namespace {

// A count change through the interface pointer `thiz` of a live object of `Model`; 0 (the
// resolve logs why) when it is none.
template <com_model Model, uint32_t (*Change)(const com_object&)>
uint32_t count_change(uint32_t thiz)
{
    com_object object;
    return com_resolve(thiz, Model, nullptr, &object) ? Change(object) : 0;
}

} // namespace

uint32_t com_addref_object(const com_object& object)
{
    int32_t before = count_add(&object.context()->ref_cnt, 1);
    if (before == INT32_MAX) {
        LOG_E("thiz->ref_cnt=%d\n", count_get(&object.context()->ref_cnt));
        vm::win32_abort(__FILE__, __LINE__);
    }
    count_add(object.count(), 1); // the record resolved with the context
    return static_cast<uint32_t>(before + 1);
}

uint32_t com_release_interface(const com_object& object)
{
    com_release_object(object.address);
    int32_t before = count_add(&object.context()->ref_cnt, -1);
    if (before <= 0) {
        LOG_W("thiz->ref_cnt=%d\n", before - 1);
        return static_cast<uint32_t>(before - 1);
    }
    if (before == 1) {
        // The record's last reference may have taken the context's entry already.
        forget_live(object.pointer);
        unnote_context(object.address, object.pointer);
        free_block(object.pointer);
        return 0;
    }
    return static_cast<uint32_t>(before - 1);
}

uint32_t com_addref(uint32_t thiz)
{
    return count_change<com_model::interface_model, &com_addref_object>(thiz);
}

uint32_t com_release(uint32_t thiz)
{
    return count_change<com_model::interface_model, &com_release_interface>(thiz);
}

// ---- Interface-model factories ----------------------------------------------------------

com_factory_context* com_factory_create(const com_interface& factory_interface)
{
    vm::process_context* process = vm::process_get_current();
    vtable slots;
    if (factory_interface.slot_count != 5 || !vtable_of(factory_interface, nullptr, &slots)) {
        return nullptr;
    }
    auto* factory = static_cast<com_factory_context*>(vm::process_alloc(process, sizeof(com_factory_context)));
    if (factory == nullptr) {
        LOG_E("failed to allocate %s context\n", factory_interface.name);
        vm::win32_abort(__FILE__, __LINE__);
    }
    libc::memset(factory, 0, sizeof *factory);
    uint32_t address = vm::host_to_guest(vm::process_get_base(process), factory);
    factory->vtable = address + COM_FACTORY_HEADER;
    factory->iid = slots.iid;
    libc::memcpy(factory->slots, slots.slots.data(), sizeof factory->slots);
    register_live(address, live_object{live_kind::factory, &factory_interface, nullptr, address, 0, nullptr, {}});
    return factory;
}

uint32_t com_factory_addref(uint32_t thiz)
{
    TODO_NOTE(dll::todo_for{"_LockServer"}, "fLock=%d\n", 1);
    return 2;
}

uint32_t com_factory_release(uint32_t thiz)
{
    TODO_NOTE(dll::todo_for{"_LockServer"}, "fLock=%d\n", 0);
    return 1;
}

uint32_t com_factory_lock_server(uint32_t thiz, int32_t fLock)
{
    TODO_NOTE(dll::todo_for{"_LockServer"}, "fLock=%d\n", fLock);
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
    com_object object;
    if (!com_resolve(thiz, com_model::factory_model, nullptr, &object)) {
        return E_POINTER;
    }
    const uint32_t result = factory_query_interface(thiz, riid, ppv);
    if (result == S_OK) {
        TODO_NOTE(dll::todo_for{"_LockServer"}, "fLock=%d\n", 1);
    }
    return result;
}

// ---- Class model ------------------------------------------------------------------------

uint32_t com_class_create(const com_class_type& cls, void* payload)
{
    vm::process_context* process = vm::process_get_current();
    std::vector<vtable> tables(cls.interface_count);
    for (uint32_t k = 0; k < cls.interface_count; ++k) {
        if (!vtable_of(cls.interfaces[k], cls.name, &tables[k])) {
            return 0;
        }
    }
    uint32_t size = cls.object_bytes();
    auto* object = static_cast<uint8_t*>(vm::process_alloc(process, size));
    if (object == nullptr) {
        LOG_E("failed to allocate C%s context\n", cls.name);
        vm::win32_abort(__FILE__, __LINE__);
    }
    libc::memset(object, 0, size);
    uint32_t address = vm::host_to_guest(vm::process_get_base(process), object);
    for (uint32_t k = 0; k < cls.interface_count; ++k) {
        auto* entry = reinterpret_cast<com_interface_entry*>(object + 32 * k);
        entry->vtable = tables[k].block;
        entry->iid = tables[k].iid;
        entry->object = address;
        register_live(address + 32 * k, live_object{live_kind::entry, &cls, &cls, address, k, payload, {}});
    }
    return address;
}

namespace {

// Frees a class object whose count fell to 0: its entries leave the registry (the first
// to take entry 0 frees the payload) and the block goes.
uint32_t free_class_object(const com_object& object)
{
    const auto* cls = static_cast<const com_class_type*>(object.type);
    live_object first;
    const bool mine = take_live(object.address, &first);
    for (uint32_t k = 1; k < cls->interface_count; ++k) {
        forget_live(object.address + 32 * k);
    }
    if (mine) {
        free_payload(cls->free_payload, first.payload);
        free_block(object.address);
    }
    return 0;
}

} // namespace

uint32_t com_class_addref_object(const com_object& object)
{
    count_add(object.count(), 1);
    return static_cast<uint32_t>(count_get(object.count()));
}

uint32_t com_class_release_object(const com_object& object)
{
    int32_t before = count_add(object.count(), -1);
    if (before <= 0) {
        LOG_W("thiz->ref_cnt=%d\n", before - 1);
        return static_cast<uint32_t>(before - 1);
    }
    if (before != 1) {
        return static_cast<uint32_t>(count_get(object.count()));
    }
    return free_class_object(object);
}

uint32_t com_class_addref_entry(const com_object& object)
{
    count_add(object.count(), 1);
    count_add(object.entry_count(), 1);
    return static_cast<uint32_t>(count_get(object.entry_count()));
}

uint32_t com_class_release_entry(const com_object& object)
{
    const int32_t left = count_add(object.entry_count(), -1) - 1;
    com_class_release_object(object);
    return static_cast<uint32_t>(left);
}

uint32_t com_class_factory_query_interface_object(const com_object& object, dll::guest_ptr<const guid> riid,
                                                  dll::guest_ptr<uint32_t> ppv)
{
    const uint32_t result = factory_query_interface(object.pointer, riid, ppv);
    if (result == S_OK) {
        count_add(object.count(), 1);
    }
    return result;
}

uint32_t com_class_addref(uint32_t thiz)
{
    return count_change<com_model::class_model, &com_class_addref_object>(thiz);
}

uint32_t com_class_release(uint32_t thiz)
{
    return count_change<com_model::class_model, &com_class_release_object>(thiz);
}

uint32_t com_class_factory_query_interface(uint32_t thiz, dll::guest_ptr<const guid> riid,
                                           dll::guest_ptr<uint32_t> ppv)
{
    com_object object;
    if (!com_resolve(thiz, com_model::class_model, nullptr, &object)) {
        return E_POINTER;
    }
    return com_class_factory_query_interface_object(object, riid, ppv);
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
    if (reason != DLL_PROCESS_DETACH) {
        return 0;
    }
    const vm::process_context* process = vm::process_get_current();
    if (process == nullptr) {
        return 0;
    }
    // Drops every entry of the process and frees the payloads it still holds.
    std::vector<std::pair<void (*)(void*), void*>> payloads;
    for (shard& s : shards) {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto entry = s.objects.begin(); entry != s.objects.end();) {
            if (entry->first.process != process) {
                ++entry;
                continue;
            }
            const live_object& object = entry->second;
            if (object.kind == live_kind::impl) {
                payloads.emplace_back(static_cast<const com_impl_type*>(object.owner)->free_payload, object.payload);
            } else if (object.kind == live_kind::entry && object.index == 0) {
                payloads.emplace_back(static_cast<const com_class_type*>(object.owner)->free_payload, object.payload);
            }
            entry = s.objects.erase(entry);
        }
        live_changed();
    }
    {
        std::lock_guard<std::mutex> lock(vtables_mutex);
        for (auto entry = vtables.begin(); entry != vtables.end();) {
            entry = entry->first.process == process ? vtables.erase(entry) : std::next(entry);
        }
    }
    for (const auto& [hook, payload] : payloads) {
        free_payload(hook, payload);
    }
    return 0;
}

} // namespace ruk::com

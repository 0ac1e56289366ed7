// kernel32.dll: the Global family with real handles and lock counts, and the Local
// family as plain blocks of the default heap.
//
// A GlobalAlloc block has two 96-byte records in guest memory: the handle
// record (its own heap block) and the body in front of the data. Guest code can
// write both, so the cross-links between them hold guest addresses, never host
// pointers, and every lookup checks that each link lands on a committed page of
// the calling process before following it. A forged record can then only name
// other guest memory of the same process.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <atomic>
#include <cstddef>

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t GLOBAL_HANDLE_MAGIC = 0x00A10B61;
constexpr uint32_t GLOBAL_BODY_MAGIC = 0x01A10B61;
constexpr uint32_t GLOBAL_RECORD_SIZE = 96;

constexpr uint32_t GMEM_MOVEABLE = 0x2;
constexpr uint32_t GMEM_ZEROINIT = 0x40;
constexpr uint32_t GMEM_MODIFY = 0x80;
constexpr uint32_t LMEM_ZEROINIT = 0x40;
constexpr uint32_t LMEM_MODIFY = 0x80;
constexpr uint32_t GLOBAL_LOCK_LIMIT = 255;
constexpr uint32_t GMEM_INVALID_HANDLE = 0x8000;

// The pointer fields keep their 8-byte width; they hold zero-extended guest
// addresses.
struct global_handle_record {
    uint32_t magic;
    uint32_t zero;
    uint64_t body;
    uint32_t size;
    uint32_t flags;
    uint64_t self;
    uint8_t reserved[64];
};
static_assert(sizeof(global_handle_record) == GLOBAL_RECORD_SIZE);

struct global_memory_body {
    uint32_t magic;
    int32_t lock_count; // changed only by atomic add
    uint64_t data;
    uint32_t size;
    uint32_t flags;
    uint64_t handle;
    uint8_t reserved[64];
};
static_assert(sizeof(global_memory_body) == GLOBAL_RECORD_SIZE);
static_assert(offsetof(global_memory_body, lock_count) == 4);
static_assert(offsetof(global_memory_body, handle) == 24);

struct global_block {
    global_handle_record* handle;
    global_memory_body* body;
};

uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

uint32_t to_guest(const void* host)
{
    return vm::host_to_guest(current_base(), host);
}

// True when the whole record at the guest address lies on committed pages of
// the calling process's own page blocks.
template <typename Record>
Record* owned_record(uint64_t address)
{
    if (address == 0 || address > 0xFFFFFFFFull) {
        return nullptr;
    }
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    if (!guest_range_writable(base, static_cast<uint32_t>(address), sizeof(Record))) {
        return nullptr;
    }
    auto* host = static_cast<Record*>(vm::guest_to_host(base, static_cast<uint32_t>(address)));
    vm::page_owner* owner = vm::process_get_page_owner(process);
    if (!vm::page::owns(owner, host) || !vm::page::owns(owner, reinterpret_cast<uint8_t*>(host) + sizeof(Record) - 1)) {
        return nullptr;
    }
    return host;
}

// The common lookup: the value may be a handle record or the data of a block.
int global_resolve(uint32_t value, global_block* out)
{
    // Handle form.
    if (auto* handle = owned_record<global_handle_record>(value);
        handle != nullptr && handle->magic == GLOBAL_HANDLE_MAGIC) {
        auto* body = owned_record<global_memory_body>(handle->body);
        if (body != nullptr && body->magic == GLOBAL_BODY_MAGIC && body->handle == value) {
            *out = {handle, body};
            return 0;
        }
        LOG_E("invalid memory pointer: 0x%08x\n", value);
        return -1;
    }
    // Data form.
    if (value >= GLOBAL_RECORD_SIZE) {
        const uint32_t body_address = value - GLOBAL_RECORD_SIZE;
        auto* body = owned_record<global_memory_body>(body_address);
        if (body != nullptr && body->magic == GLOBAL_BODY_MAGIC && body->data == value) {
            auto* handle = owned_record<global_handle_record>(body->handle);
            if (handle != nullptr && handle->magic == GLOBAL_HANDLE_MAGIC && handle->body == body_address) {
                *out = {handle, body};
                return 0;
            }
        }
    }
    LOG_E("invalid memory pointer: 0x%08x\n", value);
    return -1;
}

bool is_moveable(const global_block& block)
{
    return (block.handle->flags & GMEM_MOVEABLE) != 0;
}

int32_t add_lock(global_memory_body* body, int32_t delta)
{
    return std::atomic_ref<int32_t>(body->lock_count).fetch_add(delta);
}

int32_t read_lock(global_memory_body* body)
{
    return std::atomic_ref<int32_t>(body->lock_count).load();
}

// Bytes of data the body's heap block really holds (the recorded size is
// guest-writable).
uint32_t body_capacity(global_memory_body* body)
{
    const int64_t block = vm::process_block_size(vm::process_get_current(), body);
    if (block < GLOBAL_RECORD_SIZE) {
        return 0;
    }
    return static_cast<uint32_t>(block - GLOBAL_RECORD_SIZE);
}

// A block of the process heap could not be had: the app ends when the heap was found
// written over, else the call fails with ERROR_NOT_ENOUGH_MEMORY.
uint32_t no_memory(const char* line)
{
    LOG_E("%s", line);
    stop_if_heap_damaged(vm::process_get_heap(vm::process_get_current()));
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

} // namespace

uint32_t _GlobalAlloc(uint32_t uFlags, uint32_t dwBytes)
{
    vm::process_context* process = vm::process_get_current();
    auto* handle = static_cast<global_handle_record*>(vm::process_alloc(process, GLOBAL_RECORD_SIZE));
    auto* body =
        handle != nullptr
            ? static_cast<global_memory_body*>(vm::process_alloc(process, uint64_t{dwBytes} + GLOBAL_RECORD_SIZE))
            : nullptr;
    if (handle == nullptr || body == nullptr) {
        if (handle != nullptr) {
            vm::process_free(process, handle);
        }
        return no_memory("failed to allocate global memory block\n");
    }
    libc::memset(handle, 0, GLOBAL_RECORD_SIZE);
    libc::memset(body, 0, GLOBAL_RECORD_SIZE);
    const uint32_t handle_address = to_guest(handle);
    const uint32_t body_address = to_guest(body);
    handle->magic = GLOBAL_HANDLE_MAGIC;
    handle->body = body_address;
    handle->size = dwBytes;
    handle->flags = uFlags;
    handle->self = handle_address;
    body->magic = GLOBAL_BODY_MAGIC;
    body->data = body_address + GLOBAL_RECORD_SIZE;
    body->size = dwBytes;
    body->flags = uFlags;
    body->handle = handle_address;
    if ((uFlags & GMEM_ZEROINIT) != 0) {
        libc::memset(reinterpret_cast<uint8_t*>(body) + GLOBAL_RECORD_SIZE, 0, dwBytes);
    }
    return (uFlags & GMEM_MOVEABLE) != 0 ? handle_address : body_address + GLOBAL_RECORD_SIZE;
}

uint32_t _GlobalLock(uint32_t hMem)
{
    global_block block;
    if (global_resolve(hMem, &block) != 0) {
        LOG_E("failed to get global memory blocks\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (is_moveable(block)) {
        const int32_t before = add_lock(block.body, 1);
        if (before >= static_cast<int32_t>(GLOBAL_LOCK_LIMIT)) {
            add_lock(block.body, -1);
            TODO_STOP("body->ref_cnt=%d\n", before);
        }
    }
    return static_cast<uint32_t>(block.body->data);
}

uint32_t _GlobalWire(uint32_t hMem)
{
    return _GlobalLock(hMem);
}

uint32_t _GlobalUnlock(uint32_t hMem)
{
    if (hMem == 0) {
        return 0;
    }
    global_block block;
    if (global_resolve(hMem, &block) != 0) {
        LOG_E("failed to get global memory blocks\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!is_moveable(block)) {
        return 1;
    }
    // Decrement only from a positive count, so that racing unlocks never go below
    // 0.
    std::atomic_ref<int32_t> count(block.body->lock_count);
    int32_t before = count.load();
    do {
        if (before <= 0) {
            set_last_error(ERROR_NOT_LOCKED);
            return 0;
        }
    } while (!count.compare_exchange_weak(before, before - 1));
    return before > 1 ? 1 : 0;
}

uint32_t _GlobalUnWire(uint32_t hMem)
{
    return _GlobalUnlock(hMem);
}

uint32_t _GlobalSize(uint32_t hMem)
{
    global_block block;
    if (global_resolve(hMem, &block) != 0) {
        LOG_E("failed to get global memory blocks\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    return block.handle->size;
}

uint32_t _GlobalFlags(uint32_t hMem)
{
    global_block block;
    if (global_resolve(hMem, &block) != 0) {
        LOG_E("failed to get global memory blocks\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return GMEM_INVALID_HANDLE;
    }
    if (!is_moveable(block)) {
        return 0;
    }
    return static_cast<uint32_t>(read_lock(block.body)) & 0xFF;
}

uint32_t _GlobalHandle(uint32_t pMem)
{
    global_block block;
    if (global_resolve(pMem, &block) != 0) {
        LOG_E("failed to get global memory blocks\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    return is_moveable(block) ? to_guest(block.handle) : static_cast<uint32_t>(block.body->data);
}

uint32_t _GlobalReAlloc(uint32_t hMem, uint32_t dwBytes, uint32_t uFlags)
{
    global_block block;
    if (global_resolve(hMem, &block) != 0) {
        LOG_E("failed to get global memory blocks\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if ((uFlags & GMEM_MODIFY) != 0) {
        TODO_STOP("GMEM_MODIFY\n");
    }
    vm::process_context* process = vm::process_get_current();
    auto* body = static_cast<global_memory_body*>(vm::process_alloc(process, uint64_t{dwBytes} + GLOBAL_RECORD_SIZE));
    if (body == nullptr) {
        return no_memory("failed to allocate global memory block\n");
    }
    global_memory_body* old_body = block.body;
    const uint32_t body_address = to_guest(body);
    libc::memset(body, 0, GLOBAL_RECORD_SIZE);
    body->magic = GLOBAL_BODY_MAGIC;
    // A locked block keeps its count: the app's later unlocks must still balance.
    body->lock_count = is_moveable(block) ? read_lock(old_body) : 0;
    body->data = body_address + GLOBAL_RECORD_SIZE;
    body->size = dwBytes;
    body->flags = uFlags;
    body->handle = to_guest(block.handle);

    uint8_t* data = reinterpret_cast<uint8_t*>(body) + GLOBAL_RECORD_SIZE;
    const uint8_t* old_data = reinterpret_cast<const uint8_t*>(old_body) + GLOBAL_RECORD_SIZE;
    uint32_t old_size = block.handle->size;
    const uint32_t capacity = body_capacity(old_body);
    if (old_size > capacity) {
        old_size = capacity;
    }
    const uint32_t kept = old_size < dwBytes ? old_size : dwBytes;
    libc::memcpy(data, old_data, kept);
    if (dwBytes > kept && (uFlags & GMEM_ZEROINIT) != 0) {
        libc::memset(data + kept, 0, dwBytes - kept);
    }
    block.handle->body = body_address;
    block.handle->size = dwBytes;
    old_body->magic = 0;
    vm::process_free(process, old_body);
    return is_moveable(block) ? to_guest(block.handle) : body_address + GLOBAL_RECORD_SIZE;
}

uint32_t _GlobalFree(uint32_t hMem)
{
    if (hMem == 0) {
        return 0;
    }
    global_block block;
    if (global_resolve(hMem, &block) != 0) {
        LOG_E("failed to get global memory blocks\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return hMem;
    }
    const int32_t locks = read_lock(block.body);
    if (is_moveable(block) && locks > 0) {
        TODO_NOTE("body->ref_cnt=%d\n", locks);
        return hMem;
    }
    vm::process_context* process = vm::process_get_current();
    libc::memset(block.handle, 0, GLOBAL_RECORD_SIZE);
    libc::memset(block.body, 0, GLOBAL_RECORD_SIZE);
    vm::process_free(process, block.body);
    vm::process_free(process, block.handle);
    return 0;
}

uint32_t _LocalAlloc(uint32_t uFlags, uint32_t uBytes)
{
    vm::process_context* process = vm::process_get_current();
    void* block = vm::process_alloc(process, uBytes);
    if (block == nullptr) {
        return no_memory("failed to allocate local memory block\n");
    }
    if ((uFlags & LMEM_ZEROINIT) != 0) {
        libc::memset(block, 0, uBytes);
    }
    return to_guest(block);
}

uint32_t _LocalFree(uint32_t hMem)
{
    if (hMem == 0) {
        return 0;
    }
    if (vm::process_free(vm::process_get_current(), vm::guest_to_host(current_base(), hMem)) != 0) {
        // No block of the default heap: the value comes back, as LocalFree reports a
        // failure.
        LOG_E("failed to free local memory block\n");
        stop_if_heap_damaged(vm::process_get_heap(vm::process_get_current()));
        set_last_error(ERROR_INVALID_HANDLE);
        return hMem;
    }
    return 0;
}

uint32_t _LocalLock(uint32_t hMem)
{
    return hMem;
}

uint32_t _LocalReAlloc(uint32_t hMem, uint32_t uBytes, uint32_t uFlags)
{
    if ((uFlags & LMEM_MODIFY) != 0) {
        TODO_STOP("uFlags=0x%08x\n", uFlags);
    }
    vm::process_context* process = vm::process_get_current();
    void* old_block = vm::guest_to_host(current_base(), hMem);
    // The old block is checked before anything moves, so a bad value copies
    // nothing.
    const int64_t old_size = vm::process_block_size(process, old_block);
    if (old_size < 0) {
        LOG_E("failed to free local memory block\n");
        stop_if_heap_damaged(vm::process_get_heap(process));
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto* block = static_cast<uint8_t*>(vm::process_alloc(process, uBytes));
    if (block == nullptr) {
        return no_memory("failed to allocate local memory block\n");
    }
    if ((uFlags & LMEM_ZEROINIT) != 0) {
        libc::memset(block, 0, uBytes);
    }
    const uint32_t kept = static_cast<uint64_t>(old_size) < uBytes ? static_cast<uint32_t>(old_size) : uBytes;
    libc::memcpy(block, old_block, kept);
    if (vm::process_free(process, old_block) != 0) {
        LOG_E("failed to free local memory block\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return to_guest(block);
}

} // namespace ruk::dll::kernel32

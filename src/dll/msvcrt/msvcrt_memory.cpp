// msvcrt.dll: the memory functions. Every block comes from the process's default heap; a
// free never fills the block.
#include "dll/kernel32/kernel32.h"
#include "dll/msvcrt/msvcrt.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

namespace ruk::dll::msvcrt {

namespace {

// The host address of a heap block the guest names, or NULL for 0 or an address outside
// the process (logged by the conversion).
void* host_block(vm::process_context* process, uint32_t block)
{
    if (block == 0) {
        return nullptr;
    }
    return guest_ptr<uint8_t>(vm::process_get_base(process), block).get();
}

// A new block of `size` bytes; out of heap stops the thread, a damaged heap with the heap's
// fatal error.
uint8_t* allocate_or_stop(vm::process_context* process, uint64_t size)
{
    auto* block = static_cast<uint8_t*>(vm::process_alloc(process, size));
    if (block == nullptr) {
        kernel32::stop_if_heap_damaged(vm::process_get_heap(process));
        LOG_E("failed to allocate memory\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return block;
}

// The requested size of a heap block, -1 (logged) when the address is not one.
int64_t requested_size(vm::process_context* process, const void* block)
{
    return block == nullptr ? -1 : vm::process_block_size(process, block);
}

} // namespace

uint32_t _malloc(uint32_t size)
{
    return vm::process_host_to_guest(allocate_or_stop(vm::process_get_current(), size));
}

uint32_t _operator_new(uint32_t size)
{
    return _malloc(size);
}

uint32_t _calloc(uint32_t count, uint32_t size)
{
    const uint64_t bytes = uint64_t{count} * size;
    uint8_t* block = allocate_or_stop(vm::process_get_current(), bytes);
    libc::memset(block, 0, bytes);
    return vm::process_host_to_guest(block);
}

uint32_t _realloc(uint32_t block, uint32_t size)
{
    vm::process_context* process = vm::process_get_current();
    uint8_t* fresh = allocate_or_stop(process, size);
    void* old = host_block(process, block);
    // An address that is no heap block is left alone: nothing is copied from it or freed.
    const int64_t old_size = requested_size(process, old);
    if (old_size >= 0) {
        libc::memcpy(fresh, old, old_size < size ? static_cast<uint64_t>(old_size) : size);
        vm::process_free(process, old);
    }
    return vm::process_host_to_guest(fresh);
}

void _free(uint32_t block)
{
    vm::process_context* process = vm::process_get_current();
    void* host = host_block(process, block);
    if (host != nullptr) {
        vm::process_free(process, host);
    }
}

uint32_t __aligned_malloc(uint32_t size, uint32_t alignment)
{
    auto* block = static_cast<uint8_t*>(vm::process_alloc(vm::process_get_current(), uint64_t{size} + alignment));
    if (block == nullptr) {
        return 0;
    }
    const uint32_t address = vm::process_host_to_guest(block);
    // Heap blocks are 8-aligned; a larger alignment that the block misses is not handled.
    if (alignment != 0 && address % alignment != 0) {
        TODO_STOP("ptr=0x%08x, mask=0x%08x\n", address, alignment - 1);
    }
    return address;
}

uint32_t __aligned_realloc(uint32_t block, uint32_t size, uint32_t alignment)
{
    if (block == 0) {
        return __aligned_malloc(size, alignment);
    }
    vm::process_context* process = vm::process_get_current();
    void* old = host_block(process, block);
    const int64_t old_size = requested_size(process, old);
    if (old_size >= size) {
        return block;
    }
    const uint32_t fresh = __aligned_malloc(size, alignment);
    if (fresh == 0 || old_size < 0) {
        return fresh;
    }
    libc::memcpy(vm::process_guest_to_host(fresh), old, static_cast<uint64_t>(old_size));
    vm::process_free(process, old);
    return fresh;
}

void __aligned_free(uint32_t block)
{
    _free(block);
}

} // namespace ruk::dll::msvcrt

// kernel32.dll: the heap API over the memory manager's guest heaps.
//
// A heap handle is the guest address of its heap header, which lies in guest
// memory. The header is the memory manager's own record, so a handle is only
// ever passed on when the host has seen it made: the process's default heap, or
// a heap that HeapCreate made for the calling process and HeapDestroy has not
// yet released. A forged or stale value is refused before the memory manager
// reads anything through it.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"

#include <mutex>
#include <vector>

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t HEAP_ZERO_MEMORY = 0x8;
constexpr uint32_t HEAP_ALLOC_FILL = 0xBAADF00D;
constexpr uint32_t HEAP_FREE_FILL = 0xFEEEFEEE;

struct created_heap {
    vm::process_context* process;
    vm::heap_context* heap;
};

std::mutex g_heaps_mutex;
std::vector<created_heap> g_heaps;

// The heap a handle names for the calling process, or NULL (logged).
vm::heap_context* heap_of(uint32_t hHeap)
{
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    vm::heap_context* heap = vm::process_get_heap(process);
    if (hHeap != 0 && heap != nullptr && vm::host_to_guest(base, heap) == hHeap) {
        return heap;
    }
    std::lock_guard<std::mutex> lock(g_heaps_mutex);
    for (const created_heap& entry : g_heaps) {
        if (entry.process == process && vm::host_to_guest(base, entry.heap) == hHeap) {
            return entry.heap;
        }
    }
    LOG_E("invalid heap handle 0x%08x\n", hHeap);
    return nullptr;
}

bool forget_heap(vm::heap_context* heap)
{
    std::lock_guard<std::mutex> lock(g_heaps_mutex);
    for (auto it = g_heaps.begin(); it != g_heaps.end(); ++it) {
        if (it->heap == heap) {
            g_heaps.erase(it);
            return true;
        }
    }
    return false;
}

void* block_of(uint32_t lpMem)
{
    return vm::guest_to_host(vm::process_get_base(vm::process_get_current()), lpMem);
}

uint32_t guest_of(const void* block)
{
    return vm::host_to_guest(vm::process_get_base(vm::process_get_current()), block);
}

} // namespace

void stop_if_heap_damaged(vm::heap_context* heap)
{
    if (heap != nullptr && vm::heap_is_damaged(heap)) {
        vm::vm_raise_error(vm::ERROR_CATEGORY_CPU, "Heap corruption (heap 0x%08x)", guest_of(heap));
    }
}

uint32_t _GetProcessHeap()
{
    return guest_of(vm::process_get_heap(vm::process_get_current()));
}

uint32_t _HeapCreate(uint32_t flOptions, uint32_t dwInitialSize, uint32_t dwMaximumSize)
{
    TODO_NOTE("flOptions=0x%08x, dwInitialSize=0x%08x, "
              "dwMaximumSize=0x%08x\n",
              flOptions, dwInitialSize, dwMaximumSize);
    vm::process_context* process = vm::process_get_current();
    vm::heap_context* heap =
        vm::heap_create(vm::process_get_page_owner(process), dwInitialSize, vm::process_get_base(process));
    if (heap == nullptr) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_heaps_mutex);
        // A heap made at the place of one that a finished process left behind
        // replaces it.
        for (auto it = g_heaps.begin(); it != g_heaps.end();) {
            it = it->heap == heap ? g_heaps.erase(it) : it + 1;
        }
        g_heaps.push_back({process, heap});
    }
    return guest_of(heap);
}

uint32_t _HeapDestroy(uint32_t hHeap)
{
    vm::heap_context* heap = heap_of(hHeap);
    if (heap == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (heap == vm::process_get_heap(vm::process_get_current())) {
        // Everything of the process (its records, the Global blocks, the i18n
        // copies) lives there; releasing it would pull the floor from under the VM.
        TODO_NOTE("failed to destroy heap\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    forget_heap(heap);
    if (vm::heap_destroy(heap) != 0) {
        TODO_STOP("failed to destroy heap\n");
    }
    return 1;
}

uint32_t _HeapAlloc(uint32_t hHeap, uint32_t dwFlags, uint32_t dwBytes)
{
    vm::heap_context* heap = heap_of(hHeap);
    if (heap == nullptr) {
        return 0;
    }
    void* block = vm::heap_alloc(heap, dwBytes);
    if (block == nullptr) {
        LOG_E("failed to allocate memory from heap\n");
        stop_if_heap_damaged(heap);
        return 0;
    }
    vm::heap_fill(heap, block, (dwFlags & HEAP_ZERO_MEMORY) != 0 ? 0u : HEAP_ALLOC_FILL);
    return guest_of(block);
}

uint32_t _HeapReAlloc(uint32_t hHeap, uint32_t dwFlags, uint32_t lpMem, uint32_t dwBytes)
{
    vm::heap_context* heap = heap_of(hHeap);
    if (heap == nullptr) {
        return 0;
    }
    void* old_block = block_of(lpMem);
    // A value that is no live block of the heap moves nothing and keeps nothing.
    if (!vm::heap_is_block(heap, old_block)) {
        LOG_E("failed to reallocate memory (lpMem=0x%08x)\n", lpMem);
        stop_if_heap_damaged(heap);
        set_last_error(ERROR_INVALID_ADDRESS);
        return 0;
    }
    auto* block = static_cast<uint8_t*>(vm::heap_alloc(heap, dwBytes));
    if (block == nullptr) {
        LOG_E("failed to allocate memory from heap\n");
        stop_if_heap_damaged(heap);
        return 0;
    }
    const int64_t old_size = vm::heap_get_block_size(heap, old_block);
    const uint32_t kept =
        old_size < 0 ? 0 : (static_cast<uint64_t>(old_size) < dwBytes ? static_cast<uint32_t>(old_size) : dwBytes);
    libc::memcpy(block, old_block, kept);
    if (dwBytes > kept && (dwFlags & HEAP_ZERO_MEMORY) != 0) {
        libc::memset(block + kept, 0, dwBytes - kept);
    }
    vm::heap_free(heap, old_block, 0, 0);
    return guest_of(block);
}

uint32_t _HeapFree(uint32_t hHeap, uint32_t dwFlags, uint32_t lpMem)
{
    (void)dwFlags;
    if (lpMem == 0 || lpMem == 0xCCCCCCCC) {
        TODO_NOTE("lpMem=0x%08x\n", lpMem);
        set_last_error(ERROR_INVALID_ADDRESS);
        return 0;
    }
    vm::heap_context* heap = heap_of(hHeap);
    if (heap == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (vm::heap_free(heap, block_of(lpMem), 1, HEAP_FREE_FILL) != 0) {
        // No live block of that heap (a second free, a pointer into a block, anything
        // else): nothing is freed.
        LOG_E("failed to free memory (lpMem=0x%08x)\n", lpMem);
        stop_if_heap_damaged(heap);
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

uint32_t _HeapSize(uint32_t hHeap, uint32_t dwFlags, uint32_t lpMem)
{
    (void)dwFlags;
    vm::heap_context* heap = heap_of(hHeap);
    if (heap == nullptr) {
        return 0xFFFFFFFF;
    }
    const int64_t size = vm::heap_get_block_size(heap, block_of(lpMem));
    if (size < 0) {
        stop_if_heap_damaged(heap);
    }
    return size < 0 ? 0xFFFFFFFF : static_cast<uint32_t>(size);
}

uint32_t _HeapValidate(uint32_t hHeap, uint32_t dwFlags, uint32_t lpMem)
{
    (void)dwFlags;
    if (lpMem == 0) {
        return 0;
    }
    vm::heap_context* heap = heap_of(hHeap);
    return heap != nullptr && vm::heap_is_block(heap, block_of(lpMem)) ? 1 : 0;
}

uint32_t _HeapCompact(uint32_t hHeap, uint32_t dwFlags)
{
    LOG_W("%s: [STUB] return 0x%08x (hHeap=0x%08x, dwFlags=0x%08x)\n", "_HeapCompact", 0u, hHeap, dwFlags);
    return 0;
}

uint32_t _HeapSetInformation(uint32_t HeapHandle, uint32_t HeapInformationClass, uint32_t HeapInformation,
                             uint32_t HeapInformationLength)
{
    (void)HeapHandle;
    (void)HeapInformationClass;
    (void)HeapInformation;
    (void)HeapInformationLength;
    LOG_W("%s: [STUB] return FALSE\n", "_HeapSetInformation");
    return 0;
}

} // namespace ruk::dll::kernel32

// kernel32.dll: virtual memory over the memory manager's page blocks, the
// pointer probes, the memory reports and FlushInstructionCache. There is no page
// protection: every committed page is readable and writable.
//
// What the guest reserves here belongs to the process's virtual-memory owner; only
// those pages can be decommitted or released. The process record, heaps, stacks,
// images and every other owner's pages are refused with ERROR_INVALID_ADDRESS.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/codegen/code_watch.h"
#include "vm/config.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t MEM_COMMIT = 0x1000;
constexpr uint32_t MEM_RESERVE = 0x2000;
constexpr uint32_t MEM_DECOMMIT = 0x4000;
constexpr uint32_t MEM_RELEASE = 0x8000;
constexpr uint32_t MEM_FREE = 0x10000;
constexpr uint32_t MEM_PRIVATE = 0x20000;
constexpr uint32_t MEM_RESET = 0x80000;

constexpr uint32_t PAGE_NOACCESS = 0x01;
constexpr uint32_t PAGE_READONLY = 0x02;
constexpr uint32_t PAGE_READWRITE = 0x04;
// Every protection that lets the pages run code.
constexpr uint32_t PAGE_EXECUTE_ANY = 0x10 | 0x20 | 0x40 | 0x80;

constexpr uint32_t MEMORY_BASIC_INFORMATION_SIZE = 28;
constexpr uint32_t MEMORYSTATUS_SIZE = 32;
constexpr uint32_t MEMORYSTATUSEX_SIZE = 64;
constexpr uint32_t TOTAL_VIRTUAL = 0x80000000;

struct memory_basic_information {
    uint32_t base_address;
    uint32_t allocation_base;
    uint32_t allocation_protect;
    uint32_t region_size;
    uint32_t state;
    uint32_t protect;
    uint32_t type;
};
static_assert(sizeof(memory_basic_information) == MEMORY_BASIC_INFORMATION_SIZE);

struct memory_status {
    uint32_t length;
    uint32_t memory_load;
    uint32_t total_phys;
    uint32_t avail_phys;
    uint32_t total_page_file;
    uint32_t avail_page_file;
    uint32_t total_virtual;
    uint32_t avail_virtual;
};
static_assert(sizeof(memory_status) == MEMORYSTATUS_SIZE);

// 4-byte aligned in the guest: the 64-bit fields are written as two words.
struct memory_status_ex {
    uint32_t length;
    uint32_t memory_load;
    uint32_t total_phys[2];
    uint32_t avail_phys[2];
    uint32_t total_page_file[2];
    uint32_t avail_page_file[2];
    uint32_t total_virtual[2];
    uint32_t avail_virtual[2];
    uint32_t avail_extended_virtual[2];
};
static_assert(sizeof(memory_status_ex) == MEMORYSTATUSEX_SIZE);

void put64(uint32_t (&words)[2], uint64_t value)
{
    words[0] = static_cast<uint32_t>(value);
    words[1] = static_cast<uint32_t>(value >> 32);
}

uint32_t protection_of(int32_t state)
{
    switch (state) {
    case vm::PAGE_STATE_COMMITTED: return PAGE_READONLY;
    case vm::PAGE_STATE_COMMITTED_READWRITE: return PAGE_READWRITE;
    default: return PAGE_NOACCESS;
    }
}

// Guest addresses below this one hold the process record: never the guest's to change.
uint32_t record_end()
{
    const uint32_t page = vm::memory_get_page_size();
    return (vm::PROCESS_CONTEXT_SIZE + page - 1) & ~(page - 1);
}

// True when a range that starts at the address touches the process record, or when the
// address lies outside the guest space (the conversion would fold it back into the region).
bool is_host_address(uint32_t address)
{
    return address < record_end() || !vm::process_check_offset(vm::process_get_base(vm::process_get_current()), address);
}

// True when every page of [address, address + size) is committed and belongs to the
// process: its own virtual memory, or, when `process_pages` is set, the pages of the
// process owner as well (images, heaps and stacks), the record excepted.
bool owned_by_guest(vm::process_context* process, uint32_t address, uint32_t size, bool process_pages)
{
    if (is_host_address(address)) {
        return false;
    }
    uint8_t* base = vm::process_get_base(process);
    vm::page_owner* own = vm::process_get_virtual_owner(process);
    vm::page_owner* main = vm::process_get_page_owner(process);
    const uint32_t page = vm::memory_get_page_size();
    const uint64_t first = address & ~uint64_t{page - 1};
    const uint64_t end = uint64_t{address} + (size == 0 ? 1 : size);
    if (end > 0x100000000ull) {
        return false;
    }
    for (uint64_t at = first; at < end; at += page) {
        if (!vm::process_check_offset(base, static_cast<uint32_t>(at))) {
            return false;
        }
        const void* host = vm::guest_to_host(base, static_cast<uint32_t>(at));
        const bool mine = own != nullptr && vm::memory_page_owned(own->id, host);
        const bool process_owned = process_pages && main != nullptr && vm::memory_page_owned(main->id, host);
        if (!mine && !process_owned) {
            return false;
        }
    }
    return true;
}

// Reserves dwSize bytes for the calling process; 0 with ERROR_NOT_ENOUGH_MEMORY when no
// free range of that size is left.
uint32_t reserve(uint32_t dwSize)
{
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    void* block = vm::page::reserve(vm::process_get_virtual_owner(process), dwSize, base, false);
    if (block == nullptr) {
        LOG_E("failed to allocate memory\n");
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return vm::host_to_guest(base, block);
}

// What the memory reports give as available: the pages nobody has reserved yet.
uint64_t available_bytes(uint64_t total)
{
    const uint64_t free_bytes = uint64_t{vm::memory_get_free_pages()} * vm::memory_get_page_size();
    return free_bytes < total ? free_bytes : total;
}

uint32_t probe(uint32_t lp, uint32_t ucb, bool write)
{
    // Bad unless the whole range is guest memory whose pages are committed (for writing
    // when asked): a range the guest cannot touch without faulting is bad for the app as well.
    if (lp == 0) {
        return 1;
    }
    if (ucb == 0) {
        return 0;
    }
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    return (write ? guest_range_writable(base, lp, ucb) : guest_range_committed(base, lp, ucb)) ? 0 : 1;
}

// Commits the pages of [host, host + size) that are not committed yet, zeroed; committed
// pages keep their content, as Windows keeps them. Every page must be the owner's own
// reservation. 0, or -1.
//
// A page that is reserved but not committed reads as zero once committed without being
// written here: the host's fresh anonymous memory is zero, and every decommit and release
// gives the pages back to the host (libc::page_decommit). So a commit touches nothing, and
// only the pages the guest touches become resident.
int commit_range(vm::page_owner* owner, uint8_t* host, uint32_t size)
{
    const uintptr_t page = vm::memory_get_page_size();
    auto* cursor = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(host) & ~(page - 1));
    uint8_t* const end = host + size;
    while (cursor < end) {
        vm::memory_region_info region;
        if (vm::memory_query(cursor, &region) != 0 || region.owner != owner ||
            region.region_state == vm::PAGE_STATE_FREE) {
            return -1;
        }
        uint8_t* run_end = static_cast<uint8_t*>(region.region_base) + region.region_size;
        if (run_end > end) {
            run_end = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(end) + page - 1) & ~(page - 1));
        }
        const auto run = static_cast<uint32_t>(run_end - cursor);
        if (region.region_state == vm::PAGE_STATE_RESERVED) {
            if (vm::page::commit(owner, cursor, run, vm::PAGE_PROTECTION_READWRITE) != 0) {
                return -1;
            }
        }
        cursor = run_end;
    }
    return 0;
}

} // namespace

uint32_t _VirtualAlloc(uint32_t lpAddress, uint32_t dwSize, uint32_t flAllocationType, uint32_t flProtect)
{
    if (flProtect == 0 || flAllocationType == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // No size, or more than the 2 GiB of a process's address space.
    if (dwSize == 0 || dwSize > TOTAL_VIRTUAL) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flAllocationType & MEM_RESET) != 0) {
        LOG_E("%s: unsupported flag: MEM_RESET\n", "_VirtualAlloc");
        vm::win32_abort(__FILE__, __LINE__);
    }
    if ((flAllocationType & MEM_RESERVE) != 0 && lpAddress != 0) {
        set_last_error(ERROR_INVALID_ADDRESS);
        return 0;
    }
    if ((flAllocationType & MEM_COMMIT) == 0) {
        return (flAllocationType & MEM_RESERVE) != 0 ? reserve(dwSize) : lpAddress;
    }
    const bool reserved_here = lpAddress == 0;
    const uint32_t address = reserved_here ? reserve(dwSize) : lpAddress;
    if (address == 0) {
        return 0;
    }
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    void* host = vm::guest_to_host(base, address);
    // A commit without a reservation must lie inside pages the guest reserved before.
    if (!vm::process_check_offset(base, address) || !vm::memory_is_valid_range(host, dwSize) ||
        commit_range(vm::process_get_virtual_owner(process), static_cast<uint8_t*>(host), dwSize) != 0) {
        LOG_E("failed to commit memory pages (0x%08x-0x%08x)\n", address, address + dwSize - 1);
        if (reserved_here) {
            vm::page::free(vm::process_get_virtual_owner(process), host);
        }
        set_last_error(ERROR_INVALID_ADDRESS);
        return 0;
    }
    return address;
}

uint32_t _VirtualFree(uint32_t lpAddress, uint32_t dwSize, uint32_t dwFreeType)
{
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    if ((dwFreeType & MEM_DECOMMIT) != 0) {
        if ((dwFreeType & ~MEM_DECOMMIT) != 0) {
            TODO_STOP("dwFreeType=0x%08x\n",
                      (dwFreeType & MEM_RELEASE) != 0 ? dwFreeType : (dwFreeType & ~MEM_DECOMMIT));
        }
        if (!vm::process_check_offset(base, lpAddress) ||
            vm::page::decommit(vm::process_get_virtual_owner(process), vm::guest_to_host(base, lpAddress), dwSize) != 0) {
            // Reported: the pages are still there, so the app must not count on them
            // being gone.
            LOG_E("failed to decommit memory pages (0x%08x-0x%08x)\n", lpAddress, lpAddress + dwSize - 1);
            set_last_error(ERROR_INVALID_ADDRESS);
            return 0;
        }
        return 1;
    }
    if (dwFreeType != MEM_RELEASE) {
        TODO_STOP("dwFreeType=0x%08x\n", dwFreeType);
    }
    if (dwSize != 0) {
        TODO_STOP("dwSize=0x%08x\n", dwSize);
    }
    if (!vm::process_check_offset(base, lpAddress) ||
        vm::page::free(vm::process_get_virtual_owner(process), vm::guest_to_host(base, lpAddress)) != 0) {
        LOG_E("failed to release memory pages\n");
        set_last_error(ERROR_INVALID_ADDRESS);
        return 0;
    }
    return 1;
}

uint32_t _VirtualProtect(uint32_t lpAddress, uint32_t dwSize, uint32_t flNewProtect, guest_ptr<uint32_t> lpflOldProtect)
{
    LOG_W("%s: [STUB] return TRUE (lpAddress=0x%08x, dwSize=0x%08x, "
          "flNewProtect=0x%08x)\n",
          "_VirtualProtect", lpAddress, dwSize, flNewProtect);
    // Only pages of the process: its own virtual memory, images, heaps and stacks.
    if (!owned_by_guest(vm::process_get_current(), lpAddress, dwSize, true)) {
        set_last_error(ERROR_INVALID_ADDRESS);
        return 0;
    }
    if (!lpflOldProtect.is_null()) {
        if (!guest_range_writable(lpflOldProtect.memory_base(), lpflOldProtect.address(), 4)) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        const uint32_t old = PAGE_READWRITE;
        libc::memcpy(lpflOldProtect.get(), &old, sizeof old);
    }
    // Code written before the pages become executable is translated anew.
    if ((flNewProtect & PAGE_EXECUTE_ANY) != 0) {
        vm::code_watch_retire_range(vm::process_get_codegen(vm::process_get_current()), lpAddress, dwSize);
    }
    return 1;
}

uint32_t _FlushInstructionCache(uint32_t hProcess, uint32_t lpBaseAddress, uint32_t dwSize)
{
    (void)hProcess;
    // Writes to translated code are followed anyway; a flush of a range drops its
    // translations all the same, for code written by means that were not watched. A null
    // base asks for the whole cache, which holds nothing stale.
    if (lpBaseAddress != 0 && dwSize != 0) {
        vm::code_watch_retire_range(vm::process_get_codegen(vm::process_get_current()), lpBaseAddress, dwSize);
    }
    return 1;
}

uint32_t _VirtualQuery(uint32_t lpAddress, guest_ptr<void> lpBuffer, uint32_t dwLength)
{
    // A longer buffer is fine: the record fills its first 28 bytes.
    if (dwLength < MEMORY_BASIC_INFORMATION_SIZE) {
        set_last_error(ERROR_BAD_LENGTH);
        return 0;
    }
    if (!guest_range_writable(lpBuffer.memory_base(), lpBuffer.address(), dwLength)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    memory_basic_information info{};
    if (lpAddress < vm::memory_get_page_size()) {
        // Guest page 0 is reserved for good and never accessible.
        info.base_address = 0;
        info.allocation_base = 0;
        info.allocation_protect = PAGE_NOACCESS;
        info.region_size = vm::memory_get_page_size();
        info.state = MEM_RESERVE;
        info.protect = PAGE_NOACCESS;
        info.type = MEM_PRIVATE;
    } else if (!vm::process_check_offset(base, lpAddress)) {
        // Addresses outside the guest space: nothing there.
        info.base_address = lpAddress & ~(vm::memory_get_page_size() - 1);
        info.allocation_protect = PAGE_NOACCESS;
        info.region_size = vm::memory_get_page_size();
        info.state = MEM_FREE;
        info.protect = PAGE_NOACCESS;
        info.type = MEM_PRIVATE;
    } else {
        vm::memory_region_info region;
        if (vm::memory_query(vm::guest_to_host(base, lpAddress), &region) != 0) {
            LOG_E("failed to query memory information\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
        uint32_t image_base = 0;
        if (vm::module_context* main = vm::process_get_main_module(process); main != nullptr) {
            image_base = vm::module_get_image_base(main);
        }
        const bool region_at_base = region.region_base == base;
        info.base_address = region_at_base ? image_base : vm::host_to_guest(base, region.region_base);
        info.allocation_base =
            region.allocation_base == base ? image_base : vm::host_to_guest(base, region.allocation_base);
        info.allocation_protect = protection_of(region.allocation_state);
        info.region_size =
            region_at_base && region.region_size > image_base ? region.region_size - image_base : region.region_size;
        switch (region.region_state) {
        case vm::PAGE_STATE_FREE: info.state = MEM_FREE; break;
        case vm::PAGE_STATE_RESERVED: info.state = MEM_RESERVE; break;
        case vm::PAGE_STATE_COMMITTED:
        case vm::PAGE_STATE_COMMITTED_READWRITE: info.state = MEM_COMMIT; break;
        default: vm::win32_abort(__FILE__, __LINE__);
        }
        info.protect = protection_of(region.region_state);
        if (info.state == MEM_COMMIT && !vm::memory_is_accessible(vm::guest_to_host(base, lpAddress), 1, false)) {
            // Committed without any access (the guard pages): no more use to the guest
            // than a reservation.
            info.state = MEM_RESERVE;
            info.protect = PAGE_NOACCESS;
        }
        info.type = MEM_PRIVATE;
    }
    libc::memcpy(lpBuffer.get(dwLength), &info, sizeof info);
    return MEMORY_BASIC_INFORMATION_SIZE;
}

uint32_t _IsBadReadPtr(uint32_t lp, uint32_t ucb)
{
    return probe(lp, ucb, false);
}

uint32_t _IsBadWritePtr(uint32_t lp, uint32_t ucb)
{
    return probe(lp, ucb, true);
}

uint32_t _IsBadCodePtr(uint32_t lpfn)
{
    return probe(lpfn, 1, false);
}

void _GlobalMemoryStatus(guest_ptr<void> lpBuffer)
{
    if (!guest_range_writable(lpBuffer.memory_base(), lpBuffer.address(), MEMORYSTATUS_SIZE)) {
        set_last_error(ERROR_NOACCESS);
        return;
    }
    const uint64_t total = vm::config_get_mem_size();
    const uint64_t available = available_bytes(total);
    memory_status status{};
    status.length = MEMORYSTATUS_SIZE;
    status.total_phys = static_cast<uint32_t>(total > 0xFFFFFFFFull ? 0xFFFFFFFFull : total);
    status.total_page_file = status.total_phys;
    status.total_virtual = TOTAL_VIRTUAL;
    status.avail_phys = static_cast<uint32_t>(available > 0xFFFFFFFFull ? 0xFFFFFFFFull : available);
    status.avail_page_file = status.avail_phys;
    status.avail_virtual = available < TOTAL_VIRTUAL ? static_cast<uint32_t>(available) : TOTAL_VIRTUAL;
    libc::memcpy(lpBuffer.get(MEMORYSTATUS_SIZE), &status, sizeof status);
}

uint32_t _GlobalMemoryStatusEx(guest_ptr<void> lpBuffer)
{
    if (!guest_range_writable(lpBuffer.memory_base(), lpBuffer.address(), MEMORYSTATUSEX_SIZE)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    auto* host = static_cast<memory_status_ex*>(lpBuffer.get(MEMORYSTATUSEX_SIZE));
    uint32_t length;
    libc::memcpy(&length, host, sizeof length);
    if (length != MEMORYSTATUSEX_SIZE) {
        TODO_STOP("lpBuffer->dwLength=0x%08x\n", length);
    }
    const uint64_t total = vm::config_get_mem_size();
    const uint64_t available = available_bytes(total);
    memory_status_ex status{};
    status.length = MEMORYSTATUSEX_SIZE;
    put64(status.total_phys, total);
    put64(status.total_page_file, total);
    put64(status.total_virtual, TOTAL_VIRTUAL);
    put64(status.avail_phys, available);
    put64(status.avail_page_file, available);
    put64(status.avail_virtual, available < TOTAL_VIRTUAL ? available : TOTAL_VIRTUAL);
    libc::memcpy(host, &status, sizeof status);
    return 1;
}

} // namespace ruk::dll::kernel32

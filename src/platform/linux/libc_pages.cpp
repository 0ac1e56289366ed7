// Guest-memory reservation primitives over mmap: a reservation is address space mapped
// PROT_NONE without swap accounting; commit changes the protection, decommit drops the
// pages and makes them inaccessible again, release unmaps the whole reservation.
#include "platform/libc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace ruk::libc {

namespace {

// Sizes of the live reservations by start address: munmap needs the length.
std::mutex reservations_mutex;
std::map<void*, size_t>& reservations()
{
    static std::map<void*, size_t> map;
    return map;
}

int host_protection(int kind)
{
    switch (kind) {
    case 0: return PROT_NONE;
    case 1: return PROT_READ;
    case 2: return PROT_READ | PROT_WRITE;
    default: return -1;
    }
}

} // namespace

void* page_reserve(void* address_hint, size_t size)
{
    if (size == 0) {
        set_errno(GUEST_EINVAL);
        return nullptr;
    }
    void* start = mmap(address_hint, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (start == MAP_FAILED) {
        set_errno_from_host();
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(reservations_mutex);
    reservations()[start] = size;
    return start;
}

int page_commit(void* address, size_t size, int protection)
{
    int host = host_protection(protection);
    if (host < 0) {
        set_errno(GUEST_EINVAL);
        return -1;
    }
    if (mprotect(address, size, host) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

int page_decommit(void* address, size_t size)
{
    // Give the pages back to the host (their contents read as zero when committed again)
    // and make them inaccessible; the range stays reserved.
    if (madvise(address, size, MADV_DONTNEED) != 0 || mprotect(address, size, PROT_NONE) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

int page_release(void* start)
{
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(reservations_mutex);
        auto found = reservations().find(start);
        if (found == reservations().end()) {
            set_errno(GUEST_EINVAL);
            return -1;
        }
        size = found->second;
        reservations().erase(found);
    }
    if (munmap(start, size) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

size_t get_page_size()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace ruk::libc

// Translations that follow the guest's writes (see code_watch.h).
#include "vm/codegen/code_watch.h"

#include <atomic>

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "platform/log.h"
#include "vm/memory/memory.h"

namespace ruk::vm {

namespace {

// Pages of the largest guest space (2 GiB of 4 KiB pages); larger host pages need fewer.
constexpr uint32_t max_pages = 524288;

// The records translated from one host page, and the context they belong to.
struct page_records {
    instruction_record** items;
    uint32_t count;
    uint32_t capacity;
    codegen_context* owner;
};

std::atomic<uint8_t> g_watched[max_pages];
std::atomic<uint32_t> g_generation[max_pages];
page_records g_records[max_pages];

std::atomic<const void*> g_retired_handler{nullptr};
std::atomic<uint64_t> g_fault_count{0};
std::atomic<uint64_t> g_retired_count{0};

// The spin lock of the page lists, the watch state and the host protection of watched
// pages. Held only for short stretches that never write guest memory, so the fault hook
// can wait for it; a thread that faults while holding it is not one of ours to handle.
std::atomic<bool> g_lock{false};
thread_local bool t_holding = false;
// The last address this thread was let through without a watched page behind it: a
// second fault there is a real one.
thread_local void* t_passed = nullptr;

struct spin_scope {
    spin_scope()
    {
        while (g_lock.exchange(true, std::memory_order_acquire)) {
            while (g_lock.load(std::memory_order_relaxed)) {
                __builtin_ia32_pause();
            }
        }
        t_holding = true;
    }
    ~spin_scope()
    {
        t_holding = false;
        g_lock.store(false, std::memory_order_release);
    }
    spin_scope(const spin_scope&) = delete;
    spin_scope& operator=(const spin_scope&) = delete;
};

uint32_t page_shift()
{
    return g_memory_page_view.page_shift;
}

uint64_t page_total()
{
    uint64_t pages = g_memory_page_view.usable_size >> page_shift();
    return pages < max_pages ? pages : max_pages;
}

// The page number of a host address in the reservation; false outside it.
bool page_of_host(const void* address, uint64_t* page)
{
    if (g_memory_base == nullptr || g_memory_page_view.usable_size == 0) {
        return false;
    }
    auto value = reinterpret_cast<uintptr_t>(address);
    auto start = reinterpret_cast<uintptr_t>(g_memory_base);
    if (value < start) {
        return false;
    }
    uint64_t number = (value - start) >> page_shift();
    if (number >= page_total()) {
        return false;
    }
    *page = number;
    return true;
}

uint8_t* host_of_page(uint64_t page)
{
    return g_memory_base + (page << page_shift());
}

uint8_t* host_of_guest(codegen_context* context, uint32_t address)
{
    return context->memory_base + static_cast<int32_t>(address);
}

bool guest_writable(uint64_t page)
{
    return memory_is_accessible(host_of_page(page), 1, true);
}

// Write protection of a page with records (under the lock).
void watch_locked(uint64_t page)
{
    // Without the handler library no record can run, so there is nothing to retire.
    if (g_watched[page].load(std::memory_order_relaxed) != 0 || !guest_writable(page) ||
        g_retired_handler.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    // Marked first: a write that faults once the protection is on must find the mark (the
    // fault hook reads it without the lock).
    g_watched[page].store(1, std::memory_order_release);
    if (libc::page_commit(host_of_page(page), size_t{1} << page_shift(), PAGE_PROTECTION_READ) == 0) {
        return;
    }
    g_watched[page].store(0, std::memory_order_release);
    // The host refused (its limit of mappings reached): writes to this page go unseen.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
        LOG_W("cannot write-protect code at %p: later changes to it may not be seen\n",
              static_cast<void*>(host_of_page(page)));
    }
}

// Ends the watch of a page; `restore` gives the guest its write access back (not when
// the memory manager is about to change the page itself).
void unwatch_locked(uint64_t page, bool restore)
{
    if (g_watched[page].load(std::memory_order_relaxed) == 0) {
        return;
    }
    g_watched[page].store(0, std::memory_order_release);
    if (restore && guest_writable(page)) {
        libc::page_commit(host_of_page(page), size_t{1} << page_shift(), PAGE_PROTECTION_READWRITE);
    }
}

void retire_record(instruction_record* record, const void* retired)
{
    auto handler = std::atomic_ref<const void*>(record->handler);
    if (handler.load(std::memory_order_relaxed) != retired) {
        handler.store(retired, std::memory_order_release);
        g_retired_count.fetch_add(1, std::memory_order_relaxed);
    }
}

// Retires every record of a page and moves its generation on (under the lock). Safe in
// the signal handler: no allocation, no call but stores.
void retire_page_locked(uint64_t page)
{
    g_generation[page].fetch_add(1, std::memory_order_acq_rel);
    page_records& list = g_records[page];
    const void* retired = g_retired_handler.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < list.count; ++i) {
        retire_record(list.items[i], retired);
    }
    list.count = 0;
}

// Adds a record to a page's list (under the lock); retired entries make room first.
void append_locked(codegen_context* context, uint64_t page, instruction_record* record)
{
    page_records& list = g_records[page];
    if (list.owner != context) {
        // A page freed by one process and given to another: the old records are gone.
        list.count = 0;
        list.owner = context;
    }
    // A record bound in place is listed again with the one behind it: the last two
    // entries are where it would be.
    for (uint32_t i = list.count > 2 ? list.count - 2 : 0; i < list.count; ++i) {
        if (list.items[i] == record) {
            return;
        }
    }
    if (list.count == list.capacity) {
        const void* retired = g_retired_handler.load(std::memory_order_relaxed);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < list.count; ++i) {
            if (std::atomic_ref<const void*>(list.items[i]->handler).load(std::memory_order_relaxed) != retired) {
                list.items[kept++] = list.items[i];
            }
        }
        list.count = kept;
    }
    if (list.count == list.capacity) {
        uint32_t capacity = list.capacity == 0 ? 16 : list.capacity * 2;
        auto* items = static_cast<instruction_record**>(libc::realloc(list.items, sizeof(instruction_record*) * capacity));
        if (items == nullptr) {
            // Without room the record cannot be followed: it is not used at all.
            retire_record(record, g_retired_handler.load(std::memory_order_relaxed));
            return;
        }
        list.items = items;
        list.capacity = capacity;
    }
    list.items[list.count++] = record;
    watch_locked(page);
}

// Retires and unwatches the pages of host [start, start + size).
void drop_range(const uint8_t* start, size_t size, bool restore)
{
    if (size == 0) {
        return;
    }
    uint64_t first = 0;
    uint64_t last = 0;
    const uint8_t* base = g_memory_base;
    if (base == nullptr || g_memory_page_view.usable_size == 0) {
        return;
    }
    // Cut the range to the reservation.
    uintptr_t low = reinterpret_cast<uintptr_t>(start);
    uintptr_t high = low + size - 1;
    uintptr_t reservation_low = reinterpret_cast<uintptr_t>(base);
    uintptr_t reservation_high = reservation_low + (page_total() << page_shift()) - 1;
    if (high < low || high < reservation_low || low > reservation_high) {
        return;
    }
    low = low < reservation_low ? reservation_low : low;
    high = high > reservation_high ? reservation_high : high;
    page_of_host(reinterpret_cast<const void*>(low), &first);
    page_of_host(reinterpret_cast<const void*>(high), &last);
    spin_scope lock;
    for (uint64_t page = first; page <= last; ++page) {
        if (g_records[page].count != 0 || g_watched[page].load(std::memory_order_relaxed) != 0) {
            retire_page_locked(page);
            unwatch_locked(page, restore);
        }
    }
}

} // namespace

void code_watch_set_retired_handler(const void* handler)
{
    g_retired_handler.store(handler, std::memory_order_release);
}

const void* code_watch_retired_handler()
{
    return g_retired_handler.load(std::memory_order_acquire);
}

bool code_watch_is_retired(const instruction_record* record)
{
    const void* retired = g_retired_handler.load(std::memory_order_relaxed);
    return retired != nullptr &&
           std::atomic_ref<const void* const>(record->handler).load(std::memory_order_acquire) == retired;
}

bool code_watch_begin(codegen_context* context, code_watch_pages* pages, uint32_t address, uint32_t length)
{
    if (length == 0) {
        length = 1;
    }
    uint64_t first = 0;
    uint64_t last = 0;
    const uint8_t* start = host_of_guest(context, address);
    if (!page_of_host(start, &first) || !page_of_host(start + (length - 1), &last)) {
        return false;
    }
    for (uint64_t page = first; page <= last; ++page) {
        bool known = false;
        for (uint32_t i = 0; i < pages->count; ++i) {
            known = known || pages->page[i] == page;
        }
        if (known) {
            continue;
        }
        if (pages->count == code_watch_pages::capacity) {
            return false;
        }
        spin_scope lock;
        pages->page[pages->count] = static_cast<uint32_t>(page);
        pages->generation[pages->count] = g_generation[page].load(std::memory_order_acquire);
        ++pages->count;
        watch_locked(page);
    }
    return true;
}

bool code_watch_commit(codegen_context* context, const code_watch_pages* pages, instruction_record* const* records,
                       uint32_t count)
{
    spin_scope lock;
    bool unchanged = true;
    for (uint32_t i = 0; i < pages->count; ++i) {
        unchanged = unchanged && g_generation[pages->page[i]].load(std::memory_order_acquire) == pages->generation[i];
    }
    const void* retired = g_retired_handler.load(std::memory_order_relaxed);
    if (!unchanged) {
        for (uint32_t i = 0; i < count; ++i) {
            if (records[i] != nullptr) {
                retire_record(records[i], retired);
            }
        }
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        instruction_record* record = records[i];
        if (record == nullptr || record->length == 0) {
            continue;
        }
        // The span of the record's bytes, with those of the instruction behind it when a
        // fused handler may run both.
        uint32_t end = record->eip + record->length;
        instruction_record* behind = record + 1;
        if (record->next == behind && behind->eip == end && behind->operation != 0 && behind->length != 0) {
            end += behind->length;
        }
        uint64_t first = 0;
        uint64_t last = 0;
        const uint8_t* start = host_of_guest(context, record->eip);
        if (!page_of_host(start, &first) || !page_of_host(start + (end - record->eip - 1), &last)) {
            continue;
        }
        for (uint64_t page = first; page <= last; ++page) {
            append_locked(context, page, record);
        }
    }
    return true;
}

bool code_watch_bind_line(codegen_context* context, instruction_record* head, const void* expected,
                          const void* handler, instruction_record* const* line, uint32_t count)
{
    spin_scope lock;
    const void* retired = g_retired_handler.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i) {
        if (std::atomic_ref<const void*>(line[i]->handler).load(std::memory_order_relaxed) == retired) {
            return false;
        }
    }
    uint64_t listed = UINT64_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        const instruction_record* record = line[i];
        if (record->length == 0) {
            continue;
        }
        uint64_t first = 0;
        uint64_t last = 0;
        const uint8_t* start = host_of_guest(context, record->eip);
        if (!page_of_host(start, &first) || !page_of_host(start + (record->length - 1), &last)) {
            return false;
        }
        for (uint64_t page = first; page <= last; ++page) {
            if (page != listed) {
                append_locked(context, page, head);
                listed = page;
            }
        }
    }
    // Listing may have failed for want of memory, which retires the head.
    return std::atomic_ref<const void*>(head->handler).compare_exchange_strong(expected, handler,
                                                                              std::memory_order_acq_rel);
}

void code_watch_retire_range(codegen_context* context, uint32_t address, uint32_t size)
{
    if (context == nullptr || size == 0) {
        return;
    }
    drop_range(host_of_guest(context, address), size, true);
}

void code_watch_prepare_host_write(void* host_address, size_t size)
{
    uint64_t first = 0;
    uint64_t last = 0;
    auto* start = static_cast<uint8_t*>(host_address);
    if (size == 0 || !page_of_host(start, &first)) {
        return;
    }
    if (!page_of_host(start + (size - 1), &last)) {
        last = page_total() - 1;
    }
    for (uint64_t page = first; page <= last; ++page) {
        if (g_watched[page].load(std::memory_order_acquire) != 0) {
            spin_scope lock;
            retire_page_locked(page);
            unwatch_locked(page, true);
        }
    }
}

void code_watch_release(void* host_address, size_t size)
{
    drop_range(static_cast<const uint8_t*>(host_address), size, false);
}

void code_watch_forget(codegen_context* context)
{
    spin_scope lock;
    uint64_t total = page_total();
    for (uint64_t page = 0; page < total; ++page) {
        page_records& list = g_records[page];
        if (list.owner != context) {
            continue;
        }
        unwatch_locked(page, true);
        libc::free(list.items);
        list = page_records{};
    }
}

bool code_watch_write_fault(void* host_address)
{
    uint64_t page = 0;
    if (!page_of_host(host_address, &page) || t_holding) {
        return false;
    }
    if (g_watched[page].load(std::memory_order_acquire) == 0 && !guest_writable(page)) {
        return false;
    }
    spin_scope lock;
    if (g_watched[page].load(std::memory_order_relaxed) != 0) {
        retire_page_locked(page);
        unwatch_locked(page, true);
        g_fault_count.fetch_add(1, std::memory_order_relaxed);
        t_passed = nullptr;
        return true;
    }
    // Not watched now, though the page was read-only when the write faulted: another
    // thread lifted the protection in between, and the write is let through once more. A
    // second such fault at the same place is the guest's own.
    if (t_passed == host_address) {
        t_passed = nullptr;
        return false;
    }
    t_passed = host_address;
    return true;
}

uint64_t code_watch_fault_count()
{
    return g_fault_count.load(std::memory_order_relaxed);
}

uint64_t code_watch_retired_count()
{
    return g_retired_count.load(std::memory_order_relaxed);
}

} // namespace ruk::vm

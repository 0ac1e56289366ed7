// Translations that follow the guest's writes.
//
// Every host page of the guest reservation that holds bytes of translated instructions is
// write-protected on the host (when the guest may write it at all) and keeps the list of
// the records translated from it. A write to such a page faults; the fault hook retires
// the page's records (their handler becomes x86inst_retired, which leaves threaded code
// at the record's address), lifts the protection and lets the write run again. The run
// loop then translates the new bytes when control reaches them. Pages without code are
// never protected, so their writes cost nothing.
//
// Records are never freed while their context lives: a thread that is inside a retired
// record finishes that one instruction and leaves at the next. A page also counts its
// writes (a generation), so that a translation decoded while the guest wrote the page
// is noticed before it is published: the builder starts watching a page before reading
// its bytes and commits the records only if the page's generation did not move.
//
// The hook and the builders share one short spin lock; nothing under it writes guest
// memory, and the hook itself only reads the page lists, stores handlers and calls
// mprotect, which is safe in a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

struct codegen_context;
struct instruction_record;

// The pages a translation in progress reads, with their generations when watching began.
struct code_watch_pages {
    static constexpr uint32_t capacity = 6;
    uint32_t count = 0;
    uint32_t page[capacity];       // host page numbers in the reservation
    uint32_t generation[capacity];
};

// The handler of retired records (the bound x86inst_retired; NULL without the handler
// library). Set once when the library is loaded.
void code_watch_set_retired_handler(const void* handler);
const void* code_watch_retired_handler();
// Whether a record's translation was dropped.
bool code_watch_is_retired(const instruction_record* record);

// Starts watching the pages of guest [address, address + length) of the context's process
// before their bytes are read, adding them to `pages`; false when `pages` is full (the
// caller then reads no further) or the range lies outside the reservation.
bool code_watch_begin(codegen_context* context, code_watch_pages* pages, uint32_t address, uint32_t length);

// After the records of a translation are bound: when none of `pages` was written since
// watching began, enters each record under the pages its bytes lie in (and, for a record
// followed in memory by the next instruction it may be fused with, that instruction's
// pages too) and returns true. Otherwise the records are retired and false returned; the
// caller translates again.
bool code_watch_commit(codegen_context* context, const code_watch_pages* pages, instruction_record* const* records,
                       uint32_t count);

// Binds `head`, the first of the consecutive records `line[0 .. count)`, to `handler`
// (code that runs the whole line) in place of `expected`, unless one of the line's records
// was retired meanwhile. `head` is listed under the pages of every instruction of the
// line, so that a write to any of them retires it. False when nothing was bound.
bool code_watch_bind_line(codegen_context* context, instruction_record* head, const void* expected,
                          const void* handler, instruction_record* const* line, uint32_t count);

// Retires the records translated from guest [address, address + size) of the context's
// process and lifts the write protection of those pages (FlushInstructionCache,
// VirtualProtect to an executable protection).
void code_watch_retire_range(codegen_context* context, uint32_t address, uint32_t size);

// Before host code lets the host kernel write guest memory (a file read into a guest
// buffer): the kernel reports a write-protected page as an error instead of faulting,
// so the pages of the range give up their translations first.
void code_watch_prepare_host_write(void* host_address, size_t size);

// The memory manager is about to decommit or free host [address, address + size): the
// pages' records are retired and their watch ends; the manager sets the protection.
void code_watch_release(void* host_address, size_t size);

// Drops the page lists of a context that is destroyed.
void code_watch_forget(codegen_context* context);

// The fault hook (SIGSEGV on a host address): true when the fault was a write to a
// watched page, now writable again, so that the faulting instruction can run again.
bool code_watch_write_fault(void* host_address);

// Counters for tests and benchmarks: write faults taken and records retired so far.
uint64_t code_watch_fault_count();
uint64_t code_watch_retired_count();

} // namespace ruk::vm

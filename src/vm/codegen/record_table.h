// The table from guest address to instruction record that opmill's indirect-branch lookup
// reads: one 8-byte slot per guest address, 32 GiB of address space mapped read-only
// without backing, so that any slot can be read; a part of 64 KiB of guest addresses is
// made writable (committed) before its first slot is written, and only the host pages of
// slots that were written are ever resident. A slot holds its record's
// address minus that of the table's miss record, which lies just below the table: an
// empty slot (zero, as untouched memory reads) names the miss record, whose handler leaves
// threaded code at the target. The lookup is thus one load and an add, with no test and
// no flags touched. The table lives in host memory outside the guest reservation, and
// every 32-bit guest address indexes inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

#include "ruk/opmill_contract.h"
#include "vm/codegen/instruction_record.h"

namespace ruk::vm {

// The page of the mapping below the table that holds the miss record at its end.
constexpr size_t RECORD_TABLE_HEADER_BYTES = 4096;
constexpr size_t RECORD_TABLE_BYTES = (size_t{1} << 32) * sizeof(uintptr_t);
// The slots made writable at once: those of 64 KiB of guest addresses.
constexpr size_t RECORD_TABLE_PART_BYTES = 65536 * sizeof(uintptr_t);
static_assert(RECORD_TABLE_HEADER_BYTES >= opmill::RECORD_TABLE_MISS);

// The miss record of a table.
inline instruction_record* record_table_miss(uintptr_t* table)
{
    return reinterpret_cast<instruction_record*>(reinterpret_cast<uint8_t*>(table) - opmill::RECORD_TABLE_MISS);
}

// A fresh table whose miss record runs `miss_handler`; NULL when it cannot be reserved.
inline uintptr_t* record_table_map(const void* miss_handler)
{
    void* mapping = mmap(nullptr, RECORD_TABLE_HEADER_BYTES + RECORD_TABLE_BYTES, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    auto* table = reinterpret_cast<uintptr_t*>(static_cast<uint8_t*>(mapping) + RECORD_TABLE_HEADER_BYTES);
    // The miss record is written once, then read-only like the rest.
    if (mprotect(mapping, RECORD_TABLE_HEADER_BYTES, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, RECORD_TABLE_HEADER_BYTES + RECORD_TABLE_BYTES);
        return nullptr;
    }
    record_table_miss(table)->handler = miss_handler;
    mprotect(mapping, RECORD_TABLE_HEADER_BYTES, PROT_READ);
    return table;
}

inline void record_table_unmap(uintptr_t* table)
{
    if (table != nullptr) {
        munmap(reinterpret_cast<uint8_t*>(table) - RECORD_TABLE_HEADER_BYTES,
               RECORD_TABLE_HEADER_BYTES + RECORD_TABLE_BYTES);
    }
}

// Makes the slots of the 64 KiB of guest addresses around `address` writable; false when
// the host refuses.
inline bool record_table_make_writable(uintptr_t* table, uint32_t address)
{
    return mprotect(table + (address & 0xFFFF0000u), RECORD_TABLE_PART_BYTES, PROT_READ | PROT_WRITE) == 0;
}

// What a slot of `table` holds for `record` (NULL: none), and the record a slot names
// (NULL for an empty one).
inline uintptr_t record_table_value(uintptr_t* table, const instruction_record* record)
{
    return record != nullptr
               ? reinterpret_cast<uintptr_t>(record) - reinterpret_cast<uintptr_t>(record_table_miss(table))
               : 0;
}
inline instruction_record* record_table_record(uintptr_t* table, uintptr_t value)
{
    return value != 0 ? reinterpret_cast<instruction_record*>(reinterpret_cast<uintptr_t>(record_table_miss(table)) + value)
                      : nullptr;
}

} // namespace ruk::vm

// The driver of static code discovery: the order of the passes, their seeds (entry point
// and exports) and the result list.
//
// Every byte of the executable sections starts with all the roles it could play; each
// pass removes roles or decides bytes, and the last two sweeps settle whatever is left as
// data or as code.
#include "vm/codegen/disasm/disasm.h"

#include "platform/libc.h"
#include "vm/codegen/disasm/disasm_internal.h"
#include "platform/log.h"

#include <initializer_list>

namespace ruk::vm {

namespace {

// Turns a mapped image into a sorted list of instruction offsets. Everything runs on one
// disasm_context: marking opens the executable bytes, decoding strikes out impossible starts and
// links predecessors, and following the entry point and exports decides what they reach. A full
// run then adds the heuristic passes and a check that only logs, while a reachable-only run stops
// after the seeds. The list is collected from the records before the context is released, so it
// outlives them. OPEN_ROLES holds the three roles every executable byte begins with; index,
// padding and address roles are added separately.
constexpr uint32_t OPEN_ROLES = DISASM_START | DISASM_BODY | DISASM_DATA;

// Filler length at every offset of [start, end), reading no byte at or after `end`: the
// same greedy parse as disasm_padding_length, computed from the right so that long runs
// of filler cost linear time.
uint32_t* filler_lengths(const uint8_t* image, uint32_t start, uint32_t end)
{
    const uint32_t size = end - start;
    // The caller frees the array. The spare zeroed slots past the end let lengths[i + step] be
    // read when a pattern ends exactly at `end`.
    auto* lengths = static_cast<uint32_t*>(libc::malloc((uint64_t{size} + 8) * sizeof(uint32_t)));
    if (lengths == nullptr) {
        return nullptr;
    }
    for (uint32_t k = 0; k < 8; ++k) {
        lengths[size + k] = 0;
    }
    // Past the end this yields -1, which equals no pattern byte, so a pattern cut off by `end`
    // never matches.
    auto at = [&](uint32_t index) { return index < size ? int{image[start + index]} : -1; };
    auto is = [&](uint32_t index, std::initializer_list<int> pattern) {
        for (int value : pattern) {
            if (at(index++) != value) {
                return false;
            }
        }
        return true;
    };
    // Going from right to left, the length at i + step is already known when i needs it. For the
    // bytes 00 00 00 90 the result is 3, 3, 1, 1: offset 0 takes a pair and then the lone zero at
    // offset 2, while offset 1 takes a pair and then the 90.
    for (uint32_t i = size; i-- > 0;) {
        uint32_t step = 0;
        if (is(i, {0x00, 0x00})) {
            step = 2;
        } else if (at(i) == 0x00) {
            // A zero without a second one ends the run, so whatever filler follows is not added.
            // The pair has to be tested before this case.
            lengths[i] = 1;
            continue;
        } else if (is(i, {0x8B, 0xFF})) {
            step = 2;
        } else if (is(i, {0x8D, 0x49, 0x00})) {
            step = 3;
        } else if (is(i, {0x8D, 0x64, 0x24, 0x00})) {
            step = 4;
        } else if (is(i, {0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00})) {
            step = 7;
        } else if (at(i) == 0x90 || at(i) == 0xCC) {
            step = 1;
        }
        lengths[i] = step != 0 ? step + lengths[i + step] : 0;
    }
    return lengths;
}

} // namespace

int disasm_mark_sections(disasm_context* context)
{
    for (uint32_t s = 0; s < context->exec_section_count; ++s) {
        const disasm_section section = context->exec_sections[s];
        uint32_t* lengths = filler_lengths(context->image, section.start, section.end);
        if (lengths == nullptr) {
            LOG_E("failed to allocate filler lengths for 0x%08x bytes\n", section.end - section.start);
            return -1;
        }
        // A filler run that starts off a 16-byte boundary and ends on a 4-byte boundary may
        // be padding; runs overlap, so keep how far the padding reaches.
        uint64_t reach = 0;
        // Flags are only ORed in, because an address found at an earlier offset may already have
        // marked this byte.
        for (uint32_t i = section.start; i < section.end; ++i) {
            disasm_byte* record = disasm_record(context, i);
            // An aligned offset starts no padding of its own but can still be covered by an
            // earlier run. With 3 filler bytes at 0x100D the run ends at 0x1010, a multiple of 4,
            // so 0x100D to 0x100F become possible padding.
            const uint32_t filler = i % 16 == 0 ? 0 : lengths[i - section.start];
            record->flags |= OPEN_ROLES | DISASM_INDEX;
            if (filler != 0 && (uint64_t{i} + filler) % 4 == 0 && uint64_t{i} + filler > reach) {
                reach = uint64_t{i} + filler;
            }
            if (i < reach) {
                record->flags |= DISASM_PADDING;
            }
            uint32_t value = 0;
            // Tried at every offset, not just aligned ones, so the four-byte candidates may
            // overlap.
            if (disasm_read(context, i, &value, 4) && disasm_in_code_section(context, value)) {
                for (uint32_t k = 0; k < 4; ++k) {
                    // The four bytes may run over the end of the section, and bytes outside
                    // executable sections must stay decided data.
                    if (disasm_in_exec_section(context, uint64_t{i} + k)) {
                        disasm_record(context, i + k)->flags |= DISASM_ADDRESS;
                    }
                }
            }
        }
        libc::free(lengths);
    }
    return 0;
}

int disasm_decode_code_range(disasm_context* context)
{
    // Offsets are decoded one by one rather than instruction by instruction, so overlapping
    // decodings coexist until later passes choose between them.
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        if (disasm_decode_at(context, p) < 0) {
            disasm_record(context, p)->flags &= ~DISASM_START;
        }
    }
    return disasm_link_predecessors(context);
}

namespace {

void follow_exports(disasm_context* context)
{
    uint32_t count = 0;
    uint32_t functions = 0;
    // The sum is 64-bit so that a huge count cannot wrap: 0x40000000 entries times 4 would be 0 in
    // 32 bits and pass the check.
    if (!disasm_read(context, uint64_t{context->export_rva} + 0x14, &count, 4) ||
        !disasm_read(context, uint64_t{context->export_rva} + 0x1C, &functions, 4) ||
        uint64_t{functions} + uint64_t{count} * 4 > context->image_size) {
        LOG_W("export table of \"%S\" outside the image\n", context->name);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The result is ignored, since an export need not be code.
        disasm_follow(context, disasm_read_u32(context, uint64_t{functions} + 4 * i));
    }
}

// Changes no record. Bytes past the code range read as plain data without a kind, so an
// instruction or data item running over the end is logged too.
void verify(disasm_context* context)
{
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        const uint32_t flags = disasm_flags(context, p);
        const uint32_t roles = disasm_roles(flags);
        if (roles == DISASM_START) {
            const uint32_t length = disasm_length(flags);
            for (uint32_t i = 1; i < length; ++i) {
                if (disasm_roles(disasm_flags(context, p + i)) != DISASM_BODY) {
                    LOG_E("error @ 0x%08x\n", p + i);
                }
            }
        } else if (roles == DISASM_DATA) {
            const uint32_t kind = disasm_data_kind(flags);
            if (kind >= DISASM_KIND_WORD && kind <= DISASM_KIND_BCD80) {
                for (uint32_t i = 1; i < disasm_kind_size(kind); ++i) {
                    if (disasm_data_kind(disasm_flags(context, p + i)) != DISASM_KIND_CONTINUATION) {
                        LOG_E("error @ 0x%08x\n", p + i);
                    }
                }
            }
        }
    }
}

// Lists the runs of undecided bytes left in the executable sections; a run that reaches
// the end of its section is listed too.
void log_remaining(disasm_context* context)
{
    LOG_D("remaining:\n");
    bool any = false;
    for (uint32_t s = 0; s < context->exec_section_count; ++s) {
        const disasm_section section = context->exec_sections[s];
        uint32_t run = DISASM_NONE;
        // One step past the last byte counts as closed, which flushes an open run. If 0x1005 to
        // 0x1007 are open, the run is logged at p = 0x1008 as 3 bytes. A byte with no role left
        // counts as open as well.
        for (uint64_t p = section.start; p <= section.end; ++p) {
            const bool open = p < section.end && !disasm_is_decided(disasm_flags(context, static_cast<uint32_t>(p)));
            if (open && run == DISASM_NONE) {
                run = static_cast<uint32_t>(p);
            } else if (!open && run != DISASM_NONE) {
                LOG_D("  0x%08x-0x%08x (%d bytes)\n", run, static_cast<uint32_t>(p - 1), static_cast<int>(p - run));
                any = true;
                run = DISASM_NONE;
            }
        }
    }
    if (!any) {
        LOG_D("  (none)\n");
    }
}

int32_t collect(disasm_context* context, uint32_t** out_list, bool reachable_only)
{
    // After a reachable-only run untouched bytes still carry the start role among others, so only
    // a sole start role proves that code was reached. The full run also accepts starts that are
    // still ambiguous.
    auto qualifies = [&](uint32_t flags) {
        return reachable_only ? disasm_roles(flags) == DISASM_START : (flags & DISASM_START) != 0;
    };
    const uint32_t count = context->record_end - context->record_start;
    uint32_t found = 0;
    // Counting first gives the exact allocation; the second loop must use the same test or it
    // would overrun the list. Offsets come out in ascending order.
    for (uint32_t i = 0; i < count; ++i) {
        found += qualifies(context->records[i].flags) ? 1 : 0;
    }
    if (found == 0) {
        return 0;
    }
    auto* list = static_cast<uint32_t*>(libc::malloc(uint64_t{found} * sizeof(uint32_t)));
    if (list == nullptr) {
        LOG_E("failed to allocate the list of %u instructions\n", found);
        return 0;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (qualifies(context->records[i].flags)) {
            list[n++] = context->record_start + i;
        }
    }
    *out_list = list;
    return static_cast<int32_t>(found);
}

} // namespace

// Returns the number of offsets and hands the list to the caller. A result of 0 leaves the list
// null and covers both failure and an image without qualifying instructions.
int32_t disasm_image(const uint8_t* image, uint32_t image_size, const char16_t* name, uint32_t** out_list,
                     bool reachable_only)
{
    if (out_list == nullptr) {
        LOG_E("no list to fill\n");
        return 0;
    }
    *out_list = nullptr;
    disasm_context context;
    if (name == nullptr) {
        name = u"";
    }
    if (disasm_context_init(&context, image, image_size) != 0) {
        LOG_E("failed to set up code discovery of \"%S\"\n", name);
        return 0;
    }
    context.name = name;

    LOG_D("Marking executable sections ...\n");
    if (disasm_mark_sections(&context) != 0) {
        disasm_context_release(&context);
        return 0;
    }
    LOG_D("done.\n");
    disasm_progress(&context);

    LOG_D("Decoding from code base address (0x%08x) ...\n", context.code_start);
    if (disasm_decode_code_range(&context) != 0) {
        disasm_context_release(&context);
        return 0;
    }
    LOG_D("done.\n");
    disasm_progress(&context);

    LOG_D("Fixing codes from the entry point (0x%08x) ...\n", context.entry_point);
    // A bad entry point is only a warning, as exports and the heuristic passes can still find
    // code.
    if (!disasm_follow(&context, context.entry_point)) {
        LOG_W("entry point 0x%08x of \"%S\" is no instruction\n", context.entry_point, name);
    }
    LOG_D("done.\n");
    disasm_progress(&context);

    if (context.export_size != 0) {
        LOG_D("Fixing export functions ...\n");
        follow_exports(&context);
        LOG_D("done.\n");
        disasm_progress(&context);
    }

    if (!reachable_only) {
        if (disasm_has_borland_stub(&context)) {
            LOG_D("Searching Borland C++ IDs ...\n");
            disasm_search_borland_ids(&context);
            LOG_D("done.\n");
            disasm_progress(&context);
        }
        struct pass {
            const char* name;
            void (*run)(disasm_context*);
        };
        // Order matters: the passes share the records, and each sees what the earlier ones
        // decided. The data sweep comes before the code sweep, so it has first claim on the
        // leftovers.
        static const pass passes[] = {
            {"Searching SEH handlers ...\n", disasm_search_seh_handlers},
            {"Estimating indirect branches ...\n", disasm_estimate_jump_tables},
            {"Searching specific patterns ...\n", disasm_search_patterns},
            {"Estimating padding bytes ...\n", disasm_estimate_padding},
            {"Fixing leading / trailing bytes ...\n", disasm_fix_leading_trailing},
            {"Searching strings ...\n", disasm_search_strings},
            {"Fixing unknown bytes as data ...\n", disasm_fix_unknown_as_data},
            {"Fixing unknown bytes as code ...\n", disasm_fix_unknown_as_code},
        };
        for (const pass& step : passes) {
            LOG_D("%s", step.name);
            step.run(&context);
            LOG_D("done.\n");
            disasm_progress(&context);
        }

        LOG_D("Verifying results ...\n");
        verify(&context);
        LOG_D("done.\n");
        disasm_progress(&context);
        log_remaining(&context);
    }

    // An overlap does not discard the result; the list is still returned.
    if (context.conflict != DISASM_NONE) {
        LOG_W("code of \"%S\" overlaps itself at 0x%08x\n", name, context.conflict);
    }
    const int32_t count = collect(&context, out_list, reachable_only);
    disasm_context_release(&context);
    return count;
}

} // namespace ruk::vm

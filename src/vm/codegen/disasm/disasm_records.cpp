// The records of static code discovery and the primitives every pass builds on:
// deciding code along a path, checking that a path is plausible code, unlinking records
// that stop being code, settling filler, and the backward search over predecessors.
//
// Paths, call graphs and predecessor chains can be as long as the code section, so every
// walk here keeps its own work list instead of recursing on the host stack.
#include "platform/libc.h"
#include "vm/codegen/disasm/disasm_internal.h"
#include "platform/log.h"
#include "vm/module_image.h"

#include <unordered_set>
#include <vector>

namespace ruk::vm {

namespace {

constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
// The NT headers must start within this distance of the image base.
constexpr uint32_t MAX_NT_OFFSET = 0x10000;
constexpr uint32_t NT_HEADERS_SIZE = 248; // signature, file header, PE32 optional header
constexpr uint16_t PE32_MAGIC = 0x10B;
// Largest code range discovery works on (records cost about 25 bytes per byte).
constexpr uint32_t MAX_CODE_RANGE = 64u << 20;

uint32_t read_u32(const uint8_t* p)
{
    uint32_t value;
    libc::memcpy(&value, p, sizeof value);
    return value;
}

uint16_t read_u16(const uint8_t* p)
{
    uint16_t value;
    libc::memcpy(&value, p, sizeof value);
    return value;
}

// Last 4-byte immediate and displacement of an instruction: how many of its final bytes
// may overlap a dword already decided as data.
uint32_t overlap_tail(uint32_t flags)
{
    const uint32_t imm = (flags >> DISASM_IMM_SHIFT) & 7;
    const uint32_t disp = (flags >> DISASM_DISP_SHIFT) & 7;
    return (imm == 3 ? 4 : 0) + (disp == 3 ? 4 : 0);
}

// Whether the byte at position i of an instruction's overlappable tail may be `flags`.
bool tail_acceptable(uint32_t flags, uint32_t i)
{
    if ((flags & DISASM_BODY) != 0) {
        return true;
    }
    if (disasm_roles(flags) != DISASM_DATA) {
        return false;
    }
    const uint32_t kind = disasm_data_kind(flags);
    return i % 4 == 0 ? kind == DISASM_KIND_DWORD || kind == DISASM_KIND_FLOAT : kind == DISASM_KIND_CONTINUATION;
}

// Whether the instruction at `offset` (length `length`, tail `tail`) can become code over
// the bytes that follow it.
bool body_acceptable(disasm_context* context, uint32_t offset, uint32_t length, uint32_t tail)
{
    const uint32_t plain_end = length > tail ? length - tail : 1;
    for (uint32_t j = 1; j < plain_end; ++j) {
        if ((disasm_flags(context, offset + j) & DISASM_BODY) == 0) {
            return false;
        }
    }
    for (uint32_t i = 0; i < tail && length >= tail; ++i) {
        if (!tail_acceptable(disasm_flags(context, offset + length - tail + i), i)) {
            return false;
        }
    }
    return true;
}

} // namespace

uint32_t disasm_kind_size(uint32_t kind)
{
    switch (kind) {
    case DISASM_KIND_BYTE: return 1;
    case DISASM_KIND_WORD: return 2;
    case DISASM_KIND_DWORD: case DISASM_KIND_FLOAT: return 4;
    case DISASM_KIND_QWORD: case DISASM_KIND_DOUBLE: return 8;
    case DISASM_KIND_REAL80: case DISASM_KIND_BCD80: return 10;
    default: return 0;
    }
}

uint32_t disasm_length(uint32_t flags)
{
    static constexpr uint32_t sizes[8] = {0, 1, 2, 4, 8, 0, 0, 0};
    return (flags & DISASM_PREFIX_MASK) + ((flags >> DISASM_OPCODE_SHIFT) & 3) +
           ((flags >> DISASM_MODRM_SHIFT) & 3) + sizes[(flags >> DISASM_DISP_SHIFT) & 7] +
           sizes[(flags >> DISASM_IMM_SHIFT) & 7];
}

bool disasm_in_exec_section(const disasm_context* context, uint64_t offset)
{
    if (offset < context->record_start || offset >= context->record_end) {
        return false;
    }
    const uint64_t index = offset - context->record_start;
    return (context->exec_map[index >> 3] >> (index & 7) & 1) != 0;
}

bool disasm_in_exec_extent(const disasm_context* context, uint64_t offset)
{
    for (uint32_t s = 0; s < context->exec_extent_count; ++s) {
        if (offset >= context->exec_extents[s].start && offset < context->exec_extents[s].end) {
            return true;
        }
    }
    return false;
}

bool disasm_in_code_section(const disasm_context* context, uint32_t address)
{
    return address >= context->image_base && disasm_in_exec_section(context, address - context->image_base);
}

bool disasm_read(const disasm_context* context, uint64_t offset, void* out, uint32_t count)
{
    if (offset > context->image_size || count > context->image_size - offset) {
        return false;
    }
    libc::memcpy(out, context->image + offset, count);
    return true;
}

uint32_t disasm_read_u32(const disasm_context* context, uint64_t offset)
{
    uint32_t value = 0;
    return disasm_read(context, offset, &value, 4) ? value : 0;
}

int disasm_byte_at(const disasm_context* context, uint64_t offset)
{
    return offset < context->image_size ? context->image[offset] : -1;
}

namespace {

// The headers discovery reads, checked against the image they describe.
struct image_headers {
    const uint8_t* nt;
    const uint8_t* sections;
    uint32_t section_count;
    uint32_t image_size;
    // As read, for the message of a refusal.
    uint32_t nt_offset;
    uint32_t declared_size;
};

enum class headers_status { ok, too_small, bad_nt_offset, not_pe32, bad_size };

// Reads and checks the headers of the image at `image`, of which the loader has placed
// `mapped` bytes: nothing there is taken on trust, and no byte is read before it is known
// to lie inside those bytes. The image size is the smaller of `mapped` and SizeOfImage.
// `out` keeps what was read up to a refusal.
headers_status read_headers(const uint8_t* image, uint32_t mapped, image_headers* out)
{
    *out = {};
    if (mapped < 0x40) {
        return headers_status::too_small;
    }
    const uint32_t nt_offset = read_u32(image + 0x3C);
    out->nt_offset = nt_offset;
    if (nt_offset > MAX_NT_OFFSET || uint64_t{nt_offset} + NT_HEADERS_SIZE > mapped) {
        return headers_status::bad_nt_offset;
    }
    const uint8_t* nt = image + nt_offset;
    // The section table follows the optional header at the size the file header declares
    // (packers declare more than the 224 bytes of fields read here).
    const uint32_t optional_size = read_u16(nt + 0x14);
    if (read_u32(nt) != 0x4550 || read_u16(nt + 0x18) != PE32_MAGIC || optional_size < 0xE0) {
        return headers_status::not_pe32;
    }
    const uint32_t declared_size = read_u32(nt + 0x50);
    const uint32_t image_size = declared_size < mapped ? declared_size : mapped;
    const uint32_t section_count = read_u16(nt + 6);
    const uint32_t sections_offset = NT_HEADERS_SIZE - 0xE0 + optional_size;
    out->section_count = section_count;
    out->declared_size = declared_size;
    if (image_size > 0x80000000u ||
        uint64_t{nt_offset} + sections_offset + uint64_t{section_count} * 40 > image_size) {
        return headers_status::bad_size;
    }
    *out = {nt, nt + sections_offset, section_count, image_size, nt_offset, declared_size};
    return headers_status::ok;
}

// Section `index` when it is executable, cut to the image: whole (VirtualAddress up to
// VirtualSize, the raw size when that is 0; a branch may lead anywhere in it), or with
// `file_bytes_only` only the bytes that may hold code, those the file gives (the loader
// maps the raw data from PointerToRawData rounded down, SizeOfRawData grown by what the
// rounding moved, and discovery searches as much of it as lies within VirtualSize).
// Zero-filled sections and the uninitialised tail of a section hold nothing yet: a packer
// writes its code there at run time, and that code is translated when it is reached.
// False when the section holds no such byte.
bool exec_span(const image_headers& headers, uint32_t index, bool file_bytes_only, disasm_section* span)
{
    const uint8_t* section = headers.sections + 40 * index;
    if ((read_u32(section + 0x24) & SCN_MEM_EXECUTE) == 0) {
        return false;
    }
    const uint32_t start = read_u32(section + 0xC);
    const uint32_t virtual_size = read_u32(section + 8);
    const uint32_t raw_size = read_u32(section + 0x10);
    uint64_t size = virtual_size != 0 ? virtual_size : raw_size;
    if (file_bytes_only) {
        const uint64_t mapped = module_image::module_raw_data_size(read_u32(section + 0x14), raw_size);
        if (mapped < size) {
            size = mapped;
        }
    }
    const uint64_t end = uint64_t{start} + size;
    if (start >= headers.image_size || size == 0) {
        return false;
    }
    *span = {start, static_cast<uint32_t>(end < headers.image_size ? end : headers.image_size)};
    return true;
}

} // namespace

bool disasm_code_checksum(const uint8_t* image, uint32_t image_size, uint64_t* checksum)
{
    image_headers headers{};
    if (image == nullptr || read_headers(image, image_size, &headers) != headers_status::ok) {
        return false;
    }
    // FNV-1a over the spans in table order, each preceded by its offset and length, so
    // that moving bytes between sections changes the sum as well.
    uint64_t hash = 0xCBF29CE484222325ull;
    auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3ull; };
    for (uint32_t i = 0; i < headers.section_count; ++i) {
        disasm_section span{};
        if (!exec_span(headers, i, true, &span)) {
            continue;
        }
        for (uint32_t value : {span.start, span.end - span.start}) {
            for (uint32_t k = 0; k < 4; ++k) {
                mix(static_cast<uint8_t>(value >> (8 * k)));
            }
        }
        for (uint32_t offset = span.start; offset < span.end; ++offset) {
            mix(image[offset]);
        }
    }
    *checksum = hash;
    return true;
}

int disasm_context_init(disasm_context* context, const uint8_t* image, uint32_t mapped)
{
    libc::memset(context, 0, sizeof *context);
    context->conflict = DISASM_NONE;
    if (image == nullptr) {
        LOG_E("no image to discover\n");
        return -1;
    }
    image_headers headers{};
    switch (read_headers(image, mapped, &headers)) {
    case headers_status::ok: break;
    case headers_status::too_small: LOG_E("image of 0x%08x bytes is too small for its headers\n", mapped); return -1;
    case headers_status::bad_nt_offset: LOG_E("invalid NT header offset 0x%08x\n", headers.nt_offset); return -1;
    case headers_status::not_pe32: LOG_E("not a PE32 image\n"); return -1;
    case headers_status::bad_size:
        LOG_E("invalid image size 0x%08x for %u sections\n", headers.declared_size, headers.section_count);
        return -1;
    }
    const uint8_t* nt = headers.nt;
    const uint32_t image_size = headers.image_size;
    const uint32_t section_count = headers.section_count;
    context->image = image;
    context->nt = nt;
    context->sections = headers.sections;
    context->image_size = image_size;
    context->image_base = read_u32(nt + 0x34);
    context->entry_point = read_u32(nt + 0x28);
    context->export_rva = read_u32(nt + 0x78);
    context->export_size = read_u32(nt + 0x7C);

    // The code range: BaseOfCode..+SizeOfCode widened to the bytes of every executable
    // section that may hold code, all clipped to the image.
    uint64_t code_start = read_u32(nt + 0x2C);
    uint64_t code_end = code_start + read_u32(nt + 0x1C);
    if (code_start > image_size) {
        code_start = image_size;
    }
    if (code_end > image_size) {
        code_end = image_size;
    }
    const size_t list_bytes = (section_count != 0 ? section_count : 1) * sizeof(disasm_section);
    context->exec_sections = static_cast<disasm_section*>(libc::malloc(list_bytes));
    context->exec_extents = static_cast<disasm_section*>(libc::malloc(list_bytes));
    if (context->exec_sections == nullptr || context->exec_extents == nullptr) {
        LOG_E("failed to allocate the section list\n");
        disasm_context_release(context);
        return -1;
    }
    for (uint32_t i = 0; i < section_count; ++i) {
        disasm_section span{};
        if (exec_span(headers, i, false, &span)) {
            context->exec_extents[context->exec_extent_count++] = span;
        }
        if (!exec_span(headers, i, true, &span)) {
            continue;
        }
        context->exec_sections[context->exec_section_count++] = span;
        if (span.start < code_start) {
            code_start = span.start;
        }
        if (span.end > code_end) {
            code_end = span.end;
        }
    }
    if (code_end < code_start) {
        code_end = code_start;
    }
    if (code_end - code_start > MAX_CODE_RANGE) {
        LOG_E("code range 0x%08x-0x%08x is too large\n", static_cast<uint32_t>(code_start),
              static_cast<uint32_t>(code_end));
        disasm_context_release(context);
        return -1;
    }
    context->code_start = static_cast<uint32_t>(code_start);
    context->code_end = static_cast<uint32_t>(code_end);
    context->record_start = context->code_start;
    context->record_end = context->code_end;

    const uint32_t count = context->record_end - context->record_start;
    context->records = static_cast<disasm_byte*>(libc::malloc((count != 0 ? count : 1) * sizeof(disasm_byte)));
    context->exec_map = static_cast<uint8_t*>(libc::calloc(count / 8 + 1, 1));
    if (context->records == nullptr || context->exec_map == nullptr) {
        LOG_E("failed to allocate records for 0x%08x bytes\n", count);
        disasm_context_release(context);
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        context->records[i] = {DISASM_DATA, 0, 0, 0, 0};
    }
    for (uint32_t s = 0; s < context->exec_section_count; ++s) {
        for (uint32_t offset = context->exec_sections[s].start; offset < context->exec_sections[s].end; ++offset) {
            const uint32_t index = offset - context->record_start;
            context->exec_map[index >> 3] |= static_cast<uint8_t>(1u << (index & 7));
        }
    }
    return 0;
}

void disasm_context_release(disasm_context* context)
{
    libc::free(context->exec_sections);
    libc::free(context->exec_extents);
    libc::free(context->records);
    libc::free(context->exec_map);
    libc::free(context->pred_pool);
    context->exec_sections = nullptr;
    context->exec_extents = nullptr;
    context->exec_section_count = context->exec_extent_count = 0;
    context->records = nullptr;
    context->exec_map = nullptr;
    context->pred_pool = nullptr;
    context->record_start = context->record_end = 0;
    context->pred_count = 0;
}

uint32_t* disasm_preds(disasm_context* context, uint32_t offset, uint32_t* count)
{
    *count = 0;
    const disasm_byte* record = disasm_record(context, offset);
    if (record == nullptr || !context->linked) {
        return nullptr;
    }
    const disasm_byte* last = &context->records[context->record_end - context->record_start - 1];
    const uint32_t end = record == last ? context->pred_count : (record + 1)->pred_begin;
    *count = end - record->pred_begin;
    return context->pred_pool + record->pred_begin;
}

bool disasm_can_start(disasm_context* context, uint32_t offset)
{
    const disasm_byte* record = disasm_record(context, offset);
    if (record == nullptr || (record->flags & DISASM_START) == 0) {
        return false;
    }
    const uint32_t length = disasm_length(record->flags);
    return length != 0 && body_acceptable(context, offset, length, overlap_tail(record->flags));
}

bool disasm_starts_valid_path(disasm_context* context, uint32_t offset)
{
    disasm_byte* record = disasm_record(context, offset);
    if (record == nullptr || !disasm_can_start(context, offset)) {
        return false;
    }
    return disasm_path_is_valid(context, offset);
}

bool disasm_path_is_valid(disasm_context* context, uint32_t offset)
{
    disasm_byte* first = disasm_record(context, offset);
    if (first == nullptr) {
        return false;
    }
    if (++context->walk_count == 0) {
        // After 2^32 walks the numbers start again: forget every old mark.
        for (uint32_t i = 0; i < context->record_end - context->record_start; ++i) {
            context->records[i].walk_mark = 0;
        }
        context->walk_count = 1;
    }
    const uint32_t mark_value = context->walk_count;
    first->walk_mark = mark_value;

    // One frame per nested walk (the path of a branch target) at the instruction `at`;
    // `resume` means the checks of `at` are done (its branch target was walked), so the
    // walk goes on with its successor.
    struct frame {
        uint32_t at;
        bool resume;
    };
    std::vector<frame> stack;
    stack.push_back({offset, false});
    while (!stack.empty()) {
        frame& top = stack.back();
        disasm_byte* record = disasm_record(context, top.at);
        bool valid = record != nullptr;
        if (valid && !top.resume) {
            valid = disasm_can_start(context, top.at);
            if (valid && !disasm_is_decided(record->flags)) {
                const uint32_t length = disasm_length(record->flags);
                for (uint32_t j = 1; j < length && valid; ++j) {
                    const disasm_byte* body = disasm_record(context, top.at + j);
                    valid = body == nullptr || body->walk_mark != mark_value; // no overlap on the path
                }
                const uint32_t flow = disasm_flow_kind(record->flags);
                if (valid && record->next == 0 && flow != DISASM_FLOW_JMP && flow != DISASM_FLOW_JMP_INDIRECT &&
                    flow != DISASM_FLOW_RET) {
                    valid = false;
                }
                if (valid && record->target != 0) {
                    const uint32_t target = record->target - 1;
                    disasm_byte* target_record = disasm_record(context, target);
                    if (target_record == nullptr) {
                        valid = false;
                    } else if (target_record->walk_mark != mark_value) {
                        target_record->walk_mark = mark_value;
                        top.resume = true;
                        stack.push_back({target, false});
                        continue;
                    }
                }
            }
        }
        if (!valid) {
            return false; // every walk on the stack fails with this one
        }
        top.resume = false;
        record->walk_mark = mark_value;
        // A path that runs into an instruction this walk has already passed is accepted,
        // as a branch to one is: walking it again would only repeat the same checks, and
        // nested calls would make the walk quadratic.
        disasm_byte* successor = record->next != 0 ? disasm_record(context, record->next - 1) : nullptr;
        if (successor == nullptr || successor->walk_mark == mark_value) {
            stack.pop_back();
        } else {
            top.at = record->next - 1;
        }
    }
    return true;
}

void disasm_unlink(disasm_context* context, uint32_t offset)
{
    // One frame per record whose predecessors are being unlinked.
    struct frame {
        uint32_t owner;
        uint32_t slot;
        uint32_t end;
    };
    std::vector<frame> stack;
    auto enter = [&](uint32_t at) {
        disasm_byte* record = disasm_record(context, at);
        if (record == nullptr) {
            return;
        }
        if (disasm_roles(record->flags) == DISASM_START) {
            LOG_E("BUG !!!\n");
            return;
        }
        record->next = 0;
        record->target = 0;
        uint32_t count = 0;
        uint32_t* slots = disasm_preds(context, at, &count);
        if (slots != nullptr && count != 0) {
            const uint32_t begin = static_cast<uint32_t>(slots - context->pred_pool);
            stack.push_back({at, begin, begin + count});
        }
    };
    enter(offset);
    while (!stack.empty()) {
        frame& top = stack.back();
        while (top.slot < top.end && context->pred_pool[top.slot] == DISASM_NONE) {
            ++top.slot;
        }
        if (top.slot == top.end) {
            stack.pop_back();
            continue;
        }
        const uint32_t owner = top.owner;
        const uint32_t predecessor = context->pred_pool[top.slot];
        context->pred_pool[top.slot++] = DISASM_NONE;
        disasm_byte* decided = disasm_record(context, predecessor);
        if (decided != nullptr && disasm_roles(decided->flags) == DISASM_START) {
            // Decided code that runs or branches into bytes that stop being code (its
            // fall-through leads into the body of the code at its own branch target, as in
            // code that overlaps itself): it stays code, and only its link there is cut.
            if (decided->next == owner + 1) {
                decided->next = 0;
            }
            if (decided->target == owner + 1) {
                decided->target = 0;
            }
            if (context->conflict == DISASM_NONE) {
                context->conflict = owner;
            }
            continue;
        }
        enter(predecessor);
    }
}

void disasm_decide(disasm_context* context, uint32_t offset, uint32_t flags)
{
    disasm_byte* record = disasm_record(context, offset);
    if (record == nullptr) {
        return;
    }
    // Decided code keeps its role: a pass that takes bytes of decided instructions for
    // data (a marker, a table, an x87 operand in the code) does not get them.
    const uint32_t roles = disasm_roles(record->flags);
    if (roles == DISASM_START || (roles == DISASM_BODY && disasm_roles(flags) != DISASM_BODY)) {
        if (context->conflict == DISASM_NONE) {
            context->conflict = offset;
        }
        return;
    }
    disasm_unlink(context, offset);
    record->flags = flags;
}

namespace {

// Removes `from` from the predecessor slots of `to`.
void drop_predecessor(disasm_context* context, uint32_t to, uint32_t from)
{
    uint32_t count = 0;
    uint32_t* slots = disasm_preds(context, to, &count);
    for (uint32_t i = 0; i < count; ++i) {
        if (slots[i] == from) {
            slots[i] = DISASM_NONE;
        }
    }
}

// The record a link of the instruction at `at`, decided as code, leads to; a link into a
// record that cannot start an instruction is cut (with its predecessor slot) and gives
// DISASM_NONE. The decode pass links every instruction to the bytes behind it and to its
// branch target before those are decoded, and a byte that it then rejects keeps the
// links that lead into it: a call that never returns followed by data (ExitProcess and
// the bytes a compiler places behind it) falls through into bytes that are no
// instruction. Such a link is no successor: the instruction ends its path there, or its
// branch leads to nothing that could be code, and a later pass that decides those bytes
// finds no decided instruction among their predecessors.
uint32_t follow_link(disasm_context* context, uint32_t at, uint32_t* link)
{
    if (*link == 0) {
        return DISASM_NONE;
    }
    const uint32_t to = *link - 1;
    if (disasm_roles(disasm_flags(context, to)) == DISASM_START || disasm_can_start(context, to)) {
        return to;
    }
    drop_predecessor(context, to, at);
    *link = 0;
    return DISASM_NONE;
}

} // namespace

bool disasm_follow(disasm_context* context, uint32_t offset)
{
    // Branch targets are followed depth first: the stack holds the instructions whose
    // fall-through successor is still to be followed. Decided code is walked through to
    // reach what lies behind it, each decided record once per call (a second walk would
    // find it all decided already).
    std::vector<uint32_t> pending;
    std::unordered_set<uint32_t> walked;
    uint32_t at = offset;
    for (;;) {
        disasm_byte* record = at != DISASM_NONE ? disasm_record(context, at) : nullptr;
        if (record == nullptr) {
            if (pending.empty()) {
                return true;
            }
            const uint32_t branch = pending.back();
            pending.pop_back();
            at = follow_link(context, branch, &disasm_record(context, branch)->next);
            continue;
        }
        if (disasm_is_decided(record->flags)) {
            // A link of decided code may lead into bytes that a later pass took from code.
            at = walked.insert(at).second ? follow_link(context, at, &record->next) : DISASM_NONE;
            continue;
        }
        const uint32_t length = disasm_length(record->flags);
        const uint32_t tail = overlap_tail(record->flags);
        if ((record->flags & DISASM_START) == 0 || length == 0 || !body_acceptable(context, at, length, tail)) {
            if (at == offset && pending.empty() && walked.empty()) {
                // The offset asked for (an entry point, an export, a table entry) holds no
                // instruction that could start there: nothing to follow.
                return false;
            }
            // Links into bytes that cannot start an instruction are cut before they are
            // followed, so nothing else gets here.
            LOG_E("BUG !!!\n");
            at = DISASM_NONE;
            continue;
        }
        record->flags = (record->flags & ~DISASM_ROLE_MASK) | DISASM_START;
        for (uint32_t j = 1; j < length; ++j) {
            disasm_decide(context, at + j, DISASM_BODY);
        }
        if (disasm_flow_kind(record->flags) == DISASM_FLOW_X87_DATA) {
            // The operand of an x87 instruction with an absolute address in the code:
            // its bytes become data of the kind the decoder gave them.
            const uint32_t data = disasm_read_u32(context, uint64_t{at} + 2) - context->image_base;
            const uint32_t kind = disasm_data_kind(disasm_flags(context, data));
            const uint32_t size = kind >= DISASM_KIND_WORD && kind <= DISASM_KIND_BCD80 ? disasm_kind_size(kind) : 1;
            disasm_decide(context, data, DISASM_DATA | kind << DISASM_KIND_SHIFT);
            for (uint32_t j = 1; j < size; ++j) {
                disasm_decide(context, data + j, DISASM_DECIDED_CONTINUATION);
            }
        }
        const uint32_t next = follow_link(context, at, &record->next);
        if (next == DISASM_NONE) {
            disasm_byte* after = disasm_record(context, at + length);
            if (after != nullptr) {
                after->flags &= ~DISASM_BODY;
            }
        }
        const uint32_t target = follow_link(context, at, &record->target);
        if (target != DISASM_NONE) {
            pending.push_back(at);
            at = target;
            continue;
        }
        at = next;
    }
}

void disasm_fill_gap(disasm_context* context, uint32_t offset, uint32_t count)
{
    uint32_t i = 0;
    while (i < count) {
        const uint32_t at = offset + i;
        disasm_byte* record = disasm_record(context, at);
        if (record == nullptr || disasm_is_decided(record->flags)) {
            i += 1;
        } else if (disasm_byte_at(context, at) != 0 && disasm_starts_valid_path(context, at)) {
            disasm_follow(context, at);
            const uint32_t length = disasm_length(record->flags);
            i += length != 0 ? length : 1;
        } else {
            disasm_decide(context, at, DISASM_PADDING);
            i += 1;
        }
    }
}

uint32_t disasm_find_backward(disasm_context* context, uint32_t offset, uint32_t argument, bool recursive,
                              disasm_matcher matcher)
{
    struct frame {
        uint32_t at;
        uint32_t slot;
    };
    std::vector<frame> stack;
    // A record whose own search found nothing finds nothing when reached again over
    // another predecessor, so each is searched once: without this, overlapping decodes
    // would make the search exponential.
    std::unordered_set<uint32_t> searched;
    stack.push_back({offset, 0});
    while (!stack.empty()) {
        frame& top = stack.back();
        uint32_t count = 0;
        const uint32_t* slots = disasm_preds(context, top.at, &count);
        if (top.slot >= count) {
            stack.pop_back();
            continue;
        }
        const uint32_t predecessor = slots[top.slot++];
        if (predecessor == DISASM_NONE ||
            uint64_t{predecessor} + disasm_length(disasm_flags(context, predecessor)) != top.at) {
            continue;
        }
        const int verdict = matcher(context, top.at, predecessor, argument);
        if (verdict == 1) {
            return predecessor;
        }
        if (verdict != 0) {
            stack.pop_back(); // this level finds nothing; its caller tries its next one
            continue;
        }
        if (recursive && searched.insert(predecessor).second) {
            stack.push_back({predecessor, 0});
        }
    }
    return DISASM_NONE;
}

void disasm_progress(disasm_context* context)
{
    uint64_t fixed = 0;
    uint64_t total = 0;
    for (uint32_t s = 0; s < context->exec_section_count; ++s) {
        const disasm_section& section = context->exec_sections[s];
        total += section.end - section.start;
        for (uint32_t offset = section.start; offset < section.end; ++offset) {
            if (disasm_is_decided(disasm_flags(context, offset))) {
                ++fixed;
            }
        }
    }
    const uint32_t percent = total != 0 ? static_cast<uint32_t>(fixed * 100 / total) : 0;
    LOG_I("fixed/total: 0x%08x/0x%08x (%d %%)\n", static_cast<uint32_t>(fixed), static_cast<uint32_t>(total),
          static_cast<int>(percent));
}

} // namespace ruk::vm

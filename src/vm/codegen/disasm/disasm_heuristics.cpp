// The heuristic passes of static code discovery: they settle the bytes that the
// traversals from the entry point and the exports did not reach, from compiler markers,
// function prologues, known constants, filler, strings, and finally by deciding every
// byte still open as data or as code.
#include "platform/libc.h"
#include "vm/codegen/disasm/disasm_internal.h"
#include "platform/log.h"

#include <initializer_list>

namespace ruk::vm {

namespace {

// A match on one of the bits in role is enough. A negative offset is refused before the cast,
// because -1 would otherwise turn into 0xFFFFFFFF.
bool has(disasm_context* context, int64_t offset, uint32_t role)
{
    return offset >= 0 && (disasm_flags(context, static_cast<uint32_t>(offset)) & role) != 0;
}

// Image byte at p + i, -1 outside the image.
int byte_at(disasm_context* context, uint32_t p, int64_t i)
{
    // The sum is signed and 64 bits wide, so looking back from p = 0 gives a negative offset
    // instead of wrapping. The -1 returned for it differs from every byte value, so pattern tests
    // simply fail at the image edges.
    const int64_t offset = int64_t{p} + i;
    return offset >= 0 ? disasm_byte_at(context, static_cast<uint64_t>(offset)) : -1;
}

// Compares consecutive bytes from p + i and stops at the first mismatch. The bytes alone prove
// nothing about instruction boundaries, so callers pair this with role tests.
bool bytes_are(disasm_context* context, uint32_t p, int64_t i, std::initializer_list<int> values)
{
    for (int value : values) {
        if (byte_at(context, p, i++) != value) {
            return false;
        }
    }
    return true;
}

// Both ends are inclusive, and an empty range (last below first) counts as true. Each byte needs
// at least one bit of role and may still have other roles open.
bool roles_all(disasm_context* context, uint32_t p, int64_t first, int64_t last, uint32_t role)
{
    for (int64_t i = first; i <= last; ++i) {
        if (!has(context, int64_t{p} + i, role)) {
            return false;
        }
    }
    return true;
}

uint32_t kind_of(disasm_context* context, uint32_t offset) { return disasm_data_kind(disasm_flags(context, offset)); }

bool is_printable(int value) { return value >= 0x20 && value <= 0x7E; }

// Text of a string constant for the log line, cut to the buffer.
void copy_text(disasm_context* context, uint32_t offset, uint32_t length, char (&buffer)[256])
{
    // One place is kept for the terminator, so at most 255 characters are copied: a string of
    // length 1023 is logged as its first 255.
    const uint32_t shown = length < sizeof buffer - 1 ? length : sizeof buffer - 1;
    for (uint32_t i = 0; i < shown; ++i) {
        buffer[i] = static_cast<char>(byte_at(context, offset, i));
    }
    buffer[shown] = 0;
}

// ADD ESP, negative immediate at p + 3, with the roles of an instruction there.
bool stack_frame_at(disasm_context* context, uint32_t p)
{
    // The offset 3 skips a three-byte prologue, 55 8B EC or 53 56 57. In the long form the opcode
    // is at p + 3, the ModRM byte at p + 4 and the immediate at p + 5 to p + 8, so 81 C4 F8 FF FF
    // FF reads as -8 and reserves 8 bytes.
    if (bytes_are(context, p, 3, {0x81, 0xC4})) {
        const int32_t imm = static_cast<int32_t>(disasm_read_u32(context, uint64_t{p} + 5));
        return imm < 0 && has(context, p + 3, DISASM_START) && roles_all(context, p, 4, 8, DISASM_BODY);
    }
    if (bytes_are(context, p, 3, {0x83, 0xC4})) {
        // The short form has an 8-bit immediate that the processor sign-extends, so 0x80 and above
        // are negative: 83 C4 F0 adds -16. The -1 for a byte outside the image fails the
        // comparison.
        const int imm = byte_at(context, p, 5);
        return imm >= 0x80 && has(context, p + 3, DISASM_START) && roles_all(context, p, 4, 5, DISASM_BODY);
    }
    return false;
}

// The bytes before p end a function (RET, RET n, JMP rel32, or filler).
bool function_ends_before(disasm_context* context, uint32_t p)
{
    const int64_t at = p;
    // Each alternative wants the opcode at an instruction start and its operands as body bytes, so
    // a 0xC3 that is merely part of an operand does not count. Near the image start the offsets go
    // negative and the tests come out false.
    return (byte_at(context, p, -1) == 0xC3 && has(context, at - 1, DISASM_START)) ||
           (byte_at(context, p, -3) == 0xC2 && has(context, at - 3, DISASM_START) &&
            roles_all(context, p, -2, -1, DISASM_BODY)) ||
           (byte_at(context, p, -5) == 0xE9 && has(context, at - 5, DISASM_START) &&
            roles_all(context, p, -4, -1, DISASM_BODY)) ||
           (byte_at(context, p, -1) == 0x90 && has(context, at - 1, DISASM_PADDING)) ||
           (bytes_are(context, p, -2, {0x8B, 0xFF}) && roles_all(context, p, -2, -1, DISASM_PADDING));
}

bool is_undecided(disasm_context* context, uint32_t offset)
{
    return disasm_record(context, offset) != nullptr && !disasm_is_decided(disasm_flags(context, offset));
}

// Types the constant at p for the pattern pass; the records stay undecided.
void type_constant(disasm_context* context, uint32_t p)
{
    // The kind is ORed into the flags further down, so the field must still be zero here; two
    // different kinds ORed together would give a third, wrong one.
    if (!roles_all(context, p, 0, 3, DISASM_DATA) || kind_of(context, p) != 0) {
        return;
    }
    const uint32_t value = disasm_read_u32(context, p);
    uint32_t kind = 0;
    // Values that look like addresses within the image are taken at any alignment, the address
    // just past its end included. The sum is formed in 64 bits so that an image reaching the top
    // of the address space does not wrap.
    if (value >= context->image_base && uint64_t{value} <= uint64_t{context->image_base} + context->image_size) {
        kind = DISASM_KIND_DWORD;
    } else if (p % 4 == 0) {
        switch (value) {
        case 0: case 10: case 100: case 256: case 1000: case 10000: kind = DISASM_KIND_DWORD; break;
        case 0x3F000000: case 0x3F700000: case 0x3F800000: case 0x3F880000: case 0x40000000: case 0x43800000:
            kind = DISASM_KIND_FLOAT;
            break;
        default: break;
        }
        // The eight-byte test comes second and overrides the four-byte result. For
        // 0x3FF0000000000000 the low half is 0, which the switch has just typed as a dword; the
        // wider match turns it into a double.
        uint64_t wide = 0;
        if (roles_all(context, p, 4, 7, DISASM_DATA) && disasm_read(context, p, &wide, 8) &&
            (wide == 0x3FF0000000000000ull || wide == 0x4024000000000000ull || wide == 0x4376345785D8A000ull ||
             wide == 0x43ABC16D674EC800ull)) {
            kind = DISASM_KIND_DOUBLE;
        }
    }
    const uint32_t size = disasm_kind_size(kind);
    if (size == 0) {
        return;
    }
    // The whole item is checked before a flag is written, so a refusal leaves nothing half typed.
    // A following byte that already begins another item stops the typing; an existing continuation
    // is accepted.
    for (uint32_t i = 1; i < size; ++i) {
        const uint32_t k = kind_of(context, p + i);
        if (disasm_record(context, p + i) == nullptr || (k != 0 && k != DISASM_KIND_CONTINUATION)) {
            return;
        }
    }
    disasm_record(context, p)->flags |= kind << DISASM_KIND_SHIFT;
    for (uint32_t i = 1; i < size; ++i) {
        disasm_record(context, p + i)->flags |= DISASM_KIND_CONTINUATION << DISASM_KIND_SHIFT;
    }
}

uint32_t padding_at(disasm_context* context, uint32_t offset)
{
    // The bounds test also keeps the unsigned subtraction from wrapping when offset lies beyond
    // the image.
    return offset < context->image_size ? disasm_padding_length(context->image + offset, context->image_size - offset)
                                        : 0;
}

// Filler after a path end at g: settles it and follows the code behind it.
void scan_filler(disasm_context* context, uint32_t g, bool end_undecided)
{
    const uint32_t filler = padding_at(context, g);
    // h is the first byte behind the filler and equals g when there is none.
    const uint32_t h = g + filler;
    const bool h_decided = disasm_is_decided(disasm_flags(context, h));
    // After a path end that is itself open, filler is only settled in front of code
    // already decided: the end may still turn out to be data.
    if (end_undecided && !h_decided) {
        return;
    }
    // Filler is expected to end on a 4-byte boundary. With g = 0x1003, five filler bytes give h =
    // 0x1008 and pass; two give 0x1005, and they are settled only if the byte at h is already
    // decided.
    if (h % 4 != 0) {
        if (h_decided) {
            disasm_fill_gap(context, g, filler);
        }
        return;
    }
    disasm_fill_gap(context, g, filler);
    if (filler == 0) {
        return;
    }
    // A 16-byte boundary behind filler is evidence enough to try the code there. On a mere 4-byte
    // boundary, such as 0x1008, the bytes must also be PUSH EBP; MOV EBP, ESP.
    if (h % 16 != 0 && !bytes_are(context, h, 0, {0x55, 0x8B, 0xEC})) {
        return;
    }
    if (disasm_starts_valid_path(context, h)) {
        disasm_follow(context, h);
    }
}

} // namespace

// Recognises a dword of 0xFFFFFFFF, a dword length, the characters and a zero byte. For length 5
// the characters are at offsets 8 to 12 and the zero at 13, 14 bytes in all. Decides nothing
// itself; disasm_search_strings does that with the result.
bool disasm_is_delphi_string(disasm_context* context, uint32_t offset)
{
    if (disasm_read_u32(context, offset) != 0xFFFFFFFF) {
        return false;
    }
    const uint32_t length = disasm_read_u32(context, uint64_t{offset} + 4);
    // The length is bounded before it is used as a range, so arbitrary bytes read as a length
    // cannot cause a long scan or overflow 8 + length. The range includes the terminator.
    if (length < 1 || length > 1023 || !roles_all(context, offset, 0, 8 + length, DISASM_DATA)) {
        return false;
    }
    for (uint32_t i = 0; i < length; ++i) {
        if (!is_printable(byte_at(context, offset, 8 + i))) {
            return false;
        }
    }
    return byte_at(context, offset, 8 + length) == 0;
}

// Looks at every offset for an eight-character marker placed directly in front of handler code.
// The marker counts only if a valid path starts at p + 8; otherwise its bytes stay as they were.
void disasm_search_seh_handlers(disasm_context* context)
{
    static const char* const markers[] = {"VC10XC00", "VC20XC00", "**BCCxh1"};
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        char bytes[8];
        if (!disasm_read(context, p, bytes, 8)) {
            continue;
        }
        bool marker = false;
        for (const char* text : markers) {
            marker |= libc::memcmp(bytes, text, 8) == 0;
        }
        if (!marker || !disasm_starts_valid_path(context, p + 8)) {
            continue;
        }
        LOG_D("found SEH handler @ 0x%08x\n", p + 8);
        // The marker is settled as a single item, one head byte and seven continuations, before
        // the handler behind it is followed.
        disasm_decide(context, p, DISASM_DECIDED_MARKER);
        for (uint32_t i = 1; i < 8; ++i) {
            disasm_decide(context, p + i, DISASM_DECIDED_CONTINUATION);
        }
        disasm_follow(context, p + 8);
    }
}

// Tries every fourth offset from code_start, code patterns first and constants last. A code
// pattern must match in its bytes and also in the roles still open, which show that the
// instruction boundaries fall where the pattern needs them.
void disasm_search_patterns(disasm_context* context)
{
    // The counter is 64 bits wide so that adding 4 near the top of the 32-bit range cannot wrap
    // and restart the loop.
    for (uint64_t q = context->code_start; q < context->code_end; q += 4) {
        const uint32_t p = static_cast<uint32_t>(q);
        // Tested at each step because disasm_follow calls made for earlier offsets may have
        // settled this one.
        if (!is_undecided(context, p)) {
            continue;
        }
        // PUSH EBP; MOV EBP, ESP
        if (bytes_are(context, p, 0, {0x55, 0x8B, 0xEC}) && roles_all(context, p, 0, 1, DISASM_START) &&
            has(context, p + 2, DISASM_BODY)) {
            // Three matching bytes are weak evidence, so a stack allocation behind them or a
            // function end in front is needed too. Without either the offset stays open, and the
            // continue keeps it from being typed as a constant.
            if (stack_frame_at(context, p) || function_ends_before(context, p)) {
                disasm_follow(context, p);
            }
            continue;
        }
        // PUSH EBX; PUSH ESI; PUSH EDI
        if (bytes_are(context, p, 0, {0x53, 0x56, 0x57}) && roles_all(context, p, 0, 2, DISASM_START)) {
            // These ModRM values are register moves into EBX, ESI or EDI from EAX, ECX or EDX:
            // 0xD8 is 11 011 000, MOV EBX, EAX. Loading a register that was just saved from one
            // that can carry an argument is typical of a function start.
            const int b4 = byte_at(context, p, 4);
            const bool mov_from_register = byte_at(context, p, 3) == 0x8B && has(context, p + 3, DISASM_START) &&
                                           has(context, p + 4, DISASM_BODY) &&
                                           (b4 == 0xD8 || b4 == 0xD9 || b4 == 0xDA || b4 == 0xF0 || b4 == 0xF1 ||
                                            b4 == 0xF2 || b4 == 0xF8 || b4 == 0xF9 || b4 == 0xFA);
            const bool push = (byte_at(context, p, 3) == 0x51 || byte_at(context, p, 3) == 0x55) &&
                              has(context, p + 3, DISASM_START);
            if (stack_frame_at(context, p) || mov_from_register || push) {
                disasm_follow(context, p);
            }
            continue;
        }
        // MOV EAX, imm32 followed by MOV EAX, [moffs]; RET or by RET, in front of filler.
        if (byte_at(context, p, 0) == 0xB8) {
            // The offsets follow the instruction lengths: MOV EAX, imm32 fills p to p + 4, MOV
            // EAX, [moffs] p + 5 to p + 9, RET is at p + 10 and the filler at p + 11.
            const bool load_and_return = byte_at(context, p, 5) == 0xA1 && byte_at(context, p, 10) == 0xC3 &&
                                         byte_at(context, p, 11) == 0x90 && has(context, p, DISASM_START) &&
                                         has(context, p + 5, DISASM_START) && has(context, p + 10, DISASM_START) &&
                                         roles_all(context, p, 1, 4, DISASM_BODY) &&
                                         roles_all(context, p, 6, 9, DISASM_BODY) &&
                                         has(context, p + 11, DISASM_PADDING);
            const bool return_value = bytes_are(context, p, 5, {0xC3, 0x90, 0x90}) && has(context, p, DISASM_START) &&
                                      has(context, p + 5, DISASM_START) && roles_all(context, p, 1, 4, DISASM_BODY) &&
                                      roles_all(context, p, 6, 7, DISASM_PADDING);
            // Unlike the two prologue cases, a miss here falls through, so a dword that merely
            // begins with 0xB8 can still be typed as a constant.
            if (load_and_return || return_value) {
                disasm_follow(context, p);
                continue;
            }
        }
        // ADD EAX, imm8; RET
        if (bytes_are(context, p, 0, {0x83, 0xC0}) && byte_at(context, p, 3) == 0xC3 &&
            has(context, p, DISASM_START) && has(context, p + 3, DISASM_START) &&
            roles_all(context, p, 1, 2, DISASM_BODY)) {
            disasm_follow(context, p);
            continue;
        }
        type_constant(context, p);
    }
}

// Finds the places where execution cannot run on, namely the end of an address or index table and
// a jump or return, and passes the byte behind each to scan_filler.
void disasm_estimate_padding(disasm_context* context)
{
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        const uint32_t flags = disasm_flags(context, p);
        const uint32_t roles = disasm_roles(flags);
        if (roles == DISASM_PADDING || roles == DISASM_BODY || roles == DISASM_DATA) {
            continue;
        }
        if (roles == DISASM_ADDRESS || roles == DISASM_INDEX) {
            // Address and index bytes are skipped as one run, so g is the first byte behind a
            // table together with an index table adjoining it.
            uint32_t g = p;
            while (g < context->code_end && (disasm_roles(disasm_flags(context, g)) == DISASM_ADDRESS ||
                                             disasm_roles(disasm_flags(context, g)) == DISASM_INDEX)) {
                ++g;
            }
            scan_filler(context, g, false);
            continue;
        }
        const uint32_t flow = disasm_flow_kind(flags);
        if (flow != DISASM_FLOW_JMP && flow != DISASM_FLOW_JMP_INDIRECT && flow != DISASM_FLOW_RET) {
            continue;
        }
        // g is the byte after the instruction: a one-byte RET at 0x1000 gives 0x1001.
        const uint32_t g = p + disasm_length(flags);
        const uint32_t g_flags = disasm_flags(context, g);
        if (disasm_is_decided(g_flags) || (g_flags & DISASM_START) != 0) {
            // The end counts as open unless instruction start is its sole role; scan_filler is
            // then more cautious.
            scan_filler(context, g, roles != DISASM_START);
        } else if (disasm_byte* record = disasm_record(context, g)) {
            // The byte is open but cannot start an instruction, so it loses the padding role and
            // keeps the others.
            record->flags &= ~DISASM_PADDING;
        }
    }
}

// Walks upwards and narrows the roles byte by byte, so the state of p - 1 that is consulted near
// the end of the loop already reflects this pass.
void disasm_fix_leading_trailing(disasm_context* context)
{
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        disasm_byte* record = disasm_record(context, p);
        if (disasm_is_decided(record->flags)) {
            const uint32_t size = disasm_kind_size(disasm_data_kind(record->flags));
            if (disasm_roles(record->flags) == DISASM_DATA && size >= 2) {
                for (uint32_t i = 1; i < size; ++i) {
                    if (disasm_byte* item = disasm_record(context, p + i)) {
                        // Plain assignment drops whatever other roles the byte had: it lies inside
                        // an item whose first byte is settled as data.
                        item->flags = DISASM_DECIDED_CONTINUATION;
                    }
                }
            }
            continue;
        }
        if ((record->flags & DISASM_START) != 0 && !disasm_starts_valid_path(context, p)) {
            // The unlinking comes first, while the start role is still set. The roles are read
            // again afterwards, so the tests below see the reduced set.
            disasm_unlink(context, p);
            record->flags &= ~DISASM_START;
        }
        const uint32_t roles = disasm_roles(record->flags);
        // With body and padding ruled out, a start that has a valid path is taken as code even if
        // the data role is still open.
        if ((roles & DISASM_START) != 0 && (roles & (DISASM_BODY | DISASM_PADDING)) == 0) {
            disasm_follow(context, p);
            continue;
        }
        const uint32_t kind = disasm_data_kind(record->flags);
        const uint32_t size = disasm_kind_size(kind);
        if ((roles & DISASM_DATA) != 0 && size >= 2) {
            bool fits = true;
            for (uint32_t i = 1; i < size && fits; ++i) {
                const uint32_t k = kind_of(context, p + i);
                fits = disasm_record(context, p + i) != nullptr && has(context, p + i, DISASM_DATA) &&
                       (k == 0 || k == DISASM_KIND_CONTINUATION);
            }
            if (fits) {
                // If the first byte can only be data, the rest of the item is settled with it.
                // Otherwise the followers just gain the continuation kind and keep their open
                // roles, so the item can still turn out to be code.
                const bool decided = disasm_roles(record->flags) == DISASM_DATA;
                for (uint32_t i = 1; i < size; ++i) {
                    disasm_byte* item = disasm_record(context, p + i);
                    item->flags = decided ? DISASM_DECIDED_CONTINUATION
                                          : item->flags | DISASM_KIND_CONTINUATION << DISASM_KIND_SHIFT;
                }
            }
        }
        const uint32_t now = record->flags;
        const uint32_t before = disasm_flags(context, p - 1);
        // An untyped possible start on a 4-byte boundary, directly behind possible filler, is
        // taken as the beginning of a function.
        if ((now & DISASM_START) != 0 && (now & DISASM_PADDING) == 0 && disasm_data_kind(now) == 0 && p % 4 == 0 &&
            (before & DISASM_PADDING) != 0 && disasm_data_kind(before) == 0) {
            disasm_follow(context, p);
        } else if (disasm_roles(before) == DISASM_BODY && (now & DISASM_PADDING) != 0 && disasm_data_kind(now) == 0) {
            const uint32_t filler = padding_at(context, p);
            // Filler behind the last byte of an instruction is settled only if it reaches a 4-byte
            // boundary: two bytes at 0x1006 end at 0x1008 and qualify.
            if ((p + filler) % 4 == 0) {
                disasm_fill_gap(context, p, filler);
            }
        }
    }
}

void disasm_search_strings(disasm_context* context)
{
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        disasm_byte* record = disasm_record(context, p);
        if (!disasm_in_exec_section(context, p)) {
            continue;
        }
        const uint32_t kind = disasm_data_kind(record->flags);
        // Bytes already settled as data are looked at again, because a string is a more precise
        // answer than plain data. The kind test below leaves out numeric constants and
        // continuations, and with them the inside of strings found earlier.
        const bool open_or_data = !disasm_is_decided(record->flags) || disasm_roles(record->flags) == DISASM_DATA;
        if (!open_or_data || (record->flags & DISASM_DATA) == 0 ||
            (kind != 0 && kind != DISASM_KIND_PASCAL && kind != DISASM_KIND_DELPHI)) {
            continue;
        }
        if (!disasm_can_start(context, p)) {
            disasm_unlink(context, p);
            record->flags &= ~DISASM_START;
            if ((record->flags & (DISASM_START | DISASM_BODY)) == 0) {
                // With start and body both gone the byte is reduced to data, which also removes a
                // padding role that would have kept it open.
                record->flags = DISASM_DATA;
            }
        }
        char text[256];
        // The Delphi form is tested first because its leading 0xFF would otherwise be read as a
        // Pascal length of 255.
        if (disasm_is_delphi_string(context, p)) {
            const uint32_t length = disasm_read_u32(context, uint64_t{p} + 4);
            disasm_decide(context, p, DISASM_DECIDED_DELPHI);
            // The bound covers the rest of the header, the text and the terminator: length 5
            // settles p + 1 to p + 13.
            for (uint32_t i = 1; i <= length + 8; ++i) {
                disasm_decide(context, p + i, DISASM_DECIDED_CONTINUATION);
            }
            copy_text(context, p + 8, length, text);
            LOG_D("found %s string @ 0x%08x: \"%s\"\n", "Delphi", p, text);
            continue;
        }
        // The first byte is the length, so 5 puts the text at p + 1 to p + 5. Lengths up to 2 are
        // refused as too easily met by chance, which also disposes of the -1 for a byte outside
        // the image.
        const int count = byte_at(context, p, 0);
        if (count <= 2 || !roles_all(context, p, 0, count - 1, DISASM_DATA)) {
            continue;
        }
        bool printable = true;
        for (int i = 1; i <= count && printable; ++i) {
            printable = is_printable(byte_at(context, p, i));
        }
        // There is no terminator to check, so the byte behind the text must at least be able to be
        // data or padding; for length 5 that is p + 6.
        if (!printable || !(has(context, int64_t{p} + count + 1, DISASM_DATA) ||
                            has(context, int64_t{p} + count + 1, DISASM_PADDING))) {
            continue;
        }
        disasm_decide(context, p, DISASM_DECIDED_PASCAL);
        for (int i = 1; i <= count; ++i) {
            disasm_decide(context, p + i, DISASM_DECIDED_CONTINUATION);
        }
        copy_text(context, p + 1, count, text);
        LOG_D("found %s string @ 0x%08x: \"%s\"\n", "Pascal", p, text);
    }
}

// Turns the tentative kinds, such as those set by type_constant, into decisions. An item is
// settled only when every following byte can still be data and is marked as its continuation;
// otherwise it stays open for disasm_fix_unknown_as_code.
void disasm_fix_unknown_as_data(disasm_context* context)
{
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        disasm_byte* record = disasm_record(context, p);
        if (!disasm_in_exec_section(context, p) || disasm_is_decided(record->flags)) {
            continue;
        }
        const uint32_t kind = disasm_data_kind(record->flags);
        const uint32_t size = disasm_kind_size(kind);
        if (size == 0) {
            continue;
        }
        bool fits = true;
        for (uint32_t i = 1; i < size && fits; ++i) {
            fits = disasm_record(context, p + i) != nullptr && has(context, p + i, DISASM_DATA) &&
                   kind_of(context, p + i) == DISASM_KIND_CONTINUATION;
        }
        if (!fits) {
            continue;
        }
        // Settling the item at once also makes the loop skip its remaining bytes, since they are
        // decided when p reaches them.
        disasm_decide(context, p, DISASM_DATA | kind << DISASM_KIND_SHIFT);
        for (uint32_t i = 1; i < size; ++i) {
            disasm_decide(context, p + i, DISASM_DECIDED_CONTINUATION);
        }
    }
}

// Leaves no open byte to a later pass: code wins wherever a valid path starts, and the rest
// becomes data. Passes that depend on undecided bytes or tentative kinds must therefore run before
// it.
void disasm_fix_unknown_as_code(disasm_context* context)
{
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        const disasm_byte* record = disasm_record(context, p);
        if (!disasm_in_exec_section(context, p) || disasm_is_decided(record->flags)) {
            continue;
        }
        if (disasm_starts_valid_path(context, p)) {
            // Following the path can settle bytes further on, which the loop then passes over.
            // Going upwards thus lets the lowest valid start claim its instructions first.
            disasm_follow(context, p);
        } else {
            // Just this one byte becomes data, without a kind; the next offset gets its own chance
            // to start code.
            disasm_decide(context, p, DISASM_DATA);
        }
    }
}

} // namespace ruk::vm

// opmill_gen: writes the assembly of the threaded-code handler library.
//
// Everything the library exports is expanded here from a few tables (registers, immediate
// kinds, memory kinds, the 297 addressing modes, families, constant forms) and written as
// GNU assembler sources in Intel syntax, split into shards that assemble in parallel. The
// generator also writes the linker version script (exactly the exported names), a form
// list for the tests and native reference stubs that the differential tests run.
//
// It checks its own output: every export name is unique and every family, the constant
// and LOCK forms, the tables and the address routines come out at the expected counts;
// otherwise it fails and so does the build.
//
// The offsets it writes and the copy index come from ruk/opmill_contract.h, which the
// translator checks its records and cpu_context against.
//
// A build tool that runs on the build machine before anything of pondle is built: it calls
// the host's C library directly, not pondle's portable layer, which brings the host layer
// and ICU with it. What it writes links against no C library at all.
//
// usage: opmill_gen <output folder> <shard count>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ruk/opmill_contract.h"

namespace {

using namespace ruk::opmill;

// ---------------------------------------------------------------------------------------
// The contract's offsets as the assembly writes them: hexadecimal with at least two digits
// ("0x18", "0x160"), or decimal where a record constant or a step is read.

std::string hex(uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x", value);
    return buf;
}
std::string dec(uint32_t value) { return std::to_string(value); }

// The current record's constants (R13), which a copy may put in as immediates (see
// constant_read), the load of the next handler and the steps to the record behind.
const std::string record_immediate = "[r13 + " + dec(RECORD_IMMEDIATE) + "]";
const std::string record_displacement = "[r13 + " + dec(RECORD_DISPLACEMENT) + "]";
const std::string handler_load = "mov r9, qword ptr [r13 + " + hex(RECORD_HANDLER) + "]";
const std::string step_one = "lea r13, [r13 + " + dec(RECORD_BYTES) + "]";
const std::string step_two = "lea r13, [r13 + " + dec(2 * RECORD_BYTES) + "]";
// A field of the cpu_context (R14).
std::string cpu_field(uint32_t offset) { return "[r14 + " + hex(offset) + "]"; }

// ---------------------------------------------------------------------------------------
// Registers. Index 0..7 is the x86 register number. Guest ESP lives in r12.

const char* const reg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char* const reg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const reg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const host16[8] = {"ax", "cx", "dx", "bx", "r12w", "bp", "si", "di"};
const char* const host32[8] = {"eax", "ecx", "edx", "ebx", "r12d", "ebp", "esi", "edi"};
const char* const host64[8] = {"rax", "rcx", "rdx", "rbx", "r12", "rbp", "rsi", "rdi"};

std::string xmm(int i) { return "xmm" + std::to_string(i); }

// The host register of a byte register as x86 names it (no REX, so AH..BH are reachable).
std::string host8(int i) { return reg8[i]; }
bool is_high(int i) { return i >= 4; }
std::string container32(int i) { return host32[i & 3]; }

std::string host_reg(int width, int i)
{
    switch (width) {
    case 8: return host8(i);
    case 16: return host16[i];
    default: return host32[i];
    }
}
std::string guest_reg(int width, int i)
{
    switch (width) {
    case 8: return reg8[i];
    case 16: return reg16[i];
    default: return reg32[i];
    }
}
const char* ptr_of(int bytes)
{
    switch (bytes) {
    case 1: return "byte ptr ";
    case 2: return "word ptr ";
    case 4: return "dword ptr ";
    default: return "qword ptr ";
    }
}

// ---------------------------------------------------------------------------------------
// Addressing modes, numbered as the contract says: mode = base * MODE_INDEX_SLOTS + r;
// base 0 none, 1..8 a register; r 0 none, 1..32 = index register (r - 1) % 8 with scale
// 1 << ((r - 1) / 8).

constexpr int mode_count = MODE_COUNT;

struct mode_info {
    int base;  // -1 none, else register number
    int index; // -1 none
    int scale;
};

mode_info mode_of(int mode)
{
    int b = mode / MODE_INDEX_SLOTS, r = mode % MODE_INDEX_SLOTS;
    mode_info m{b - 1, -1, 1};
    if (r > 0) {
        m.index = (r - 1) % 8;
        m.scale = 1 << ((r - 1) / 8);
    }
    return m;
}

std::string mode_name(int mode)
{
    mode_info m = mode_of(mode);
    std::string s = m.base < 0 ? "none" : reg32[m.base];
    s += "_";
    s += m.index < 0 ? "none" : reg32[m.index];
    if (m.index >= 0 && m.scale > 1)
        s += "_x" + std::to_string(m.scale);
    return s;
}

// Terms of base + index * scale as host address text ("" when the mode has neither).
std::string mode_terms(const mode_info& m)
{
    std::string t;
    if (m.base >= 0)
        t = host64[m.base];
    if (m.index >= 0) {
        if (!t.empty())
            t += " + ";
        t += std::string(host64[m.index]) + "*" + std::to_string(m.scale);
    }
    return t;
}

using lines = std::vector<std::string>;

// dest32 = base + index * scale (+ extra64 when given), all flag-neutral and modulo 2^32.
// May use r10 as a temporary when all three terms are present.
void sum_into(lines& out, const std::string& dest32, const mode_info& m, const std::string& extra64)
{
    std::string t = mode_terms(m);
    if (t.empty() && extra64.empty()) {
        out.push_back("mov " + dest32 + ", 0");
    } else if (t.empty()) {
        out.push_back("lea " + dest32 + ", [" + extra64 + "]");
    } else if (extra64.empty()) {
        out.push_back("lea " + dest32 + ", [" + t + "]");
    } else if (m.base >= 0 && m.index >= 0) {
        out.push_back("lea r10d, [" + t + "]");
        out.push_back("lea " + dest32 + ", [r10 + " + extra64 + "]");
    } else {
        out.push_back("lea " + dest32 + ", [" + t + " + " + extra64 + "]");
    }
}

// Address of a table variant into dest32 (r9d, or the destination of an address load).
void variant_address(lines& out, const std::string& dest32, int mode, bool disp)
{
    mode_info m = mode_of(mode);
    if (!disp) {
        sum_into(out, dest32, m, "");
    } else if (m.base < 0 && m.index < 0) {
        out.push_back("mov " + dest32 + ", dword ptr " + record_displacement);
    } else {
        out.push_back("mov r11d, dword ptr " + record_displacement);
        sum_into(out, dest32, m, "r11");
    }
}

// ---------------------------------------------------------------------------------------
// Forms.

enum model_kind {
    MODEL_NATIVE,    // compared against the native reference stubs
    MODEL_NOP,
    MODEL_LEA,       // a = destination
    MODEL_PUSH_REG,  // a = register
    MODEL_PUSH_IMM,  // imm kind
    MODEL_PUSH_CONST,
    MODEL_PUSH_MEM,
    MODEL_POP_REG,
    MODEL_POP_MEM,
    MODEL_PUSHAD,
    MODEL_POPAD,
    MODEL_EXTEND,    // a = destination, b = source, value = dst width | src width << 8 | signed << 16
    MODEL_HOST_CALL, // cpuid, rdtsc
    MODEL_PUSH_FLAGS, // value = width in bytes
    MODEL_POP_FLAGS,
    MODEL_BRANCH,    // branches: tested on record chains
    MODEL_STRING,    // string instructions: tested on real buffers
    MODEL_LEAVE,
    MODEL_X87,       // x87: tested on the register stack against the host's x87
};
const char* const model_names[] = {"MODEL_NATIVE", "MODEL_NOP", "MODEL_LEA", "MODEL_PUSH_REG", "MODEL_PUSH_IMM",
                                   "MODEL_PUSH_CONST", "MODEL_PUSH_MEM", "MODEL_POP_REG", "MODEL_POP_MEM",
                                   "MODEL_PUSHAD", "MODEL_POPAD", "MODEL_EXTEND", "MODEL_HOST_CALL",
                                   "MODEL_PUSH_FLAGS", "MODEL_POP_FLAGS", "MODEL_BRANCH",
                                   "MODEL_STRING", "MODEL_LEAVE", "MODEL_X87"};

struct form {
    std::string name;   // export name without "x86inst_"
    std::string family; // count group
    bool memory = false;
    bool tables = false;
    int lea_dest = -1;  // address load: destination register
    lines pre;          // runs before the address is formed (generic handler and variants)
    lines body;         // the work; "{M}" is the memory operand
    int mem_bytes = 0;
    int imm_bits = 0;   // 8, 16 or 32 when the record's immediate is read
    int op_bits = 0;    // operation width, for the sign extension of an i8
    bool constant = false;
    bool lock = false;
    bool branch = false; // the body leaves by itself: no epilogue
    // The one mnemonic of the form that may change the guest flags (the guest operation
    // itself); every other instruction must be flag-neutral.
    std::string flag_writer;
    // test side
    std::string native; // native instruction(s); "{M}" memory, "{IMM}" immediate; '\n' separated
    model_kind model = MODEL_NATIVE;
    int a = 0, b = 0;
    uint32_t value = 0;
    // x87 forms: how XMM15, XMM14 and XMM13 (the copies of ST(0), ST(1) and ST(2) between
    // handlers) are brought up to date at the end of the body. COPIES_SAME: the body leaves
    // them right; COPIES_FROM_XMM8/9: XMM15 takes the new ST(0) from XMM8/9; COPIES_POP: the
    // body left them right for the stack before its pop, and they shift down by one;
    // COPIES_RELOAD: all three are read from their slots.
    enum { COPIES_NONE, COPIES_SAME, COPIES_FROM_XMM8, COPIES_FROM_XMM9, COPIES_POP, COPIES_RELOAD } copies_after = COPIES_NONE;
    // x87 forms: what a copy may do with the store of ST(0)'s slot (see the copy index).
    // ST0_DEFERS: the routine writes ST(0) (the top unmoved) and ends with it in XMM15, reads
    // it only from XMM15, its one store to ST(0)'s slot is the last of its slot stores, and
    // nothing behind its first write of XMM15 may fault, so a copy may leave that store out;
    // ST0_KEEPS: it reads ST(0) only from XMM15 and leaves ST(0)'s slot and the top alone;
    // ST0_CLEARS: it reads ST(0) only from XMM15, cannot fault, and writes every slot whose
    // register it changes, ST(0)'s among them (FXCH). A pop keeps the popped value in its
    // slot, so a routine that pops is none of these.
    enum { ST0_OTHER, ST0_DEFERS, ST0_KEEPS, ST0_CLEARS } st0_slot = ST0_OTHER;
};

std::vector<form> forms;

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

form& add(const std::string& family, const std::string& name)
{
    forms.push_back(form{});
    forms.back().family = family;
    forms.back().name = name;
    return forms.back();
}

form& add_mem(const std::string& family, const std::string& name, int bytes)
{
    form& f = add(family, name);
    f.memory = true;
    f.tables = true;
    f.mem_bytes = bytes;
    return f;
}

// Loads a byte (memory or the record's immediate) into byte register i. AH..BH cannot be
// named next to r13 or r15, so they go round through r10 with the flag-free rotate.
void load_byte(lines& out, int i, const std::string& source)
{
    if (!is_high(i)) {
        out.push_back("mov " + host8(i) + ", byte ptr " + source);
    } else {
        out.push_back("rorx r10d, " + container32(i) + ", 8");
        out.push_back("mov r10b, byte ptr " + source);
        out.push_back("rorx " + container32(i) + ", r10d, 24");
    }
}

void store_byte(lines& out, int i)
{
    if (!is_high(i)) {
        out.push_back("mov byte ptr {M}, " + host8(i));
    } else {
        out.push_back("rorx r11d, " + container32(i) + ", 8");
        out.push_back("mov byte ptr {M}, r11b");
    }
}

// ---- moves and address loads ----------------------------------------------------------

void family_mov()
{
    const char* fam = "mov";
    for (int d = 0; d < 8; ++d)
        for (int s = 0; s < 8; ++s) {
            form& f = add(fam, std::string("mov_") + reg8[d] + "_" + reg8[s]);
            f.body = {"mov " + host8(d) + ", " + host8(s)};
            f.native = f.body[0];
        }
    for (int d = 0; d < 8; ++d) {
        form& f = add(fam, std::string("mov_") + reg8[d] + "_i8");
        load_byte(f.body, d, record_immediate);
        f.imm_bits = 8, f.op_bits = 8;
        f.native = "mov " + host8(d) + ", {IMM}";
    }
    for (int d = 0; d < 8; ++d) {
        form& f = add_mem(fam, std::string("mov_") + reg8[d] + "_m8", 1);
        load_byte(f.body, d, "{M}");
        f.native = "mov " + host8(d) + ", byte ptr {M}";
    }
    for (int s = 0; s < 8; ++s) {
        form& f = add_mem(fam, std::string("mov_m8_") + reg8[s], 1);
        store_byte(f.body, s);
        f.native = "mov byte ptr {M}, " + host8(s);
    }
    {
        form& f = add_mem(fam, "mov_m8_i8", 1);
        f.body = {"mov r11b, byte ptr " + record_immediate, "mov byte ptr {M}, r11b"};
        f.imm_bits = 8, f.op_bits = 8;
        f.native = "mov byte ptr {M}, {IMM}";
        form& z = add_mem(fam, "mov_m8_0", 1);
        z.body = {"mov byte ptr {M}, 0"};
        z.native = z.body[0];
        z.constant = true;
    }
    for (int w : {16, 32}) {
        const int bytes = w / 8;
        const char* wide_imm = w == 16 ? "i16" : "i32";
        for (int d = 0; d < 8; ++d)
            for (int s = 0; s < 8; ++s) {
                form& f = add(fam, "mov_" + guest_reg(w, d) + "_" + guest_reg(w, s));
                f.body = {"mov " + host_reg(w, d) + ", " + host_reg(w, s)};
                f.native = f.body[0];
            }
        for (int d = 0; d < 8; ++d) {
            form& f8 = add(fam, "mov_" + guest_reg(w, d) + "_i8");
            f8.body = {"movsx " + host_reg(w, d) + ", byte ptr " + record_immediate};
            f8.imm_bits = 8, f8.op_bits = w;
            f8.native = "mov " + host_reg(w, d) + ", {IMM}";
            form& fw = add(fam, "mov_" + guest_reg(w, d) + "_" + wide_imm);
            fw.body = {"mov " + host_reg(w, d) + ", " + ptr_of(bytes) + record_immediate};
            fw.imm_bits = w, fw.op_bits = w;
            fw.native = "mov " + host_reg(w, d) + ", {IMM}";
        }
        if (w == 32)
            for (uint32_t v : {0u, 1u, 255u, 4294967295u})
                for (int d = 0; d < 8; ++d) {
                    form& f = add(fam, "mov_" + guest_reg(w, d) + "_" + std::to_string(v));
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "mov %s, 0x%x", host32[d], v);
                    f.body = {buf};
                    f.native = buf;
                    f.constant = true;
                }
        const std::string m = "m" + std::to_string(w);
        for (int d = 0; d < 8; ++d) {
            form& f = add_mem(fam, "mov_" + guest_reg(w, d) + "_" + m, bytes);
            f.body = {"mov " + host_reg(w, d) + ", " + ptr_of(bytes) + "{M}"};
            f.native = f.body[0];
        }
        for (int s = 0; s < 8; ++s) {
            form& f = add_mem(fam, "mov_" + m + "_" + guest_reg(w, s), bytes);
            f.body = {std::string("mov ") + ptr_of(bytes) + "{M}, " + host_reg(w, s)};
            f.native = f.body[0];
        }
        const std::string scratch = w == 16 ? "r11w" : "r11d";
        form& f8 = add_mem(fam, "mov_" + m + "_i8", bytes);
        f8.body = {"movsx " + scratch + ", byte ptr " + record_immediate, std::string("mov ") + ptr_of(bytes) + "{M}, " + scratch};
        f8.imm_bits = 8, f8.op_bits = w;
        f8.native = std::string("mov ") + ptr_of(bytes) + "{M}, {IMM}";
        form& fw = add_mem(fam, "mov_" + m + "_" + wide_imm, bytes);
        fw.body = {"mov " + scratch + ", " + ptr_of(bytes) + record_immediate, std::string("mov ") + ptr_of(bytes) + "{M}, " + scratch};
        fw.imm_bits = w, fw.op_bits = w;
        fw.native = std::string("mov ") + ptr_of(bytes) + "{M}, {IMM}";
        if (w == 32) {
            form& z = add_mem(fam, "mov_m32_0", 4);
            z.body = {"mov dword ptr {M}, 0"};
            z.native = z.body[0];
            z.constant = true;
        }
    }
    for (int d = 0; d < 8; ++d) {
        form& f = add_mem(fam, std::string("lea_") + reg32[d] + "_m", 0);
        f.lea_dest = d;
        f.model = MODEL_LEA;
        f.a = d;
    }
}

// ---- SSE register moves ---------------------------------------------------------------

void family_sse_moves()
{
    const char* fam = "sse_move";
    for (int x = 0; x < 8; ++x)
        for (int s = 0; s < 8; ++s) {
            form& f = add(fam, "movd_" + xmm(x) + "_" + reg32[s]);
            f.body = {"movd " + xmm(x) + ", " + host32[s]};
            f.native = f.body[0];
        }
    for (int x = 0; x < 8; ++x) {
        form& f = add_mem(fam, "movd_" + xmm(x) + "_m32", 4);
        f.body = {"movd " + xmm(x) + ", dword ptr {M}"};
        f.native = f.body[0];
    }
    for (const char* op : {"movq", "movsd"}) {
        for (int x = 0; x < 8; ++x) {
            form& f = add_mem(fam, std::string(op) + "_" + xmm(x) + "_m64", 8);
            f.body = {std::string(op) + " " + xmm(x) + ", qword ptr {M}"};
            f.native = f.body[0];
        }
        for (int x = 0; x < 8; ++x) {
            form& f = add_mem(fam, std::string(op) + "_m64_" + xmm(x), 8);
            f.body = {std::string(op) + " qword ptr {M}, " + xmm(x)};
            f.native = f.body[0];
        }
    }
}

// ---- widening moves and byte swap -----------------------------------------------------

void family_extend()
{
    const char* fam = "extend";
    for (const char* op : {"cbw", "cwde", "cwd", "cdq"}) {
        form& f = add(fam, op);
        f.body = {op};
        f.native = op;
    }
    for (const char* op : {"movsx", "movzx"}) {
        const bool sign = std::string(op) == "movsx";
        struct row { int dw, sw; };
        for (row r : {row{16, 8}, row{32, 8}, row{32, 16}})
            for (int d = 0; d < 8; ++d)
                for (int s = 0; s < 8; ++s) {
                    form& f = add(fam, std::string(op) + "_" + guest_reg(r.dw, d) + "_" + guest_reg(r.sw, s));
                    std::string dst = host_reg(r.dw, d);
                    if (r.sw == 8 && is_high(s)) {
                        // The high byte is always read through a rotated copy.
                        f.body = {"rorx r10d, " + container32(s) + ", 8", std::string(op) + " " + dst + ", r10b"};
                    } else {
                        f.body = {std::string(op) + " " + dst + ", " + host_reg(r.sw, s)};
                    }
                    if (d == 4 && r.sw == 8 && is_high(s)) {
                        // r12 and a high byte cannot share a native instruction.
                        f.model = MODEL_EXTEND;
                        f.a = d, f.b = s;
                        f.value = uint32_t(r.dw) | uint32_t(r.sw) << 8 | uint32_t(sign) << 16;
                    } else {
                        f.native = std::string(op) + " " + dst + ", " + host_reg(r.sw, s);
                    }
                }
        for (row r : {row{16, 8}, row{32, 8}, row{32, 16}})
            for (int d = 0; d < 8; ++d) {
                form& f = add_mem(fam, std::string(op) + "_" + guest_reg(r.dw, d) + "_m" + std::to_string(r.sw), r.sw / 8);
                f.body = {std::string(op) + " " + host_reg(r.dw, d) + ", " + ptr_of(r.sw / 8) + "{M}"};
                f.native = f.body[0];
            }
    }
    for (int d = 0; d < 8; ++d) {
        form& f = add(fam, std::string("bswap_") + reg32[d]);
        f.body = {std::string("bswap ") + host32[d]};
        f.native = f.body[0];
    }
}

// ---- exchange -------------------------------------------------------------------------

void family_xchg()
{
    const char* fam = "xchg";
    for (int w : {8, 16, 32})
        for (int d = 0; d < 8; ++d)
            for (int s = 0; s < 8; ++s) {
                form& f = add(fam, "xchg_" + guest_reg(w, d) + "_" + guest_reg(w, s));
                f.body = {"xchg " + host_reg(w, d) + ", " + host_reg(w, s)};
                f.native = f.body[0];
            }
    for (bool lock : {false, true})
        for (int w : {8, 16, 32})
            for (int s = 0; s < 8; ++s) {
                const std::string prefix = lock ? "lock " : "";
                form& f = add_mem(fam, std::string(lock ? "lock_" : "") + "xchg_m" + std::to_string(w) + "_" + guest_reg(w, s), w / 8);
                f.lock = lock;
                if (w == 8 && is_high(s)) {
                    f.body = {"rorx r10d, " + container32(s) + ", 8", prefix + "xchg byte ptr {M}, r10b",
                              "rorx " + container32(s) + ", r10d, 24"};
                } else {
                    f.body = {prefix + "xchg " + ptr_of(w / 8) + "{M}, " + host_reg(w, s)};
                }
                f.native = prefix + "xchg " + ptr_of(w / 8) + "{M}, " + host_reg(w, s);
            }
}

// ---- stack ----------------------------------------------------------------------------

// The stack's operands are [R15 + R9 - k] with R9 = ESP sign-extended, the host address of
// ESP - k (see DIRECT_DISPLACEMENT_LOW; k is 32 at most).
const std::string stack_base = "movsxd r9, r12d";
static_assert(DIRECT_DISPLACEMENT_LOW <= -32);

// Pushes the 32-bit value of a register (or the text of an immediate operand). ESP only
// changes once the store has been made.
lines push_value(const std::string& value)
{
    return {stack_base, "mov dword ptr [r15 + r9 - 4], " + value, "lea r12d, [r12 - 4]"};
}

void family_stack()
{
    const char* fam = "stack";
    for (int r = 0; r < 8; ++r) {
        form& f = add(fam, std::string("push_") + reg32[r]);
        f.body = push_value(host32[r]);
        f.model = MODEL_PUSH_REG, f.a = r;
    }
    {
        form& f = add(fam, "push_i8");
        f.body = {"movsx r11d, byte ptr " + record_immediate};
        for (auto& l : push_value("r11d"))
            f.body.push_back(l);
        f.imm_bits = 8, f.op_bits = 32, f.model = MODEL_PUSH_IMM;
        form& g = add(fam, "push_i32");
        g.body = {"mov r11d, dword ptr " + record_immediate};
        for (auto& l : push_value("r11d"))
            g.body.push_back(l);
        g.imm_bits = 32, g.op_bits = 32, g.model = MODEL_PUSH_IMM;
    }
    for (uint32_t v : {0u, 1u, 2u, 3u, 4u, 8u, 16u, 24u, 255u, 256u, 1024u, 4096u, 4294967295u}) {
        form& f = add(fam, "push_" + std::to_string(v));
        f.body = push_value(std::to_string(int32_t(v)));
        f.constant = true, f.model = MODEL_PUSH_CONST, f.value = v;
    }
    {
        form& f = add_mem(fam, "push_m32", 4);
        f.body = {"mov r11d, dword ptr {M}"};
        for (auto& l : push_value("r11d"))
            f.body.push_back(l);
        f.model = MODEL_PUSH_MEM;
    }
    for (int r = 0; r < 8; ++r) {
        form& f = add(fam, std::string("pop_") + reg32[r]);
        // POP ESP leaves the popped value in ESP, not the incremented one.
        f.body = {stack_base, std::string("mov ") + host32[r] + ", dword ptr [r15 + r9]"};
        if (r != 4)
            f.body.push_back("lea r12d, [r12 + 4]");
        f.model = MODEL_POP_REG, f.a = r;
    }
    {
        // The value is popped before the address is formed, so that an ESP base sees the
        // incremented ESP; it waits in xmm8, which no address routine touches.
        form& f = add_mem(fam, "pop_m32", 4);
        f.pre = {"movsxd r9, r12d", "movd xmm8, dword ptr [r15 + r9]", "lea r12d, [r12 + 4]"};
        f.body = {"movd dword ptr {M}, xmm8"};
        f.model = MODEL_POP_MEM;
    }
    {
        form& f = add(fam, "pushad");
        f.body = {stack_base};
        for (int r = 0; r < 8; ++r)
            f.body.push_back("mov dword ptr [r15 + r9 - " + std::to_string(4 + 4 * r) + "], " + host32[r]);
        f.body.push_back("lea r12d, [r12 - 32]");
        f.model = MODEL_PUSHAD;
        form& g = add(fam, "popad");
        g.body = {"movsxd r9, r12d"};
        for (int r = 7; r >= 0; --r)
            if (r != 4)
                g.body.push_back(std::string("mov ") + host32[r] + ", dword ptr [r15 + r9 + " + std::to_string(28 - 4 * r) + "]");
        g.body.push_back("lea r12d, [r12 + 32]");
        g.model = MODEL_POPAD;
    }
}

// ---- conditional moves ----------------------------------------------------------------

void family_cmov()
{
    const char* fam = "cmov";
    const char* const conds[16] = {"o", "no", "b", "nb", "e", "ne", "be", "nbe", "s", "ns", "p", "np", "l", "nl", "le", "nle"};
    for (const char* c : conds) {
        const std::string op = std::string("cmov") + c;
        for (int w : {16, 32})
            for (int d = 0; d < 8; ++d)
                for (int s = 0; s < 8; ++s) {
                    form& f = add(fam, op + "_" + guest_reg(w, d) + "_" + guest_reg(w, s));
                    f.body = {op + " " + host_reg(w, d) + ", " + host_reg(w, s)};
                    f.native = f.body[0];
                }
        for (int w : {16, 32})
            for (int d = 0; d < 8; ++d) {
                form& f = add_mem(fam, op + "_" + guest_reg(w, d) + "_m" + std::to_string(w), w / 8);
                f.body = {op + " " + host_reg(w, d) + ", " + ptr_of(w / 8) + "{M}"};
                f.native = f.body[0];
            }
    }
}

// ---- two-operand arithmetic and logic --------------------------------------------------
//
// One row per operation: the form set of a two-operand operation (register and memory
// destinations, register, immediate and memory sources, lock forms on memory
// destinations) with the host instruction of the same mnemonic as the operation, plus the
// operation's constant forms.

struct constant_form {
    int reg; // 32-bit register
    uint32_t value;
};

struct two_operand_row {
    const char* op;
    std::vector<constant_form> constants;
    bool lock = true;      // lock forms of the memory destinations
    bool reg_mem = true;   // register, memory forms
    bool wide_i8 = true;   // i8 forms of 16 and 32 bits
    bool test_style = false; // register, immediate as TEST [record + 4], register
};

std::vector<constant_form> cmp_constants()
{
    std::vector<constant_form> c;
    for (int r = 0; r < 8; ++r)
        for (uint32_t v : {0u, 1u, 2u, 3u, 255u, 256u, 4294967295u})
            c.push_back({r, v});
    return c;
}

const two_operand_row two_operand_rows[] = {
    {"add", {{4, 4}, {4, 8}, {4, 12}, {4, 16}, {4, 20}, {4, 24}, {4, 28}, {4, 32}, {6, 4}, {7, 4}}},
    {"sub", {}},
    {"adc", {}},
    {"sbb", {}},
    {"and", {}},
    {"or", {}},
    {"xor", {}},
    {"cmp", cmp_constants(), false},
    {"test", {}, false, false, false, true},
};

// OP on a destination byte register with a source that may need a REX prefix.
void byte_destination(lines& out, const std::string& op, int d, const std::string& source)
{
    if (!is_high(d)) {
        out.push_back(op + " " + host8(d) + ", " + source);
    } else {
        out.push_back("rorx r10d, " + container32(d) + ", 8");
        out.push_back(op + " r10b, " + source);
        out.push_back("rorx " + container32(d) + ", r10d, 24");
    }
}

void family_two_operand(const two_operand_row& row)
{
    const std::string op = row.op;
    const std::string fam = op;
    auto finish = [&](form& f) { f.flag_writer = op; };
    for (int w : {8, 16, 32}) {
        const int bytes = w / 8;
        const std::string m = "m" + std::to_string(w);
        std::vector<int> imms = w == 8 ? std::vector<int>{8} : row.wide_i8 ? std::vector<int>{8, w} : std::vector<int>{w};
        for (int d = 0; d < 8; ++d)
            for (int s = 0; s < 8; ++s) {
                form& f = add(fam, op + "_" + guest_reg(w, d) + "_" + guest_reg(w, s));
                f.body = {op + " " + host_reg(w, d) + ", " + host_reg(w, s)};
                f.native = f.body[0];
                finish(f);
            }
        for (int d = 0; d < 8; ++d)
            for (int k : imms) {
                form& f = add(fam, op + "_" + guest_reg(w, d) + "_i" + std::to_string(k));
                if (row.test_style && w == 8 && is_high(d)) {
                    // TEST r/m, reg is the only host TEST of a register with memory.
                    f.body = {"rorx r10d, " + container32(d) + ", 8", op + " byte ptr " + record_immediate + ", r10b",
                              "rorx " + container32(d) + ", r10d, 24"};
                } else if (row.test_style)
                    f.body = {op + " " + ptr_of(bytes) + record_immediate + ", " + host_reg(w, d)};
                else if (w == 8)
                    byte_destination(f.body, op, d, "byte ptr " + record_immediate);
                else if (k == 8)
                    f.body = {"movsx " + std::string(w == 16 ? "r11w" : "r11d") + ", byte ptr " + record_immediate,
                              op + " " + host_reg(w, d) + ", " + (w == 16 ? "r11w" : "r11d")};
                else
                    f.body = {op + " " + host_reg(w, d) + ", " + ptr_of(bytes) + record_immediate};
                f.imm_bits = k, f.op_bits = w;
                f.native = op + " " + host_reg(w, d) + ", {IMM}";
                finish(f);
            }
        for (int d = 0; d < 8 && row.reg_mem; ++d) {
            form& f = add_mem(fam, op + "_" + guest_reg(w, d) + "_" + m, bytes);
            if (w == 8)
                byte_destination(f.body, op, d, "byte ptr {M}");
            else
                f.body = {op + " " + host_reg(w, d) + ", " + ptr_of(bytes) + "{M}"};
            f.native = op + " " + host_reg(w, d) + ", " + ptr_of(bytes) + "{M}";
            finish(f);
        }
        for (bool lock : {false, true}) {
            if (lock && !row.lock)
                continue;
            const std::string prefix = lock ? "lock " : "";
            const std::string name = std::string(lock ? "lock_" : "") + op + "_" + m + "_";
            for (int s = 0; s < 8; ++s) {
                form& f = add_mem(fam, name + guest_reg(w, s), bytes);
                if (w == 8 && is_high(s))
                    f.body = {"rorx r11d, " + container32(s) + ", 8", prefix + op + " byte ptr {M}, r11b"};
                else
                    f.body = {prefix + op + " " + ptr_of(bytes) + "{M}, " + host_reg(w, s)};
                f.native = prefix + op + " " + ptr_of(bytes) + "{M}, " + host_reg(w, s);
                f.lock = lock;
                finish(f);
            }
            for (int k : imms) {
                form& f = add_mem(fam, name + "i" + std::to_string(k), bytes);
                const std::string scratch = w == 8 ? "r11b" : w == 16 ? "r11w" : "r11d";
                const bool extend = k == 8 && w > 8;
                f.body = {std::string(extend ? "movsx " : "mov ") + scratch + ", " + ptr_of(k / 8) + record_immediate,
                          prefix + op + " " + ptr_of(bytes) + "{M}, " + scratch};
                f.imm_bits = k, f.op_bits = w;
                f.native = prefix + op + " " + ptr_of(bytes) + "{M}, {IMM}";
                f.lock = lock;
                finish(f);
            }
        }
    }
    for (const constant_form& c : row.constants) {
        form& f = add(fam, op + "_" + reg32[c.reg] + "_" + std::to_string(c.value));
        f.body = {op + " " + host32[c.reg] + ", " + std::to_string(int32_t(c.value))};
        f.native = f.body[0];
        f.constant = true;
        finish(f);
    }
}

// ---- one-operand arithmetic and logic --------------------------------------------------

void family_one_operand(const char* op)
{
    const std::string o = op;
    for (int w : {8, 16, 32})
        for (int r = 0; r < 8; ++r) {
            // One operand needs no REX prefix, so AH..BH are used directly.
            form& f = add(o, o + "_" + guest_reg(w, r));
            f.body = {o + " " + host_reg(w, r)};
            f.native = f.body[0];
            f.flag_writer = o;
        }
    for (bool lock : {false, true})
        for (int w : {8, 16, 32}) {
            form& f = add_mem(o, std::string(lock ? "lock_" : "") + o + "_m" + std::to_string(w), w / 8);
            f.body = {std::string(lock ? "lock " : "") + o + " " + ptr_of(w / 8) + "{M}"};
            f.native = f.body[0];
            f.lock = lock;
            f.flag_writer = o;
        }
}

// ---- exchange-and-add and compare-and-exchange -------------------------------------------
//
// r/m operand first; no immediates and no register, memory direction. The register operand
// of xadd is written too, so its high-byte copy is rotated back.

void family_read_modify_write(const char* op, bool writes_register)
{
    const std::string o = op;
    for (int w : {8, 16, 32})
        for (int d = 0; d < 8; ++d)
            for (int s = 0; s < 8; ++s) {
                form& f = add(o, o + "_" + guest_reg(w, d) + "_" + guest_reg(w, s));
                f.body = {o + " " + host_reg(w, d) + ", " + host_reg(w, s)};
                f.native = f.body[0];
                f.flag_writer = o;
            }
    for (bool lock : {false, true})
        for (int w : {8, 16, 32})
            for (int s = 0; s < 8; ++s) {
                const std::string prefix = lock ? "lock " : "";
                form& f = add_mem(o, std::string(lock ? "lock_" : "") + o + "_m" + std::to_string(w) + "_" + guest_reg(w, s), w / 8);
                if (w == 8 && is_high(s)) {
                    f.body = {"rorx r11d, " + container32(s) + ", 8", prefix + o + " byte ptr {M}, r11b"};
                    if (writes_register)
                        f.body.push_back("rorx " + container32(s) + ", r11d, 24");
                } else {
                    f.body = {prefix + o + " " + ptr_of(w / 8) + "{M}, " + host_reg(w, s)};
                }
                f.native = prefix + o + " " + ptr_of(w / 8) + "{M}, " + host_reg(w, s);
                f.lock = lock;
                f.flag_writer = o;
            }
}

// ---- rotates ----------------------------------------------------------------------------
//
// The host's variable-count rotate takes its count from CL only: a count byte passes through
// CL (guest CL waits in R11B), and an operand that is CL itself is rotated in R10.

struct rotate_row {
    const char* op;
    bool memory;    // memory forms by CL and by the count byte
    bool constants; // 32-bit registers by 1..31
};

const rotate_row rotate_rows[] = {
    {"rol", true, true}, {"ror", true, true}, {"rcl", true, true}, {"rcr", true, true},
    {"shl", true, true}, {"shr", true, true}, {"sar", true, true},
};

void family_rotate(const rotate_row& row)
{
    const std::string o = row.op;
    auto count_byte = [&](form& f) { f.imm_bits = 8, f.op_bits = 8; };
    for (int w : {8, 16, 32})
        for (int r = 0; r < 8; ++r) {
            form& f = add(o, o + "_" + guest_reg(w, r) + "_cl");
            f.body = {o + " " + host_reg(w, r) + ", cl"};
            f.native = f.body[0];
            f.flag_writer = o;
        }
    for (int w : {8, 16, 32})
        for (int r = 0; r < 8; ++r) {
            form& f = add(o, o + "_" + guest_reg(w, r) + "_i8");
            const std::string x = host_reg(w, r);
            if (r == 1) {
                const std::string t = w == 8 ? "r10b" : w == 16 ? "r10w" : "r10d";
                f.body = {"mov " + t + ", " + x, "mov cl, byte ptr " + record_immediate, o + " " + t + ", cl", "mov " + x + ", " + t};
            } else {
                f.body = {"mov r11b, cl", "mov cl, byte ptr " + record_immediate, o + " " + x + ", cl", "mov cl, r11b"};
            }
            f.native = o + " " + x + ", {IMM}";
            count_byte(f);
            f.flag_writer = o;
        }
    if (row.constants)
        for (int r = 0; r < 8; ++r)
            for (int n = 1; n <= 31; ++n) {
                form& f = add(o, o + "_" + reg32[r] + "_" + std::to_string(n));
                f.body = {o + " " + host32[r] + ", " + std::to_string(n)};
                f.native = f.body[0];
                f.constant = true;
                f.flag_writer = o;
            }
    if (row.memory)
        for (bool by_cl : {true, false})
            for (int w : {8, 16, 32}) {
                form& f = add_mem(o, o + "_m" + std::to_string(w) + (by_cl ? "_cl" : "_i8"), w / 8);
                const std::string operand = std::string(ptr_of(w / 8)) + "{M}";
                if (by_cl) {
                    f.body = {o + " " + operand + ", cl"};
                    f.native = f.body[0];
                } else {
                    f.body = {"mov r11b, cl", "mov cl, byte ptr " + record_immediate, o + " " + operand + ", cl", "mov cl, r11b"};
                    f.native = o + " " + operand + ", {IMM}";
                    count_byte(f);
                }
                f.flag_writer = o;
            }
}

// ---- flag-register instructions ---------------------------------------------------------
//
// RFLAGS is read and written only through the host stack. A popped image brings in the
// guest's flags of its width and nothing else: TF, AC, IOPL and the like never reach RFLAGS.

void family_flags()
{
    const char* fam = "flags";
    for (const char* op : {"sahf", "lahf", "clc", "stc", "cld", "std"}) {
        form& f = add(fam, op);
        f.body = {op};
        f.native = op;
        f.flag_writer = op;
    }
    for (int bytes : {2, 4}) {
        form& push = add(fam, bytes == 2 ? "pushf" : "pushfd");
        push.body = {"pushfq", "pop r10", stack_base,
                     std::string("mov ") + ptr_of(bytes) + "[r15 + r9 - " + std::to_string(bytes) + "], " +
                         (bytes == 2 ? "r10w" : "r10d"),
                     "lea r12d, [r12 - " + std::to_string(bytes) + "]"};
        push.model = MODEL_PUSH_FLAGS, push.value = uint32_t(bytes);
        push.flag_writer = "*";
        const char* mask = bytes == 2 ? "0xcd5" : "0x200cd5";
        form& pop = add(fam, bytes == 2 ? "popf" : "popfd");
        pop.body = {"movsxd r9, r12d", std::string(bytes == 2 ? "movzx r8d, word ptr " : "mov r8d, dword ptr ") + "[r15 + r9]",
                    "lea r12d, [r12 + " + std::to_string(bytes) + "]", std::string("and r8d, ") + mask, "pushfq", "pop r10",
                    std::string("and r10, -") + mask + " - 1", "or r10, r8", "push r10", "popfq"};
        pop.model = MODEL_POP_FLAGS, pop.value = uint32_t(bytes);
        pop.flag_writer = "*";
    }
}

// ---- multiplication and division --------------------------------------------------------

void family_multiply_divide(const char* op, bool two_and_three_operands, bool divide)
{
    const std::string o = op;
    auto finish = [&](form& f) { f.flag_writer = o; };
    // One operand: the accumulator is implicit, so AH..BH need no rotation.
    for (int w : {8, 16, 32})
        for (int r = 0; r < 8; ++r) {
            form& f = add(o, o + "_" + guest_reg(w, r));
            f.body = {o + " " + host_reg(w, r)};
            f.native = f.body[0];
            f.a = r, f.op_bits = w;
            finish(f);
        }
    for (int w : {8, 16, 32}) {
        form& f = add_mem(o, o + "_m" + std::to_string(w), w / 8);
        f.body = {o + " " + ptr_of(w / 8) + "{M}"};
        f.native = f.body[0];
        f.a = -1, f.op_bits = w;
        finish(f);
    }
    if (!two_and_three_operands)
        return;
    for (int w : {16, 32}) {
        const std::string m = "m" + std::to_string(w);
        for (int d = 0; d < 8; ++d) {
            for (int s = 0; s < 8; ++s) {
                form& f = add(o, o + "_" + guest_reg(w, d) + "_" + guest_reg(w, s));
                f.body = {o + " " + host_reg(w, d) + ", " + host_reg(w, s)};
                f.native = f.body[0];
                finish(f);
            }
            form& f = add_mem(o, o + "_" + guest_reg(w, d) + "_" + m, w / 8);
            f.body = {o + " " + host_reg(w, d) + ", " + ptr_of(w / 8) + "{M}"};
            f.native = f.body[0];
            finish(f);
        }
    }
    // Three operands: the immediate goes to R10, the two-operand IMUL multiplies there and a
    // move puts the product into the destination (a copy makes the three one IMUL with the
    // immediate). The 16-bit memory forms have no tables.
    for (int w : {16, 32}) {
        const std::string m = "m" + std::to_string(w);
        const std::string t = w == 16 ? "r10w" : "r10d";
        for (int d = 0; d < 8; ++d)
            for (int s = 0; s <= 8; ++s)
                for (int k : {8, w}) {
                    const bool memory = s == 8;
                    const std::string src = memory ? std::string(ptr_of(w / 8)) + "{M}" : host_reg(w, s);
                    const std::string name = o + "_" + guest_reg(w, d) + "_" + (memory ? m : guest_reg(w, s)) + "_i" + std::to_string(k);
                    form& f = memory ? add_mem(o, name, w / 8) : add(o, name);
                    f.tables = memory && w == 32;
                    f.body = {std::string(k == 8 ? "movsx " : "mov ") + t + ", " + ptr_of(k / 8) + record_immediate, o + " " + t + ", " + src,
                              "mov " + host_reg(w, d) + ", " + t};
                    f.native = o + " " + host_reg(w, d) + ", " + src + ", {IMM}";
                    f.imm_bits = k, f.op_bits = w;
                    finish(f);
                }
    }
}

// ---- branches ---------------------------------------------------------------------------
//
// A taken direct branch continues at the record's branch_target; an indirect one looks its
// target (R8D) up in the record table (dispatch_inline). A CALL pushes the address behind itself in the guest
// (its eip plus its length), which is what the guest's return address is whatever record
// lies behind it.

const char* const condition_names[16] = {"o", "no", "b", "nb", "e", "ne", "be", "nbe", "s", "ns", "p", "np", "l", "nl", "le", "nle"};

// The load of the taken branch's record. Always with a 32-bit displacement, so that a copy
// of the routine (see the copy index) can put a LEA of the same length in its place.
const std::string target_load = "{disp32} mov r13, qword ptr [r13 + " + hex(RECORD_BRANCH_TARGET) + "]";
const std::string fused_target_load = "{disp32} mov r13, qword ptr [r13 + " + hex(RECORD_BYTES + RECORD_BRANCH_TARGET) + "]";

lines continue_at_target() { return {target_load, handler_load, "jmp r9"}; }
lines continue_behind() { return {step_one, handler_load, "jmp r9"}; }

// The field at `offset` in the newest entry of the ring of predicted returns (R10 its offset).
std::string predicted_return(uint32_t offset) { return "[r14 + r10 + " + hex(CPU_PREDICTED_RETURNS + offset) + "]"; }

// Pushes eip + length of the current record, then notes the return in the thread's ring of
// predicted returns (CPU_RETURN_TOP: the newest entry's offset; CPU_PREDICTED_RETURNS: 16 entries of
// the return address inverted in 64 bits, so that a zeroed entry matches none, and the
// record behind the call). Uses r9..r11 only.
lines push_return_address()
{
    static_assert(RECORD_EIP == 0);
    return {"mov r11d, dword ptr [r13]", "movzx r10d, byte ptr [r13 + " + hex(RECORD_LENGTH) + "]", "lea r11d, [r11 + r10]",
            stack_base, "mov dword ptr [r15 + r9 - 4], r11d", "lea r12d, [r12 - 4]",
            "movzx r10d, byte ptr " + cpu_field(CPU_RETURN_TOP), "lea r10d, [r10 + 16]", "movzx r10d, r10b",
            "mov byte ptr " + cpu_field(CPU_RETURN_TOP) + ", r10b", "not r11", "mov qword ptr " + predicted_return(0) + ", r11",
            "lea r11, [r13 + " + dec(RECORD_BYTES) + "]", "mov qword ptr " + predicted_return(CPU_PREDICTED_RETURN_RECORD) + ", r11"};
}

// A return: R8D = the address the guest returns to, ESP already raised. When the newest
// predicted return is that address, on at its record without a lookup; either way the
// entry is taken off the ring.
lines return_to_target();

void append(lines& to, const lines& from) { to.insert(to.end(), from.begin(), from.end()); }

// The indirect-branch lookup, written into each indirect branch so that every branch site
// has its own final indirect jump (and its own prediction). One load of the target's slot
// in the flat record table (its address in the cpu_context, not on the target's path) and
// no test: a slot holds its record's offset from the table's miss record, which lies just
// below the table, so an empty slot leads to the miss record, whose handler
// (x86_dispatch_miss) leaves threaded code with the target. LEA adds without flags.
lines dispatch_inline()
{
    return {"mov r9, qword ptr " + cpu_field(CPU_RECORD_TABLE), "mov r13, qword ptr [r9 + r8 * 8]",
            "lea r13, [r13 + r9 - " + dec(RECORD_TABLE_MISS) + "]", handler_load, "jmp r9"};
}

lines return_to_target()
{
    lines l = {"movzx r10d, byte ptr " + cpu_field(CPU_RETURN_TOP), "mov r9, qword ptr " + predicted_return(0), "lea r9, [r9 + r8 + 1]",
               "lea r11d, [r10 - 16]", "movzx r11d, r11b", "mov byte ptr " + cpu_field(CPU_RETURN_TOP) + ", r11b",
               "xchg rcx, r9", "jrcxz 1f", "xchg rcx, r9"};
    append(l, dispatch_inline());
    append(l, {"1:", "xchg rcx, r9", "mov r13, qword ptr " + predicted_return(CPU_PREDICTED_RETURN_RECORD), handler_load,
               "jmp r9"});
    return l;
}

void family_branch()
{
    const char* fam = "branch";
    auto make = [&](const std::string& name) -> form& {
        form& f = add(fam, name);
        f.branch = true;
        f.model = MODEL_BRANCH;
        return f;
    };
    {
        form& f = make("jmp_i32");
        f.body = continue_at_target();
        form& c = make("call_i32");
        c.body = push_return_address();
        append(c.body, continue_at_target());
    }
    // Conditions and counts are tested without touching the flags: LEA decrements ECX and
    // JECXZ tests it, so the flags a LOOPE or LOOPNE reads are the guest's own.
    for (const char* c : condition_names) {
        form& f = make(std::string("j") + c + "_i32");
        f.body = {std::string("j") + c + " 1f"};
        append(f.body, continue_behind());
        f.body.push_back("1:");
        append(f.body, continue_at_target());
    }
    struct row { const char* name; const char* extra; };
    for (row r : {row{"jcxz_i32", nullptr}, row{"loop_i32", ""}, row{"loope_i32", "jne 1f"}, row{"loopne_i32", "je 1f"}}) {
        form& f = make(r.name);
        if (r.extra)
            f.body.push_back("lea ecx, [rcx - 1]");
        if (!r.extra)
            f.body.push_back("jecxz 2f");
        else
            f.body.push_back("jecxz 1f");
        if (r.extra && *r.extra)
            f.body.push_back(r.extra);
        if (!r.extra) {
            append(f.body, continue_behind());
            f.body.push_back("2:");
            append(f.body, continue_at_target());
        } else {
            append(f.body, continue_at_target());
            f.body.push_back("1:");
            append(f.body, continue_behind());
        }
    }
    for (int r = 0; r < 8; ++r) {
        form& f = make(std::string("jmp_") + reg32[r]);
        f.body = {std::string("mov r8d, ") + host32[r]};
        append(f.body, dispatch_inline());
    }
    {
        form& f = add_mem(fam, "jmp_m32", 4);
        f.branch = true, f.model = MODEL_BRANCH;
        f.body = {"mov r8d, dword ptr {M}"};
        append(f.body, dispatch_inline());
    }
    // A JMP through a table whose entries had records when it was bound: the record's
    // host-helper field is the host array of their records, 2^k slots (the entries bound,
    // repeated to fill it), and its immediate is 64 - k. The guest's entry is read as always;
    // the index, taken modulo 2^k without flags (shifted up and down), picks a slot, and when
    // that slot's record is the one at the entry's address, on there without a lookup;
    // otherwise (an index out of range, an entry the guest rewrote) the lookup as for any
    // indirect jump. The entry test goes without flags too: a difference of zero.
    for (int r = 0; r < 8; ++r) {
        if (r == 4)
            continue; // ESP is no index
        form& f = make(std::string("jmp_table_") + reg32[r]);
        const std::string index = host32[r];
        f.body = {"mov r11d, dword ptr " + record_displacement, "lea r9d, [r11 + " + std::string(host64[r]) + " * 4]",
                  "movsxd r9, r9d", "mov r8d, dword ptr [r15 + r9]",
                  "mov r10d, " + index, "mov r11d, dword ptr " + record_immediate, "shlx r10, r10, r11", "shrx r10, r10, r11",
                  "mov r9, qword ptr [r13 + " + hex(RECORD_HOST_HELPER) + "]", "mov r10, qword ptr [r9 + r10 * 8]",
                  "mov r11d, r8d", "not r11d", "mov r9d, dword ptr [r10]", "lea r9d, [r9 + r11 + 1]",
                  "xchg rcx, r9", "jrcxz 3f", "xchg rcx, r9"};
        append(f.body, dispatch_inline());
        append(f.body, {"3:", "xchg rcx, r9", "mov r13, r10", handler_load, "jmp r9"});
    }
    for (int r = 0; r < 8; ++r) {
        form& f = make(std::string("call_") + reg32[r]);
        f.body = {std::string("mov r8d, ") + host32[r]};
        append(f.body, push_return_address());
        append(f.body, dispatch_inline());
    }
    {
        form& f = add_mem(fam, "call_m32", 4);
        f.branch = true, f.model = MODEL_BRANCH;
        f.body = {"mov r8d, dword ptr {M}"};
        append(f.body, push_return_address());
        append(f.body, dispatch_inline());
    }
    {
        form& f = make("ret");
        f.body = {"movsxd r9, r12d", "mov r8d, dword ptr [r15 + r9]", "lea r12d, [r12 + 4]"};
        append(f.body, return_to_target());
        form& g = make("ret_i16");
        g.body = {"movsxd r9, r12d", "mov r8d, dword ptr [r15 + r9]", "movzx r10d, word ptr " + record_immediate,
                  "lea r12d, [r12 + r10 + 4]"};
        append(g.body, return_to_target());
    }
}

// ---- fused compare-and-branch -------------------------------------------------------------
//
// A flag-setting register instruction together with the conditional jump in the record
// behind it, as one handler exported as x86fuse_<form>_j<condition>: the form's own body,
// then the jump's test. The jump's record stays complete, since other code may jump to it
// directly; the fused handler reads that record's branch target at run time, so a target
// linked later is still followed, and continues behind it when not taken. Only register
// and immediate forms: nothing here can fault, so no fault lands inside the pair.

const char* const fused_heads[] = {"cmp", "test", "add", "sub", "and", "or", "xor", "inc", "dec"};
std::vector<form> fused_forms;

// Register moves head pairs with an unconditional JMP only (they leave the flags to the
// instruction before them, which a fused conditional jump would have to test instead).
const char* const jump_only_heads[] = {"mov"};

void family_fused()
{
    const std::set<std::string> heads(std::begin(fused_heads), std::end(fused_heads));
    const std::set<std::string> jump_heads(std::begin(jump_only_heads), std::end(jump_only_heads));
    std::vector<form> made;
    for (const form& f : forms) {
        const bool conditional = heads.count(f.family) != 0;
        if ((!conditional && !jump_heads.count(f.family)) || f.memory || f.constant || f.lock)
            continue;
        // With the JMP behind it: the form, then on at the JMP record's branch target.
        form j;
        j.family = "fused";
        j.name = f.name + "_jmp";
        j.flag_writer = f.flag_writer;
        j.branch = true;
        j.model = MODEL_BRANCH;
        j.body = f.body;
        append(j.body, {fused_target_load, handler_load, "jmp r9"});
        made.push_back(j);
        if (!conditional)
            continue;
        for (const char* c : condition_names) {
            form g;
            g.family = "fused";
            g.name = f.name + "_j" + c;
            g.flag_writer = f.flag_writer;
            g.branch = true;
            g.model = MODEL_BRANCH;
            g.body = f.body;
            g.body.push_back(std::string("j") + c + " 1f");
            append(g.body, {step_two, handler_load, "jmp r9", "1:",
                            fused_target_load, handler_load, "jmp r9"});
            made.push_back(g);
        }
    }
    fused_forms = made;
}

// ---- double shifts ------------------------------------------------------------------------

void family_double_shift(const char* op)
{
    const std::string o = op;
    for (int w : {16, 32}) {
        const std::string t10 = w == 16 ? "r10w" : "r10d", t11 = w == 16 ? "r11w" : "r11d";
        for (bool by_cl : {true, false})
            for (int d = 0; d < 8; ++d)
                for (int s = 0; s < 8; ++s) {
                    form& f = add(o, o + "_" + guest_reg(w, d) + "_" + guest_reg(w, s) + (by_cl ? "_cl" : "_i8"));
                    const std::string dst = host_reg(w, d), src = host_reg(w, s);
                    if (by_cl) {
                        f.body = {o + " " + dst + ", " + src + ", cl"};
                        f.native = f.body[0];
                    } else {
                        if (d != 1)
                            f.body.push_back("push rcx");
                        append(f.body, {"mov " + t10 + ", " + dst, "mov " + t11 + ", " + src, "mov cl, byte ptr " + record_immediate,
                                        o + " " + t10 + ", " + t11 + ", cl", "mov " + dst + ", " + t10});
                        if (d != 1)
                            f.body.push_back("pop rcx");
                        f.native = o + " " + dst + ", " + src + ", {IMM}";
                        f.imm_bits = 8, f.op_bits = 8;
                    }
                    f.flag_writer = o;
                }
        for (bool by_cl : {true, false})
            for (int s = 0; s < 8; ++s) {
                form& f = add_mem(o, o + "_m" + std::to_string(w) + "_" + guest_reg(w, s) + (by_cl ? "_cl" : "_i8"), w / 8);
                f.tables = false;
                const std::string m = std::string(ptr_of(w / 8)) + "{M}";
                if (by_cl) {
                    f.body = {o + " " + m + ", " + host_reg(w, s) + ", cl"};
                    f.native = f.body[0];
                } else {
                    f.body = {"mov r10b, cl", "mov " + t11 + ", " + host_reg(w, s), "mov cl, byte ptr " + record_immediate,
                              o + " " + m + ", " + t11 + ", cl", "mov cl, r10b"};
                    f.native = o + " " + m + ", " + host_reg(w, s) + ", {IMM}";
                    f.imm_bits = 8, f.op_bits = 8;
                }
                f.flag_writer = o;
            }
    }
}

// ---- set on condition ---------------------------------------------------------------------

void family_setcc()
{
    for (const char* c : condition_names) {
        const std::string op = std::string("set") + c;
        for (int r = 0; r < 8; ++r) {
            form& f = add("setcc", op + "_" + reg8[r]);
            f.body = {op + " " + host8(r)};
            f.native = f.body[0];
        }
        form& f = add_mem("setcc", op + "_m8", 1);
        f.body = {op + " byte ptr {M}"};
        f.native = f.body[0];
    }
}

// ---- bit tests and scans ------------------------------------------------------------------

void family_bit_test(const char* op)
{
    const std::string o = op;
    for (int w : {16, 32}) {
        for (int b = 0; b < 8; ++b)
            for (int i = 0; i < 8; ++i) {
                form& f = add(o, o + "_" + guest_reg(w, b) + "_" + guest_reg(w, i));
                f.body = {o + " " + host_reg(w, b) + ", " + host_reg(w, i)};
                f.native = f.body[0];
                f.flag_writer = o;
            }
        const std::string t11 = w == 16 ? "r11w" : "r11d";
        for (int b = 0; b < 8; ++b) {
            form& f = add(o, o + "_" + guest_reg(w, b) + "_i8");
            f.body = {"movzx " + t11 + ", byte ptr " + record_immediate, o + " " + host_reg(w, b) + ", " + t11};
            f.native = o + " " + host_reg(w, b) + ", {IMM}";
            f.imm_bits = 8, f.op_bits = 8;
            f.flag_writer = o;
        }
    }
    for (int w : {16, 32}) {
        // The index is reduced before the host instruction sees it (PEXT keeps the flags), so
        // the operand at the address is all that is touched.
        form& f = add_mem(o, o + "_m" + std::to_string(w) + "_i8", w / 8);
        f.body = {"movzx r11d, byte ptr " + record_immediate, std::string("mov r10d, ") + (w == 16 ? "15" : "31"),
                  "pext r11d, r11d, r10d", o + " " + ptr_of(w / 8) + "{M}, " + (w == 16 ? "r11w" : "r11d")};
        f.native = o + " " + ptr_of(w / 8) + "{M}, {IMM}";
        f.imm_bits = 8, f.op_bits = 8;
        f.flag_writer = o;
    }
}

void family_bit_scan(const char* op)
{
    const std::string o = op;
    for (int d = 0; d < 8; ++d)
        for (int s = 0; s < 8; ++s) {
            form& f = add(o, o + "_" + reg32[d] + "_" + reg32[s]);
            f.body = {o + " " + host32[d] + ", " + host32[s]};
            f.native = f.body[0];
            f.flag_writer = o;
        }
    for (int d = 0; d < 8; ++d) {
        form& f = add_mem(o, o + "_" + reg32[d] + "_m32", 4);
        f.body = {o + " " + host32[d] + ", dword ptr {M}"};
        f.native = f.body[0];
        f.flag_writer = o;
    }
}

// ---- strings --------------------------------------------------------------------------------
//
// The host's own string instruction runs on host pointers (memory base + the guest register
// sign-extended); the pointers go back to guest values by NOT and LEA, which keep the flags.

void family_string()
{
    struct row { const char* op; bool esi, edi; std::vector<const char*> reps; };
    const row rows[] = {
        {"movs", true, true, {"", "rep"}},
        {"cmps", true, true, {"", "repe", "repne"}},
        {"stos", false, true, {"", "rep"}},
        {"lods", true, false, {"", "rep"}},
        {"scas", false, true, {"", "repe", "repne"}},
    };
    const char* const suffix[3] = {"b", "w", "d"};
    for (const row& r : rows)
        for (const char* rep : r.reps)
            for (int k = 0; k < 3; ++k) {
                const std::string p = rep;
                form& f = add("string", (p.empty() ? "" : p + "_") + r.op + "_m" + std::to_string(8 << k));
                f.model = MODEL_STRING;
                f.flag_writer = r.op + std::string(suffix[k]);
                if (!p.empty())
                    f.body.push_back("movsxd rcx, ecx");
                if (r.esi)
                    append(f.body, {"movsxd rsi, esi", "lea rsi, [r15 + rsi]"});
                if (r.edi)
                    append(f.body, {"movsxd rdi, edi", "lea rdi, [r15 + rdi]"});
                f.body.push_back((p.empty() ? "" : p + " ") + r.op + suffix[k]);
                f.body.push_back("mov r10, r15");
                f.body.push_back("not r10");
                // A 32-bit LEA takes the low half of the host pointer less the base.
                if (r.esi)
                    f.body.push_back("lea esi, [rsi + r10 + 1]");
                if (r.edi)
                    f.body.push_back("lea edi, [rdi + r10 + 1]");
                if (!p.empty())
                    f.body.push_back("mov ecx, ecx");
                // flag_writer names the instruction without its prefix
                f.flag_writer = p.empty() ? f.flag_writer : p;
            }
    form& leave = add("leave", "leave");
    leave.model = MODEL_LEAVE;
    // ESP changes only once the load has been made.
    leave.body = {"movsxd r9, ebp", "mov r10d, dword ptr [r15 + r9]", "lea r12d, [rbp + 4]", "mov ebp, r10d"};
}

// ---- SSE ------------------------------------------------------------------------------------

void family_sse()
{
    const char* fam = "sse";
    for (int x = 0; x < 8; ++x) {
        form& f = add_mem(fam, "movhpd_" + xmm(x) + "_m64", 8);
        f.body = {"movhpd " + xmm(x) + ", qword ptr {M}"};
        f.native = f.body[0];
    }
    for (int d = 0; d < 8; ++d)
        for (int s = 0; s < 8; ++s) {
            form& f = add(fam, "punpckldq_" + xmm(d) + "_" + xmm(s));
            f.body = {"punpckldq " + xmm(d) + ", " + xmm(s)};
            f.native = f.body[0];
        }
    for (int d = 0; d < 8; ++d)
        for (int s = 0; s < 8; ++s) {
            form& f = add(fam, std::string("cvttsd2si_") + reg32[d] + "_" + xmm(s));
            f.body = {std::string("cvttsd2si ") + host32[d] + ", " + xmm(s)};
            f.native = f.body[0];
        }
    for (int d = 0; d < 8; ++d) {
        form& f = add_mem(fam, std::string("cvttsd2si_") + reg32[d] + "_m64", 8);
        f.body = {std::string("cvttsd2si ") + host32[d] + ", qword ptr {M}"};
        f.native = f.body[0];
    }
}

// ---- x87 ------------------------------------------------------------------------------------
//
// The register stack is eight doubles in the cpu_context; ST(i) is slot (TOP + i) & 7. The
// field at 0x5C holds TOP << 29 with zeros below, so that the arithmetic on it wraps mod 8
// by itself: a push is LEA R11D, [R11 - 0x20000000], a pop the same with +, and ST(i) is
// R11 + i * 0x20000000 in a 32-bit LEA; a slot's offset (16 * slot) is then one 32-bit
// RORX by 25, which zero-extends into the 64-bit register. Every handler does its own
// stack addressing inline: the field is loaded once into R11, and a slot is addressed as
// [r14 + R + 0x60] with R = 16 * slot. LEA and RORX leave the flags alone, and results
// come from scalar double SSE instructions, which leave them alone too.

constexpr int fpu_cw = CPU_FPU_CW, fpu_sw = CPU_FPU_SW;

std::string sw() { return "dword ptr [r14 + " + std::to_string(fpu_sw) + "]"; }

const std::string fpu_top_field = cpu_field(CPU_FPU_TOP);
const std::string fpu_top_load = "mov r11d, dword ptr " + fpu_top_field;
const std::string fpu_top_store = "mov dword ptr " + fpu_top_field + ", r11d";
// A slot's field addressed by the slot's offset in R (16 * slot): "[r14 + R + 0x60]".
std::string slot_field(const std::string& r, uint32_t offset = 0)
{
    return "[r14 + " + r + " + " + hex(CPU_FPU_REGS + offset) + "]";
}

// Whether the jump `l` goes to one of the routine's own numbered labels (1f, 2b, ...).
bool jumps_to_own_label(const std::string& l)
{
    const std::string target = l.substr(l.find(' ') + 1);
    return target.size() >= 2 && (target.back() == 'f' || target.back() == 'b') &&
           target.find_first_not_of("0123456789") == target.size() - 1;
}

// An integer division, which faults on a zero divisor or an overflowing quotient (SSE
// divisions run like the other SSE arithmetic).
bool integer_division(const std::string& l)
{
    const std::string mnemonic = l.substr(0, l.find(' '));
    return mnemonic == "div" || mnemonic == "idiv";
}

// A routine that neither reads its record (R13) nor touches guest memory (R15), divides,
// or jumps but to its own labels: it cannot fault and needs no current record, so a copy
// may run it with R13 still on a record in front.
bool record_free(const lines& ls)
{
    if (ls.empty())
        return false;
    for (const std::string& l : ls) {
        if (l.find("r13") != std::string::npos || l.find("r15") != std::string::npos || integer_division(l) ||
            l.find("{M}") != std::string::npos)
            return false;
        if (l[0] == 'j' && !jumps_to_own_label(l))
            return false;
    }
    return true;
}

// A read of one of the record's constants that a copy can put in as an immediate: the
// displacement ([R13 + 8]) or the immediate ([R13 + 4]) as the source of a MOV, MOVSX,
// MOVZX or an arithmetic instruction into a register, or as the first operand of a TEST
// with a register (never 64 bits wide).
bool constant_read(const std::string& l)
{
    if ((l.find(record_immediate) == std::string::npos && l.find(record_displacement) == std::string::npos) ||
        l.find("qword") != std::string::npos)
        return false;
    static const std::set<std::string> sources = {"mov", "movsx", "movzx", "add", "or", "adc",
                                                  "sbb", "and", "sub", "xor", "cmp"};
    const std::string mnemonic = l.substr(0, l.find(' '));
    const size_t comma = l.find(',');
    if (comma == std::string::npos)
        return false;
    if (sources.count(mnemonic))
        return l.find("[r13", comma) != std::string::npos;
    return mnemonic == "test" && l.find("[r13") < comma;
}

// The lines by which a branch leaves: its target load, the step behind it and the jump on.
bool leaving_line(const std::string& l)
{
    return l == target_load || l == fused_target_load || l == handler_load ||
           l == step_one || l == step_two || l == "jmp r9";
}

// The number of constant reads (see constant_read) among a routine's lines (the operand
// written out) when those are all it reads of its record, at most two, and it neither
// divides nor jumps but to its own labels or, as a branch, on through its target load or
// behind its record; otherwise -1. Such a routine may fault: a fault inside a copy takes
// the record of the routine it is in from the copy (see pondle's codegen_superblock.cpp).
int record_constants(const lines& ls)
{
    int reads = 0;
    for (const std::string& l : ls) {
        if (leaving_line(l))
            continue;
        if (l.find("r13") != std::string::npos) {
            if (!constant_read(l))
                return -1;
            ++reads;
        }
        if (integer_division(l))
            return -1;
        if (l[0] == 'j' && !jumps_to_own_label(l))
            return -1;
    }
    return reads <= 2 ? reads : -1;
}

// Whether R11 holds the x87 stack top after the lines: it was loaded or just stored, and
// nothing wrote R11 since (a label, where other paths join, and a call, whose routine uses
// R11 as scratch, count as writes).
bool keeps_fpu_top(const lines& ls)
{
    bool known = false;
    for (const std::string& l : ls) {
        if (l == fpu_top_load || l == fpu_top_store) {
            known = true;
            continue;
        }
        const size_t space = l.find(' ');
        const std::string mnemonic = l.substr(0, space);
        const std::string operands = space == std::string::npos ? "" : l.substr(space + 1);
        const std::string first = operands.substr(0, operands.find(','));
        if (mnemonic.back() == ':' || mnemonic == "call" || first.rfind("r11", 0) == 0 ||
            (mnemonic == "xchg" && operands.find("r11") != std::string::npos))
            known = false;
    }
    return known;
}

// Whether line `l` names R11 only as a copy with its constants put in may leave it out: a
// read of a record constant into R11 (see constant_read), or an instruction that reads R11
// behind such a read, as the source of a MOV, LEA, TEST or arithmetic instruction into
// another register or memory. pondle's copier puts the constant in as the immediate or
// displacement of the instruction behind the read, and then R11 is not written at all;
// where it cannot, it keeps the load of R11 and knows that it did.
bool names_r11_for_constant(const std::string& l)
{
    const size_t space = l.find(' ');
    const std::string mnemonic = l.substr(0, space);
    const size_t comma = l.find(',');
    if (comma == std::string::npos)
        return false;
    const std::string dest = l.substr(space + 1, comma - space - 1);
    if (dest.rfind("r11", 0) == 0)
        return constant_read(l);
    static const std::set<std::string> readers = {"mov", "lea", "test", "add", "or",  "adc",
                                                  "sbb", "and", "sub",  "xor", "cmp"};
    return readers.count(mnemonic) && dest.find("r11") == std::string::npos;
}

// Whether line `l` may change R11 or the x87 stack top: it names R11 (other than as
// names_r11_for_constant allows, when `constants`) or the top's field, or calls.
bool touches_fpu_top(const std::string& l, bool constants)
{
    if (l.rfind("call", 0) == 0 || l.find(fpu_top_field) != std::string::npos)
        return true;
    return l.find("r11") != std::string::npos && !(constants && names_r11_for_constant(l));
}

// The index of the routine's load of the x87 stack top into R11 when no line in front of it
// touches R11 (see touches_fpu_top; constants put in count as not writing it), so that a copy
// in which R11 already holds the top may leave the load out; else -1.
int fpu_top_load_index(const lines& ls)
{
    const bool constants = record_constants(ls) >= 0;
    for (size_t i = 0; i < ls.size(); ++i) {
        if (ls[i] == fpu_top_load)
            return static_cast<int>(i);
        if (touches_fpu_top(ls[i], constants))
            return -1;
    }
    return -1;
}

// Whether a routine leaves R11 and the x87 stack top alone: no line names R11 or the top's
// field, and none calls (`constants`: R11 is named only for constants a copy puts in, see
// names_r11_for_constant). Behind such a routine R11 still holds the top where it did in
// front.
bool leaves_fpu_top(const lines& ls, bool constants)
{
    const bool put_in = constants && record_constants(ls) >= 0;
    for (const std::string& l : ls)
        if (touches_fpu_top(l, put_in))
            return false;
    return true;
}

// The index of the routine's store of the x87 stack top (MOV [R14 + 0x5C], R11D) when the
// routine names the top's field only in that store and in its load (fpu_top_load_index),
// each at most once, the store stands right behind the one line after the load that writes
// R11 (the LEA that moves the top), nothing else calls or writes R11 after the load, and the
// routine ends with the top in R11 (keeps_fpu_top); -1 when it has no store; -2 when the
// routine is not so (or does not load the top). In such a routine R11 holds the top from
// its load on, and what the store would write is R11 at every instruction that may fault,
// so that a copy may leave the store out and store R11 where the line leaves.
int fpu_top_store_index(const lines& ls)
{
    const int load = fpu_top_load_index(ls);
    if (load < 0 || !keeps_fpu_top(ls))
        return -2;
    int store = -1;
    for (size_t i = 0; i < ls.size(); ++i) {
        const std::string& l = ls[i];
        const int at = static_cast<int>(i);
        if (l.rfind("call", 0) == 0)
            return -2;
        if (at == load)
            continue;
        if (l == fpu_top_store) {
            if (store >= 0 || at < load || ls[i - 1].rfind("lea r11d, ", 0) != 0)
                return -2;
            store = at;
            continue;
        }
        if (l.find(fpu_top_field) != std::string::npos)
            return -2;
        if (at < load)
            continue;
        const size_t space = l.find(' ');
        const std::string operands = space == std::string::npos ? "" : l.substr(space + 1);
        const bool writes_r11 = operands.rfind("r11", 0) == 0 || l.rfind("xchg", 0) == 0;
        const bool moves_top = i + 1 < ls.size() && ls[i + 1] == fpu_top_store && l.rfind("lea r11d, ", 0) == 0;
        if (writes_r11 && !moves_top)
            return -2;
    }
    return store;
}

// For a routine whose store of ST(0)'s slot a copy may leave out (form::ST0_DEFERS): the
// index of that store, MOVSD [R14 + R10 + 0x60], XMMn; -1 when the routine has not exactly
// one, or may fault behind its first write of XMM15 (where the slot would then be behind
// what a fault finds in XMM15).
int st0_store_index(const lines& ls)
{
    int store = -1;
    bool written = false;
    for (size_t i = 0; i < ls.size(); ++i) {
        const std::string& l = ls[i];
        if (l.find(slot_field("r10")) != std::string::npos) {
            if (store >= 0 || l.rfind("movsd qword ptr " + slot_field("r10") + ", xmm", 0) != 0)
                return -1;
            store = static_cast<int>(i);
        }
        if (written && (l.find("[r15") != std::string::npos || l.find("{M}") != std::string::npos))
            return -1;
        const size_t space = l.find(' ');
        written = written || (space != std::string::npos && l.compare(space + 1, 6, "xmm15,") == 0);
    }
    return store;
}

// For such a routine: the index of the RORX R10D, R11D, 25 whose result only that store
// reads (no other line names R10), which a copy leaving the store out leaves out too; -1
// when there is none.
int st0_offset_index(const lines& ls)
{
    int offset = -1;
    const int store = st0_store_index(ls);
    for (size_t i = 0; i < ls.size(); ++i) {
        if (ls[i].find("r10") == std::string::npos || static_cast<int>(i) == store)
            continue;
        if (offset >= 0 || ls[i] != "rorx r10d, r11d, 25")
            return -1;
        offset = static_cast<int>(i);
    }
    return store > offset ? offset : -1;
}

// The reload of XMM13, the copy of ST(2), from its slot after a pop.
const lines st2_reload = {"lea r9d, [r11 + 0x40000000]", "rorx r9d, r9d, 25", "movsd xmm13, qword ptr " + slot_field("r9")};

// Whether a routine ends with st2_reload, which a copy may leave out where the next x87
// routine writes XMM13 before it reads it.
bool ends_with_st2_reload(const lines& ls)
{
    return ls.size() >= st2_reload.size() && std::equal(st2_reload.begin(), st2_reload.end(), ls.end() - st2_reload.size());
}

// Whether the first line of a routine that names XMM13 writes it without reading it (a
// load, or a copy from another register), so that what XMM13 held in front does not matter.
bool writes_st2_copy_first(const lines& ls)
{
    for (const std::string& l : ls) {
        if (l.find("xmm13") == std::string::npos)
            continue;
        const bool load = l.rfind("movapd xmm13, ", 0) == 0 || l.rfind("movsd xmm13, qword ptr ", 0) == 0;
        return load && l.find("xmm13", 7) == l.find("xmm13");
    }
    return false;
}

// Whether a routine names XMM13 at all.
bool names_st2_copy(const lines& ls)
{
    return std::any_of(ls.begin(), ls.end(), [](const std::string& l) { return l.find("xmm13") != std::string::npos; });
}

// The value and the tag of the slot whose offset (16 * slot) is in the 64-bit register r.
std::string slot_value(const std::string& r) { return "qword ptr " + slot_field(r); }
std::string slot_tag(const std::string& r) { return "dword ptr " + slot_field(r, CPU_FPU_SLOT_TAG); }

// [R11 + steps * 0x20000000]: the top field moved by `steps` registers, its displacement
// written as the signed 32-bit value the encoding holds.
std::string top_moved(int steps)
{
    const int64_t d = static_cast<int32_t>(static_cast<uint32_t>(steps) << 29);
    char buf[32];
    std::snprintf(buf, sizeof buf, "[r11 %c 0x%llx]", d < 0 ? '-' : '+', static_cast<unsigned long long>(d < 0 ? -d : d));
    return buf;
}

// R11 = the top field.
lines fpu_top() { return {fpu_top_load}; }

// r = 16 * slot of ST(i), from R11 = the top field.
lines st_offset(const std::string& r, int i)
{
    const std::string r32 = r + "d";
    if (i == 0)
        return {"rorx " + r32 + ", r11d, 25"};
    return {"lea " + r32 + ", " + top_moved(i), "rorx " + r32 + ", " + r32 + ", 25"};
}

// The top field moved by `steps` registers (-1 a push, 1 a pop), left in R11 too.
lines fpu_move_top(int steps) { return {"lea r11d, " + top_moved(steps), fpu_top_store}; }

// Pushes `value`, an XMM register whose upper half is zero: one 16-byte store writes the
// new top slot (offset left in R10) whole, the value, the reserved word 0 and tag 0.
lines fpu_push(const std::string& value)
{
    lines out = fpu_move_top(-1);
    append(out, {"rorx r10d, r11d, 25", "movups xmmword ptr " + slot_field("r10") + ", " + value});
    return out;
}

// Pops the top, whose slot offset is in r: tagged empty, its value stays readable.
lines fpu_pop(const std::string& r)
{
    lines out = {"mov " + slot_tag(r) + ", 3"};
    append(out, fpu_move_top(1));
    return out;
}

// The values of ST(0), ST(1) and ST(2) also live in XMM15, XMM14 and XMM13 between
// handlers (whatever their slots hold, empty or not), so that the next instruction reads
// them without waiting for the stores to their slots: x86_run and call_host_routine load
// them from the slots, and every x87 handler brings them up to date at its end
// (copies_after; reloading from the slots unless the form says the values are at hand).
// A push shifts them up (XMM13 <- XMM14 <- XMM15 <- the new value), a pop down (the new
// ST(2) from its slot, written long before). Slots stay the truth: every handler still
// writes them. The upper halves of the three are zero between handlers (loads by MOVSD,
// scalar operations on them, copies of registers loaded so), which is what lets a push
// store a whole slot at once; the generator checks every routine for it
// (copies_upper_half_zero).
const char* const st0_copy = "xmm15";
const char* const st1_copy = "xmm14";
const char* const st2_copy = "xmm13";

// The copy of ST(i), i < 3.
std::string st_copy(int i) { return i == 0 ? st0_copy : i == 1 ? st1_copy : st2_copy; }

// ST(i) as an operand: its copy, or for i > 2 its slot, whose offset is in r.
std::string st_operand(int i, const std::string& r) { return i < 3 ? st_copy(i) : slot_value(r); }

// Loads an XMM register from a register (whole, so the upper half comes along) or memory.
std::string load_xmm(const std::string& dest, const std::string& source)
{
    return (source.rfind("xmm", 0) == 0 ? "movapd " : "movsd ") + dest + ", " + source;
}

// ST(0) (from XMM15) rounded to an integer as the control word's RC says, into `dest`,
// with MXCSR left alone (loading it costs more than the rest): ROUNDSD takes its mode from
// its immediate, whose encoding is RC's (| 8: no precision exception), so all four
// roundings go to the red zone and the one RC names is read back, through an address
// formed apart (a load indexed off RSP right behind the stores waited far longer on some
// hosts). `rc` and `scratch` are 64-bit registers the lines may use.
lines round_st0_by_rc(const std::string& dest, const std::string& rc, const std::string& scratch)
{
    lines out = {"mov " + rc + "d, dword ptr [r14 + " + std::to_string(fpu_cw) + "]", "mov " + scratch + "d, 0xc00",
                 "pext " + rc + "d, " + rc + "d, " + scratch + "d"};
    for (int mode = 0; mode < 4; ++mode) {
        const std::string r = mode % 2 ? "xmm9" : "xmm8";
        append(out, {"roundsd " + r + ", xmm15, " + std::to_string(8 + mode),
                     "movsd qword ptr [rsp - " + std::to_string(32 - 8 * mode) + "], " + r});
    }
    out.push_back("lea " + rc + ", [rsp + " + rc + " * 8 - 32]");
    out.push_back("movsd " + dest + ", qword ptr [" + rc + "]");
    return out;
}

// A conversion of ST(0) to an integer as FIST does it: rounded by RC, then converted (the
// truncation of an integral value is exact; out of range and NaN give the indefinite
// integer as the host's conversion does). R10 and R11 are scratch (R8 or R9 addresses the
// operand).
lines fist_st0(const std::string& ptr, const std::string& result)
{
    lines out = round_st0_by_rc("xmm8", "r10", "r11");
    append(out, {"cvttsd2si " + result + ", xmm8", "mov " + ptr + " {M}, " + result});
    return out;
}

// Before a push: ST(1) and ST(2) become the old ST(0) and ST(1); XMM15 is then free for
// the new value.
lines copies_push() { return {"movapd xmm13, xmm14", "movapd xmm14, xmm15"}; }

form& x87_form(const std::string& family, const std::string& name, int bytes = 0)
{
    form& f = bytes ? add_mem(family, name, bytes) : add(family, name);
    f.model = MODEL_X87;
    f.copies_after = form::COPIES_RELOAD;
    return f;
}

// The lines that bring the copies up to date at the end of a form's body. Both the pop and
// the reload begin with the load of the top, which the caller leaves out when the body
// still holds it in R11.
lines copies_update(int after)
{
    switch (after) {
    case form::COPIES_FROM_XMM8: return {"movapd xmm15, xmm8"};
    case form::COPIES_FROM_XMM9: return {"movapd xmm15, xmm9"};
    case form::COPIES_POP:
        return {fpu_top_load, "movapd xmm15, xmm14", "movapd xmm14, xmm13", "lea r9d, " + top_moved(2),
                "rorx r9d, r9d, 25", "movsd xmm13, " + slot_value("r9")};
    case form::COPIES_RELOAD:
        return {fpu_top_load, "rorx r10d, r11d, 25", "movsd xmm15, " + slot_value("r10"), "lea r9d, " + top_moved(1),
                "rorx r9d, r9d, 25", "movsd xmm14, " + slot_value("r9"), "lea r9d, " + top_moved(2),
                "rorx r9d, r9d, 25", "movsd xmm13, " + slot_value("r9")};
    default: return {};
    }
}

// Whether a routine keeps the upper halves of XMM13, XMM14 and XMM15 zero and pushes only
// registers whose upper half is zero, given theirs are zero at its start. Follows the upper
// halves of the XMM registers the lines write: a load by MOVSD, MOVSS, MOVQ or MOVD zeroes
// it, a copy or XORPD/ANDPD takes it from the operands, a scalar operation keeps the
// destination's, a call leaves only the three copies known (call_host_routine reloads them),
// and anything else makes it unknown.
bool copies_upper_half_zero(const lines& ls)
{
    static const std::set<std::string> scalar = {"addsd", "subsd", "mulsd", "divsd", "sqrtsd", "roundsd",
                                                 "cvtss2sd", "cvtsi2sd", "cvtsd2ss"};
    const std::map<std::string, bool> copies = {{st0_copy, true}, {st1_copy, true}, {st2_copy, true}};
    std::map<std::string, bool> zero = copies;
    auto is_xmm = [](const std::string& o) { return o.rfind("xmm", 0) == 0; };
    for (const std::string& l : ls) {
        const size_t space = l.find(' ');
        const std::string m = l.substr(0, space);
        const std::string operands = space == std::string::npos ? "" : l.substr(space + 1);
        const size_t comma = operands.find(", ");
        const std::string dest = operands.substr(0, comma);
        const std::string source = comma == std::string::npos ? "" : operands.substr(comma + 2);
        if (m == "call") {
            zero = copies;
        } else if (m == "movups" && !is_xmm(dest)) {
            if (!zero[source])
                return false;
        } else if (!is_xmm(dest) || m == "comisd" || m == "ucomisd" || scalar.count(m)) {
            continue;
        } else if (m == "movq" || ((m == "movsd" || m == "movss" || m == "movd") && !is_xmm(source))) {
            zero[dest] = true;
        } else if (m == "movsd" || m == "movss") {
            continue; // register to register: the upper part stays
        } else if (m == "movapd" || m == "movaps") {
            zero[dest] = is_xmm(source) && zero[source];
        } else if (m == "xorpd") {
            zero[dest] = dest == source || (zero[dest] && zero[source]);
        } else if (m == "andpd") {
            zero[dest] = zero[dest] || zero[source];
        } else {
            zero[dest] = false;
        }
    }
    return zero[st0_copy] && zero[st1_copy] && zero[st2_copy];
}

bool check_copies_upper_half(const form& f)
{
    if (copies_upper_half_zero(f.body))
        return true;
    std::fprintf(stderr, "opmill_gen: x86inst_%s may leave a copy of ST(0..2) or a pushed slot with a nonzero upper half\n",
                 f.name.c_str());
    return false;
}

// Only x87 routines may write the copies of ST(0..2), which live across handlers.
bool check_copies_untouched(const form& f)
{
    if (f.model == MODEL_X87)
        return true;
    for (const lines* ls : {&f.pre, &f.body})
        for (const std::string& l : *ls)
            for (const char* r : {st0_copy, st1_copy, st2_copy})
                if (l.find(r) != std::string::npos) {
                    std::fprintf(stderr, "opmill_gen: x86inst_%s uses %s, a copy of the x87 stack\n", f.name.c_str(), r);
                    return false;
                }
    return true;
}

// The upper dword of a 64-bit memory operand.
const std::string upper_half = "dword ptr 4{M}";

void family_x87_stack()
{
    const char* fam = "x87_stack";
    x87_form(fam, "wait");
    {
        form& f = x87_form(fam, "fclex");
        f.body = {"mov r11d, 0x7f00", "mov r10d, " + sw(), "pext r10d, r10d, r11d", "pdep r10d, r10d, r11d", "mov " + sw() + ", r10d"};
    }
    {
        form& f = x87_form(fam, "fldcw_m16", 2);
        f.body = {"movzx r10d, word ptr {M}", "mov dword ptr [r14 + " + std::to_string(fpu_cw) + "], r10d"};
        form& g = x87_form(fam, "fstcw_m16", 2);
        g.body = {"mov r10d, dword ptr [r14 + " + std::to_string(fpu_cw) + "]", "mov word ptr {M}, r10w"};
    }
    {
        // The stack top goes into bits 11 to 13, as the x87 reports it: the field rotated
        // right by 18 (the bits below TOP are zero).
        form& f = x87_form(fam, "fstsw_ax");
        f.body = fpu_top();
        append(f.body, {"rorx r8d, r11d, 18", "mov r10d, " + sw(), "mov r9d, 0xffffc7ff", "pext r10d, r10d, r9d",
                        "pdep r10d, r10d, r9d", "lea r10d, [r10 + r8]", "mov ax, r10w"});
    }
    // The copies shift up, and the value to push goes straight into XMM15, the new ST(0).
    // The old ST(2) is lost by the shift, so FLD ST(2) keeps it in XMM8 first.
    for (int i = 0; i < 8; ++i) {
        form& f = x87_form(fam, "fld_st" + std::to_string(i));
        f.body = fpu_top();
        if (i > 2)
            append(f.body, st_offset("r9", i));
        if (i == 2)
            f.body.push_back("movapd xmm8, xmm13");
        append(f.body, copies_push());
        if (i)
            f.body.push_back(load_xmm(st0_copy, i == 1 ? "xmm13" : i == 2 ? "xmm8" : slot_value("r9")));
        append(f.body, fpu_push(st0_copy));
        f.copies_after = form::COPIES_SAME;
    }
    // The operand is read before the stack moves (a fault on it leaves the slots as they
    // were, and threaded code is entered again through x86_run, which reloads the copies).
    auto push_after = [](form& f, const lines& before, const lines& load) {
        f.body = before;
        append(f.body, copies_push());
        append(f.body, load);
        append(f.body, fpu_top());
        append(f.body, fpu_push(st0_copy));
        f.copies_after = form::COPIES_SAME;
    };
    push_after(x87_form(fam, "fld_m32fp", 4), {}, {"xorpd xmm15, xmm15", "cvtss2sd xmm15, dword ptr {M}"});
    push_after(x87_form(fam, "fld_m64fp", 8), {}, {"movsd xmm15, qword ptr {M}"});
    push_after(x87_form(fam, "fld_m80fp", 10), {"lea r10, {M}", "call call_host_routine"}, {"movq xmm15, r8"});
    push_after(x87_form(fam, "fild_m32si", 4), {}, {"xorpd xmm15, xmm15", "cvtsi2sd xmm15, dword ptr {M}"});
    // 32-bit code writes a 64-bit integer as two dword halves, and a qword load right
    // behind such a pair waits for both stores to reach the cache: the load reads the
    // halves apart (the low one first, so that an operand crossing into a page it may not
    // read faults where a qword load would) and joins them in R10.
    push_after(x87_form(fam, "fild_m64si", 8), {},
               {"mov r8d, dword ptr {M}", "mov r10d, " + upper_half, "rorx r10, r10, 32", "lea r10, [r10 + r8]",
                "xorpd xmm15, xmm15", "cvtsi2sd xmm15, r10"});
    {
        // ST(0) is read from its copy: no stack addressing at all.
        form& fst32 = x87_form(fam, "fst_m32fp", 4);
        fst32.body = {"xorpd xmm8, xmm8", "cvtsd2ss xmm8, xmm15", "movss dword ptr {M}, xmm8"};
        fst32.copies_after = form::COPIES_SAME;
        form& fst64 = x87_form(fam, "fst_m64fp", 8);
        fst64.body = {"movsd qword ptr {M}, xmm15"};
        fst64.copies_after = form::COPIES_SAME;
        form& fist = x87_form(fam, "fist_m32si", 4);
        fist.copies_after = form::COPIES_SAME;
        fist.body = fist_st0("dword ptr", "r11d");
    }
    for (int i = 0; i < 8; ++i) {
        // ST(i) is taken relative to the old top; the popped value then lands there, and in
        // its copy for ST(1) and ST(2) before the copies shift down.
        form& f = x87_form(fam, "fstp_st" + std::to_string(i));
        f.body = fpu_top();
        append(f.body, st_offset("r10", 0));
        if (i) {
            append(f.body, st_offset("r9", i));
            f.body.push_back("movsd " + slot_value("r9") + ", xmm15");
        }
        if (i == 1 || i == 2)
            f.body.push_back("movapd " + st_copy(i) + ", xmm15");
        append(f.body, fpu_pop("r10"));
        f.copies_after = form::COPIES_POP;
    }
    {
        // Popping stores: the pop, then the store. The value comes from XMM15, which holds it
        // until the copies shift down at the end (FSTP m32 converts it into XMM8 before the pop).
        auto popped = [](const lines& read, const lines& rest) {
            lines out = fpu_top();
            append(out, st_offset("r10", 0));
            append(out, read);
            append(out, fpu_pop("r10"));
            append(out, rest);
            return out;
        };
        const std::string value = slot_value("r10");
        form& fstp32 = x87_form(fam, "fstp_m32fp", 4);
        fstp32.body = popped({"xorpd xmm8, xmm8", "cvtsd2ss xmm8, xmm15"}, {"movss dword ptr {M}, xmm8"});
        fstp32.copies_after = form::COPIES_POP;
        form& fstp64 = x87_form(fam, "fstp_m64fp", 8);
        fstp64.body = popped({}, {"movsd qword ptr {M}, xmm15"});
        fstp64.copies_after = form::COPIES_POP;
        // call_host_routine reloads the copies from the new top itself.
        form& fstp80 = x87_form(fam, "fstp_m80fp", 10);
        fstp80.body = popped({}, {"mov r11, " + value, "lea r10, {M}", "call call_host_routine"});
        fstp80.copies_after = form::COPIES_SAME;
        form& fistp32 = x87_form(fam, "fistp_m32si", 4);
        fistp32.body = popped({}, fist_st0("dword ptr", "r11d"));
        fistp32.copies_after = form::COPIES_POP;
        form& fistp64 = x87_form(fam, "fistp_m64si", 8);
        fistp64.body = popped({}, fist_st0("qword ptr", "r11"));
        fistp64.copies_after = form::COPIES_POP;
    }
    for (int i = 0; i < 8; ++i) {
        // FXCH ST(0) changes nothing.
        form& f = x87_form(fam, "fxch_st" + std::to_string(i));
        f.copies_after = form::COPIES_SAME;
        if (!i)
            continue;
        // ST(1) and ST(2) swap their copies too.
        f.body = fpu_top();
        append(f.body, st_offset("r10", 0));
        append(f.body, st_offset("r9", i));
        append(f.body, {load_xmm("xmm9", st_operand(i, "r9")), "movsd " + slot_value("r10") + ", xmm9",
                        "movsd " + slot_value("r9") + ", xmm15"});
        if (i < 3)
            f.body.push_back("movapd " + st_copy(i) + ", xmm15");
        f.copies_after = form::COPIES_FROM_XMM9;
        f.st0_slot = form::ST0_CLEARS;
    }
    struct constant { const char* name; const char* bits; };
    for (constant c : {constant{"fld1", "0x3ff0000000000000"}, constant{"fldl2t", "0x400a934f0979a371"},
                       constant{"fldl2e", "0x3ff71547652b82fe"}, constant{"fldpi", "0x400921fb54442d18"},
                       constant{"fldlg2", "0x3fd34413509f79ff"}, constant{"fldln2", "0x3fe62e42fefa39ef"},
                       constant{"fldz", "0"}}) {
        // The top is loaded first, where a copy behind x87 code leaves it out.
        form& f = x87_form(fam, c.name);
        f.body = fpu_top();
        append(f.body, copies_push());
        append(f.body, std::string(c.bits) == "0" ? lines{"xorpd xmm15, xmm15"}
                                                  : lines{std::string("mov r8, ") + c.bits, "movq xmm15, r8"});
        append(f.body, fpu_push(st0_copy));
        f.copies_after = form::COPIES_SAME;
    }
    // The rest leave the stack alone.
    for (form& f : forms)
        if (f.family == fam && (f.name == "wait" || f.name == "fclex" || f.name == "fldcw_m16" ||
                                f.name == "fstcw_m16" || f.name == "fstsw_ax"))
            f.copies_after = form::COPIES_SAME;
}

void family_x87_arithmetic()
{
    const char* fam = "x87_arith";
    struct op_row { const char* op; const char* iop; const char* host; bool reversed; };
    const op_row ops[] = {{"fadd", "fiadd", "addsd", false}, {"fmul", "fimul", "mulsd", false},
                          {"fsub", "fisub", "subsd", false}, {"fsubr", "fisubr", "subsd", true},
                          {"fdiv", "fidiv", "divsd", false}, {"fdivr", "fidivr", "divsd", true}};
    for (const op_row& o : ops) {
        const std::string host = o.host;
        // ST(0), ST(1) and ST(2) are read from their copies, ST(i) beyond from its slot
        // (offset in R9, which also addresses ST(i) when it is written); R10 holds the
        // offset of ST(0) when its slot is written or popped. A result whose register has a
        // copy is computed in the copy itself when that is the first operand, else in XMM8
        // and copied there. A pop then shifts the copies down.
        auto compute = [&](form& f, int i, bool to_st0, bool pop) {
            f.body = fpu_top();
            if (to_st0 || pop)
                append(f.body, st_offset("r10", 0));
            if (i > 2 || (i && !to_st0))
                append(f.body, st_offset("r9", i));
            const std::string st_i = st_operand(i, "r9");
            const std::string dest = to_st0 ? std::string(st0_copy) : st_i, other = to_st0 ? st_i : std::string(st0_copy);
            const std::string first = o.reversed ? other : dest, second = o.reversed ? dest : other;
            const std::string dest_slot = to_st0 || !i ? slot_value("r10") : slot_value("r9");
            const bool dest_copy = dest.rfind("xmm", 0) == 0;
            if (dest_copy && first == dest) {
                append(f.body, {host + " " + dest + ", " + second, "movsd " + dest_slot + ", " + dest});
            } else {
                append(f.body, {load_xmm("xmm8", first), host + " xmm8, " + second, "movsd " + dest_slot + ", xmm8"});
                if (dest_copy)
                    f.body.push_back("movapd " + dest + ", xmm8");
            }
            f.copies_after = pop ? form::COPIES_POP : form::COPIES_SAME;
            f.st0_slot = pop ? form::ST0_OTHER : to_st0 ? form::ST0_DEFERS : form::ST0_KEEPS;
            if (pop)
                append(f.body, fpu_pop("r10"));
        };
        for (int i = 0; i < 8; ++i)
            compute(x87_form(fam, std::string(o.op) + "_st0_st" + std::to_string(i)), i, true, false);
        for (int i = 1; i < 8; ++i)
            compute(x87_form(fam, std::string(o.op) + "_st" + std::to_string(i) + "_st0"), i, false, false);
        for (int i = 0; i < 8; ++i)
            compute(x87_form(fam, std::string(o.op) + "p_st" + std::to_string(i) + "_st0"), i, false, true);
        // The memory operand: a double is read by the operation itself, into XMM15; the
        // others go to XMM9 first (zeroed: the conversions would otherwise wait for its last
        // writer). A reversed operation computes in XMM9.
        struct mem { std::string name; int bytes; lines load; };
        for (const mem& m : {mem{std::string(o.op) + "_m32fp", 4, {"xorpd xmm9, xmm9", "cvtss2sd xmm9, dword ptr {M}"}},
                             mem{std::string(o.op) + "_m64fp", 8, {"movsd xmm9, qword ptr {M}"}},
                             mem{std::string(o.iop) + "_m32si", 4, {"xorpd xmm9, xmm9", "cvtsi2sd xmm9, dword ptr {M}"}}}) {
            form& f = x87_form(fam, m.name, m.bytes);
            if (o.reversed) {
                f.body = m.load;
                append(f.body, {host + " xmm9, xmm15"});
                f.copies_after = form::COPIES_FROM_XMM9;
            } else {
                f.body = m.bytes == 8 ? lines{host + " xmm15, qword ptr {M}"} : m.load;
                if (m.bytes != 8)
                    f.body.push_back(host + " xmm15, xmm9");
                f.copies_after = form::COPIES_SAME;
            }
            append(f.body, fpu_top());
            append(f.body, st_offset("r10", 0));
            f.body.push_back("movsd " + slot_value("r10") + (o.reversed ? ", xmm9" : ", xmm15"));
            f.st0_slot = form::ST0_DEFERS;
        }
    }
    {
        // One operation on ST(0) in XMM15 itself, then the store to its slot. Constants go
        // through R8, so that R11 still holds the top field at the end.
        auto st0 = [](const lines& operation) {
            lines out = fpu_top();
            append(out, st_offset("r10", 0));
            append(out, operation);
            out.push_back("movsd " + slot_value("r10") + ", xmm15");
            return out;
        };
        form& chs = x87_form(fam, "fchs");
        chs.body = st0({"mov r8, 0x8000000000000000", "movq xmm9, r8", "xorpd xmm15, xmm9"});
        chs.copies_after = form::COPIES_SAME;
        chs.st0_slot = form::ST0_DEFERS;
        form& abs = x87_form(fam, "fabs");
        abs.body = st0({"mov r8, 0x7fffffffffffffff", "movq xmm9, r8", "andpd xmm15, xmm9"});
        abs.copies_after = form::COPIES_SAME;
        abs.st0_slot = form::ST0_DEFERS;
        form& sqrt = x87_form(fam, "fsqrt");
        sqrt.body = st0({"sqrtsd xmm15, xmm15"});
        sqrt.copies_after = form::COPIES_SAME;
        sqrt.st0_slot = form::ST0_DEFERS;
        // Rounded by the control word's RC (R8 and R9 as scratch: R10 holds the slot).
        form& r = x87_form(fam, "frndint");
        r.body = st0(round_st0_by_rc("xmm15", "r8", "r9"));
        r.copies_after = form::COPIES_SAME;
        r.st0_slot = form::ST0_DEFERS;
    }
    // call_host_routine reloads the copies behind the routine, which may have moved the stack.
    for (const char* op : {"fprem", "fprem1", "fscale", "f2xm1", "fyl2x", "fsin", "fcos"}) {
        form& f = x87_form(fam, op);
        f.body = {"mov r10, r14", "call call_host_routine"};
        f.copies_after = form::COPIES_SAME;
    }
}

// A register load and the arithmetic on ST(0) behind it, as one handler exported as
// x86fuse_fld_st<i>_<op>_st0_st<j>: compilers load a copy of a register and combine it at
// once (squares, products kept for later). The loaded value never goes through its slot:
// the result is computed from the two old registers and pushed. ST(j) after the push is the old
// ST(j - 1); ST(0) after the push is the loaded value itself.
void family_fused_x87()
{
    struct op_row { const char* op; const char* host; bool reversed; };
    const op_row ops[] = {{"fadd", "addsd", false}, {"fmul", "mulsd", false}, {"fsub", "subsd", false},
                          {"fsubr", "subsd", true}, {"fdiv", "divsd", false}, {"fdivr", "divsd", true}};
    for (int i = 0; i < 8; ++i)
        for (const op_row& o : ops)
            for (int j = 0; j < 8; ++j) {
                form g;
                g.family = "fused";
                g.name = "fld_st" + std::to_string(i) + "_" + o.op + "_st0_st" + std::to_string(j);
                g.branch = true;
                g.model = MODEL_BRANCH;
                g.body = fpu_top();
                // The loaded value (old ST(i)) and the other operand (old ST(j - 1), or the
                // loaded value for j = 0), from the copies of ST(0..2) or from slots.
                const int k = j == 0 ? i : j - 1;
                if (i > 2)
                    append(g.body, st_offset("r10", i));
                if (k != i && k > 2)
                    append(g.body, st_offset("r9", k));
                const std::string host = o.host;
                // The result goes to XMM15, the new ST(0). When neither operand is the old
                // ST(2), the copies shift up first and the operation reads the old ST(0) and
                // ST(1) from XMM14 and XMM13; otherwise it computes in XMM8 before the shift.
                const bool shift_first = i != 2 && k != 2;
                auto operand = [&](int n, const std::string& r) {
                    return shift_first && n < 2 ? st_copy(n + 1) : st_operand(n, r);
                };
                const std::string loaded = operand(i, "r10"), other = k == i ? loaded : operand(k, "r9");
                const std::string first = o.reversed ? other : loaded, second = o.reversed ? loaded : other;
                const std::string result = shift_first ? st0_copy : "xmm8";
                if (shift_first)
                    append(g.body, copies_push());
                append(g.body, {load_xmm(result, first), host + " " + result + ", " + (second == first ? result : second)});
                if (!shift_first) {
                    append(g.body, copies_push());
                    g.body.push_back("movapd xmm15, xmm8");
                }
                append(g.body, fpu_push(st0_copy));
                append(g.body, {step_two, handler_load, "jmp r9"});
                fused_forms.push_back(g);
            }
}

void family_x87_compare()
{
    const char* fam = "x87_compare";
    for (const char* op : {"fcom", "fcomp"})
        for (int bytes : {4, 8}) {
            const bool pop = std::string(op) == "fcomp";
            form& f = x87_form(fam, std::string(op) + (bytes == 4 ? "_m32fp" : "_m64fp"), bytes);
            f.flag_writer = "*";
            f.body = {"pushfq"};
            append(f.body, bytes == 4 ? lines{"xorpd xmm9, xmm9", "cvtss2sd xmm9, dword ptr {M}"}
                                      : lines{"movsd xmm9, qword ptr {M}"});
            append(f.body, {"comisd xmm15, xmm9"});
            if (pop) {
                append(f.body, fpu_top());
                append(f.body, st_offset("r10", 0));
                append(f.body, fpu_pop("r10"));
            }
            f.copies_after = pop ? form::COPIES_POP : form::COPIES_SAME;
            // R8 for the status word: R11 keeps the top field.
            append(f.body, {"mov r10d, eax", "lahf", "and eax, 0x4500", "mov r8d, " + sw(), "and r8d, 0xb8ff",
                            "or r8d, eax", "mov " + sw() + ", r8d", "mov eax, r10d", "popfq"});
        }
    for (const char* op : {"fcomi", "fcomip", "fucomi", "fucomip"})
        for (int i = 0; i < 8; ++i) {
            const std::string o = op;
            const bool pop = o.back() == 'p';
            form& f = x87_form(fam, o + "_st0_st" + std::to_string(i));
            const std::string host = o[1] == 'u' ? "ucomisd" : "comisd";
            f.flag_writer = host;
            f.body = i > 2 || pop ? fpu_top() : lines{};
            if (pop)
                append(f.body, st_offset("r10", 0));
            if (i > 2)
                append(f.body, st_offset("r9", i));
            f.body.push_back(host + " xmm15, " + st_operand(i, "r9"));
            f.copies_after = pop ? form::COPIES_POP : form::COPIES_SAME;
            f.st0_slot = pop ? form::ST0_OTHER : form::ST0_KEEPS;
            if (pop)
                append(f.body, fpu_pop("r10"));
        }
    {
        // call_host_routine reloads the copies behind the routine.
        form& f = x87_form(fam, "ftst");
        f.body = {"mov r10, r14", "call call_host_routine"};
        f.copies_after = form::COPIES_SAME;
        // The sign of ST(0) goes to C1, as the x87 reports it: MOVMSKPD takes it from the
        // copy that call_host_routine reloads.
        form& g = x87_form(fam, "fxam");
        g.copies_after = form::COPIES_SAME;
        g.body = {"mov r10, r14", "call call_host_routine"};
        append(g.body, {"movmskpd r10d, xmm15", "mov r11d, 0x200", "pdep r10d, r10d, r11d", "mov r8d, " + sw(),
                        "mov r11d, 0xfffffdff", "pext r8d, r8d, r11d", "pdep r8d, r8d, r11d", "lea r8d, [r8 + r10]",
                        "mov " + sw() + ", r8d"});
    }
    struct cc { const char* name; const char* skip; };
    for (cc c : {cc{"b", "jnb"}, cc{"nb", "jb"}, cc{"e", "jne"}, cc{"ne", "je"}, cc{"be", "jnbe"}, cc{"nbe", "jbe"},
                 cc{"u", "jnp"}, cc{"nu", "jp"}})
        for (int i = 0; i < 8; ++i) {
            // FCMOVcc ST(0), ST(0) changes nothing; the others address the stack only when they move.
            form& f = x87_form(fam, std::string("fcmov") + c.name + "_st0_st" + std::to_string(i));
            f.copies_after = form::COPIES_SAME;
            if (!i)
                continue;
            f.body = {std::string(c.skip) + " 1f"};
            append(f.body, fpu_top());
            append(f.body, st_offset("r10", 0));
            if (i > 2)
                append(f.body, st_offset("r9", i));
            append(f.body, {load_xmm("xmm15", st_operand(i, "r9")), "movsd " + slot_value("r10") + ", xmm15", "1:"});
        }
}

// ---- frame handlers -------------------------------------------------------------------

void family_frame()
{
    form& nop = add("frame", "nop");
    nop.model = MODEL_NOP;
    // NOP with a memory operand computes no address and touches nothing.
    form& nop_m = add("frame", "nop_m");
    nop_m.model = MODEL_NOP;
    for (const char* op : {"cpuid", "rdtsc"}) {
        // Both hand the work to the record's host helper, which answers through the
        // cpu_context; the reload in call_host_routine brings EAX..EDX back.
        form& f = add("host_call", op);
        f.body = {"mov r10, r14", "call call_host_routine"};
        f.model = MODEL_HOST_CALL;
    }
}

// ---------------------------------------------------------------------------------------
// Flag neutrality. The guest flags live in the host flags, so glue code may only use
// instructions that leave them alone; a flag-writing instruction slipped into a handler
// would corrupt the guest's flags only on some inputs, so the generator refuses it.

bool flag_neutral(const std::string& mnemonic)
{
    static const std::set<std::string> allowed = {"mov", "movsx", "movzx", "movsxd", "lea", "rorx", "jmp", "xchg",
                                                  "movd", "movq", "movsd", "bswap", "cbw", "cwde", "cwd", "cdq", "call",
                                                  "push", "pop", "not", "pext", "pdep", "shrx", "shlx", "movhpd",
                                                  "punpckldq", "cvttsd2si", "movss", "cvtss2sd", "cvtsd2ss", "cvtsi2sd",
                                                  "cvtsd2si", "addsd", "subsd", "mulsd", "divsd", "sqrtsd", "movapd",
                                                  "xorpd", "andpd", "roundsd", "stmxcsr", "ldmxcsr", "movups",
                                                  "movmskpd"};
    // Conditional jumps and SETcc read the flags and write none; labels are no instructions.
    return allowed.count(mnemonic) || mnemonic.rfind("cmov", 0) == 0 || mnemonic[0] == 'j' ||
           mnemonic.rfind("set", 0) == 0 || mnemonic.back() == ':';
}

bool check_flag_neutral(const form& f)
{
    bool ok = true;
    auto check = [&](const lines& ls) {
        for (const auto& l : ls) {
            std::string m = l.substr(0, l.find(' '));
            if (m == "lock" || m == "{disp32}")
                m = l.substr(m.size() + 1, l.find(' ', m.size() + 1) - m.size() - 1);
            if (!flag_neutral(m) && m != f.flag_writer && f.flag_writer != "*") {
                std::fprintf(stderr, "opmill_gen: x86inst_%s: '%s' may change the flags\n", f.name.c_str(), l.c_str());
                ok = false;
            }
        }
    };
    check(f.pre);
    check(f.body);
    return ok;
}

// ---------------------------------------------------------------------------------------
// Expected counts. The generator fails when what it expands differs from these.

struct family_count {
    const char* family;
    int handlers, memory_forms, constants, locks;
};
const family_count expected_families[] = {
    {"frame", 2, 0, 0, 0},   {"host_call", 2, 0, 0, 0}, {"mov", 327, 63, 34, 0},
    {"sse_move", 104, 40, 0, 0}, {"extend", 444, 48, 0, 0}, {"xchg", 240, 48, 0, 24},
    {"stack", 35, 2, 13, 0}, {"cmov", 2304, 256, 0, 0},
    {"add", 324, 82, 10, 29}, {"sub", 314, 82, 0, 29}, {"adc", 314, 82, 0, 29}, {"sbb", 314, 82, 0, 29},
    {"and", 314, 82, 0, 29}, {"or", 314, 82, 0, 29}, {"xor", 314, 82, 0, 29},
    {"cmp", 341, 53, 56, 0}, {"test", 243, 27, 0, 0},
    {"inc", 30, 6, 0, 3}, {"dec", 30, 6, 0, 3}, {"neg", 30, 6, 0, 3}, {"not", 30, 6, 0, 3},
    {"xadd", 240, 48, 0, 24}, {"cmpxchg", 240, 48, 0, 24},
    {"rol", 302, 6, 248, 0}, {"ror", 302, 6, 248, 0}, {"rcl", 302, 6, 248, 0}, {"rcr", 302, 6, 248, 0},
    {"shl", 302, 6, 248, 0}, {"shr", 302, 6, 248, 0}, {"sar", 302, 6, 248, 0},
    {"branch", 49, 2, 0, 0}, {"shld", 288, 32, 0, 0}, {"shrd", 288, 32, 0, 0}, {"setcc", 144, 16, 0, 0},
    {"bt", 146, 2, 0, 0}, {"bts", 146, 2, 0, 0}, {"btr", 146, 2, 0, 0}, {"btc", 146, 2, 0, 0},
    {"bsf", 72, 8, 0, 0}, {"bsr", 72, 8, 0, 0}, {"tzcnt", 72, 8, 0, 0}, {"string", 36, 0, 0, 0}, {"leave", 1, 0, 0, 0},
    {"sse", 144, 16, 0, 0}, {"x87_stack", 49, 15, 0, 0}, {"x87_arith", 167, 18, 0, 0}, {"x87_compare", 102, 4, 0, 0},
    {"flags", 10, 0, 0, 0},
    {"mul", 27, 3, 0, 0}, {"imul", 459, 51, 0, 0}, {"div", 27, 3, 0, 0}, {"idiv", 27, 3, 0, 0},
};
// x86inst_ handlers besides x86inst_undefined, x86inst_retired and x86inst_thunk_call, and
// the memory forms that have tables.
constexpr int expected_handlers = 11582;
constexpr int expected_table_forms = 1420;
constexpr int expected_address_routines = 1188;
constexpr int expected_exports = 4 + expected_handlers + 2 * expected_table_forms + expected_address_routines;
// Fused handlers: 1,656 flag-setting register forms times 16 conditions and a JMP, 232
// register moves with a JMP, and 8 x87 register loads times 6 operations on 8 registers.
constexpr int expected_fused = 1656 * 17 + 232 + 384;

// ---------------------------------------------------------------------------------------
// Output.

struct shard_writer {
    std::string text;
    void line(const std::string& s) { text += "\t" + s + "\n"; }
    void label(const std::string& s) { text += s + ":\n"; }
    void raw(const std::string& s) { text += s + "\n"; }
    void lines_of(const lines& ls, const std::string& mem)
    {
        for (const auto& l : ls)
            line(replace_all(l, "{M}", mem));
    }
    void epilogue()
    {
        line(step_one);
        line(handler_load);
        line("jmp r9");
    }
    void begin_export(const std::string& name)
    {
        if (copy_starts.size() >= fewest_block_entries)
            flush_copy_index();
        raw("\t.balign 16");
        raw("\t.globl " + name);
        raw("\t.type " + name + ", @function");
        label(name);
    }
    void end_export(const std::string& name) { raw("\t.size " + name + ", . - " + name); }

    // The copy index (described below): one entry per routine pondle may copy, written
    // among the routines in blocks of those behind the last block.
    std::string copy_index;               // the entries not in a block yet
    std::vector<std::string> copy_starts; // their routines' start labels
    int copy_labels = 0;
    int copy_blocks = 0;
    static constexpr size_t fewest_block_entries = 32; // that an export starts a block behind
    // Writes the entries not in a block yet as one, where the code is, and its summary slot.
    void flush_copy_index()
    {
        if (copy_starts.empty())
            return;
        const std::string block = ".Lcopyblock" + std::to_string(copy_blocks++);
        raw("\t.balign 4");
        label(block);
        text += copy_index;
        static_assert(sizeof(copy_block) == 12 && offsetof(copy_block, entries) == 4 && offsetof(copy_block, count) == 8);
        text += "\t.pushsection opmill_copy_summary,\"a\"\n\t.balign 4\n\t.long " + copy_starts.front() +
                " - .\n\t.long " + block + " - .\n\t.long " + std::to_string(copy_starts.size()) + "\n\t.popsection\n";
        copy_index.clear();
        copy_starts.clear();
    }
    std::string new_copy_label() { return ".Lcopy" + std::to_string(copy_labels++); }
    // Writes the lines of a routine that starts at local label `start`; the target load of
    // a branch, when there is one, gets the label start + "t", and when the routine reads
    // its record only for constants (see record_constants), their reads start + "k0" and
    // start + "k1".
    void copyable_lines(const lines& ls, const std::string& mem, const std::string& start, int st0_slot = 0)
    {
        const bool constants = record_constants(ls) >= 0;
        const int top_load = fpu_top_load_index(ls);
        const int top_store = fpu_top_store_index(ls);
        const int st0_store = st0_slot == form::ST0_DEFERS ? st0_store_index(ls) : -1;
        const int st0_offset = st0_slot == form::ST0_DEFERS ? st0_offset_index(ls) : -1;
        int reads = 0;
        for (size_t i = 0; i < ls.size(); ++i) {
            const std::string& l = ls[i];
            if (static_cast<int>(i) == top_load)
                label(start + "f");
            if (static_cast<int>(i) == top_store)
                label(start + "s");
            if (static_cast<int>(i) == st0_store)
                label(start + "z");
            if (static_cast<int>(i) == st0_offset)
                label(start + "o");
            if (l == target_load || l == fused_target_load)
                label(start + "t");
            if (constants && !leaving_line(l) && constant_read(l))
                label(start + "k" + std::to_string(reads++));
            line(replace_all(l, "{M}", mem));
        }
    }
    // Lists the routine at local label `start`, whose copyable bytes end at `end`; `pair`
    // for a fused handler, which runs two records. `ls` are the routine's lines as
    // copyable_lines wrote them (the operand written out).
    void index_copyable(const std::string& start, const std::string& end, bool leaves, bool pair, const lines& ls,
                        int st0_slot = 0, bool direct = false)
    {
        bool target = false;
        for (const auto& l : ls)
            target = target || l == target_load || l == fused_target_load;
        const bool free = !leaves && record_free(ls);
        const int constants = free ? -1 : record_constants(ls);
        const bool top_load = fpu_top_load_index(ls) >= 0;
        // The fields in the order of copy_entry, which the contract checks.
        static_assert(sizeof copy_entry::offset == 4 && sizeof copy_entry::length == 2 && sizeof copy_entry::flags == 2 &&
                      sizeof copy_entry::constants == 2 && sizeof copy_entry::fpu_top_load == 2 &&
                      sizeof copy_entry::fpu_top_store == 1 && sizeof copy_entry::st0_offset == 1 &&
                      sizeof copy_entry::fpu_flags == 2);
        const int flags = COPY_LEAVES * int(leaves) + COPY_PAIR * int(pair) + COPY_KEEPS_FPU_TOP * int(keeps_fpu_top(ls)) +
                          COPY_LOADS_FPU_TOP * int(top_load) + COPY_RECORD_FREE * int(free) +
                          COPY_RECORD_CONSTANT * int(constants >= 0) + COPY_LEAVES_FPU_TOP * int(leaves_fpu_top(ls, false)) +
                          COPY_LEAVES_FPU_TOP_WITH_CONSTANTS * int(!leaves_fpu_top(ls, false) && leaves_fpu_top(ls, true));
        copy_starts.push_back(start);
        copy_index += "\t.long " + start + " - .\n\t.short " + end + " - " + start + "\n\t.short " +
                      std::to_string(flags) +
                      (target ? " + ((" + start + "t - " + start + " + 1) << " + dec(COPY_TARGET_SHIFT) + ")" : "") + "\n";
        for (int k = 0; k < 2; ++k)
            copy_index += "\t.byte " + (k < constants ? byte_offset(start, start + "k" + std::to_string(k)) : "0") + "\n";
        copy_index += top_load ? "\t.short " + start + "f - " + start + " + 1\n" : std::string("\t.short 0\n");
        const int top_store = leaves ? -2 : fpu_top_store_index(ls);
        // ST(0)'s slot: what a copy may do with it, in a routine that holds the top in R11.
        const int st0 = top_store >= -1 ? st0_slot : 0;
        const bool defers = st0 == form::ST0_DEFERS;
        static_assert(form::ST0_DEFERS << COPY_FPU_ST0_SHIFT == COPY_FPU_ST0_DEFERS &&
                      form::ST0_KEEPS << COPY_FPU_ST0_SHIFT == COPY_FPU_ST0_KEEPS &&
                      form::ST0_CLEARS << COPY_FPU_ST0_SHIFT == COPY_FPU_ST0_CLEARS);
        copy_index += "\t.byte " + (top_store >= 0 ? byte_offset(start, start + "s") : "0") + "\n";
        copy_index += "\t.byte " + (defers && st0_offset_index(ls) >= 0 ? byte_offset(start, start + "o") : "0") + "\n";
        if (defers && st0_store_index(ls) < 0) {
            std::fprintf(stderr, "opmill_gen: routine at %s has no store of ST(0) a copy may leave out\n", start.c_str());
            std::exit(1);
        }
        const std::string fpu_flags = std::to_string(
            COPY_FPU_FIELD_CLEAN * int(top_store >= -1) + (st0 << COPY_FPU_ST0_SHIFT) +
            COPY_FPU_ENDS_WITH_ST2_RELOAD * int(!leaves && ends_with_st2_reload(ls)) +
            COPY_FPU_WRITES_ST2_COPY_FIRST * int(writes_st2_copy_first(ls)) + COPY_FPU_NAMES_ST2_COPY * int(names_st2_copy(ls)) +
            COPY_DIRECT_OPERAND * int(direct && constants > 0));
        copy_index += "\t.short " + fpu_flags +
                      (defers ? " + ((" + byte_offset(start, start + "z") + ") << " + dec(COPY_FPU_ST0_STORE_SHIFT) + ")" : "") +
                      "\n";
    }
    // 1 + the offset of local label `label` in the routine at `start`, as an expression for
    // one byte of the copy index; the assembler stops where it does not fit.
    std::string byte_offset(const std::string& start, const std::string& label)
    {
        const std::string at = label + " - " + start + " + 1";
        copy_index += "\t.if " + at + " > 255\n\t.error \"" + label + " beyond 254 bytes\"\n\t.endif\n";
        return at;
    }
};

// ---------------------------------------------------------------------------------------
// The copy index. pondle runs a straight line of records as one superinstruction by
// copying their routines back to back, each without the load of the next handler and the
// jump to it. A routine can be copied when its bytes mean the same wherever they lie: no
// RIP-relative operand, no call, and no jump but to its own numbered labels, through R9
// (the jumps that leave) or through an address in the cpu_context. Each entry is a
// copy_entry of ruk/opmill_contract.h (16 bytes, its flags named there), in the order of
// the routines in the library, in blocks among the routines they list (a block behind the
// routines it lists, so that the translator finds an entry in the pages it copies from):
//   +0 i32  the routine's address minus the entry's own address
//   +4 u16  the bytes that can be copied: a routine that continues behind its record, up
//           to its epilogue (LEA R13, [R13 + 64]; MOV R9, [R13 + 0x18]; JMP R9); one that
//           leaves by itself (a branch, a fused pair), all of it
//   +6 u16  bit 0: the routine leaves by itself; bit 1: a fused pair, which runs two
//           records (one that does not leave ends with LEA R13, [R13 + 128] and the jump);
//           bit 2: it ends with the x87 stack top in R11; bit 3: it loads the top into
//           R11 (MOV R11D, [R14 + 0x5C]) with nothing in front of the load writing R11 but
//           constant reads a copy may put in (see fpu_top_load_index), so that a copy in
//           which R11 holds the top leaves the load out;
//           bit 4: it neither reads its record nor can fault (see record_free), so a copy
//           need not step R13 to its record;
//           bit 5: it reads its record only for at most two constants, its displacement
//           or its immediate (see record_constants), and, as a branch, for its target
//           load and the steps by which it leaves; a copy may put the constants in as
//           immediates;
//           bit 6: it leaves R11 and the stack top alone (see leaves_fpu_top), so that R11
//           holds the top behind it where it did in front; bit 7: so it does when its
//           constants are put in without a load of R11 (see names_r11_for_constant);
//           bits 8-15: for a direct branch, 1 + the offset of its target load ({disp32}
//           MOV R13, [R13 + 0x30 or 0x70]), else 0
//   +8 u8   with bit 5, 1 + the offset of the first constant read (see constant_read),
//           else 0
//   +9 u8   the same for the second
//   +10 u16 with bit 3, 1 + the offset of the load of the top, else 0
//   +12 u8  1 + the offset of the store of the top (MOV [R14 + 0x5C], R11D) a copy may
//           leave out (see fpu_top_store_index), else 0
//   +13 u8  with 1 in bits 1-2 of +14, 1 + the offset of the RORX R10D, R11D, 25 that only
//           the store of ST(0)'s slot reads (see st0_offset_index), else 0
//   +14 u16 bit 0: the routine names the top's field only in the load at +10 and the store
//           at +12, holds the top in R11 from its load on and ends with it there, so that a
//           copy may leave the store out (see fpu_top_store_index);
//           bits 1-2, with bit 0: ST(0)'s slot (form::st0_slot): 1 the routine's store of it
//           may be left out (its value stays in XMM15), 2 it leaves the slot alone, 3 it
//           writes the slot itself (FXCH); 0 none of these;
//           bit 3: it ends with the reload of XMM13 (the copy of ST(2)) from its slot
//           behind a pop (st2_reload, 20 bytes), which a copy may leave out when the next x87
//           routine is one of bit 4; bit 4: it writes XMM13 before it reads it (see
//           writes_st2_copy_first); bit 5: it names XMM13;
//           bits 8-15: with 1 in bits 1-2, 1 + the offset of that store (see
//           st0_store_index)
// Each block has a copy_block in section opmill_copy_summary, in the same order: its first
// routine's address and its first entry's, each minus the field's own, and its entries.
// x86_copy_index (a copy_bounds) holds the first copy_block's and the end's addresses.

bool position_independent(const lines& ls)
{
    for (const std::string& l : ls) {
        if (l.find("rip") != std::string::npos || l.rfind("call", 0) == 0 || l.rfind("ret", 0) == 0)
            return false;
        if (l[0] != 'j')
            continue;
        const std::string target = l.substr(l.find(' ') + 1);
        if (target != "r9" && !jumps_to_own_label(l) && target.rfind("qword ptr [r14 + ", 0) != 0)
            return false;
    }
    return true;
}

const char* const shard_header = "\t.intel_syntax noprefix\n\t.section .note.GNU-stack,\"\",@progbits\n\t.text\n";

// x86_run, exit_to_host, call_host_routine, x86inst_undefined, x86inst_retired.
//
// x86_run's frame below the pushed host registers and host flags (rsp 16-byte aligned
// between handlers): [rsp + 0] 64-bit scratch, [rsp + 8] 32-bit scratch, [rsp + 12] host
// MXCSR; [rsp + 16] host flags.
const char* const frame_text = R"(
	# eax = the eight guest bits of the flag words.
	.macro guest_flag_word
	mov eax, dword ptr [r14 + {cpu.flag0}]
	or eax, dword ptr [r14 + {cpu.flag1}]
	or eax, dword ptr [r14 + {cpu.flag2}]
	or eax, dword ptr [r14 + {cpu.flag3}]
	or eax, dword ptr [r14 + {cpu.flag4}]
	or eax, dword ptr [r14 + {cpu.flag5}]
	or eax, dword ptr [r14 + {cpu.flag6}]
	or eax, dword ptr [r14 + {cpu.flag7}]
	and eax, 0x200cd5
	.endm

	# The guest registers and XMM0-XMM7 from the cpu_context.
	.macro load_guest_registers
	mov eax, dword ptr [r14 + {cpu.reg0}]
	mov ecx, dword ptr [r14 + {cpu.reg1}]
	mov edx, dword ptr [r14 + {cpu.reg2}]
	mov ebx, dword ptr [r14 + {cpu.reg3}]
	mov r12d, dword ptr [r14 + {cpu.reg4}]
	mov ebp, dword ptr [r14 + {cpu.reg5}]
	mov esi, dword ptr [r14 + {cpu.reg6}]
	mov edi, dword ptr [r14 + {cpu.reg7}]
	movups xmm0, xmmword ptr [r14 + {cpu.xmm0}]
	movups xmm1, xmmword ptr [r14 + {cpu.xmm1}]
	movups xmm2, xmmword ptr [r14 + {cpu.xmm2}]
	movups xmm3, xmmword ptr [r14 + {cpu.xmm3}]
	movups xmm4, xmmword ptr [r14 + {cpu.xmm4}]
	movups xmm5, xmmword ptr [r14 + {cpu.xmm5}]
	movups xmm6, xmmword ptr [r14 + {cpu.xmm6}]
	movups xmm7, xmmword ptr [r14 + {cpu.xmm7}]
	.endm

	# The host flags from [rsp + 16] (x86_run's frame) with the eight guest bits of eax in
	# place of their own: only those bits are taken, so no value can set TF, AC or IOPL.
	.macro load_flags_over_host
	mov rcx, qword ptr [rsp + 16]
	and rcx, -0x200cd6
	or rax, rcx
	push rax
	popfq
	.endm

	# The guest flags (the host's flags with the eight guest bits replaced by the flag
	# words), registers and XMM0-XMM7 from the cpu_context.
	.macro load_guest_state
	guest_flag_word
	load_flags_over_host
	load_guest_registers
	.endm

	# The guest registers, EIP (from r8d), flags, XMM0-XMM7 and MXCSR into the cpu_context.
	# Uses rax and rcx.
	.macro store_guest_state
	mov dword ptr [r14 + {cpu.reg0}], eax
	mov dword ptr [r14 + {cpu.reg1}], ecx
	mov dword ptr [r14 + {cpu.reg2}], edx
	mov dword ptr [r14 + {cpu.reg3}], ebx
	mov dword ptr [r14 + {cpu.reg4}], r12d
	mov dword ptr [r14 + {cpu.reg5}], ebp
	mov dword ptr [r14 + {cpu.reg6}], esi
	mov dword ptr [r14 + {cpu.reg7}], edi
	mov dword ptr [r14 + {cpu.eip}], r8d
	pushfq
	pop rax
	mov dword ptr [r14 + {cpu.eflags}], eax
	mov ecx, eax
	and ecx, 0x1
	mov dword ptr [r14 + {cpu.flag0}], ecx
	mov ecx, eax
	and ecx, 0x4
	mov dword ptr [r14 + {cpu.flag1}], ecx
	mov ecx, eax
	and ecx, 0x10
	mov dword ptr [r14 + {cpu.flag2}], ecx
	mov ecx, eax
	and ecx, 0x40
	mov dword ptr [r14 + {cpu.flag3}], ecx
	mov ecx, eax
	and ecx, 0x80
	mov dword ptr [r14 + {cpu.flag4}], ecx
	mov ecx, eax
	and ecx, 0x400
	mov dword ptr [r14 + {cpu.flag5}], ecx
	mov ecx, eax
	and ecx, 0x800
	mov dword ptr [r14 + {cpu.flag6}], ecx
	and eax, 0x200000
	mov dword ptr [r14 + {cpu.flag7}], eax
	movups xmmword ptr [r14 + {cpu.xmm0}], xmm0
	movups xmmword ptr [r14 + {cpu.xmm1}], xmm1
	movups xmmword ptr [r14 + {cpu.xmm2}], xmm2
	movups xmmword ptr [r14 + {cpu.xmm3}], xmm3
	movups xmmword ptr [r14 + {cpu.xmm4}], xmm4
	movups xmmword ptr [r14 + {cpu.xmm5}], xmm5
	movups xmmword ptr [r14 + {cpu.xmm6}], xmm6
	movups xmmword ptr [r14 + {cpu.xmm7}], xmm7
	stmxcsr dword ptr [r14 + {cpu.mxcsr}]
	.endm

	# XMM15, XMM14 and XMM13 from the slots of ST(0), ST(1) and ST(2): the copies the x87
	# handlers keep of them. Uses r9 and r10.
	.macro load_st_copies
	mov r9d, dword ptr [r14 + {cpu.fpu_top}]
	rorx r10d, r9d, 25
	movsd xmm15, qword ptr [r14 + r10 + {cpu.fpu_regs}]
	lea r10d, [r9 + 0x20000000]
	rorx r10d, r10d, 25
	movsd xmm14, qword ptr [r14 + r10 + {cpu.fpu_regs}]
	lea r10d, [r9 + 0x40000000]
	rorx r10d, r10d, 25
	movsd xmm13, qword ptr [r14 + r10 + {cpu.fpu_regs}]
	.endm

	.balign 16
	.globl x86_run
	.type x86_run, @function
x86_run:
	push r15
	push r14
	push r13
	push r12
	push rbp
	push rbx
	pushfq
	sub rsp, 16
	stmxcsr dword ptr [rsp + 12]
	mov r13, rdi
	mov r14, rsi
	mov r15, rdx
	# The record table of the entry record's context: the first slot its page directory
	# names (none for a record without a directory).
	mov r9, qword ptr [r13 + {record.page_directory}]
	test r9, r9
	jz 1f
	mov r9, qword ptr [r9]
1:
	mov qword ptr [r14 + {cpu.record_table}], r9
	load_guest_state
	ldmxcsr dword ptr [r14 + {cpu.mxcsr}]
	# The copies of ST(0), ST(1) and ST(2) the x87 handlers keep in XMM15, XMM14, XMM13.
	load_st_copies
	# Where an indirect branch leaves threaded code when the record table has no record for its target.
	lea r9, [rip + dispatch_miss]
	mov qword ptr [r14 + {cpu.dispatch_miss}], r9
	mov r9, qword ptr [r13 + {record.handler}]
	jmp r9
	.size x86_run, . - x86_run

# r8d = the EIP to report, r13 = the record pointer x86_run returns.
	.balign 16
	.globl exit_to_host
	.hidden exit_to_host
	.type exit_to_host, @function
exit_to_host:
	store_guest_state
	ldmxcsr dword ptr [rsp + 12]
	mov rax, r13
	add rsp, 16
	popfq
	pop rbx
	pop rbp
	pop r12
	pop r13
	pop r14
	pop r15
	ret
	.size exit_to_host, . - exit_to_host

# Called from a handler with r10, r11 = the arguments of the record's host helper;
# returns its result in r8 with the guest state reloaded. The host routine runs under
# the host's own MXCSR and flags (DF clear), never the guest's.
	.balign 16
	.globl call_host_routine
	.hidden call_host_routine
	.type call_host_routine, @function
call_host_routine:
	mov dword ptr [r14 + {cpu.reg0}], eax
	mov dword ptr [r14 + {cpu.reg1}], ecx
	mov dword ptr [r14 + {cpu.reg2}], edx
	mov dword ptr [r14 + {cpu.reg3}], ebx
	mov dword ptr [r14 + {cpu.reg4}], r12d
	mov dword ptr [r14 + {cpu.reg5}], ebp
	mov dword ptr [r14 + {cpu.reg6}], esi
	mov dword ptr [r14 + {cpu.reg7}], edi
	mov r8d, dword ptr [r13 + {record.eip}]
	mov dword ptr [r14 + {cpu.eip}], r8d
	movups xmmword ptr [r14 + {cpu.xmm0}], xmm0
	movups xmmword ptr [r14 + {cpu.xmm1}], xmm1
	movups xmmword ptr [r14 + {cpu.xmm2}], xmm2
	movups xmmword ptr [r14 + {cpu.xmm3}], xmm3
	movups xmmword ptr [r14 + {cpu.xmm4}], xmm4
	movups xmmword ptr [r14 + {cpu.xmm5}], xmm5
	movups xmmword ptr [r14 + {cpu.xmm6}], xmm6
	movups xmmword ptr [r14 + {cpu.xmm7}], xmm7
	stmxcsr dword ptr [r14 + {cpu.mxcsr}]
	pushfq
	pop r8
	mov dword ptr [r14 + {cpu.eflags}], r8d
	# rsp is 8 below x86_run's frame here: the host MXCSR is at [rsp + 20], the host
	# flags at [rsp + 24].
	ldmxcsr dword ptr [rsp + 20]
	push qword ptr [rsp + 24]
	popfq
	cld
	sub rsp, 8
	mov rdi, r10
	mov rsi, r11
	call qword ptr [r13 + {record.host_helper}]
	add rsp, 8
	mov r8, rax
	# Guest flags from the image, which the host routine may have changed; again only the
	# eight guest bits are taken from it.
	mov r9d, dword ptr [r14 + {cpu.eflags}]
	and r9d, 0x200cd5
	mov r10, qword ptr [rsp + 24]
	and r10, -0x200cd6
	or r9, r10
	push r9
	popfq
	ldmxcsr dword ptr [r14 + {cpu.mxcsr}]
	mov eax, dword ptr [r14 + {cpu.reg0}]
	mov ecx, dword ptr [r14 + {cpu.reg1}]
	mov edx, dword ptr [r14 + {cpu.reg2}]
	mov ebx, dword ptr [r14 + {cpu.reg3}]
	mov esi, dword ptr [r14 + {cpu.reg6}]
	mov edi, dword ptr [r14 + {cpu.reg7}]
	movups xmm0, xmmword ptr [r14 + {cpu.xmm0}]
	movups xmm1, xmmword ptr [r14 + {cpu.xmm1}]
	movups xmm2, xmmword ptr [r14 + {cpu.xmm2}]
	movups xmm3, xmmword ptr [r14 + {cpu.xmm3}]
	movups xmm4, xmmword ptr [r14 + {cpu.xmm4}]
	movups xmm5, xmmword ptr [r14 + {cpu.xmm5}]
	movups xmm6, xmmword ptr [r14 + {cpu.xmm6}]
	movups xmm7, xmmword ptr [r14 + {cpu.xmm7}]
	# The routine may have changed the x87 stack, and XMM13..XMM15 are not kept across calls.
	load_st_copies
	ret
	.size call_host_routine, . - call_host_routine

# The handler of the miss record, which the indirect-branch lookup finds for every slot
# without a record of its own: r8d = the guest target; leaves threaded code there.
	.balign 16
	.globl x86_dispatch_miss
	.type x86_dispatch_miss, @function
	.globl dispatch_miss
	.hidden dispatch_miss
x86_dispatch_miss:
dispatch_miss:
	mov r13, 0
	jmp exit_to_host
	.size x86_dispatch_miss, . - x86_dispatch_miss


	.balign 16
	.globl x86inst_undefined
	.type x86inst_undefined, @function
x86inst_undefined:
	mov r8d, dword ptr [r13 + {record.eip}]
	mov r13, 0
	jmp exit_to_host
	.size x86inst_undefined, . - x86inst_undefined

# Bound to records whose guest bytes were written after they were translated: leaves
# threaded code at the record's address like x86inst_undefined, and the run loop
# translates the address again. A handler of its own, so that the run loop tells a
# dropped translation from an instruction that cannot run.
	.balign 16
	.globl x86inst_retired
	.type x86inst_retired, @function
x86inst_retired:
	mov r8d, dword ptr [r13 + {record.eip}]
	mov r13, 0
	jmp exit_to_host
	.size x86inst_retired, . - x86inst_retired

# A call of a built-in export without leaving threaded code, bound by the run loop to the
# record of a thunk block whose host function it has called once. Stores the guest state
# as exit_to_host does (EIP = the block), calls the pondle routine in the record's
# ea_routine with (cpu_context, record) under the host's MXCSR with DF clear, then
# loads the guest state from the cpu_context as x86_run does, every register included:
# the routine calls the block's function, which may change any of it. When the routine
# returns the record, goes on at the cpu_context's EIP (the return address) as a RET does,
# through the ring of predicted returns or the lookup; when it returns null, leaves threaded
# code at that EIP. Entered with rsp 16-byte aligned on x86_run's frame, as every handler is.
#
# Cheap forms of what x86_run and exit_to_host do with the control registers (STMXCSR and
# POPFQ are the slow instructions here, STD even more): MXCSR is read once, at the call,
# and loaded from the cpu_context after it (LDMXCSR is cheap); DF is cleared only when the
# guest set it. The host routine returns with DF clear and with the host flags' other bits
# as they were at the call (ID the guest's), so the guest flags come back by SAHF (SF, ZF,
# AF, PF, CF), a signed overflow (OF) and STD when the guest's DF is set; only a changed
# ID takes the full load through POPFQ.
	.balign 16
	.globl x86inst_thunk_call
	.type x86inst_thunk_call, @function
x86inst_thunk_call:
	mov r8d, dword ptr [r13 + {record.eip}]
	store_guest_state
	# eax = the ID bit of the flags at the call, the one the host flags keep meanwhile.
	mov dword ptr [rsp + 8], eax
	# The guest flags are stored: from here to the reload below flags may change. MXCSR is
	# loaded only where the guest's differs from the host's (the usual case is none).
	mov r8d, dword ptr [r14 + {cpu.mxcsr}]
	cmp r8d, dword ptr [rsp + 12]
	je 2f
	ldmxcsr dword ptr [rsp + 12]
2:
	# Of the guest flags only DF matters to the host's calling convention (AC and TF are
	# never taken from the guest).
	test dword ptr [r14 + {cpu.flag5}], 0x400
	jz 4f
	cld
4:
	mov rdi, r14
	mov rsi, r13
	call qword ptr [r13 + {record.ea_routine}]
	mov r13, rax
	# The guest MXCSR again, status bits included (the host may have raised some).
	ldmxcsr dword ptr [r14 + {cpu.mxcsr}]
	guest_flag_word
	mov ecx, eax
	and ecx, 0x200000
	cmp ecx, dword ptr [rsp + 8]
	jne 5f
	test eax, 0x400
	jz 6f
	std
6:
	# OF first (ADD sets every flag), then SF, ZF, AF, PF and CF from AH.
	mov ecx, eax
	shr ecx, 11
	and ecx, 1
	shl eax, 8
	add cl, 0x7f
	sahf
	jmp 7f
5:
	load_flags_over_host
7:
	# The guest registers from the cpu_context, as x86_run takes them.
	load_guest_registers
	load_st_copies
	mov r8d, dword ptr [r14 + {cpu.eip}]
	# A null record (tested without touching the flags): leave at the EIP the routine left.
	xchg rcx, r13
	jrcxz 8f
	xchg rcx, r13
	# On at the return address as a RET goes there: the newest predicted return when it is
	# that address (the entry the guest's CALL noted is taken off the ring, as the callee's
	# RET would take it), else the lookup.
	{return_to_target}
8:
	xchg rcx, r13
	mov r13, 0
	jmp exit_to_host
	.size x86inst_thunk_call, . - x86inst_thunk_call
)";

// frame_text with its fields written out: {record.<field>} and {cpu.<field>} become the
// contract's offsets.
std::string frame()
{
    std::vector<std::pair<std::string, uint32_t>> fields = {
        {"record.eip", RECORD_EIP},
        {"record.handler", RECORD_HANDLER},
        {"record.host_helper", RECORD_HOST_HELPER},
        {"record.ea_routine", RECORD_EA_ROUTINE},
        {"record.page_directory", RECORD_PAGE_DIRECTORY},
        {"cpu.eip", CPU_EIP},
        {"cpu.eflags", CPU_EFLAGS},
        {"cpu.fpu_cw", CPU_FPU_CW},
        {"cpu.fpu_top", CPU_FPU_TOP},
        {"cpu.fpu_regs", CPU_FPU_REGS},
        {"cpu.mxcsr", CPU_MXCSR},
        {"cpu.dispatch_miss", CPU_DISPATCH_MISS},
        {"cpu.record_table", CPU_RECORD_TABLE},
    };
    for (uint32_t i = 0; i < 8; ++i) {
        fields.push_back({"cpu.reg" + dec(i), CPU_REGISTERS + CPU_REGISTER_BYTES * i});
        fields.push_back({"cpu.flag" + dec(i), CPU_FLAG_WORDS + CPU_FLAG_WORD_BYTES * i});
        fields.push_back({"cpu.xmm" + dec(i), CPU_XMM + CPU_XMM_BYTES * i});
    }
    std::string text = frame_text;
    std::string ret;
    for (const std::string& l : return_to_target())
        ret += (ret.empty() ? "" : "\n\t") + l;
    text = replace_all(text, "{return_to_target}", ret);
    for (const auto& [name, offset] : fields)
        text = replace_all(text, "{" + name + "}", hex(offset));
    if (text.find("{record.") != std::string::npos || text.find("{cpu.") != std::string::npos) {
        std::fprintf(stderr, "opmill_gen: a field of the frame has no offset\n");
        std::exit(1);
    }
    return text;
}

// The words of a line (mnemonic, registers, numbers), without its punctuation.
std::vector<std::string> words_of(const std::string& l)
{
    std::vector<std::string> words;
    for (size_t p = 0; p < l.size();) {
        const size_t q = l.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_{}", p);
        if (q != p)
            words.push_back(l.substr(p, q == std::string::npos ? std::string::npos : q - p));
        p = q == std::string::npos ? l.size() : q + 1;
    }
    return words;
}

// Whether the memory routine `all` (its operand written out), whose address ends with
// MOVSXD R9, R9D in front of line `use`, may have its displacement folded into that line's
// operand by a copy (COPY_DIRECT_OPERAND): the line reads [R15 + R9] and otherwise only
// registers (or it reads the record's immediate into R11 for the line behind it, which
// does so with R11 as its source), no line behind it reads R9 before writing it, and no
// line is a label.
bool direct_operand(const lines& all, size_t use)
{
    if (use == 0 || use >= all.size() || all[use - 1] != "movsxd r9, r9d")
        return false;
    for (const std::string& l : all)
        if (!l.empty() && l.back() == ':')
            return false;
    // The record's immediate read into R11 for the instruction behind, which takes it as its
    // source: the copy makes it that instruction's immediate.
    std::string immediate;
    if (constant_read(all[use]) && all[use].find(record_immediate) != std::string::npos) {
        const std::vector<std::string> read = words_of(all[use]);
        if (read.size() < 2 || (read[1] != "r11d" && read[1] != "r11w" && read[1] != "r11b") || use + 1 >= all.size())
            return false;
        immediate = read[1];
        ++use;
    }
    const std::string& op = all[use];
    if (op.find("[r15 + r9]") == std::string::npos || op.find("[r15 + r9]", op.find("[r15 + r9]") + 1) != std::string::npos)
        return false;
    // Registers and the operand only (the immediate's register last): no immediate, no
    // record field.
    const std::vector<std::string> words = words_of(replace_all(op, "[r15 + r9]", ""));
    for (size_t i = 1; i < words.size(); ++i)
        if (std::isdigit(static_cast<unsigned char>(words[i][0])) || words[i] == "r13" || words[i] == "r9" ||
            words[i] == "r9d" || (words[i].rfind("r11", 0) == 0 && words[i] != immediate))
            return false;
    if (!immediate.empty() && (words.back() != immediate || op.find(",") == std::string::npos))
        return false;
    for (size_t i = use + 1; i < all.size(); ++i) {
        const std::vector<std::string> w = words_of(all[i]);
        size_t named = 0;
        for (const std::string& x : w)
            named += x == "r9" || x == "r9d" || x == "r9w" || x == "r9b";
        if (named == 0)
            continue;
        // The first line that names R9 writes it whole and reads it nowhere else.
        return named == 1 && w.size() >= 2 && (w[0] == "mov" || w[0] == "movsxd" || w[0] == "lea") &&
               (w[1] == "r9" || w[1] == "r9d");
    }
    return true;
}

void emit_address_routines(shard_writer& w, std::vector<std::string>& exports)
{
    for (bool fs : {false, true})
        for (bool disp : {false, true})
            for (int mode = 0; mode < mode_count; ++mode) {
                const std::string name = std::string("x86_lea_") + (fs ? "fs_" : "") + mode_name(mode) + (disp ? "_disp" : "_0");
                exports.push_back(name);
                w.begin_export(name);
                lines body = {"mov r9, r8"};
                mode_info m = mode_of(mode);
                std::string extra;
                if (fs && disp) {
                    body.push_back("mov r11d, dword ptr " + record_displacement);
                    body.push_back("mov r10d, dword ptr " + cpu_field(CPU_FS_BASE));
                    body.push_back("lea r11d, [r10 + r11]");
                    extra = "r11";
                } else if (fs) {
                    body.push_back("mov r11d, dword ptr " + cpu_field(CPU_FS_BASE));
                    extra = "r11";
                } else if (disp) {
                    body.push_back("mov r11d, dword ptr " + record_displacement);
                    extra = "r11";
                }
                sum_into(body, "r8d", m, extra);
                body.push_back("movsxd r8, r8d");
                body.push_back("jmp r9");
                w.lines_of(body, "");
                w.end_export(name);
            }
}

void emit_form(shard_writer& w, const form& f, int id, std::vector<std::string>& exports)
{
    const std::string name = "x86inst_" + f.name;
    exports.push_back(name);
    if (!f.memory) {
        w.begin_export(name);
        const bool copy = position_independent(f.body);
        const std::string start = w.new_copy_label();
        if (copy)
            w.label(start);
        w.copyable_lines(f.body, "", start, f.st0_slot);
        if (copy) {
            w.label(start + "e");
            w.index_copyable(start, start + "e", f.branch, false, f.body, f.st0_slot);
        }
        if (!f.branch)
            w.epilogue();
        w.end_export(name);
        return;
    }
    const std::string mem = "[r15 + r9]";
    const std::string prefix = ".Lf" + std::to_string(id) + "_";
    lines copied = f.pre;
    append(copied, f.body);
    const bool copy = position_independent(copied);
    auto variant = [&](int mode, bool disp) {
        const std::string start = prefix + (disp ? "d" : "z") + std::to_string(mode);
        w.raw("\t.balign 16");
        w.label(start);
        lines addr;
        if (f.lea_dest >= 0) {
            variant_address(addr, host32[f.lea_dest], mode, disp);
        } else if (!disp && mode_of(mode).base >= 0 && mode_of(mode).index < 0) {
            // A base register alone is the address as it stands.
            addr.push_back(std::string("movsxd r9, ") + host32[mode_of(mode).base]);
        } else {
            variant_address(addr, "r9d", mode, disp);
            addr.push_back("movsxd r9, r9d");
        }
        lines all = f.pre;
        append(all, addr);
        for (const std::string& l : f.body)
            all.push_back(replace_all(l, "{M}", mem));
        w.copyable_lines(all, "", start, f.st0_slot);
        if (copy) {
            w.label(start + "e");
            w.index_copyable(start, start + "e", f.branch, false, all, f.st0_slot,
                             disp && !f.branch && f.lea_dest < 0 && mode_of(mode).index < 0 && direct_operand(all, f.pre.size() + addr.size()));
        }
        if (!f.branch)
            w.epilogue();
    };
    for (int mode = 0; mode < mode_count && f.tables; ++mode)
        variant(mode, false);
    // Generic handler: exactly 14 bytes, the continuation follows without a gap.
    w.begin_export(name);
    w.lines_of(f.pre, "");
    if (!f.pre.empty())
        w.raw(prefix + "g:");
    w.line("mov r9, qword ptr [r13 + " + hex(RECORD_EA_ROUTINE) + "]");
    w.line("lea r8, [rip + " + prefix + "c]");
    w.line("jmp r9");
    w.label(prefix + "c");
    w.raw("\t.if " + prefix + "c - " + (f.pre.empty() ? name : prefix + "g") + " != 14");
    w.raw("\t.error \"generic handler of " + name + " is not 14 bytes\"");
    w.raw("\t.endif");
    if (f.lea_dest >= 0) {
        w.line(std::string("mov ") + host32[f.lea_dest] + ", r8d");
    } else if (!f.tables) {
        // Without tables the operand is addressed through R8 as the address routine left it.
        w.lines_of(f.body, "[r15 + r8]");
    } else {
        w.line("movsxd r9, r8d");
        w.lines_of(f.body, mem);
    }
    if (!f.branch)
        w.epilogue();
    w.end_export(name);
    if (!f.tables)
        return;
    for (int mode = 0; mode < mode_count; ++mode)
        variant(mode, true);
    // The two tables: each entry the routine's address minus the table's, so that the
    // loader has nothing to fix up; behind the variants, so that a table is read from the
    // pages its routines are run from.
    for (bool disp : {false, true}) {
        const std::string table = "x86inst_table_" + f.name + (disp ? "_disp" : "_0");
        exports.push_back(table);
        w.raw("\t.balign 16");
        w.raw("\t.globl " + table);
        w.raw("\t.type " + table + ", @object");
        w.label(table);
        for (int mode = 0; mode < mode_count; ++mode)
            w.raw("\t.long " + prefix + (disp ? "d" : "z") + std::to_string(mode) + " - " + table);
        w.raw("\t.size " + table + ", " + std::to_string(mode_count * 4));
    }
}

// A fused handler: its body leaves by itself (no epilogue, no address routine).
void emit_fused(shard_writer& w, const form& f, std::vector<std::string>& exports)
{
    const std::string name = "x86fuse_" + f.name;
    exports.push_back(name);
    w.begin_export(name);
    const bool copy = position_independent(f.body);
    const std::string start = w.new_copy_label();
    if (copy)
        w.label(start);
    // A pair that is no branch ends like a plain routine, two records on.
    const lines pair_end = {step_two, handler_load, "jmp r9"};
    const bool leaves = f.body.size() < 3 || !std::equal(pair_end.begin(), pair_end.end(), f.body.end() - 3);
    const lines body(f.body.begin(), f.body.end() - (leaves ? 0 : 3));
    w.copyable_lines(body, "", start);
    if (copy) {
        w.label(start + "e");
        w.index_copyable(start, start + "e", leaves, true, f.body);
    }
    if (!leaves)
        w.lines_of(pair_end, "");
    w.end_export(name);
}

bool write_file(const std::string& path, const std::string& text)
{
    // Leave an unchanged file alone so that the assembler does not run again for it.
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        std::string old;
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            old.append(buf, n);
        std::fclose(in);
        if (old == text)
            return true;
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "opmill_gen: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "opmill_gen: cannot write %s\n", path.c_str());
    return ok;
}

// ---------------------------------------------------------------------------------------
// Test side: native reference stubs and the form list.

// Immediate values the reference stubs are built for; the tests put the same value in
// the record.
const uint32_t reference_immediates[] = {0x00000000, 0x0000007f, 0x00000080, 0x000000ff, 0x12345678,
                                         0xffff8001, 0x7fffffff, 0x80000000, 0xffffffff, 0xa5c35a96};
constexpr int reference_immediate_count = sizeof reference_immediates / sizeof reference_immediates[0];

uint32_t immediate_operand(const form& f, uint32_t v)
{
    if (f.imm_bits == 8) {
        int32_t s = int8_t(v & 0xff);
        if (f.op_bits == 8)
            return v & 0xff;
        if (f.op_bits == 16)
            return uint32_t(s) & 0xffff;
        return uint32_t(s);
    }
    if (f.imm_bits == 16)
        return v & 0xffff;
    return v;
}

// The legacy register that carries the host address of the memory operand in a
// reference stub: one the instruction does not name.
int address_register(const std::string& native)
{
    const int order[] = {6, 7, 3, 5, 2, 1, 0};
    const char* const low_bytes[8] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
    std::set<std::string> tokens;
    size_t start = 0;
    while (start < native.size()) {
        size_t end = native.find_first_of(" ,[]+*\n", start);
        if (end == std::string::npos)
            end = native.size();
        tokens.insert(native.substr(start, end - start));
        start = end + 1;
    }
    for (int r : order) {
        std::vector<std::string> names = {reg32[r], reg16[r], host64[r], low_bytes[r]};
        if (r < 4)
            names.push_back(reg8[r + 4]);
        bool used = false;
        for (const auto& n : names)
            used |= tokens.count(n) > 0;
        if (!used)
            return r;
    }
    std::fprintf(stderr, "opmill_gen: no free address register for '%s'\n", native.c_str());
    std::exit(1);
}

// Reference state: u32 registers [0], u64 flags [32], u64 host address [40], 8 x 16-byte
// XMM [48], MXCSR [176].
void emit_reference(std::string& out, const std::string& label, const std::string& native, bool memory)
{
    int a = memory ? address_register(native) : -1;
    std::string ins = native;
    if (memory)
        ins = replace_all(ins, "{M}", std::string("[") + host64[a] + "]");
    out += "\t.balign 16\n\t.globl " + label + "\n\t.type " + label + ", @function\n" + label + ":\n";
    out += "\tpush rbx\n\tpush rbp\n\tpush r12\n\tpush r13\n\tpush r14\n\tpush r15\n\tmov r15, rdi\n";
    out += "\tsub rsp, 8\n\tstmxcsr dword ptr [rsp]\n\tldmxcsr dword ptr [r15 + 176]\n";
    for (int x = 0; x < 8; ++x)
        out += "\tmovups xmm" + std::to_string(x) + ", xmmword ptr [r15 + " + std::to_string(48 + 16 * x) + "]\n";
    out += "\tpush qword ptr [r15 + 32]\n\tpopfq\n";
    for (int r = 0; r < 8; ++r)
        out += std::string("\tmov ") + host32[r] + ", dword ptr [r15 + " + std::to_string(4 * r) + "]\n";
    if (a >= 0)
        out += std::string("\tmov ") + host64[a] + ", qword ptr [r15 + 40]\n";
    size_t start = 0;
    while (start <= ins.size()) {
        size_t end = ins.find('\n', start);
        if (end == std::string::npos)
            end = ins.size();
        out += "\t" + ins.substr(start, end - start) + "\n";
        start = end + 1;
    }
    out += "\tpushfq\n\tpop qword ptr [r15 + 32]\n";
    for (int r = 0; r < 8; ++r)
        if (r != a)
            out += std::string("\tmov dword ptr [r15 + ") + std::to_string(4 * r) + "], " + host32[r] + "\n";
    for (int x = 0; x < 8; ++x)
        out += "\tmovups xmmword ptr [r15 + " + std::to_string(48 + 16 * x) + "], xmm" + std::to_string(x) + "\n";
    out += "\tstmxcsr dword ptr [r15 + 176]\n\tldmxcsr dword ptr [rsp]\n\tadd rsp, 8\n";
    out += "\tcld\n\tpop r15\n\tpop r14\n\tpop r13\n\tpop r12\n\tpop rbp\n\tpop rbx\n\tret\n";
}


// The Intel-syntax x87 instruction of an x87 form's name ("fadd_st0_st3" -> "fadd st(0), st(3)").
std::string x87_native(const form& f)
{
    static const std::map<std::string, std::string> renamed = {{"wait", "fwait"}, {"fclex", "fnclex"},
                                                               {"fstcw", "fnstcw"}, {"fstsw", "fnstsw"}};
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= f.name.size()) {
        size_t end = f.name.find('_', start);
        if (end == std::string::npos)
            end = f.name.size();
        parts.push_back(f.name.substr(start, end - start));
        start = end + 1;
    }
    std::string text = renamed.count(parts[0]) ? renamed.at(parts[0]) : parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        std::string operand;
        if (p == "ax")
            operand = "ax";
        else if (p.rfind("st", 0) == 0)
            operand = "st(" + p.substr(2) + ")";
        else if (p == "m16")
            operand = "word ptr {M}";
        else if (p == "m32fp" || p == "m32si")
            operand = "dword ptr {M}";
        else if (p == "m64fp" || p == "m64si")
            operand = "qword ptr {M}";
        else if (p == "m80fp")
            operand = "tbyte ptr {M}";
        text += (i == 1 ? " " : ", ") + operand;
    }
    // FSTP ST(0) as the x87 writes it; the host assembler has no other spelling problem here.
    return text;
}

// x87 reference state: u32 registers [0], u64 flags [32], u64 host address [40], ST(0)..ST(7)
// as doubles [48], u32 control word [112], u32 status word [116], u32 full [120]. ST(0)..ST(6)
// are loaded (ST(7) too when full is set), the instruction runs, and all eight registers are
// stored back (empty ones as NaN).
void emit_x87_reference(std::string& out, const std::string& label, const std::string& native, bool memory)
{
    int a = memory ? address_register(native) : -1;
    std::string ins = native;
    if (memory)
        ins = replace_all(ins, "{M}", std::string("[") + host64[a] + "]");
    out += "\t.balign 16\n\t.globl " + label + "\n\t.type " + label + ", @function\n" + label + ":\n";
    out += "\tpush rbx\n\tpush rbp\n\tpush r12\n\tpush r13\n\tpush r14\n\tpush r15\n\tmov r15, rdi\n";
    out += "\tsub rsp, 16\n\tfnstcw word ptr [rsp]\n\tfninit\n\tfldcw word ptr [r15 + 112]\n";
    out += "\tcmp dword ptr [r15 + 120], 0\n\tje 1f\n\tfld qword ptr [r15 + 104]\n1:\n";
    for (int k = 6; k >= 0; --k)
        out += "\tfld qword ptr [r15 + " + std::to_string(48 + 8 * k) + "]\n";
    out += "\tpush qword ptr [r15 + 32]\n\tpopfq\n";
    for (int r = 0; r < 8; ++r)
        if (r != 4)
            out += std::string("\tmov ") + host32[r] + ", dword ptr [r15 + " + std::to_string(4 * r) + "]\n";
    if (a >= 0)
        out += std::string("\tmov ") + host64[a] + ", qword ptr [r15 + 40]\n";
    out += "\t" + ins + "\n";
    out += "\tpushfq\n\tpop qword ptr [r15 + 32]\n\tmov dword ptr [r15], eax\n\tfnstsw word ptr [r15 + 116]\n";
    for (int k = 0; k < 8; ++k)
        out += "\tfstp qword ptr [r15 + " + std::to_string(48 + 8 * k) + "]\n";
    out += "\tfninit\n\tfldcw word ptr [rsp]\n\tadd rsp, 16\n";
    out += "\tcld\n\tpop r15\n\tpop r14\n\tpop r13\n\tpop r12\n\tpop rbp\n\tpop rbx\n\tret\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: opmill_gen <output folder> <shard count>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int shards = std::atoi(argv[2]);
    if (shards < 2) {
        std::fprintf(stderr, "opmill_gen: need at least 2 shards\n");
        return 2;
    }

    family_frame();
    family_mov();
    family_sse_moves();
    family_extend();
    family_xchg();
    family_stack();
    family_cmov();
    for (const auto& row : two_operand_rows)
        family_two_operand(row);
    for (const char* op : {"inc", "dec", "neg", "not"})
        family_one_operand(op);
    family_read_modify_write("xadd", true);
    family_read_modify_write("cmpxchg", false);
    for (const auto& row : rotate_rows)
        family_rotate(row);
    family_flags();
    family_multiply_divide("mul", false, false);
    family_multiply_divide("imul", true, false);
    family_multiply_divide("div", false, true);
    family_multiply_divide("idiv", false, true);
    family_branch();
    for (const char* op : {"shld", "shrd"})
        family_double_shift(op);
    family_setcc();
    for (const char* op : {"bt", "bts", "btr", "btc"})
        family_bit_test(op);
    for (const char* op : {"bsf", "bsr", "tzcnt"})
        family_bit_scan(op);
    family_string();
    family_sse();
    family_x87_stack();
    family_x87_arithmetic();
    family_x87_compare();
    family_fused();
    family_fused_x87();
    // x87 forms end by bringing the copies of ST(0..2) up to date. A body that still holds
    // the top of the stack in R11 (it has stored it) saves reading it back.
    for (form& f : forms) {
        lines update = copies_update(f.copies_after);
        if ((f.copies_after == form::COPIES_RELOAD || f.copies_after == form::COPIES_POP) && keeps_fpu_top(f.body))
            update.erase(update.begin());
        append(f.body, update);
    }

    // The host's own x87 instruction for each x87 form, for the x87 reference stubs.
    for (auto& f : forms)
        if (f.model == MODEL_X87)
            f.native = x87_native(f);
    // ---- checks ----
    bool ok = true;
    std::map<std::string, family_count> got;
    std::set<std::string> names;
    int table_forms = 0;
    for (const auto& f : forms) {
        auto& c = got[f.family];
        c.handlers++;
        c.memory_forms += f.memory;
        c.constants += f.constant;
        c.locks += f.lock;
        table_forms += f.tables;
        if (!names.insert(f.name).second) {
            std::fprintf(stderr, "opmill_gen: duplicate handler name x86inst_%s\n", f.name.c_str());
            ok = false;
        }
        ok &= check_flag_neutral(f);
        ok &= check_copies_upper_half(f) & check_copies_untouched(f);
        if (f.model == MODEL_NATIVE && f.native.empty()) {
            std::fprintf(stderr, "opmill_gen: x86inst_%s has no reference\n", f.name.c_str());
            ok = false;
        }
    }
    for (const auto& e : expected_families) {
        auto& c = got[e.family];
        if (c.handlers != e.handlers || c.memory_forms != e.memory_forms || c.constants != e.constants || c.locks != e.locks) {
            std::fprintf(stderr, "opmill_gen: family %s has %d handlers, %d memory forms, %d constant, %d lock forms; expected %d, %d, %d, %d\n",
                         e.family, c.handlers, c.memory_forms, c.constants, c.locks, e.handlers, e.memory_forms, e.constants, e.locks);
            ok = false;
        }
    }
    if (got.size() != sizeof expected_families / sizeof expected_families[0]) {
        std::fprintf(stderr, "opmill_gen: a family has no expected count\n");
        ok = false;
    }
    if (int(forms.size()) != expected_handlers || table_forms != expected_table_forms) {
        std::fprintf(stderr, "opmill_gen: %zu handlers and %d table forms; expected %d and %d\n", forms.size(), table_forms,
                     expected_handlers, expected_table_forms);
        ok = false;
    }
    for (const auto& f : fused_forms)
        ok &= check_flag_neutral(f) & check_copies_upper_half(f) &
              (f.name.rfind("fld_st", 0) == 0 || check_copies_untouched(f));
    if (int(fused_forms.size()) != expected_fused) {
        std::fprintf(stderr, "opmill_gen: %zu fused handlers; expected %d\n", fused_forms.size(), expected_fused);
        ok = false;
    }
    if (!ok)
        return 1;

    // ---- library shards: the frame and address routines in shard 0, the forms spread by weight ----
    std::vector<shard_writer> out(shards);
    std::vector<long> weight(shards, 0);
    std::vector<std::string> exports = {"x86_run", "x86inst_undefined", "x86inst_retired", "x86inst_thunk_call"};
    for (auto& w : out)
        w.text = shard_header;
    out[0].text += frame();
    emit_address_routines(out[0], exports);
    weight[0] = 2 * mode_count * 3;
    for (size_t i = 0; i < forms.size(); ++i) {
        int best = 0;
        for (int s = 1; s < shards; ++s)
            if (weight[s] < weight[best])
                best = s;
        weight[best] += forms[i].memory ? 2 * mode_count + 2 : 1;
        emit_form(out[best], forms[i], int(i), exports);
    }
    for (const form& f : fused_forms) {
        int best = 0;
        for (int s = 1; s < shards; ++s)
            if (weight[s] < weight[best])
                best = s;
        weight[best] += 1;
        emit_fused(out[best], f, exports);
    }

    std::set<std::string> unique(exports.begin(), exports.end());
    int routines = 0, tables = 0;
    for (const auto& e : exports) {
        routines += e.rfind("x86_lea_", 0) == 0;
        tables += e.rfind("x86inst_table_", 0) == 0;
    }
    if (unique.size() != exports.size() || int(exports.size()) != expected_exports + expected_fused || routines != expected_address_routines ||
        tables != 2 * expected_table_forms) {
        std::fprintf(stderr, "opmill_gen: %zu exports (%zu distinct), %d address routines, %d tables; expected %d, %d, %d\n",
                     exports.size(), unique.size(), routines, tables, expected_exports, expected_address_routines,
                     2 * expected_table_forms);
        return 1;
    }

    // The copy index: each shard's last block behind its code; the summary slots of each
    // shard in its own section of the same name, which the linker places one after the
    // other in the order of the shards' code.
    for (auto& w : out) {
        w.text += "\t.text\n";
        w.flush_copy_index();
    }
    static_assert(sizeof(copy_bounds) == 16);
    out[0].text += "\t.section .data.rel.ro,\"aw\"\n\t.balign 16\n\t.globl x86_copy_index\n"
                   "\t.type x86_copy_index, @object\nx86_copy_index:\n\t.quad __start_opmill_copy_summary\n"
                   "\t.quad __stop_opmill_copy_summary\n\t.size x86_copy_index, 16\n\t.text\n";
    exports.push_back("x86_copy_index");
    exports.push_back("x86_dispatch_miss");

    for (int s = 0; s < shards; ++s) {
        char path[64];
        std::snprintf(path, sizeof path, "/opmill_%02d.s", s);
        if (!write_file(dir + path, out[s].text))
            return 1;
    }

    std::string map = "{\n  global:\n";
    for (const auto& e : exports)
        map += "    " + e + ";\n";
    map += "  local: *;\n};\n";
    if (!write_file(dir + "/opmill.map", map))
        return 1;

    // ---- test side ----
    std::string ref = shard_header;
    std::string inc = "// Generated by opmill_gen: the handler forms, for the tests.\n#ifndef OPMILL_FORM\n";
    char buf[512];
    std::snprintf(buf, sizeof buf, "#define OPMILL_EXPECTED_EXPORTS %d\n#define OPMILL_EXPECTED_HANDLERS %d\n"
                  "#define OPMILL_EXPECTED_TABLE_FORMS %d\n#define OPMILL_REFERENCE_IMMEDIATES %d\n",
                  expected_exports, expected_handlers, expected_table_forms, reference_immediate_count);
    inc += buf;
    inc += "static const uint32_t opmill_reference_immediates[] = {";
    for (uint32_t v : reference_immediates) {
        std::snprintf(buf, sizeof buf, "0x%08xu, ", v);
        inc += buf;
    }
    inc += "};\n";
    std::string decls = "extern \"C\" {\n";
    std::string rows;
    int ref_count = 0;
    for (const auto& f : forms) {
        int first_ref = -1, refs = 0;
        if (f.model == MODEL_X87) {
            first_ref = ref_count;
            emit_x87_reference(ref, "opmill_ref_" + std::to_string(ref_count++), f.native, f.memory);
            refs = 1;
        } else if (f.model == MODEL_NATIVE) {
            first_ref = ref_count;
            if (f.imm_bits) {
                for (uint32_t v : reference_immediates) {
                    std::snprintf(buf, sizeof buf, "0x%x", immediate_operand(f, v));
                    emit_reference(ref, "opmill_ref_" + std::to_string(ref_count++), replace_all(f.native, "{IMM}", buf), f.memory);
                    ++refs;
                }
            } else {
                emit_reference(ref, "opmill_ref_" + std::to_string(ref_count++), f.native, f.memory);
                refs = 1;
            }
        }
        std::snprintf(buf, sizeof buf, "OPMILL_FORM(\"%s\", \"%s\", %d, %d, %d, %d, %d, %d, %d, %s, %d, %d, %uu, %d, %d)\n",
                      f.name.c_str(), f.family.c_str(), int(f.memory), int(f.tables), f.mem_bytes, f.imm_bits, f.op_bits,
                      int(f.constant), int(f.lock), model_names[f.model], f.a, f.b, f.value, first_ref, refs);
        rows += buf;
    }
    for (int i = 0; i < ref_count; ++i)
        decls += "void opmill_ref_" + std::to_string(i) + "(void*);\n";
    decls += "}\nstatic void (*const opmill_references[])(void*) = {\n";
    for (int i = 0; i < ref_count; ++i)
        decls += "    opmill_ref_" + std::to_string(i) + ",\n";
    decls += "};\n";
    inc += decls;
    inc += "#else\n" + rows + "#endif\n";
    if (!write_file(dir + "/opmill_reference.s", ref) || !write_file(dir + "/opmill_forms.inc", inc))
        return 1;
    return 0;
}

// The linked library: exactly the expected exports, by shape and count, all 16-byte aligned,
// and tables whose slots are distinct aligned variants.
#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "opmill_forms.h"

namespace opmill_test {
namespace {

struct library_image {
    std::vector<char> bytes;
    std::vector<std::string> exports; // defined global symbols of .dynsym
    uint64_t text_start = 0, text_end = 0;
    uint64_t relocation_size = 0; // bytes of RELA and RELR entries
};

const library_image& image()
{
    static library_image img = [] {
        library_image m;
        std::ifstream in(library_path(), std::ios::binary);
        m.bytes.assign(std::istreambuf_iterator<char>(in), {});
        auto* eh = reinterpret_cast<const Elf64_Ehdr*>(m.bytes.data());
        auto* sh = reinterpret_cast<const Elf64_Shdr*>(m.bytes.data() + eh->e_shoff);
        const char* shstr = m.bytes.data() + sh[eh->e_shstrndx].sh_offset;
        for (int i = 0; i < eh->e_shnum; ++i) {
            std::string name = shstr + sh[i].sh_name;
            if (name == ".text")
                m.text_start = sh[i].sh_addr, m.text_end = sh[i].sh_addr + sh[i].sh_size;
            if (sh[i].sh_type == SHT_RELA || sh[i].sh_type == SHT_RELR)
                m.relocation_size += sh[i].sh_size;
            if (sh[i].sh_type != SHT_DYNSYM)
                continue;
            const char* strings = m.bytes.data() + sh[sh[i].sh_link].sh_offset;
            auto* syms = reinterpret_cast<const Elf64_Sym*>(m.bytes.data() + sh[i].sh_offset);
            for (size_t s = 0; s < sh[i].sh_size / sizeof(Elf64_Sym); ++s)
                if (syms[s].st_shndx != SHN_UNDEF && ELF64_ST_BIND(syms[s].st_info) == STB_GLOBAL)
                    m.exports.push_back(strings + syms[s].st_name);
        }
        return m;
    }();
    return img;
}

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

TEST(OpmillExports, CountsByShape)
{
    const auto& exports = image().exports;
    std::set<std::string> unique(exports.begin(), exports.end());
    EXPECT_EQ(unique.size(), exports.size());
    std::map<std::string, int> n;
    const std::regex constant("^x86inst_.*_[0-9]+$");
    for (const auto& e : exports) {
        if (e == "x86_run" || e == "x86inst_undefined" || e == "x86inst_retired" || e == "x86_dispatch_miss")
            n["entry"]++;
        else if (e == "x86_copy_index")
            n["copy_index"]++;
        else if (starts(e, "x86_lea_fs_"))
            n["lea_fs"]++;
        else if (starts(e, "x86_lea_"))
            n["lea"]++;
        else if (starts(e, "x86inst_table_"))
            n["table"]++;
        else if (starts(e, "x86inst_")) {
            n["handler"]++;
            if (starts(e, "x86inst_lock_"))
                n["lock"]++;
            if (std::regex_match(e, constant))
                n["constant"]++;
            const size_t start = starts(e, "x86inst_lock_") ? 13 : 8;
            const std::string op = e.substr(start, e.find('_', start) - start);
            if (op == "mov" || op == "lea")
                n["moves"]++;
            else if (op == "movd" || op == "movq" || op == "movsd")
                n["sse"]++;
            else if (op == "movsx" || op == "movzx" || op == "cbw" || op == "cwde" || op == "cwd" || op == "cdq" ||
                     op == "bswap")
                n["widen"]++;
            else if (op == "xchg")
                n["xchg"]++;
            else if (op == "add" || op == "sub" || op == "adc" || op == "sbb" || op == "and" || op == "or" || op == "xor" ||
                     op == "cmp" || op == "test" || op == "inc" || op == "dec" || op == "neg" || op == "not" ||
                     op == "xadd" || op == "cmpxchg" || op == "rol" || op == "ror" || op == "rcl" ||
                     op == "mul" || op == "imul" || op == "div" || op == "idiv" || op == "rcr" || op == "shl" ||
                     op == "shr" || op == "sar" || op == "shld" || op == "shrd" || op == "bt" || op == "bts" ||
                     op == "btr" || op == "btc" || op == "bsf" || op == "bsr" || op == "tzcnt")
                n[op]++;
            else if (op == "jmp" || op == "call" || op == "ret" || op == "jcxz" || op.rfind("loop", 0) == 0 ||
                     (op[0] == 'j' && e.size() > 4 && e.compare(e.size() - 4, 4, "_i32") == 0))
                n["branch"]++;
            else if (op.rfind("set", 0) == 0)
                n["setcc"]++;
            else if (op == "movs" || op == "cmps" || op == "stos" || op == "lods" || op == "scas" || op == "rep" ||
                     op == "repe" || op == "repne")
                n["string"]++;
            else if (op == "movhpd" || op == "punpckldq" || op == "cvttsd2si")
                n["sse2"]++;
            else if (op[0] == 'f' || op == "wait")
                n["x87"]++;
            else if (op == "push" || op == "pop" || op == "pushad" || op == "popad")
                n["stack"]++;
            else if (op == "sahf" || op == "lahf" || op == "pushf" || op == "pushfd" || op == "popf" || op == "popfd" ||
                     op == "clc" || op == "stc" || op == "cld" || op == "std")
                n["flags"]++;
            else if (op.rfind("cmov", 0) == 0)
                n["cmov"]++;
            else
                n["other:" + e]++;
        } else if (starts(e, "x86fuse_")) {
            n["fused"]++;
            if (e.size() > 4 && e.compare(e.size() - 4, 4, "_jmp") == 0)
                n["fused_jmp"]++;
            if (starts(e, "x86fuse_fld_st"))
                n["fused_fld"]++;
        }
        else
            n["unknown:" + e]++;
    }
    EXPECT_EQ(n["entry"], 4);
    EXPECT_EQ(n["copy_index"], 1);
    EXPECT_EQ(n["lea"], 594);
    EXPECT_EQ(n["lea_fs"], 594);
    EXPECT_EQ(n["table"], 2840);
    // 11,575, the 7 JMPs through bound jump tables (one per index register) and the thunk
    // call.
    EXPECT_EQ(n["handler"], 11583);
    EXPECT_EQ(n["x87"], 318);
    for (const char* op : {"rol", "ror", "rcl", "rcr", "shl", "shr", "sar"})
        EXPECT_EQ(n[op], 302) << op;
    EXPECT_EQ(n["shld"], 288);
    EXPECT_EQ(n["shrd"], 288);
    for (const char* op : {"bt", "bts", "btr", "btc"})
        EXPECT_EQ(n[op], 146) << op;
    for (const char* op : {"bsf", "bsr", "tzcnt"})
        EXPECT_EQ(n[op], 72) << op;
    EXPECT_EQ(n["branch"], 49);
    EXPECT_EQ(n["setcc"], 144);
    EXPECT_EQ(n["string"], 36);
    EXPECT_EQ(n["sse2"], 144);
    EXPECT_EQ(n["flags"], 10);
    EXPECT_EQ(n["mul"] + n["imul"], 486);
    EXPECT_EQ(n["div"] + n["idiv"], 54);
    EXPECT_EQ(n["lock"], 287);
    for (const char* op : {"inc", "dec", "neg", "not"})
        EXPECT_EQ(n[op], 30) << op;
    EXPECT_EQ(n["xadd"], 240);
    EXPECT_EQ(n["cmpxchg"], 240);
    EXPECT_EQ(n["constant"], 1849);
    EXPECT_EQ(n["cmp"], 341);
    EXPECT_EQ(n["test"], 243);
    EXPECT_EQ(n["add"], 324);
    for (const char* op : {"sub", "adc", "sbb", "and", "or", "xor"})
        EXPECT_EQ(n[op], 314) << op;
    EXPECT_EQ(n["moves"], 327);
    EXPECT_EQ(n["sse"], 104);
    EXPECT_EQ(n["widen"], 444);
    EXPECT_EQ(n["xchg"], 240);
    EXPECT_EQ(n["stack"], 35);
    EXPECT_EQ(n["cmov"], 2304);
    // nop, nop_m, cpuid, rdtsc, leave, thunk_call
    int other = 0;
    for (const auto& [k, v] : n)
        if (starts(k, "other:"))
            other += v;
        else
            EXPECT_FALSE(starts(k, "unknown:")) << k;
    EXPECT_EQ(other, 6);
    // Fused handlers: 1,656 flag-setting register forms times 16 conditions and a JMP,
    // 232 register moves with a JMP, and 8 x87 register loads times 6 operations on 8
    // registers.
    EXPECT_EQ(n["fused"], 1656 * 17 + 232 + 384);
    EXPECT_EQ(n["fused_jmp"], 1656 + 232);
    EXPECT_EQ(n["fused_fld"], 384);
    EXPECT_EQ(static_cast<int>(exports.size()), 15616 + 1656 * 17 + 232 + 384);
}

TEST(OpmillExports, EveryAddressRoutineAndTableByName)
{
    const auto& exports = image().exports;
    std::set<std::string> names(exports.begin(), exports.end());
    const char* const reg[9] = {"none", "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    for (const char* fs : {"", "fs_"})
        for (int b = 0; b < 9; ++b)
            for (int i = 0; i < 9; ++i)
                for (const char* scale : {"", "_x2", "_x4", "_x8"}) {
                    if (i == 0 && *scale)
                        continue;
                    for (const char* end : {"_0", "_disp"}) {
                        std::string n = std::string("x86_lea_") + fs + reg[b] + "_" + reg[i] + scale + end;
                        EXPECT_TRUE(names.count(n)) << n;
                    }
                }
    int memory_forms = 0;
    for (const auto& f : all_forms()) {
        EXPECT_TRUE(names.count(std::string("x86inst_") + f.name)) << f.name;
        EXPECT_EQ(names.count(std::string("x86inst_table_") + f.name + "_0"), size_t(f.tables)) << f.name;
        EXPECT_EQ(names.count(std::string("x86inst_table_") + f.name + "_disp"), size_t(f.tables)) << f.name;
        memory_forms += f.tables;
    }
    EXPECT_EQ(memory_forms, 1420);
    // No double shift has tables.
    for (const char* name : {"x86inst_table_shld_m32_eax_cl_0", "x86inst_table_shrd_m16_ax_i8_disp"})
        EXPECT_EQ(names.count(name), 0u) << name;
}

TEST(OpmillExports, AlignedEntriesAndDistinctTableSlots)
{
    const auto& img = image();
    Dl_info info{};
    ASSERT_NE(dladdr(symbol("x86_run"), &info), 0);
    void* h = dlopen(library_path(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    const auto load = reinterpret_cast<uintptr_t>(info.dli_fbase);
    for (const auto& e : img.exports) {
        const auto a = reinterpret_cast<uintptr_t>(dlsym(h, e.c_str()));
        ASSERT_NE(a, 0u) << e;
        EXPECT_EQ(a % 16, 0u) << e;
        if (!starts(e, "x86inst_table_"))
            continue;
        const void* table = reinterpret_cast<const void*>(a);
        const void* generic = dlsym(h, ("x86inst_" + e.substr(14, e.rfind('_') - 14)).c_str());
        ASSERT_NE(generic, nullptr) << e;
        std::set<const void*> slots;
        for (int m = 0; m < 297; ++m) {
            const void* routine = mode_routine(table, m);
            const auto s = reinterpret_cast<uintptr_t>(routine);
            EXPECT_EQ(s % 16, 0u) << e << "[" << m << "]";
            EXPECT_TRUE(s >= load + img.text_start && s < load + img.text_end) << e << "[" << m << "]";
            EXPECT_NE(routine, generic) << e;
            slots.insert(routine);
        }
        EXPECT_EQ(slots.size(), 297u) << e;
    }
    dlclose(h);
    // The table slots are offsets: the loader fixes up a few words, not a page per table.
    EXPECT_LT(img.relocation_size, 64u);
}

// The copy index lists routines that keep their meaning wherever their bytes are copied:
// in library order, each at its aligned start; one that goes on behind its record ends in
// the epilogue the copier drops; a branch's target load is where the entry says. Every
// table variant of a memory form is listed, its generic handler (which reaches its
// address routine RIP-relatively) and the handlers that call the host are not.
TEST(OpmillExports, CopyIndexListsCopyableRoutinesInOrder)
{
    struct entry {
        int32_t offset;
        uint16_t length;
        uint16_t flags;
        uint8_t constants[2];
        uint16_t fpu_top_load;
        uint8_t fpu_top_store;
        uint8_t st0_offset;
        uint16_t fpu_flags;
    };
    static_assert(sizeof(entry) == 16);
    // The blocks of entries lie among the code, each behind the routines it lists and close
    // to them, in the order of their routines.
    struct block {
        int32_t routine;
        int32_t entries;
        uint32_t count;
    };
    auto bounds = static_cast<const block* const*>(symbol("x86_copy_index"));
    ASSERT_NE(bounds, nullptr);
    ASSERT_LT(bounds[0], bounds[1]);
    auto routine = [](const entry* e) { return reinterpret_cast<const uint8_t*>(e) + e->offset; };
    std::vector<const entry*> entries;
    for (const block* b = bounds[0]; b < bounds[1]; ++b) {
        auto* first = reinterpret_cast<const entry*>(reinterpret_cast<const uint8_t*>(&b->entries) + b->entries);
        ASSERT_GT(b->count, 0u);
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&b->routine) + b->routine, routine(first)) << (b - bounds[0]);
        const uint8_t* last = routine(first + b->count - 1);
        EXPECT_TRUE(reinterpret_cast<const uint8_t*>(first) > last &&
                    reinterpret_cast<const uint8_t*>(first) - routine(first) < 65536)
            << (b - bounds[0]);
        for (uint32_t k = 0; k < b->count; ++k)
            entries.push_back(first + k);
    }
    const uint8_t epilogue[11] = {0x4D, 0x8D, 0x6D, 0x40, 0x4D, 0x8B, 0x4D, 0x18, 0x41, 0xFF, 0xE1};
    const uint8_t pair_epilogue[14] = {0x4D, 0x8D, 0xAD, 0x80, 0, 0, 0, 0x4D, 0x8B, 0x4D, 0x18, 0x41, 0xFF, 0xE1};
    std::map<const void*, const entry*> listed;
    const uint8_t* previous = nullptr;
    size_t leaving = 0, targets = 0, top_loads = 0, top_stores = 0, st0_stores = 0, st2_reloads = 0, direct = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const entry* e = entries[i];
        const uint8_t* r = routine(e);
        ASSERT_LT(previous, r) << "entry " << i;
        previous = r;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
        listed[r] = e;
        const bool leaves = (e->flags & 1) != 0, pair = (e->flags & 2) != 0;
        if (leaves) {
            ++leaving;
        } else if (pair) {
            EXPECT_EQ(std::memcmp(r + e->length, pair_epilogue, sizeof pair_epilogue), 0) << i;
        } else {
            EXPECT_EQ(std::memcmp(r + e->length, epilogue, sizeof epilogue), 0) << i;
        }
        // A read of a record constant: [66] REX (B set, W clear) [0F] opcode ModRM [R13 +
        // disp8], the immediate (+4) or the displacement (+8), of the first record or the
        // second of a pair.
        for (int k = 0; k < 2; ++k) {
            if (e->constants[k] == 0)
                continue;
            ASSERT_NE(e->flags & 32, 0) << i;
            ASSERT_LT(e->constants[k] - 1u, e->length) << i;
            const uint8_t* read = r + e->constants[k] - 1;
            read += read[0] == 0x66 ? 1 : 0;
            EXPECT_EQ(read[0] & 0xF9, 0x41) << i;
            read += read[1] == 0x0F ? 2 : 1;
            EXPECT_EQ(read[1] & 0xC7, 0x45) << i;
            EXPECT_TRUE(read[2] == 4 || read[2] == 8 || read[2] == 68 || read[2] == 72) << i;
            if (k == 1) {
                EXPECT_LT(e->constants[0], e->constants[1]) << i;
            }
        }
        // The load of the x87 stack top a copy may leave out: MOV R11D, [R14 + 0x5C].
        if ((e->flags & 8) != 0) {
            ++top_loads;
            ASSERT_NE(e->fpu_top_load, 0) << i;
            ASSERT_LE(e->fpu_top_load - 1u + 4, e->length) << i;
            const uint8_t* load = r + e->fpu_top_load - 1;
            EXPECT_TRUE(load[0] == 0x45 && load[1] == 0x8B && load[2] == 0x5E && load[3] == 0x5C) << i;
        } else {
            EXPECT_EQ(e->fpu_top_load, 0) << i;
        }
        // The store of the top a copy may leave out: MOV [R14 + 0x5C], R11D, behind the load,
        // in a routine that names the top's field in nothing else (+14 bit 0).
        EXPECT_EQ(e->fpu_flags & 0x80, 0u) << i;
        // An operand that may take its displacement (bit 6): the displacement's read
        // (+8), at most a LEA, MOVSXD R9, R9D and the instruction that names [R15 + R9]
        // (behind the immediate's read).
        if ((e->fpu_flags & 0x40) != 0) {
            ++direct;
            ASSERT_NE(e->constants[0], 0) << i;
            const uint8_t* read = r + e->constants[0] - 1;
            EXPECT_EQ(read[3], 8) << i;
            const uint8_t widen[3] = {0x4D, 0x63, 0xC9};
            const uint8_t* at = read + 4;
            at += std::memcmp(at, widen, 3) == 0 ? 0 : (at[2] & 0xC7) == 0x44 ? 5 : 4;
            ASSERT_EQ(std::memcmp(at, widen, 3), 0) << i;
            // ModRM 00 reg 100 and SIB 00 001 111 within the prefixes and opcode's reach.
            const uint8_t* op = at + 3;
            bool names = false;
            for (int k = 2; k < 12 && !names; ++k)
                names = (op[k] & 0xC7) == 0x04 && op[k + 1] == 0x0F;
            EXPECT_TRUE(names) << i;
        }
        if ((e->fpu_flags & 1) != 0) {
            EXPECT_NE(e->flags & 8, 0) << i;
            EXPECT_FALSE(leaves) << i;
        } else {
            EXPECT_EQ(e->fpu_flags & 0xFF07, 0u) << i;
        }
        // The reload of XMM13 behind a pop that a copy may leave out: the last 20 bytes,
        // LEA R9D, [R11 + 0x40000000]; RORX R9D, R9D, 25; MOVSD XMM13, [R14 + R9 + 0x60].
        if ((e->fpu_flags & 8) != 0) {
            ++st2_reloads;
            const uint8_t reload[20] = {0x45, 0x8D, 0x8B, 0, 0, 0, 0x40, 0xC4, 0x43, 0x7B,
                                        0xF0, 0xC9, 0x19, 0xF2, 0x47, 0x0F, 0x10, 0x6C, 0x0E, 0x60};
            ASSERT_GE(e->length, sizeof reload) << i;
            EXPECT_EQ(std::memcmp(r + e->length - sizeof reload, reload, sizeof reload), 0) << i;
        }
        // Writing XMM13 first names it.
        if ((e->fpu_flags & 16) != 0) {
            EXPECT_NE(e->fpu_flags & 32, 0) << i;
        }
        // What a copy may do with ST(0)'s slot (bits 1-2); for a store it may leave out, the
        // store, MOVSD [R14 + R10 + 0x60], XMMn, at 1 + bits 8-15.
        const unsigned st0_store = e->fpu_flags >> 8;
        EXPECT_EQ(st0_store != 0, (e->fpu_flags & 6) == 2) << i;
        if (e->st0_offset != 0) {
            // RORX R10D, R11D, 25, in front of the store it feeds.
            ASSERT_NE(st0_store, 0u) << i;
            EXPECT_LT(e->st0_offset, st0_store) << i;
            const uint8_t* rorx = r + e->st0_offset - 1;
            EXPECT_TRUE(rorx[0] == 0xC4 && rorx[1] == 0x43 && rorx[2] == 0x7B && rorx[3] == 0xF0 && rorx[4] == 0xD3 &&
                        rorx[5] == 0x19)
                << i;
        }
        if (st0_store != 0) {
            ++st0_stores;
            ASSERT_LE(st0_store - 1u + 7, e->length) << i;
            const uint8_t* store = r + st0_store - 1;
            EXPECT_TRUE(store[0] == 0xF2 && store[1] == 0x47 && store[2] == 0x0F && store[3] == 0x11 &&
                        (store[4] & 0xC7) == 0x44 && store[5] == 0x16 && store[6] == 0x60)
                << i;
        }
        if (e->fpu_top_store != 0) {
            ++top_stores;
            ASSERT_NE(e->fpu_flags & 1, 0) << i;
            ASSERT_LE(e->fpu_top_store - 1u + 4, e->length) << i;
            EXPECT_GT(e->fpu_top_store, e->fpu_top_load) << i;
            const uint8_t* store = r + e->fpu_top_store - 1;
            EXPECT_TRUE(store[0] == 0x45 && store[1] == 0x89 && store[2] == 0x5E && store[3] == 0x5C) << i;
        }
        const unsigned at = e->flags >> 8;
        if (at != 0) {
            ++targets;
            ASSERT_TRUE(leaves);
            const uint8_t* load = r + at - 1;
            EXPECT_TRUE(load[0] == 0x4D && load[1] == 0x8B && load[2] == 0xAD && (load[3] == 0x30 || load[3] == 0x70) &&
                        load[4] == 0 && load[5] == 0 && load[6] == 0)
                << i;
        }
    }
    EXPECT_GT(leaving, 0u);
    EXPECT_GT(direct, 0u);
    EXPECT_GT(targets, 0u);
    EXPECT_GT(top_loads, 0u);
    EXPECT_GT(top_stores, 0u);
    EXPECT_GT(st0_stores, 0u);
    EXPECT_GT(st2_reloads, 0u);
    for (const char* form : {"mov_eax_m32", "add_m8_i8", "cmp_m32_ecx", "fld_m64fp"}) {
        const void* table = symbol(std::string("x86inst_table_") + form + "_disp");
        ASSERT_NE(table, nullptr) << form;
        for (int m = 0; m < 297; ++m) {
            EXPECT_TRUE(listed.count(mode_routine(table, m))) << form << "[" << m << "]";
        }
        // With a displacement, the routines read their record for it alone; with an
        // immediate as well, for both: both are constants a copy may put in.
        auto plain = listed.find(mode_routine(table, 0));
        ASSERT_NE(plain, listed.end()) << form;
        const bool immediate = std::strstr(form, "_i8") != nullptr;
        // (An x87 load loads the stack top behind its address, bit 3, and ends with it in
        // R11, bit 2.)
        const bool x87 = std::strncmp(form, "fld", 3) == 0;
        EXPECT_EQ(plain->second->flags & 0x3F, 32 + (x87 ? 12 : 0)) << form;
        EXPECT_NE(plain->second->constants[0], 0) << form;
        EXPECT_EQ(plain->second->constants[1] != 0, immediate) << form;
        EXPECT_FALSE(listed.count(symbol(std::string("x86inst_") + form))) << form;
    }
    for (const char* name : {"x86inst_jmp_i32", "x86inst_jne_i32", "x86inst_add_eax_ecx", "x86inst_ret",
                             "x86inst_jmp_table_ecx", "x86fuse_cmp_eax_ecx_jne", "x86fuse_fld_st1_fmul_st0_st2"}) {
        EXPECT_TRUE(listed.count(symbol(name))) << name;
    }
    // Register moves and arithmetic neither read their record nor can fault; immediates and
    // branches read it only for constants and to leave; divisions and returns do more.
    auto flags = [&](const char* name) { return listed.at(symbol(name))->flags & 0xFF; };
    for (const char* name : {"x86inst_add_eax_ecx", "x86inst_mov_esi_edi", "x86inst_movzx_esi_cl"}) {
        EXPECT_EQ(flags(name) & 48, 16) << name;
    }
    struct reads {
        const char* name;
        int constants;
    };
    for (reads r : {reads{"x86inst_add_ebx_i8", 1}, reads{"x86inst_cmp_dl_i8", 1}, reads{"x86inst_mov_esi_i32", 1},
                    reads{"x86inst_jne_i32", 0}, reads{"x86fuse_cmp_eax_i32_jne", 1}, reads{"x86fuse_add_ecx_i8_jmp", 1}}) {
        const entry* e = listed.at(symbol(r.name));
        EXPECT_EQ(e->flags & 48, 32) << r.name;
        EXPECT_EQ(int(e->constants[0] != 0) + int(e->constants[1] != 0), r.constants) << r.name;
    }
    for (const char* name : {"x86inst_div_ecx", "x86inst_ret", "x86inst_call_i32", "x86inst_jmp_table_ecx"}) {
        EXPECT_EQ(flags(name) & 48, 0) << name;
    }
    // Behind which routines R11 still holds the x87 stack top: those that never name it
    // (bit 6), and those that name it only for an immediate a copy puts in (bit 7); not
    // those that use it as scratch or move the top.
    struct keeps_top {
        const char* name;
        int bits;
    };
    for (keeps_top k : {keeps_top{"x86inst_mov_eax_ecx", 64}, keeps_top{"x86inst_div_ecx", 64},
                        keeps_top{"x86inst_add_eax_i8", 128}, keeps_top{"x86fuse_cmp_eax_i32_jne", 64},
                        keeps_top{"x86inst_shl_eax_i8", 0}, keeps_top{"x86inst_fld1", 0}, keeps_top{"x86inst_fclex", 0}}) {
        EXPECT_EQ(flags(k.name) & 192, k.bits) << k.name;
    }
    // x87 routines whose store of the top a copy may leave out (pushes, pops), those that
    // only read the top (+14 bit 0 without a store), and one that uses R11 as scratch.
    // And what they do with ST(0)'s slot: 1 its store may be left out (ST(0) computed in
    // place), 2 they leave it alone, 3 they write it themselves (FXCH), 0 none of these (a
    // pop keeps the popped value in its slot).
    struct top_field {
        const char* name;
        bool clean;
        bool store;
        unsigned st0;
    };
    for (top_field t : {top_field{"x86inst_fld1", true, true, 0}, top_field{"x86inst_fstp_st0", true, true, 0},
                        top_field{"x86inst_faddp_st2_st0", true, true, 0}, top_field{"x86inst_fadd_st1_st0", true, false, 2},
                        top_field{"x86inst_fmul_st0_st0", true, false, 1}, top_field{"x86inst_fsqrt", true, false, 1},
                        top_field{"x86inst_fxch_st2", true, false, 3}, top_field{"x86inst_fstsw_ax", true, false, 0},
                        top_field{"x86inst_fclex", false, false, 0}}) {
        const entry* e = listed.at(symbol(t.name));
        EXPECT_EQ((e->fpu_flags & 1) != 0, t.clean) << t.name;
        EXPECT_EQ(e->fpu_top_store != 0, t.store) << t.name;
        EXPECT_EQ((e->fpu_flags >> 1) & 3u, t.st0) << t.name;
    }
    // The copy of ST(2): reloaded at the end of a pop, written first by a push, read first
    // by FLD ST(2), named by FCOMI with ST(2).
    struct st2_copy {
        const char* name;
        unsigned bits; // of 8, 16 and 32
    };
    for (st2_copy c : {st2_copy{"x86inst_fstp_st0", 8 + 32}, st2_copy{"x86inst_faddp_st2_st0", 8 + 32},
                       st2_copy{"x86inst_fld1", 16 + 32}, st2_copy{"x86inst_fld_st2", 32},
                       st2_copy{"x86inst_fcomi_st0_st2", 32}, st2_copy{"x86inst_add_eax_ecx", 0}}) {
        EXPECT_EQ(listed.at(symbol(c.name))->fpu_flags & 56u, c.bits) << c.name;
    }
    const void* fmul_m64 = symbol("x86inst_table_fmul_m64fp_disp");
    ASSERT_NE(fmul_m64, nullptr);
    EXPECT_EQ((listed.at(mode_routine(fmul_m64, 0))->fpu_flags >> 1) & 3u, 1u);
    for (const char* name : {"x86inst_cpuid", "x86inst_fsin", "x86inst_undefined", "x86_run"}) {
        EXPECT_FALSE(listed.count(symbol(name))) << name;
    }
}

} // namespace
} // namespace opmill_test

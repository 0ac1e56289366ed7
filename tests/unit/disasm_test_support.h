// Shared by the code-discovery tests: tiny PE32 images as the loader places them (headers
// at offset 0, sections at their VirtualAddress), a prepared discovery context, and
// i686-w64-mingw32-objdump as the reference for instruction boundaries.
#pragma once

#include "vm/codegen/disasm/disasm_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace disasm_test {

constexpr uint32_t IMAGE_BASE = 0x400000;
constexpr uint32_t CODE_RVA = 0x1000;
constexpr uint32_t SCN_CODE = 0x60000020; // code, execute, read
constexpr uint32_t SCN_DATA = 0x40000040; // initialised data, read

struct section_layout {
    uint32_t rva;
    uint32_t size;
    uint32_t characteristics;
    uint32_t raw_size = ~0u; // SizeOfRawData: the whole section unless given
};

inline void put_u32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value)
{
    std::memcpy(image.data() + offset, &value, 4);
}

inline void put_u16(std::vector<uint8_t>& image, uint32_t offset, uint16_t value)
{
    std::memcpy(image.data() + offset, &value, 2);
}

inline void put_bytes(std::vector<uint8_t>& image, uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::memcpy(image.data() + offset, bytes.data(), bytes.size());
}

constexpr uint32_t NT = 0x40;

// A mapped PE32 image of `size` bytes with the given sections; BaseOfCode and SizeOfCode
// describe the first section. Each section's raw data covers it unless `raw_size` is given.
inline std::vector<uint8_t> make_image(const std::vector<section_layout>& sections, uint32_t entry,
                                       uint32_t size = 0x4000)
{
    std::vector<uint8_t> image(size, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put_u32(image, 0x3C, NT);
    put_u32(image, NT, 0x4550);
    put_u16(image, NT + 4, 0x14C);
    put_u16(image, NT + 6, static_cast<uint16_t>(sections.size()));
    put_u16(image, NT + 0x14, 0xE0);
    put_u16(image, NT + 0x18, 0x10B);
    if (!sections.empty()) {
        put_u32(image, NT + 0x1C, sections[0].size);
        put_u32(image, NT + 0x2C, sections[0].rva);
    }
    put_u32(image, NT + 0x28, entry);
    put_u32(image, NT + 0x34, IMAGE_BASE);
    put_u32(image, NT + 0x38, 0x1000);
    put_u32(image, NT + 0x3C, 0x200);
    put_u32(image, NT + 0x50, size);
    put_u32(image, NT + 0x54, 0x400);
    put_u32(image, NT + 0x74, 16);
    for (size_t i = 0; i < sections.size(); ++i) {
        const uint32_t header = NT + 248 + 40 * static_cast<uint32_t>(i);
        std::memcpy(image.data() + header, i == 0 ? ".text" : ".data", 5);
        put_u32(image, header + 8, sections[i].size);
        put_u32(image, header + 0xC, sections[i].rva);
        put_u32(image, header + 0x10, sections[i].raw_size != ~0u ? sections[i].raw_size : sections[i].size);
        put_u32(image, header + 0x14, sections[i].rva); // PointerToRawData: any non-zero offset

        put_u32(image, header + 0x24, sections[i].characteristics);
    }
    return image;
}

// An image whose code section [0x1000, 0x1000 + code_size) holds `code` followed by NOPs.
inline std::vector<uint8_t> code_image(const std::vector<uint8_t>& code, uint32_t code_size = 0x100,
                                       uint32_t entry = CODE_RVA)
{
    std::vector<uint8_t> image = make_image({{CODE_RVA, code_size, SCN_CODE}, {0x2000, 0x1000, SCN_DATA}}, entry);
    std::memset(image.data() + CODE_RVA, 0x90, code_size);
    put_bytes(image, CODE_RVA, code);
    return image;
}

// A context after the section marking, optionally with the whole code range decoded.
struct prepared {
    ruk::vm::disasm_context context{};
    bool ready = false;

    explicit prepared(const std::vector<uint8_t>& image, bool decode = true)
    {
        ready = ruk::vm::disasm_context_init(&context, image.data(), static_cast<uint32_t>(image.size())) == 0 &&
                ruk::vm::disasm_mark_sections(&context) == 0 &&
                (!decode || ruk::vm::disasm_decode_code_range(&context) == 0);
    }
    ~prepared() { ruk::vm::disasm_context_release(&context); }
    prepared(const prepared&) = delete;
    prepared& operator=(const prepared&) = delete;

    uint32_t flags(uint32_t offset) { return ruk::vm::disasm_flags(&context, offset); }
    ruk::vm::disasm_byte* record(uint32_t offset) { return ruk::vm::disasm_record(&context, offset); }
};

inline const char* objdump_path()
{
    static const char* const path = "/usr/bin/i686-w64-mingw32-objdump";
    return access(path, X_OK) == 0 ? path : nullptr;
}

// Runs objdump with `arguments` and returns the instruction starts it lists (the address
// field of every line that carries a mnemonic).
inline std::set<uint64_t> objdump_starts(const std::string& arguments)
{
    std::set<uint64_t> starts;
    const std::string command = std::string(objdump_path()) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return starts;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "  401000:\t55                   \tpush   %ebp": address, bytes, mnemonic.
        char* colon = std::strchr(line, ':');
        if (colon == nullptr || colon[1] != '\t') {
            continue;
        }
        char* second_tab = std::strchr(colon + 2, '\t');
        if (second_tab == nullptr) {
            continue; // continuation line with further bytes only
        }
        char* end = nullptr;
        const unsigned long long address = std::strtoull(line, &end, 16);
        if (end == colon) {
            starts.insert(address);
        }
    }
    pclose(pipe);
    return starts;
}

// Writes `bytes` to a temporary file and returns its path.
inline std::string write_temp(const std::vector<uint8_t>& bytes, const char* suffix)
{
    std::string path = std::string(testing::TempDir()) + "disasm_" + std::to_string(getpid()) + suffix;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

} // namespace disasm_test

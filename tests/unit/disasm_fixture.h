// Hand-made PE images for the code-discovery tests, written from a list of chunks laid
// out one after the other in the code section: instructions, jump tables, byte index
// arrays, Borland start stubs and type descriptors, exception-handler markers, Delphi and
// Pascal strings, data blocks and filler. Chunks name their first byte with a label, and
// instructions and tables refer to labels, so a case is written without offsets.
//
// The result carries the truth the tests check discovery against: the offsets that start
// instructions and the offsets of data bytes (filler is neither).
#pragma once

#include "disasm_test_support.h"

#include "platform/libc.h"
#include "vm/codegen/disasm/disasm.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace disasm_fixture {

using disasm_test::CODE_RVA;
using disasm_test::IMAGE_BASE;

// "0x" and eight hex digits, for failure messages.
inline std::string hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

enum class ref_kind { none, abs32, rel8, rel32 };

// One instruction: its bytes, then (for a reference) the label's address or distance.
struct insn {
    std::vector<uint8_t> bytes;
    std::string label{};
    ref_kind ref = ref_kind::none;
};

inline insn op(std::vector<uint8_t> bytes) { return {std::move(bytes)}; }
inline insn abs32(std::vector<uint8_t> bytes, std::string label)
{
    return {std::move(bytes), std::move(label), ref_kind::abs32};
}
inline insn rel8(std::vector<uint8_t> bytes, std::string label)
{
    return {std::move(bytes), std::move(label), ref_kind::rel8};
}
inline insn rel32(std::vector<uint8_t> bytes, std::string label)
{
    return {std::move(bytes), std::move(label), ref_kind::rel32};
}

// A 32-bit data word: the address of a label, its distance from the end of the word,
// or a plain value.
struct word {
    std::string label;
    uint32_t value = 0;
    bool relative = false;
    word(const char* name) : label(name) {}
    word(uint32_t raw) : value(raw) {}
    static word distance_to(const char* name)
    {
        word result(name);
        result.relative = true;
        return result;
    }
};

enum class chunk_kind { code, words, bytes, filler, type_descriptor };

// A Borland type descriptor. The class form (mask bit 1) holds up to three code
// addresses and one list of u32 (two with class flag bit 1); the other form is a header
// and the name at offset 12 or 16.
struct descriptor {
    uint32_t size = 4;
    uint16_t mask = 1;
    uint8_t class_flags = 0;
    std::string name = "T";
    uint16_t plain_name_offset = 12;
    std::vector<std::string> code{}; // labels of code addresses 1, 2, 3 ("" for 0; 3 needs flag bit 1)
    std::vector<uint32_t> list1{};   // entries before the terminating 0
    std::vector<uint32_t> list2{};
    uint32_t vtbl = 0;
};

struct chunk {
    chunk_kind kind;
    std::string label{};
    uint32_t align = 1; // the start is aligned with filler
    std::vector<insn> code{};
    std::vector<word> words{};
    std::vector<uint8_t> bytes{};
    descriptor type{};
    bool checked = true; // false: its bytes count as neither code nor data
};

inline chunk code(std::string label, std::vector<insn> instructions, uint32_t align = 1)
{
    return {chunk_kind::code, std::move(label), align, std::move(instructions)};
}
inline chunk words(std::string label, std::vector<word> values, uint32_t align = 4)
{
    chunk result{chunk_kind::words, std::move(label), align};
    result.words = std::move(values);
    return result;
}
inline chunk data(std::string label, std::vector<uint8_t> bytes, uint32_t align = 1)
{
    chunk result{chunk_kind::bytes, std::move(label), align};
    result.bytes = std::move(bytes);
    return result;
}
inline chunk filler(std::vector<uint8_t> bytes)
{
    chunk result{chunk_kind::filler};
    result.bytes = std::move(bytes);
    return result;
}
inline chunk text_data(std::string label, const std::string& text, uint32_t align)
{
    return data(std::move(label), std::vector<uint8_t>(text.begin(), text.end()), align);
}
// Reference count 0xFFFFFFFF, length, the characters and a 0 byte.
inline chunk delphi_string(std::string label, const std::string& text, uint32_t align = 4)
{
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint32_t length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return data(std::move(label), std::move(bytes), align);
}
// A length byte and the characters.
inline chunk pascal_string(std::string label, const std::string& text, uint32_t align = 4)
{
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return data(std::move(label), std::move(bytes), align);
}
// An 8-byte exception-handler marker such as "VC20XC00".
inline chunk marker(const std::string& text, uint32_t align = 4)
{
    EXPECT_EQ(8u, text.size()) << text;
    return text_data("", text, align);
}
// A chunk whose bytes the checks leave out: data that discovery may rightly take for
// either.
inline chunk unchecked(chunk item)
{
    item.checked = false;
    return item;
}
inline chunk type_descriptor(std::string label, descriptor type)
{
    chunk result{chunk_kind::type_descriptor, std::move(label), 4};
    result.type = std::move(type);
    return result;
}

// The start routine of Borland-built programs: JMP SHORT over "fb:C++HOOK", NOP and a
// JMP rel32 to `far_target`; the short jump lands on the chunk after it. Only the short
// jump is code.
inline std::vector<chunk> borland_stub(const std::string& far_target)
{
    return {code("borland_stub", {op({0xEB, 0x10})}, 16),
            data("", {'f', 'b', ':', 'C', '+', '+', 'H', 'O', 'O', 'K', 0x90, 0xE9}),
            words("", {word::distance_to(far_target.c_str())}, 1)};
}

struct fixture {
    std::vector<uint8_t> image;
    std::set<uint32_t> starts;    // offsets that start instructions
    std::set<uint32_t> data;      // offsets of data bytes
    std::set<uint32_t> code_body; // every byte of the instructions
    std::map<std::string, uint32_t> labels;

    uint32_t at(const std::string& label) const
    {
        const auto found = labels.find(label);
        EXPECT_NE(found, labels.end()) << label;
        return found != labels.end() ? found->second : 0;
    }
};

namespace detail {

struct fixup {
    uint32_t at;    // offset of the field
    uint32_t after; // offset behind the instruction (for relative fields)
    std::string label;
    ref_kind kind;
};

inline void put(std::vector<uint8_t>& image, uint32_t offset, uint32_t value, uint32_t width)
{
    std::memcpy(image.data() + offset, &value, width);
}

// Lays a type descriptor out: header fields, name, lists; returns its bytes and the code
// address fields to fill in.
inline std::vector<uint8_t> descriptor_bytes(const descriptor& type,
                                             std::vector<std::pair<uint32_t, std::string>>* refs)
{
    std::vector<uint8_t> bytes;
    auto at_least = [&](size_t size) {
        if (bytes.size() < size) {
            bytes.resize(size, 0);
        }
    };
    auto set = [&](size_t offset, uint32_t value, uint32_t width) {
        at_least(offset + width);
        std::memcpy(bytes.data() + offset, &value, width);
    };
    const bool class_form = (type.mask & 2) != 0;
    const bool second = class_form && (type.class_flags & 2) != 0;
    const uint16_t name_offset = class_form ? (second ? 0x30 : 0x20) : type.plain_name_offset;
    set(0, type.size, 4);
    set(4, type.mask, 2);
    set(6, name_offset, 2);
    set(8, type.vtbl, 4);
    at_least(name_offset);
    if (class_form) {
        set(0x0C, type.class_flags, 1);
        static constexpr uint32_t code_fields[3] = {0x14, 0x1C, 0x28};
        for (size_t i = 0; i < type.code.size() && i < (second ? 3u : 2u); ++i) {
            if (!type.code[i].empty()) {
                refs->push_back({code_fields[i], type.code[i]});
            }
        }
    }
    bytes.resize(name_offset);
    bytes.insert(bytes.end(), type.name.begin(), type.name.end());
    bytes.push_back(0);
    if (class_form) {
        while (bytes.size() % 4 != 0) {
            bytes.push_back(0);
        }
        const uint32_t list = static_cast<uint32_t>(bytes.size());
        set(0x12, list, 2);
        for (uint32_t value : type.list1) {
            set(bytes.size(), value, 4);
        }
        set(bytes.size(), 0, 4);
        if (second) {
            set(0x2E, static_cast<uint32_t>(bytes.size()), 2);
            for (uint32_t value : type.list2) {
                set(bytes.size(), value, 4);
            }
            set(bytes.size(), 0, 4);
        }
    }
    return bytes;
}

} // namespace detail

// Writes the chunks from the start of a code section of `code_size` bytes (the gaps and
// the rest of it are `fill`) into an image with a data section behind it; `entry` names the entry point.
inline fixture make_fixture(const std::vector<chunk>& chunks, const std::string& entry, uint32_t code_size = 0x1000,
                            uint8_t fill = 0xCC)
{
    fixture result;
    result.image = disasm_test::make_image(
        {{CODE_RVA, code_size, disasm_test::SCN_CODE}, {CODE_RVA + code_size, 0x1000, disasm_test::SCN_DATA}}, 0,
        CODE_RVA + code_size + 0x1000);
    std::vector<uint8_t>& image = result.image;
    std::memset(image.data() + CODE_RVA, fill, code_size);
    std::vector<detail::fixup> fixups;
    uint32_t at = CODE_RVA;
    auto emit = [&](const std::vector<uint8_t>& bytes, bool is_data) {
        EXPECT_LE(at + bytes.size(), CODE_RVA + code_size) << "the chunks do not fit";
        if (at + bytes.size() > CODE_RVA + code_size) {
            return;
        }
        std::memcpy(image.data() + at, bytes.data(), bytes.size());
        for (size_t i = 0; i < bytes.size() && is_data; ++i) {
            result.data.insert(at + static_cast<uint32_t>(i));
        }
        at += static_cast<uint32_t>(bytes.size());
    };
    for (const chunk& item : chunks) {
        const size_t data_before = result.data.size();
        const uint32_t first = at;
        while (at % item.align != 0) {
            ++at; // filler
        }
        if (!item.label.empty()) {
            EXPECT_EQ(0u, result.labels.count(item.label)) << "label used twice: " << item.label;
            result.labels[item.label] = at;
        }
        switch (item.kind) {
        case chunk_kind::code:
            for (const insn& instruction : item.code) {
                const uint32_t begin = at;
                const uint32_t width = instruction.ref == ref_kind::rel8   ? 1
                                       : instruction.ref == ref_kind::none ? 0
                                                                           : 4;
                std::vector<uint8_t> bytes = instruction.bytes;
                bytes.resize(bytes.size() + width, 0);
                if (instruction.ref != ref_kind::none) {
                    fixups.push_back({begin + static_cast<uint32_t>(instruction.bytes.size()),
                                      begin + static_cast<uint32_t>(bytes.size()), instruction.label, instruction.ref});
                }
                emit(bytes, false);
                result.starts.insert(begin);
                for (uint32_t i = begin; i < at; ++i) {
                    result.code_body.insert(i);
                }
            }
            break;
        case chunk_kind::words:
            for (const word& value : item.words) {
                if (!value.label.empty()) {
                    fixups.push_back({at, at + 4, value.label, value.relative ? ref_kind::rel32 : ref_kind::abs32});
                }
                std::vector<uint8_t> bytes(4);
                std::memcpy(bytes.data(), &value.value, 4);
                emit(bytes, true);
            }
            break;
        case chunk_kind::bytes: emit(item.bytes, true); break;
        case chunk_kind::filler: emit(item.bytes, false); break;
        case chunk_kind::type_descriptor: {
            std::vector<std::pair<uint32_t, std::string>> refs;
            std::vector<uint8_t> bytes = detail::descriptor_bytes(item.type, &refs);
            while (bytes.size() % 4 != 0) {
                bytes.push_back(0); // alignment filler, decided with the descriptor
            }
            for (const auto& ref : refs) {
                fixups.push_back({at + ref.first, 0, ref.second, ref_kind::abs32});
            }
            emit(bytes, true);
            break;
        }
        }
        if (!item.checked && result.data.size() != data_before) {
            result.data.erase(result.data.lower_bound(first), result.data.end());
        }
    }
    for (const detail::fixup& field : fixups) {
        const auto found = result.labels.find(field.label);
        EXPECT_NE(found, result.labels.end()) << "unknown label " << field.label;
        if (found == result.labels.end()) {
            continue;
        }
        const int64_t distance = int64_t{found->second} - field.after;
        switch (field.kind) {
        case ref_kind::abs32: detail::put(image, field.at, IMAGE_BASE + found->second, 4); break;
        case ref_kind::rel8:
            EXPECT_TRUE(distance >= -128 && distance <= 127) << "short jump too far to " << field.label;
            detail::put(image, field.at, static_cast<uint32_t>(distance), 1);
            break;
        case ref_kind::rel32: detail::put(image, field.at, static_cast<uint32_t>(distance), 4); break;
        case ref_kind::none: break;
        }
    }
    disasm_test::put_u32(image, disasm_test::NT + 0x28, result.at(entry));
    return result;
}

// What discovery made of a fixture: the list and the log.
struct outcome {
    std::vector<uint32_t> list;
    std::string log;

    bool listed(uint32_t offset) const { return std::binary_search(list.begin(), list.end(), offset); }
    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};

inline outcome discover(const fixture& f, bool reachable_only = false)
{
    outcome result;
    uint32_t* list = nullptr;
    testing::internal::CaptureStderr();
    const int32_t count =
        ruk::vm::disasm_image(f.image.data(), static_cast<uint32_t>(f.image.size()), nullptr, &list, reachable_only);
    result.log = testing::internal::GetCapturedStderr();
    if (count > 0 && list != nullptr) {
        result.list.assign(list, list + count);
        ruk::libc::free(list);
    }
    return result;
}

// Listed offsets that lie inside an instruction of the fixture without starting it.
inline std::vector<uint32_t> false_starts(const fixture& f, const outcome& found)
{
    std::vector<uint32_t> wrong;
    for (uint32_t offset : found.list) {
        if (f.code_body.count(offset) != 0 && f.starts.count(offset) == 0) {
            wrong.push_back(offset);
        }
    }
    return wrong;
}

// Listed offsets that are data bytes of the fixture.
inline std::vector<uint32_t> data_taken_for_code(const fixture& f, const outcome& found)
{
    std::vector<uint32_t> wrong;
    for (uint32_t offset : found.list) {
        if (f.data.count(offset) != 0) {
            wrong.push_back(offset);
        }
    }
    return wrong;
}

// Instruction starts of the fixture that discovery did not list.
inline std::vector<uint32_t> missed_starts(const fixture& f, const outcome& found)
{
    std::vector<uint32_t> missed;
    for (uint32_t offset : f.starts) {
        if (!found.listed(offset)) {
            missed.push_back(offset);
        }
    }
    return missed;
}

} // namespace disasm_fixture

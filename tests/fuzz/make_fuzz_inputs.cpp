// Writes the binary inputs of the fuzz harnesses into a folder at build time: seeds (two
// small app packages, two legacy disk images, a UTF-16 user.reg, two pre-decode lists, three
// small pictures) and the regression inputs of the crashes found so far: guest programs of
// the build with one header field changed, and pictures whose headers claim a huge size.
//
//   make_fuzz_inputs <output folder> <hello_kernel32.exe> <sample.dll>
//
// Writes <output folder>/corpus/<harness>/... and <output folder>/regressions/<harness>/...
#include "../unit/fs_legacy_image.h"
#include "../unit/oversized_images.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;

bool write_file(const fsys::path& path, const std::string& bytes)
{
    fsys::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string read_file(const fsys::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct zip_entry {
    const char* name;    // a name ending in "/" is a folder
    std::string content;
};

// A package whose entries are stored or deflated; fixed times keep the file the same on
// every build.
bool write_zip(const fsys::path& path, const std::vector<zip_entry>& entries, bool stored)
{
    fsys::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    constexpr time_t fixed_time = 1767225600; // 2026-01-01
    for (const zip_entry& entry : entries) {
        zip_int64_t index;
        if (entry.name[std::strlen(entry.name) - 1] == '/') {
            index = zip_dir_add(archive, entry.name, ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = source != nullptr ? zip_file_add(archive, entry.name, source, ZIP_FL_ENC_UTF_8) : -1;
            if (index >= 0) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                         stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
            }
        }
        if (index < 0 || zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), fixed_time, 0) != 0) {
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

std::string counting_bytes(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(i & 0xFF);
    }
    return bytes;
}

std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// UTF-16LE with its byte-order mark, from UTF-8 text of the Basic Multilingual Plane.
std::string utf16_file(const std::string& utf8)
{
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        uint32_t unit = byte;
        if (byte >= 0xE0) {
            unit = ((byte & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            i += 3;
        } else if (byte >= 0xC0) {
            unit = ((byte & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            i += 2;
        } else {
            ++i;
        }
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

// The PE32 image's NT header offset, or 0 when `image` is no PE file.
uint32_t nt_offset(const std::string& image)
{
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') {
        return 0;
    }
    uint32_t offset;
    std::memcpy(&offset, image.data() + 0x3C, 4);
    return offset + 0x18 + 0xE0 <= image.size() && image.compare(offset, 4, std::string("PE\0\0", 4)) == 0 ? offset
                                                                                                          : 0;
}

// The bytes of a text of hexadecimal digit pairs.
std::string from_hex(const char* text)
{
    std::string bytes;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(text + i, 2), nullptr, 16));
    }
    return bytes;
}

// Seeds of the picture harnesses (a PNG, a JPEG and a BMP), and as regression inputs the PNG
// and JPEG whose headers claim 65535 x 65535 and 65500 x 65500 pixels, which once had the
// decoders allocate gigabytes, a GIF with an image of width 0, on which SDL_image's GIF
// decoder frees a pointer it never allocated, and a PNG whose image data is cut short.
bool write_image_inputs(const fsys::path& corpus, const fsys::path& regressions)
{
    const std::string png(reinterpret_cast<const char*>(picture_png), sizeof picture_png);
    const std::string jpeg(reinterpret_cast<const char*>(picture_jpeg), sizeof picture_jpeg);
    // 2 x 2, 24 bits, bottom-up rows of 8 bytes.
    std::string bmp = std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0", 30);
    bmp += std::string(24, '\0') + std::string("\xFF\0\0\0\xFF\0\0\0\0\0\xFF\xFF\xFF\xFF\0\0", 16);
    // A 1 x 1 screen, then image descriptors of width 0.
    const std::string gif("GIF89a\x01\0\x01\0\0\xFF\xFF,\x0B,\xFF\xFB\0\0\x03\x03%\x0B,\0\0\0\0\x0B,\xFF\xFB\0\0", 35);
    // The picture's PNG changed by the fuzzer: its IDAT states 11 MB and the file ends after
    // 150 of them; the decoder once inflated stale buffers for the rest, for a minute.
    const std::string stale = from_hex(
        "89504e470d0a1a0a0000000d4948445200000064000000640802000000ff80020300aa00ed49444154789ceddbb10900"
        "310c0441d9fdf7fc6ec11b9987990ac472a9d637dcdaaf0ff813b102b102b102b102b102b102b102b102b102b1620562"
        "05620562056205620562056205620562056205620562056205620d62056205056205620562fc9d056205620562056205"
        "6205620562056205620562056205622462050441d9fdf7fc6ec11b9987990ac472a9d637dcda000ff5cfb1");
    bool ok = true;
    for (const char* harness : {"image", "app_icon"}) {
        ok = ok && write_file(corpus / harness / "small.png", png) &&
             write_file(corpus / harness / "small.jpg", jpeg) && write_file(corpus / harness / "small.bmp", bmp) &&
             write_file(regressions / harness / "png_65535.png", oversized::png(65535, 65535)) &&
             write_file(regressions / harness / "jpeg_65500.jpg", oversized::jpeg(65500, 65500)) &&
             write_file(regressions / harness / "gif_zero_width.gif", gif) &&
             write_file(regressions / harness / "png_stale_idat.png", stale);
    }
    return ok;
}

// The file offset of an executable's entry point, or 0 when no section's raw data holds it.
uint32_t entry_file_offset(const std::string& image)
{
    const uint32_t nt = nt_offset(image);
    uint32_t entry = 0;
    uint16_t sections = 0;
    uint16_t optional_size = 0;
    std::memcpy(&entry, image.data() + nt + 0x28, 4);
    std::memcpy(&sections, image.data() + nt + 6, 2);
    std::memcpy(&optional_size, image.data() + nt + 0x14, 2);
    for (uint32_t i = 0; i < sections; ++i) {
        const size_t header = nt + 0x18 + optional_size + 40 * size_t{i};
        if (header + 40 > image.size()) {
            break;
        }
        uint32_t address = 0;
        uint32_t raw_size = 0;
        uint32_t raw = 0;
        std::memcpy(&address, image.data() + header + 0xC, 4);
        std::memcpy(&raw_size, image.data() + header + 0x10, 4);
        std::memcpy(&raw, image.data() + header + 0x14, 4);
        if (entry >= address && entry - address < raw_size && raw + (entry - address) + 16 <= image.size()) {
            return raw + (entry - address);
        }
    }
    return 0;
}

// The inputs of code discovery of a placed image, written by
//
//   make_fuzz_inputs --code-discovery <output folder> <hello_kernel32.exe> <sample.dll> <program>...
//
// The seeds are the DLL and the programs; the regression inputs are the DLL with its first
// section moved over its own headers and the executable with code at its entry point that
// made discovery report an inconsistency of its own ("BUG").
bool write_code_discovery_inputs(const fsys::path& out, const std::string& program, const std::string& dll,
                                 char** seeds, int count)
{
    const uint32_t nt = nt_offset(dll);
    const uint32_t entry = nt_offset(program) != 0 ? entry_file_offset(program) : 0;
    if (nt == 0 || entry == 0) {
        return false;
    }
    bool ok = write_file(out / "corpus/code_discovery/sample.dll", dll);
    for (int i = 0; i < count; ++i) {
        const fsys::path seed = seeds[i];
        ok = ok && write_file(out / "corpus/code_discovery" / seed.filename(), read_file(seed));
    }
    uint16_t optional_size = 0;
    std::memcpy(&optional_size, dll.data() + nt + 0x14, 2);
    const size_t first_section = nt + 0x18 + optional_size;
    uint32_t raw = 0;
    if (first_section + 40 > dll.size()) {
        return false;
    }
    std::memcpy(&raw, dll.data() + first_section + 0x14, 4);
    if (raw + 0x40 > dll.size()) {
        return false;
    }
    // VirtualAddress 2 and 0xA: the section's raw data was copied over the DOS and NT
    // headers and the section table, and discovery read the NT headers where the code
    // bytes put them, here 0x8000 bytes into an image of 0x6000. Without relocations and
    // with an executable's base the harness places the image at its base.
    const uint32_t executable_base = 0x400000;
    for (uint32_t address : {0x2u, 0xAu}) {
        std::string moved = dll;
        std::memcpy(moved.data() + first_section + 0xC, &address, 4);
        std::memcpy(moved.data() + nt + 0x34, &executable_base, 4);
        std::memset(moved.data() + nt + 0x18 + 0x60 + 5 * 8, 0, 8);
        const uint32_t nt_there = 0x8000;
        std::memcpy(moved.data() + raw + 0x3C - address, &nt_there, 4);
        char name[32];
        std::snprintf(name, sizeof name, "section_at_%x.dll", address);
        ok = ok && write_file(out / "regressions/code_discovery" / name, moved);
    }
    uint32_t image_base = 0;
    uint32_t entry_rva = 0;
    std::memcpy(&image_base, program.data() + nt_offset(program) + 0x34, 4);
    std::memcpy(&entry_rva, program.data() + nt_offset(program) + 0x28, 4);
    const uint32_t self = image_base + entry_rva;
    const struct {
        const char* name;
        std::string code;
    } entries[] = {
        // No instruction at the entry point.
        {"entry_undecodable.exe", "\xFF\xFF"},
        // JZ +3 whose fall-through, JZ +2, leads into the immediate of the MOV at its
        // target: that fall-through stops being code while the first JZ is decided code.
        {"fall_through_into_body.exe", std::string("\x74\x03\x74\x02\x90\xB8\x01\x00\x00\x00\xC3", 11)},
        // A marker text of the SEH search inside decided code.
        {"marker_over_code.exe", "\xB8VC20XC00\xC3"},
        // FLD dword [entry point]: the x87 operand names the decided instruction.
        {"x87_operand_on_itself.exe",
         std::string("\xD9\x05", 2) + std::string(reinterpret_cast<const char*>(&self), 4) + "\xC3"},
    };
    for (const auto& patch : entries) {
        std::string patched = program;
        patched.replace(entry, patch.code.size(), patch.code);
        ok = ok && write_file(out / "regressions/code_discovery" / patch.name, patched);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--code-discovery") == 0) {
        if (!write_code_discovery_inputs(argv[2], read_file(argv[3]), read_file(argv[4]), argv + 5, argc - 5)) {
            std::fprintf(stderr, "make_fuzz_inputs: failed to write the code discovery inputs under %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <output folder> <hello_kernel32.exe> <sample.dll>\n", argv[0]);
        return 2;
    }
    const fsys::path out = argv[1];
    const fsys::path corpus = out / "corpus";
    const fsys::path regressions = out / "regressions";
    bool ok = true;

    ok = ok && write_zip(corpus / "zip_package/stored.zip",
                         {{"c/", ""}, {"c/a.txt", "hello world\n"}, {"c/data/", ""}, {"c/data/b.bin", counting_bytes(64)}},
                         true);
    ok = ok && write_zip(corpus / "zip_package/deflated.zip",
                         {{"c/readme.txt", repeated("pondle package ", 20)},
                          {"c/sub/x.dat", std::string(300, '\0')},
                          {"config.txt", "app_name=Game\ncmd_line=game.exe\n"}},
                         false);

    fs_legacy_image_test::image_builder rom;
    const uint32_t drive = rom.folder("C:/", 0);
    rom.file("A.TXT", drive, std::string(700, 'a'));
    const uint32_t data = rom.folder("C:/DATA/", drive);
    rom.file("B.BIN", data, counting_bytes(200));
    rom.folder("C:/EMPTY/", drive);
    ok = ok && write_file(corpus / "legacy_image/rom.vfs", rom.build());
    // The shortest image the mount takes, 2,048 bytes: the builder's padding before the
    // trailing header copy is left out.
    fs_legacy_image_test::image_builder small;
    small.file("X", small.folder("C:/", 0), "x");
    const std::string padded = small.build();
    ok = ok && write_file(corpus / "legacy_image/small.vfs", padded.substr(0, 1536) + padded.substr(padded.size() - 512));

    ok = ok && write_file(corpus / "user_reg/unicode.reg",
                          utf16_file("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\K]\r\n\"x\"=dword:1\r\n"
                                     "\"s\"=\"\xC3\xA9t\xC3\xA9\"\r\n"));

    // Pre-decode lists: one for the build the ipl harness reads for (its header, then three
    // entries), and a headerless one as older builds wrote them.
    {
        std::string valid = "IPL\x1A";
        for (uint32_t word : {1u, 0x20000u, 0x5F5E0FF1u, 0x89ABCDEFu, 0x01234567u, 3u, 0x1000u, 0x1005u, 0x1010u}) {
            valid.append(reinterpret_cast<const char*>(&word), 4);
        }
        ok = ok && write_file(corpus / "ipl/valid.ipl", valid);
        ok = ok && write_file(corpus / "ipl/headerless.ipl", valid.substr(28));
    }

    // An executable whose image base is 0: the loader once cleared the first page with it.
    std::string hello = read_file(argv[2]);
    const uint32_t hello_nt = nt_offset(hello);
    if (hello_nt == 0) {
        std::fprintf(stderr, "make_fuzz_inputs: %s is no PE file\n", argv[2]);
        return 1;
    }
    std::memset(hello.data() + hello_nt + 0x34, 0, 4);
    ok = ok && write_file(regressions / "pe_loader/image_base_zero.exe", hello);

    // A DLL that imports from itself: its kernel32 import names "fuzz.exe" instead, the name
    // the harness gives its input; the loader once loaded it again and again.
    std::string dll = read_file(argv[3]);
    const std::string kernel32 = std::string("KERNEL32.dll", 13);
    const size_t name = dll.find(kernel32);
    if (nt_offset(dll) == 0 || name == std::string::npos) {
        std::fprintf(stderr, "make_fuzz_inputs: %s is no PE file importing KERNEL32.dll\n", argv[3]);
        return 1;
    }
    dll.replace(name, kernel32.size(), std::string("fuzz.exe\0\0\0\0\0", 13));
    ok = ok && write_file(regressions / "pe_loader/imports_itself.dll", dll);
    ok = ok && write_image_inputs(corpus, regressions);

    if (!ok) {
        std::fprintf(stderr, "make_fuzz_inputs: failed to write under %s\n", out.c_str());
        return 1;
    }
    return 0;
}

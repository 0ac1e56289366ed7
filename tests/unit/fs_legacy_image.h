// Writes synthetic "rom.vfs" disk images for the legacy back-end tests, byte by byte from
// the image format (not from the program's own records): a 512-byte header, the entry table
// of 80-byte entries from offset 512, file data in 512-byte sectors, and the header again
// as the last 512 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fs_legacy_image_test {

constexpr uint32_t kind_file = 0x80000001;
constexpr uint32_t kind_folder = 0x80000002;

class image_builder {
public:
    // Adds a folder (full name such as "C:/" or "C:/DATA/") below parent; returns its index.
    uint32_t folder(const std::string& full_name, uint32_t parent)
    {
        entries.push_back({full_name, static_cast<uint32_t>(full_name.size()), kind_folder, parent, {}, 0});
        return static_cast<uint32_t>(entries.size() - 1);
    }

    // Adds a file with its content below the folder parent; returns its index.
    uint32_t file(const std::string& name, uint32_t parent, const std::string& content, int64_t time = 0)
    {
        entries.push_back({name, static_cast<uint32_t>(content.size()), kind_file, parent, content, time});
        return static_cast<uint32_t>(entries.size() - 1);
    }

    // The image; at least min_length bytes before the trailer.
    std::string build() const
    {
        const uint32_t table_sectors = static_cast<uint32_t>((entries.size() * 80 + 511) / 512);
        const uint32_t base_sector = 1 + table_sectors;
        std::string header(512, '\0');
        std::memcpy(header.data(), "VFS", 4);
        put32(header, 4, 0x12345678);
        put32(header, 8, static_cast<uint32_t>(entries.size()));
        put32(header, 12, base_sector);
        put32(header, 16, 7);

        std::string table(table_sectors * 512, '\0');
        std::string data;
        for (size_t i = 0; i < entries.size(); ++i) {
            const entry& e = entries[i];
            size_t at = i * 80;
            std::memcpy(table.data() + at, e.name.c_str(), e.name.size() < 39 ? e.name.size() : 39);
            put32(table, at + 40, e.size);
            put32(table, at + 44, e.kind);
            uint32_t first = e.kind == kind_file ? static_cast<uint32_t>(data.size() / 512) : 0xFFFFFFFF;
            put32(table, at + 48, first);
            put32(table, at + 52, e.parent);
            put64(table, at + 56, e.time + 1);
            put64(table, at + 64, e.time);
            put64(table, at + 72, e.time + 2);
            if (e.kind == kind_file) {
                data += e.content;
                data.resize((data.size() + 511) / 512 * 512, '\0');
            }
        }
        std::string image = header + table + data;
        if (image.size() < 2048) {
            image.resize(2048, '\0'); // the whole image must be longer than 2,048 bytes
        }
        return image + header;
    }

private:
    struct entry {
        std::string name;
        uint32_t size;
        uint32_t kind;
        uint32_t parent;
        std::string content;
        int64_t time;
    };

    static void put32(std::string& out, size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }

    static void put64(std::string& out, size_t at, int64_t value)
    {
        for (int i = 0; i < 8; ++i) {
            out[at + i] = static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
        }
    }

    std::vector<entry> entries;
};

} // namespace fs_legacy_image_test

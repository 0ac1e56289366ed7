// version.dll: finding a loaded module's version block, copying it, and walking it by path.
#include "dll/version/version.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <string>
#include <vector>

namespace ruk::dll::version {

namespace {

constexpr uint32_t RT_VERSION = 16;
constexpr uint32_t VS_VERSION_INFO = 1;
constexpr char16_t root_key[] = u"VS_VERSION_INFO";
constexpr uint32_t root_key_units = sizeof root_key / sizeof root_key[0]; // with the terminator
// The key starts right after the three 16-bit header fields, so this has to stay equal to
// entry_header.
constexpr uint32_t root_key_offset = 6;
// The header takes 6 bytes and the key 16 units, 32 bytes with its terminator. That ends at 38,
// and rounding up to the next multiple of 4 gives 40.
constexpr uint32_t fixed_file_info_offset = 40;
// An entry's header: wLength, wValueLength, wType.
constexpr uint32_t entry_header = 6;

// The put and get helpers go through memcpy because a guest buffer may start at any address, so a
// direct 16-bit or 32-bit access could be misaligned on the host.
void put_u16(uint8_t* out, uint32_t offset, uint16_t value)
{
    libc::memcpy(out + offset, &value, sizeof value);
}
void put_u32(uint8_t* out, uint32_t offset, uint32_t value)
{
    libc::memcpy(out + offset, &value, sizeof value);
}
uint16_t get_u16(const uint8_t* in, uint32_t offset)
{
    uint16_t value;
    libc::memcpy(&value, in + offset, sizeof value);
    return value;
}

// Where a module's version block comes from.
struct version_source {
    bool builtin = false;
    uint64_t version = 0;          // a built-in module's
    const uint8_t* data = nullptr; // a file module's RT_VERSION resource
    uint32_t size = 0;
};

// Finds the module by name in the calling process and its block; false after the W line
// with the last error set. Files that are not loaded are not opened.
bool find_source(const std::u16string& name, const char* api, version_source* source)
{
    vm::process_context* process = vm::process_get_current();
    vm::module_context* module = process != nullptr ? vm::process_find_module(process, name.c_str()) : nullptr;
    if (module == nullptr) {
        TODO_NOTE(todo_for{api}, "lpstrFilename=\"%S\"\n", name.c_str());
        set_last_error(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // A nonzero result marks a built-in module, which has no resource to look up. Its size is the
    // fixed block that write_version_block produces, so the size call and the copy call agree.
    if (vm::module_get_version(module, &source->version) != 0) {
        source->builtin = true;
        source->size = VERSION_BLOCK_SIZE;
        return true;
    }
    vm::resource_entry entry{};
    // The size test keeps the cast to 32 bits below from cutting off a larger value.
    if (vm::module_find_resource(module, RT_VERSION, VS_VERSION_INFO, &entry) != 0 || entry.size > 0xFFFFFFFFu) {
        TODO_NOTE(todo_for{api}, "lpstrFilename=\"%S\"\n", name.c_str());
        set_last_error(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    source->data = entry.data;
    source->size = static_cast<uint32_t>(entry.size);
    return true;
}

// A file name or path argument as host UTF-16; false, with ERROR_INVALID_PARAMETER set,
// when it cannot be read.
template <typename Unit>
bool read_text(guest_ptr<const Unit> text, std::u16string* out)
{
    if (guest_text_to_host(text, out)) {
        return true;
    }
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
}

// Zero stands for failure, and find_source has then already set the last error.
uint32_t info_size(const std::u16string& name)
{
    version_source source;
    return find_source(name, "_GetFileVersionInfoSizeW", &source) ? source.size : 0;
}

uint32_t info_copy(const std::u16string& name, uint32_t dwLen, guest_ptr<uint8_t> lpData)
{
    constexpr const char* api = "_GetFileVersionInfoW";
    version_source source;
    if (!find_source(name, api, &source)) {
        return 0;
    }
    // Both ways of filling the buffer write source.size bytes and do not look at dwLen again, so
    // the length has to be checked before them.
    if (dwLen < source.size) {
        TODO_STOP(todo_for{api}, "dwLen=0x%08x\n", dwLen);
    }
    uint8_t* out = lpData.get(source.size);
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (source.builtin) {
        write_version_block(source.version, out);
    } else {
        libc::memcpy(out, source.data, source.size);
    }
    return 1;
}

// ASCII letters match either case; every other character only itself.
char16_t fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The entry at `pos` has `key` as its key, read no further than `end`.
bool key_matches(const uint8_t* block, uint32_t pos, uint32_t end, const std::u16string& key)
{
    // The loop runs one step past the key's last character to demand a terminator there. Searching
    // for "Lang" therefore does not match an entry named "Language". Each unit is checked against
    // `end` before it is read.
    for (uint32_t i = 0; i <= key.size(); ++i) {
        const uint32_t at = pos + entry_header + 2 * i;
        if (at + 2 > end) {
            return false;
        }
        const char16_t c = get_u16(block, at);
        if (i == key.size()) {
            return c == 0;
        }
        if (fold(c) != fold(key[i])) {
            return false;
        }
    }
    return false;
}

// Walks the block in place and hands back a guest address inside the caller's own pBlock, so the
// result lasts only as long as that buffer. The root is validated first, then each path segment
// narrows the search to one entry's children.
uint32_t query_value(guest_ptr<const uint8_t> pBlock, const std::u16string& path, guest_ptr<uint32_t> lplpBuffer,
                     guest_ptr<uint32_t> puLen)
{
    constexpr const char* api = "_VerQueryValueW";
    // Only the header is mapped at first, because the length of the whole block has to be read
    // from it before the rest can be requested.
    const uint8_t* head = pBlock.get(entry_header);
    if (head == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint32_t end = get_u16(head, 0);
    const uint32_t root_value_length = get_u16(head, 2);
    if (root_value_length != FIXED_FILE_INFO_SIZE) {
        LOG_E("invalid length %u\n", root_value_length);
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The root's header, key and fixed information are read whatever wLength claims.
    const uint8_t* block = pBlock.get(end > VERSION_BLOCK_SIZE ? end : VERSION_BLOCK_SIZE);
    if (block == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string key;
    // At most 16 units are read. A key without a terminator comes out 16 characters long and fails
    // the comparison with the 15-character root key.
    for (uint32_t i = 0; i < root_key_units; ++i) {
        const char16_t c = get_u16(block, root_key_offset + 2 * i);
        if (c == 0) {
            break;
        }
        key.push_back(c);
    }
    if (key != root_key) {
        LOG_E("invalid key \"%S\"\n", key.c_str());
        vm::win32_abort(__FILE__, __LINE__);
    }

    // These starting values are already the answer for the path "\", which asks for the fixed
    // information itself.
    uint32_t pos = fixed_file_info_offset;
    uint32_t value_length = FIXED_FILE_INFO_SIZE;
    if (path != u"\\") {
        if (path.empty() || path[0] != u'\\') {
            TODO_STOP(todo_for{api}, "lpSubBlock=\"%S\"\n", path.c_str());
        }
        // Starting at index 1 skips the leading backslash. "\VarFileInfo\Translation" gives two
        // segments, while a doubled or trailing backslash gives an empty one, which matches no
        // entry and makes the query fail.
        std::vector<std::u16string> segments(1);
        for (size_t i = 1; i < path.size(); ++i) {
            if (path[i] == u'\\') {
                segments.emplace_back();
            } else {
                segments.back().push_back(path[i]);
            }
        }
        // The root's children follow its value. Each further segment is searched among the
        // children of the entry the previous one matched, up to that entry's end.
        pos = VERSION_BLOCK_SIZE;
        // If wLength covers no more than the root's value, the first header does not fit below
        // this limit and the search finds nothing.
        uint32_t limit = end;
        uint32_t entry_length = 0;
        for (const std::u16string& segment : segments) {
            bool found = false;
            while (pos + entry_header <= limit) {
                entry_length = get_u16(block, pos);
                value_length = get_u16(block, pos + 2);
                if (entry_length < entry_header) {
                    break; // a malformed entry ends the search
                }
                if (!segment.empty() && key_matches(block, pos, limit, segment)) {
                    found = true;
                    break;
                }
                // Siblings start on 4-byte boundaries: an entry at 92 with length 50 ends at 142,
                // so the next is at 144. The minimum length checked above guarantees that pos
                // moves forward.
                pos = (pos + entry_length + 3) & ~3u;
            }
            if (!found) {
                TODO_NOTE(todo_for{api}, "block \"%S\" is not found (key=\"%S\")\n", path.c_str(), segment.c_str());
                set_last_error(ERROR_RESOURCE_TYPE_NOT_FOUND);
                return 0;
            }
            // The limit can only shrink, so a child claiming to be longer than its parent does not
            // widen the search. With a limit of 200, an entry at 92 of length 60 lowers it to 152,
            // but one of length 300 leaves it at 200.
            if (pos + entry_length < limit) {
                limit = pos + entry_length;
            }
            // The entry's value, or its first child for an entry without one.
            pos = (pos + 2 * static_cast<uint32_t>(segment.size()) + 10) & ~3u;
        }
        LOG_D("%s: key=\"%S\", block_len=%u, value_len=%u\n", api, path.c_str(), entry_length, value_length);
    }

    // Either output pointer may be null and is then skipped. Both are checked before anything is
    // stored, so a failing call leaves neither of them written.
    uint32_t* buffer_out = lplpBuffer.is_null() ? nullptr : lplpBuffer.get();
    uint32_t* length_out = puLen.is_null() ? nullptr : puLen.get();
    if ((!lplpBuffer.is_null() && buffer_out == nullptr) || (!puLen.is_null() && length_out == nullptr)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (buffer_out != nullptr) {
        *buffer_out = pBlock.address() + pos;
    }
    if (length_out != nullptr) {
        *length_out = value_length;
    }
    return 1;
}

} // namespace

// Builds a block holding only the root entry, in the layout query_value accepts. `out` must have
// room for VERSION_BLOCK_SIZE bytes. As wLength ends with the fixed information, there are no
// children, and any path below the root is reported as not found.
void write_version_block(uint64_t version, uint8_t* out)
{
    // Clearing first also zeroes the two padding bytes between the key's end at 38 and the value
    // at 40.
    libc::memset(out, 0, VERSION_BLOCK_SIZE);
    put_u16(out, 0, VERSION_BLOCK_SIZE);
    put_u16(out, 2, FIXED_FILE_INFO_SIZE);
    put_u16(out, 4, 0);
    for (uint32_t i = 0; i < root_key_units; ++i) {
        put_u16(out, root_key_offset + 2 * i, root_key[i]);
    }
    // The version packs four 16-bit parts, highest first: 0x0001000200030004 splits into
    // 0x00010002 and 0x00030004, meaning 1.2.3.4. File and product version get the same number.
    const uint32_t high = static_cast<uint32_t>(version >> 32);
    const uint32_t low = static_cast<uint32_t>(version);
    put_u32(out, 40, 0xFEEF04BDu); // dwSignature
    put_u32(out, 44, 0x00010000u); // dwStrucVersion
    put_u32(out, 48, high);        // dwFileVersionMS
    put_u32(out, 52, low);         // dwFileVersionLS
    put_u32(out, 56, high);        // dwProductVersionMS
    put_u32(out, 60, low);         // dwProductVersionLS
    put_u32(out, 64, 0x3Fu);       // dwFileFlagsMask
    put_u32(out, 68, 0);           // dwFileFlags
    put_u32(out, 72, 0x00040004u); // dwFileOS: VOS_NT_WINDOWS32
    put_u32(out, 76, 2);           // dwFileType: VFT_DLL
    // dwFileSubtype and the file date stay 0.
}

uint32_t _GetFileVersionInfoSizeW(guest_ptr<const char16_t> lptstrFilename, uint32_t lpdwHandle)
{
    std::u16string name;
    return read_text(lptstrFilename, &name) ? info_size(name) : 0;
}

// The narrow calls differ from the wide ones only in how read_text converts the string. After that
// both kinds share the same code and errors.
uint32_t _GetFileVersionInfoSizeA(guest_ptr<const char> lptstrFilename, uint32_t lpdwHandle)
{
    std::u16string name;
    return read_text(lptstrFilename, &name) ? info_size(name) : 0;
}

uint32_t _GetFileVersionInfoW(guest_ptr<const char16_t> lptstrFilename, uint32_t dwHandle, uint32_t dwLen,
                              guest_ptr<uint8_t> lpData)
{
    std::u16string name;
    return read_text(lptstrFilename, &name) ? info_copy(name, dwLen, lpData) : 0;
}

uint32_t _GetFileVersionInfoA(guest_ptr<const char> lptstrFilename, uint32_t dwHandle, uint32_t dwLen,
                              guest_ptr<uint8_t> lpData)
{
    std::u16string name;
    return read_text(lptstrFilename, &name) ? info_copy(name, dwLen, lpData) : 0;
}

uint32_t _VerQueryValueW(guest_ptr<const uint8_t> pBlock, guest_ptr<const char16_t> lpSubBlock,
                         guest_ptr<uint32_t> lplpBuffer, guest_ptr<uint32_t> puLen)
{
    std::u16string path;
    return read_text(lpSubBlock, &path) ? query_value(pBlock, path, lplpBuffer, puLen) : 0;
}

uint32_t _VerQueryValueA(guest_ptr<const uint8_t> pBlock, guest_ptr<const char> lpSubBlock,
                         guest_ptr<uint32_t> lplpBuffer, guest_ptr<uint32_t> puLen)
{
    std::u16string path;
    return read_text(lpSubBlock, &path) ? query_value(pBlock, path, lplpBuffer, puLen) : 0;
}

} // namespace ruk::dll::version

// Import of a registry editor file ("Windows Registry Editor Version 5.00") into the store.
//
// The file is read whole and then parsed line by line. Lines end with CRLF or LF; text is
// in the app's ANSI code page, or UTF-16LE when the file starts with a byte-order mark (the
// registry editor's own export form). Each line is converted to UTF-16 before it is parsed,
// so that a double-byte character whose second byte looks like '\' or ']' cannot be taken
// for syntax. A malformed line logs one line and is skipped; the rest of the file is
// still imported.
#include "vm/fs/registry.h"

#include <string>
#include <vector>

#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

// A user.reg is a small settings file; this only keeps a broken one from eating memory. A
// file of exactly this size is still read.
constexpr uint64_t MAX_FILE_SIZE = 16u << 20;
constexpr uint64_t READ_CHUNK = 65536;

constexpr char16_t HEADER[] = u"Windows Registry Editor Version 5.00";

// Handle of the current key when its key line could not be used: its values are dropped.
constexpr int32_t NO_KEY = -1;

class line_reader {
public:
    line_reader(const uint8_t* data, uint64_t size) : data_(data), size_(size)
    {
        if (size_ >= 2 && data_[0] == 0xFF && data_[1] == 0xFE) {
            utf16_ = true;
            position_ = 2;
        }
    }

    // The next line without its line end (cut at the first CR). False at the end of the
    // file. converted is false when the line's bytes are not text of the code page; raw()
    // then holds them for the log.
    bool next(std::u16string& line, bool& converted)
    {
        line.clear();
        raw_.clear();
        converted = true;
        if (utf16_) {
            if (position_ + 1 >= size_) {
                return false;
            }
            bool cut = false;
            while (position_ + 1 < size_) {
                const char16_t unit = static_cast<char16_t>(data_[position_] | (data_[position_ + 1] << 8));
                position_ += 2;
                if (unit == u'\n') {
                    break;
                }
                if (unit == u'\r') {
                    cut = true;
                }
                if (!cut) {
                    line.push_back(unit);
                }
            }
            return true;
        }
        if (position_ >= size_) {
            return false;
        }
        bool cut = false;
        while (position_ < size_) {
            const char byte = static_cast<char>(data_[position_++]);
            if (byte == '\n') {
                break;
            }
            if (byte == '\r') {
                cut = true;
            }
            if (!cut) {
                raw_.push_back(byte);
            }
        }
        converted = to_utf16(line);
        return true;
    }

    const char* raw() const { return raw_.c_str(); }

private:
    bool to_utf16(std::u16string& line) const
    {
        if (raw_.empty()) {
            return true;
        }
        const auto length = static_cast<int32_t>(raw_.size());
        uint32_t count = 0;
        if (i18n_ansi_to_utf16(&count, nullptr, 0, raw_.data(), length) != 0) {
            return false;
        }
        line.assign(count + 1, u'\0');
        uint32_t written = 0;
        if (i18n_ansi_to_utf16(&written, line.data(), count + 1, raw_.data(), length) != 0) {
            return false;
        }
        line.resize(written <= count ? written : count);
        // A NUL byte ends the text of its line.
        const size_t nul = line.find(u'\0');
        if (nul != std::u16string::npos) {
            line.resize(nul);
        }
        return true;
    }

    const uint8_t* data_;
    uint64_t size_;
    uint64_t position_ = 0;
    bool utf16_ = false;
    std::string raw_;
};

bool is_blank(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

int hex_digit(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'a' && unit <= u'f') {
        return unit - u'a' + 10;
    }
    if (unit >= u'A' && unit <= u'F') {
        return unit - u'A' + 10;
    }
    return -1;
}

bool starts_with(const std::u16string& text, size_t at, const char16_t* prefix)
{
    for (size_t i = 0; prefix[i] != 0; ++i) {
        if (at + i >= text.size() || text[at + i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

// A quoted text from just after its opening quote: "\\" stands for '\' and "\"" for '"';
// any other backslash is kept. Leaves at on the character after the closing quote; false
// when there is none.
bool read_quoted(const std::u16string& line, size_t& at, std::u16string& out)
{
    out.clear();
    while (at < line.size()) {
        const char16_t unit = line[at];
        if (unit == u'\\' && at + 1 < line.size() && (line[at + 1] == u'\\' || line[at + 1] == u'"')) {
            out.push_back(line[at + 1]);
            at += 2;
            continue;
        }
        if (unit == u'"') {
            ++at;
            return true;
        }
        out.push_back(unit);
        ++at;
    }
    return false;
}

void log_invalid(const std::u16string& line)
{
    LOG_E("invalid registry format (text=\"%S\")\n", line.c_str());
}

class importer {
public:
    // changes: the saved-changes form, which also removes keys and values and knows hex(1).
    importer(line_reader& reader, bool changes) : reader_(reader), changes_(changes) {}

    int run()
    {
        std::u16string line;
        bool converted = false;
        bool found = false;
        while (reader_.next(line, converted)) {
            if (converted && line == HEADER) {
                found = true;
                break;
            }
        }
        if (!found) {
            LOG_E("unsupported registry format\n");
            return -1;
        }
        while (reader_.next(line, converted)) {
            if (!converted) {
                LOG_E("invalid registry format (text=\"%s\")\n", reader_.raw());
                continue;
            }
            if (line.empty() || line[0] == u';') {
                continue; // an empty line or a comment
            }
            if (line[0] == u'[') {
                key_line(line);
            } else if (line[0] == u'"' || line[0] == u'@') {
                value_line(line);
            } else {
                log_invalid(line);
            }
        }
        return 0;
    }

private:
    void key_line(const std::u16string& line)
    {
        const size_t close = line.rfind(u']');
        if (changes_ && close != std::u16string::npos && close > 2 && line[1] == u'-') {
            // Removes exactly that key (not the keys below it); what follows until the
            // next key line belongs to no key.
            const std::u16string path = line.substr(2, close - 2);
            int32_t handle = 0;
            if (registry_open_key(&handle, path.c_str()) == 0) {
                registry_delete_key(handle);
            }
            key_ = NO_KEY;
            return;
        }
        if (close == std::u16string::npos || close < 2 || line[1] == u'-') {
            // No path, or a key deletion, which the store does not know.
            log_invalid(line);
            key_ = NO_KEY;
            return;
        }
        const std::u16string path = line.substr(1, close - 1);
        LOG_I("<REG_KEY> %S\n", path.c_str());
        // A section that repeats a key adds to it rather than to a second copy that no
        // open would find.
        int32_t handle = 0;
        if (registry_open_key(&handle, path.c_str()) != 0 && registry_create_key(&handle, path.c_str()) != 0) {
            LOG_E("failed to add key: \"%S\"\n", path.c_str());
            key_ = NO_KEY;
            return;
        }
        key_ = handle;
    }

    void value_line(const std::u16string& line)
    {
        std::u16string name;
        size_t at = 1;
        if (line[0] == u'"' && !read_quoted(line, at, name)) {
            log_invalid(line);
            return;
        }
        if (at >= line.size() || line[at] != u'=') {
            log_invalid(line);
            return;
        }
        ++at;
        if (changes_ && at + 1 == line.size() && line[at] == u'-') {
            if (key_ != NO_KEY) {
                registry_delete_value(key_, name.c_str());
            }
            return;
        }
        if (at < line.size() && line[at] == u'"') {
            ++at;
            std::u16string text;
            if (!read_quoted(line, at, text)) {
                log_invalid(line);
                return;
            }
            LOG_D("\"%S\"=\"%S\"\n", name.c_str(), text.c_str());
            set(name, REGISTRY_TYPE_STRING, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        } else if (starts_with(line, at, u"dword:")) {
            dword_value(line, at + 6, name);
        } else if (starts_with(line, at, u"hex")) {
            hex_value(line, at + 3, name);
        } else {
            log_invalid(line);
        }
    }

    void dword_value(const std::u16string& line, size_t at, const std::u16string& name)
    {
        uint32_t number = 0;
        size_t digits = 0;
        for (; at < line.size() && hex_digit(line[at]) >= 0; ++at, ++digits) {
            number = (number << 4) | static_cast<uint32_t>(hex_digit(line[at]));
        }
        if (digits == 0 || digits > 8) {
            log_invalid(line);
            return;
        }
        LOG_D("\"%S\"=dword:%08x\n", name.c_str(), number);
        set(name, REGISTRY_TYPE_DWORD, &number, sizeof(number));
    }

    // "hex:", "hex(N):" and the list of bytes after it, continued over lines that end in a
    // comma (and a backslash).
    void hex_value(const std::u16string& line, size_t at, const std::u16string& name)
    {
        uint32_t kind = 3;
        bool well_formed = true;
        if (at < line.size() && line[at] == u'(') {
            kind = 0;
            size_t digits = 0;
            for (++at; at < line.size() && hex_digit(line[at]) >= 0; ++at, ++digits) {
                kind = (kind << 4) | static_cast<uint32_t>(hex_digit(line[at]));
            }
            if (digits == 0 || digits > 8 || at >= line.size() || line[at] != u')') {
                well_formed = false;
            }
            ++at;
        }
        if (well_formed && (at >= line.size() || line[at] != u':')) {
            well_formed = false;
        }
        ++at;
        std::u16string list = at < line.size() ? line.substr(at) : std::u16string();

        // Gather the continuation lines whatever the form, so that none of them is taken
        // for a line of its own.
        std::u16string next;
        bool converted = false;
        for (;;) {
            size_t end = list.size();
            while (end > 0 && is_blank(list[end - 1])) {
                --end;
            }
            list.resize(end);
            if (end > 0 && list[end - 1] == u'\\') {
                list.pop_back();
            } else if (!(end > 0 && list[end - 1] == u',')) {
                break;
            }
            if (!reader_.next(next, converted)) {
                LOG_E("invalid registry format\n");
                return;
            }
            if (!converted) {
                LOG_E("invalid registry format (text=\"%s\")\n", reader_.raw());
                return;
            }
            list += next;
        }

        std::vector<uint8_t> bytes;
        if (well_formed) {
            well_formed = parse_bytes(list, bytes);
        }
        int32_t type = 0;
        uint32_t other_kind = 0;
        switch (kind) {
        case 1:
            well_formed = well_formed && changes_;
            type = REGISTRY_TYPE_STRING;
            break;
        case 3:
            type = REGISTRY_TYPE_BINARY;
            break;
        case 2:
            type = REGISTRY_TYPE_EXPAND_STRING;
            break;
        case 7:
            type = REGISTRY_TYPE_MULTI_STRING;
            break;
        case 4:
            well_formed = false; // a dword is written "dword:"
            break;
        default:
            // Saved changes keep a value of any other Windows type by its bytes.
            well_formed = well_formed && changes_;
            type = REGISTRY_TYPE_OTHER;
            other_kind = kind;
            break;
        }
        if (!well_formed) {
            log_invalid(line);
            return;
        }
        if (bytes.empty()) {
            LOG_D("\"%S\"=hex(%x):\n", name.c_str(), kind);
        } else {
            LOG_D("\"%S\"=hex(%x):%02x,...\n", name.c_str(), kind, bytes[0]);
        }
        set(name, type, bytes.data(), bytes.size(), other_kind);
    }

    // Items separated by commas, each one or two hex digits with blanks around it. An
    // empty list is an empty value.
    static bool parse_bytes(const std::u16string& list, std::vector<uint8_t>& bytes)
    {
        size_t at = 0;
        while (at < list.size() && is_blank(list[at])) {
            ++at;
        }
        if (at == list.size()) {
            return true;
        }
        for (;;) {
            while (at < list.size() && is_blank(list[at])) {
                ++at;
            }
            uint32_t byte = 0;
            size_t digits = 0;
            for (; at < list.size() && hex_digit(list[at]) >= 0; ++at, ++digits) {
                byte = (byte << 4) | static_cast<uint32_t>(hex_digit(list[at]));
            }
            if (digits == 0 || digits > 2) {
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(byte));
            while (at < list.size() && is_blank(list[at])) {
                ++at;
            }
            if (at == list.size()) {
                return true;
            }
            if (list[at] != u',') {
                return false;
            }
            ++at;
        }
    }

    void set(const std::u16string& name, int32_t type, const void* data, uint64_t size, uint32_t kind = 0)
    {
        if (key_ == NO_KEY) {
            return; // its key line was refused and logged
        }
        if (registry_set_value(key_, name.c_str(), type, data, size, kind) != 0) {
            LOG_E("failed to add value\n");
        }
    }

    line_reader& reader_;
    const bool changes_;
    // Values before the first key line go to handle 0, which no open returns.
    int32_t key_ = 0;
};

// Imports a file already in memory; `changes`: a file of saved changes, whose lines may
// also remove keys and values.
int import_text(const void* data, uint64_t size, bool changes)
{
    if (data == nullptr && size > 0) {
        LOG_E("unsupported registry format\n");
        return -1;
    }
    line_reader reader(static_cast<const uint8_t*>(data), size);
    importer parser(reader, changes);
    return parser.run();
}

} // namespace

int registry_import_buffer(const void* data, uint64_t size)
{
    return import_text(data, size, false);
}

int registry_import_changes(const void* data, uint64_t size)
{
    return import_text(data, size, true);
}

int registry_import(const char16_t* guest_path)
{
    fs_file* file = fs_open(nullptr, guest_path, FS_O_BINARY);
    if (file == nullptr) {
        return 0; // the file is optional
    }
    std::vector<uint8_t> content;
    for (;;) {
        const size_t used = content.size();
        if (used > MAX_FILE_SIZE) {
            LOG_E("registry file too large: \"%S\"\n", guest_path);
            fs_close(file);
            return -1;
        }
        content.resize(used + READ_CHUNK);
        const int64_t got = fs_read(file, content.data() + used, READ_CHUNK);
        if (got < 0) {
            LOG_E("failed to read registry file: \"%S\"\n", guest_path);
            fs_close(file);
            return -1;
        }
        content.resize(used + static_cast<size_t>(got));
        if (got == 0) {
            break;
        }
    }
    fs_close(file);
    return registry_import_buffer(content.data(), content.size());
}

} // namespace ruk::vm

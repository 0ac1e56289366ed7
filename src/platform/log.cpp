// The logger. Each call formats one whole line and hands it to the host's debug output in
// a single write, so lines from different threads never interleave.
#include "platform/log.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace ruk::platform {

namespace {

// A LOG_ macro calls log_printf, which passes its arguments on to log_vprintf; that allocates a
// buffer of this size, has log_format_line fill it and sends the result to platform_debug_output.
// The formatter writes a prefix with time, thread, level and source position, then the message
// behind it. Nothing is kept between calls, so threads share no buffer here. Longer lines are cut
// to fit.
constexpr unsigned log_line_size = 4096;

// Indexed by log_level, so the order must match the enum; level_letter turns other values into
// '?'.
const char level_letters[] = {'E', 'W', 'I', 'D'};

char level_letter(int level)
{
    return (level >= 0 && level < 4) ? level_letters[level] : '?';
}

// The result is always terminated unless size is 0, when nothing is written. A source of 10
// characters in a buffer of 8 becomes 7 characters and the NUL.
void copy_cut(char* destination, unsigned size, const char* source, size_t length)
{
    if (size == 0) {
        return;
    }
    if (length >= size) {
        length = size - 1;
    }
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

} // namespace

// "src/dll/abc/file.cpp" gives module "abc" and file "file", because "dll/" is tried before
// "src/". "src/main.cpp" has no folder after "src/", so its module is empty and its file is
// "main". A path with neither marker is kept whole, extension included.
void log_split_source_path(const char* source_path, char* module, unsigned module_size, char* file,
                           unsigned file_size)
{
    // The module is the folder after "dll/" (built-in DLLs) or else after "src/"; the file is
    // the rest of the path without its extension.
    const char* rest = std::strstr(source_path, "dll/");
    if (rest != nullptr) {
        rest += 4;
    } else if ((rest = std::strstr(source_path, "src/")) != nullptr) {
        rest += 4;
    }
    const char* module_start = "";
    size_t module_length = 0;
    const char* file_start = source_path;
    if (rest != nullptr) {
        const char* slash = std::strchr(rest, '/');
        if (slash != nullptr) {
            module_start = rest;
            module_length = static_cast<size_t>(slash - rest);
            file_start = slash + 1;
        } else {
            file_start = rest;
        }
    }
    size_t file_length = std::strlen(file_start);
    const char* dot = std::strrchr(file_start, '.');
    // A dot followed by a slash belongs to a folder name, not to an extension, and must not cut
    // the path there.
    if (dot != nullptr && std::strchr(dot, '/') == nullptr && rest != nullptr) {
        file_length = static_cast<size_t>(dot - file_start);
    }
    copy_cut(module, module_size, module_start, module_length);
    copy_cut(file, file_size, file_start, file_length);
}

int log_format_line(char* buffer, unsigned size, int level, const char* source_path, unsigned long line,
                    const char* format, va_list args)
{
    char module[64];
    char file[128];
    log_split_source_path(source_path != nullptr ? source_path : "", module, sizeof module, file, sizeof file);
    int length = libc::snprintf(buffer, size, "[%10u] <0x%08x> %c/%-8s [%-12s:%-4lu] ",
                                static_cast<unsigned>(SDL_GetTicks()), static_cast<unsigned>(SDL_ThreadID()),
                                level_letter(level), module, file, static_cast<unsigned>(line));
    if (length < 0) {
        return -1;
    }
    // Without a format, or with no room for at least one character and the NUL, the line is the
    // prefix alone, without a newline.
    if (format == nullptr || static_cast<unsigned>(length) + 1 >= size) {
        return length;
    }
    const auto prefix = static_cast<unsigned>(length);
    const unsigned room = size - prefix;
    int message = libc::vsnprintf(buffer + prefix, room, format, args);
    // The room check above guarantees prefix + 1 < size, so both the newline and the NUL fit.
    if (message < 0) {
        // A message the formatter refuses: the line keeps its prefix alone.
        buffer[prefix] = '\n';
        buffer[prefix + 1] = '\0';
        message = 1;
    }
    length += message;
    // A length of size - 1 means the buffer is full, as with 4095 of 4096 bytes. The last
    // character gives way to the newline, so the next line does not run on from this one.
    if (static_cast<unsigned>(length) + 1 >= size && length > 0 && buffer[length - 1] != '\n') {
        // Cut text still ends its line.
        buffer[length - 1] = '\n';
    }
    return length;
}

void log_vprintf(int level, const char* source_path, unsigned long line, const char* format, va_list args)
{
    char* buffer = static_cast<char*>(std::malloc(log_line_size));
    if (buffer == nullptr) {
        return;
    }
    int length = log_format_line(buffer, log_line_size, level, source_path, line, format, args);
    // A failed format returns -1, and then nothing is printed.
    if (length > 0) {
        platform_debug_output(buffer, static_cast<size_t>(length));
    }
    std::free(buffer);
}

void log_printf(int level, const char* source_path, unsigned long line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_vprintf(level, source_path, line, format, args);
    va_end(args);
}

} // namespace ruk::platform

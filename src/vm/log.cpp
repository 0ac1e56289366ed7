// The logger. Each call formats one whole line and hands it to the host's debug output in
// a single write, so lines from different threads never interleave.
#include "vm/log.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"

#include <SDL.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace ruk::vm {

namespace {

constexpr unsigned log_line_size = 4096;
// Room for the longest text a log argument may carry (a whole line of an imported file,
// say) when it must be formatted whole before it is cut. Only the pages written are used.
constexpr size_t log_scratch_size = size_t{64} << 20;

const char level_letters[] = {'E', 'W', 'I', 'D'};

char level_letter(int level)
{
    return (level >= 0 && level < 4) ? level_letters[level] : '?';
}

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

// Formats the message into a scratch buffer of log_scratch_size bytes and copies as much of
// it as fits into destination (size bytes, terminator included); the length copied, or -1
// when the message cannot be formatted at all.
int format_into_scratch(char* destination, unsigned size, const char* format, va_list args)
{
    // One reservation per thread, kept for the thread's life: only the pages a long line
    // writes are used, and they are given back after each line.
    struct scratch_mapping {
        char* bytes = nullptr;
        ~scratch_mapping()
        {
            if (bytes != nullptr) {
                munmap(bytes, log_scratch_size);
            }
        }
    };
    static thread_local scratch_mapping mapping;
    if (mapping.bytes == nullptr) {
        void* bytes = mmap(nullptr, log_scratch_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (bytes == MAP_FAILED) {
            return -1;
        }
        mapping.bytes = static_cast<char*>(bytes);
    }
    char* scratch = mapping.bytes;
    va_list copy;
    va_copy(copy, args);
    const int length = libc::vsnprintf(scratch, log_scratch_size, format, copy);
    va_end(copy);
    int copied = -1;
    if (length >= 0) {
        copy_cut(destination, size, scratch, static_cast<size_t>(length));
        copied = static_cast<int>(std::strlen(destination));
    }
    madvise(scratch, log_scratch_size, MADV_DONTNEED);
    return copied;
}

} // namespace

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
    if (format == nullptr || static_cast<unsigned>(length) + 1 >= size) {
        return length;
    }
    const auto prefix = static_cast<unsigned>(length);
    const unsigned room = size - prefix;
    va_list copy;
    va_copy(copy, args);
    int message = libc::vsnprintf(buffer + prefix, room, format, copy);
    va_end(copy);
    if (message < 0) {
        // The formatter refuses a UTF-16 argument that does not fit where it lands: format
        // once more into a buffer large enough for any log text and keep the head of it.
        message = format_into_scratch(buffer + prefix, room, format, args);
    }
    if (message < 0) {
        // Not even that: the line keeps its prefix alone.
        buffer[prefix] = '\n';
        buffer[prefix + 1] = '\0';
        message = 1;
    }
    length += message;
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
    if (length > 0) {
        platform::platform_debug_output(buffer, static_cast<size_t>(length));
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

} // namespace ruk::vm

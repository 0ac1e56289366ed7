// The logger: one line per call on the host's debug output (stderr here), with time,
// thread, level, component and source position.
#pragma once

#include <cstdarg>

namespace ruk::platform {

enum log_level : int {
    LOG_LEVEL_ERROR = 0,   // "E"
    LOG_LEVEL_WARNING = 1, // "W"
    LOG_LEVEL_INFO = 2,    // "I"
    LOG_LEVEL_DEBUG = 3,   // "D"
};

// The format follows the portable formatter (Windows semantics: "%ld" is 32 bits,
// "%S" is UTF-16) and carries its own trailing "\n".
void log_printf(int level, const char* source_path, unsigned long line, const char* format, ...);
void log_vprintf(int level, const char* source_path, unsigned long line, const char* format, va_list args);

// Splits a source path into its module and file as the log line shows them
// ("src/vm/fs/zipfile.cpp" -> module "vm", file "fs/zipfile"). Buffers are cut to fit.
void log_split_source_path(const char* source_path, char* module, unsigned module_size, char* file,
                           unsigned file_size);

// Formats a whole log line into buffer (size bytes); returns its length. Used by log_printf
// and by the tests of the line format.
int log_format_line(char* buffer, unsigned size, int level, const char* source_path, unsigned long line,
                    const char* format, va_list args);

} // namespace ruk::platform

#define LOG_E(...) ::ruk::platform::log_printf(::ruk::platform::LOG_LEVEL_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_W(...) ::ruk::platform::log_printf(::ruk::platform::LOG_LEVEL_WARNING, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_I(...) ::ruk::platform::log_printf(::ruk::platform::LOG_LEVEL_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_D(...) ::ruk::platform::log_printf(::ruk::platform::LOG_LEVEL_DEBUG, __FILE__, __LINE__, __VA_ARGS__)

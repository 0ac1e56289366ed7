// "Not implemented here": the one way a built-in DLL stops on a path it does not handle.
//
//     TODO_STOP("dwFlags=0x%08x\n", dwFlags);
// logs the W line "<name>: [TODO] dwFlags=0x...\n" at the caller's source position and
// stops the calling guest thread with the fatal error "Abort @ <path>:<line>" (win32_abort).
// The name is the calling function's own: an export's implementation and a helper as they
// are named (_GetFileType, __open, create_key), a COM method (Interface_Method or
// Class_Interface_Method) as "_Method". A helper that refuses on behalf of the export that
// called it names that export first:
//     TODO_STOP(todo_for{api}, "dwLen=0x%08x\n", dwLen);
// The format follows the logger's (Windows semantics) and carries its own "\n".
//
//     TODO_NOTE("dwFlags=0x%08x\n", dwFlags);
// is its twin for a path that goes on: the same W line, named the same way (todo_for
// included), at the caller's source position, and then it returns. Inside a lambda, whose
// own name is "operator()", the line names its function through todo_for.
#pragma once

#include "platform/log.h"
#include "vm/win32.h"

#include <cstdint>
#include <string>

namespace ruk::dll {

// Where a stop stands: the caller's source path, line and function (__func__).
struct todo_site {
    const char* path;
    int32_t line;
    const char* function;
};

// The name a stop's line shows instead of its function's own.
struct todo_for {
    const char* name;
};

// The name the line shows for a function: a name that begins with a capital letter is a COM
// method (its last "_" part, "_Method"); every other name stands as it is.
inline const char* todo_name(const char* function)
{
    if (function[0] < 'A' || function[0] > 'Z') {
        return function;
    }
    const char* method = function;
    for (const char* c = function; *c != '\0'; ++c) {
        if (*c == '_') {
            method = c;
        }
    }
    return method;
}

template <typename... Args>
void todo_note(const todo_site& site, const todo_for& name, const char* format, Args... args)
{
    const std::string line = std::string("%s: [TODO] ") + format;
    platform::log_printf(platform::LOG_LEVEL_WARNING, site.path, static_cast<unsigned long>(site.line), line.c_str(),
                         name.name, args...);
}

template <typename... Args>
void todo_note(const todo_site& site, const char* format, Args... args)
{
    todo_note(site, todo_for{todo_name(site.function)}, format, args...);
}

template <typename... Args>
[[noreturn]] void todo_stop(const todo_site& site, const todo_for& name, const char* format, Args... args)
{
    todo_note(site, name, format, args...);
    vm::win32_abort(site.path, site.line);
}

template <typename... Args>
[[noreturn]] void todo_stop(const todo_site& site, const char* format, Args... args)
{
    todo_stop(site, todo_for{todo_name(site.function)}, format, args...);
}

} // namespace ruk::dll

#define TODO_STOP(...) ::ruk::dll::todo_stop(::ruk::dll::todo_site{__FILE__, __LINE__, __func__}, __VA_ARGS__)
#define TODO_NOTE(...) ::ruk::dll::todo_note(::ruk::dll::todo_site{__FILE__, __LINE__, __func__}, __VA_ARGS__)

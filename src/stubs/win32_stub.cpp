// Stand-in for the Win32 layer.
#include "stubs/stub.h"
#include "vm/win32.h"

namespace ruk::vm {

int win32_init()
{
    STUB_MISSING("win32_init");
    return -1;
}

uint32_t win32_create_process(process_context* parent, const char16_t* image_path, const char16_t* command_line,
                              const char16_t* environment, const char16_t* current_folder)
{
    STUB_MISSING("win32_create_process");
    return 0;
}

uint32_t win32_start_demo(const char* demo_name)
{
    STUB_MISSING("win32_start_demo");
    return 0;
}

process_context* win32_get_process(uint32_t process_handle)
{
    STUB_MISSING("win32_get_process");
    return nullptr;
}

uint32_t win32_get_process_handle(process_context* process)
{
    STUB_MISSING("win32_get_process_handle");
    return 0;
}

int win32_get_process_exit_code(uint32_t process_handle, uint32_t* exit_code)
{
    STUB_MISSING("win32_get_process_exit_code");
    return -1;
}

} // namespace ruk::vm

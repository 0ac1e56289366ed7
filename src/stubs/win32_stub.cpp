// Stand-in for the Win32 layer.
#include "stubs/stub.h"
#include "vm/win32.h"

namespace ruk::vm {

// Start-up of this layer fails with -1, and no process can be created through it.
int win32_init()
{
    STUB_MISSING("win32_init");
    return -1;
}

// Returns 0 without reading the arguments, and so does win32_start_demo.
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

} // namespace ruk::vm

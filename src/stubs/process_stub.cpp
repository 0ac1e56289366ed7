// Stand-ins for the process table and guest threads.
#include "stubs/stub.h"
#include "vm/process.h"
#include "vm/thread.h"

namespace ruk::vm {

int process_manager_init()
{
    STUB_MISSING("process_manager_init");
    return -1;
}

bool process_any_running()
{
    return false;
}

int process_start(process_context* process)
{
    STUB_MISSING("process_start");
    return -1;
}

void process_wake_all(process_context* process) {}

int process_join(process_context* process)
{
    STUB_MISSING("process_join");
    return -1;
}

void process_release(process_context* process) {}
void process_terminate_all() {}

void* process_alloc(process_context* process, uint32_t size)
{
    STUB_MISSING("process_alloc");
    return nullptr;
}

int process_free(process_context* process, void* block)
{
    STUB_MISSING("process_free");
    return -1;
}

thread_context* thread_get_current()
{
    return nullptr;
}

int thread_get_registers(thread_context* thread, uint32_t registers[9])
{
    return -1;
}

} // namespace ruk::vm

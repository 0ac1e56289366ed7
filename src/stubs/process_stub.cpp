// Stand-ins for the process lifecycle.
#include "stubs/stub.h"
#include "vm/process.h"

namespace ruk::vm {

int process_start(process_context* process)
{
    STUB_MISSING("process_start");
    return -1;
}

int process_join(process_context* process)
{
    STUB_MISSING("process_join");
    return -1;
}

void process_terminate_all() {}

} // namespace ruk::vm

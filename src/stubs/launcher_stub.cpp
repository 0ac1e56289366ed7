// Stand-in for the launcher screen: no app can be picked yet.
#include "platform/launcher.h"
#include "stubs/stub.h"

namespace ruk::platform {

const char* launcher_run(const char* apps_root)
{
    STUB_MISSING("launcher_run");
    return nullptr;
}

} // namespace ruk::platform

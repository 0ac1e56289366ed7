// The registry import: the input is the app's "user.reg", read through the file layer and
// imported into the registry store as at start-up.
#include "fuzz_support.h"

#include "vm/fs/registry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("user_reg", [](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::vm;
    fuzz::write_file(fuzz::app_folder() + "/user.reg", data, size);
    registry_import(u"@:\\user.reg");
    registry_reset();
    return 0;
}

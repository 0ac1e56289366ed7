// The registry import: the input is the app's "user.reg", read through the file layer and
// imported into the registry store as at start-up; then the same bytes as the app's saved
// registry changes, which the same parser reads with key and value removal added.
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
    registry_import_changes(data, size);
    registry_reset();
    return 0;
}

// The app-package back end: the input is the app's zip package, mounted as the VM mounts
// it at start-up; then every folder of drive C: is listed and every file read.
#include "fuzz_support.h"

#include "vm/fs/zipfile/zipfile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("zip_package", [](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::vm;
    fuzz::write_file(fuzz::app_folder() + ".zip", data, size);
    if (fs_init(fuzz::app_folder().c_str()) == 0) {
        fuzz::walk_drive(u"c:\\", 0, 1 << 20);
    }
    zip_fs_unmount();
    return 0;
}

// The legacy disk image: the input is the app's "rom.vfs", mounted as the VM mounts it at
// start-up; then every folder of drive C: is listed and every file read.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("legacy_image", [](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::vm;
    fuzz::write_file(fuzz::app_folder() + "/rom.vfs", data, size);
    if (fs_init(fuzz::app_folder().c_str()) == 0) {
        fuzz::walk_drive(u"c:\\", 0, 1 << 20);
    }
    return 0;
}

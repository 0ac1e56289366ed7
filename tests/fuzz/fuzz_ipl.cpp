// The pre-decode list: the input is a module's ".ipl" file in the cache folder, read as
// module pre-translation reads it, once for a fixed build of the module and once for the
// build its header names (so that inputs whose header is otherwise valid reach the
// entries). Whatever the file holds, the read stays inside it, allocates no more than the
// entries it holds and returns exactly what it read.
#include "fuzz_support.h"

#include "vm/codegen/predecode.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("ipl", [](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::vm;
    const std::string path = fuzz::app_folder() + "/game.exe.ipl";
    fuzz::write_file(path, data, size);
    // The build the seeds were made for (make_fuzz_inputs.cpp).
    const ipl_identity fixed{0x20000, 0x5F5E0FF1, 0x0123456789ABCDEFull};
    ipl_identity named = fixed;
    if (size >= 24) {
        ruk::libc::memcpy(&named.image_size, data + 8, 4);
        ruk::libc::memcpy(&named.time_stamp, data + 12, 4);
        ruk::libc::memcpy(&named.code_checksum, data + 16, 8);
    }
    for (const ipl_identity& identity : {fixed, named}) {
        std::vector<uint32_t> offsets;
        bool present = false;
        const size_t count = codegen_read_ipl(path.c_str(), identity, identity.image_size, &offsets, &present);
        if (!present || count != offsets.size() || (count != 0 && 28 + count * 4 != size)) {
            std::abort();
        }
    }
    return 0;
}

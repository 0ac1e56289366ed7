// The PE loader: the input is an executable on drive C: that a process is created from,
// as CreateProcess and the start-up do (headers, placing into the process region, sections,
// relocations, imports bound against the built-in DLLs, pre-translation). A refused image
// must end in a load error, never in a host fault.
#include "fuzz_support.h"

#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/vm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("pe_loader", [](const std::string&) {});
    if (ruk::vm::process_manager_init() != 0) {
        std::_Exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::vm;
    fuzz::write_file(fuzz::app_folder() + "/c/fuzz.exe", data, size);
    try {
        process_context* process = process_create_from_image(u"c:\\fuzz.exe", nullptr, nullptr, u"c:\\", nullptr);
        if (process != nullptr) {
            process_release(process);
        }
    } catch (const vm_fatal_exception&) {
        // An import that resolves nowhere stops the guest: a clean end of the load.
    }
    vm_state_reset();
    return 0;
}

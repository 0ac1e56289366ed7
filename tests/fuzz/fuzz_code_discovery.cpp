// Code discovery of a loaded image: the input is a program on drive C: that the loader
// places into a process (headers, sections, relocations; imports bound to a stand-in
// address, since discovery needs the image, not the DLLs), followed by the module's
// pre-translation without a cache file: discovery over the placed image, the checks of
// its list and the block of records built from it. A relocatable image is placed in the
// process heap as LoadLibrary places a DLL, any other one at its own base as an
// executable is. One process serves every run (page owners are never released, so a
// process per run would run out of them), each run with translation state of its own and
// its image freed behind it.
//
// A malformed image must end in a load error or in no list, never in a host fault, nor
// in one of discovery's own consistency reports ("BUG"): the log of every run is kept and
// searched for them, and one is a crash. Guest memory is no memory AddressSanitizer
// watches, so the bytes behind the placed image are poisoned while discovery reads the
// image (its list, and the checksum of the module's identity): a read past the image is
// a crash too, wherever the image lies. Pre-translation then runs without the poison, as
// the translator may read guest code anywhere (an entry point outside the image).
#include "fuzz_support.h"

#include "vm/codegen/codegen.h"
#include "vm/codegen/disasm/disasm.h"
#include "vm/codegen/predecode.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/vm.h"

#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_log = -1;
// The harness's own stderr, kept before the runs and libFuzzer's -close_fd_mask change fd 2:
// the sanitizer reports and the findings go there.
int g_stderr = -1;

// How far behind the image reads are watched: past the farthest NT header offset that
// discovery accepts, with the headers behind it.
constexpr size_t WATCHED_BYTES = 0x11000;
// The guest space of the process: images at their own base must end below it (0x400000
// is the usual base of an executable). The translator's queries of guest memory cost the
// size of the region they fall in, so it is not made larger.
constexpr uint32_t PROCESS_SPACE = 0x01000000;

ruk::vm::process_context* g_process = nullptr;

int stand_in_resolver(ruk::vm::module_context*, void*, const char16_t*, uintptr_t symbol)
{
    return symbol == 0 ? 0 : 0x7FF00000;
}

// The log lines written to stderr while `run` runs.
template <typename Run>
std::string capture_log(Run run)
{
    const int saved = ::dup(2);
    ::ftruncate(g_log, 0);
    ::lseek(g_log, 0, SEEK_SET);
    ::dup2(g_log, 2);
    run();
    ::dup2(saved, 2);
    ::close(saved);
    std::string log;
    char buffer[65536];
    ::lseek(g_log, 0, SEEK_SET);
    ssize_t got;
    while ((got = ::read(g_log, buffer, sizeof buffer)) > 0) {
        log.append(buffer, static_cast<size_t>(got));
    }
    return log;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("code_discovery", [](const std::string&) {});
    g_log = ::memfd_create("code_discovery_log", 0);
    g_stderr = ::dup(2);
    if (g_log < 0 || g_stderr < 0 || ruk::vm::process_manager_init() != 0) {
        std::_Exit(1);
    }
    g_process = ruk::vm::process_create(PROCESS_SPACE, u"fuzz", nullptr, u"c:\\", nullptr);
    if (g_process == nullptr) {
        std::_Exit(1);
    }
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(g_stderr)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::vm;
    fuzz::write_file(fuzz::app_folder() + "/c/fuzz.dll", data, size);
    const char16_t* const path = u"c:\\fuzz.dll";
    const std::string log = capture_log([path] {
        module_image_info info{};
        if (module_read_image_info(path, &info) != 0) {
            return;
        }
        const bool at_base = info.relocation_size == 0;
        if (at_base && uint64_t{info.image_base} + info.image_size > PROCESS_SPACE) {
            return;
        }
        codegen_context* codegen = codegen_create(g_process);
        if (codegen == nullptr) {
            std::_Exit(1);
        }
        uint8_t* base = process_get_base(g_process);
        heap_context* heap = process_get_heap(g_process);
        module_context* module = module_load(heap, path, base, nullptr, stand_in_resolver, nullptr,
                                             at_base ? base + info.image_base : nullptr);
        if (module != nullptr) {
            uint8_t* image = module_get_image(module);
            uint8_t* end = image + module_get_image_size(module);
            ASAN_POISON_MEMORY_REGION(end, WATCHED_BYTES);
            ipl_identity identity{};
            codegen_ipl_identity(module, &identity);
            uint32_t* list = nullptr;
            disasm_image(image, module_get_image_size(module), module_get_name(module), &list, false);
            ruk::libc::free(list);
            ASAN_UNPOISON_MEMORY_REGION(end, WATCHED_BYTES);
            codegen_predecode_module_in(codegen, module, nullptr);
            if (!at_base) {
                heap_free(heap, image, 0, 0);
            }
            module_context_free(module);
        }
        codegen_destroy(codegen);
    });
    vm_state_reset();
    // PONDLE_FUZZ_SHOW_LOG=1 shows the log of each run (for a look at one input).
    const char* show = getenv("PONDLE_FUZZ_SHOW_LOG");
    if (show != nullptr && show[0] == '1') {
        ::write(g_stderr, log.data(), log.size());
    }
    if (log.find("BUG") != std::string::npos) {
        ::dprintf(g_stderr, "code discovery reported an inconsistency:\n%s", log.c_str());
        std::abort();
    }
    return 0;
}

// The handler library is known by where it is loaded, whatever its file is called: loaded
// from a file of another name (PONDLE_OPMILL_PATH may name any file), the faults of guest
// code in its routines are still the guest CPU's errors, never host faults. A program of
// its own, so that the library is loaded under that name only.
#include "codegen_support.h"

#include "vm/fault.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace ruk::vm;

namespace {

constexpr uint8_t RET = 0xC3;

class FaultHandlerLibrary : public codegen_test::CodegenFixture {
public:
    static void SetUpTestSuite()
    {
        CodegenFixture::SetUpTestSuite();
        // A link of another name beside the test programs, kept in the build tree like the
        // preferences folder. A link left by an earlier run is used as it is.
        std::error_code ignored;
        std::filesystem::create_symlink(PONDLE_BINARY_DIR "/libopmill.so", link_path, ignored);
        setenv("PONDLE_OPMILL_PATH", link_path, 1);
    }

    static constexpr const char* link_path = PONDLE_BINARY_DIR "/tests/handlers.so";
    instruction_record* record = nullptr;
};

} // namespace

// Threaded code entered without an EIP provider: the fault in a handler gives no guest EIP
// from the host state, so only the library it lies in tells that it is guest code.
TEST_F(FaultHandlerLibrary, AFaultInAHandlerOfTheLibraryIsTheGuestsWhateverItsName)
{
    // The library in use is the one of the other name.
    Dl_info info{};
    ASSERT_NE(dladdr(codegen_lookup(context, "x86_run"), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(std::string(info.dli_fname), link_path);

    // mov dword [0x7ffffff0], eax
    const uint32_t start = place({0xA3, 0xF0, 0xFF, 0xFF, 0x7F, RET});
    record = codegen_get_instruction(context, start, nullptr);
    ASSERT_NE(record, nullptr);
    cpu->eip = start;
    testing::internal::CaptureStderr();
    EXPECT_THROW(fault_run_guarded(
                     [](void* self) -> uint32_t {
                         auto* fixture = static_cast<FaultHandlerLibrary*>(self);
                         fixture->context->run_entry(fixture->record, fixture->cpu, fixture->base);
                         return 0;
                     },
                     this),
                 vm_fatal_exception);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string message = vm_get_fatal_message();
    EXPECT_NE(message.find("x86 CPU Emulation Error: Access violation @ 0x"), std::string::npos) << message;
    EXPECT_EQ(log.find("host fault"), std::string::npos) << log;
}

// advapi32's export list read back from the synthesised export table: 81 rows in ordinal
// order, which have host functions, the bytes each bound thunk pops through the run loop,
// and an unbound row ending the call with "Failed to call".
#include "export_table_support.h"

#include "dll/advapi32/advapi32.h"

#include <map>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// The pointer is never read. Initialising it registers the environment before the tests start, and
// googletest then owns the object and deletes it, so nothing here may.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

// The rows in the order that fixes the ordinals.
const char* const expected_rows[] = {
    "AddAccessAllowedAce", "AccessCheck", "AdjustTokenPrivileges", "AllocateAndInitializeSid",
    "CloseServiceHandle", "ControlService", "CreateServiceA", "CreateServiceW", "CryptAcquireContextW",
    "CryptCreateHash", "CryptDestroyHash", "CryptGetHashParam", "CryptHashData", "CryptReleaseContext",
    "DeleteService", "DeregisterEventSource", "DuplicateToken", "EqualSid", "FreeSid", "GetFileSecurityA",
    "GetKernelObjectSecurity", "GetLengthSid", "GetSecurityDescriptorControl", "GetSecurityDescriptorDacl",
    "GetSecurityDescriptorGroup", "GetSecurityDescriptorLength", "GetSecurityDescriptorOwner",
    "GetSecurityDescriptorSacl", "GetTokenInformation", "GetUserNameA", "GetUserNameW", "ImpersonateSelf",
    "InitializeAcl", "InitializeSecurityDescriptor", "IsValidAcl", "IsValidSecurityDescriptor", "IsValidSid",
    "LookupPrivilegeValueA", "OpenProcessToken", "OpenSCManagerA", "OpenServiceA", "OpenThreadToken",
    "RegCloseKey", "RegCreateKeyA", "RegCreateKeyW", "RegCreateKeyExA", "RegCreateKeyExW", "RegDeleteKeyA",
    "RegDeleteKeyW", "RegDeleteValueA", "RegDeleteValueW", "RegEnumKeyA", "RegEnumKeyW", "RegEnumKeyExA",
    "RegEnumKeyExW", "RegEnumValueA", "RegEnumValueW", "RegFlushKey", "RegisterEventSourceA",
    "RegNotifyChangeKeyValue", "RegOpenKeyA", "RegOpenKeyW", "RegOpenKeyExA", "RegOpenKeyExW",
    "RegQueryInfoKeyA", "RegQueryInfoKeyW", "RegQueryValueA", "RegQueryValueW", "RegQueryValueExA",
    "RegQueryValueExW", "RegSetValueA", "RegSetValueExA", "RegSetValueExW", "ReportEventA", "RevertToSelf",
    "SetFileSecurityA", "SetKernelObjectSecurity", "SetSecurityDescriptorDacl", "SetSecurityDescriptorGroup",
    "SetSecurityDescriptorOwner", "StartServiceA",
};

// Bound rows and their argument counts.
const std::map<std::string, uint32_t> bound_rows = {
    {"GetUserNameA", 2},     {"RegCloseKey", 1},      {"RegCreateKeyA", 3},    {"RegCreateKeyW", 3},
    {"RegCreateKeyExA", 9},  {"RegCreateKeyExW", 9},  {"RegDeleteKeyA", 2},    {"RegDeleteKeyW", 2},
    {"RegDeleteValueA", 2},  {"RegDeleteValueW", 2},  {"RegEnumKeyA", 4},      {"RegEnumKeyW", 4},
    {"RegEnumKeyExA", 8},    {"RegEnumKeyExW", 8},    {"RegEnumValueA", 8},    {"RegFlushKey", 1},
    {"RegNotifyChangeKeyValue", 5}, {"RegOpenKeyA", 3}, {"RegOpenKeyW", 3},    {"RegOpenKeyExA", 5},
    {"RegOpenKeyExW", 5},    {"RegQueryValueExA", 6}, {"RegQueryValueExW", 6}, {"RegSetValueA", 5},
    {"RegSetValueExA", 6},   {"RegSetValueExW", 6},
};

// Builds the export table afresh for each test, so a test may run thunks without affecting what
// the next one reads.
class Advapi32Exports : public ExportTableFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns only from that function. The macro makes this
        // one return too, before it uses a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(ExportTableFixture::SetUp());
        descriptor = registered(ruk::dll::register_advapi32_module, u"advapi32.dll");
        ASSERT_NE(nullptr, descriptor);
        module = build(descriptor);
        ASSERT_NE(nullptr, module) << last_log;
    }

    // Null until SetUp has run. The asserts there keep a test body from starting with either
    // pointer still null.
    const builtin_module_descriptor* descriptor = nullptr;
    module_context* module = nullptr;
};

} // namespace

// Checks the same order twice: in the descriptor's rows and in the table synthesised from them.
// Inserting a row in the middle shifts the ordinals behind it and fails here.
TEST_F(Advapi32Exports, EightyOneRowsInOrdinalOrder)
{
    expect_descriptor(descriptor, u"advapi32.dll", 2624u);
    // Guards the loops below, which index expected_rows with a literal 81.
    ASSERT_EQ(81u, std::size(expected_rows));
    for (uint32_t i = 0; i < 81; ++i) {
        const export_row& row = descriptor->table[i];
        ASSERT_NE(nullptr, row.export_name) << i;
        EXPECT_STREQ(expected_rows[i], row.export_name) << i;
        EXPECT_EQ(THUNK_BLOCK_MAGIC, row.kind) << i;
        // Each row carries the same value here, so the ordinal comes from the row's position and
        // not from this field.
        EXPECT_EQ(0xFFFF, row.ordinal) << i;
        EXPECT_STREQ("advapi32", row.dll_name) << i;
        // Both directions count: a host function without an entry in bound_rows fails, as does an
        // entry without a host function. This keeps the thunk test below covering every bound row.
        EXPECT_EQ(bound_rows.count(row.export_name) != 0, row.function != nullptr) << row.export_name;
    }
    // The row after the last has a null name, which marks the end of the table.
    EXPECT_EQ(nullptr, descriptor->table[81].export_name);

    // The synthesised table: 81 functions and names, each at its row's ordinal.
    EXPECT_EQ(81u, u32(module, 0x1014));
    // In a PE export directory NumberOfFunctions is at offset 0x14 and NumberOfNames at 0x18, so
    // these two reads take the directory to start at 0x1000.
    EXPECT_EQ(81u, u32(module, 0x1018));
    const auto indexes = name_indexes(module);
    // With exactly 81 entries and each expected name found below, there is no room for an extra
    // name.
    ASSERT_EQ(81u, indexes.size());
    for (uint32_t i = 0; i < 81; ++i) {
        EXPECT_EQ(i, indexes.at(expected_rows[i])) << expected_rows[i];
    }
}

TEST_F(Advapi32Exports, EachBoundThunkPopsItsArguments)
{
    const auto indexes = name_indexes(module);
    for (const auto& [name, count] : bound_rows) {
        // Handle 0 names no key and every pointer is NULL: each call fails before it
        // touches guest memory.
        const std::vector<uint32_t> words(count, 0);
        // Stays 0 when the call throws, so the byte check below fails as well; the smallest
        // expected count is 8.
        uint32_t popped = 0;
        const std::string log = captured([&] {
            // Caught inside the loop so that one failing row is reported by name and the rows
            // after it still run.
            try {
                popped = run(export_address(module, indexes.at(name)), words);
            } catch (const vm_fatal_exception&) {
                ADD_FAILURE() << name << ": " << vm_get_fatal_message();
            }
        });
        // The callee removes its arguments and the return address, four bytes each: 2 arguments
        // give 12 bytes, the 9 of RegCreateKeyExA give 40.
        EXPECT_EQ(4 * (count + 1), popped) << name;
        // The results read in opposite ways: 0 is failure for this BOOL function but success for
        // the registry functions, which return an error code.
        if (name == "GetUserNameA") {
            EXPECT_EQ(0u, cpu.eax); // FALSE
        } else {
            EXPECT_NE(0u, cpu.eax) << name; // an error code
        }
    }
}

// Relies on RegQueryInfoKeyA being absent from bound_rows. Once that row gets a host function,
// another unbound name has to take its place here.
TEST_F(Advapi32Exports, UnboundRowIsAFatalErrorNamingIt)
{
    const auto indexes = name_indexes(module);
    expect_failed_call(export_address(module, indexes.at("RegQueryInfoKeyA")), "advapi32", "RegQueryInfoKeyA");
}

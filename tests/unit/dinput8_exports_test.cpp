// dinput8: its 61 rows in order with the 23 bound ones, the bytes each bound thunk pops
// (4 x (arguments + 1)) while it refuses forged objects and unusable pointers, DirectInput 8
// devices read, formatted and unacquired through their own rows, the class enumeration that
// finds no game controller, and the paths that stop with their [TODO] line.
#include "com_test_support.h"

#include "dll/dinput8/dinput8.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace com_test;
using kernel32_test::captured;
namespace dinput = ruk::dll::dinput;
namespace dinput8 = ruk::dll::dinput8;
using namespace ruk::win32;

namespace {

// Runs as a static initializer, so gtest knows the environment before any test starts; gtest also
// deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// A row's name and its stack words. A negative count marks a row that the tests expect to have a
// null function and do not call.
struct row_case {
    const char* name;
    int32_t arguments; // with `this`; -1: no host function
};

// The methods of the two DirectInput 8 objects after IUnknown's.
const char* const DIRECT_INPUT8_METHODS[] = {"CreateDevice",           "EnumDevices",     "GetDeviceStatus",
                                             "RunControlPanel",        "Initialize",      "FindDevice",
                                             "EnumDevicesBySemantics", "ConfigureDevices"};
// Listed in table order, since the order test compares by index. Ten of these 32 rows are bound.
const row_case DEVICE8_ROWS[] = {
    {"QueryInterface", -1},
    {"AddRef", 1},
    {"Release", 1},
    {"GetCapabilities", -1},
    {"EnumObjects", -1},
    {"GetProperty", -1},
    {"SetProperty", 3},
    {"Acquire", 1},
    {"Unacquire", 1},
    {"GetDeviceState", 3},
    {"GetDeviceData", 5},
    {"SetDataFormat", 2},
    {"SetEventNotification", 2},
    {"SetCooperativeLevel", 3},
    {"GetObjectInfo", -1},
    {"GetDeviceInfo", -1},
    {"RunControlPanel", -1},
    {"Initialize", -1},
    {"CreateEffect", -1},
    {"EnumEffects", -1},
    {"GetEffectInfo", -1},
    {"GetForceFeedbackState", -1},
    {"SendForceFeedbackCommand", -1},
    {"EnumCreatedEffectObjects", -1},
    {"Escape", -1},
    {"Poll", -1},
    {"SendDeviceData", -1},
    {"EnumEffectsInFile", -1},
    {"WriteEffectToFile", -1},
    {"BuildActionMap", -1},
    {"SetActionMap", -1},
    {"GetImageInfo", -1},
};

// The 61 rows in order, names and argument counts.
std::vector<std::pair<std::string, int32_t>> dinput8_rows()
{
    // The parts add up to the table: 2 exports, 5 factory rows, 11 rows for each of the two
    // IDirectInput8 interfaces and 32 device rows make 61.
    std::vector<std::pair<std::string, int32_t>> rows = {{"DirectInput8Create", 5}, {"DllGetClassObject", 3}};
    const std::pair<const char*, int32_t> factory[] = {
        {"QueryInterface", 3}, {"AddRef", 1}, {"Release", 1}, {"CreateInstance", 4}, {"LockServer", 2}};
    for (const auto& [method, arguments] : factory) {
        rows.emplace_back(std::string("IDirectInput8Factory::") + method, arguments);
    }
    for (const char* itf : {"IDirectInput8A::", "IDirectInput8W::"}) {
        // "IDirectInput8" is 13 characters long, so index 13 holds the A or W.
        const bool ansi = itf[13] == 'A';
        rows.emplace_back(std::string(itf) + "QueryInterface", -1);
        rows.emplace_back(std::string(itf) + "AddRef", 1);
        rows.emplace_back(std::string(itf) + "Release", 1);
        for (const char* method : DIRECT_INPUT8_METHODS) {
            // Past AddRef and Release, only these two methods of the ANSI interface have host
            // functions; the W rows keep -1.
            const bool bound =
                ansi && (std::strcmp(method, "CreateDevice") == 0 || std::strcmp(method, "EnumDevices") == 0);
            // Only CreateDevice and EnumDevices reach the letter test, so a C means the 4 words of
            // CreateDevice and anything else the 5 of EnumDevices. Testing `bound` first keeps
            // ConfigureDevices, which also starts with C, at -1.
            rows.emplace_back(std::string(itf) + method, !bound ? -1 : method[0] == 'C' ? 4 : 5);
        }
    }
    for (const row_case& row : DEVICE8_ROWS) {
        rows.emplace_back(std::string("IDirectInputDevice8A::") + row.name, row.arguments);
    }
    return rows;
}

// Loads a fresh dinput8 module for each test and supplies live objects, so that a test can call
// the device rows on something that is not forged.
class Dinput8 : public ComFixture {
protected:
    Dinput8() : ComFixture(0x8000) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        captured([&] { ASSERT_EQ(0, ruk::dll::register_dinput8_module()); });
        descriptor = win32_get_builtin(dinput8::module_id);
        table = descriptor->table;
        module = load(descriptor);
        ASSERT_NE(nullptr, module);
        // The stack grows down from 0x7F00 towards the data buffer at 0x7000. That buffer is at
        // most 256 bytes long, which leaves 0xE00 bytes between the two.
        thread_get_cpu(thread)->esp = guest(block + 0x7F00);
    }

    // The object comes straight from its creator, without DirectInput8Create, and com_addref adds
    // the reference that the test holds.
    uint32_t direct_input8()
    {
        uint32_t object = 0;
        captured([&] { object = dinput8::create_IDirectInput8A_context(); });
        com_addref(object);
        return object;
    }
    // Makes the device through the CreateDevice row of a new IDirectInput8A object. The check on
    // the result is not fatal, so callers test the returned pointer for 0 themselves.
    uint32_t device(const guid& type)
    {
        const uint32_t out = word_slot();
        const uint32_t di = direct_input8();
        uint32_t result = 0;
        captured([&] { result = api("IDirectInput8A::CreateDevice", {di, put(type), out, 0}); });
        EXPECT_EQ(DI_OK, result);
        return word(out);
    }

    const builtin_module_descriptor* descriptor = nullptr;
    module_context* module = nullptr;
};

} // namespace

TEST_F(Dinput8, SixtyOneRowsInOrder)
{
    EXPECT_EQ(std::u16string(u"dinput8.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(uint64_t{8} << 48, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    // 61 rows and the closing entry, 32 bytes each: 1984 bytes.
    EXPECT_EQ(62u * 32u, descriptor->table_size);
    const auto rows = dinput8_rows();
    ASSERT_EQ(61u, rows.size());
    uint32_t bound = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const export_row& row = descriptor->table[i];
        // Fatal, because the next line builds a string comparison on the name and must not get a
        // null pointer.
        ASSERT_NE(nullptr, row.export_name) << i;
        EXPECT_EQ(rows[i].first, row.export_name) << i;
        EXPECT_STREQ("dinput8", row.dll_name);
        EXPECT_EQ(0xFFFF, row.ordinal);
        // A count of 0 or more must go with a host function and -1 with none, so the one list
        // checks both the names and the bindings.
        EXPECT_EQ(rows[i].second >= 0, row.function != nullptr) << row.export_name;
        bound += row.function != nullptr ? 1 : 0;
    }
    EXPECT_EQ(23u, bound);
    EXPECT_EQ(nullptr, descriptor->table[61].export_name);
}

TEST_F(Dinput8, BoundRowsPopTheirArgumentsAndRefuseForgedObjects)
{
    for (const auto& [name, arguments] : dinput8_rows()) {
        if (arguments < 0) {
            continue;
        }
        SCOPED_TRACE(name);
        // All words are zero, so a method row gets a null `this` and an export gets null pointers.
        std::vector<uint32_t> words(static_cast<size_t>(arguments), 0);
        if (name == "DirectInput8Create") {
            // With a version such as 0x0700 the call would stop with an exception; 0x0800 lets it
            // get as far as refusing the pointers.
            words[1] = 0x0800;
        }
        uint32_t popped = 0;
        captured([&] { popped = call(name.c_str(), words); });
        // GetDeviceData, for example, has 5 words and must pop 4 * (5 + 1) = 24 bytes.
        EXPECT_EQ(4u * (words.size() + 1), popped);
        const bool count_row =
            name.find("::AddRef") != std::string::npos || name.find("::Release") != std::string::npos;
        // The factory rows are checked for their pop alone, except CreateInstance, whose result is
        // checked too. rfind with position 0 is a plain prefix test.
        if (name.rfind("IDirectInput8Factory::", 0) != 0 || name.find("CreateInstance") != std::string::npos) {
            EXPECT_EQ(count_row ? 0u : DIERR_INVALIDPARAM, cpu.eax);
        }
    }
}

// The rows a DirectInput 8 device reads through are its own, bound to the device bodies.
TEST_F(Dinput8, DevicesReadThroughTheirOwnRows)
{
    const uint32_t keyboard = device(GUID_SysKeyboard);
    const uint32_t mouse = device(GUID_SysMouse);
    ASSERT_NE(0u, keyboard);
    ASSERT_NE(0u, mouse);
    const uint32_t data = guest(block + 0x7000);
    // The buffer starts as 0x55 so that the zeros checked below must come from the call, which has
    // to fill all 256 key bytes.
    std::memset(block + 0x7000, 0x55, 256);
    EXPECT_EQ(DI_OK, api("IDirectInputDevice8A::GetDeviceState", {keyboard, 256, data}));
    for (uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(0, block[0x7000 + i]) << i;
    }
    EXPECT_EQ(DI_OK, api("IDirectInputDevice8A::Acquire", {mouse}));
    EXPECT_EQ(DI_OK, api("IDirectInputDevice8A::Unacquire", {mouse}));
    EXPECT_EQ(DI_OK, api("IDirectInputDevice8A::SetEventNotification", {mouse, 0x7FFF0001}));
    captured([&] { EXPECT_EQ(DI_OK, api("IDirectInputDevice8A::SetProperty", {mouse, 1, 0})); });
    const uint32_t in_out = word_slot();
    *host<uint32_t>(in_out) = 8;
    // The entry size is 20 bytes here against 16 in the older dinput interface, because
    // DirectInput 8 added a field to DIDEVICEOBJECTDATA. The slot goes in as room for 8 entries
    // and comes back as the number delivered, 0.
    EXPECT_EQ(DI_OK, api("IDirectInputDevice8A::GetDeviceData", {keyboard, 20, data, in_out, 0}));
    EXPECT_EQ(0u, word(in_out));
    // A released device is refused.
    EXPECT_EQ(0u, api("IDirectInputDevice8A::Release", {keyboard}));
    captured([&] {
        EXPECT_EQ(DIERR_INVALIDPARAM, api("IDirectInputDevice8A::GetDeviceState", {keyboard, 256, data}));
    });
}

TEST_F(Dinput8, UnsupportedRequestsStopWithTheirLine)
{
    // Pairs a piece of the expected log line with the call that must print it. The lambdas capture
    // by reference, so the cases may not outlive the locals of this test.
    struct stop_case {
        const char* line;
        std::function<void()> call;
    };
    const uint32_t out = word_slot();
    const uint32_t di = direct_input8();
    const stop_case cases[] = {
        {"_DirectInput8Create: [TODO] dwVersion=0x0700",
         [&] {
             call("DirectInput8Create", {0, 0x0700, 0, out, 0});
         }},
        {"_CreateDevice: [TODO] pUnkOuter=0x00000010",
         [&] {
             // The GUID and the output slot are usable, which leaves the outer object 0x10 as the
             // reason to stop.
             call("IDirectInput8A::CreateDevice", {di, put(GUID_SysKeyboard), out, 0x10});
         }},
        {"_EnumDevices: [TODO] dwDevType=0x00000020",
         [&] {
             call("IDirectInput8A::EnumDevices", {di, 0x20, 0x1000, 0, 0});
         }},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The case before this one ended in vm_fatal_exception, so the VM state is reset before
        // the next call.
        vm_state_reset();
        // The exception is caught inside the captured lambda, so `captured` still returns the log
        // written before the stop.
        const std::string log = captured([&] { EXPECT_THROW(c.call(), vm_fatal_exception); });
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    }
}

TEST_F(Dinput8, GameControllersAreNeverFound)
{
    const uint32_t di = direct_input8();
    // Unlike type 0x20 in the test above, these four are accepted and the enumeration ends with
    // DI_OK. The callback 0x1000 is only a number here; the test places no function there.
    for (uint32_t type : {DI8DEVCLASS_GAMECTRL, DI8DEVCLASS_DEVICE, 0x14u, DI8DEVTYPE_SUPPLEMENTAL}) {
        uint32_t result = 0;
        captured([&] { result = api("IDirectInput8A::EnumDevices", {di, type, 0x1000, 0, 0}); });
        EXPECT_EQ(DI_OK, result) << type;
    }
}

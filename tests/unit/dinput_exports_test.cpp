// dinput: its 47 rows in order with the 22 bound ones, the bytes each bound thunk pops
// (4 x (arguments + 1)) while it refuses forged objects and unusable pointers, the device
// formats and readings that need no host input, and the paths that stop with their [TODO]
// line (versions above 7, unsupported data formats and sizes, device types and outer objects).
#include "com_test_support.h"

#include "dll/dinput/dinput.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace com_test;
using kernel32_test::captured;
namespace dinput = ruk::dll::dinput;
using namespace ruk::win32;

namespace {

// Static initialization registers the environment with gtest before main runs the tests, and gtest
// keeps and deletes the object.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// `arguments` does double duty: its sign says whether the row must be bound, and its value gives
// the stack words to push and the bytes to expect back.
struct row_case {
    const char* name;
    int32_t arguments; // with `this`; -1: no host function
};

// The order is that of the table and is compared by index. A later interface lists only the
// methods it adds: IDirectInput2A has FindDevice alone, and IDirectInputDevice7A has two rows.
// Eight exports and factory rows, four of IDirectInputA and ten of the device make the 22 bound
// ones.
const row_case DINPUT_ROWS[] = {
    {"DirectInputCreateA", 4},
    {"DirectInputCreateEx", 5},
    {"DllGetClassObject", 3},
    {"IDirectInputFactory::QueryInterface", 3},
    {"IDirectInputFactory::AddRef", 1},
    {"IDirectInputFactory::Release", 1},
    {"IDirectInputFactory::CreateInstance", 4},
    {"IDirectInputFactory::LockServer", 2},
    {"IDirectInputA::QueryInterface", -1},
    {"IDirectInputA::AddRef", 1},
    {"IDirectInputA::Release", 1},
    {"IDirectInputA::CreateDevice", 4},
    {"IDirectInputA::EnumDevices", 5},
    {"IDirectInputA::GetDeviceStatus", -1},
    {"IDirectInputA::RunControlPanel", -1},
    {"IDirectInputA::Initialize", -1},
    {"IDirectInput2A::FindDevice", -1},
    {"IDirectInput7A::CreateDeviceEx", -1},
    {"IDirectInputDeviceA::QueryInterface", -1},
    {"IDirectInputDeviceA::AddRef", 1},
    {"IDirectInputDeviceA::Release", 1},
    {"IDirectInputDeviceA::GetCapabilities", -1},
    {"IDirectInputDeviceA::EnumObjects", -1},
    {"IDirectInputDeviceA::GetProperty", -1},
    {"IDirectInputDeviceA::SetProperty", 3},
    {"IDirectInputDeviceA::Acquire", 1},
    {"IDirectInputDeviceA::Unacquire", 1},
    {"IDirectInputDeviceA::GetDeviceState", 3},
    {"IDirectInputDeviceA::GetDeviceData", 5},
    {"IDirectInputDeviceA::SetDataFormat", 2},
    {"IDirectInputDeviceA::SetEventNotification", 2},
    {"IDirectInputDeviceA::SetCooperativeLevel", 3},
    {"IDirectInputDeviceA::GetObjectInfo", -1},
    {"IDirectInputDeviceA::GetDeviceInfo", -1},
    {"IDirectInputDeviceA::RunControlPanel", -1},
    {"IDirectInputDeviceA::Initialize", -1},
    {"IDirectInputDevice2A::CreateEffect", -1},
    {"IDirectInputDevice2A::EnumEffects", -1},
    {"IDirectInputDevice2A::GetEffectInfo", -1},
    {"IDirectInputDevice2A::GetForceFeedbackState", -1},
    {"IDirectInputDevice2A::SendForceFeedbackCommand", -1},
    {"IDirectInputDevice2A::EnumCreatedEffectObjects", -1},
    {"IDirectInputDevice2A::Escape", -1},
    {"IDirectInputDevice2A::Poll", -1},
    {"IDirectInputDevice2A::SendDeviceData", -1},
    {"IDirectInputDevice7A::EnumEffectsInFile", -1},
    {"IDirectInputDevice7A::WriteEffectToFile", -1},
};

// Loads a fresh dinput module for each test and builds what the rows work on: an IDirectInputA
// object, devices made from it and guest data formats.
class Dinput : public ComFixture {
protected:
    // The formats need room: one with 255 objects alone takes 24 + 16 * 255 = 4104 bytes, and it
    // must stay clear of the buffer at 0x7000.
    Dinput() : ComFixture(0x8000) {}

    void SetUp() override
    {
        // Without the wrapper a fatal failure in the base class would end only its own SetUp, and
        // the steps below would go on without a usable fixture.
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        captured([&] { ASSERT_EQ(0, ruk::dll::register_dinput_module()); });
        // Needs the registration above: the descriptor is fetched by module id, and the table and
        // the load depend on it.
        descriptor = win32_get_builtin(dinput::module_id);
        table = descriptor->table;
        module = load(descriptor);
        ASSERT_NE(nullptr, module);
        // Pushes move down from here, so the stack and the buffer at 0x7000 share the space
        // between the two offsets.
        thread_get_cpu(thread)->esp = guest(block + 0x7F00);
    }

    // A new IDirectInputA object with one reference.
    uint32_t direct_input()
    {
        uint32_t object = 0;
        captured([&] { object = dinput::create_IDirectInputA_context(); });
        // The reference is added here and not by the creator; it is the one the caller ends up
        // holding.
        com_addref(object);
        return object;
    }
    // A device of the object made by its CreateDevice.
    uint32_t device(const guid& type)
    {
        const uint32_t out = word_slot();
        uint32_t result = 0;
        const uint32_t di = direct_input();
        captured([&] { result = api("IDirectInputA::CreateDevice", {di, put(type), out, 0}); });
        EXPECT_EQ(DI_OK, result);
        // A failed CreateDevice is recorded but does not end the test here, so the callers that
        // need the device compare the pointer with 0.
        return word(out);
    }
    // A guest DIDATAFORMAT with `count` objects of one GUID (NULL: none) after it.
    uint32_t format(uint32_t flags, uint32_t data_size, uint32_t count, const guid* type)
    {
        // The GUID is stored before `next_text` is read, so the format starts after whatever space
        // `put` has taken. The objects share this one copy.
        const uint32_t pguid = type != nullptr ? put(*type) : 0;
        const uint32_t at = next_text;
        // The header is 24 bytes, six 32-bit fields, and its last field is the guest address of
        // the object array placed right behind it.
        auto* f = reinterpret_cast<guest_didataformat*>(block + at);
        *f = {24, 16, flags, data_size, count, guest(block + at + 24)};
        auto* objects = reinterpret_cast<guest_diobjectdataformat*>(block + at + 24);
        for (uint32_t i = 0; i < count; ++i) {
            // Object i reports to byte i of the data and carries its instance number from bit 8
            // up: for i = 2 the type is DIDFT_BUTTON | 0x200.
            objects[i] = {pguid, i, DIDFT_BUTTON | (i << 8), 0};
        }
        // Moves past the header and the array so that the next format or text does not overwrite
        // them; with 4 objects that is 24 + 64 = 88 bytes.
        next_text += 24 + 16 * count;
        return guest(block + at);
    }

    const builtin_module_descriptor* descriptor = nullptr;
    module_context* module = nullptr;
};

} // namespace

TEST_F(Dinput, FortySevenRowsInOrder)
{
    EXPECT_EQ(std::u16string(u"dinput.dll"), std::u16string(descriptor->name));
    EXPECT_EQ(uint64_t{7} << 48, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    // One entry more than the 47 rows, for the null-name end of the table: 48 * 32 = 1536 bytes.
    EXPECT_EQ(48u * 32u, descriptor->table_size);
    ASSERT_EQ(47u, std::size(DINPUT_ROWS));
    uint32_t bound = 0;
    for (size_t i = 0; i < std::size(DINPUT_ROWS); ++i) {
        const export_row& row = descriptor->table[i];
        // A null name here would mean that the table ended early, so the test stops before
        // comparing it.
        ASSERT_NE(nullptr, row.export_name) << i;
        EXPECT_STREQ(DINPUT_ROWS[i].name, row.export_name) << i;
        EXPECT_STREQ("dinput", row.dll_name);
        EXPECT_EQ(0xFFFF, row.ordinal);
        // The sign of the expected count decides: 0 or more needs a function, -1 needs a null one.
        EXPECT_EQ(DINPUT_ROWS[i].arguments >= 0, row.function != nullptr) << row.export_name;
        bound += row.function != nullptr ? 1 : 0;
    }
    EXPECT_EQ(22u, bound);
    EXPECT_EQ(nullptr, descriptor->table[47].export_name);
}

// Each bound row pops its arguments and `this` while it refuses: a forged object (0) or
// null pointers.
TEST_F(Dinput, BoundRowsPopTheirArgumentsAndRefuseForgedObjects)
{
    for (const row_case& row : DINPUT_ROWS) {
        if (row.arguments < 0) {
            continue;
        }
        SCOPED_TRACE(row.name);
        // Word 0 is `this` for a method row, so the zeros make a null object there and null
        // pointers for the plain exports.
        std::vector<uint32_t> words(static_cast<size_t>(row.arguments), 0);
        if (std::strcmp(row.name, "DirectInputCreateA") == 0 || std::strcmp(row.name, "DirectInputCreateEx") == 0) {
            // 0x0700 is a version the create functions accept, so they go on to refuse the null
            // output pointer; 0x0800 would throw instead.
            words[1] = 0x0700;
        }
        uint32_t popped = 0;
        captured([&] { popped = call(row.name, words); });
        EXPECT_EQ(4u * (words.size() + 1), popped);
        const bool count_row = std::strstr(row.name, "::AddRef") != nullptr || std::strstr(row.name, "::Release");
        // 21 is the length of "IDirectInputFactory::". Those rows are held to their pop only, with
        // CreateInstance as the exception; the others must also return the parameter error, or 0
        // where the result is a count.
        if (std::strncmp(row.name, "IDirectInputFactory::", 21) != 0 || std::strstr(row.name, "CreateInstance")) {
            EXPECT_EQ(count_row ? 0u : DIERR_INVALIDPARAM, cpu.eax);
        }
    }
}

TEST_F(Dinput, KeyboardAndMouseReadWithoutInput)
{
    const uint32_t keyboard = device(GUID_SysKeyboard);
    const uint32_t mouse = device(GUID_SysMouse);
    ASSERT_NE(0u, keyboard);
    ASSERT_NE(0u, mouse);
    const uint32_t data = guest(block + 0x7000);
    // Filling with 0x55 first shows that the zeros below are written by GetDeviceState and are not
    // left over.
    std::memset(block + 0x7000, 0x55, 256);
    EXPECT_EQ(DI_OK, api("IDirectInputDeviceA::GetDeviceState", {keyboard, 256, data}));
    for (uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(0, block[0x7000 + i]) << i;
    }
    // The default mouse format: DIMOUSESTATE, 16 bytes; a second reading of an unmoved pointer gives 0, 0.
    EXPECT_EQ(DI_OK, api("IDirectInputDeviceA::GetDeviceState", {mouse, 16, data}));
    // The buffer is filled again so that the second reading, and not the first, has to supply all
    // 16 zero bytes.
    std::memset(block + 0x7000, 0x55, 16);
    EXPECT_EQ(DI_OK, api("IDirectInputDeviceA::GetDeviceState", {mouse, 16, data}));
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(0, block[0x7000 + i]) << i;
    }
    // A format whose objects lie past the data size writes nothing outside it.
    const uint32_t far = format(DIDF_RELAXIS, 8, 4, nullptr);
    // Skips the 24-byte header to reach the object array through a host pointer, so that the
    // offsets can be changed before the format is set.
    auto* far_objects = reinterpret_cast<guest_diobjectdataformat*>(host<uint8_t>(far) + 24);
    // With a data size of 8 the last usable offset is 7, so 8 is the first one outside.
    far_objects[0].dwOfs = 8;
    // The largest offset, for which adding a field size in 32 bits would wrap round to a small
    // number and pass a simple range check.
    far_objects[1].dwOfs = 0xFFFFFFFF;
    EXPECT_EQ(DI_OK, api("IDirectInputDeviceA::SetDataFormat", {mouse, far}));
    std::memset(block + 0x7000, 0x55, 16);
    // The size passed is now 8 and matches the new format's data size, where the default format
    // needed 16.
    EXPECT_EQ(DI_OK, api("IDirectInputDeviceA::GetDeviceState", {mouse, 8, data}));
    EXPECT_EQ(0, block[0x7000]);
    // Byte 8 is where the first object points, so its untouched 0x55 shows that the object was
    // skipped.
    EXPECT_EQ(0x55, block[0x7008]);
    // The device data of the keyboard: nothing changed, nothing given; a short buffer pointer is refused.
    const uint32_t in_out = word_slot();
    *host<uint32_t>(in_out) = 4;
    EXPECT_EQ(DI_OK, api("IDirectInputDeviceA::GetDeviceData", {keyboard, 16, data, in_out, 0}));
    EXPECT_EQ(0u, word(in_out));
    // The device's only reference came from CreateDevice, so this count is 0.
    EXPECT_EQ(0u, api("IDirectInputDeviceA::Release", {keyboard}));
}

// The paths that stop after their [TODO] line.
TEST_F(Dinput, UnsupportedRequestsStopWithTheirLine)
{
    // A made-up GUID that is neither a device type nor an object type the module knows. It serves
    // both a data format and a CreateDevice call below, and the log prints it in lower case.
    const guid joystick = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct stop_case {
        const char* line;
        std::function<void()> call;
    };
    // Objects, devices and formats are made once, ahead of the cases; the lambdas refer to these
    // locals and run inside this test.
    const uint32_t keyboard = device(GUID_SysKeyboard);
    const uint32_t mouse = device(GUID_SysMouse);
    const uint32_t di = direct_input();
    const uint32_t data = guest(block + 0x7000);
    const uint32_t out = word_slot();
    // Each of the four formats breaks one thing: absolute axes, an unknown object GUID, 255
    // objects where a keyboard has 256 keys, and a data size of 18, which is not a multiple of 4.
    const uint32_t absolute = format(DIDF_ABSAXIS, 16, 2, &GUID_XAxis);
    const uint32_t joystick_format = format(DIDF_RELAXIS, 16, 2, &joystick);
    const uint32_t short_keyboard = format(DIDF_RELAXIS, 256, 255, &GUID_Key);
    const uint32_t odd = format(DIDF_RELAXIS, 18, 2, &GUID_XAxis);
    const stop_case cases[] = {
        {"_DirectInputCreateA: [TODO] dwVersion=0x0800",
         [&] {
             call("DirectInputCreateA", {0, 0x0800, out, 0});
         }},
        {"_DirectInputCreateEx: [TODO] dwVersion=0x0800",
         [&] {
             call("DirectInputCreateEx", {0, 0x0800, 0, out, 0});
         }},
        {"_GetDeviceState: [TODO] cbData=255",
         [&] {
             // One byte short of the 256 that the keyboard reading in the test above succeeds
             // with.
             call("IDirectInputDeviceA::GetDeviceState", {keyboard, 255, data});
         }},
        {"_GetDeviceState: [TODO] cbData=20",
         [&] {
             // No format has been set on this mouse, so it still has its 16-byte default and 20
             // does not match.
             call("IDirectInputDeviceA::GetDeviceState", {mouse, 20, data});
         }},
        {"_SetDataFormat: [TODO] lpdf->dwFlags=0x00000001",
         [&] {
             call("IDirectInputDeviceA::SetDataFormat", {mouse, absolute});
         }},
        {"_SetDataFormat: [TODO] {deadbeef-0001-0002-03-04-05-06-07-08-09-0a}",
         [&] {
             call("IDirectInputDeviceA::SetDataFormat", {mouse, joystick_format});
         }},
        {"_SetDataFormat: [TODO] lpdf->dwNumObjs=255",
         [&] {
             call("IDirectInputDeviceA::SetDataFormat", {keyboard, short_keyboard});
         }},
        {"_SetDataFormat: [TODO] lpdf->dwDataSize=18",
         [&] {
             call("IDirectInputDeviceA::SetDataFormat", {mouse, odd});
         }},
        {"_CreateDevice: [TODO] pUnkOuter=0x00001234",
         [&] {
             call("IDirectInputA::CreateDevice", {di, put(GUID_SysMouse), out, 0x1234});
         }},
        {"_CreateDevice: [TODO] {deadbeef-0001-0002-03-04-05-06-07-08-09-0a}",
         [&] {
             // The outer object is null this time, so the call gets as far as the device GUID and
             // stops there.
             call("IDirectInputA::CreateDevice", {di, put(joystick), out, 0});
         }},
        {"_EnumDevices: [TODO] dwDevType=0x00000099",
         [&] {
             call("IDirectInputA::EnumDevices", {di, 0x99, 0x1000, 0, 0});
         }},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.line);
        vm_state_reset();
        // EXPECT_THROW catches the stop within the lambda, which lets `captured` return normally
        // with the log for the check below.
        const std::string log = captured([&] { EXPECT_THROW(c.call(), vm_fatal_exception); });
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    }
}

// The joystick type finds nothing and calls no callback, which need not be guest code.
TEST_F(Dinput, EnumDevicesFindsNoGameController)
{
    const uint32_t di = direct_input();
    uint32_t result = 0;
    const std::string log = captured([&] { result = api("IDirectInputA::EnumDevices", {di, 4, 0x1000, 0, 0}); });
    EXPECT_EQ(DI_OK, result);
    EXPECT_NE(std::string::npos, log.find("_EnumDevices: [TODO] dwDevType=0x00000004, dwFlags=0x00000000")) << log;
    // A null callback is refused with an error code, whereas the arbitrary value 0x1000 above was
    // accepted.
    EXPECT_EQ(DIERR_INVALIDPARAM, api("IDirectInputA::EnumDevices", {di, 0, 0, 0, 0}));
}

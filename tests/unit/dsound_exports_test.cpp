// The export table of dsound (134 rows and the end row) read back from its synthesised image:
// the twelve flat rows at their fixed ordinals 1 to 12, then the factory's, the DirectSound
// objects' and the sound buffer's rows in vtable order on the ordinals after them; which rows
// are bound; the bytes each bound thunk pops; a buffer method traced under its class; and the
// unbound rows ending the call with "Failed to call".
#include "export_table_support.h"

#include "dll/dll.h"
#include "dll/dll_module.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// GoogleTest takes ownership of the environment and runs its SetUp once, before the first test.
// That SetUp creates the g_process that ExportTableFixture::SetUp asserts on. The constant holds
// the result only so that the registration runs during static initialisation, before the tests
// start.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

// Each row with the words its SDK signature takes (`this` counted), -1 for no host function.
const expected_row DSOUND_ROWS[] = {
    {"DirectSoundCreate", 3},
    {"DirectSoundEnumerateA", 2},
    {"DirectSoundEnumerateW", -1},
    {"DllCanUnloadNow", -1},
    {"DllGetClassObject", 3},
    {"DirectSoundCaptureCreate", -1},
    {"DirectSoundCaptureEnumerateA", -1},
    {"DirectSoundCaptureEnumerateW", -1},
    {"GetDeviceID", -1},
    {"DirectSoundFullDuplexCreate", -1},
    {"DirectSoundCreate8", 3},
    {"DirectSoundCaptureCreate8", -1},
    {"IDirectSoundFactory::QueryInterface", 3},
    {"IDirectSoundFactory::AddRef", 1},
    {"IDirectSoundFactory::Release", 1},
    {"IDirectSoundFactory::CreateInstance", 4},
    {"IDirectSoundFactory::LockServer", 2},
    {"IDirectSound::QueryInterface", 3},
    {"IDirectSound::AddRef", 1},
    {"IDirectSound::Release", 1},
    {"IDirectSound::CreateSoundBuffer", 4},
    {"IDirectSound::GetCaps", 2},
    {"IDirectSound::DuplicateSoundBuffer", 3},
    {"IDirectSound::SetCooperativeLevel", 3},
    {"IDirectSound::Compact", 1},
    {"IDirectSound::GetSpeakerConfig", 2},
    {"IDirectSound::SetSpeakerConfig", 2},
    {"IDirectSound::Initialize", 2},
    {"IDirectSound8::QueryInterface", 3},
    {"IDirectSound8::AddRef", 1},
    {"IDirectSound8::Release", 1},
    {"IDirectSound8::CreateSoundBuffer", 4},
    {"IDirectSound8::GetCaps", 2},
    {"IDirectSound8::DuplicateSoundBuffer", 3},
    {"IDirectSound8::SetCooperativeLevel", 3},
    {"IDirectSound8::Compact", -1},
    {"IDirectSound8::GetSpeakerConfig", -1},
    {"IDirectSound8::SetSpeakerConfig", -1},
    {"IDirectSound8::Initialize", 2},
    {"IDirectSound8::VerifyCertification", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer::QueryInterface", 3},
    {"CDirectSoundBuffer::IDirectSoundBuffer::AddRef", 1},
    {"CDirectSoundBuffer::IDirectSoundBuffer::Release", 1},
    {"CDirectSoundBuffer::IDirectSoundBuffer::GetCaps", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::GetCurrentPosition", 3},
    {"CDirectSoundBuffer::IDirectSoundBuffer::GetFormat", 4},
    {"CDirectSoundBuffer::IDirectSoundBuffer::GetVolume", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::GetPan", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::GetFrequency", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::GetStatus", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::Initialize", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer::Lock", 8},
    {"CDirectSoundBuffer::IDirectSoundBuffer::Play", 4},
    {"CDirectSoundBuffer::IDirectSoundBuffer::SetCurrentPosition", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::SetFormat", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::SetVolume", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::SetPan", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::SetFrequency", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer::Stop", 1},
    {"CDirectSoundBuffer::IDirectSoundBuffer::Unlock", 5},
    {"CDirectSoundBuffer::IDirectSoundBuffer::Restore", 1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::QueryInterface", 3},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::AddRef", 1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::Release", 1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::GetCaps", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::GetCurrentPosition", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::GetFormat", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::GetVolume", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::GetPan", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::GetFrequency", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::GetStatus", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::Initialize", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::Lock", 8},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::Play", 4},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::SetCurrentPosition", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::SetFormat", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::SetVolume", 2},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::SetPan", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::SetFrequency", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::Stop", 1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::Unlock", 5},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::Restore", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::SetFX", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::AcquireResources", -1},
    {"CDirectSoundBuffer::IDirectSoundBuffer8::GetObjectInPath", -1},
    {"CDirectSoundBuffer::IDirectSoundNotify::QueryInterface", 3},
    {"CDirectSoundBuffer::IDirectSoundNotify::AddRef", 1},
    {"CDirectSoundBuffer::IDirectSoundNotify::Release", 1},
    {"CDirectSoundBuffer::IDirectSoundNotify::SetNotificationPositions", 3},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::QueryInterface", 3},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::AddRef", 1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::Release", 1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetAllParameters", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetConeAngles", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetConeOrientation", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetConeOutsideVolume", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetMaxDistance", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetMinDistance", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetMode", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetPosition", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::GetVelocity", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetAllParameters", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetConeAngles", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetConeOrientation", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetConeOutsideVolume", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetMaxDistance", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetMinDistance", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetMode", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetPosition", -1},
    {"CDirectSoundBuffer::IDirectSound3DBuffer::SetVelocity", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::QueryInterface", 3},
    {"CDirectSoundBuffer::IDirectSound3DListener::AddRef", 1},
    {"CDirectSoundBuffer::IDirectSound3DListener::Release", 1},
    {"CDirectSoundBuffer::IDirectSound3DListener::GetAllParameters", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::GetDistanceFactor", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::GetDopplerFactor", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::GetOrientation", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::GetPosition", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::GetRolloffFactor", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::GetVelocity", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::SetAllParameters", 3},
    {"CDirectSoundBuffer::IDirectSound3DListener::SetDistanceFactor", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::SetDopplerFactor", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::SetOrientation", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::SetPosition", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::SetRolloffFactor", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::SetVelocity", -1},
    {"CDirectSoundBuffer::IDirectSound3DListener::CommitDeferredSettings", -1},
    {"CDirectSoundBuffer::IKsPropertySet::QueryInterface", 3},
    {"CDirectSoundBuffer::IKsPropertySet::AddRef", 1},
    {"CDirectSoundBuffer::IKsPropertySet::Release", 1},
    {"CDirectSoundBuffer::IKsPropertySet::Get", -1},
    {"CDirectSoundBuffer::IKsPropertySet::Set", -1},
    {"CDirectSoundBuffer::IKsPropertySet::QuerySupport", -1},
};
// The end row is not listed above, so this is one less than the number of rows in the descriptor's
// table.
constexpr size_t ROW_COUNT = sizeof DSOUND_ROWS / sizeof DSOUND_ROWS[0];

// Gives each test a newly registered and newly built dsound image in `descriptor` and `module`.
// The guest process behind it is shared by the whole program, while the inherited TearDown empties
// the table of built-in modules again.
class DsoundExports : public ModuleExportFixture {
protected:
    void SetUp() override
    {
        // This has to come first: it sets the heap and base that load() builds the image with, and
        // it empties the table of built-in modules. Run after load(), it would drop the
        // registration just made.
        ModuleExportFixture::SetUp();
        // An ASSERT inside load() returns from load() only. The wrapper makes such a failure leave
        // SetUp as a fatal one too, and GoogleTest then skips the test body, so the tests can use
        // `descriptor` and `module` without a null check.
        ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_dsound_module, u"dsound.dll"));
    }
};

} // namespace

// Checks the table on both sides of the build: first the descriptor's own rows, then the export
// directory read back from the image made of them. An order changed by the build would show up
// only in the second half.
TEST_F(DsoundExports, TableHoldsTheRowsInOrder)
{
    // Checks the list in this test rather than the module: a row added or dropped here by mistake
    // stops the test before the comparisons that run up to ROW_COUNT.
    ASSERT_EQ(134u, ROW_COUNT);
    EXPECT_EQ(std::u16string(u"dsound.dll"), std::u16string(descriptor->name));
    // The 9 sits in the top 16 bits, giving 0x0009000000000000. The shared expect_descriptor
    // helper wants version 0, so the descriptor's fields are compared one by one here.
    EXPECT_EQ(uint64_t{9} << 48, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    // 134 rows and the end row at 32 bytes each: 135 * 32 = 4320.
    EXPECT_EQ(4320u, descriptor->table_size);
    // 73 is the number of entries above whose argument count is not -1; the other 61 must have a
    // null function. Binding another method means changing its entry above, this number and the
    // one in EachBoundThunkPopsItsArguments.
    expect_rows_in_order(DSOUND_ROWS, ROW_COUNT, "dsound", 73);
    // The flat rows carry their ordinals; the interface rows take 13 onwards in table order.
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        // Index 0 must hold ordinal 1 and index 11 ordinal 12. From index 12 on the row holds
        // 0xFFFF instead of a number, and the position it really gets is checked through the image
        // below.
        EXPECT_EQ(i < 12 ? i + 1 : 0xFFFFu, descriptor->table[i].ordinal) << DSOUND_ROWS[i].name;
    }
    const auto indexes = name_indexes(module);
    // The map keeps one entry for each name, so two exports sharing a name would make it smaller
    // than the table. Equal sizes therefore also show that the names are distinct.
    ASSERT_EQ(ROW_COUNT, indexes.size());
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        // The address-table index is the ordinal less one, so the factory's QueryInterface at
        // index 12 has ordinal 13. A name absent from the image makes at() throw, which fails the
        // test.
        EXPECT_EQ(i, indexes.at(DSOUND_ROWS[i].name)) << DSOUND_ROWS[i].name;
    }
    // By ordinal 1, 2, 5 and 11 the named exports.
    EXPECT_EQ(export_address(module, 0), export_address(module, "DirectSoundCreate"));
    // The number goes straight to the address table, while the string is searched for in the name
    // table first. Equal results tie the ordinal to the name; index 1 here is ordinal 2.
    EXPECT_EQ(export_address(module, 1), export_address(module, "DirectSoundEnumerateA"));
    EXPECT_EQ(export_address(module, 4), export_address(module, "DllGetClassObject"));
    EXPECT_EQ(export_address(module, 10), export_address(module, "DirectSoundCreate8"));
}

// The callee removes its own arguments, so a wrong count in a binding would leave the guest's
// stack shifted after the call. The test calls each bound export and measures how far ESP moved.
TEST_F(DsoundExports, EachBoundThunkPopsItsArguments)
{
    const auto indexes = name_indexes(module);
    uint32_t checked = 0;
    for (const expected_row& row : DSOUND_ROWS) {
        // Unbound rows have no function to return from, and their -1 cast to size_t would ask for
        // a huge vector.
        if (row.arguments < 0) {
            continue;
        }
        // Every word 0: the flat exports refuse the NULL out-pointers, the methods the NULL `this`.
        const std::vector<uint32_t> words(static_cast<size_t>(row.arguments), 0);
        // A fatal error inside the call is turned into a test failure naming the row and gives 0
        // here, so the loop goes on to the remaining rows.
        const uint32_t popped = run_export(row.name, export_address(module, indexes.at(row.name)), words);
        // The extra word is the return address that run() places below the arguments.
        // DirectSoundCreate with 3 words pops 16 bytes, and an AddRef with only `this` pops 8.
        EXPECT_EQ(4 * (static_cast<uint32_t>(row.arguments) + 1), popped) << row.name;
        ++checked;
    }
    // Shows that the loop did call the bound rows and did not pass by skipping them.
    EXPECT_EQ(73u, checked);
}

// Calls one buffer method with tracing on and looks for its line in the log, where the export's
// `::` separators become a dot after the class and an underscore before the method.
TEST_F(DsoundExports, BufferMethodsAreTracedUnderTheirClass)
{
    const uint32_t lock = export_address(module, "CDirectSoundBuffer::IDirectSoundBuffer::Lock");
    ruk::vm::dll_trace_set_switches(true, false);
    // run() is used instead of run_export(), which discards the log it captures. Lock's eight
    // words and the return address make 4 * 9 = 36 bytes. run() also presets EAX to 0xDEADDEAD, so
    // the result checked at the end must have been written by the call.
    std::string log = kernel32_test::captured([&] { EXPECT_EQ(36u, run(lock, std::vector<uint32_t>(8, 0))); });
    // The switches outlive this test's fixture, so they are turned off before the log is examined.
    ruk::vm::dll_trace_set_switches(false, false);
    EXPECT_NE(std::string::npos,
              log.find("CDirectSoundBuffer.IDirectSoundBuffer_Lock(00000000,00000000,00000000,00000000,00000000,"
                       "00000000,00000000,00000000)"))
        << log;
    // A forged `this`: DSERR_INVALIDPARAM.
    EXPECT_EQ(0x80070057u, cpu.eax);
}

// Tries five of the 61 unbound rows, taken from the flat exports, IDirectSound8 and two of the
// buffer's interfaces.
TEST_F(DsoundExports, UnboundRowsEndTheCall)
{
    for (const char* name : {"DirectSoundEnumerateW", "DirectSoundCaptureCreate", "IDirectSound8::GetSpeakerConfig",
                             "CDirectSoundBuffer::IDirectSoundBuffer::Initialize",
                             "CDirectSoundBuffer::IKsPropertySet::Get"}) {
        // Adds the row's name to failures whose own text shows only the fatal message.
        SCOPED_TRACE(name);
        // Only the first fatal message of a run is kept: each case starts afresh.
        vm_state_reset();
        // A name the image lacks gives address 0, which expect_failed_call rejects before running
        // anything. For the first name the message must contain "Failed to call
        // dsound.DirectSoundEnumerateW".
        expect_failed_call(export_address(module, name), "dsound", name);
    }
}

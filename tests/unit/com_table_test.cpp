// The COM tables and the typed `this`: a host payload found by the lookup that checks the
// pointer and freed exactly once (last Release or detach), after the type's release hook;
// a slot without body that ends in "Failed to call"; creation that refuses a table whose
// rows the module lacks; one vtable block per process and class interface; per-entry
// counts; forged pointers refused before the body runs; and a negative HRESULT of a
// module's DllGetClassObject or CreateInstance handed to the app by ole32.
#include "com_test_support.h"

#include "dll/ole32/ole32.h"
#include "vm/codegen/codegen.h"
#include "ruk/win32/dllmain.h"
#include "vm/vm.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace com_test;
using kernel32_test::captured;
namespace ole32 = ruk::dll::ole32;
using ruk::dll::guest_ptr;

namespace {

// The initializer runs before main, so the environment is registered before googletest starts the
// tests. Googletest owns the object and deletes it, so nothing here may.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What the hooks and bodies saw.
struct probe {
    uint32_t value = 0;
    int releases = 0;      // the type's release hook
    int frees = 0;         // the payload hook
    // Copy of frees taken by the release hook: -1 means the hook did not run, 0 that it ran before
    // the payload was freed, 1 that it came too late.
    int frees_at_release = -1;
};
// Raised on entry to both Peek bodies, so a test can tell a call refused before the body from one
// that failed inside it.
int body_runs = 0;

// The release hook receives a number and not the payload, so a test that wants the hook observed
// sets this to its probe before the last Release. With null the hook records nothing.
probe* last_released = nullptr;
void release_record(uint32_t)
{
    if (last_released != nullptr) {
        ++last_released->releases;
        last_released->frees_at_release = last_released->frees;
    }
}
// Only counts, because the probes are locals of the tests. A payload freed twice therefore shows
// as frees == 2 instead of damaging the heap.
void free_probe(void* payload)
{
    ++static_cast<probe*>(payload)->frees;
}
const com_impl_type probe_impl = {"probe", release_record, free_probe};

// Declared ahead because the body's signature names the type, while the table below takes the
// body's address as a template argument.
struct ITestPayload;
uint32_t ITestPayload_Peek(com_this<ITestPayload> thiz)
{
    ++body_runs;
    return thiz.payload<probe>()->value;
}
constexpr guid IID_ITestPayload = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
// The four slots are QueryInterface 0, AddRef 1, Release 2 and Peek 3, so Peek sits at byte 12 of
// the vtable. The slot number given must stay equal to the number of bodies listed.
struct ITestPayload : interface_table<ITestPayload, "comtest", "ITestPayload", IID_ITestPayload, 4,
                                      no_body<"QueryInterface">, shared_addref, shared_release,
                                      method<"Peek", &ITestPayload_Peek>> {};

// A two-interface class that counts per interface.
struct CTestTwo;
// Adds the index of the interface it was called through. ITestB is the second interface, index 1,
// so a probe value of 100 gives 101; a wrong entry would show in the result.
uint32_t CTestTwo_ITestB_Peek(com_this<CTestTwo> thiz)
{
    ++body_runs;
    return thiz.payload<probe>()->value + thiz->entry;
}
constexpr guid IID_ITestA = {0xAAAAAAAA, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr guid IID_ITestB = {0xBBBBBBBB, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};
// An object starts with one 32-byte entry per interface, ITestA at 0 and ITestB at 32, and the
// total count follows at 64. The tests below use these offsets directly, so adding or reordering
// interfaces breaks them.
struct CTestTwo
    : class_table<CTestTwo, "comtest", "CTestTwo", 8, &free_probe,
                  class_interface<"ITestA", IID_ITestA, 3, no_body<"QueryInterface">, shared_addref_entry,
                                  shared_release_entry>,
                  class_interface<"ITestB", IID_ITestB, 4, no_body<"QueryInterface">, shared_addref_entry,
                                  shared_release_entry, method<"Peek", &CTestTwo_ITestB_Peek>>> {};

// A table whose rows the module does not list.
constexpr guid IID_IMissing = {0xDDDDDDDD, 0, 0, {3, 3, 3, 3, 3, 3, 3, 3}};
// Has a complete info record but is left out of test_exports on purpose, so its row names cannot
// be resolved in the module.
struct IMissing : interface_table<IMissing, "comtest", "IMissing", IID_IMissing, 3, no_body<"QueryInterface">,
                                  shared_addref, shared_release> {};

// Slot addresses are looked up by row name in this list, so a table must be added here before its
// objects can be created. The end row has to stay last.
constexpr auto test_exports =
    ruk::dll::export_list(ITestPayload::rows, CTestTwo::rows, std::array{EXPORT_END(comtest)});
const builtin_module_descriptor test_descriptor = {u"comtest.dll", ruk::dll::module_entry_default, 0, nullptr,
                                                   sizeof test_exports, test_exports.data()};

// Two modules that serve classes of ole32's table and refuse them: dinput's
// DllGetClassObject fails, dsound's factory fails CreateInstance.
constexpr uint32_t CLASS_E_CLASSNOTAVAILABLE = 0x80040111;
constexpr guid CLSID_DirectInput = {0x25E609E0, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr guid CLSID_DirectSound = {0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Refuses whatever class is asked for and leaves the out pointer unwritten, so a cleared out word
// seen by the caller cannot come from here.
uint32_t _DllGetClassObject(guest_ptr<const guid>, guest_ptr<const guid>, guest_ptr<uint32_t>)
{
    return CLASS_E_CLASSNOTAVAILABLE;
}
const export_row refusing_exports[] = {
    EXPORT_STDCALL(dinput, DllGetClassObject),
    EXPORT_END(dinput),
};
const builtin_module_descriptor refusing_descriptor = {u"dinput.dll", ruk::dll::module_entry_default, 0, nullptr,
                                                       sizeof refusing_exports, refusing_exports};

struct ISoundFactory;
// Lets the class object be obtained and fails one step later, which takes ole32 down a different
// path than the dinput refusal does.
uint32_t ISoundFactory_CreateInstance(com_this<ISoundFactory>, uint32_t, guest_ptr<const guid>, guest_ptr<uint32_t>)
{
    return E_OUTOFMEMORY;
}
struct ISoundFactory : factory_table<ISoundFactory, "dsound", "ISoundFactory", &ISoundFactory_CreateInstance> {};
uint32_t sound_DllGetClassObject(guest_ptr<const guid>, guest_ptr<const guid>, guest_ptr<uint32_t> ppv)
{
    // Makes a new factory for each call without looking at the class or interface id. The caller
    // is guest code, so it gets the guest address and not the host pointer.
    com_factory_context* factory = com_factory_create(ISoundFactory::info);
    *ppv.get() = host_to_guest(ppv.memory_base(), factory);
    return S_OK;
}
// The row is spelled out because the host function's name differs from the exported one:
// _DllGetClassObject in this namespace already belongs to the dinput table.
constexpr auto sound_exports = ruk::dll::export_list(
    std::array{RUK_EXPORT_ROW(dsound, "DllGetClassObject", 0xFFFF, &sound_DllGetClassObject, stdcall_convention,
                              "dsound", "DllGetClassObject")},
    ISoundFactory::rows, std::array{EXPORT_END(dsound)});
const builtin_module_descriptor sound_descriptor = {u"dsound.dll", ruk::dll::module_entry_default, 0, nullptr,
                                                    sizeof sound_exports, sound_exports.data()};

class ComTable : public ComFixture {
protected:
    ComTable() : ComFixture(0x3000) {}

    void SetUp() override
    {
        // The last argument 0 keeps a path already set in the environment. The call precedes the
        // base SetUp so that the variable is in place for whatever is loaded there.
        setenv("PONDLE_OPMILL_PATH", PONDLE_BINARY_DIR "/libopmill.so", 0); // the run loop's handlers
        // An ASSERT that fails in a called function only leaves that function. The wrapper ends
        // this SetUp too, before it uses a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        module = load(&test_descriptor);
        ASSERT_NE(nullptr, module);
        // Both globals outlive a test. Without the reset, last_released would still point to a
        // local of a finished test and the hook would write through it.
        body_runs = 0;
        last_released = nullptr;
        // The stack grows down from here, leaving the low offsets of the block free for data the
        // tests place by hand, such as the context copy at 0x100.
        thread_get_cpu(thread)->esp = guest(block + 0x2F00);
    }

    // A live ITestPayload (count 1) on a record whose payload is `p`.
    uint32_t payload_object(probe* p)
    {
        // The record carries the payload and its hooks; the context created next is the interface
        // pointer the guest sees. Several contexts can share one record, each with a count of its
        // own.
        uint32_t impl = com_impl_create(probe_impl, 4, p);
        EXPECT_NE(0u, impl);
        com_context* context = nullptr;
        captured([&] { context = com_interface_create(ITestPayload::info, impl); });
        EXPECT_NE(nullptr, context);
        uint32_t address = guest(context);
        // A new context starts at count 0, so this AddRef supplies the one reference the caller
        // has to release.
        EXPECT_EQ(1u, com_addref(address));
        return address;
    }
    // Calls through the export row, so the pointer check on `thiz` runs as it does for the app. A
    // refused pointer gives E_POINTER in place of the probe's value.
    uint32_t peek(uint32_t thiz) { return api_in(test_exports.data(), "ITestPayload::Peek", {thiz}); }

    module_context* module = nullptr;
};

TEST_F(ComTable, PayloadIsFoundAndFreedOnceAfterTheReleaseHook)
{
    probe p;
    p.value = 0x1234;
    // Must be set before the last Release, which runs the hook.
    last_released = &p;
    uint32_t object = payload_object(&p);
    EXPECT_EQ(0x1234u, peek(object));
    // The count goes 1, 2, 1, 0 over these calls. The Release that returns 1 must free nothing;
    // the one that returns 0 runs both hooks.
    EXPECT_EQ(2u, api_in(test_exports.data(), "ITestPayload::AddRef", {object}));
    EXPECT_EQ(1u, api_in(test_exports.data(), "ITestPayload::Release", {object}));
    EXPECT_EQ(0, p.frees);
    EXPECT_EQ(0u, api_in(test_exports.data(), "ITestPayload::Release", {object}));
    EXPECT_EQ(1, p.releases);
    EXPECT_EQ(0, p.frees_at_release) << "the release hook runs before the payload goes";
    EXPECT_EQ(1, p.frees);
    // The object is gone: its rows refuse it, nothing is freed twice.
    const int runs = body_runs;
    std::string log = captured([&] {
        // Three ways to a dead object: a typed body answers E_POINTER, while the shared Release
        // answers count 0, both through its row and when called from the host.
        EXPECT_EQ(E_POINTER, peek(object));
        EXPECT_EQ(0u, api_in(test_exports.data(), "ITestPayload::Release", {object}));
        EXPECT_EQ(0u, com_release(object));
    });
    EXPECT_TRUE(contains(log, "invalid COM object")) << log;
    EXPECT_EQ(runs, body_runs);
    EXPECT_EQ(1, p.frees);
    EXPECT_EQ(1, p.releases);
}

TEST_F(ComTable, DetachFreesThePayloadsStillLive)
{
    // One payload for each state at detach: still referenced, already released, and held by a
    // class object that was never given a reference.
    probe kept, released, in_class;
    uint32_t first = payload_object(&kept);
    uint32_t second = payload_object(&released);
    EXPECT_EQ(0u, com_release(second));
    uint32_t two = 0;
    captured([&] { two = com_class_create(CTestTwo::info, &in_class); });
    ASSERT_NE(0u, two);
    EXPECT_EQ(1, released.frees);
    EXPECT_EQ(0, kept.frees);
    // Detach has to free the two live payloads whatever their counts are, and must leave alone the
    // one released earlier, whose frees stays 1.
    EXPECT_EQ(0, com_module_entry(nullptr, module, ruk::win32::DLL_PROCESS_DETACH));
    EXPECT_EQ(1, kept.frees);
    EXPECT_EQ(1, released.frees);
    EXPECT_EQ(1, in_class.frees);
    // The guest may still hold the pointer after detach. A late Release finds no object and must
    // not free the payload again.
    captured([&] { EXPECT_EQ(0u, com_release(first)); });
    EXPECT_EQ(1, kept.frees);
}

TEST_F(ComTable, SlotWithoutBodyEndsInFailedToCall)
{
    probe p;
    uint32_t object = payload_object(&p);
    // A slot declared without body still has a row and an address, so the vtable has no gap. The
    // failure comes only when the slot is called.
    const uint32_t slot = com_method_address(object, 0);
    EXPECT_EQ(module_get_proc_address(module, "ITestPayload::QueryInterface"), slot);
    EXPECT_EQ(module_get_proc_address(module, "ITestPayload::Peek"), com_method_address(object, 3));
    // Builds the frame of a stdcall method by hand: the return address at esp, here 0, and `this`
    // at esp + 4. The exception ends the run, so the return address is not used.
    uint32_t esp = guest(block + 0xE00);
    cpu_write_u32(&cpu, esp, 0);
    cpu_write_u32(&cpu, esp + 4, object);
    cpu.esp = esp;
    // Run as a plain host caller (no guest thread bound), so the fatal error reaches the test.
    thread_get_binding() = {nullptr, nullptr};
    captured([&] {
        EXPECT_THROW(codegen_run(process_get_codegen(process), &cpu, slot, 0xBADADD12), vm_fatal_exception);
    });
    // Bound again at once, so that the rest of the test and the teardown find the fixture's
    // thread.
    thread_get_binding() = {process, thread};
    EXPECT_TRUE(contains(vm_get_fatal_message(), "Failed to call comtest.ITestPayload::QueryInterface"))
        << vm_get_fatal_message();
}

TEST_F(ComTable, CreationRefusesATableWhoseRowsTheModuleLacks)
{
    probe p;
    uint32_t impl = com_impl_create(probe_impl, 4, &p);
    // Starts as a non-null value, so the nullptr below must have been returned by the creation and
    // is not just left over.
    com_context* context = reinterpret_cast<com_context*>(1);
    std::string log = captured([&] { context = com_interface_create(IMissing::info, impl); });
    EXPECT_EQ(nullptr, context);
    EXPECT_TRUE(contains(log, "failed to find IMissing::QueryInterface")) << log;
}

TEST_F(ComTable, OneVtableBlockPerClassInterface)
{
    probe p1, p2;
    uint32_t a = 0, b = 0;
    captured([&] {
        a = com_class_create(CTestTwo::info, &p1);
        b = com_class_create(CTestTwo::info, &p2);
    });
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    for (uint32_t k = 0; k < 2; ++k) {
        // Entry k lies 32 * k bytes into an object. Both objects must share the block for the same
        // interface, while the two interfaces of one object must not.
        EXPECT_EQ(host<com_interface_entry>(a + 32 * k)->vtable, host<com_interface_entry>(b + 32 * k)->vtable) << k;
    }
    EXPECT_NE(host<com_interface_entry>(a)->vtable, host<com_interface_entry>(a + 32)->vtable);
    const uint32_t vtable = host<com_interface_entry>(b + 32)->vtable;
    // Byte 12 is slot 3 of 4-byte slots, the first one after the three IUnknown methods.
    EXPECT_EQ(module_get_proc_address(module, "CTestTwo::ITestB::Peek"), word(vtable + 12));
    // The first object goes; the block the second one uses stays whole.
    EXPECT_EQ(1u, api_in(test_exports.data(), "CTestTwo::ITestA::AddRef", {a}));
    EXPECT_EQ(0u, api_in(test_exports.data(), "CTestTwo::ITestA::Release", {a}));
    // Proves that the first object is really gone, which gives the vtable checks after it their
    // meaning.
    EXPECT_EQ(1, p1.frees);
    EXPECT_EQ(module_get_proc_address(module, "CTestTwo::ITestB::Peek"), word(vtable + 12));
    EXPECT_EQ(module_get_proc_address(module, "CTestTwo::ITestA::Release"),
              word(host<com_interface_entry>(b)->vtable + 8));
    // The interface model copies the slots of the same per-process vtable into each context.
    probe q;
    uint32_t x = payload_object(&q);
    uint32_t y = payload_object(&q);
    // The slots follow the 24-byte context, and four slots of 4 bytes make the 16 bytes compared.
    EXPECT_EQ(0, std::memcmp(host<uint8_t>(x + 24), host<uint8_t>(y + 24), 16));
}

TEST_F(ComTable, EntriesCountForThemselves)
{
    probe p;
    p.value = 100;
    uint32_t object = 0;
    captured([&] { object = com_class_create(CTestTwo::info, &p); });
    ASSERT_NE(0u, object);
    const uint32_t a = object, b = object + 32;
    // The object's total count, behind its two 32-byte entries. It decides when the object dies;
    // the entry counts only supply what AddRef and Release return.
    const int32_t* total = host<int32_t>(object + 64);
    EXPECT_EQ(1u, api_in(test_exports.data(), "CTestTwo::ITestA::AddRef", {a}));
    EXPECT_EQ(1u, api_in(test_exports.data(), "CTestTwo::ITestB::AddRef", {b}));
    EXPECT_EQ(2u, api_in(test_exports.data(), "CTestTwo::ITestB::AddRef", {b}));
    // One reference through ITestA and two through ITestB: the returned counts are 1, 1 and 2,
    // while the total is 3.
    EXPECT_EQ(3, *total);
    EXPECT_EQ(1, host<com_interface_entry>(a)->count);
    EXPECT_EQ(2, host<com_interface_entry>(b)->count);
    EXPECT_EQ(101u, api_in(test_exports.data(), "CTestTwo::ITestB::Peek", {b}));
    EXPECT_EQ(1u, api_in(test_exports.data(), "CTestTwo::ITestB::Release", {b}));
    // ITestA reaches 0 here, yet the total is still 1, so the payload must survive until ITestB
    // gives up its last reference.
    EXPECT_EQ(0u, api_in(test_exports.data(), "CTestTwo::ITestA::Release", {a}));
    EXPECT_EQ(1, *total);
    EXPECT_EQ(0, p.frees);
    EXPECT_EQ(0u, api_in(test_exports.data(), "CTestTwo::ITestB::Release", {b}));
    EXPECT_EQ(1, p.frees);
}

TEST_F(ComTable, ForgedPointersAreRefusedBeforeTheBody)
{
    probe p;
    p.value = 7;
    uint32_t object = payload_object(&p);
    uint32_t two = 0;
    captured([&] { two = com_class_create(CTestTwo::info, &p); });
    ASSERT_NE(0u, two);
    // A byte copy of the live context elsewhere, an object of another table, the inside of
    // an object, a host address and nothing at all.
    std::memcpy(block + 0x100, host<uint8_t>(object), 40);
    // The copy covers the whole object, 24 bytes of context and 16 of slots. Its fields are all
    // valid and only its address is wrong, so checking the contents alone would accept it.
    const uint32_t copy = guest(block + 0x100);
    const uint32_t forged[] = {copy, two, two + 32, two + 4, object + 4, static_cast<uint32_t>(
                                                                             reinterpret_cast<uintptr_t>(block)),
                               outside(), 0};
    for (uint32_t pointer : forged) {
        std::string log = captured([&] { EXPECT_EQ(E_POINTER, peek(pointer)) << pointer; });
        EXPECT_TRUE(contains(log, "invalid COM object")) << pointer;
    }
    // An overwritten impl field, and an entry's back pointer moved.
    auto* context = host<com_context>(object);
    const uint64_t impl = context->impl;
    // The context itself is genuine here, but its impl field now points 8 bytes past the start of
    // the record.
    context->impl = impl + 8;
    captured([&] { EXPECT_EQ(E_POINTER, peek(object)); });
    context->impl = impl;
    auto* entry = host<com_interface_entry>(two + 32);
    // The back pointer of every entry holds the start of the object, `two`. The forged value names
    // the entry itself, an address inside the same live object, and must be refused too.
    entry->object = two + 32;
    captured([&] { EXPECT_EQ(E_POINTER, api_in(test_exports.data(), "CTestTwo::ITestB::Peek", {two + 32})); });
    // Covers all the refusals above at once: not one of them reached a body.
    EXPECT_EQ(0, body_runs);
    entry->object = two;
    // With the fields restored both objects work again, so a refusal does no lasting harm to them.
    // The results are 7, and 7 + 1 for entry index 1.
    EXPECT_EQ(7u, peek(object));
    EXPECT_EQ(8u, api_in(test_exports.data(), "CTestTwo::ITestB::Peek", {two + 32}));
    EXPECT_EQ(2, body_runs);
    // Host code goes through the same check.
    captured([&] { EXPECT_EQ(E_POINTER, invoke<&ITestPayload_Peek>(copy)); });
    EXPECT_EQ(7u, invoke<&ITestPayload_Peek>(object));
}

// ole32 hands a module's refusal to the app instead of stopping.
class ComRefusal : public ComTable {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComTable::SetUp());
        // Registration comes first because the lookup by module id below depends on it.
        captured([&] { ASSERT_EQ(0, ruk::dll::register_ole32_module()); });
        ole32_rows = win32_get_builtin(ole32::module_id)->table;
        load(win32_get_builtin(ole32::module_id));
        load(&refusing_descriptor);
        load(&sound_descriptor);
    }

    // Runs `body` on a host-callback thread of the process, the way host code calls guest code.
    void run(std::function<void()> body)
    {
        // Kept in a member because the thread's entry point is a plain function that receives only
        // one pointer, the fixture.
        work = std::move(body);
        thread_context* runner = thread_create_host(process, trampoline, this, 0x10000, process_get_icache(process));
        ASSERT_NE(nullptr, runner);
        thread_run(runner);
        // Makes the fixture's own thread the bound one again, whatever the run left in the
        // binding.
        thread_get_binding() = {process, thread};
    }
    static uint32_t trampoline(void* data)
    {
        static_cast<ComRefusal*>(data)->work();
        return 0;
    }

    const export_row* ole32_rows = nullptr;
    std::function<void()> work;
};

TEST_F(ComRefusal, NegativeResultsReachTheApp)
{
    // The three cases fail at different steps: the class object asked for directly, the class
    // object needed inside CoCreateInstance, and the factory's CreateInstance. Each result has its
    // top bit set, which marks a failed HRESULT.
    const struct {
        const char* api;
        guid clsid;
        uint32_t result;
    } cases[] = {
        {"CoGetClassObject", CLSID_DirectInput, CLASS_E_CLASSNOTAVAILABLE},
        {"CoCreateInstance", CLSID_DirectInput, CLASS_E_CLASSNOTAVAILABLE},
        {"CoCreateInstance", CLSID_DirectSound, E_OUTOFMEMORY},
    };
    size_t answered = 0; // a stop ends the thread before the count
    run([&] {
        for (const auto& c : cases) {
            const uint32_t out = word_slot();
            const bool get = std::strcmp(c.api, "CoGetClassObject") == 0;
            const uint32_t clsid = put(c.clsid);
            uint32_t result = 0;
            std::string log = captured([&] {
                // The two calls order their arguments differently: the class context 1 comes
                // second in CoGetClassObject and third in CoCreateInstance, where the 0 before it
                // is the outer object.
                result = get ? api_in(ole32_rows, c.api, {clsid, 1, 0, put(IID_IClassFactory), out})
                             : api_in(ole32_rows, c.api, {clsid, 0, 1, put(IID_IUnknown), out});
            });
            EXPECT_EQ(c.result, result) << c.api << log;
            // Neither module writes the out word on refusal, so the zero checked here has to come
            // from ole32.
            EXPECT_EQ(0u, word(out)) << c.api;
            ++answered;
        }
    });
    // Without this check a run that stopped early would pass, since the expectations inside the
    // loop would simply not be reached.
    EXPECT_EQ(std::size(cases), answered);
}

} // namespace

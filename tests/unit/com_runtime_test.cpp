// The COM object runtime: block layouts, guid_equal, the reference-count rules of the
// interface model (ole32's stream) and of the class model (wbemprox's locator), an
// interface-model class factory on a module of the test's own, and that a guest which
// overwrites an object's vtable, iid, impl or back-pointer field gets an error from its
// own calls and never steers the host.
#include "com_test_support.h"

#include "dll/ole32/ole32.h"
#include "dll/wbemprox/wbemprox.h"

#include <cstddef>
#include <cstring>
#include <string>

using namespace com_test;
using kernel32_test::captured;
namespace ole32 = ruk::dll::ole32;
namespace wbemprox = ruk::dll::wbemprox;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A module of the test's own with an interface-model factory "ITestFactory" and an interface "ITestThing" whose
// AddRef and Release are the shared bodies.
uint32_t test_module_id;
constexpr guid IID_ITestThing = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
struct ITestFactory : factory_table<ITestFactory, "comtest", "ITestFactory"> {};
struct ITestThing : interface_table<ITestThing, "comtest", "ITestThing", IID_ITestThing, 3, no_body<"QueryInterface">,
                                    shared_addref, shared_release> {};
constexpr auto test_exports =
    ruk::dll::export_list(ITestFactory::rows, ITestThing::rows, std::array{EXPORT_END(comtest)});
const com_interface& test_thing = ITestThing::info;
const com_impl_type test_thing_impl = {"test thing", nullptr};
const builtin_module_descriptor test_descriptor = {u"comtest.dll", ruk::dll::module_entry_default, 0, nullptr,
                                                   sizeof test_exports, test_exports.data()};
const com_interface& test_factory = ITestFactory::info;

class ComRuntime : public ComFixture {
protected:
    ComRuntime() : ComFixture(0x2000) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        captured([&] {
            ASSERT_EQ(0, ruk::dll::register_ole32_module());
            ASSERT_EQ(0, ruk::dll::register_wbemprox_module());
            ASSERT_EQ(0, win32_register_builtin(&test_descriptor, &test_module_id));
        });
        ole = load(win32_get_builtin(ole32::module_id));
        wbem = load(win32_get_builtin(wbemprox::module_id));
        test = load(win32_get_builtin(test_module_id));
    }

    // A new stream over a fresh 100-byte movable block: {interface pointer, HGLOBAL}.
    std::pair<uint32_t, uint32_t> new_stream()
    {
        uint32_t hglobal = ruk::dll::kernel32::_GlobalAlloc(0x2, 100);
        EXPECT_NE(0u, hglobal);
        com_context* stream = nullptr;
        captured([&] { stream = ole32::stream_create(hglobal, 1, 0); });
        EXPECT_NE(nullptr, stream);
        uint32_t address = guest(stream);
        EXPECT_EQ(1u, com_addref(address));
        return {address, hglobal};
    }

    module_context* ole = nullptr;
    module_context* wbem = nullptr;
    module_context* test = nullptr;
};

TEST(ComLayout, BlockSizesAndFieldOffsets)
{
    EXPECT_EQ(24u, sizeof(com_context));
    EXPECT_EQ(36u, sizeof(com_factory_context));
    EXPECT_EQ(32u, sizeof(com_interface_entry));
    EXPECT_EQ(8u, offsetof(com_context, iid));
    EXPECT_EQ(16u, offsetof(com_context, impl));
    EXPECT_EQ(16u, offsetof(com_factory_context, slots));
    EXPECT_EQ(8u, offsetof(com_interface_entry, iid));
    EXPECT_EQ(16u, offsetof(com_interface_entry, count));
    EXPECT_EQ(24u, offsetof(com_interface_entry, object));
    EXPECT_EQ(24u, sizeof(ole32::stream_object));
    EXPECT_EQ(16u, offsetof(ole32::stream_object, position));
}

TEST(ComLayout, GuidEqualComparesEveryField)
{
    const guid a = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_TRUE(guid_equal(&a, &a));
    for (int field = 0; field < 11; ++field) {
        guid b = a;
        if (field == 0) {
            b.data1 ^= 0x80000000u;
        } else if (field == 1) {
            b.data2 ^= 1;
        } else if (field == 2) {
            b.data3 ^= 0x8000;
        } else {
            b.data4[field - 3] ^= 0x40;
        }
        EXPECT_FALSE(guid_equal(&a, &b)) << field;
    }
    EXPECT_FALSE(guid_equal(&IID_IUnknown, &IID_IClassFactory));
}

TEST_F(ComRuntime, InterfaceRecordIsFilledFromTheRows)
{
    auto [stream, hglobal] = new_stream();
    auto* context = host<com_context>(stream);
    EXPECT_EQ(stream + 24, context->vtable);
    EXPECT_GE(process_block_size(process, context), 80); // 24 + 4 x 14
    const char* rows[] = {"IRukStream::QueryInterface", "IRukStream::Read", "IRukStream::Write", "IRukStream::Clone"};
    const uint32_t slots[] = {0, 3, 4, 13};
    for (int i = 0; i < 4; ++i) {
        uint32_t expected = module_get_proc_address(ole, rows[i]);
        EXPECT_NE(0xFFFFFFFFu, expected);
        EXPECT_EQ(expected, host<uint32_t>(context->vtable)[slots[i]]) << rows[i];
        EXPECT_EQ(expected, com_method_address(stream, slots[i]));
    }
    // The 8-byte fields hold numbers, never host addresses.
    ASSERT_NE(nullptr, com_iid_from_token(context->iid));
    EXPECT_EQ(0x0000000Cu, com_iid_from_token(context->iid)->data1);
    EXPECT_LT(context->impl, 0x100000000ull);
    EXPECT_EQ(0u, com_release(stream));
}

TEST_F(ComRuntime, InterfaceModelCounts)
{
    auto [first, hglobal] = new_stream();
    auto* context = host<com_context>(first);
    uint32_t impl = static_cast<uint32_t>(context->impl);
    auto* record = host<com_impl_record>(impl);
    EXPECT_EQ(1, context->ref_cnt);
    EXPECT_EQ(1, record->count);
    EXPECT_EQ(2u, com_addref(first));
    EXPECT_EQ(2, record->count);

    // A second interface pointer on the same object has its own count.
    com_context* second_context = nullptr;
    captured([&] { second_context = ole32::stream_create(0, 0, impl); });
    ASSERT_NE(nullptr, second_context);
    uint32_t second = guest(second_context);
    EXPECT_EQ(0, second_context->ref_cnt);
    EXPECT_EQ(1u, com_addref(second));
    EXPECT_EQ(3, record->count);

    EXPECT_EQ(1u, com_release(first));
    EXPECT_EQ(0u, com_release(first)); // the first com_context is gone, the impl stays
    EXPECT_EQ(1, record->count);
    EXPECT_NE(0u, ruk::dll::kernel32::_GlobalSize(hglobal));
    // Releasing through the freed pointer is an error, not a second free.
    std::string log = captured([&] { EXPECT_EQ(0u, com_release(first)); });
    EXPECT_TRUE(contains(log, "invalid COM object")) << log;
    EXPECT_EQ(1, record->count);

    // The last reference frees the impl, and with delete-on-release the global block.
    EXPECT_EQ(0u, com_release(second));
    captured([&] { EXPECT_EQ(0u, ruk::dll::kernel32::_GlobalSize(hglobal)); });
}

TEST_F(ComRuntime, OverwrittenInterfaceFieldsFailCleanly)
{
    auto [stream, hglobal] = new_stream();
    auto* context = host<com_context>(stream);
    const uint64_t saved_impl = context->impl;
    uint32_t other_block = guest(block);
    const uint64_t forged_impls[] = {
        reinterpret_cast<uint64_t>(block),         // a host address
        0xFFFFFFFFFFFFFFF0ull,                     // nothing at all
        other_block,                               // guest memory that is no impl
        static_cast<uint64_t>(stream),             // the context itself
    };
    for (uint64_t forged : forged_impls) {
        context->impl = forged;
        std::string log = captured([&] {
            EXPECT_EQ(0u, com_addref(stream));
            EXPECT_EQ(0u, com_release(stream));
            EXPECT_EQ(E_POINTER, invoke<&ole32::IRukStream_Read>(stream, {base, other_block}, 4, {}));
            EXPECT_EQ(E_POINTER, invoke<&ole32::IRukStream_Seek>(stream, 0, 0, 0, {}));
        });
        EXPECT_TRUE(contains(log, "invalid COM object")) << forged;
        EXPECT_EQ(1, context->ref_cnt);
    }
    context->impl = saved_impl;
    // The iid field is informational: a forged one changes nothing.
    context->iid = 0xDEADBEEFCAFEull;
    EXPECT_EQ(nullptr, com_iid_from_token(context->iid));
    EXPECT_EQ(2u, com_addref(stream));
    // A vtable word pointing nowhere: the slot lookup fails instead of reading outside.
    context->vtable = outside();
    captured([&] { EXPECT_EQ(0u, com_method_address(stream, 3)); });
    uint8_t bytes[4] = {};
    uint32_t done = 0;
    captured([&] { EXPECT_EQ(E_POINTER, ole32::istream_read(stream, bytes, 4, &done)); });
    context->vtable = stream + 24;
    EXPECT_EQ(1u, com_release(stream));
    EXPECT_EQ(0u, com_release(stream));
    // A pointer that never was an object.
    std::string log = captured([&] {
        EXPECT_EQ(0u, com_addref(other_block));
        EXPECT_EQ(0u, com_addref(outside()));
    });
    EXPECT_TRUE(contains(log, "invalid COM object")) << log;
}

TEST_F(ComRuntime, ClassModelCountsAndBackPointer)
{
    uint32_t locator = 0;
    captured([&] { locator = com_class_create(wbemprox::locator_class); });
    ASSERT_NE(0u, locator);
    auto* entry = host<com_interface_entry>(locator);
    EXPECT_EQ(static_cast<uint64_t>(locator), entry->object);
    EXPECT_EQ(module_get_proc_address(wbem, "CWbemLocator::IWbemLocator::ConnectServer"),
              host<uint32_t>(entry->vtable)[3]);
    ASSERT_NE(nullptr, com_iid_from_token(entry->iid));
    EXPECT_TRUE(guid_equal(&wbemprox::IID_IWbemLocator, com_iid_from_token(entry->iid)));
    int32_t* count = host<int32_t>(locator + 32);
    EXPECT_EQ(0, *count);
    EXPECT_EQ(1u, com_class_addref(locator));
    EXPECT_EQ(2u, com_class_addref(locator));
    EXPECT_EQ(1u, com_class_release(locator));

    // A forged back pointer (to other memory, or a host address) is refused.
    const uint64_t saved = entry->object;
    for (uint64_t forged : {uint64_t{guest(block)}, reinterpret_cast<uint64_t>(block), uint64_t{locator + 32}}) {
        entry->object = forged;
        std::string log = captured([&] {
            EXPECT_EQ(0u, com_class_addref(locator));
            EXPECT_EQ(0u, com_class_release(locator));
        });
        EXPECT_TRUE(contains(log, "invalid COM object")) << forged;
    }
    entry->object = saved;
    EXPECT_EQ(1, *count);
    // An overwritten vtable word does not change which blocks the last Release frees.
    entry->vtable = guest(block);
    EXPECT_EQ(0u, com_class_release(locator));
    captured([&] { EXPECT_EQ(0u, com_class_addref(locator)); });
}

TEST_F(ComRuntime, InterfaceModelFactory)
{
    com_factory_context* factory = nullptr;
    captured([&] { factory = com_factory_create(test_factory); });
    ASSERT_NE(nullptr, factory);
    uint32_t address = guest(factory);
    EXPECT_EQ(address + 16, factory->vtable);
    EXPECT_EQ(module_get_proc_address(test, "ITestFactory::LockServer"), factory->slots[4]);
    EXPECT_EQ(module_get_proc_address(test, "ITestFactory::CreateInstance"), factory->slots[3]);
    std::string log = captured([&] {
        EXPECT_EQ(2u, com_factory_addref(address));
        EXPECT_EQ(2u, com_factory_addref(address));
        EXPECT_EQ(1u, com_factory_release(address));
        EXPECT_EQ(0u, com_factory_lock_server(address, 1));
    });
    EXPECT_TRUE(contains(log, "_LockServer: [TODO] fLock=1")) << log;
    EXPECT_TRUE(contains(log, "_LockServer: [TODO] fLock=0")) << log;

    auto* iid = reinterpret_cast<guid*>(block);
    auto* out = reinterpret_cast<uint32_t*>(block + 16);
    *out = 0x12345678;
    *iid = {0x0000000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    EXPECT_EQ(E_NOINTERFACE, com_factory_query_interface(address, {base, guest(iid)}, {base, guest(out)}));
    EXPECT_EQ(0x12345678u, *out);
    *iid = IID_IClassFactory;
    captured([&] {
        EXPECT_EQ(S_OK, com_factory_query_interface(address, {base, guest(iid)}, {base, guest(out)}));
    });
    EXPECT_EQ(address, *out);
    // Not a factory: the call fails before reading anything of it.
    captured([&] {
        EXPECT_EQ(E_POINTER, com_factory_query_interface(guest(block), {base, guest(iid)}, {base, guest(out)}));
    });
}

} // namespace

// A row bound to a shared body (AddRef, Release, a factory's QueryInterface) refuses a live object of another
// interface or class than its own, as it refuses any bad pointer: count 0 or E_POINTER after the E line, and the
// object keeps its count. Its own objects it serves.
TEST_F(ComRuntime, SharedRowsRefuseObjectsOfAnotherKind)
{
    auto [stream, hglobal] = new_stream();
    (void)hglobal;
    uint32_t thing = 0;
    uint32_t locator = 0;
    captured([&] {
        const uint32_t impl = com_impl_create(test_thing_impl, 4);
        com_context* context = com_interface_create(test_thing, impl);
        ASSERT_NE(nullptr, context);
        thing = guest(context);
        locator = com_class_create(wbemprox::locator_class);
    });
    EXPECT_EQ(1u, com_addref(thing));
    EXPECT_EQ(1u, com_class_addref(locator));
    const export_row* ole_rows = win32_get_builtin(ole32::module_id)->table;
    const export_row* wbem_rows = win32_get_builtin(wbemprox::module_id)->table;
    const struct {
        const export_row* rows;
        const char* row;
        uint32_t thiz;
        uint32_t refusal;
    } cases[] = {
        {ole_rows, "IRukStream::Release", thing, 0},
        {ole_rows, "IRukStream::AddRef", locator, 0},
        {test_exports.data(), "ITestThing::Release", stream, 0},
        {test_exports.data(), "ITestFactory::Release", stream, 0},
        {wbem_rows, "CWbemLocator::IWbemLocator::Release", stream, 0},
        {wbem_rows, "CWbemLocatorFactory::IClassFactory::Release", locator, 0},
        {wbem_rows, "CWbemLocatorFactory::IClassFactory::QueryInterface", thing, E_POINTER},
    };
    const uint32_t iid = put(IID_IUnknown);
    const uint32_t out = word_slot();
    for (const auto& c : cases) {
        uint32_t result = 0xCCCCCCCC;
        const bool query = c.refusal == E_POINTER; // QueryInterface(riid, ppv)
        std::string log = captured([&] {
            result = query ? api_in(c.rows, c.row, {c.thiz, iid, out}) : api_in(c.rows, c.row, {c.thiz});
        });
        EXPECT_EQ(c.refusal, result) << c.row;
        EXPECT_TRUE(contains(log, "invalid COM object")) << c.row;
    }
    EXPECT_EQ(0xCCCCCCCCu, word(out)) << "nothing handed out";
    EXPECT_EQ(2u, com_addref(stream));
    EXPECT_EQ(2u, com_addref(thing));
    EXPECT_EQ(2u, com_class_addref(locator));
    EXPECT_EQ(1u, api_in(ole_rows, "IRukStream::Release", {stream}));
    EXPECT_EQ(1u, api_in(test_exports.data(), "ITestThing::Release", {thing}));
    EXPECT_EQ(1u, api_in(wbem_rows, "CWbemLocator::IWbemLocator::Release", {locator}));
}

// A process that detaches leaves no live object behind: what it held is no object for a
// later process in the same slot.
TEST_F(ComRuntime, DetachForgetsTheProcessObjects)
{
    auto [stream, hglobal] = new_stream();
    (void)hglobal;
    EXPECT_EQ(2u, com_addref(stream));
    EXPECT_EQ(0, com_module_entry(nullptr, ole, ruk::win32::DLL_PROCESS_ATTACH));
    EXPECT_EQ(3u, com_addref(stream));
    EXPECT_EQ(0, com_module_entry(nullptr, ole, ruk::win32::DLL_PROCESS_DETACH));
    std::string log = captured([&] { EXPECT_EQ(0u, com_addref(stream)); });
    EXPECT_TRUE(contains(log, "invalid COM object")) << log;
}

// wbemprox: its 10 rows in order, all bound, with the class model's trace names; the
// class factory from DllGetClassObject, the locator from its CreateInstance, their counts,
// and ConnectServer refusing every connection.
#include "com_test_support.h"

#include "dll/wbemprox/wbemprox.h"

#include <cstring>
#include <string>
#include <vector>

using namespace com_test;
using kernel32_test::captured;
namespace wbemprox = ruk::dll::wbemprox;

namespace {

// The initializer runs before main, which is early enough for gtest to set the environment up
// ahead of the first test. gtest owns the object and deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// Fixture that registers the module, fetches its descriptor and loads it, so that tests can call
// exports by name through the api helper and inspect the resulting guest objects word by word.
class Wbemprox : public ComFixture {
protected:
    Wbemprox() : ComFixture(0x2000) {}

    void SetUp() override
    {
        // A fatal assertion inside a called function only leaves that function; this wrapper also
        // stops this SetUp when the base one failed.
        ASSERT_NO_FATAL_FAILURE(ComFixture::SetUp());
        captured([&] { ASSERT_EQ(0, ruk::dll::register_wbemprox_module()); });
        descriptor = win32_get_builtin(wbemprox::module_id);
        table = descriptor->table;
        module = load(descriptor);
        ASSERT_NE(nullptr, module);
    }

    // The reference count sits 32 bytes into the guest object. Reading it directly checks the
    // count without an AddRef or Release that would change it.
    int32_t count_of(uint32_t object) { return static_cast<int32_t>(word(object + 32)); }

    // The factory of DllGetClassObject.
    uint32_t factory()
    {
        // DllGetClassObject writes the object's guest address into this slot. The caller receives
        // the factory with a count of 1 and owns that reference.
        uint32_t out = word_slot();
        EXPECT_EQ(S_OK, api("DllGetClassObject", {put(wbemprox::CLSID_WbemLocator), put(IID_IClassFactory), out}));
        return word(out);
    }

    const builtin_module_descriptor* descriptor = nullptr;
    module_context* module = nullptr;
};

TEST_F(Wbemprox, TenBoundRowsInOrder)
{
    EXPECT_EQ(std::u16string(u"wbemprox.dll"), std::u16string(descriptor->name));
    // 352 is eleven times 32, which fits the ten named rows plus the closing row.
    EXPECT_EQ(352u, descriptor->table_size);
    const char* expected[] = {
        "DllGetClassObject",
        "CWbemLocatorFactory::IClassFactory::QueryInterface",
        "CWbemLocatorFactory::IClassFactory::AddRef",
        "CWbemLocatorFactory::IClassFactory::Release",
        "CWbemLocatorFactory::IClassFactory::CreateInstance",
        "CWbemLocatorFactory::IClassFactory::LockServer",
        "CWbemLocator::IWbemLocator::QueryInterface",
        "CWbemLocator::IWbemLocator::AddRef",
        "CWbemLocator::IWbemLocator::Release",
        "CWbemLocator::IWbemLocator::ConnectServer",
    };
    const export_row* r = descriptor->table;
    for (const char* name : expected) {
        // Must be fatal: a table that ends early would otherwise be walked past its closing row.
        ASSERT_NE(nullptr, r->export_name);
        EXPECT_STREQ(name, r->export_name);
        EXPECT_STREQ("wbemprox", r->dll_name);
        EXPECT_EQ(0xFFFF, r->ordinal);
        EXPECT_NE(nullptr, r->function) << name;
        ++r;
    }
    // A null name closes the table, so an added eleventh export fails here.
    EXPECT_EQ(nullptr, r->export_name);
}

TEST_F(Wbemprox, FactoryAndLocatorCounts)
{
    uint32_t f = 0;
    captured([&] { f = factory(); });
    ASSERT_NE(0u, f);
    EXPECT_EQ(1, count_of(f));
    // The first word of a COM object is the address of its method table. Entries are 4 bytes wide
    // and CreateInstance follows QueryInterface, AddRef and Release, so it is found at 3 * 4 = 12.
    uint32_t vtable = word(f);
    EXPECT_EQ(module_get_proc_address(module, "CWbemLocatorFactory::IClassFactory::CreateInstance"), word(vtable + 12));

    // The factory's QueryInterface for IUnknown hands out the factory and raises its count;
    // another IID leaves the out pointer alone.
    uint32_t out = word_slot();
    EXPECT_EQ(S_OK, api("CWbemLocatorFactory::IClassFactory::QueryInterface", {f, put(IID_IUnknown), out}));
    EXPECT_EQ(f, word(out));
    EXPECT_EQ(2, count_of(f));
    uint32_t untouched = word_slot();
    EXPECT_EQ(E_NOINTERFACE,
              api("CWbemLocatorFactory::IClassFactory::QueryInterface", {f, put(wbemprox::IID_IWbemLocator), untouched}));
    // A fresh slot holds 0xCCCCCCCC, so the unchanged pattern proves that nothing was written, not
    // even a null.
    EXPECT_EQ(0xCCCCCCCCu, word(untouched));
    captured([&] {
        EXPECT_EQ(S_OK, api("CWbemLocatorFactory::IClassFactory::LockServer", {f, 1}));
        EXPECT_EQ(S_OK, api("CWbemLocatorFactory::IClassFactory::LockServer", {f, 0}));
    });
    // LockServer leaves the object's own count alone in both directions.
    EXPECT_EQ(2, count_of(f));

    uint32_t locator_out = word_slot();
    captured([&] {
        EXPECT_EQ(S_OK, api("CWbemLocatorFactory::IClassFactory::CreateInstance",
                            {f, 0, put(wbemprox::IID_IWbemLocator), locator_out}));
    });
    uint32_t locator = word(locator_out);
    EXPECT_EQ(1, count_of(locator));
    // The locator has a count of its own and takes no reference on the factory, so the factory can
    // be released first and the locator goes on working.
    EXPECT_EQ(2, count_of(f));
    // Two releases answer the two references held: the one from factory() and the one from
    // QueryInterface.
    EXPECT_EQ(1u, api("CWbemLocatorFactory::IClassFactory::Release", {f}));
    EXPECT_EQ(0u, api("CWbemLocatorFactory::IClassFactory::Release", {f}));

    EXPECT_EQ(2u, api("CWbemLocator::IWbemLocator::AddRef", {locator}));
    uint32_t ns = word_slot();
    std::string log = captured([&] {
        // The object comes first, then seven zero arguments, then the out pointer for the
        // namespace.
        EXPECT_EQ(E_NOTIMPL, api("CWbemLocator::IWbemLocator::ConnectServer", {locator, 0, 0, 0, 0, 0, 0, 0, ns}));
    });
    EXPECT_NE(std::string::npos, log.find("_ConnectServer: [STUB] return E_NOTIMPL")) << log;
    EXPECT_EQ(0xCCCCCCCCu, word(ns));
    EXPECT_EQ(1u, api("CWbemLocator::IWbemLocator::Release", {locator}));
    EXPECT_EQ(0u, api("CWbemLocator::IWbemLocator::Release", {locator}));
    // Both are gone: further calls through them are refused.
    log = captured([&] {
        EXPECT_EQ(0u, api("CWbemLocator::IWbemLocator::AddRef", {locator}));
        EXPECT_EQ(0u, api("CWbemLocatorFactory::IClassFactory::AddRef", {f}));
    });
    EXPECT_NE(std::string::npos, log.find("invalid COM object")) << log;
}

TEST_F(Wbemprox, MethodsOnForeignPointersFail)
{
    // A locator method called on the factory, and on memory that is no object.
    uint32_t f = 0;
    captured([&] { f = factory(); });
    uint32_t out = word_slot();
    std::string log = captured([&] {
        // The factory is a live object, but of the other class, so being a valid COM object is not
        // enough for a locator method.
        EXPECT_EQ(E_POINTER, api("CWbemLocator::IWbemLocator::QueryInterface", {f, put(wbemprox::IID_IWbemLocator), out}));
        EXPECT_EQ(E_POINTER, api("CWbemLocatorFactory::IClassFactory::CreateInstance",
                                 {guest(block), 0, put(wbemprox::IID_IWbemLocator), out}));
        EXPECT_EQ(E_POINTER, api("CWbemLocatorFactory::IClassFactory::QueryInterface",
                                 {outside(), put(IID_IUnknown), out}));
    });
    EXPECT_NE(std::string::npos, log.find("invalid COM object")) << log;
    EXPECT_EQ(0xCCCCCCCCu, word(out));
    // The refused calls took no reference.
    EXPECT_EQ(1, count_of(f));
}

TEST_F(Wbemprox, ClassMethodsTraceUnderTheClassName)
{
    uint32_t f = 0;
    // Created before tracing is switched on, so the log below holds the AddRef call alone.
    captured([&] { f = factory(); });
    dll_trace_set_switches(true, false);
    std::string log = captured([&] { api("CWbemLocatorFactory::IClassFactory::AddRef", {f}); });
    // The switches outlive this test and are turned off again so that later logs stay free of
    // trace lines.
    dll_trace_set_switches(false, false);
    // The trace name turns the first "::" of the export name into a dot and the second into an
    // underscore.
    EXPECT_NE(std::string::npos, log.find("CWbemLocatorFactory.IClassFactory_AddRef(")) << log;
}

} // namespace

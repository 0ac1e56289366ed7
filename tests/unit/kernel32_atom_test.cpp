// kernel32 global atoms: string atoms from 0xC000, case-sensitive names, integer atoms given
// as "#n" or as a value below 0x10000, the A and W forms sharing one table, and delete.
#include "kernel32_test_support.h"

#include "vm/win32/atom.h"

#include <cstring>

using namespace ruk::vm;
namespace k32 = ruk::dll::kernel32;
using kernel32_test::captured;

namespace {

// Checks the global atom calls mostly by calling the C++ functions directly, with one call through
// the guest thunk. The fixture empties the atom table around each test, so the first string atom
// is 0xC000 and the numbers can be written out. Names are copied into guest memory by text and
// wide, which return the guest pointers the functions take.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

class Kernel32Atom : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Atom() : Kernel32Fixture(0x1000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        win32_atoms_reset();
    }
    void TearDown() override
    {
        // Leaves no names behind for other tests of the same program.
        win32_atoms_reset();
        Kernel32Fixture::TearDown();
    }

    // Hands out 16 slots of 0x40 bytes in turn, so a name may have up to 63 characters and its
    // slot is reused after 16 further calls. The counter is shared with wide, whose slots start at
    // 0x800 and hold up to 31 units.
    ruk::dll::guest_ptr<const char> text(const char* value)
    {
        char* place = reinterpret_cast<char*>(block + 0x40 * (next++ % 16));
        std::strcpy(place, value);
        return {base, guest(place)};
    }
    ruk::dll::guest_ptr<const char16_t> wide(const char16_t* value)
    {
        auto* place = reinterpret_cast<char16_t*>(block + 0x800 + 0x40 * (next++ % 16));
        std::memcpy(place, value, (std::char_traits<char16_t>::length(value) + 1) * 2);
        return {base, guest(place)};
    }

    uint32_t next = 0;
};

} // namespace

TEST_F(Kernel32Atom, StringAtomsAreSharedAndCaseSensitive)
{
    const uint32_t foo = k32::_GlobalAddAtomA(text("Foo"));
    EXPECT_EQ(0xC000u, foo);
    EXPECT_EQ(foo, k32::_GlobalAddAtomA(text("Foo")));
    EXPECT_EQ(foo, k32::_GlobalAddAtomW(wide(u"Foo")));
    // The second argument of the Ex forms has no effect on the atom returned.
    EXPECT_EQ(foo, k32::_GlobalAddAtomExA(text("Foo"), 0x1234));
    const uint32_t lower = k32::_GlobalAddAtomExW(wide(u"foo"), 0);
    EXPECT_EQ(0xC001u, lower);
    EXPECT_EQ(foo, k32::_GlobalFindAtomA(text("Foo")));
    EXPECT_EQ(lower, k32::_GlobalFindAtomA(text("foo")));
    EXPECT_EQ(0u, k32::_GlobalFindAtomA(text("never")));
    // Through the thunk: one argument, the atom zero-extended.
    EXPECT_EQ(8u, call("GlobalFindAtomA", {text("Foo").address()}));
    EXPECT_EQ(0xC000u, cpu.eax);
}

TEST_F(Kernel32Atom, IntegerAtoms)
{
    EXPECT_EQ(100u, k32::_GlobalAddAtomA(text("#100")));
    EXPECT_EQ(100u, k32::_GlobalFindAtomA(text("#100")));
    // A value below 0x10000 is the integer itself, never read as a pointer.
    EXPECT_EQ(200u, k32::_GlobalAddAtomA({base, 200}));
    EXPECT_EQ(200u, k32::_GlobalFindAtomA({base, 200}));
    EXPECT_EQ(300u, k32::_GlobalAddAtomW({base, 300}));
    // 0xC000 is where string atoms begin, so it is refused as an integer atom with 0.
    EXPECT_EQ(0u, k32::_GlobalAddAtomA({base, 0xC000}));
    // No string atom was used up.
    EXPECT_EQ(0xC000u, k32::_GlobalAddAtomA(text("first")));
}

// Adding a name twice does not count references: one delete is enough to remove it. Deleting an
// atom that is no longer there, or atom 0, is a fatal error.
TEST_F(Kernel32Atom, DeleteRemovesTheNameAtOnce)
{
    const uint32_t atom = k32::_GlobalAddAtomA(text("gone"));
    EXPECT_EQ(atom, k32::_GlobalAddAtomA(text("gone")));
    EXPECT_EQ(0u, k32::_GlobalDeleteAtom(atom));
    EXPECT_EQ(0u, k32::_GlobalFindAtomA(text("gone")));
    captured([&] { EXPECT_THROW(k32::_GlobalDeleteAtom(atom), vm_fatal_exception); });
    captured([&] { EXPECT_THROW(k32::_GlobalDeleteAtom(0), vm_fatal_exception); });
}

TEST_F(Kernel32Atom, UnreadableNames)
{
    captured([&] { EXPECT_EQ(0u, k32::_GlobalAddAtomA({base, outside()})); });
    EXPECT_EQ(998u, last_error());
    // Cleared so that the second 998 (ERROR_NOACCESS) can come only from the find call.
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(0u, k32::_GlobalFindAtomA({base, outside()})); });
    EXPECT_EQ(998u, last_error());
}

// The registry changes an app makes survive it: saved at RegFlushKey and when the process
// detaches, read back over the app's user.reg at the next start; a save that fails keeps
// the file saved before; a saved file that is not a registry file is set aside.
#include "advapi32_test_support.h"

#include <gmock/gmock.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace ruk::vm;
using namespace advapi32_test;
using testing::HasSubstr;
using testing::Not;

namespace {

namespace adv = ruk::dll::advapi32;
namespace fsys = std::filesystem;

// Empty until fill has run. Only the attach and detach test uses it; the other tests save into the
// fixture's own folder.
std::string g_base; // the app folder behind the file layer

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("advapi32_persist_test") {}

protected:
    // Only notes the folder and puts no file in it, so the test that needs a user.reg there writes
    // and removes its own.
    void fill(const std::string& base) override { g_base = base; }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

// Reads in binary mode so that line ends are compared byte for byte. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string file_content(const fsys::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Each value has its own part in the tests: "keep" is first left alone, "change" gets another
// number, "drop" is deleted, "retype" turns from string to number, and the key "Gone" is removed
// whole. The array ends in a zero byte that is not part of the file text.
const char user_reg[] = "Windows Registry Editor Version 5.00\r\n"
                        "\r\n"
                        "[HKEY_CURRENT_USER\\Software\\App]\r\n"
                        "\"keep\"=\"k\"\r\n"
                        "\"change\"=dword:00000001\r\n"
                        "\"drop\"=\"x\"\r\n"
                        "\"retype\"=\"s\"\r\n"
                        "[HKEY_CURRENT_USER\\Software\\Gone]\r\n"
                        "\"v\"=dword:00000002\r\n";

// Gives each test a new folder to save in, so a file left by one test is never loaded by another.
class Advapi32Persist : public Advapi32Fixture {
protected:
    void SetUp() override
    {
        Advapi32Fixture::SetUp();
        std::string pattern = fsys::temp_directory_path().string() + "/advapi32_persist.XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
        // call.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code form does not throw, so the base TearDown below runs even if the folder
        // cannot be removed. Symbolic links are removed themselves and not followed.
        fsys::remove_all(folder, ignored);
        Advapi32Fixture::TearDown();
    }

    // A start of the VM as far as the registry goes: the store emptied, user.reg imported,
    // then the saved changes.
    int start(const std::string& user_file = user_reg)
    {
        int result = 0;
        // The order matters: the saved changes go in last so that they win over user.reg. Handles
        // from before the call belong to the emptied store, so the tests open their keys again
        // afterwards.
        last_log = kernel32_test::captured([&] {
            registry_reset();
            EXPECT_EQ(0, registry_import_buffer(user_file.data(), user_file.size()));
            result = registry_persist_start(folder.c_str());
        });
        // Hands back only the result of registry_persist_start; a failed import is reported by the
        // EXPECT inside.
        return result;
    }

    // Returns 0 when the key does not open, which no valid handle equals. Overwrites slot(0), so a
    // test must not keep anything there across the call.
    uint32_t open(const std::string& sub_key)
    {
        set_word(slot(0), 0);
        return quiet("RegOpenKeyExA", {HKCU, text(sub_key), 0, 0, slot(0)}) == 0 ? word(slot(0)) : 0;
    }
    // The value's type and its data as the A form gives them; type 0 when it is missing.
    std::pair<uint32_t, std::string> value(uint32_t key, const std::string& name)
    {
        set_word(slot(1), 0);
        // Goes in as the room in the buffer and comes back as the data's length. A value above
        // 0x400 bytes does not fit and would read as missing here.
        set_word(slot(2), 0x400);
        if (quiet("RegQueryValueExA", {key, text(name), 0, slot(1), buffer(0), slot(2)}) != 0) {
            return {0, ""};
        }
        // Built with an explicit length so that zero bytes stay in: the string "k" comes back as
        // two bytes, the letter and its terminator.
        return {word(slot(1)), std::string(reinterpret_cast<const char*>(host(buffer(0))), word(slot(2)))};
    }

    fsys::path saved() const { return fsys::path(folder) / REGISTRY_SAVE_FILE; }

    std::string folder;
};

// The number as it lies in memory, with the length given because most small numbers contain zero
// bytes: on a little-endian host 5 becomes 05 00 00 00.
std::string dword_bytes(uint32_t number)
{
    return std::string(reinterpret_cast<const char*>(&number), 4);
}

} // namespace

// Makes one change of each kind, flushes, then starts again with a user.reg that has itself
// changed, to see which side wins for each value.
TEST_F(Advapi32Persist, ChangesComeBackOverTheAppsUserReg)
{
    ASSERT_EQ(0, start());
    // A start alone writes nothing; the file first appears at the flush below.
    EXPECT_FALSE(fsys::exists(saved()));
    const uint32_t app = open("Software\\App");
    ASSERT_NE(0u, app);
    ASSERT_EQ(0u, set_dword(app, "change", 5));
    ASSERT_EQ(0u, quiet("RegDeleteValueA", {app, text("drop")}));
    ASSERT_EQ(0u, set_dword(app, "retype", 9));
    // The next user.reg still lists this key and the value "drop", so the saved file has to record
    // deletions and not just what is left.
    ASSERT_EQ(0u, quiet("RegDeleteKeyA", {HKCU, text("Software\\Gone")}));
    const uint32_t fresh = create(HKCU, "Software\\App\\New");
    ASSERT_NE(0u, fresh);
    // Line breaks, quotes and backslashes have a meaning of their own in registry file text, so
    // this value and the name below check that they are written and read back unharmed.
    ASSERT_EQ(0u, set_string(fresh, "lines", "one\r\ntwo \"quoted\" \\ end"));
    ASSERT_EQ(0u, set_string(fresh, "odd \"name\" \\", ""));
    // The empty name is the key's default value.
    ASSERT_EQ(0u, set_string(fresh, "", "default"));
    const uint8_t blob[] = {0, 1, 0xFE, 0xFF};
    std::memcpy(host(buffer(1)), blob, sizeof blob);
    ASSERT_EQ(0u, quiet("RegSetValueExA", {fresh, text("blob"), 0, adv::REG_BINARY, buffer(1), 4}));
    // Zero bytes of data with a null pointer is a valid value, and it must come back as present
    // and empty.
    ASSERT_EQ(0u, quiet("RegSetValueExA", {fresh, text("empty"), 0, adv::REG_BINARY, 0, 0}));
    // A key without any value has nothing but itself to be saved by.
    ASSERT_NE(0u, create(HKCU, "Software\\App\\Empty"));

    ASSERT_EQ(0u, quiet("RegFlushKey", {app}));
    EXPECT_TRUE(fsys::exists(saved()));
    // The temporary file must be gone once the save has succeeded.
    EXPECT_FALSE(fsys::exists(fsys::path(folder) / REGISTRY_SAVE_TEMPORARY));

    // The next start; the app's new user.reg still counts for what the app never changed.
    std::string next_user_reg = user_reg;
    // Finds the data and not the name: in "keep" the k is followed by another letter, so the first
    // match for quote, k, quote is the value.
    next_user_reg.replace(next_user_reg.find("\"k\""), 3, "\"k2\"");
    ASSERT_EQ(0, start(next_user_reg)) << last_log;
    const uint32_t again = open("Software\\App");
    ASSERT_NE(0u, again);
    // The length 3 takes in the literal's own terminator, because string data is stored with its
    // zero. The value follows the new user.reg since the app never set it.
    EXPECT_EQ(std::make_pair(adv::REG_SZ, std::string("k2", 3)), value(again, "keep"));
    EXPECT_EQ(std::make_pair(adv::REG_DWORD, dword_bytes(5)), value(again, "change"));
    EXPECT_EQ(0u, value(again, "drop").first);
    // The saved type replaces the one in user.reg, where this value is a string.
    EXPECT_EQ(std::make_pair(adv::REG_DWORD, dword_bytes(9)), value(again, "retype"));
    EXPECT_EQ(0u, open("Software\\Gone"));
    const uint32_t renewed = open("Software\\App\\New");
    ASSERT_NE(0u, renewed);
    // 23 characters and the terminator make 24.
    EXPECT_EQ(std::make_pair(adv::REG_SZ, std::string("one\r\ntwo \"quoted\" \\ end", 24)), value(renewed, "lines"));
    // One byte, the terminator: an empty string is not the same as the empty binary value below,
    // which has no bytes at all.
    EXPECT_EQ(std::make_pair(adv::REG_SZ, std::string("", 1)), value(renewed, "odd \"name\" \\"));
    EXPECT_EQ(std::make_pair(adv::REG_SZ, std::string("default", 8)), value(renewed, ""));
    EXPECT_EQ(std::make_pair(adv::REG_BINARY, std::string(reinterpret_cast<const char*>(blob), 4)),
              value(renewed, "blob"));
    EXPECT_EQ(std::make_pair(adv::REG_BINARY, std::string()), value(renewed, "empty"));
    EXPECT_NE(0u, open("Software\\App\\Empty"));

    // Saving the same state again gives the same file.
    const std::string first = file_content(saved());
    // The store was rebuilt from two files in between, so equal bytes mean the output depends on
    // the registry's contents and not on how they got there.
    ASSERT_EQ(0, registry_persist_save());
    EXPECT_EQ(first, file_content(saved()));
}

// Fails a save in two ways, first when the temporary file cannot be made and then when it cannot
// be written in full. Both times the earlier file must stay byte for byte.
TEST_F(Advapi32Persist, FailedSaveKeepsTheFileSavedBefore)
{
    ASSERT_EQ(0, start());
    const uint32_t app = open("Software\\App");
    ASSERT_EQ(0u, set_dword(app, "saved", 1));
    ASSERT_EQ(0u, quiet("RegFlushKey", {app}));
    const std::string before = file_content(saved());
    // Without this, a missing file would compare equal to another missing file below and the test
    // would prove nothing.
    ASSERT_FALSE(before.empty());

    // Something in the way of the temporary file (as root, a read-only folder would not
    // stop the write).
    const fsys::path blocker = fsys::path(folder) / REGISTRY_SAVE_TEMPORARY;
    fsys::create_directory(blocker);
    // The entry inside makes the folder non-empty, so a plain remove of the leftover cannot clear
    // it out of the way.
    fsys::create_directory(blocker / "inside");
    ASSERT_EQ(0u, set_dword(app, "lost", 2));
    // 1016 is ERROR_REGISTRY_IO_FAILED. The value set just above stays in the store, and a later
    // save must still write it.
    EXPECT_EQ(1016u, quiet("RegFlushKey", {app}));
    EXPECT_THAT(last_log, HasSubstr("failed to save the registry: cannot replace"));
    EXPECT_THAT(last_log, HasSubstr(REGISTRY_SAVE_TEMPORARY));
    EXPECT_EQ(before, file_content(saved()));
    fsys::remove_all(blocker);

    // A full disk: writes beyond the file size limit fail.
    std::vector<uint8_t> big(8192, 0x5A);
    // 8192 bytes of data cannot fit under the 4096 byte limit set below.
    std::memcpy(host(buffer(4)), big.data(), big.size());
    ASSERT_EQ(0u, quiet("RegSetValueExA", {app, text("big"), 0, adv::REG_BINARY, buffer(4), 8192}));
    struct rlimit old_limit {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 4096;
    // By default this signal ends the process. When it is ignored, the write beyond the limit
    // returns an error instead, which is what the save has to handle.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    int result = 0;
    last_log = kernel32_test::captured([&] { result = registry_persist_save(); });
    // The limit covers the whole process, so it is put back before anything is checked or
    // reported.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(-1, result);
    EXPECT_THAT(last_log, HasSubstr("failed to save the registry: cannot write"));
    EXPECT_EQ(before, file_content(saved()));
    // The blocker path is the temporary file's name, so this shows that the partly written file
    // was removed.
    EXPECT_FALSE(fsys::exists(blocker));

    // With room again, the next save holds everything.
    EXPECT_EQ(0u, quiet("RegFlushKey", {app}));
    EXPECT_NE(before, file_content(saved()));
    ASSERT_EQ(0, start());
    const uint32_t reloaded = open("Software\\App");
    EXPECT_EQ(std::make_pair(adv::REG_DWORD, dword_bytes(2)), value(reloaded, "lost"));
    set_word(slot(2), 0);
    // Asks only for the size, since 8192 bytes are more than the value helper's buffer takes.
    EXPECT_EQ(0u, quiet("RegQueryValueExA", {reloaded, text("big"), 0, 0, 0, slot(2)}));
    EXPECT_EQ(8192u, word(slot(2)));
}

// Unlike a folder that cannot be opened, a bad saved file does not end saving: the start returns
// -1, yet the next flush succeeds.
TEST_F(Advapi32Persist, SavedFileThatIsNotARegistryFileIsSetAside)
{
    {
        // The enclosing block closes the stream, so the bytes are in the file before start reads
        // it.
        std::ofstream out(saved(), std::ios::binary);
        out << "\xFF\xFEnot a registry file at all";
    }
    EXPECT_EQ(-1, start());
    EXPECT_THAT(last_log, HasSubstr("failed to load the saved registry"));
    // The bad file keeps its contents under a new name, which also frees the old name for the next
    // save.
    EXPECT_TRUE(fsys::exists(fsys::path(folder) / (std::string(REGISTRY_SAVE_FILE) + ".bad")));
    // The store holds what user.reg gave, and saving works.
    const uint32_t app = open("Software\\App");
    EXPECT_EQ(std::make_pair(adv::REG_SZ, std::string("k", 2)), value(app, "keep"));
    ASSERT_EQ(0u, set_dword(app, "n", 1));
    EXPECT_EQ(0u, quiet("RegFlushKey", {app}));
    EXPECT_TRUE(fsys::exists(saved()));
}

// A line that cannot be read is passed over and the start still returns 0; the lines around it
// take effect.
TEST_F(Advapi32Persist, SavedFileWithBadLinesKeepsItsGoodOnes)
{
    // The hex(1) data is a string in UTF-16: 6b 00, 33 00, 00 00 is "k3" with its terminator. "=-"
    // deletes a value, and a leading minus in the brackets deletes a key, here one that does not
    // exist.
    const std::string text_file = "Windows Registry Editor Version 5.00\r\n"
                                  "[HKEY_CURRENT_USER\\Software\\App]\r\n"
                                  "\"change\"=dword:zz\r\n"
                                  "\"keep\"=hex(1):6b,00,33,00,00,00\r\n"
                                  "\"retype\"=-\r\n"
                                  "[-HKEY_CURRENT_USER\\Software\\Nothing]\r\n"
                                  "[-]\r\n"
                                  "\"x\"=hex(1):zz\r\n";
    {
        std::ofstream out(saved(), std::ios::binary);
        out << text_file;
    }
    EXPECT_EQ(0, start());
    const uint32_t app = open("Software\\App");
    // The unreadable number leaves the 1 from user.reg in place.
    EXPECT_EQ(std::make_pair(adv::REG_DWORD, dword_bytes(1)), value(app, "change"));
    EXPECT_EQ(std::make_pair(adv::REG_SZ, std::string("k3", 3)), value(app, "keep"));
    EXPECT_EQ(0u, value(app, "retype").first);
}

// Drives the module's entry point, where reason 1 is process attach and 0 is process detach,
// instead of calling the save functions directly.
TEST_F(Advapi32Persist, ProcessAttachLoadsAndDetachSavesIntoTheAppsUserdata)
{
    const fsys::path userdata = fsys::path(g_base) / ".userdata";
    const fsys::path user_file = fsys::path(g_base) / "user.reg";
    {
        std::ofstream out(user_file, std::ios::binary);
        out << user_reg;
    }
    // Kept to show later that saving leaves the app's own file alone.
    const std::string user_before = file_content(user_file);
    registry_reset();
    kernel32_test::captured([] { EXPECT_EQ(0, registry_import(u"@:\\user.reg")); });

    // Attach starts from ".userdata"; a detach without changes writes nothing.
    kernel32_test::captured([&] { EXPECT_EQ(0, descriptor->entry(thread, nullptr, 1)); });
    EXPECT_TRUE(registry_persist_started());
    // Detach saves only when something has changed. The next detach, after a value is set, has to
    // write the file without another attach in between.
    kernel32_test::captured([&] { EXPECT_EQ(0, descriptor->entry(thread, nullptr, 0)); });
    EXPECT_FALSE(fsys::exists(userdata / REGISTRY_SAVE_FILE));

    const uint32_t app = open("Software\\App");
    ASSERT_EQ(0u, set_dword(app, "runs", 1));
    kernel32_test::captured([&] { EXPECT_EQ(0, descriptor->entry(thread, nullptr, 0)); });
    EXPECT_TRUE(fsys::exists(userdata / REGISTRY_SAVE_FILE));
    EXPECT_EQ(user_before, file_content(user_file)); // the app's own file is never written

    // The next run.
    registry_reset();
    kernel32_test::captured([&] {
        // user.reg comes first and the attach second, the same order as in start, so the saved
        // changes lie on top.
        EXPECT_EQ(0, registry_import(u"@:\\user.reg"));
        EXPECT_EQ(0, descriptor->entry(thread, nullptr, 1));
    });
    EXPECT_EQ(std::make_pair(adv::REG_DWORD, dword_bytes(1)), value(open("Software\\App"), "runs"));
    // These files are in the folder that all tests of this program share, which the fixture's
    // TearDown does not remove.
    fsys::remove(userdata / REGISTRY_SAVE_FILE);
    fsys::remove(user_file);
}

// Types without a text form of their own must be saved with their number. Otherwise they would
// come back as plain binary or be left out.
TEST_F(Advapi32Persist, ValuesOfOtherTypesComeBackWithTheirType)
{
    ASSERT_EQ(0, start());
    const uint32_t app = open("Software\\App");
    ASSERT_NE(0u, app);
    const uint8_t qword[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(host(buffer(1)), qword, sizeof qword);
    ASSERT_EQ(0u, quiet("RegSetValueExA", {app, text("q"), 0, 11, buffer(1), 8}));        // REG_QWORD
    // A type number with no name and an odd length of three bytes, so neither can be put right
    // from a known type.
    ASSERT_EQ(0u, quiet("RegSetValueExA", {app, text("odd"), 0, 0x12345678, buffer(1), 3}));
    ASSERT_EQ(0u, quiet("RegSetValueExA", {app, text("keep"), 0, 0, buffer(1), 0}));    // REG_NONE over a string
    ASSERT_EQ(0u, quiet("RegFlushKey", {app}));
    EXPECT_THAT(last_log, Not(HasSubstr("not saved")));

    ASSERT_EQ(0, start()) << last_log;
    const uint32_t again = open("Software\\App");
    EXPECT_EQ(std::make_pair(11u, std::string(reinterpret_cast<const char*>(qword), 8)), value(again, "q"));
    EXPECT_EQ(std::make_pair(0x12345678u, std::string(reinterpret_cast<const char*>(qword), 3)), value(again, "odd"));
    EXPECT_EQ(std::make_pair(0u, std::string()), value(again, "keep"));
}

// Only a finished save may count, so the next start throws the temporary file away and reads the
// complete one.
TEST_F(Advapi32Persist, AnUnfinishedSaveIsRemovedAtTheNextStart)
{
    ASSERT_EQ(0, start());
    const uint32_t app = open("Software\\App");
    ASSERT_EQ(0u, set_dword(app, "saved", 1));
    ASSERT_EQ(0u, quiet("RegFlushKey", {app}));
    const std::string before = file_content(saved());
    // A kill in the middle of the next save left its temporary file.
    const fsys::path temporary = fsys::path(folder) / REGISTRY_SAVE_TEMPORARY;
    {
        std::ofstream out(temporary, std::ios::binary);
        // Half of a real save is a file that starts correctly and breaks off, as an interrupted
        // write would leave it.
        out << before.substr(0, before.size() / 2);
    }
    ASSERT_EQ(0, start());
    EXPECT_FALSE(fsys::exists(temporary));
    EXPECT_THAT(last_log, HasSubstr("removed the unfinished registry save"));
    EXPECT_EQ(before, file_content(saved()));
    EXPECT_EQ(std::make_pair(adv::REG_DWORD, dword_bytes(1)), value(open("Software\\App"), "saved"));
}

// The link itself is refused, although it leads to a folder with a readable save file.
TEST_F(Advapi32Persist, AFolderThatIsALinkIsNeitherReadNorWritten)
{
    // The saved file in the link's target is not read, and nothing lands there.
    const fsys::path target = fsys::path(folder) / "elsewhere";
    fsys::create_directory(target);
    {
        std::ofstream out(target / REGISTRY_SAVE_FILE, std::ios::binary);
        out << "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\App]\r\n\"planted\"=dword:1\r\n";
    }
    const std::string planted = file_content(target / REGISTRY_SAVE_FILE);
    const fsys::path link = fsys::path(folder) / "userdata_link";
    fsys::create_directory_symlink(target, link);
    int result = 0;
    last_log = kernel32_test::captured([&] {
        // Repeats the steps of start, because that helper passes the fixture's folder and this
        // test needs the link.
        registry_reset();
        // The 1 taken off is the array's terminating zero.
        EXPECT_EQ(0, registry_import_buffer(user_reg, sizeof user_reg - 1));
        result = registry_persist_start(link.c_str());
    });
    EXPECT_EQ(-1, result);
    EXPECT_THAT(last_log, HasSubstr("cannot open the folder"));
    const uint32_t app = open("Software\\App");
    EXPECT_EQ(0u, value(app, "planted").first);
    ASSERT_EQ(0u, set_dword(app, "n", 1));
    // After a start that could not open its folder, a flush reports the failure instead of saving
    // somewhere else.
    EXPECT_EQ(1016u, quiet("RegFlushKey", {app}));
    EXPECT_EQ(planted, file_content(target / REGISTRY_SAVE_FILE));
    // Exactly one entry, the file put there above: neither a temporary file nor a set-aside copy
    // was added.
    EXPECT_EQ(1, std::distance(fsys::directory_iterator(target), fsys::directory_iterator()));
}

// Host paths stay beneath the app's folders on both back ends that keep files in host
// folders (the host-folder tree and the legacy image's drive folders): symbolic links that
// lead out are refused with EACCES for every operation, links that stay inside work, and
// the mount-time scans end on link loops and links to "/" with a small tree.
#include "fs_legacy_image.h"
#include "host_file_support.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_backend.h"
#include "vm/fs/host/host_beneath.h"
#include "vm/fs/host/host_fs_internal.h"
#include "vm/fs/legacy_image/vfs.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace vm = ruk::vm;
namespace libc = ruk::libc;
namespace fsys = std::filesystem;

namespace {

using host_file_support::get;
using host_file_support::put;

// The fixture's open compares the flags with exactly this value to decide whether to write, so a
// test that reads should pass READ and not another read-only combination.
constexpr uint32_t READ = vm::FS_O_RDONLY | vm::FS_O_BINARY;
constexpr uint32_t UPDATE = vm::FS_O_RDWR | vm::FS_O_BINARY;
constexpr uint32_t TRUNCATE = vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_TRUNC | vm::FS_O_BINARY;
constexpr uint32_t APPEND = vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_APPEND | vm::FS_O_BINARY;

// Converts unit by unit, which is right for the plain ASCII names used in these tests.
std::string narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// Everything below a folder, links listed as links and not followed.
std::set<std::string> snapshot(const std::string& folder)
{
    // Each entry joins path and content, so comparing two snapshots shows a file added, removed,
    // renamed or changed. A set makes the order of the directory walk irrelevant.
    std::set<std::string> names;
    for (const auto& entry : fsys::recursive_directory_iterator(folder)) {
        names.insert(entry.path().string() + "=" + (entry.is_regular_file() ? get(entry.path()) : ""));
    }
    return names;
}

// One of the two back ends, through its own entry points.
struct backend {
    // A table of plain functions lets the same tests run on both back ends. The legacy flag marks
    // where their behaviour differs: no append mode, and no drive C: overlay in ".userdata/c".
    const char* name;
    bool legacy;
    int (*open)(vm::fs_file*);
    int (*opendir)(vm::fs_dir*);
    int (*stat)(const char16_t*, vm::fs_stat*);
    int (*mkdir)(const char16_t*);
    int (*remove)(const char16_t*);
    int (*rename)(const char16_t*, const char16_t*);
    int (*rmdir)(const char16_t*);
};

const backend host_backend{"host", false, vm::host_open, vm::host_opendir, vm::host_stat, vm::host_mkdir,
                           vm::host_remove, vm::host_rename, vm::host_rmdir};
const backend legacy_backend{"legacy", true, vm::legacy_image_open, vm::legacy_image_opendir, vm::legacy_image_stat, vm::legacy_image_mkdir,
                             vm::legacy_image_remove, vm::legacy_image_rename, vm::legacy_image_rmdir};

class FsBeneathTest : public ::testing::TestWithParam<const backend*> {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(vm::memory_init(), 0);
    }

    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/fs_beneath_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        base = root + "/app";
        outside = root + "/outside";
        put(outside + "/secret.txt", "secret");
        put(outside + "/evil.dll", "MZ outside");
        fsys::create_directories(outside + "/sub");
        fsys::create_directories(base + "/.userdata/c");
        put(base + "/c/real/ok.txt", "ok");
        // The links cover an absolute folder, a climb by "..", an absolute file and a relative
        // file. A relative target counts from the link's own folder: "../.." in the app's "c" is
        // the test root, so c:/link_up/outside reaches the outside folder. The last link lies in
        // ".userdata/c", which the host back end shows as part of drive C:.
        link(outside, "/c/link_dir");
        link("../..", "/c/link_up");
        link(outside + "/secret.txt", "/c/link_file");
        link("../../outside/secret.txt", "/c/link_rel_file");
        link("real", "/c/inside_dir");
        link("real/ok.txt", "/c/inside_file");
        link(outside, "/.userdata/c/ud_link");
        ruk::platform::platform_set_paths_for_test(root.c_str(), base.c_str(), false, "");
    }

    void TearDown() override
    {
        // The forced walk is a setting of the whole process, so it is switched off before the next
        // test. The error code overload keeps a failed removal from throwing.
        vm::host_beneath_force_walk(false);
        vm::host_tree_clear();
        std::error_code ignored;
        fsys::remove_all(root, ignored);
    }

    void link(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(::symlink(target.c_str(), (base + name).c_str()), 0) << name;
    }

    void mount()
    {
        // The refusals logged during the mount are captured to keep the test output readable. The
        // checks inside are EXPECT because a fatal one would return with the capture still active.
        testing::internal::CaptureStderr();
        if (GetParam()->legacy) {
            fs_legacy_image_test::image_builder image;
            image.folder("C:/", 0);
            // The temporary stream closes at the end of this statement, so the image is complete
            // on disk before it is mounted.
            std::ofstream(base + "/rom.vfs", std::ios::binary) << image.build();
            EXPECT_EQ(vm::legacy_image_mount(base.c_str()), 0);
        } else {
            EXPECT_EQ(vm::host_fs_init(base.c_str()), 0);
        }
        testing::internal::GetCapturedStderr();
    }

    int open(const std::u16string& path, uint32_t flags, std::string* content = nullptr)
    {
        // The structure starts zeroed, which leaves the copied path terminated.
        vm::fs_file file{};
        std::copy(path.begin(), path.end(), file.path);
        file.flags = flags;
        int result = GetParam()->open(&file);
        if (result == 0) {
            // With a content pointer the file is read; otherwise any mode but READ writes one
            // byte. An escape that was wrongly allowed would thus change the outside file and show
            // in the snapshot. When the open fails, the content is left as it was.
            if (content != nullptr) {
                char buffer[256];
                int64_t got = file.ops->read(&file, buffer, sizeof buffer);
                content->assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
            } else if (flags != READ) {
                file.ops->write(&file, "X", 1);
            }
            file.ops->close(&file);
        }
        return result;
    }

    int list(const std::u16string& folder, std::set<std::string>* names = nullptr)
    {
        vm::fs_dir dir{};
        std::copy(folder.begin(), folder.end(), dir.path);
        int result = GetParam()->opendir(&dir);
        if (result == 0) {
            vm::fs_dirent entry;
            // A result other than 0 ends the listing. The handle has operations to call only after
            // a successful opendir, so a refused folder is neither read nor closed.
            while (dir.ops->read(&dir, &entry) == 0) {
                if (names != nullptr) {
                    names->insert(narrow(entry.name));
                }
            }
            dir.ops->close(&dir);
        }
        return result;
    }

    // Every operation on every way out: EACCES, and nothing outside changes.
    void expect_every_escape_refused()
    {
        const backend& b = *GetParam();
        const std::set<std::string> before = snapshot(outside);
        std::vector<std::u16string> files = {u"c:/link_dir/secret.txt", u"c:/link_up/outside/secret.txt",
                                             u"c:/link_file", u"c:/link_rel_file", u"c:/link_dir/evil.dll",
                                             u"c:/link_dir/new.txt"};
        if (!b.legacy) {
            files.push_back(u"c:/ud_link/secret.txt");
            files.push_back(u"c:/ud_link/new.txt");
        }
        testing::internal::CaptureStderr();
        for (const std::u16string& path : files) {
            // The new.txt names do not exist, so they are tried only with the modes that create a
            // file.
            const bool exists = path.find(u"new.txt") == std::u16string::npos;
            if (exists) {
                std::string content;
                // -13 is EACCES negated. A missing file gives -2 instead, so the check tells a
                // refusal from a path that was merely not found.
                EXPECT_EQ(open(path, READ, &content), -13) << b.name << " read " << narrow(path);
                EXPECT_EQ(content, "") << narrow(path);
                EXPECT_EQ(open(path, UPDATE), -13) << b.name << " update " << narrow(path);
                vm::fs_stat status{};
                EXPECT_EQ(b.stat(path.c_str(), &status), -13) << b.name << " stat " << narrow(path);
            }
            EXPECT_EQ(open(path, TRUNCATE), -13) << b.name << " create/truncate " << narrow(path);
            if (!b.legacy) { // the legacy back end has no append mode
                EXPECT_EQ(open(path, APPEND), -13) << b.name << " append " << narrow(path);
            }
        }
        for (const char16_t* folder : {u"c:/link_dir/", u"c:/link_up/outside/", u"c:/link_dir/sub/"}) {
            EXPECT_EQ(list(folder), -13) << b.name << " list " << narrow(folder);
        }
        EXPECT_EQ(b.mkdir(u"c:/link_dir/made"), -13) << b.name;
        EXPECT_EQ(b.mkdir(u"c:/link_up/outside/made"), -13) << b.name;
        EXPECT_EQ(b.remove(u"c:/link_dir/secret.txt"), -13) << b.name;
        EXPECT_EQ(b.rmdir(u"c:/link_dir/sub"), -13) << b.name;
        // A rename has two paths, and either may lead out: the first call would carry an outside
        // file in, the second an app file out.
        EXPECT_EQ(b.rename(u"c:/link_dir/secret.txt", u"c:/moved.txt"), -13) << b.name;
        EXPECT_EQ(b.rename(u"c:/real/ok.txt", u"c:/link_dir/stolen.txt"), -13) << b.name;
        if (!b.legacy) {
            EXPECT_EQ(b.mkdir(u"c:/ud_link/made"), -13) << b.name;
        }
        testing::internal::GetCapturedStderr();
        // The return codes alone do not show that nothing happened before the refusal; the
        // unchanged names and contents do.
        EXPECT_EQ(snapshot(outside), before) << b.name;
        EXPECT_EQ(vm::fs_win32_error(libc::GUEST_EACCES), 5u); // ERROR_ACCESS_DENIED
    }

    std::string root;
    std::string base;
    std::string outside;
};

TEST_P(FsBeneathTest, LinksThatLeadOutAreRefusedForEveryOperation)
{
    mount();
    expect_every_escape_refused();
}

TEST_P(FsBeneathTest, WithoutOpenat2TheWalkRefusesThemAsWell)
{
    mount();
    // Switched after the mount, so it is the file operations that take the walk; the scan at mount
    // time ran in the normal way.
    vm::host_beneath_force_walk(true);
    expect_every_escape_refused();
}

TEST_P(FsBeneathTest, LinksThatStayInsideWork)
{
    mount();
    std::string content;
    EXPECT_EQ(open(u"c:/inside_dir/ok.txt", READ, &content), 0);
    EXPECT_EQ(content, "ok");
    EXPECT_EQ(open(u"c:/inside_file", READ, &content), 0);
    EXPECT_EQ(content, "ok");
    vm::fs_stat status{};
    ASSERT_EQ(GetParam()->stat(u"c:/inside_file", &status), 0);
    // The status describes the target and not the link: a regular file of 2 bytes, the length of
    // "ok".
    EXPECT_EQ(status.mode & vm::FS_MODE_TYPE_MASK, vm::FS_MODE_REGULAR);
    EXPECT_EQ(status.size, 2u);
    std::set<std::string> names;
    EXPECT_EQ(list(u"c:/inside_dir/", &names), 0);
    EXPECT_EQ(names.count("ok.txt"), 1u);
    ASSERT_EQ(open(u"c:/inside_dir/ok.txt", UPDATE), 0);
    EXPECT_EQ(open(u"c:/inside_dir/ok.txt", READ, &content), 0);
    // UPDATE opens without truncating, so the single "X" replaces the first byte of "ok" and the
    // rest stays.
    EXPECT_EQ(content, "Xk");
}

TEST_P(FsBeneathTest, AppRootsThatAreLinksAreRefused)
{
    // ".userdata" leads out; drive Q:'s folder and user.reg are links that stay inside the
    // app folder. Neither is followed, whether or not the host has openat2.
    fsys::remove_all(base + "/.userdata");
    // The outside folder gets files with the names that the tests ask for below, so following the
    // ".userdata" link would find them and open them instead of failing for lack of a file.
    put(outside + "/ud/config.txt", "config of another app");
    put(outside + "/ud/c/saved.txt", "saved");
    ASSERT_EQ(::symlink((outside + "/ud").c_str(), (base + "/.userdata").c_str()), 0);
    link("c/real", "/q");
    link("c/real/ok.txt", "/user.reg");
    // A real file, so the report must leave it out while it names the three links.
    put(base + "/config.txt", "cmd_line=\"C:\\GAME.EXE\"");
    testing::internal::CaptureStderr();
    vm::host_beneath_report_linked_roots(base.c_str());
    const std::string log = testing::internal::GetCapturedStderr();
    for (const char* name : {"/.userdata\" is a symbolic link: refused", "/q\" is a symbolic link: refused",
                             "/user.reg\" is a symbolic link: refused"}) {
        EXPECT_NE(log.find(name), std::string::npos) << name << "\n" << log;
    }
    EXPECT_EQ(log.find("config.txt"), std::string::npos) << log;
    mount();
    const backend& b = *GetParam();
    const std::set<std::string> before = snapshot(outside);
    for (const bool walk : {false, true}) {
        vm::host_beneath_force_walk(walk);
        testing::internal::CaptureStderr();
        std::string content;
        // This link stays inside the app and is refused all the same: a drive folder itself may
        // not be a link, whereas links further down that stay inside do work.
        EXPECT_EQ(open(u"q:/ok.txt", READ, &content), -13) << b.name << walk;
        EXPECT_EQ(open(u"@:/user.reg", READ, &content), -13) << b.name << walk;
        EXPECT_EQ(open(u"@:/config.txt", READ, &content), -13) << b.name << walk; // its copy would be outside
        EXPECT_EQ(content, "") << b.name << walk;
        EXPECT_EQ(open(u"@:/stdout.txt", TRUNCATE), -13) << b.name << walk;
        EXPECT_EQ(open(u"@:/config.txt", UPDATE), -13) << b.name << walk;
        EXPECT_EQ(b.mkdir(u"@:/made"), -13) << b.name << walk;
        EXPECT_EQ(b.remove(u"@:/config.txt"), -13) << b.name << walk;
        if (!b.legacy) { // the legacy back end keeps drive C:'s changes in "c"
            EXPECT_EQ(open(u"c:/new.txt", TRUNCATE), -13) << b.name << walk;
            EXPECT_EQ(open(u"c:/saved.txt", READ, &content), -13) << b.name << walk;
        }
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(snapshot(outside), before) << b.name;
    // The app's own files must be unchanged too, since a refused write must not fall back to
    // changing the original in place.
    EXPECT_EQ(get(base + "/config.txt"), "cmd_line=\"C:\\GAME.EXE\"");
    EXPECT_EQ(get(base + "/c/real/ok.txt"), "ok");
}

// The back end's name becomes the last part of the test name, so a failure shows which one broke.
// googletest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, FsBeneathTest, ::testing::Values(&host_backend, &legacy_backend),
                         [](const auto& info) { return std::string(info.param->name); });

// The mount-time scans: a link to "/" and ten folders linked to each other every way.
class FsScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The other suite makes the same call, so when both run in one process it has to succeed a
        // second time.
        ASSERT_EQ(vm::memory_init(), 0);
    }

    void SetUp() override
    {
        char pattern[] = "/tmp/fs_scan_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        base = root + "/app";
        fsys::create_directories(base + "/.userdata");
        fsys::create_directories(base + "/c");
        ASSERT_EQ(::symlink("/", (base + "/c/link_root").c_str()), 0);
        for (int i = 0; i < 10; ++i) {
            const std::string folder = base + "/c/f" + std::to_string(i);
            put(folder + "/file.txt", "f");
            // Each folder links to the nine others, so paths such as f0/l1/l2/l0 never end. Even
            // without visiting a folder twice there are nearly ten million routes, so a scan
            // finishes quickly only if it enters each folder once.
            for (int j = 0; j < 10; ++j) {
                if (j != i) {
                    const std::string target = "../f" + std::to_string(j);
                    ASSERT_EQ(::symlink(target.c_str(), (folder + "/l" + std::to_string(j)).c_str()), 0);
                }
            }
        }
        ruk::platform::platform_set_paths_for_test(root.c_str(), base.c_str(), false, "");
    }

    void TearDown() override
    {
        vm::host_tree_clear();
        std::error_code ignored;
        // remove_all deletes links without following them, which is essential here because one of
        // them points to "/".
        fsys::remove_all(root, ignored);
    }

    // Counts the node itself and everything below it, following the first child and then its
    // siblings. The caller holds the tree lock meanwhile.
    static size_t count_nodes(const vm::host_node* node)
    {
        size_t count = 1;
        for (const vm::host_node* child = node->child; child != nullptr; child = child->next) {
            count += count_nodes(child);
        }
        return count;
    }

    std::string root;
    std::string base;
};

TEST_F(FsScanTest, HostTreeScanEndsSmallOnLinkLoopsAndLinksToRoot)
{
    testing::internal::CaptureStderr();
    ASSERT_EQ(vm::host_fs_init(base.c_str()), 0);
    testing::internal::GetCapturedStderr();
    vm::host_tree_lock();
    const vm::host_node* drive = vm::host_find_node(u"c:");
    ASSERT_NE(drive, nullptr);
    // The drive, ten folders with a file and nine links each; link_root is left out.
    EXPECT_EQ(count_nodes(drive), 1u + 10u * 11u);
    // The link is missing from the tree, yet asking for it below gives -13 and not -2: it is
    // reported as refused, not as absent.
    EXPECT_EQ(vm::host_find_node(u"c:/link_root"), nullptr);
    vm::host_tree_unlock();
    vm::fs_stat status{};
    EXPECT_EQ(vm::host_stat(u"c:/link_root", &status), -13);
    // A folder reached through a link inside is entered once, and its files still open
    // through every link to it.
    vm::fs_file file{};
    // The link l7 in f3 leads to f7, so this opens the file of f7 by a second route.
    const std::u16string path = u"c:/f3/l7/file.txt";
    std::copy(path.begin(), path.end(), file.path);
    file.flags = READ;
    ASSERT_EQ(vm::host_open(&file), 0);
    char byte = 0;
    EXPECT_EQ(file.ops->read(&file, &byte, 1), 1);
    EXPECT_EQ(byte, 'f');
    file.ops->close(&file);
}

TEST_F(FsScanTest, LegacyMergeEndsSmallOnLinkLoopsAndLinksToRoot)
{
    fs_legacy_image_test::image_builder image;
    // The image holds nothing but the drive's root, so all other entries on the disk come from
    // merging the app's "c" folder.
    image.folder("C:/", 0);
    std::ofstream(base + "/rom.vfs", std::ios::binary) << image.build();
    testing::internal::CaptureStderr();
    ASSERT_EQ(vm::legacy_image_mount(base.c_str()), 0);
    testing::internal::GetCapturedStderr();
    const vm::vdisk* disk = vm::vfs_get_context()->disk;
    ASSERT_NE(disk, nullptr);
    // The limit is 111: the drive, and for each of ten folders the folder itself, its file and
    // nine links. Only an upper bound is asked for here, where the host tree test wants the exact
    // number.
    EXPECT_LE(disk->count, 1u + 10u * 11u);
    vm::fs_stat status{};
    EXPECT_EQ(vm::legacy_image_stat(u"c:/link_root", &status), -13);
}

TEST_F(FsScanTest, HostTreeScanStopsAtItsDepthLimitWithAWarning)
{
    std::string folder = base + "/c";
    std::u16string guest = u"c:";
    std::u16string level65;
    for (int depth = 1; depth <= 70; ++depth) {
        folder += "/d";
        guest += u"/d";
        // Keeps the guest path with 65 folders below the drive, while the folders on disk go on to
        // 70.
        if (depth == 65) {
            level65 = guest;
        }
    }
    fsys::create_directories(folder);
    testing::internal::CaptureStderr();
    ASSERT_EQ(vm::host_fs_init(base.c_str()), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" W/"), std::string::npos) << log;
    EXPECT_NE(log.find("folders deep"), std::string::npos) << log;
    vm::fs_stat status{};
    // Level 65 is still found and level 66 is not, although it exists on disk: the scan leaves out
    // what lies deeper, and the warning in the log is the only sign of it.
    EXPECT_EQ(vm::host_stat(level65.c_str(), &status), 0);
    EXPECT_EQ(vm::host_stat((level65 + u"/d").c_str(), &status), -2);
}

} // namespace

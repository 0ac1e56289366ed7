// Installing an app package from a URL against a local HTTPS server (tests/support/
// https_server.py) with a certificate made for the run: the URL and file-name checks, the
// package checks, libcurl's failures, the certificate check, plain http only when allowed
// and then without credentials, cancelling, the size and stall limits and a redirection,
// and that the installed package is replaced only by a good download and that no temporary
// file is ever left in the apps folder.
#include "launcher/launcher_install.h"

#include "launcher/launcher_curl.h"

#include "vm/fs/zipfile/zipfile.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace ruk::launcher;
namespace fsys = std::filesystem;

namespace {

constexpr char kCaVariable[] = "PONDLE_INSTALL_CA_FILE";
constexpr char kAllowHttpVariable[] = "PONDLE_INSTALL_ALLOW_HTTP";
constexpr char kPackagePassword[] = "hunter2";
constexpr char kOldPackage[] = "the package installed before";

std::string read_file(const fsys::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fsys::path& path, const std::string& content)
{
    fsys::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Names in a folder, sorted.
std::vector<std::string> list_folder(const fsys::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fsys::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes a zip archive with the given entries; a non-empty password encrypts them.
void write_zip(const fsys::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
               const char* password = nullptr)
{
    fsys::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        if (password != nullptr) {
            ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, password),
                      0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

void set_variable(const char* name, const char* value)
{
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// libcurl's texts, from the library the install loads.
std::string curl_text(CURLcode code) { return curl_load()->easy_strerror(code); }
std::string curl_url_text(CURLUcode code) { return curl_load()->url_strerror(code); }

std::string text_or_none(const char* text) { return text != nullptr ? text : "(none)"; }

// Start-up does not load libcurl: the first install does (this test runs before any other
// of the program loads it).
TEST(LauncherCurl, LoadedByTheFirstInstallOnly)
{
    EXPECT_EQ(dlopen(CURL_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD), nullptr);
    ASSERT_NE(curl_load(), nullptr);
    void* loaded = dlopen(CURL_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded != nullptr) {
        dlclose(loaded);
    }
    curl_release();
}

class LauncherInstallTest : public ::testing::Test {
protected:
    // One server for the whole program: made before the first test, ended after the last.
    static void SetUpTestSuite()
    {
        std::string pattern = (fsys::temp_directory_path() / "pondle-install-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        top_ = pattern;
        const fsys::path served = top_ / "served";
        fsys::create_directories(served);

        // The server's certificate (the CA file of the tests) and an unrelated one.
        for (const char* name : {"server", "other"}) {
            std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                  " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                                  " -keyout '" + (top_ / (std::string(name) + "-key.pem")).string() +
                                  "' -out '" + (top_ / (std::string(name) + ".pem")).string() +
                                  "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << "openssl is needed: " << command;
        }

        // Packages; the same good package under the names the file-name checks accept.
        write_zip(served / "good" / "pkg.zip", {{"config.txt", "name=good\n"}, {"data.bin", std::string(50000, 'g')}});
        good_package_ = read_file(served / "good" / "pkg.zip");
        for (const char* name : {"pkg.ZIP", "my-app_1.zip", "abcdefghijklmnopqrstuvwxyz0.zip"}) {
            write_file(served / name, good_package_);
        }
        write_zip(served / "upper" / "pkg.zip", {{"CONFIG.TXT", "name=upper\n"}});
        write_zip(served / "nocfg" / "pkg.zip", {{"readme.txt", "no configuration\n"}});
        write_zip(served / "secret" / "pkg.zip", {{"config.txt", "name=secret\n"}}, kPackagePassword);
        write_file(served / "notzip" / "pkg.zip", "<html>this is not a zip archive</html>\n");

        StartServer(served);
    }

    static void StartServer(const fsys::path& served)
    {
        int output[2];
        ASSERT_EQ(pipe(output), 0);
        const std::string script = PONDLE_SOURCE_DIR "/tests/support/https_server.py";
        const std::string cert = (top_ / "server.pem").string();
        const std::string key = (top_ / "server-key.pem").string();
        const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        const pid_t test_program = getpid();
        server_ = fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) {
            // The server ends with the test program, even one that crashed or was killed.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test_program) {
                _exit(127);
            }
            dup2(output[1], STDOUT_FILENO);
            close(output[0]);
            close(output[1]);
            execlp(python, python, script.c_str(), served.c_str(), cert.c_str(), key.c_str(), "300",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(output[1]);
        std::string line;
        pollfd wait_for{output[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait_for, 1, 20000) == 1 && read(output[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(output[0]);
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &tls_port_, &plain_port_), 2)
            << "the test server did not start (python3 is needed)";
    }

    static void TearDownTestSuite()
    {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            int status = 0;
            waitpid(server_, &status, 0);
            server_ = -1;
        }
        std::error_code ignored;
        fsys::remove_all(top_, ignored);
    }

    void SetUp() override
    {
        ASSERT_GT(tls_port_, 0);
        ASSERT_NE(curl_load(), nullptr) << CURL_MISSING_TEXT;
        apps_ = top_ / ("apps-" + std::to_string(++folder_count_));
        fsys::create_directories(apps_);
        set_variable(kCaVariable, (top_ / "server.pem").c_str());
        set_variable(kAllowHttpVariable, nullptr);
        set_variable(ruk::vm::ZIP_FS_PASSWORD_VARIABLE, nullptr);
    }

    void TearDown() override
    {
        set_variable(INSTALL_SIZE_LIMIT_VARIABLE, nullptr);
        set_variable(INSTALL_STALL_LIMIT_VARIABLE, nullptr);
        set_variable(kCaVariable, nullptr);
        set_variable(kAllowHttpVariable, nullptr);
        set_variable(ruk::vm::ZIP_FS_PASSWORD_VARIABLE, nullptr);
        std::error_code ignored;
        fsys::remove_all(apps_, ignored);
    }

    static std::string Https(const std::string& path)
    {
        return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
    }
    static std::string Http(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
    }

    // A job as the Install dialog hands it over: open dialog, texts typed, progress at 0.
    std::unique_ptr<install_job> MakeJob(const std::string& url, const char* user = "", const char* password = "")
    {
        auto job = std::make_unique<install_job>();
        job->apps_root = apps_.string();
        std::snprintf(job->url, sizeof job->url, "%s", url.c_str());
        std::snprintf(job->user_name, sizeof job->user_name, "%s", user);
        std::snprintf(job->password, sizeof job->password, "%s", password);
        job->requested = true;
        return job;
    }

    // Runs one install with an old "pkg.zip" in place; the folder must then hold exactly
    // "pkg.zip": the new package when `expected` is null, else the old one untouched.
    void ExpectInstall(const std::string& url, const char* expected, const std::string& new_content,
                       const char* user = "", const char* password = "")
    {
        SCOPED_TRACE(url);
        write_file(apps_ / "pkg.zip", kOldPackage);
        auto job = MakeJob(url, user, password);
        const int result = install_thread(job.get());
        EXPECT_EQ(text_or_none(job->error.load()), text_or_none(expected));
        EXPECT_EQ(job->progress.load(), 1.0f);
        if (expected == nullptr) {
            EXPECT_EQ(result, 0);
        }
        EXPECT_EQ(list_folder(apps_), std::vector<std::string>{"pkg.zip"});
        EXPECT_EQ(read_file(apps_ / "pkg.zip"), expected == nullptr ? new_content : std::string(kOldPackage));
        EXPECT_EQ(job->file, nullptr);
        EXPECT_EQ(job->curl, nullptr);
    }

    static fsys::path top_;
    static pid_t server_;
    static int tls_port_;
    static int plain_port_;
    static std::string good_package_;
    static int folder_count_;
    fsys::path apps_;
};

fsys::path LauncherInstallTest::top_;
pid_t LauncherInstallTest::server_ = -1;
int LauncherInstallTest::tls_port_ = 0;
int LauncherInstallTest::plain_port_ = 0;
std::string LauncherInstallTest::good_package_;
int LauncherInstallTest::folder_count_ = 0;

TEST_F(LauncherInstallTest, UrlAndFileNameChecksInOrder)
{
    const std::string long31 = "abcdefghijklmnopqrstuvwxyz0.zip";
    const std::string long32 = "abcdefghijklmnopqrstuvwxyz01.zip";
    struct row {
        std::string url;
        const char* error; // null: accepted and installed under the URL's file name
    } rows[] = {
        {Https("/pkg.ZIP"), nullptr},
        {Https("/pkg.zip?x=1"), "Invalid extension"},
        {Https("/pkg"), "Invalid extension"},
        {"pkg.zip", "Invalid URL"},
        {Https("/" + long31), nullptr},
        {Https("/" + long32), "Too long filename"},
        {Https("/a..bcdefghijklmnopqrstuvwxyz01.zip"), "Too long filename"},
        {Https("/.a.zip"), "Invalid filename"},
        {Https("/a..zip"), "Invalid filename"},
        {Https("/a%20b.zip"), "Invalid filename"},
        {Https("/my-app_1.zip"), nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.url);
        auto job = MakeJob(r.url);
        job->error = "stale text";
        const int result = install_thread(job.get());
        EXPECT_EQ(text_or_none(job->error.load()), text_or_none(r.error));
        EXPECT_EQ(job->progress.load(), 1.0f);
        const std::string name = r.url.substr(r.url.rfind('/') + 1);
        if (r.error == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(list_folder(apps_), std::vector<std::string>{name});
            EXPECT_EQ(read_file(apps_ / name), good_package_);
            fsys::remove(apps_ / name);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(list_folder(apps_).empty());
        }
    }
}

TEST_F(LauncherInstallTest, ReplacesThePackageOnlyWithAGoodDownload)
{
    const std::string upper = read_file(top_ / "served" / "upper" / "pkg.zip");
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(tls_port_) + "/good/pkg.zip";
    struct row {
        std::string url;
        const char* user;
        const char* password;
        std::string error; // empty: installed
        std::string content;
    } rows[] = {
        {Https("/good/pkg.zip"), "", "", "", good_package_},
        {Https("/upper/pkg.zip"), "", "", "", upper},
        {Https("/auth/good/pkg.zip"), "user", "secret", "", good_package_},
        {Https("/notzip/pkg.zip"), "", "", "Invalid archive file", ""},
        {Https("/nocfg/pkg.zip"), "", "", "Failed to open \"config.txt\"", ""},
        {Https("/secret/pkg.zip"), "", "", "Failed to open \"config.txt\"", ""},
        {Https("/truncated/pkg.zip"), "", "", curl_text(CURLE_PARTIAL_FILE), ""},
        {Https("/halfway/pkg.zip"), "", "", curl_text(CURLE_RECV_ERROR), ""},
        {Https("/missing/pkg.zip"), "", "", curl_text(CURLE_HTTP_RETURNED_ERROR), ""},
        {Https("/auth/good/pkg.zip"), "nobody", "wrong", curl_text(CURLE_HTTP_RETURNED_ERROR), ""},
        {Http("/good/pkg.zip"), "", "", "Plain HTTP is not allowed", ""},
        {ftp, "", "", curl_text(CURLE_UNSUPPORTED_PROTOCOL), ""},
        {"https://127.0.0.1:" + std::to_string(tls_port_) + "/a b/pkg.zip", "", "",
         curl_url_text(CURLUE_BAD_PATH), ""},
    };
    for (const row& r : rows) {
        ExpectInstall(r.url, r.error.empty() ? nullptr : r.error.c_str(), r.content, r.user, r.password);
    }
}

TEST_F(LauncherInstallTest, PackagePasswordSettingOpensEncryptedPackages)
{
    const std::string secret = read_file(top_ / "served" / "secret" / "pkg.zip");
    set_variable(ruk::vm::ZIP_FS_PASSWORD_VARIABLE, "not the password");
    ExpectInstall(Https("/secret/pkg.zip"), "Failed to open \"config.txt\"", "");
    set_variable(ruk::vm::ZIP_FS_PASSWORD_VARIABLE, kPackagePassword);
    ExpectInstall(Https("/secret/pkg.zip"), nullptr, secret);
}

TEST_F(LauncherInstallTest, ServerCertificateAndNameAreChecked)
{
    const std::string refused = curl_text(CURLE_PEER_FAILED_VERIFICATION);
    // Not signed by the CA file.
    set_variable(kCaVariable, (top_ / "other.pem").c_str());
    ExpectInstall(Https("/good/pkg.zip"), refused.c_str(), "");
    // Trusted certificate, but it names 127.0.0.1 and not localhost.
    set_variable(kCaVariable, (top_ / "server.pem").c_str());
    ExpectInstall("https://localhost:" + std::to_string(tls_port_) + "/good/pkg.zip", refused.c_str(), "");
}

TEST_F(LauncherInstallTest, PlainHttpOnlyWhenAllowedAndNeverWithCredentials)
{
    set_variable(kAllowHttpVariable, "yes");
    ExpectInstall(Http("/good/pkg.zip"), "Plain HTTP is not allowed", "");
    set_variable(kAllowHttpVariable, "1");
    ExpectInstall(Http("/good/pkg.zip"), nullptr, good_package_);
    // The server accepts the user "user" or the password "secret"; over plain http neither
    // the typed credentials nor the URL's user info go out, so it answers 401.
    const std::string denied = curl_text(CURLE_HTTP_RETURNED_ERROR);
    ExpectInstall(Http("/auth/good/pkg.zip"), denied.c_str(), "", "user", "secret");
    ExpectInstall("http://user:secret@127.0.0.1:" + std::to_string(plain_port_) + "/auth/good/pkg.zip",
                  denied.c_str(), "");
    ExpectInstall("http://:secret@127.0.0.1:" + std::to_string(plain_port_) + "/auth/good/pkg.zip",
                  denied.c_str(), "");
    // Over TLS the URL's user info is used.
    ExpectInstall("https://user:secret@127.0.0.1:" + std::to_string(tls_port_) + "/auth/good/pkg.zip", nullptr,
                  good_package_);
}

TEST_F(LauncherInstallTest, LogsTheSizeButNoSecret)
{
    write_file(apps_ / "pkg.zip", kOldPackage);
    auto job = MakeJob("https://user:urlsecret@127.0.0.1:" + std::to_string(tls_port_) + "/auth/good/pkg.zip",
                       "user", "secret");
    testing::internal::CaptureStderr();
    install_thread(job.get());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(job->error.load(), nullptr);
    EXPECT_NE(log.find("Download size: " + std::to_string(good_package_.size()) + " bytes\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("user"), std::string::npos) << log;
}

TEST_F(LauncherInstallTest, CancelKeepsTheOldPackageAndLeavesNothing)
{
    write_file(apps_ / "pkg.zip", kOldPackage);
    auto job = MakeJob(Https("/slow/pkg.zip"));
    std::thread install([&] { install_thread(job.get()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (job->progress.load() == 0.0f && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const float during = job->progress.load();
    EXPECT_GT(during, 0.0f);
    EXPECT_LE(during, 0.99f);
    EXPECT_EQ(list_folder(apps_).size(), 2u); // the package and the download in progress
    job->requested = false;
    install.join();
    EXPECT_EQ(job->progress.load(), 1.0f);
    ASSERT_NE(job->error.load(), nullptr);
    const std::string error = job->error.load();
    EXPECT_TRUE(error == curl_text(CURLE_WRITE_ERROR) || error == curl_text(CURLE_ABORTED_BY_CALLBACK)) << error;
    EXPECT_EQ(list_folder(apps_), std::vector<std::string>{"pkg.zip"});
    EXPECT_EQ(read_file(apps_ / "pkg.zip"), kOldPackage);
}

TEST_F(LauncherInstallTest, SizeStallAndRedirectionEndTheInstall)
{
    // Small limits, so that each case ends within a second or two.
    set_variable(INSTALL_SIZE_LIMIT_VARIABLE, "1");
    set_variable(INSTALL_STALL_LIMIT_VARIABLE, "1");
    const struct row {
        std::string path;
        const char* error; // null: installed
    } rows[] = {
        {"/good/pkg.zip", nullptr},
        {"/endless/pkg.zip", INSTALL_TOO_LARGE_TEXT},
        {"/oversized/good/pkg.zip", INSTALL_TOO_LARGE_TEXT},
        {"/stalled/pkg.zip", INSTALL_STALLED_TEXT},
        {"/silent/pkg.zip", INSTALL_STALLED_TEXT},
        {"/redirect/good/pkg.zip", INSTALL_REDIRECTED_TEXT},
    };
    for (const row& r : rows) {
        ExpectInstall(Https(r.path), r.error, good_package_);
    }
    set_variable(INSTALL_SIZE_LIMIT_VARIABLE, nullptr);
    set_variable(INSTALL_STALL_LIMIT_VARIABLE, nullptr);
}

TEST_F(LauncherInstallTest, DownloadCallbackAbortsOnceCancelled)
{
    auto job = MakeJob(Https("/good/pkg.zip"));
    job->file = std::tmpfile();
    ASSERT_NE(job->file, nullptr);
    job->expected_length = 10;
    char data[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(download_write_callback(data, 1, 4, job.get()), 4u);
    EXPECT_EQ(job->received, 4);
    EXPECT_FLOAT_EQ(job->progress.load(), 0.4f);
    EXPECT_EQ(download_write_callback(data, 1, 4, job.get()), 4u);
    EXPECT_EQ(download_write_callback(data, 1, 4, job.get()), 4u);
    EXPECT_FLOAT_EQ(job->progress.load(), 0.99f); // more than announced still stays below 1
    job->requested = false;
    EXPECT_NE(download_write_callback(data, 1, 4, job.get()), 4u);
    EXPECT_EQ(job->received, 0);
    EXPECT_EQ(std::ftell(job->file), 12);
    std::fclose(job->file);
}

TEST_F(LauncherInstallTest, TwoInstallsInARowEachReachTheirOwnEnd)
{
    auto job = MakeJob(Https("/good/pkg.zip"));
    const char* urls[] = {"/good/pkg.zip", "/notzip/pkg.zip", "/good/pkg.zip"};
    const char* errors[] = {nullptr, "Invalid archive file", nullptr};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(urls[i]);
        std::snprintf(job->url, sizeof job->url, "%s", Https(urls[i]).c_str());
        job->progress = 0.0f; // as the dialog's Start button does
        std::thread install([&] { install_thread(job.get()); });
        install.join();
        EXPECT_EQ(job->progress.load(), 1.0f);
        EXPECT_EQ(text_or_none(job->error.load()), text_or_none(errors[i]));
        EXPECT_EQ(list_folder(apps_), std::vector<std::string>{"pkg.zip"});
        EXPECT_EQ(read_file(apps_ / "pkg.zip"), good_package_);
    }
}

} // namespace

// msvcrt's fprintf and fscanf over real files of the host-folder back end: the formatted
// text reaches the file whole, and every fscanf call consumes one line.
#include "msvcrt_test_support.h"
#include "host_file_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ruk::vm;
using namespace msvcrt_test;

using host_file_support::put;
using host_file_support::get;

namespace {

std::string g_base;

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("msvcrt_format_stream_test") {}

protected:
    void fill(const std::string& base) override
    {
        g_base = base;
        put(base + "/c/data/lines.txt", "12 34\r\n56 78\r\n");
    }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

using MsvcrtFormatStream = MsvcrtFixture;

TEST_F(MsvcrtFormatStream, FprintfWritesTheWholeText)
{
    const uint32_t stream = api("fopen", {text("c:\\out.bin"), text("wb")});
    ASSERT_NE(0u, stream);
    EXPECT_EQ(10u, api("fprintf", {stream, text("n=%d s=%s\n"), 5, text("abc")}));
    // A zero byte written by "%c" is part of the text.
    EXPECT_EQ(3u, api("fprintf", {stream, text("a%cb"), 0}));
    // A refused directive writes nothing and returns -1.
    captured([&] { EXPECT_EQ(0xFFFFFFFFu, api("fprintf", {stream, text("x%n"), 0})); });
    EXPECT_EQ(0u, api("fclose", {stream}));
    EXPECT_EQ(std::string("n=5 s=abc\na\0b", 13), get(g_base + "/.userdata/c/out.bin"));
}

TEST_F(MsvcrtFormatStream, FscanfConsumesOneLinePerCall)
{
    const uint32_t stream = api("fopen", {text("c:\\data\\lines.txt"), text("r")});
    ASSERT_NE(0u, stream);
    const uint32_t format = text("%d");
    EXPECT_EQ(1u, api("fscanf", {stream, format, buffer(0)}));
    EXPECT_EQ(12u, u32_at(buffer(0)));
    EXPECT_EQ(1u, api("fscanf", {stream, format, buffer(0)}));
    EXPECT_EQ(56u, u32_at(buffer(0)));
    // The end of the file is EOF for the guest, not a stop.
    std::string log;
    log = captured([&] { EXPECT_EQ(0xFFFFFFFFu, api("fscanf", {stream, format, buffer(0)})); });
    EXPECT_TRUE(contains(log, "_fscanf: [TODO] failed to call vm::fs::file::gets()\n")) << log;
    EXPECT_EQ(0u, api("fclose", {stream}));
}

} // namespace

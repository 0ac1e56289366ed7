// The built-in DLLs' "not implemented here" stop: the W line names the stopping function
// (an export's implementation, a COM method, a helper, or the export a helper names) with
// the values given, at the caller's source position, and the thread ends with the Abort
// fatal error at that position. Its twin TODO_NOTE logs the same line and goes on.
#include "dll/todo.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using namespace ruk;
using namespace ruk::vm;

namespace {

// Line number that the log and the abort message must carry. A function below stores __LINE__ + 1
// immediately before its macro, so the two lines must stay adjacent: a blank or comment line
// between them would make the expected position wrong.
int stop_line = 0;

// The UTF-16 name goes through %S and is expected as plain text, so u"ab" is logged as "ab".
void _GetThingW(uint32_t dwFlags, const char16_t* name)
{
    stop_line = __LINE__ + 1;
    TODO_STOP("dwFlags=0x%08x, lpName=\"%S\"\n", dwFlags, name);
}

// Two leading underscores must survive in the logged name, and %d must keep the sign of -2.
void __open(const char* filename, int32_t oflag)
{
    stop_line = __LINE__ + 1;
    TODO_STOP("filename=\"%s\", oflag=%d\n", filename, oflag);
}

// For a COM method only the part from the last underscore is expected, so IThing_Draw is logged as
// _Draw.
void IThing_Draw(uint32_t thiz)
{
    stop_line = __LINE__ + 1;
    TODO_STOP("thiz=0x%08x\n", thiz);
}

// With a class prefix in front of the interface the logged name is still _Draw, whereas draw_rows
// below is expected whole.
void CThing_IThing_Draw(uint32_t thiz)
{
    stop_line = __LINE__ + 1;
    TODO_STOP("thiz=0x%08x\n", thiz);
}

void draw_rows(int32_t rows)
{
    stop_line = __LINE__ + 1;
    TODO_STOP("rows=%d\n", rows);
}

void draw_for(const char* api, int32_t rows)
{
    stop_line = __LINE__ + 1;
    TODO_STOP(dll::todo_for{api}, "rows=%d\n", rows);
}

bool noted_on = false;

void _NoteThingW(uint32_t dwFlags, const char16_t* name)
{
    stop_line = __LINE__ + 1;
    TODO_NOTE("dwFlags=0x%08x, lpName=\"%S\"\n", dwFlags, name);
    noted_on = true;
}

// Has underscores both in front and inside, yet is expected unshortened, unlike the COM method
// names.
void ___set_app_type(int32_t type)
{
    stop_line = __LINE__ + 1;
    TODO_NOTE("type=%d\n", type);
    noted_on = true;
}

void IThing_Note(uint32_t thiz)
{
    stop_line = __LINE__ + 1;
    TODO_NOTE("thiz=0x%08x\n", thiz);
    noted_on = true;
}

void CThing_IThing_Note(uint32_t thiz)
{
    stop_line = __LINE__ + 1;
    TODO_NOTE("thiz=0x%08x\n", thiz);
    noted_on = true;
}

void note_rows(int32_t rows)
{
    stop_line = __LINE__ + 1;
    TODO_NOTE("rows=%d\n", rows);
    noted_on = true;
}

void note_for(const char* api, int32_t rows)
{
    stop_line = __LINE__ + 1;
    TODO_NOTE(dll::todo_for{api}, "rows=%d\n", rows);
    noted_on = true;
}

// Inside a lambda __func__ is operator(), not the enclosing function, so the name to log is given
// explicitly.
void note_in_lambda(int32_t rows)
{
    [rows] {
        stop_line = __LINE__ + 1;
        TODO_NOTE(dll::todo_for{"_NoteRowsW"}, "rows=%d\n", rows);
        noted_on = true;
    }();
}

TEST(DllTodo, StopLogsTheFunctionsNameAndValuesThenAborts)
{
    // std::function lets functions with different parameters share one table. The line member
    // holds the text expected after the "] " that closes the log prefix.
    struct stop_case {
        std::function<void()> call;
        const char* line;
    } cases[] = {
        {[] { _GetThingW(3, u"ab"); }, "_GetThingW: [TODO] dwFlags=0x00000003, lpName=\"ab\"\n"},
        {[] { __open("a.txt", -2); }, "__open: [TODO] filename=\"a.txt\", oflag=-2\n"},
        {[] { IThing_Draw(0x1234); }, "_Draw: [TODO] thiz=0x00001234\n"},
        {[] { CThing_IThing_Draw(0x10); }, "_Draw: [TODO] thiz=0x00000010\n"},
        {[] { draw_rows(7); }, "draw_rows: [TODO] rows=7\n"},
        {[] { draw_for("_DrawRowsW", 8); }, "_DrawRowsW: [TODO] rows=8\n"},
    };
    for (const stop_case& c : cases) {
        vm_state_reset();
        stop_line = 0;
        // Capturing has to start before the call. EXPECT_THROW swallows the exception, so the
        // capture is still ended below before the next case starts one.
        testing::internal::CaptureStderr();
        EXPECT_THROW(c.call(), vm_fatal_exception) << c.line;
        const std::string log = testing::internal::GetCapturedStderr();
        // First a W line at the stop's own position ending in the text given, then the abort's.
        const std::string position = ":" + std::to_string(stop_line);
        // Without a newline, find gives npos and adding 1 wraps to 0, which leaves line empty and
        // makes the checks on it fail.
        const size_t end = log.find('\n') + 1;
        const std::string line = log.substr(0, end);
        const std::string text = std::string("] ") + c.line;
        // The text must end the line: in a first line of 90 characters, a text of 30 has to be
        // found at 60.
        EXPECT_EQ(end - text.size(), line.rfind(text)) << log;
        EXPECT_NE(std::string::npos, line.find(" W/")) << line;
        EXPECT_NE(std::string::npos, line.find("dll_todo_test.cpp" + position + " ")) << line;
        EXPECT_EQ(std::string::npos, log.find("[TODO]", end)) << log;
        // The abort message is compared whole, path included, while the log line is only searched
        // for the file name and position.
        EXPECT_EQ("\nWin32 API Emulation Error: Abort @ tests/unit/dll_todo_test.cpp" + position + "\n\n",
                  std::string(vm_get_fatal_message()));
    }
    vm_state_reset();
}

TEST(DllTodo, NoteLogsTheFunctionsNameAndValuesThenGoesOn)
{
    struct note_case {
        std::function<void()> call;
        const char* line;
    } cases[] = {
        {[] { _NoteThingW(3, u"ab"); }, "_NoteThingW: [TODO] dwFlags=0x00000003, lpName=\"ab\"\n"},
        {[] { ___set_app_type(2); }, "___set_app_type: [TODO] type=2\n"},
        {[] { IThing_Note(0x1234); }, "_Note: [TODO] thiz=0x00001234\n"},
        {[] { CThing_IThing_Note(0x10); }, "_Note: [TODO] thiz=0x00000010\n"},
        {[] { note_rows(7); }, "note_rows: [TODO] rows=7\n"},
        {[] { note_for("_NoteRowsA", 8); }, "_NoteRowsA: [TODO] rows=8\n"},
        {[] { note_in_lambda(9); }, "_NoteRowsW: [TODO] rows=9\n"},
    };
    for (const note_case& c : cases) {
        vm_state_reset();
        stop_line = 0;
        // Cleared per case, otherwise the flag left by an earlier note would hide one that did not
        // return.
        noted_on = false;
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(c.call()) << c.line;
        const std::string log = testing::internal::GetCapturedStderr();
        // One W line at the note's own position ending in the text given, and nothing else.
        const std::string position = ":" + std::to_string(stop_line);
        const std::string text = std::string("] ") + c.line;
        EXPECT_TRUE(noted_on) << c.line;
        // The first newline must also be the last character, which proves there is one line. An
        // empty log would pass here, since npos + 1 is 0, but fails the next check.
        EXPECT_EQ(log.size(), log.find('\n') + 1) << log;
        EXPECT_EQ(log.size() - text.size(), log.rfind(text)) << log;
        EXPECT_NE(std::string::npos, log.find(" W/")) << log;
        EXPECT_NE(std::string::npos, log.find("dll_todo_test.cpp" + position + " ")) << log;
        // A note must leave no fatal message behind.
        EXPECT_EQ(std::string(), std::string(vm_get_fatal_message()));
    }
    vm_state_reset();
}

} // namespace

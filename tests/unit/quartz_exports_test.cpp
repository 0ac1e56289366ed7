// quartz's export list read back from the synthesised export table: 532 named rows and the
// end row (17,056 bytes), the two flat rows and then every class's interfaces with their
// methods in vtable order, which rows are bound, the bytes each bound thunk pops through the
// run loop (4 x (stack words + 1), the interface pointer one of them and a 64-bit argument
// two), and an unbound row
// ending the call with "Failed to call".
#include "export_table_support.h"

#include <sstream>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// gtest needs its environments before the tests start, and the initialiser of a namespace-scope
// variable runs early enough. gtest takes ownership of the object, so it must not be deleted here.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

// One interface of a class: its prefix and its methods in vtable order, each "Name=words"
// (arguments after the interface pointer, a 64-bit one counting two) or "Name" for a row
// without host function.
struct interface_rows {
    // Put in front of each method name as it stands, so it carries its own "::". An empty prefix
    // marks flat exports, which have no interface pointer to count.
    const char* prefix;
    const char* methods;
};

// The method lists are string literals that the compiler joins, so a fragment followed by more
// names has to end in a space. Without it the last name and the next would run together into one
// method.
#define IUNKNOWN "QueryInterface=2 AddRef=0 Release=0 "
#define IDISPATCH "GetTypeInfoCount GetTypeInfo GetIDsOfNames Invoke "
#define FACTORY IUNKNOWN "CreateInstance=3 LockServer=1"
// Ends without a space because it closes the lists that use it. The fragment before it must supply
// the space.
#define BASE_FILTER_TAIL "SetSyncSource GetSyncSource EnumPins=1 FindPin QueryFilterInfo JoinFilterGraph=2 QueryVendorInfo"
// Run takes one 64-bit start time, written as 2 words. With the interface pointer that makes 3
// stack words, and the thunk pops 4 x (3 + 1) = 16 bytes.
#define RENDERER_FILTER IUNKNOWN "GetClassID=1 Stop=0 Pause=0 Run=2 GetState=2 " BASE_FILTER_TAIL
#define RENDERER_PIN                                                                                                \
    IUNKNOWN "Connect ReceiveConnection=2 Disconnect ConnectedTo=1 ConnectionMediaType QueryPinInfo=1 "             \
             "QueryDirection=1 QueryId QueryAccept EnumMediaTypes=1 QueryInternalConnections EndOfStream=0 "        \
             "BeginFlush EndFlush NewSegment"
#define MEM_INPUT_PIN                                                                                               \
    IUNKNOWN "GetAllocator=1 NotifyAllocator=2 GetAllocatorRequirements=1 Receive=1 ReceiveMultiple ReceiveCanBlock"
#define ENUM IUNKNOWN "Next=3 Skip Reset=0 Clone"
#define ALLOCATOR IUNKNOWN "SetProperties=2 GetProperties Commit=0 Decommit=0 GetBuffer=4 ReleaseBuffer"
// GetTime and SetMediaTime take two pointers, so their 2 stands for two arguments and not for one
// 64-bit value. The names without a number must have a null function in the export table.
#define SAMPLE                                                                                                      \
    IUNKNOWN "GetPointer=1 GetSize=0 GetTime=2 SetTime=2 IsSyncPoint SetSyncPoint=1 IsPreroll SetPreroll=1 "         \
             "GetActualDataLength=0 SetActualDataLength=1 GetMediaType SetMediaType IsDiscontinuity "                \
             "SetDiscontinuity=1 GetMediaTime SetMediaTime=2"
// Each parameter is the text placed directly behind one method name: "=1" makes put_Caption's
// neighbour put_WindowStyle a bound row with one argument, and an empty string would make it an
// unbound one. The blank before the following name is part of the next fragment, so a parameter
// must not bring its own.
#define VIDEO_WINDOW(style, autoshow, visible, owner, drain, position)                                              \
    IUNKNOWN IDISPATCH "put_Caption get_Caption put_WindowStyle" style " get_WindowStyle put_WindowStyleEx "         \
                       "get_WindowStyleEx put_AutoShow" autoshow " get_AutoShow put_WindowState get_WindowState "    \
                       "put_BackgroundPalette get_BackgroundPalette put_Visible" visible " get_Visible put_Left "     \
                       "get_Left put_Width get_Width put_Top get_Top put_Height get_Height put_Owner" owner          \
                       " get_Owner put_MessageDrain" drain " get_MessageDrain get_BorderColor put_BorderColor "      \
                       "get_FullScreenMode put_FullScreenMode SetWindowForeground NotifyOwnerMessage "               \
                       "SetWindowPosition" position " GetWindowPosition GetMinIdealImageSize "                       \
                       "GetMaxIdealImageSize GetRestorePosition HideCursor IsCursorHidden"
// Stops before FreeEventParams because the two interfaces that share this head differ there: the
// row is bound for IMediaEvent and unbound for IMediaEventEx.
#define GRAPH_EVENT_HEAD IUNKNOWN IDISPATCH "GetEventHandle=1 GetEvent=4 WaitForCompletion=2 CancelDefaultHandling RestoreDefaultHandling "

// The order is part of the test. Row i of the flattened list is compared with row i of the export
// table, so an entry that is moved, added or left out shifts all the rows after it.
const interface_rows INTERFACES[] = {
    {"", "DllGetClassObject=3 _DirectShowVideoWindowProc=4"},
    {"CAMMultiMediaStreamFactory::IClassFactory::", FACTORY},
    {"CAMMultiMediaStream::IAMMultiMediaStream::",
     IUNKNOWN "GetInformation=2 GetMediaStream EnumMediaStreams GetState SetState GetTime GetDuration Seek=2 "
              "GetEndOfStreamEventHandle=1 Initialize=3 GetFilterGraph GetFilter AddMediaStream=4 OpenFile "
              "OpenMoniker Render"},
    {"CAsyncReaderFactory::IClassFactory::", FACTORY},
    {"CAsyncReader::IBaseFilter::", IUNKNOWN "GetClassID=1 Stop=0 Pause=0 Run=2 GetState=2 " BASE_FILTER_TAIL},
    {"CAsyncReader::IFileSourceFilter::", IUNKNOWN "Load=2 GetCurFile=2"},
    {"CAsyncReaderPin::IPin::",
     IUNKNOWN "Connect=2 ReceiveConnection Disconnect ConnectedTo=1 ConnectionMediaType QueryPinInfo=1 "
              "QueryDirection=1 QueryId QueryAccept EnumMediaTypes QueryInternalConnections EndOfStream BeginFlush "
              "EndFlush NewSegment"},
    {"CAsyncReaderPin::IAsyncReader::",
     IUNKNOWN "RequestAllocator Request WaitForNext SyncReadAligned SyncRead=4 Length=2 BeginFlush EndFlush"},
    {"CAsyncReaderEnumPins::IEnumPins::", ENUM},
    {"CAudioRenderFactory::IClassFactory::", FACTORY},
    {"CAudioRender::IBaseFilter::", RENDERER_FILTER},
    {"CAudioRender::IBasicAudio::", IUNKNOWN IDISPATCH "put_Volume=1 get_Volume put_Balance get_Balance"},
    {"CAudioRenderPin::IPin::", RENDERER_PIN},
    {"CAudioRenderPin::IMemInputPin::", MEM_INPUT_PIN},
    {"CAudioRenderEnumPins::IEnumPins::", ENUM},
    {"CAudioRenderEnumMediaTypes::IEnumMediaTypes::", ENUM},
    {"CAudioRenderMemAllocator::IMemAllocator::", ALLOCATOR},
    {"CAudioRenderMediaSample::IMediaSample::", SAMPLE},
    {"CFilterGraphFactory::IClassFactory::", FACTORY},
    {"CFilterGraph::IGraphBuilder::",
     IUNKNOWN "AddFilter=2 RemoveFilter=1 EnumFilters FindFilterByName ConnectDirect Reconnect Disconnect "
              "SetDefaultSyncSource Connect Render=1 RenderFile=2 AddSourceFilter SetLogFile Abort "
              "ShouldOperationContinue"},
    {"CFilterGraph::IMediaControl::",
     IUNKNOWN IDISPATCH "Run=0 Pause=0 Stop=0 GetState=2 RenderFile AddSourceFilter get_FilterCollection "
                        "get_RegFilterCollection StopWhenReady"},
    {"CFilterGraph::IMediaEvent::", GRAPH_EVENT_HEAD "FreeEventParams=3"},
    {"CFilterGraph::IMediaEventEx::", GRAPH_EVENT_HEAD "FreeEventParams SetNotifyWindow=3 SetNotifyFlags GetNotifyFlags"},
    {"CFilterGraph::IMediaEventSink::", IUNKNOWN "Notify=3"},
    {"CFilterGraph::IMediaFilter::", IUNKNOWN "Stop Pause=0 Run=2 GetState SetSyncSource GetSyncSource"},
    {"CFilterGraph::IMediaSeeking::",
     IUNKNOWN "GetCapabilities CheckCapabilities IsFormatSupported QueryPreferredFormat GetTimeFormat=1 "
              "IsUsingTimeFormat SetTimeFormat GetDuration GetStopPosition GetCurrentPosition ConvertTimeFormat "
              "SetPositions GetPositions GetAvailable SetRate GetRate GetPreroll"},
    {"CFilterGraph::IBasicAudio::", IUNKNOWN IDISPATCH "put_Volume=1 get_Volume put_Balance get_Balance"},
    {"CFilterGraph::IVideoWindow::", VIDEO_WINDOW("=1", "=1", "=1", "=1", "=1", "=4")},
    {"CVideoRendererFactory::IClassFactory::", FACTORY},
    {"CVideoRenderer::IBaseFilter::", RENDERER_FILTER},
    // The window's methods come with the video renderer's window.
    {"CVideoRenderer::IVideoWindow::", VIDEO_WINDOW("=1", "=1", "=1", "=1", "=1", "=4")},
    {"CVideoRendererPin::IPin::", RENDERER_PIN},
    {"CVideoRendererPin::IMemInputPin::", MEM_INPUT_PIN},
    {"CVideoRendererEnumPins::IEnumPins::", ENUM},
    {"CVideoRendererEnumMediaTypes::IEnumMediaTypes::", ENUM},
    {"CVideoRendererMemAllocator::IMemAllocator::", ALLOCATOR},
    {"CVideoRendererMediaSample::IMediaSample::", SAMPLE},
    {"CWaveParserFactory::IClassFactory::", FACTORY},
    {"CWaveParser::IBaseFilter::", IUNKNOWN "GetClassID=1 Stop=0 Pause=0 Run=2 GetState=2 " BASE_FILTER_TAIL},
    {"CWaveParserPin::IPin::",
     IUNKNOWN "Connect=2 ReceiveConnection=2 Disconnect=0 ConnectedTo=1 ConnectionMediaType QueryPinInfo=1 "
              "QueryDirection=1 QueryId QueryAccept EnumMediaTypes=1 QueryInternalConnections EndOfStream=0 "
              "BeginFlush EndFlush NewSegment"},
    {"CWaveParserEnumPins::IEnumPins::", ENUM},
    {"CWaveParserEnumMediaTypes::IEnumMediaTypes::", ENUM},
};

struct row {
    std::string name;
    // Includes the interface pointer, unlike the numbers in INTERFACES. Zero is a valid count for
    // a bound function without arguments, so the unbound rows need a negative value.
    int32_t words; // stack words; -1: no host function
};

// Flattens INTERFACES into one row per method, in the same order. For example, "Notify=3" under
// "CFilterGraph::IMediaEventSink::" becomes the full name with 4 words, while
// "DllGetClassObject=3" has an empty prefix and keeps 3.
std::vector<row> expected_rows()
{
    std::vector<row> rows;
    for (const interface_rows& itf : INTERFACES) {
        // Extraction splits at white space of any length, so a doubled blank between joined
        // fragments does no harm.
        std::istringstream methods(itf.methods);
        std::string method;
        while (methods >> method) {
            const size_t equals = method.find('=');
            // A method's stack words: its arguments and the interface pointer before them.
            const int32_t words = equals == std::string::npos
                                      ? -1
                                      : std::stoi(method.substr(equals + 1)) + (itf.prefix[0] != '\0' ? 1 : 0);
            // Without an equals sign, `equals` is npos and substr returns the whole name, so bound
            // and unbound rows need no separate case.
            rows.push_back(row{itf.prefix + method.substr(0, equals), words});
        }
    }
    return rows;
}

// Rows whose body needs more than the run loop (a window procedure reaches user32's records).
const char* const NOT_CALLED[] = {"_DirectShowVideoWindowProc"};

class QuartzExports : public ModuleExportFixture {
protected:
    void SetUp() override
    {
        // The base class's SetUp is hidden by this one and has to be called by name, before the
        // module is loaded. If either step fails fatally the test body is skipped, so the tests
        // can use `descriptor` and `module` without checking them.
        ASSERT_NO_FATAL_FAILURE(ModuleExportFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_quartz_module, u"quartz.dll"));
    }
};

} // namespace

TEST_F(QuartzExports, RowsInClassOrderWithTheirBodies)
{
    const std::vector<row> rows = expected_rows();
    // Fatal on purpose: the loop below uses this count to index the table.
    ASSERT_EQ(532u, rows.size());
    EXPECT_EQ(std::u16string(u"quartz.dll"), std::u16string(descriptor->name));
    // The 9 sits in the top 16 bits of the 64-bit version, and the lower 48 bits are zero.
    EXPECT_EQ(uint64_t{9} << 48, descriptor->version);
    EXPECT_EQ(nullptr, descriptor->dependencies);
    // 533 rows of 32 bytes, the 532 named ones and the end row.
    EXPECT_EQ(17056u, descriptor->table_size);
    size_t bound = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const export_row& r = descriptor->table[i];
        // Stops at a null name, because the next line compares it with a std::string, which needs
        // a real string.
        ASSERT_NE(nullptr, r.export_name) << i;
        EXPECT_EQ(rows[i].name, r.export_name) << i;
        EXPECT_EQ(THUNK_BLOCK_MAGIC, r.kind) << i;
        EXPECT_EQ(0xFFFF, r.ordinal) << i;
        EXPECT_STREQ("quartz", r.dll_name) << i;
        // Checks both directions: a row with a word count must have a function, and a row without
        // one must not.
        EXPECT_EQ(rows[i].words >= 0, r.function != nullptr) << rows[i].name;
        bound += r.function != nullptr ? 1 : 0;
    }
    // The row after the last named one ends the table, with neither name nor function.
    EXPECT_EQ(nullptr, descriptor->table[rows.size()].export_name);
    EXPECT_EQ(nullptr, descriptor->table[rows.size()].function);
    // One more than the 281 thunks called in the next test, as _DirectShowVideoWindowProc is bound
    // but not called there.
    EXPECT_EQ(282u, bound);
    // The result is looked up by name, so it has 532 entries only if no two rows share a full
    // name.
    EXPECT_EQ(532u, name_indexes(module).size());
}

TEST_F(QuartzExports, EachBoundThunkPopsItsArguments)
{
    const std::vector<row> rows = expected_rows();
    const auto indexes = name_indexes(module);
    size_t checked = 0;
    for (const row& r : rows) {
        // Unbound rows are left out because calling one ends in the fatal error that the last test
        // checks.
        if (r.words < 0 || std::find(std::begin(NOT_CALLED), std::end(NOT_CALLED), r.name) != std::end(NOT_CALLED)) {
            continue;
        }
        // Every interface pointer is 0 here: the thunk refuses it before any body runs.
        const uint32_t popped =
            run_export(r.name, export_address(module, indexes.at(r.name)), std::vector<uint32_t>(r.words, 0));
        // A method such as AddRef has 1 stack word and pops 8 bytes, and GetBuffer with four
        // arguments has 5 and pops 24. The extra word is the return address. A wrong count would
        // leave the guest's stack pointer off after the call.
        EXPECT_EQ(4 * (static_cast<uint32_t>(r.words) + 1), popped) << r.name;
        ++checked;
    }
    // Guards against a loop that skips rows unnoticed: 282 bound rows less the one in NOT_CALLED.
    EXPECT_EQ(281u, checked);
}

TEST_F(QuartzExports, UnboundRowIsAFatalErrorNamingIt)
{
    const auto indexes = name_indexes(module);
    // GetDuration has no number under IMediaSeeking in INTERFACES, so its row has a name but no
    // function. The message must carry the full name, because CAMMultiMediaStream has a
    // GetDuration row too.
    expect_failed_call(export_address(module, indexes.at("CFilterGraph::IMediaSeeking::GetDuration")), "quartz",
                       "CFilterGraph::IMediaSeeking::GetDuration");
}

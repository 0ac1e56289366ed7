// quartz.dll: export list and registration: the two flat exports, then the rows of every
// class in the module's order, each interface's methods in vtable order, and the end row.
#include "dll/dll_module.h"
#include "dll/quartz/quartz.h"

namespace ruk::dll::quartz {

uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_STDCALL(quartz, DllGetClassObject),
    EXPORT_STDCALL(quartz, _DirectShowVideoWindowProc),
},
    CAMMultiMediaStreamFactory::rows, CAMMultiMediaStream::rows,
    CAsyncReaderFactory::rows, CAsyncReader::rows, CAsyncReaderPin::rows, CAsyncReaderEnumPins::rows,
    CAudioRenderFactory::rows, CAudioRender::rows, CAudioRenderPin::rows, CAudioRenderEnumPins::rows,
    CAudioRenderEnumMediaTypes::rows, CAudioRenderMemAllocator::rows, CAudioRenderMediaSample::rows,
    CFilterGraphFactory::rows, CFilterGraph::rows,
    CVideoRendererFactory::rows, CVideoRenderer::rows, CVideoRendererPin::rows, CVideoRendererEnumPins::rows,
    CVideoRendererEnumMediaTypes::rows, CVideoRendererMemAllocator::rows, CVideoRendererMediaSample::rows,
    CWaveParserFactory::rows, CWaveParser::rows, CWaveParserPin::rows, CWaveParserEnumPins::rows,
    CWaveParserEnumMediaTypes::rows,
std::array{
    EXPORT_END(quartz),
});
// clang-format on
EXPORT_COUNT(exports, 532);

const vm::builtin_module_descriptor descriptor = {u"quartz.dll", quartz_module_entry, module_version(9), nullptr,
                                                  sizeof exports, exports.data()};

} // namespace

} // namespace ruk::dll::quartz

int ruk::dll::register_quartz_module()
{
    return REGISTER_BUILTIN_MODULE(quartz::descriptor, quartz::module_id);
}

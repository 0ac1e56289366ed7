// quartz.dll: the WAVE parser. Its input pin takes a byte stream from the file reader and
// reads the RIFF header through the reader's IAsyncReader; its output pin offers the file's
// PCM format downstream, to which a streaming thread pushes the data chunk, sample by sample,
// while the filter runs.
#include "dll/quartz/quartz.h"
#include "dll/quartz/quartz_wave_header.h"

#include "dll/kernel32/kernel32.h"
#include "dll/todo.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

namespace ruk::dll::quartz {

// The state shared by the filter and its two pins, each of which holds a counted pointer to it, as
// does the streaming thread. The input pin fills in the reader, the format and the place of the
// data; the output pin offers the format and records the peer; the thread then reads from the
// reader and pushes to the peer. Objects are kept as guest addresses, with 0 for none.
struct wave_core {
    std::mutex lock;
    // Atomic because the streaming thread polls it while the filter's methods set it. It is the
    // one signal that ends the thread's loop in the normal course.
    std::atomic<int32_t> state{0};
    // Cleared at the filter's last release. A pin that outlives the filter then reports 0 as its
    // filter.
    std::atomic<bool> alive{true};
    uint32_t filter = 0;
    uint32_t input = 0;
    uint32_t output = 0;
    // Kept without a reference of its own.
    uint32_t graph = 0;
    uint32_t reader = 0;     // IAsyncReader of the upstream pin (one reference)
    uint32_t upstream = 0;   // the reader's output pin (one reference)
    uint32_t downstream = 0; // the pin the output connected to (one reference)
    uint32_t format = 0;     // WAVEFORMATEX in task memory
    uint32_t format_size = 0;
    // Where the data chunk's bytes start, counted from the start of the file.
    uint32_t data_offset = 0;
    uint32_t data_size = 0;
    // Bytes of the data chunk already passed on, counted from data_offset; it stays between 0 and
    // data_size.
    uint32_t position = 0;
    // The thread's handle, nonzero from the Run that starts it until stop_thread has seen it end.
    uint32_t thread = 0;
    // Set once the end has been announced downstream, and cleared by a new input connection. While
    // it is set the thread idles.
    bool ended = false;
};

namespace {

// IAsyncReader slots.
constexpr uint32_t SYNC_READ = 7;
constexpr uint32_t LENGTH = 8;
// Header reads go through this much scratch at a time.
constexpr uint32_t READ_CHUNK = 256;

// Returns a counted copy, so the core stays valid for the caller even if the object goes away
// meanwhile. An object without a payload gives an empty pointer.
box<wave_core> wave_of(const com::com_object& object)
{
    auto* b = static_cast<box<wave_core>*>(object.payload);
    return b != nullptr ? *b : box<wave_core>();
}

// Reads `length` bytes at `position` of the reader into guest memory at `to`.
uint32_t read_at(uint32_t reader, uint32_t position, uint32_t length, uint32_t to)
{
    // SyncRead takes a 64-bit position, passed as two words with the low one first. The high word
    // is 0, so reads start below 4 GB.
    return com::call_guest_method<SYNC_READ>(reader, position, 0u, length, to);
}

// The word is cleared before the release. Should the release lead back here, the second call finds
// 0 and does not release the object twice.
void release_word(uint32_t* word)
{
    const uint32_t object = *word;
    *word = 0;
    if (object != 0) {
        com::call_release(object);
    }
}

// The streaming thread: the data chunk, buffer by buffer, to the downstream pin.
uint32_t thread_main(void* user_data)
{
    // The thread owns this heap box, made by Run, and frees it on return. Until then it keeps the
    // core alive.
    std::unique_ptr<box<wave_core>> own(static_cast<box<wave_core>*>(user_data));
    wave_core& core = **own;
    uint32_t result = 0;
    const uint32_t mem = query_guest(core.downstream, IID_IMemInputPin, &result);
    if (mem == 0) {
        TODO_STOP("IPin::QueryInterface(%s) failed. (0x%08x)\n", "IID_IMemInputPin", result);
    }
    uint32_t allocator = 0;
    uint32_t buffer_size = 0;
    {
        // The scratch has a block of its own, so it ends before the long loop begins.
        guest_stack_scratch scratch;
        uint32_t out_at = 0;
        uint32_t props_at = 0;
        auto* out = scratch.get<uint32_t>(&out_at);
        auto* props = scratch.get<allocator_properties>(&props_at);
        if (out == nullptr || props == nullptr) {
            return 1;
        }
        // Slot 3 of IMemInputPin is GetAllocator: the downstream pin supplies the allocator. By
        // COM's rules it comes with a reference, which is given back at the end of the thread.
        result = com::call_guest_method<3>(mem, out_at);
        if (static_cast<int32_t>(result) < 0) {
            TODO_STOP("IMemInputPin::GetAllocator() failed. (0x%08x)\n", result);
        }
        allocator = *out;
        // The alignment asked for is that of one audio block, so buffers suit whole blocks of
        // samples.
        const waveformatex* format = host_of<const waveformatex>(core.format);
        *props = allocator_properties{2, 1, format != nullptr ? format->block_align : 1, 0};
        // Slot 3 of IMemAllocator is SetProperties. Request and answer share one struct, so
        // afterwards props holds what was granted. The request names two buffers of at least 1
        // byte, and the real size is read back from the answer.
        result = com::call_guest_method<3>(allocator, props_at, props_at);
        if (static_cast<int32_t>(result) < 0) {
            TODO_STOP("IMemAllocator::SetProperties() failed. (0x%08x)\n", result);
        }
        buffer_size = props->buffer_size > 0 ? static_cast<uint32_t>(props->buffer_size) : 0;
        // Slot 5 is Commit, which has to come before the first GetBuffer.
        result = com::call_guest_method<5>(allocator);
        if (static_cast<int32_t>(result) < 0) {
            TODO_STOP("IMemAllocator::Commit() failed. (0x%08x)\n", result);
        }
    }
    while (core.state.load() != static_cast<int32_t>(STATE_STOPPED)) {
        // A pause does not end the thread; it looks again every 10 ms, and Run just changes the
        // state back. After the end of the stream it waits here in the same way until Stop.
        if (core.state.load() == static_cast<int32_t>(STATE_PAUSED) || core.ended) {
            sleep_ms(10);
            continue;
        }
        // Cannot wrap, because position grows by at most this much. With 10,000 bytes of data and
        // buffers of 4096 the samples are 4096, 4096 and 1808 bytes, and the next turn finds 0.
        const uint32_t left = core.data_size - core.position;
        const uint32_t n = left < buffer_size ? left : buffer_size;
        if (n == 0) {
            // The whole data chunk went out: downstream hears of the end once.
            core.ended = true;
            // Slot 14 of IPin is EndOfStream.
            com::call_guest_method<14>(core.downstream);
            continue;
        }
        guest_stack_scratch scratch;
        uint32_t sample_at = 0;
        uint32_t pointer_at = 0;
        auto* sample = scratch.get<uint32_t>(&sample_at);
        auto* pointer = scratch.get<uint32_t>(&pointer_at);
        if (sample == nullptr || pointer == nullptr) {
            break;
        }
        // Slot 7 is GetBuffer. No start or end time and no flags are given.
        result = com::call_guest_method<7>(allocator, sample_at, 0u, 0u, 0u);
        if (result == VFW_E_WRONG_STATE || result == VFW_E_NOT_COMMITTED) {
            // The renderer is not running (yet, or any more): idle while this filter runs.
            sleep_ms(5);
            // Nothing was read yet, so the position still holds and the next turn tries the same
            // bytes.
            continue;
        }
        if (static_cast<int32_t>(result) < 0) {
            TODO_STOP("IMemAllocator::GetBuffer() failed. (0x%08x)\n", result);
        }
        result = com::call_guest_method<3>(*sample, pointer_at);
        if (static_cast<int32_t>(result) < 0) {
            TODO_STOP("IMediaSample::GetPointer() failed. (0x%08x)\n", result);
        }
        const uint32_t size = com::call_guest_method<4>(*sample);
        // The sample's own capacity is checked as well, since it need not match the size granted
        // earlier.
        const uint32_t bytes = n < size ? n : size;
        result = read_at(core.reader, core.data_offset + core.position, bytes, *pointer);
        if (static_cast<int32_t>(result) < 0) {
            TODO_STOP("IAsyncReader::SyncRead() failed. (0x%08x)\n", result);
        }
        if (result == S_FALSE) {
            // The file ended before the data chunk did: what was read is the last sample.
            core.data_size = core.position + bytes;
        }
        // Slot 12 is SetActualDataLength, which tells the receiver how much of the buffer is
        // filled.
        com::call_guest_method<12>(*sample, bytes);
        core.position += bytes;
        result = com::call_guest_method<6>(mem, *sample);
        // Released before the result is looked at, so the buffer goes back to the allocator on
        // each path. A receiver that still needs the sample has to hold its own reference.
        com::call_release(*sample);
        if (result == VFW_E_WRONG_STATE) {
            // The receiver was stopped and did not take the sample, so the position goes back and
            // the same bytes are read and sent again.
            core.position -= bytes;
            sleep_ms(5);
            continue;
        }
        if (static_cast<int32_t>(result) < 0) {
            TODO_STOP("IMemInputPin::Receive() failed. (0x%08x)\n", result);
        }
    }
    // Slot 6 is Decommit. It comes before the thread gives up its references to the allocator and
    // the pin.
    com::call_guest_method<6>(allocator);
    com::call_release(allocator);
    com::call_release(mem);
    return 0;
}

void stop_thread(wave_core& core)
{
    // The state has to change before the wait: the thread's loop ends on it, and the wait below
    // has no time limit. On return the thread no longer uses the reader or the downstream pin.
    core.state = STATE_STOPPED;
    const uint32_t thread = core.thread;
    if (thread == 0) {
        return;
    }
    const uint32_t wait = kernel32::_WaitForSingleObject(thread, 0xFFFFFFFFu);
    if (wait != 0) {
        TODO_STOP(todo_for{"_Stop"}, "WaitForSingleObject() failed. (0x%08x)\n", wait);
    }
    // Closing the handle and clearing the field make a second stop return early and let the next
    // Run start a new thread.
    kernel32::_CloseHandle(thread);
    core.thread = 0;
}

} // namespace

uint32_t create_wave_parser(gguid riid, gword ppv)
{
    auto core = std::make_shared<wave_core>();
    // Filter and pins are made around one core. Each step runs only if the one before it worked,
    // so the single test of output below covers all three.
    const uint32_t filter = create_object(CWaveParser::info, make_box(core));
    const uint32_t input = filter != 0 ? create_object(CWaveParserPin::info, make_box(core)) : 0;
    const uint32_t output = input != 0 ? create_object(CWaveParserPin::info, make_box(core)) : 0;
    if (output == 0) {
        return E_OUTOFMEMORY;
    }
    // These references are the filter's hold on its pins; the filter's last release gives them
    // back.
    com::com_class_addref(input);
    com::com_class_addref(output);
    core->filter = filter;
    core->input = input;
    core->output = output;
    return com::invoke<&CWaveParser_IBaseFilter_QueryInterface>(filter, riid, ppv);
}

uint32_t CWaveParser_IBaseFilter_QueryInterface(self<CWaveParser> thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    // One address answers for both interfaces. For any other id, 0 is passed on as the address.
    const bool ok = com::guid_equal(&iid, &IID_IBaseFilter) || com::guid_equal(&iid, &com::IID_IUnknown);
    return answer_query(thiz.object(), ok ? thiz->address : 0, iid, ppv);
}

// Any release but the last just counts down. The last one takes the filter apart, and the order
// matters: the thread is stopped first, because it uses the reader and the downstream pin released
// after it.
uint32_t CWaveParser_IBaseFilter_Release(com::com_this<CWaveParser, 0> thiz)
{
    if (vm::atomic_get(thiz->count()) != 1) {
        return com::com_class_release_object(thiz.object());
    }
    // This copy keeps the core alive beyond the release of the filter object, which has its own
    // hold on it.
    box<wave_core> core = wave_of(thiz.object());
    stop_thread(*core);
    core->alive = false;
    release_word(&core->reader);
    release_word(&core->upstream);
    release_word(&core->downstream);
    task_free(core->format);
    core->format = 0;
    // Both addresses are read before the filter object goes; the pins are let go after it.
    const uint32_t input = core->input;
    const uint32_t output = core->output;
    const uint32_t left = com::com_class_release_object(thiz.object());
    com::com_class_release(input);
    com::com_class_release(output);
    return left;
}

uint32_t CWaveParser_IBaseFilter_GetClassID(self<CWaveParser> thiz, guest_ptr<guid> pClassID)
{
    guid* out = pClassID.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = CLSID_WAVEParser;
    return S_OK;
}

uint32_t CWaveParser_IBaseFilter_Stop(self<CWaveParser> thiz)
{
    // The position and the end mark are left as they are, so a later Run goes on from where the
    // stream stopped.
    stop_thread(*wave_of(thiz.object()));
    return S_OK;
}

uint32_t CWaveParser_IBaseFilter_Pause(self<CWaveParser> thiz)
{
    LOG_W("%s: [STUB] return S_OK\n", "_Pause");
    // The thread notices at its next turn; a sample already under way still goes out.
    wave_of(thiz.object())->state = STATE_PAUSED;
    return S_OK;
}

uint32_t CWaveParser_IBaseFilter_Run(self<CWaveParser> thiz, uint64_t tStart)
{
    TODO_NOTE(todo_for{"_Run"}, "tStart=0x%016llx\n", static_cast<unsigned long long>(tStart));
    // Just a start time of 0 is handled.
    if (tStart != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    box<wave_core> core = wave_of(thiz.object());
    // Set before the thread starts, since thread_main leaves its loop at once if it finds the
    // stopped state.
    core->state = STATE_RUNNING;
    if (core->thread != 0) {
        return S_OK; // a Run after Pause: the thread goes on
    }
    if (core->downstream == 0 || core->reader == 0) {
        return S_OK; // nothing connected: nothing to stream
    }
    // Ownership passes to thread_main with the start. It is deleted here just in the case that no
    // thread came about.
    auto* user = new box<wave_core>(core);
    const uint32_t handle = vm::win32_create_host_thread(vm::process_get_current(), &thread_main, user);
    vm::thread_context* thread = handle != 0 ? vm::win32_get_thread(handle) : nullptr;
    if (thread == nullptr) {
        delete user;
        TODO_STOP("failed to create a thread\n");
    }
    // The handle is stored before the thread runs, so a Stop that follows has something to wait
    // for.
    core->thread = handle;
    vm::thread_start(thread);
    return S_OK;
}

// Answers at once with the current state; the timeout is not used, as state changes here have no
// pending phase.
uint32_t CWaveParser_IBaseFilter_GetState(self<CWaveParser> thiz, uint32_t msTimeout, gword State)
{
    uint32_t* out = State.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = static_cast<uint32_t>(wave_of(thiz.object())->state.load());
    return S_OK;
}

uint32_t CWaveParser_IBaseFilter_EnumPins(self<CWaveParser> thiz, gword ppEnum)
{
    uint32_t* out = ppEnum.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    box<wave_core> core = wave_of(thiz.object());
    *out = make_pin_enum(CWaveParserEnumPins::info, {core->input, core->output});
    return *out != 0 ? S_OK : E_OUTOFMEMORY;
}

uint32_t CWaveParser_IBaseFilter_JoinFilterGraph(self<CWaveParser> thiz, uint32_t pGraph, uint32_t pName)
{
    wave_of(thiz.object())->graph = pGraph;
    return S_OK;
}

// ---- The pins ------------------------------------------------------------------------------------

uint32_t CWaveParserPin_IPin_QueryInterface(self<CWaveParserPin> thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    const bool ok = com::guid_equal(&iid, &IID_IPin) || com::guid_equal(&iid, &com::IID_IUnknown);
    return answer_query(thiz.object(), ok ? thiz->address : 0, iid, ppv);
}

uint32_t CWaveParserPin_IPin_Connect(self<CWaveParserPin> thiz, uint32_t pReceivePin, uint32_t pmt)
{
    box<wave_core> core = wave_of(thiz.object());
    // Both pins are of one class and share the core, so a pin tells its role by comparing its
    // address with those in the core. Connecting is started from the output side.
    if (thiz->address != core->output) {
        TODO_STOP("invalid direction\n");
    }
    if (pmt != 0) {
        TODO_STOP("pmt != NULL\n");
    }
    if (pReceivePin == 0) {
        return E_POINTER;
    }
    // The format comes from the file's header, so the input pin has to be connected before the
    // output pin.
    if (core->format == 0) {
        return VFW_E_NOT_CONNECTED;
    }
    if (core->downstream != 0) {
        return VFW_E_ALREADY_CONNECTED;
    }
    guest_stack_scratch scratch;
    uint32_t type_at = 0;
    auto* type = scratch.get<am_media_type>(&type_at);
    if (type == nullptr) {
        return E_OUTOFMEMORY;
    }
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->formattype = FORMAT_WaveFormatEx;
    type->format_size = core->format_size;
    // The format block stays the core's property and is lent to the other pin for the call.
    type->format = core->format;
    // Slot 4 of IPin is ReceiveConnection. The peer is referenced and recorded after it has
    // accepted, so a refusal changes nothing here.
    const uint32_t result = com::call_guest_method<4>(pReceivePin, thiz->address, type_at);
    if (static_cast<int32_t>(result) < 0) {
        return result;
    }
    com::call_addref(pReceivePin);
    core->downstream = pReceivePin;
    return S_OK;
}

uint32_t CWaveParserPin_IPin_ReceiveConnection(self<CWaveParserPin> thiz, uint32_t pConnector,
                                               guest_ptr<const am_media_type> pmt)
{
    box<wave_core> core = wave_of(thiz.object());
    if (thiz->address != core->input) {
        TODO_STOP("invalid direction\n");
    }
    const am_media_type* type = pmt.get();
    if (type == nullptr || pConnector == 0) {
        return E_POINTER;
    }
    // An all-zero subtype is taken as well as WAVE; whether the stream really is a WAVE file is
    // settled by reading its header.
    if (!com::guid_equal(&type->majortype, &MEDIATYPE_Stream) ||
        (!com::guid_equal(&type->subtype, &MEDIASUBTYPE_WAVE) && !com::guid_equal(&type->subtype, &GUID_NULL_ID))) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (core->upstream != 0) {
        return VFW_E_ALREADY_CONNECTED;
    }
    // Comes with a reference. The failing paths below give it back; on success it passes to
    // core->reader.
    const uint32_t reader = query_guest(pConnector, IID_IAsyncReader);
    if (reader == 0) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The header, read through the reader with scratch on this thread's stack.
    guest_stack_scratch scratch;
    uint32_t buffer_at = 0;
    // The reader writes to guest memory, so the header goes through this guest buffer and is then
    // copied to the host.
    auto* buffer = static_cast<uint8_t*>(scratch.alloc(READ_CHUNK, &buffer_at));
    uint32_t sizes_at = 0;
    auto* sizes = static_cast<int64_t*>(scratch.alloc(16, &sizes_at));
    auto refuse = [&](uint32_t code) {
        com::call_release(reader);
        return code;
    };
    if (buffer == nullptr || sizes == nullptr) {
        return refuse(E_OUTOFMEMORY);
    }
    // Length fills two 64-bit values, the total and the part available now. The second lies 8
    // bytes on and is not used.
    if (static_cast<int32_t>(com::call_guest_method<LENGTH>(reader, sizes_at, sizes_at + 8)) < 0) {
        return refuse(VFW_E_TYPE_NOT_ACCEPTED);
    }
    const uint64_t file_size = sizes[0] < 0 ? 0 : static_cast<uint64_t>(sizes[0]);
    // Reads any length in pieces of at most 256 bytes: 600 bytes become 256, 256 and 88. Just S_OK
    // counts, so a short read at the end of the file, which gives S_FALSE, fails the header read.
    const wave_reader read = [&](uint32_t offset, uint32_t length, uint8_t* to) {
        for (uint32_t done = 0; done < length;) {
            const uint32_t piece = length - done < READ_CHUNK ? length - done : READ_CHUNK;
            if (read_at(reader, offset + done, piece, buffer_at) != S_OK) {
                return false;
            }
            libc::memcpy(to + done, buffer, piece);
            done += piece;
        }
        return true;
    };
    wave_header header;
    const wave_parse_result parsed = wave_header_parse(read, file_size, &header);
    if (parsed == wave_parse_result::not_pcm) {
        com::call_release(reader);
        TODO_STOP("wFormatTag=0x%04x\n", header.format.format_tag);
    }
    if (parsed != wave_parse_result::ok) {
        return refuse(VFW_E_TYPE_NOT_ACCEPTED);
    }
    const uint32_t format_bytes = static_cast<uint32_t>(header.format_block.size());
    const uint32_t data_offset = header.data_offset;
    const uint32_t data_size = header.data_size;
    // The block is in guest task memory because the output pin hands its address to the downstream
    // pin.
    const uint32_t block = task_alloc(format_bytes);
    uint8_t* block_host = block != 0 ? host_of<uint8_t>(block, format_bytes) : nullptr;
    if (block_host == nullptr) {
        return refuse(E_OUTOFMEMORY);
    }
    libc::memcpy(block_host, header.format_block.data(), format_bytes);
    com::call_addref(pConnector);
    // The core is changed from here on, after the last step that can refuse, so a failed attempt
    // leaves the old values in place.
    std::lock_guard lock(core->lock);
    // A format left from an earlier connection is replaced, and the stream starts again at the
    // beginning of the new data.
    task_free(core->format);
    core->format = block;
    core->format_size = format_bytes;
    core->reader = reader;
    core->upstream = pConnector;
    core->data_offset = data_offset;
    core->data_size = data_size;
    core->position = 0;
    core->ended = false;
    return S_OK;
}

uint32_t CWaveParserPin_IPin_Disconnect(self<CWaveParserPin> thiz)
{
    box<wave_core> core = wave_of(thiz.object());
    // The input side holds two references, the pin and its reader, and the output side one. Fields
    // that are already 0 are passed over, so disconnecting twice does no harm.
    if (thiz->address == core->input) {
        release_word(&core->upstream);
        release_word(&core->reader);
    } else {
        release_word(&core->downstream);
    }
    return S_OK;
}

uint32_t CWaveParserPin_IPin_ConnectedTo(self<CWaveParserPin> thiz, gword ppPin)
{
    uint32_t* out = ppPin.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    box<wave_core> core = wave_of(thiz.object());
    const uint32_t peer = thiz->address == core->input ? core->upstream : core->downstream;
    if (peer == 0) {
        *out = 0;
        return VFW_E_NOT_CONNECTED;
    }
    // The caller gets a reference of its own and has to release it.
    com::call_addref(peer);
    *out = peer;
    return S_OK;
}

uint32_t CWaveParserPin_IPin_QueryPinInfo(self<CWaveParserPin> thiz, guest_ptr<pin_info> pInfo)
{
    pin_info* info = pInfo.get();
    if (info == nullptr) {
        return E_POINTER;
    }
    box<wave_core> core = wave_of(thiz.object());
    info->filter = core->alive ? core->filter : 0;
    info->dir = thiz->address == core->input ? PINDIR_INPUT : PINDIR_OUTPUT;
    info->name[0] = 0;
    return S_OK;
}

uint32_t CWaveParserPin_IPin_QueryDirection(self<CWaveParserPin> thiz, gword pPinDir)
{
    uint32_t* out = pPinDir.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = thiz->address == wave_of(thiz.object())->input ? PINDIR_INPUT : PINDIR_OUTPUT;
    return S_OK;
}

uint32_t CWaveParserPin_IPin_EnumMediaTypes(self<CWaveParserPin> thiz, gword ppEnum)
{
    uint32_t* out = ppEnum.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = make_media_type_enum(CWaveParserEnumMediaTypes::info);
    return *out != 0 ? S_OK : E_OUTOFMEMORY;
}

uint32_t CWaveParserPin_IPin_EndOfStream(self<CWaveParserPin> thiz)
{
    // The reader's end of file: the streaming thread ends the stream itself, at the end of
    // the data chunk.
    return S_OK;
}

} // namespace ruk::dll::quartz

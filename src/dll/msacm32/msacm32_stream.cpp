// msacm32.dll: stream conversion. Each call is one ACMDM_STREAM_* message to the stream's
// driver; a stream opened without a driver handle tries the drivers in slot order and keeps
// the first that accepts. The module converts nothing itself, and a conversion runs to its
// end inside acmStreamConvert.
//
// HACMSTREAM is the guest address of the stream's record, a block of the process heap that
// begins with the ACMDRVSTREAMINSTANCE its driver receives, followed by the driver handle
// and the own-driver flag (guest values for the driver's eyes; the module keeps its own
// copy host-side and looks every handle up there).
#include "dll/msacm32/msacm32.h"
#include "dll/msacm32/msacm32_internal.h"

#include "platform/libc.h"
#include "ruk/win32/layout.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"

namespace ruk::dll::msacm32 {

using namespace ruk::win32;

namespace {

struct stream_record {
    acmdrvstreaminstance instance;
    uint32_t had;
    uint8_t own_driver;
    uint8_t padding[3];
};
static_assert(sizeof(stream_record) == 48);

bool find_stream(uint32_t has, open_stream* stream)
{
    msacm32_process* context = current_process();
    if (context == nullptr || has == 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(context->lock);
    auto found = context->streams.find(has);
    if (found == context->streams.end()) {
        return false;
    }
    *stream = found->second;
    return true;
}

// Opens a stream on one driver handle: 0 with the stream in *has (nothing made for a query),
// or the driver's refusal.
uint32_t open_on_driver(uint32_t had, bool own_driver, uint32_t pwfxSrc, uint32_t pwfxDst, uint32_t pwfltr,
                        uint32_t dwCallback, uint32_t dwInstance, uint32_t fdwOpen, uint32_t* has)
{
    msacm32_process* context = current_process();
    vm::process_context* process = vm::process_get_current();
    auto* record = static_cast<stream_record*>(vm::process_alloc(process, sizeof(stream_record)));
    if (context == nullptr || record == nullptr) {
        LOG_E("failed to allocate a stream\n");
        return MMSYSERR_NOMEM;
    }
    libc::memset(record, 0, sizeof *record);
    const uint32_t address = vm::process_host_to_guest(record);
    record->instance.cbStruct = sizeof record->instance;
    record->instance.pwfxSrc = pwfxSrc;
    record->instance.pwfxDst = pwfxDst;
    record->instance.pwfltr = pwfltr;
    record->instance.dwCallback = dwCallback;
    record->instance.dwInstance = dwInstance;
    record->instance.fdwOpen = fdwOpen;
    record->instance.has = address;
    record->had = had;
    record->own_driver = own_driver ? 1 : 0;
    const uint32_t result = driver_message(had, ACMDM_STREAM_OPEN, address, 0);
    if (result != MMSYSERR_NOERROR || (fdwOpen & ACM_STREAMOPENF_QUERY) != 0) {
        vm::process_free(process, record, 1, 0xFEEEFEEE);
        return result;
    }
    {
        std::lock_guard<std::mutex> guard(context->lock);
        context->streams[address] = open_stream{had, own_driver};
    }
    *has = address;
    return MMSYSERR_NOERROR;
}

// The stream header at `pash` as the app passed it: 0 when it is usable (84 writable bytes,
// cbStruct no smaller, its buffers in guest memory), else MMSYSERR_INVALPARAM.
uint32_t check_header(uint32_t pash, acmdrvstreamheader* header)
{
    uint8_t* base = memory_base();
    if (base == nullptr || !guest_range_writable(base, pash, sizeof *header)) {
        return MMSYSERR_INVALPARAM;
    }
    libc::memcpy(header, vm::guest_to_host(base, pash), sizeof *header);
    if (header->cbStruct < sizeof *header) {
        return MMSYSERR_INVALPARAM;
    }
    if (header->cbSrcLength != 0 && !guest_range_committed(base, header->pbSrc, header->cbSrcLength)) {
        return MMSYSERR_INVALPARAM;
    }
    if (header->cbDstLength != 0 && !guest_range_writable(base, header->pbDst, header->cbDstLength)) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

} // namespace

uint32_t readable_format_size(uint32_t address)
{
    uint8_t* base = memory_base();
    if (base == nullptr || !guest_range_committed(base, address, sizeof(waveformatex))) {
        return 0;
    }
    waveformatex format;
    libc::memcpy(&format, vm::guest_to_host(base, address), sizeof format);
    // PCM has no extra bytes: its cbSize is not read (a PCMWAVEFORMAT has none).
    const uint32_t size = format.format_tag == WAVE_FORMAT_PCM ? uint32_t{sizeof format}
                                                               : uint32_t{sizeof format} + format.extra_size;
    return guest_range_committed(base, address, size) ? size : 0;
}

uint32_t _acmStreamOpen(uint32_t phas, uint32_t had, uint32_t pwfxSrc, uint32_t pwfxDst, uint32_t pwfltr,
                        uint32_t dwCallback, uint32_t dwInstance, uint32_t fdwOpen)
{
    return acm_stream_open(phas, had, pwfxSrc, pwfxDst, pwfltr, dwCallback, dwInstance, fdwOpen);
}

uint32_t _acmStreamClose(uint32_t has, uint32_t fdwClose)
{
    return acm_stream_close(has, fdwClose);
}

uint32_t _acmStreamSize(uint32_t has, uint32_t cbInput, uint32_t pdwOutputBytes, uint32_t fdwSize)
{
    return acm_stream_size(has, cbInput, pdwOutputBytes, fdwSize);
}

uint32_t _acmStreamPrepareHeader(uint32_t has, uint32_t pash, uint32_t fdwPrepare)
{
    return acm_stream_prepare_header(has, pash, fdwPrepare);
}

uint32_t _acmStreamUnprepareHeader(uint32_t has, uint32_t pash, uint32_t fdwUnprepare)
{
    return acm_stream_unprepare_header(has, pash, fdwUnprepare);
}

uint32_t _acmStreamConvert(uint32_t has, uint32_t pash, uint32_t fdwConvert)
{
    return acm_stream_convert(has, pash, fdwConvert);
}

} // namespace ruk::dll::msacm32

namespace ruk::dll {

using namespace ruk::win32;
using msacm32::open_stream;

uint32_t acm_stream_open(uint32_t phas, uint32_t had, uint32_t pwfxSrc, uint32_t pwfxDst, uint32_t pwfltr,
                         uint32_t dwCallback, uint32_t dwInstance, uint32_t fdwOpen)
{
    uint8_t* base = msacm32::memory_base();
    const bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
    if (base == nullptr || (!query && !guest_range_writable(base, phas, 4)) ||
        (query && phas != 0 && !guest_range_writable(base, phas, 4))) {
        return MMSYSERR_INVALPARAM;
    }
    if (msacm32::readable_format_size(pwfxSrc) == 0 || msacm32::readable_format_size(pwfxDst) == 0) {
        return MMSYSERR_INVALPARAM;
    }
    uint32_t has = 0;
    uint32_t result;
    if (had != 0) {
        msacm32::open_driver driver;
        if (!msacm32::find_driver(had, &driver)) {
            return MMSYSERR_INVALHANDLE;
        }
        result = msacm32::open_on_driver(had, false, pwfxSrc, pwfxDst, pwfltr, dwCallback, dwInstance, fdwOpen, &has);
    } else {
        // The first driver that accepts, in slot order; those that do not open are passed over.
        result = ACMERR_NOTPOSSIBLE;
        for (uint32_t driver_id : msacm32::driver_ids()) {
            uint32_t own = 0;
            if (msacm32::driver_open(driver_id, &own) != MMSYSERR_NOERROR) {
                continue;
            }
            const uint32_t answer = msacm32::open_on_driver(own, !query, pwfxSrc, pwfxDst, pwfltr, dwCallback,
                                                            dwInstance, fdwOpen, &has);
            if (answer == MMSYSERR_NOERROR && !query) {
                result = answer;
                break;
            }
            msacm32::driver_close(own);
            if (answer == MMSYSERR_NOERROR) {
                result = answer;
                break;
            }
        }
    }
    if (result == MMSYSERR_NOERROR && !query) {
        libc::memcpy(vm::guest_to_host(base, phas), &has, sizeof has);
    }
    return result;
}

uint32_t acm_stream_close(uint32_t has, uint32_t fdwClose)
{
    open_stream stream;
    if (!msacm32::find_stream(has, &stream)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (fdwClose != 0) {
        TODO_STOP(todo_for{"_acmStreamClose"}, "fdwClose=0x%08x\n", fdwClose);
    }
    const uint32_t result = msacm32::driver_message(stream.had, ACMDM_STREAM_CLOSE, has, 0);
    if (result != MMSYSERR_NOERROR) {
        // The driver keeps the stream (it may still be busy): so does the module.
        return result;
    }
    if (msacm32::msacm32_process* context = msacm32::current_process()) {
        std::lock_guard<std::mutex> guard(context->lock);
        context->streams.erase(has);
    }
    if (stream.own_driver) {
        msacm32::driver_close(stream.had);
    }
    vm::process_free(vm::process_get_current(), vm::process_guest_to_host(has), 1, 0xFEEEFEEE);
    return MMSYSERR_NOERROR;
}

uint32_t acm_stream_size(uint32_t has, uint32_t cbInput, uint32_t pdwOutputBytes, uint32_t fdwSize)
{
    open_stream stream;
    if (!msacm32::find_stream(has, &stream)) {
        return MMSYSERR_INVALHANDLE;
    }
    uint8_t* base = msacm32::memory_base();
    if (!guest_range_writable(base, pdwOutputBytes, 4)) {
        return MMSYSERR_INVALPARAM;
    }
    const uint32_t query = fdwSize & ACM_STREAMSIZEF_QUERYMASK;
    if (query != ACM_STREAMSIZEF_SOURCE && query != ACM_STREAMSIZEF_DESTINATION) {
        TODO_STOP(todo_for{"_acmStreamSize"}, "fdwSize=0x%08x\n", fdwSize);
    }
    guest_stack_scratch scratch;
    acmdrvstreamsize* size = nullptr;
    uint32_t address = 0;
    size = static_cast<decltype(size)>(scratch.alloc(sizeof *size, &address));
    if (address == 0) {
        return MMSYSERR_NOMEM;
    }
    size->cbStruct = sizeof *size;
    size->fdwSize = fdwSize;
    if (query == ACM_STREAMSIZEF_SOURCE) {
        size->cbSrcLength = cbInput;
    } else {
        size->cbDstLength = cbInput;
    }
    const uint32_t result = msacm32::driver_message(stream.had, ACMDM_STREAM_SIZE, has, address);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    const uint32_t output = query == ACM_STREAMSIZEF_SOURCE ? size->cbDstLength : size->cbSrcLength;
    libc::memcpy(vm::guest_to_host(base, pdwOutputBytes), &output, sizeof output);
    return MMSYSERR_NOERROR;
}

namespace {

// Prepare and unprepare: the header goes to the driver; a driver that leaves the work to the
// manager (MMSYSERR_NOTSUPPORTED) has nothing to prepare.
uint32_t header_message(uint32_t has, uint32_t pash, uint32_t message)
{
    open_stream stream;
    if (!msacm32::find_stream(has, &stream)) {
        return MMSYSERR_INVALHANDLE;
    }
    acmdrvstreamheader header;
    const uint32_t check = msacm32::check_header(pash, &header);
    if (check != MMSYSERR_NOERROR) {
        return check;
    }
    const uint32_t result = msacm32::driver_message(stream.had, message, has, pash);
    return result == MMSYSERR_NOTSUPPORTED ? MMSYSERR_NOERROR : result;
}

} // namespace

uint32_t acm_stream_prepare_header(uint32_t has, uint32_t pash, uint32_t fdwPrepare)
{
    if (fdwPrepare != 0) {
        TODO_STOP(todo_for{"_acmStreamPrepareHeader"}, "fdwPrepare=0x%08x\n", fdwPrepare);
    }
    return header_message(has, pash, ACMDM_STREAM_PREPARE);
}

uint32_t acm_stream_unprepare_header(uint32_t has, uint32_t pash, uint32_t fdwUnprepare)
{
    if (fdwUnprepare != 0) {
        TODO_STOP(todo_for{"_acmStreamUnprepareHeader"}, "fdwUnprepare=0x%08x\n", fdwUnprepare);
    }
    return header_message(has, pash, ACMDM_STREAM_UNPREPARE);
}

uint32_t acm_stream_convert(uint32_t has, uint32_t pash, uint32_t fdwConvert)
{
    open_stream stream;
    if (!msacm32::find_stream(has, &stream)) {
        return MMSYSERR_INVALHANDLE;
    }
    acmdrvstreamheader header;
    const uint32_t check = msacm32::check_header(pash, &header);
    if (check != MMSYSERR_NOERROR) {
        return check;
    }
    uint8_t* base = msacm32::memory_base();
    auto* guest_header = static_cast<acmdrvstreamheader*>(vm::guest_to_host(base, pash));
    guest_header->fdwConvert = fdwConvert;
    const uint32_t result = msacm32::driver_message(stream.had, ACMDM_STREAM_CONVERT, has, pash);
    // What the driver says it used never lies beyond the buffers the header gave it.
    if (guest_header->cbSrcLengthUsed > header.cbSrcLength) {
        LOG_W("driver used %u of %u source bytes\n", guest_header->cbSrcLengthUsed, header.cbSrcLength);
        guest_header->cbSrcLengthUsed = header.cbSrcLength;
    }
    if (guest_header->cbDstLengthUsed > header.cbDstLength) {
        LOG_W("driver wrote %u of %u destination bytes\n", guest_header->cbDstLengthUsed, header.cbDstLength);
        guest_header->cbDstLengthUsed = header.cbDstLength;
    }
    return result;
}

} // namespace ruk::dll

// avifil32.dll: the file, stream and frame-getter records and their interfaces. A stream
// keeps its file alive and a frame getter its stream, so an app may release them in any
// order. Frames come out as the requested 24-bit BI_RGB picture, decoded by the file's codec
// through msvfw32.
#include "dll/avifil32/avifil32.h"
#include "dll/avifil32/avifil32_parse.h"

#include "dll/guest_args.h"
#include "dll/msvfw32/msvfw32.h"
#include "dll/winmm/winmm_mmio.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/vfw.h"
#include "vm/i18n.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <memory>

namespace ruk::dll::avifil32 {

using namespace ruk::win32;

namespace {

constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
// Counts the terminator, so the longest name accepted has 127 bytes.
constexpr uint32_t NAME_BYTES = 128;
// Upper limit of one mmio read in mmio_source: a request for 10000 bytes goes out as 4096, 4096
// and 1808.
constexpr uint32_t READ_BLOCK = 4096;
// Mode bits that _AVIFileOpenA ignores. A uMode of 0x20 passes as a plain read, while 0x21 leaves
// bit 0 set and is not accepted.
constexpr uint32_t SHARE_BITS = 0x70;
constexpr uint32_t AVIERR_FILEOPEN = 0x80044067;
// A small number passed where a format pointer is expected, so _AVIStreamGetFrameOpen must compare
// against it before using the argument as an address.
constexpr uint32_t AVIGETFRAMEF_BESTDISPLAYFMT = 1;

// For failures with no way back to the app. Being noreturn, it lets callers go on without a return
// statement after it.
[[noreturn]] void stop()
{
    vm::win32_abort(__FILE__, __LINE__);
}

uint8_t* memory_base()
{
    return msvfw32::memory_base();
}

// The file read through its mmio handle, in blocks through a scratch buffer on the guest
// stack (mmio reads into guest memory).
class mmio_source : public avi_source {
public:
    // Seeks to the end (origin 2) once to learn the size, which leaves the file position there. A
    // failed seek gives size 0, and then every non-empty read is refused.
    explicit mmio_source(uint32_t hmmio) : hmmio_(hmmio)
    {
        const int32_t end = winmm::_mmioSeek(hmmio_, 0, 2);
        size_ = end > 0 ? static_cast<uint32_t>(end) : 0;
    }
    bool read(uint32_t offset, void* destination, uint32_t size) override
    {
        // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 bits
        // and pass the check.
        if (uint64_t{offset} + size > size_) {
            return false;
        }
        // One absolute seek is enough for the whole request, because each mmio read moves the
        // position on by the piece it returned.
        if (winmm::_mmioSeek(hmmio_, static_cast<int32_t>(offset), 0) != static_cast<int32_t>(offset)) {
            return false;
        }
        // The block is taken on the first read and reused by later ones, so a source that never
        // reads uses no guest stack.
        if (buffer_ == 0) {
            buffer_host_ = scratch_.alloc(READ_BLOCK, &buffer_);
            if (buffer_ == 0) {
                return false;
            }
        }
        auto* out = static_cast<uint8_t*>(destination);
        while (size > 0) {
            const uint32_t piece = size < READ_BLOCK ? size : READ_BLOCK;
            // A short read counts as failure. Pieces copied before it stay in the destination, so
            // the caller must not use the destination after false.
            if (winmm::_mmioRead(hmmio_, buffer_, static_cast<int32_t>(piece)) != static_cast<int32_t>(piece)) {
                return false;
            }
            libc::memcpy(out, vm::guest_to_host(memory_base(), buffer_), piece);
            out += piece;
            size -= piece;
        }
        return true;
    }
    uint32_t size() const override { return size_; }

private:
    uint32_t hmmio_;
    uint32_t size_ = 0;
    guest_stack_scratch scratch_;
    uint32_t buffer_ = 0;
    void* buffer_host_ = nullptr;
};

// ---- Records and their host-side payloads ----

struct file_payload {
    // Owned by the record and closed in file_release; 0 means there is nothing to close. Deleting
    // the payload alone doesn't close it.
    uint32_t hmmio = 0;
    avi_file_data data;
};
struct stream_payload {
    // Carries one reference on the file record, taken with hold() in IAVIFile_GetStream and given
    // back in stream_release.
    uint32_t file = 0;   // the file record
    // A stream with -1 is still a valid object: its Info is all zeros and no frame getter can be
    // opened on it.
    int32_t header = -1; // index into the file's headers, -1 for none
    int32_t lParam = 0;
};
struct decoder_payload {
    // Carries one reference on the stream record. As the stream holds the file in turn, the mmio
    // handle stays open as long as the getter lives.
    uint32_t stream = 0; // the stream record
    uint32_t hic = 0;
    // Guest address of the header, with the pixels directly after it. GetFrame returns this same
    // address at each successful call.
    uint32_t picture = 0; // header + pixels in the process heap
    // Host-side copy of the requested format. The header in guest memory is rewritten from it
    // before each decode.
    bitmapinfoheader wanted{};
};

void file_release(uint32_t impl);
void stream_release(uint32_t impl);
void decoder_release(uint32_t impl);
// The record keeps its payload as void*, so the deleter must name the real type, or the
// destructors of the parsed data would not run.
template <typename T>
void free_payload(void* payload)
{
    delete static_cast<T*>(payload);
}

// Each type ties a record to its release function and its payload deleter. Payload lookups pass
// the same type again, so the type used to create a record and the one used to read it must match.
const com::com_impl_type file_type = {"avi_file_record", &file_release, &free_payload<file_payload>};
const com::com_impl_type stream_type = {"avi_stream_record", &stream_release, &free_payload<stream_payload>};
const com::com_impl_type decoder_type = {"avi_decoder_record", &decoder_release, &free_payload<decoder_payload>};

// Runs when the file record goes. Streams hold the record, so an app that releases its IAVIFile
// first doesn't close the handle under them.
void file_release(uint32_t impl)
{
    auto* file = static_cast<file_payload*>(com::com_impl_payload(file_type, impl));
    if (file != nullptr && file->hmmio != 0) {
        winmm::_mmioClose(file->hmmio, 0);
        file->hmmio = 0;
    }
}

// Gives back the stream's hold on its file. If the app has already released the file, this is what
// lets the handle close.
void stream_release(uint32_t impl)
{
    auto* stream = static_cast<stream_payload*>(com::com_impl_payload(stream_type, impl));
    if (stream != nullptr && stream->file != 0) {
        com::com_release_object(stream->file);
    }
}

// Undoes _AVIStreamGetFrameOpen: closes the codec, drops the hold on the stream, which may end the
// stream and then its file, and frees the picture. The app's pointer to the last frame is dead
// from here on.
void decoder_release(uint32_t impl)
{
    auto* decoder = static_cast<decoder_payload*>(com::com_impl_payload(decoder_type, impl));
    if (decoder == nullptr) {
        return;
    }
    if (decoder->hic != 0) {
        msvfw32::_ICClose(decoder->hic);
    }
    if (decoder->stream != 0) {
        com::com_release_object(decoder->stream);
    }
    if (decoder->picture != 0) {
        vm::process_free(vm::process_get_current(), vm::guest_to_host(memory_base(), decoder->picture), 1,
                         FREED_FILL);
        decoder->picture = 0;
    }
}

// Raises a live record's count by one (a dependent record's hold on it).
void hold(const com::com_impl_type& type, uint32_t impl)
{
    // Works on the record, not on the interface object the app sees. Each call needs a matching
    // com_release_object in the dependent record's release function.
    auto* record = static_cast<com::com_impl_record*>(com::com_impl_get(type, impl));
    if (record == nullptr) {
        stop();
    }
    vm::atomic_add(&record->count, 1);
}

// A new record of `type` with `payload` behind a new interface object, raised once: the
// object's guest address. Stops when either cannot be made.
template <typename Table>
uint32_t make_object(const com::com_impl_type& type, void* payload, const char* what)
{
    // Takes over the payload: callers pass payload.release(), so from here on the record's type
    // frees it. Table::info and the type must describe the same kind of object.
    const uint32_t impl = com::com_impl_create(type, sizeof(com::com_impl_record), payload);
    if (impl == 0) {
        LOG_E("failed to allocate %s context\n", what);
        stop();
    }
    com::com_context* object = com::com_interface_create(Table::info, impl);
    if (object == nullptr) {
        LOG_E("failed to create %s instance\n", what);
        stop();
    }
    const uint32_t address = vm::host_to_guest(memory_base(), object);
    // This is the caller's reference; the app's own Release call gives it back.
    com::com_addref(address);
    return address;
}

// Null when the file record yields no payload; callers must test for it.
const file_payload* file_of_stream(const stream_payload& stream)
{
    return static_cast<const file_payload*>(com::com_impl_payload(file_type, stream.file));
}

// Copies UTF-16 text into an ANSI field of 64 bytes, always terminated.
void to_ansi_field(char* destination, const char16_t* source)
{
    // The scan stops at 64 units because a full source field may have no terminator. The
    // conversion may write at most 63 bytes, so the last byte keeps its zero from the memset: 64
    // letters without a terminator give 63 letters and the zero.
    libc::memset(destination, 0, 64);
    uint32_t length = 0;
    while (length < 64 && source[length] != 0) {
        ++length;
    }
    if (length > 0) {
        uint32_t written = 0;
        vm::i18n_utf16_to_ansi(&written, destination, 63, source, static_cast<int32_t>(length));
    }
}

} // namespace

// ---- Flat functions ----

uint32_t _AVIFileInit()
{
    // There is no library-wide state to set up. Each file carries its own handle and parsed data,
    // so the calls above don't depend on this one or on a matching _AVIFileExit.
    return 0;
}

uint32_t _AVIFileExit()
{
    return 0;
}

uint32_t _AVIFileOpenA(guest_ptr<uint32_t> ppfile, uint32_t szFile, uint32_t uMode, uint32_t lpHandler)
{
    uint8_t* base = memory_base();
    if (lpHandler != 0) {
        char text[64];
        com::guid_format_log(CLSID_AVIFile, text);
        TODO_STOP("%s\n", text);
    }
    // The result is cleared before the later checks, so a refused name leaves 0 in *ppfile and not
    // an old value.
    uint32_t* out = ppfile.get();
    if (out == nullptr) {
        return com::E_POINTER;
    }
    *out = 0;
    if ((uMode & ~SHARE_BITS) != 0) {
        TODO_STOP(todo_for{"create_object"}, "mode=%u\n", uMode);
    }
    // The name goes to mmio from a buffer of 128 bytes: a longer name is refused.
    guest_text<char, NAME_BYTES> name(base, szFile);
    if (!name.ok() || name.text().size() >= NAME_BYTES) {
        LOG_W("%s: file name refused (NULL, unreadable or 128 bytes or more)\n", "_AVIFileOpenA");
        return AVIERR_FILEOPEN;
    }
    // mmio takes the guest address of the name, and the checked copy is in host memory, so it goes
    // to the guest stack. The length test above makes name and terminator fit into NAME_BYTES.
    guest_stack_scratch scratch;
    char* buffer = nullptr;
    uint32_t buffer_address = 0;
    buffer = static_cast<decltype(buffer)>(scratch.alloc(NAME_BYTES, &buffer_address));
    if (buffer_address == 0) {
        return AVIERR_FILEOPEN;
    }
    libc::memcpy(buffer, name.c_str(), name.text().size() + 1);
    const uint32_t hmmio = winmm::_mmioOpenA(buffer_address, 0, 0);
    // A name that passed the checks but can't be opened stops the process; AVIERR_FILEOPEN is
    // returned only for a refused name or a missing scratch buffer.
    if (hmmio == 0) {
        LOG_E("mmioOpen(\"%s\") failed.\n", name.c_str());
        stop();
    }
    // Until a record owns the payload, nothing closes the handle on its behalf, which is why the
    // parse failure below calls _mmioClose itself.
    auto payload = std::make_unique<file_payload>();
    payload->hmmio = hmmio;
    std::string error;
    {
        // The inner scope ends the source, and with it the scratch block, before the object is
        // made. The parsed headers and index stay in the payload; the handle stays open for later
        // frame reads.
        mmio_source source(hmmio);
        if (!avi_parse(source, &payload->data, &error)) {
            LOG_E("%s", error.c_str());
            winmm::_mmioClose(hmmio, 0);
            stop();
        }
    }
    const uint32_t object = make_object<IAVIFile>(file_type, payload.release(), "IAVIFile");
    // The pointer is looked up again after the open and the parse and is written only if it still
    // resolves.
    out = ppfile.get();
    if (out != nullptr) {
        *out = object;
    }
    return 0;
}

uint32_t _AVIFileRelease(com::com_this<IAVIFile, 0> pfile)
{
    // Returns the count that is left, not a status code.
    return com::com_release_interface(pfile.object());
}

uint32_t _AVIFileGetStream(com::com_this<IAVIFile> pfile, guest_ptr<uint32_t> ppavi, uint32_t fccType,
                           int32_t lParam)
{
    return IAVIFile_GetStream(pfile, ppavi, fccType, lParam);
}

uint32_t _AVIFileInfoA(com::com_this<IAVIFile> pfile, uint32_t pfi, int32_t lSize)
{
    // Only the exact ANSI structure size is taken; a shorter buffer is not filled in part.
    if (lSize != static_cast<int32_t>(sizeof(avi_file_info_a))) {
        TODO_STOP("lSize=0x%08x\n", static_cast<uint32_t>(lSize));
    }
    auto* out = guest_ptr<avi_file_info_a>(memory_base(), pfi).get();
    if (out == nullptr) {
        return com::E_POINTER;
    }
    // IAVIFile_Info writes through a guest address, so the wide structure has to lie in guest
    // memory too.
    guest_stack_scratch scratch;
    avi_file_info_w* wide = nullptr;
    uint32_t address = 0;
    wide = static_cast<decltype(wide)>(scratch.alloc(sizeof(avi_file_info_w), &address));
    const uint32_t result = IAVIFile_Info(pfile, address, sizeof(avi_file_info_w));
    if (result != 0) {
        TODO_STOP("IAVIFile::Info()=0x%08x\n", result);
    }
    // The numeric part has the same layout in both structures and is copied as one block; only the
    // text differs in character width. IAVIFile_Info leaves szFileType zeroed, so the ANSI text
    // comes out empty.
    libc::memcpy(out->fields, wide, sizeof out->fields);
    to_ansi_field(out->szFileType, wide->szFileType);
    return 0;
}

uint32_t _AVIStreamInfoA(com::com_this<IAVIStream> pavi, uint32_t psi, int32_t lSize)
{
    if (lSize != static_cast<int32_t>(sizeof(avi_stream_info_a))) {
        TODO_STOP("lSize=0x%08x\n", static_cast<uint32_t>(lSize));
    }
    auto* out = guest_ptr<avi_stream_info_a>(memory_base(), psi).get();
    if (out == nullptr) {
        return com::E_POINTER;
    }
    guest_stack_scratch scratch;
    avi_stream_info_w* wide = nullptr;
    uint32_t address = 0;
    wide = static_cast<decltype(wide)>(scratch.alloc(sizeof(avi_stream_info_w), &address));
    const uint32_t result = IAVIStream_Info(pavi, address, sizeof(avi_stream_info_w));
    if (result != 0) {
        TODO_STOP("IAVIStream::Info()=0x%08x\n", result);
    }
    // Same split as in _AVIFileInfoA: numbers as a block, then the name. IAVIStream_Info sets no
    // name, so szName ends up empty.
    libc::memcpy(out->fields, wide, sizeof out->fields);
    to_ansi_field(out->szName, wide->szName);
    return 0;
}

uint32_t _AVIStreamRelease(com::com_this<IAVIStream, 0> pavi)
{
    return com::com_release_interface(pavi.object());
}

uint32_t _AVIStreamGetFrameOpen(com::com_this<IAVIStream, 0> pavi, uint32_t lpbiWanted)
{
    uint8_t* base = memory_base();
    // 0 and 1 both ask the library to choose a format. That is not done here, so both are caught
    // before the value is read as an address.
    if (lpbiWanted == 0 || lpbiWanted == AVIGETFRAMEF_BESTDISPLAYFMT) {
        TODO_STOP("lpbiWanted=%p\n", reinterpret_cast<void*>(uintptr_t{lpbiWanted}));
    }
    const auto* wanted_host = guest_ptr<const bitmapinfoheader>(base, lpbiWanted).get();
    const uint32_t stream_impl = pavi->address;
    const auto* stream = static_cast<const stream_payload*>(com::com_impl_payload(stream_type, stream_impl));
    if (wanted_host == nullptr || stream == nullptr) {
        return 0;
    }
    // One copy serves the checks, the allocation size and the stored header, so these three can't
    // disagree if the app changes its structure meanwhile.
    const bitmapinfoheader wanted = *wanted_host;
    const file_payload* file = file_of_stream(*stream);
    // Comparing with the video index alone isn't enough: where no header is chosen the index is
    // negative, so that case is refused before the index is used on the headers below.
    if (file == nullptr || stream->header < 0 || stream->header != file->data.video) {
        LOG_W("%s: the stream is no video stream\n", "_AVIStreamGetFrameOpen");
        return 0;
    }
    // The output is checked before the codec is asked: rows padded to 4 bytes, 24-bit BI_RGB.
    const uint64_t stride = ((uint64_t{wanted.bit_count} * static_cast<uint32_t>(wanted.width < 0 ? -int64_t{wanted.width} : wanted.width) + 31) & ~uint64_t{31}) / 8;
    // A negative height marks a top-down picture and has as many rows as its positive counterpart.
    // Widening before the negation keeps the lowest 32-bit value from overflowing.
    const uint64_t rows = wanted.height < 0 ? -int64_t{wanted.height} : int64_t{wanted.height};
    // The stated size must match exactly. Width 5 at 24 bits is 120 bits, rounded up to 128, so 16
    // bytes a row; height -3 gives 3 rows and 48 bytes. A size_image of 0 for such a picture is
    // refused, not computed for the app.
    if (wanted.size_image != stride * rows || wanted.size_image > AVI_MAX_FRAME_BYTES) {
        TODO_NOTE(todo_for{"create_object"}, "bi->biSizeImage=%u\n", wanted.size_image);
        return 0;
    }
    if (wanted.compression != 0) {
        TODO_NOTE(todo_for{"create_object"}, "bi->biCompression=%u\n", wanted.compression);
        return 0;
    }
    if (wanted.bit_count != 24) {
        TODO_NOTE(todo_for{"create_object"}, "bi->biBitCount=%u\n", wanted.bit_count);
        return 0;
    }
    // The codec is chosen by the handler code in the stream's own header, not by the compression
    // field of its format.
    const uint32_t handler = file->data.headers[static_cast<size_t>(stream->header)].fccHandler;
    // Once this succeeds, each failure path below must close hic itself; only after the payload is
    // in a record does decoder_release do it.
    const uint32_t hic = msvfw32::_ICOpen(ICTYPE_VIDEO, handler, ICMODE_DECOMPRESS);
    if (hic == 0) {
        LOG_W("%s: ICOpen(ICTYPE_VIDEO, 0x%08x) failed.\n", "create_object", handler);
        return 0;
    }
    {
        guest_stack_scratch scratch;
        bitmapinfoheader* input = nullptr;
        uint32_t input_address = 0;
        input = static_cast<decltype(input)>(scratch.alloc(sizeof(bitmapinfoheader), &input_address));
        *input = file->data.video_format;
        // BEGIN is sent only when QUERY returned 0; otherwise begin repeats the query's result.
        // The codec gets the file's format from guest stack and the wanted format at the app's own
        // address.
        const int32_t query = msvfw32::_ICSendMessage(hic, ICM_DECOMPRESS_QUERY, input_address, lpbiWanted);
        const int32_t begin =
            query != 0 ? query : msvfw32::_ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, input_address, lpbiWanted);
        if (query != 0 || begin != 0) {
            LOG_W("%s: ICSendMessage(%s) failed. (%d)\n", "create_object",
                  query != 0 ? "ICM_DECOMPRESS_QUERY" : "ICM_DECOMPRESS_BEGIN", query != 0 ? query : begin);
            msvfw32::_ICClose(hic);
            return 0;
        }
    }
    vm::process_context* process = vm::process_get_current();
    // Header and pixels share one block. For 320 by 240 at 24 bits the rows take 960 bytes, so the
    // block is 40 + 230400 = 230440 bytes.
    auto* picture = static_cast<uint8_t*>(vm::process_alloc(process, sizeof(bitmapinfoheader) + wanted.size_image));
    if (picture == nullptr) {
        LOG_E("failed to allocate the output picture\n");
        msvfw32::_ICClose(hic);
        return 0;
    }
    libc::memcpy(picture, &wanted, sizeof wanted);
    auto payload = std::make_unique<decoder_payload>();
    payload->stream = stream_impl;
    payload->hic = hic;
    payload->picture = vm::host_to_guest(base, picture);
    payload->wanted = wanted;
    // Taken only after the last failure that returns 0, so those paths have no hold to give back.
    // decoder_release returns it.
    hold(stream_type, stream_impl);
    return make_object<IGetFrame>(decoder_type, payload.release(), "IGetFrame");
}

uint32_t _AVIStreamGetFrame(com::com_this<IGetFrame, 0> pgf, int32_t lPos)
{
    return IGetFrame_GetFrame(pgf, lPos);
}

uint32_t _AVIStreamGetFrameClose(com::com_this<IGetFrame> pgf)
{
    const uint32_t left = com::com_release_interface(pgf.object());
    if (left != 0) {
        TODO_STOP("failed to release IGetFrame instance\n");
    }
    return 0;
}

// ---- Interface methods ----

uint32_t IAVIFile_Info(com::com_this<IAVIFile> thiz, uint32_t pfi, int32_t lSize)
{
    if (lSize != static_cast<int32_t>(sizeof(avi_file_info_w))) {
        TODO_STOP("lSize=0x%08x\n", static_cast<uint32_t>(lSize));
    }
    auto* out = guest_ptr<avi_file_info_w>(memory_base(), pfi).get();
    const auto* file = thiz.payload<file_payload>();
    if (out == nullptr || file == nullptr) {
        return com::E_POINTER;
    }
    const main_avi_header& avih = file->data.avih;
    // Everything the headers don't supply stays zero, such as szFileType.
    libc::memset(out, 0, sizeof *out);
    out->dwMaxBytesPerSec = avih.dwMaxBytesPerSec;
    out->dwFlags = avih.dwFlags;
    out->dwCaps = AVIFILECAPS_CANREAD;
    out->dwStreams = avih.dwStreams;
    out->dwSuggestedBufferSize = avih.dwSuggestedBufferSize;
    out->dwWidth = avih.dwWidth;
    out->dwHeight = avih.dwHeight;
    // Scale, rate and length of the file are those of its first stream, whatever its type. A file
    // without streams reports zeros and still succeeds.
    if (!file->data.headers.empty()) {
        out->dwScale = file->data.headers[0].dwScale;
        out->dwRate = file->data.headers[0].dwRate;
        out->dwLength = file->data.headers[0].dwLength;
    }
    return 0;
}

uint32_t IAVIFile_GetStream(com::com_this<IAVIFile> thiz, guest_ptr<uint32_t> ppavi, uint32_t fccType,
                            int32_t lParam)
{
    const auto* file = thiz.payload<file_payload>();
    if (file == nullptr || ppavi.get() == nullptr) {
        return com::E_POINTER;
    }
    // Stays -1 for MIDI and text and for a file without the wanted type. The call then still
    // succeeds and hands out a stream, so an app can't tell from the result that the type is
    // missing.
    int32_t header = -1;
    // Type 0 means no preference and gives the first stream. The other types look up the one index
    // the parser kept for them; lParam is stored but doesn't select among several.
    if (fccType == 0) {
        header = file->data.headers.empty() ? -1 : 0;
    } else if (fccType == streamtypeVIDEO) {
        header = file->data.video;
    } else if (fccType == streamtypeAUDIO) {
        header = file->data.audio;
    } else if (fccType != streamtypeMIDI && fccType != streamtypeTEXT) {
        TODO_STOP(todo_for{"create_object"}, "type=0x%08x\n", fccType);
    }
    auto payload = std::make_unique<stream_payload>();
    payload->file = thiz->address;
    payload->header = header;
    payload->lParam = lParam;
    // Must come with setting payload->file: stream_release drops this reference for any non-zero
    // file, and without the hold it would take one that belongs to the app.
    hold(file_type, thiz->address);
    const uint32_t object = make_object<IAVIStream>(stream_type, payload.release(), "IAVIStream");
    uint32_t* out = ppavi.get();
    if (out != nullptr) {
        *out = object;
    }
    return 0;
}

uint32_t IAVIStream_Info(com::com_this<IAVIStream> thiz, uint32_t psi, int32_t lSize)
{
    if (lSize != static_cast<int32_t>(sizeof(avi_stream_info_w))) {
        TODO_STOP("lSize=0x%08x\n", static_cast<uint32_t>(lSize));
    }
    auto* out = guest_ptr<avi_stream_info_w>(memory_base(), psi).get();
    const auto* stream = thiz.payload<stream_payload>();
    if (out == nullptr || stream == nullptr) {
        return com::E_POINTER;
    }
    libc::memset(out, 0, sizeof *out);
    const file_payload* file = file_of_stream(*stream);
    // A stream without a header is no error: the app gets the zeroed structure and result 0.
    if (file == nullptr || stream->header < 0) {
        return 0;
    }
    const avi_stream_header& h = file->data.headers[static_cast<size_t>(stream->header)];
    out->fccType = h.fccType;
    out->fccHandler = h.fccHandler;
    out->dwFlags = h.dwFlags;
    out->wPriority = h.wPriority;
    out->wLanguage = h.wLanguage;
    out->dwScale = h.dwScale;
    out->dwRate = h.dwRate;
    out->dwStart = h.dwStart;
    out->dwLength = h.dwLength;
    out->dwInitialFrames = h.dwInitialFrames;
    out->dwSuggestedBufferSize = h.dwSuggestedBufferSize;
    out->dwQuality = h.dwQuality;
    out->dwSampleSize = h.dwSampleSize;
    // The byte count is that of the destination, so the header's rcFrame must be at least as
    // large.
    libc::memcpy(out->rcFrame, h.rcFrame, sizeof out->rcFrame);
    return 0;
}

uint32_t IGetFrame_GetFrame(com::com_this<IGetFrame, 0> thiz, int32_t lPos)
{
    // This method checks acceptance itself, before anything is read through thiz, and answers 0,
    // its failure value.
    if (!thiz.accepted()) {
        return 0;
    }
    uint8_t* base = memory_base();
    const auto* decoder = thiz.payload<decoder_payload>();
    // Walks from the getter to its stream and on to the file. The holds keep both records alive,
    // and a missing link ends in 0.
    const auto* stream =
        decoder != nullptr ? static_cast<const stream_payload*>(com::com_impl_payload(stream_type, decoder->stream))
                           : nullptr;
    const file_payload* file = stream != nullptr ? file_of_stream(*stream) : nullptr;
    if (file == nullptr) {
        return 0;
    }
    std::string error;
    uint32_t data = 0;
    uint32_t length = 0;
    {
        // Only finds where the frame's data lies and how long it is; the bytes are read further
        // down. A negative lPos reaches the lookup as a large unsigned number, -1 as 4294967295.
        mmio_source source(file->hmmio);
        if (!avi_frame_chunk(source, file->data, static_cast<uint32_t>(lPos), &data, &length, &error)) {
            TODO_STOP(todo_for{"_GetFrame"}, "%s", error.c_str());
        }
    }
    vm::process_context* process = vm::process_get_current();
    // An empty chunk still gets one byte, so a null result can only mean that the allocation
    // failed.
    auto* chunk = static_cast<uint8_t*>(vm::process_alloc(process, length == 0 ? 1 : length));
    if (chunk == nullptr) {
        LOG_E("failed to allocate the frame\n");
        return 0;
    }
    const uint32_t chunk_address = vm::host_to_guest(base, chunk);
    // The lookup may have moved the shared file position, so an absolute seek comes first. The
    // chunk is in guest memory, so mmio can fill it in one read without the scratch blocks of
    // mmio_source.
    if (winmm::_mmioSeek(file->hmmio, static_cast<int32_t>(data), 0) != static_cast<int32_t>(data) ||
        winmm::_mmioRead(file->hmmio, chunk_address, static_cast<int32_t>(length)) != static_cast<int32_t>(length)) {
        TODO_STOP(todo_for{"_GetFrame"}, "mmioRead() failed. (%d)\n", static_cast<int32_t>(length));
    }
    const uint32_t picture = decoder->picture;
    const uint32_t hic = decoder->hic;
    // The header in front of the pixels is the requested one at every call, whatever was
    // written over it since.
    libc::memcpy(vm::guest_to_host(base, picture), &decoder->wanted, sizeof(bitmapinfoheader));
    int32_t result;
    {
        guest_stack_scratch scratch;
        bitmapinfoheader* input = nullptr;
        uint32_t input_address = 0;
        // The codec gets a fresh copy of the file's format for each frame, because size_image is
        // set to this chunk's length and compressed frames differ in size. The parsed format
        // itself stays unchanged.
        input = static_cast<decltype(input)>(scratch.alloc(sizeof(bitmapinfoheader), &input_address));
        *input = file->data.video_format;
        input->size_image = length;
        // The last two arguments point into the one picture block: the header at its start and the
        // pixels 40 bytes after it.
        result = msvfw32::_ICDecompress(hic, 0, input_address, chunk_address, picture,
                                        picture + sizeof(bitmapinfoheader));
    }
    // Freed before the result is looked at, so success and failure both give the chunk back.
    vm::process_free(process, vm::guest_to_host(base, chunk_address), 1, FREED_FILL);
    if (result != 0) {
        TODO_STOP(todo_for{"_GetFrame"}, "ICDecompress() failed. (ret=0x%08x)\n", static_cast<uint32_t>(result));
    }
    // The getter keeps this block: the next call overwrites it, and the app must neither free it
    // nor use it after closing the getter. An app that needs two frames at once has to copy the
    // first.
    return picture;
}

// ---- Class factory ----

uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    guid clsid;
    if (!com::guid_read(rclsid, &clsid)) {
        return com::E_INVALIDARG;
    }
    // An unknown class stops the process; it is not reported to the app as an error code.
    if (!com::guid_equal(&clsid, &CLSID_AVIFile)) {
        LOG_E("invalid class id\n");
        stop();
    }
    // The factory lives while someone holds it: the one reference taken here goes after the
    // query, so a refused interface leaves nothing behind.
    const uint32_t factory = com::com_class_create(IAVIFileFactory::info);
    if (factory == 0) {
        return com::E_OUTOFMEMORY;
    }
    com::com_class_addref(factory);
    // On success the query's own reference keeps the factory alive past the release below, and its
    // result is returned unchanged.
    const uint32_t result = com::com_class_factory_query_interface(factory, riid, ppv);
    com::com_class_release(factory);
    return result;
}

uint32_t IAVIFileFactory_CreateInstance(com::com_this<IAVIFileFactory> thiz, uint32_t pUnkOuter,
                                        guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    (void)thiz;
    if (pUnkOuter != 0) {
        TODO_STOP("pUnkOuter=0x%08x\n", pUnkOuter);
    }
    // ppv is checked and cleared before the interface id is read, so each failure below leaves 0
    // in it.
    uint32_t* out = ppv.get();
    if (out == nullptr) {
        return com::E_POINTER;
    }
    *out = 0;
    guid iid;
    if (!com::guid_read(riid, &iid)) {
        return com::E_INVALIDARG;
    }
    // The id is compared although neither case yields an object: it decides which error the app
    // sees.
    if (!com::guid_equal(&iid, &IID_IAVIFile)) {
        LOG_E("invalid interface id\n");
        return com::E_NOINTERFACE;
    }
    // A file object without a file has nothing to read: the app opens files with AVIFileOpen.
    LOG_W("%s: no file to open\n", "_CreateInstance");
    return com::E_FAIL;
}

uint32_t IAVIFileFactory_LockServer(com::com_this<IAVIFileFactory> thiz, int32_t fLock)
{
    (void)thiz;
    // The lock is logged but not counted, so it doesn't keep the factory alive; only references
    // do.
    TODO_NOTE("fLock=%d\n", fLock);
    return com::S_OK;
}

} // namespace ruk::dll::avifil32

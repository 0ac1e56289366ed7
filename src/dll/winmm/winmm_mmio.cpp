// winmm.dll: multimedia file I/O (see winmm_mmio.h). A "DOS " file is read straight from the
// file; its 8,192-byte buffer is filled only by mmioAdvance. A "MEM " block is read from the
// block the handle was opened on, whatever the MMIOINFO says later.
#include "dll/winmm/winmm_mmio.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/file.h"
#include "ruk/win32/mmio.h"
#include "ruk/win32/mmsystem.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace ruk::dll::winmm {

namespace {

// Passed to vm::process_free with every block that heap_free gives back.
constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
// Longest file name read for the open's checks and lines.
constexpr uint32_t NAME_LIMIT = 1024;

// What the host keeps of an open handle: guest values only, found from the checked handle.
struct mmio_handle {
    // Set at the open and used by the later calls to choose between file and memory handling, so
    // an fccIOProc changed through mmioSetInfo does not switch an open handle to the other kind.
    uint32_t io_proc;     // "DOS " or "MEM "
    // Kept apart from the record's pchBuffer, which the guest may rewrite; reads and seeks are
    // bounded by this copy.
    uint32_t block;       // "MEM ": the block as opened
    uint32_t block_size;  // "MEM ": its size
    // The close frees this address and not the record's pchBuffer, which may point to a buffer of
    // the caller's by then.
    uint32_t own_buffer;  // the buffer winmm allocated (MMIO_ALLOCBUF), or 0
    // Reads, seeks and the close use this value; adwInfo[0] in the record is not consulted again
    // after the open.
    uint32_t file;        // "DOS ": the kernel32 file handle
    // When true, the close also closes the file if MMIO_FHOPEN is given.
    bool opened_here;     // "DOS ": winmm opened the file by name (else it is the caller's)
};

// Guards the map below and is held just for a single map operation, not across file or guest
// memory access.
std::mutex handles_lock;
// Keyed by process base and handle value. The value is the guest address of the handle's MMIOINFO
// record, so two processes may hold the same number without clashing.
std::map<std::pair<const uint8_t*, uint32_t>, mmio_handle> handles;

// The base serves both as the process half of the map key and as the origin for translating guest
// addresses.
uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// Copies the entry out under the lock, so callers go on with their own copy after the lock is
// released.
bool find_handle(uint32_t hmmio, mmio_handle* out)
{
    std::lock_guard lock(handles_lock);
    const auto it = handles.find({current_base(), hmmio});
    if (it == handles.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

// The record of an open handle with its host side; false (an E line) for a value that names
// no open handle or whose record is no longer readable.
bool open_record(const char* api, uint32_t hmmio, mmio_handle* handle, win32::mmioinfo* record)
{
    if (!find_handle(hmmio, handle)) {
        LOG_E("%s: invalid handle 0x%08x\n", api, hmmio);
        return false;
    }
    // The map is asked first, so guest memory is read as a record only at an address that
    // _mmioOpenA handed out in this process.
    if (!guest_load(hmmio, record)) {
        LOG_E("%s: the record at 0x%08x is not readable\n", api, hmmio);
        return false;
    }
    return true;
}

// Returns the guest address of a zeroed block in the current process, or 0 when the allocation
// fails.
uint32_t heap_alloc(uint32_t size)
{
    void* host = vm::process_alloc(vm::process_get_current(), size);
    if (host == nullptr) {
        return 0;
    }
    libc::memset(host, 0, size);
    return vm::host_to_guest(current_base(), host);
}

void heap_free(uint32_t address)
{
    // Address 0 is accepted, so own_buffer can be passed without a check when no buffer was
    // allocated.
    if (address == 0) {
        return;
    }
    void* host = guest_ptr<uint8_t>(current_base(), address).get();
    if (host != nullptr) {
        vm::process_free(vm::process_get_current(), host, 1, FREED_FILL);
    }
}

// Sets the caller's wErrorRet after a failed open (when it gave an MMIOINFO).
void report_open_error(uint32_t lpmmioinfo, uint32_t error)
{
    // The caller's structure is loaded whole and stored back whole, so the other fields keep their
    // values.
    win32::mmioinfo caller;
    if (lpmmioinfo != 0 && guest_load(lpmmioinfo, &caller)) {
        caller.wErrorRet = error;
        guest_store(lpmmioinfo, caller);
    }
}

[[noreturn]] void abort_here(const char* path, int line)
{
    vm::win32_abort(path, line);
}

} // namespace

// Builds the record in a host-side copy, settles the buffer, block or file, then stores the copy
// in a fresh guest block whose address becomes the handle. The caller's MMIOINFO is written only
// when the open fails, to set wErrorRet. Every failure return after a resource was acquired has to
// give back the I/O buffer and a file opened by name.
uint32_t _mmioOpenA(uint32_t szFilename, uint32_t lpmmioinfo, uint32_t dwOpenFlags)
{
    uint8_t* base = current_base();
    win32::mmioinfo record{};
    record.dwFlags = dwOpenFlags;
    if (lpmmioinfo != 0) {
        if (!guest_load(lpmmioinfo, &record)) {
            LOG_E("%s: lpmmioinfo=0x%08x is not readable\n", __func__, lpmmioinfo);
            return 0;
        }
        // Flags may come from the argument alone or from both places with the same value; two
        // different non-zero values stop here.
        if (record.dwFlags != 0 && record.dwFlags != dwOpenFlags) {
            TODO_STOP("dwOpenFlags=0x%08x, lpmmioinfo->dwFlags=0x%08x\n", dwOpenFlags, record.dwFlags);
        }
        record.dwFlags = dwOpenFlags;
    } else {
        // The zeroed record has no I/O procedure, so without an MMIOINFO the file procedure is
        // chosen here; otherwise the check of fccIOProc below would stop.
        record.fccIOProc = win32::FOURCC_DOS;
    }
    // The low two bits hold the access mode, which is compared as a whole and not as a single
    // flag.
    if ((dwOpenFlags & 3) == win32::MMIO_WRITE) {
        TODO_STOP("dwOpenFlags=0x%08x\n", dwOpenFlags);
    }
    uint32_t handled = win32::MMIO_ACCESS_AND_SHARING;
    const char* name = nullptr;
    if (szFilename != 0) {
        // From here on a null name means exactly that szFilename was 0, because an unusable name
        // leaves the function. The branches below rely on this.
        name = guest_string(guest_ptr<const char>(base, szFilename), NAME_LIMIT);
        if (name == nullptr) {
            report_open_error(lpmmioinfo, MMSYSERR_INVALPARAM);
            return 0;
        }
    }
    // This also catches a caller's MMIOINFO whose fccIOProc is 0; the default applies only when no
    // MMIOINFO is given.
    if (record.fccIOProc != win32::FOURCC_DOS && record.fccIOProc != win32::FOURCC_MEM) {
        TODO_STOP("fccIOProc=0x%08x\n", record.fccIOProc);
    }
    if (record.fccIOProc == win32::FOURCC_MEM && name != nullptr) {
        TODO_STOP("szFilename=\"%s\"\n", name);
    }
    // In mmio file names a '+' separates a compound file from the element inside it.
    if (record.fccIOProc == win32::FOURCC_DOS && name != nullptr && libc::strchr(name, '+') != nullptr) {
        TODO_STOP("szFilename=\"%s\"\n", name);
    }
    // Without a name, adwInfo[0] must already carry an open file handle from the caller; 0 and
    // INVALID_HANDLE_VALUE cannot be one.
    if (record.fccIOProc == win32::FOURCC_DOS && name == nullptr &&
        (record.adwInfo[0] == 0 || record.adwInfo[0] == win32::INVALID_HANDLE_VALUE)) {
        TODO_STOP("szFilename == NULL\n");
    }
    if ((dwOpenFlags & ~(handled | win32::MMIO_ALLOCBUF)) != 0) {
        TODO_STOP("dwOpenFlags=0x%08x\n", dwOpenFlags);
    }
    record.dwFlags |= dwOpenFlags & win32::MMIO_ACCESS_AND_SHARING;

    mmio_handle handle{record.fccIOProc, 0, 0, 0, 0, false};
    // This has to run before the memory branch below: for a "MEM " open with MMIO_ALLOCBUF, the
    // buffer allocated here becomes the block itself.
    if ((dwOpenFlags & win32::MMIO_ALLOCBUF) != 0) {
        handle.own_buffer = heap_alloc(win32::MMIO_DEFAULTBUFFER);
        if (handle.own_buffer == 0) {
            LOG_E("%s: no memory for the I/O buffer\n", __func__);
            report_open_error(lpmmioinfo, MMSYSERR_NOMEM);
            return 0;
        }
        record.cchBuffer = static_cast<int32_t>(win32::MMIO_DEFAULTBUFFER);
        record.pchBuffer = handle.own_buffer;
        // Both pointers start at the buffer's end, which means nothing is left to consume. With a
        // buffer at 0x1000 and 8,192 bytes both are 0x3000, so a caller that reads the buffer
        // directly calls mmioAdvance before using any byte.
        record.pchNext = record.pchEndRead = record.pchBuffer + win32::MMIO_DEFAULTBUFFER;
        record.dwFlags |= win32::MMIO_ALLOCBUF;
    }

    if (record.fccIOProc == win32::FOURCC_MEM) {
        // The block must be guest memory as a whole: reads are bounded by it from now on.
        if (record.cchBuffer < 0 || record.pchBuffer == 0 ||
            !guest_range_committed(base, record.pchBuffer, static_cast<uint32_t>(record.cchBuffer))) {
            LOG_E("%s: invalid memory block 0x%08x (%d bytes)\n", __func__, record.pchBuffer, record.cchBuffer);
            heap_free(handle.own_buffer);
            report_open_error(lpmmioinfo, MMSYSERR_INVALPARAM);
            return 0;
        }
        handle.block = record.pchBuffer;
        handle.block_size = static_cast<uint32_t>(record.cchBuffer);
        // Unlike an empty file buffer, the whole block counts as data already read: the cursor is
        // at its start and pchEndRead at its end. This also replaces the values set for an
        // allocated buffer above.
        record.pchNext = record.pchBuffer;
        record.pchEndRead = record.pchBuffer + handle.block_size;
        record.lBufOffset = 0;
    } else if (name != nullptr) {
        const uint32_t file = kernel32::_CreateFileA(guest_ptr<const char>(base, szFilename), win32::GENERIC_READ, 0,
                                                     0, win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL, 0);
        if (file == win32::INVALID_HANDLE_VALUE) {
            LOG_E("failed to open \"%s\"\n", name);
            heap_free(handle.own_buffer);
            report_open_error(lpmmioinfo, win32::MMIOERR_PATHNOTFOUND);
            return 0;
        }
        // The guest sees the file handle in adwInfo[0], while the host keeps its own copy for the
        // later calls.
        record.adwInfo[0] = file;
        handle.file = file;
        handle.opened_here = true;
    } else {
        // The file belongs to the caller, so opened_here stays false and MMIO_FHOPEN can spare it
        // at the close.
        handle.file = record.adwInfo[0];
    }

    // The record is copied to guest memory last, once its fields are final; later changes to the
    // local copy would not reach the guest.
    const uint32_t address = heap_alloc(sizeof(win32::mmioinfo));
    if (address == 0 || !guest_store(address, record)) {
        LOG_E("%s: no memory for the record\n", __func__);
        // The name test keeps a file handle supplied by the caller open when the open fails.
        if (name != nullptr && handle.file != 0) {
            kernel32::_CloseHandle(handle.file);
        }
        heap_free(handle.own_buffer);
        report_open_error(lpmmioinfo, MMSYSERR_NOMEM);
        return 0;
    }
    // The handle is entered only after its record is stored, so no lookup can find it half built.
    std::lock_guard lock(handles_lock);
    handles[{base, address}] = handle;
    return address;
}

// Closes the file where it is winmm's to close, drops the map entry, then frees the allocated
// buffer and the record. Afterwards the handle value is rejected by find_handle until an open
// reuses the address.
uint32_t _mmioClose(uint32_t hmmio, uint32_t wFlags)
{
    mmio_handle handle;
    if (!find_handle(hmmio, &handle)) {
        LOG_E("%s: invalid handle 0x%08x\n", __func__, hmmio);
        return MMSYSERR_INVALHANDLE;
    }
    if ((wFlags & ~win32::MMIO_FHOPEN) != 0) {
        TODO_STOP("wFlags=0x%04x\n", wFlags);
    }
    // MMIO_FHOPEN leaves a handle the caller opened to the caller.
    const bool close_file = handle.opened_here || (wFlags & win32::MMIO_FHOPEN) == 0;
    // A file opened by name is closed whatever the flags say; a caller's file is closed too unless
    // MMIO_FHOPEN is set. Memory handles skip this.
    if (handle.io_proc == win32::FOURCC_DOS && handle.file != 0 && close_file &&
        kernel32::_CloseHandle(handle.file) == 0) {
        TODO_STOP("adwInfo[0]=0x%08x\n", handle.file);
    }
    {
        // The entry goes before the memory is freed. In the other order, another thread's open
        // could receive the same address and have its new entry erased here.
        std::lock_guard lock(handles_lock);
        handles.erase({current_base(), hmmio});
    }
    heap_free(handle.own_buffer);
    heap_free(hmmio);
    return 0;
}

// Returns the number of bytes read, which may be less than cch near the end, 0 at the end, or -1
// for an invalid handle, count or buffer. A memory handle copies from pchNext; a file handle reads
// at the file pointer and bypasses the I/O buffer.
int32_t _mmioRead(uint32_t hmmio, uint32_t pch, int32_t cch)
{
    mmio_handle handle;
    win32::mmioinfo record;
    if (!open_record(__func__, hmmio, &handle, &record)) {
        return -1;
    }
    if (cch < 0) {
        LOG_E("%s: cch=%d\n", __func__, cch);
        return -1;
    }
    uint8_t* base = current_base();
    if (handle.io_proc == win32::FOURCC_MEM) {
        // The cursor may have been rewritten: the read is cut to the block as opened.
        const uint64_t block_end = uint64_t(handle.block) + handle.block_size;
        // The earlier of the guest's pchEndRead and the original block end wins. The sums are
        // 64-bit, so an address near 4 GB does not wrap and slip past the comparison.
        const uint64_t end = record.pchEndRead < block_end ? record.pchEndRead : block_end;
        const uint64_t next = record.pchNext;
        // A request past the end is shortened. With a block at 0x1000 of 0x100 bytes, pchNext at
        // 0x10F0 and cch 0x20, the read would end at 0x1110, so cch becomes 0x10. A cursor at the
        // end gives 0.
        if (next + uint64_t(cch) > end) {
            LOG_D("%s: pchNext=0x%08x, pchEndRead=0x%08x, cch=0x%08x\n", __func__, record.pchNext,
                  record.pchEndRead, static_cast<uint32_t>(cch));
            if (next < handle.block || next >= end) {
                return 0;
            }
            cch = static_cast<int32_t>(end - next);
        }
        // The test above is skipped when the request ends early enough, so a cursor before the
        // block needs its own: for a block at 0x1000, pchNext 0x0F00 with cch 0x10 gets this far.
        if (next < handle.block) {
            LOG_E("%s: pchNext=0x%08x lies before the block 0x%08x\n", __func__, record.pchNext, handle.block);
            return 0;
        }
        if (cch == 0) {
            return 0;
        }
        // Both ranges are checked with the shortened count, before the raw host pointers are
        // formed.
        if (!guest_range_writable(base, pch, static_cast<uint32_t>(cch)) ||
            !guest_range_committed(base, record.pchNext, static_cast<uint32_t>(cch))) {
            LOG_E("%s: invalid buffer 0x%08x (%d bytes)\n", __func__, pch, cch);
            return -1;
        }
        // The destination may lie inside the block being read, so the copy has to tolerate
        // overlap.
        libc::memmove(vm::guest_to_host(base, pch), vm::guest_to_host(base, record.pchNext), static_cast<size_t>(cch));
        // pchNext and lBufOffset move together: reads follow the pointer, while a seek relative to
        // the cursor starts from the offset.
        record.pchNext += static_cast<uint32_t>(cch);
        record.lBufOffset += cch;
        guest_store(hmmio, record);
        return cch;
    }
    if (cch == 0) {
        return 0;
    }
    if (!guest_range_writable(base, pch, static_cast<uint32_t>(cch))) {
        LOG_E("%s: invalid buffer 0x%08x (%d bytes)\n", __func__, pch, cch);
        return -1;
    }
    uint32_t done = 0;
    // Reaching the end of the file is not a failure; it shows as done being smaller than cch. A
    // failed read ends in abort_here.
    if (!kernel32::read_file_to_guest(handle.file, guest_ptr<void>(base, pch), static_cast<uint32_t>(cch), &done)) {
        LOG_E("failed to read\n");
        abort_here(__FILE__, __LINE__);
    }
    // lDiskOffset has to follow the file pointer, because mmioAdvance seeks to it before filling
    // the buffer.
    record.lDiskOffset += static_cast<int32_t>(done);
    guest_store(hmmio, record);
    return static_cast<int32_t>(done);
}

// Returns the new position from the start of the file or block, or -1 when the handle is invalid
// or the position lies outside a memory block. _mmioDescend also calls it with offset 0 and origin
// 1 to learn the current position.
int32_t _mmioSeek(uint32_t hmmio, int32_t lOffset, int32_t iOrigin)
{
    mmio_handle handle;
    win32::mmioinfo record;
    if (!open_record(__func__, hmmio, &handle, &record)) {
        return -1;
    }
    if (iOrigin < 0 || iOrigin > 2) {
        LOG_E("invalid origin %d\n", iOrigin);
        abort_here(__FILE__, __LINE__);
    }
    if (handle.io_proc == win32::FOURCC_DOS) {
        // Origins 0, 1 and 2 have the same meaning as SetFilePointer's move methods, so the value
        // is passed on unchanged.
        const uint32_t result = kernel32::_SetFilePointer(handle.file, lOffset, guest_ptr<int32_t>(),
                                                          static_cast<uint32_t>(iOrigin));
        record.lDiskOffset = static_cast<int32_t>(result);
        // Buffered bytes belong to the old position. Moving pchNext to pchEndRead marks them as
        // consumed, so the next mmioAdvance refills the buffer from the new offset.
        if (record.pchBuffer != 0) {
            record.pchNext = record.pchEndRead;
        }
        guest_store(hmmio, record);
        return static_cast<int32_t>(result);
    }
    // A memory block: from its start, from the cursor, or from its end (as a file's seek,
    // the offset is added to the end). A position outside the block is refused.
    int64_t position = lOffset;
    if (iOrigin == 1) {
        position += record.lBufOffset;
    } else if (iOrigin == 2) {
        position += handle.block_size;
    }
    // The sum is 64-bit, so it cannot overflow before this check. In a block of 100 bytes, offset
    // -10 from the end gives 90. Position 100 is allowed as well; a read there returns 0.
    if (position < 0 || position > int64_t(handle.block_size)) {
        LOG_E("%s: position %lld lies outside the block of %u bytes\n", __func__, static_cast<long long>(position),
              handle.block_size);
        return -1;
    }
    record.lBufOffset = static_cast<int32_t>(position);
    record.pchNext = handle.block + static_cast<uint32_t>(position);
    guest_store(hmmio, record);
    return static_cast<int32_t>(position);
}

// With no flags it describes the chunk at the cursor; with a find flag it walks from header to
// header until id and type match. On success the cursor stands after the 8-byte header, or after
// 12 bytes for RIFF and LIST. The walk works inside the caller's MMCKINFO, so a failed search
// leaves that structure changed.
uint32_t _mmioDescend(uint32_t hmmio, uint32_t lpck, uint32_t lpckParent, uint32_t wFlags)
{
    mmio_handle handle;
    win32::mmioinfo record;
    if (!open_record(__func__, hmmio, &handle, &record)) {
        return MMSYSERR_INVALHANDLE;
    }
    win32::mmckinfo chunk;
    if (!guest_load(lpck, &chunk)) {
        LOG_E("%s: lpck=0x%08x is not usable\n", __func__, lpck);
        return MMSYSERR_INVALPARAM;
    }
    const uint32_t cur = static_cast<uint32_t>(_mmioSeek(hmmio, 0, 1));
    // Without a parent no offset limit applies, and the walk ends at a match, a failed read or
    // seek, or an unusable size.
    uint64_t end = UINT64_MAX;
    if (lpckParent != 0) {
        win32::mmckinfo parent;
        if (!guest_load(lpckParent, &parent)) {
            LOG_E("%s: lpckParent=0x%08x is not usable\n", __func__, lpckParent);
            return MMSYSERR_INVALPARAM;
        }
        // The first offset after the parent's data. It is computed before anything is written to
        // lpck, so both arguments may name the same structure.
        end = uint64_t(parent.dwDataOffset) + parent.cksize;
        if (cur >= end) {
            LOG_E("invalid offset 0x%08x (>= 0x%08x)\n", cur, static_cast<uint32_t>(end));
            return win32::MMIOERR_CHUNKNOTFOUND;
        }
    }
    const uint32_t chunk_address = lpck;
    uint8_t* base = current_base();
    // Reads the chunk header's words straight into the caller's MMCKINFO, as the walk goes.
    auto read_words = [&](uint32_t offset, int32_t bytes) {
        if (!guest_range_writable(base, chunk_address + offset, static_cast<uint32_t>(bytes))) {
            return false;
        }
        return _mmioRead(hmmio, chunk_address + offset, bytes) == bytes;
    };
    // _mmioRead writes to guest memory, so the host copy is stale until it is loaded again. This
    // replaces every field, including changes not yet stored.
    auto reload = [&] { guest_load(chunk_address, &chunk); };
    // These two ids are followed by a four-byte type after the size; for other chunks those bytes
    // are already data.
    auto is_list = [](uint32_t id) { return id == win32::FOURCC_RIFF || id == win32::FOURCC_LIST; };

    if (wFlags == 0) {
        if (!read_words(0, 8)) {
            LOG_E("mmioRead(&lpck->ckid, 8) failed.\n");
            return win32::MMIOERR_CHUNKNOTFOUND;
        }
        reload();
        if (is_list(chunk.ckid)) {
            if (!read_words(8, 4)) {
                LOG_E("mmioRead(&mmck->fccType, 4) failed.\n");
                return win32::MMIOERR_CHUNKNOTFOUND;
            }
            reload();
        } else {
            // Clears what the caller left in the field, as this chunk has no type word.
            chunk.fccType = 0;
        }
        chunk.dwFlags = 0;
        // The data offset follows id and size, for lists too, because cksize counts the type word.
        // A header at 12 gives 20.
        chunk.dwDataOffset = cur + 8;
        guest_store(chunk_address, chunk);
        return 0;
    }

    // The search target is taken from the caller's structure now, since the walk overwrites ckid
    // and fccType with each header it reads.
    uint32_t target_id;
    uint32_t target_type;
    if ((wFlags & win32::MMIO_FINDCHUNK) != 0) {
        target_id = chunk.ckid;
        // Type 0 fits the walk, which sets fccType to 0 for chunks other than RIFF and LIST.
        target_type = 0;
    } else if ((wFlags & win32::MMIO_FINDRIFF) != 0) {
        target_id = win32::FOURCC_RIFF;
        target_type = chunk.fccType;
    } else if ((wFlags & win32::MMIO_FINDLIST) != 0) {
        target_id = win32::FOURCC_LIST;
        target_type = chunk.fccType;
    } else {
        TODO_STOP("wFlags=0x%04x\n", wFlags);
    }

    // During the walk dwDataOffset temporarily holds the position of the next header. It must be
    // stored in the guest structure, or the first reload would bring back the caller's old value.
    chunk.dwDataOffset = cur;
    chunk.dwFlags = 0;
    guest_store(chunk_address, chunk);
    for (;;) {
        const uint32_t header = chunk.dwDataOffset;
        if (!read_words(0, 8)) {
            LOG_E("mmioRead(&mmck->ckid, 8) failed.\n");
            LOG_E("failed to find the specified chunk\n");
            return win32::MMIOERR_CHUNKNOTFOUND;
        }
        reload();
        chunk.dwDataOffset = header + 8;
        if (is_list(chunk.ckid)) {
            // Stored before the type word is read, because the reload after it would otherwise
            // undo the new data offset.
            guest_store(chunk_address, chunk);
            if (!read_words(8, 4)) {
                LOG_E("mmioRead(&mmck->fccType, 4) failed.\n");
                LOG_E("failed to find the specified chunk\n");
                return win32::MMIOERR_CHUNKNOTFOUND;
            }
            reload();
        } else {
            chunk.fccType = 0;
        }
        guest_store(chunk_address, chunk);
        // The structure is already stored at this point, so the caller gets id, size, type and
        // data offset of the match.
        if (chunk.ckid == target_id && chunk.fccType == target_type) {
            return 0;
        }
        // The next header follows the data and its pad byte. A size that would take the walk
        // past what a seek can reach (a wrapped or absurd size) ends it.
        const uint64_t next = uint64_t(chunk.dwDataOffset) + chunk.cksize + (chunk.cksize & 1);
        if (next > 0x7FFFFFFFull || next <= header) {
            LOG_E("invalid chunk size 0x%08x at 0x%08x\n", chunk.cksize, header);
            LOG_E("failed to find the specified chunk\n");
            return win32::MMIOERR_CHUNKNOTFOUND;
        }
        // For a header at 12 with cksize 5, the data starts at 20 and next is 20 + 5 + 1 = 26,
        // where the following round reads its header.
        chunk.dwDataOffset = static_cast<uint32_t>(next);
        guest_store(chunk_address, chunk);
        // A memory block refuses a position past its end, which ends the search here. A file
        // pointer may move past the end of the file; then the next header read comes up short.
        const int32_t position = _mmioSeek(hmmio, static_cast<int32_t>(next), 0);
        if (position != static_cast<int32_t>(next)) {
            LOG_E("_mmioSeek(0x%08x) failed.\n", static_cast<uint32_t>(next));
            LOG_E("failed to find the specified chunk\n");
            return win32::MMIOERR_CHUNKNOTFOUND;
        }
        // A header starting exactly at the parent's end is already outside it.
        if (next >= end) {
            LOG_E("invalid offset 0x%08x (>= 0x%08x)\n", static_cast<uint32_t>(next), static_cast<uint32_t>(end));
            LOG_E("failed to find the specified chunk\n");
            return win32::MMIOERR_CHUNKNOTFOUND;
        }
    }
}

// Moves to the end of the chunk using only dwDataOffset and cksize from the descend, so it does
// not matter how much of the chunk was read. Data at 20 with cksize 5 leads to 26, including the
// pad byte. A target that cannot be reached ends in abort_here.
uint32_t _mmioAscend(uint32_t hmmio, uint32_t lpck, uint32_t wFlags)
{
    mmio_handle handle;
    win32::mmioinfo record;
    if (!open_record(__func__, hmmio, &handle, &record)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (wFlags != 0) {
        TODO_STOP("wFlags=0x%04x\n", wFlags);
    }
    win32::mmckinfo chunk;
    if (!guest_load(lpck, &chunk)) {
        LOG_E("%s: lpck=0x%08x is not usable\n", __func__, lpck);
        return MMSYSERR_INVALPARAM;
    }
    const uint64_t target = uint64_t(chunk.dwDataOffset) + chunk.cksize + (chunk.cksize & 1);
    if (target > 0x7FFFFFFFull ||
        _mmioSeek(hmmio, static_cast<int32_t>(target), 0) != static_cast<int32_t>(target)) {
        LOG_E("failed to seek\n");
        abort_here(__FILE__, __LINE__);
    }
    return 0;
}

// Refills the I/O buffer from the file for callers that consume it directly through pchNext and
// pchEndRead. The caller's MMIOINFO is output only: its contents are not read, so changes must
// first be handed over with mmioSetInfo.
uint32_t _mmioAdvance(uint32_t hmmio, uint32_t lpmmioinfo, uint32_t wFlags)
{
    mmio_handle handle;
    win32::mmioinfo record;
    if (!open_record(__func__, hmmio, &handle, &record)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (wFlags != 0) {
        TODO_STOP("wFlags=0x%04x\n", wFlags);
    }
    if (record.pchBuffer == 0) {
        TODO_STOP("pchBuffer == NULL\n");
    }
    if (handle.io_proc != win32::FOURCC_DOS) {
        TODO_STOP("fccIOProc=0x%08x\n", handle.io_proc);
    }
    // The refill starts at the record's lDiskOffset, which mmioSetInfo may have changed without
    // moving the file pointer.
    kernel32::_SetFilePointer(handle.file, record.lDiskOffset, guest_ptr<int32_t>(), win32::FILE_BEGIN);
    uint32_t done = 0;
    // The sign is tested first, as a negative size would turn into a huge unsigned count.
    if (record.cchBuffer < 0 ||
        !kernel32::read_file_to_guest(handle.file, guest_ptr<void>(current_base(), record.pchBuffer),
                                      static_cast<uint32_t>(record.cchBuffer), &done)) {
        LOG_E("failed to read\n");
        abort_here(__FILE__, __LINE__);
    }
    // With lDiskOffset 8192 and 1,000 bytes left in the file, done is 1000, lDiskOffset becomes
    // 9192 and pchEndRead lies 1,000 bytes into the buffer. At the end of the file done is 0, so
    // pchNext equals pchEndRead while the call still returns 0.
    record.lDiskOffset += static_cast<int32_t>(done);
    record.pchNext = record.pchBuffer;
    record.pchEndRead = record.pchBuffer + done;
    guest_store(hmmio, record);
    // The handle's own record is already updated here, so an unwritable lpmmioinfo does not undo
    // the advance.
    if (lpmmioinfo != 0 && !guest_store(lpmmioinfo, record)) {
        LOG_E("%s: lpmmioinfo=0x%08x is not writable\n", __func__, lpmmioinfo);
        return MMSYSERR_INVALPARAM;
    }
    return 0;
}

// Hands out a copy of the handle's record. Changes the caller makes to it have no effect on the
// handle until they come back through mmioSetInfo.
uint32_t _mmioGetInfo(uint32_t hmmio, uint32_t lpmmioinfo, uint32_t wFlags)
{
    mmio_handle handle;
    win32::mmioinfo record;
    if (!open_record(__func__, hmmio, &handle, &record)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (wFlags != 0) {
        TODO_STOP("wFlags=0x%04x\n", wFlags);
    }
    if (!guest_store(lpmmioinfo, record)) {
        LOG_E("%s: lpmmioinfo=0x%08x is not writable\n", __func__, lpmmioinfo);
        return MMSYSERR_INVALPARAM;
    }
    return 0;
}

// Replaces the whole record with the caller's, including the cursor and buffer pointers. The
// host's mmio_handle is left alone, so the kind of handle, the file, the original block and the
// buffer to free stay as they were at the open.
uint32_t _mmioSetInfo(uint32_t hmmio, uint32_t lpmmioinfo, uint32_t wFlags)
{
    mmio_handle handle;
    win32::mmioinfo record;
    if (!open_record(__func__, hmmio, &handle, &record)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (wFlags != 0) {
        TODO_STOP("wFlags=0x%04x\n", wFlags);
    }
    win32::mmioinfo caller;
    if (!guest_load(lpmmioinfo, &caller)) {
        LOG_E("%s: lpmmioinfo=0x%08x is not readable\n", __func__, lpmmioinfo);
        return MMSYSERR_INVALPARAM;
    }
    guest_store(hmmio, caller);
    return 0;
}

uint32_t _mmioStringToFOURCCA(uint32_t sz, uint32_t uFlags)
{
    uint32_t length = 0;
    // The limit of 5 is enough to tell a code of at most four characters from a longer string
    // without measuring all of it.
    if (!guest_strlen(guest_ptr<const char>(current_base(), sz), &length, 5)) {
        LOG_E("%s: sz=0x%08x is not readable\n", __func__, sz);
        return 0;
    }
    const char* text = static_cast<const char*>(vm::guest_to_host(current_base(), sz));
    if (length >= 5 || (uFlags & ~win32::MMIO_TOUPPER) != 0) {
        const std::string shown(text, length);
        TODO_STOP("sz=\"%s\", uFlags=0x%08x\n", shown.c_str(), uFlags);
    }
    // Shorter codes are padded with spaces on the right: "ab" with MMIO_TOUPPER gives 'A', 'B', '
    // ', ' '.
    uint8_t bytes[4] = {' ', ' ', ' ', ' '};
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(text[i]);
    }
    if ((uFlags & win32::MMIO_TOUPPER) != 0) {
        for (uint8_t& c : bytes) {
            // Only ASCII letters are changed, independent of any locale.
            if (c >= 'a' && c <= 'z') {
                c = static_cast<uint8_t>(c - 'a' + 'A');
            }
        }
    }
    return win32::make_fourcc(char(bytes[0]), char(bytes[1]), char(bytes[2]), char(bytes[3]));
}

// Drops the entries of one process, so that a later process at the same base does not find them.
// Just the map is changed: guest blocks are not freed and files are not closed here.
void mmio_forget_process(const uint8_t* memory_base)
{
    std::lock_guard lock(handles_lock);
    for (auto it = handles.begin(); it != handles.end();) {
        // erase returns the following iterator, which keeps the loop valid after a removal.
        it = it->first.first == memory_base ? handles.erase(it) : std::next(it);
    }
}

} // namespace ruk::dll::winmm

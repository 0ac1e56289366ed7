// msvcrt.dll: descriptor-level files and stdio streams over the VM's file layer.
//
// A descriptor is the slot index of an open file in the process's file context; a stream
// record holds the same index. The streams keep no buffer, position or error state of their
// own: every call goes straight to the file layer, which keeps the position and buffers
// reads. A stream record whose slot is 0 (the _iob records) has no file.
#include "dll/msvcrt/msvcrt.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/libc/errno.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_types.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <string>

namespace ruk::dll::msvcrt {

namespace {

// Highest slot a descriptor may name. Slot 0 is kept to mean "no file", so the usable range is 1
// to 255.
constexpr uint32_t MAX_DESCRIPTOR = 255;
constexpr int32_t OPEN_CREAT = 0x100;
constexpr int32_t OPEN_TRUNC = 0x200;
constexpr int32_t OPEN_TEXT = 0x4000;
constexpr int32_t OPEN_BINARY = 0x8000;
// The bits __open passes on to the file layer as they are. Whatever is left of the flags after
// masking these off has to be a plain access value from 0 to 2.
constexpr int32_t OPEN_KEPT = OPEN_CREAT | OPEN_TRUNC | OPEN_TEXT | OPEN_BINARY;

vm::fs_context* context()
{
    return vm::process_get_fs_context(vm::process_get_current());
}

// The text mode to add when a call names neither text nor binary: the process's _fmode,
// text when that is 0.
uint32_t default_mode()
{
    const uint8_t* block = process_block();
    int32_t fmode = 0;
    // Without a process block fmode stays 0, which ends as text mode. The value is copied out
    // bytewise because the block is a plain byte array.
    if (block != nullptr) {
        libc::memcpy(&fmode, block + BLOCK_FMODE, sizeof fmode);
    }
    return fmode == 0 ? OPEN_TEXT : static_cast<uint32_t>(fmode);
}

// A guest path as UTF-16 (ANSI through the current code page); false (logged) when unusable.
bool path_of(guest_ptr<const char> path, std::u16string* out)
{
    return guest_text_to_host(path, out);
}

} // namespace

// Turns a guest descriptor into the file layer's object, or null. The descriptor calls rely on
// that null for their EBADF result, and stream_file ends here as well.
vm::fs_file* descriptor_file(int32_t fd)
{
    // The -1 of a failed __open is refused here too, so a guest that passes it on gets an error
    // and no lookup is made.
    if (fd < 1 || fd > static_cast<int32_t>(MAX_DESCRIPTOR)) {
        return nullptr;
    }
    return vm::fs_get_file(context(), fd);
}

vm::fs_file* stream_file(guest_ptr<msvcrt_file> stream)
{
    const msvcrt_file* record = stream.get();
    // The record lies in guest memory, so its slot can hold any value. It is compared while still
    // unsigned, which keeps the cast below within 1 to 255.
    if (record == nullptr || record->slot == 0 || record->slot > MAX_DESCRIPTOR) {
        return nullptr;
    }
    return descriptor_file(static_cast<int32_t>(record->slot));
}

// ---- Descriptor-level files ----

int32_t __open(guest_ptr<const char> filename, int32_t oflag, int32_t pmode)
{
    std::u16string path;
    if (!path_of(filename, &path)) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    // The default applies only when the guest named neither mode; an explicit text or binary bit
    // overrides _fmode.
    if ((oflag & (OPEN_TEXT | OPEN_BINARY)) == 0) {
        oflag |= static_cast<int32_t>(default_mode());
    }
    // For oflag 0x8301 the kept bits are 0x8300 and access is 1. Any other bit, also one that came
    // in through _fmode, makes access larger than 2 and ends in the stop below.
    const int32_t access = oflag & ~OPEN_KEPT;
    if (access < 0 || access > 2) {
        // Fetched again as narrow text for the message only; the open itself uses the UTF-16 path.
        std::string name;
        guest_string(filename, &name);
        TODO_STOP("filename=\"%s\", oflag=%d, pmode=%d\n", name.c_str(), access, pmode);
    }
    vm::fs_file* file = vm::fs_open(context(), path.c_str(), static_cast<uint32_t>((oflag & OPEN_KEPT) | access));
    if (file == nullptr) {
        copy_fs_errno();
        LOG_E("failed to open \"%S\"\n", path.c_str());
        return -1;
    }
    // The slot index is the descriptor. __read, __close and __filelength find the file again from
    // it through descriptor_file.
    return vm::fs_get_index(file);
}

int32_t __read(int32_t fd, guest_ptr<uint8_t> buffer, uint32_t count)
{
    vm::fs_file* file = descriptor_file(fd);
    if (file == nullptr) {
        set_thread_errno(libc::GUEST_EBADF);
        return -1;
    }
    // Tested after the descriptor but before the buffer: a zero count on an open file succeeds
    // whatever the buffer address is, while a bad descriptor still fails.
    if (count == 0) {
        return 0;
    }
    // The whole range is requested at once, so a buffer that does not fit is refused before any
    // byte is read.
    uint8_t* host = buffer.get(count);
    if (host == nullptr) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    const int64_t result = vm::fs_read(file, host, count);
    if (result < 0) {
        copy_fs_errno();
        return -1;
    }
    return static_cast<int32_t>(result);
}

int32_t __close(int32_t fd)
{
    vm::fs_file* file = descriptor_file(fd);
    if (file == nullptr) {
        set_thread_errno(libc::GUEST_EBADF);
        return -1;
    }
    if (vm::fs_close(file) != 0) {
        copy_fs_errno();
        return -1;
    }
    return 0;
}

// A bad descriptor is reported to the guest as -1, but a failing status query on an open file ends
// in an abort.
int32_t __filelength(int32_t fd)
{
    vm::fs_file* file = descriptor_file(fd);
    if (file == nullptr) {
        set_thread_errno(libc::GUEST_EBADF);
        return -1;
    }
    vm::fs_stat stat{};
    if (vm::fs_fstat(file, &stat) != 0) {
        LOG_E("failed to get file status\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The guest's result is 32 bits wide, so just the low 32 bits of the size are returned.
    return static_cast<int32_t>(static_cast<uint32_t>(stat.size));
}

int32_t __access(guest_ptr<const char> path, int32_t mode)
{
    std::u16string wide;
    if (!path_of(path, &wide)) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    if (vm::fs_access(context(), wide.c_str(), mode) != 0) {
        copy_fs_errno();
        return -1;
    }
    return 0;
}

// Only an unusable path comes back to the guest as -1. A directory change that the file layer
// refuses is logged and aborts, unlike the failures of __access and _remove.
int32_t __chdir(guest_ptr<const char> path)
{
    std::u16string wide;
    if (!path_of(path, &wide)) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    if (vm::fs_chdir(context(), wide.c_str()) != 0) {
        LOG_E("failed to call chdir(\"%S\")\n", wide.c_str());
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 0;
}

int32_t _remove(guest_ptr<const char> path)
{
    std::u16string wide;
    if (!path_of(path, &wide)) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    // The file layer's result is handed through unchanged; errno is copied only when it is not 0.
    const int result = vm::fs_remove(context(), wide.c_str());
    if (result != 0) {
        copy_fs_errno();
    }
    return result;
}

// ---- Streams ----

uint32_t _fopen(guest_ptr<const char> filename, guest_ptr<const char> mode)
{
    std::string mode_text;
    if (!guest_string(mode, &mode_text, 64)) {
        return 0;
    }
    uint32_t flags;
    // The search starts after the access letter, so "r+b" and "rb+" both count as update. An empty
    // mode finds nothing here and falls to the default case below.
    const bool update = mode_text.find('+', 1) != std::string::npos;
    switch (mode_text.empty() ? '\0' : mode_text[0]) {
    case 'r':
        flags = update ? 2 : 0;
        break;
    case 'w':
        // 0x301 is access 1 with OPEN_CREAT and OPEN_TRUNC; update mode changes the access to 2,
        // giving 0x302.
        flags = update ? 0x302 : 0x301;
        break;
    case 'a':
        // Creates like 'w' but without OPEN_TRUNC, so existing content is not cut; bit 0x8 stands
        // in its place.
        flags = update ? 0x10A : 0x109;
        break;
    default:
        TODO_STOP("mode=\"%s\"\n", mode_text.c_str());
    }
    // Needs at least one character, which the switch has ensured: an empty mode went to its
    // default case.
    const std::string rest = mode_text.substr(1);
    if (rest.find('t') != std::string::npos) {
        flags |= OPEN_TEXT;
    }
    if (rest.find('b') != std::string::npos) {
        flags |= OPEN_BINARY;
    }
    if ((flags & (OPEN_TEXT | OPEN_BINARY)) == 0) {
        flags |= default_mode();
    }

    std::u16string path;
    if (!path_of(filename, &path)) {
        return 0;
    }
    vm::fs_file* file = vm::fs_open(context(), path.c_str(), flags);
    if (file == nullptr) {
        return 0;
    }
    // Allocated from the process because the guest keeps the address of the record and passes it
    // to the other stream calls.
    auto* record = static_cast<msvcrt_file*>(vm::process_alloc(vm::process_get_current(), sizeof(msvcrt_file)));
    if (record == nullptr) {
        LOG_E("failed to allocate memory\n");
        // The file is already open at this point. Without this close its slot would stay taken
        // with no record referring to it.
        vm::fs_close(file);
        return 0;
    }
    libc::memset(record, 0, sizeof *record);
    record->slot = static_cast<uint32_t>(vm::fs_get_index(file));
    // The guest gets a guest address; 0 is the failure result on all other paths.
    return vm::process_host_to_guest(record);
}

// The file is looked up before the slot is cleared, since a record with slot 0 resolves to
// nothing. A second close of the same record therefore ends in EBADF, and the slot stays cleared
// even when the close fails.
int32_t _fclose(guest_ptr<msvcrt_file> stream)
{
    vm::fs_file* file = stream_file(stream);
    if (file == nullptr) {
        set_thread_errno(libc::GUEST_EBADF);
        return -1;
    }
    // The record forgets its slot, so that a later call on it cannot reach a file that
    // reuses the slot.
    stream.get()->slot = 0;
    if (vm::fs_close(file) != 0) {
        copy_fs_errno();
        return -1;
    }
    return 0;
}

int32_t _fgetc(guest_ptr<msvcrt_file> stream)
{
    vm::fs_file* file = stream_file(stream);
    uint8_t byte = 0;
    // No file, a read error and the end of the file all give the same result, -1 with EINVAL.
    if (file == nullptr || vm::fs_read(file, &byte, 1) != 1) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    // The byte is unsigned, so 0xFF comes back as 255 and cannot be mistaken for the -1 above.
    return byte;
}

int32_t _fputc(int32_t c, guest_ptr<msvcrt_file> stream)
{
    vm::fs_file* file = stream_file(stream);
    // Only the low eight bits are written, while the caller gets its full value back: c = 0x141
    // writes 0x41 and returns 0x141.
    const uint8_t byte = static_cast<uint8_t>(c);
    if (file == nullptr || vm::fs_write(file, &byte, 1) != 1) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    return c;
}

int32_t _fputs(guest_ptr<const char> str, guest_ptr<msvcrt_file> stream)
{
    uint32_t length = 0;
    const char* text = nullptr;
    if (guest_strlen(str, &length)) {
        // An empty string still asks for one byte, its terminator, so that null means only an
        // unusable address.
        text = str.get(length == 0 ? 1 : length);
    }
    if (text == nullptr) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    const msvcrt_file* record = stream.get();
    // Has to come before stream_file, which returns null for slot 0 just as for a bad record. Text
    // for a stream without a file goes to the log and counts as written.
    if (record != nullptr && record->slot == 0) {
        std::string copy(text, length);
        LOG_W("%s: %s\n", "ruk::dll::msvcrt::_fputs", copy.c_str());
        return static_cast<int32_t>(length);
    }
    vm::fs_file* file = stream_file(stream);
    if (file == nullptr) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    const int64_t written = length == 0 ? 0 : vm::fs_write(file, text, length);
    // A short write is a failure too; the guest never sees a partial count.
    if (written != static_cast<int64_t>(length)) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    return static_cast<int32_t>(written);
}

namespace {

// The guest buffer of a fread or fwrite: its host address and byte count, or NULL when the
// request is empty or the buffer does not lie in guest memory (errno EINVAL then).
template <typename T>
T* transfer_buffer(guest_ptr<T> buffer, uint32_t size, uint32_t count, uint64_t* bytes)
{
    *bytes = uint64_t{size} * count;
    // An empty request leaves errno alone. It also catches size 0, on which the division by size
    // in _fread and _fwrite depends.
    if (*bytes == 0) {
        return nullptr;
    }
    // The product is formed in 64 bits: 0x10000 times 0x10000 is 0x100000000 and is refused here,
    // where a 32-bit product would have wrapped to 0.
    T* host = *bytes > 0xFFFFFFFFull ? nullptr : buffer.get(static_cast<uint32_t>(*bytes));
    if (host == nullptr) {
        set_thread_errno(libc::GUEST_EINVAL);
    }
    return host;
}

} // namespace

// The buffer is checked before the stream, so an empty request returns 0 without looking at the
// stream at all.
uint32_t _fread(guest_ptr<uint8_t> buffer, uint32_t size, uint32_t count, guest_ptr<msvcrt_file> stream)
{
    uint64_t bytes = 0;
    uint8_t* host = transfer_buffer(buffer, size, count, &bytes);
    if (host == nullptr) {
        return 0;
    }
    vm::fs_file* file = stream_file(stream);
    if (file == nullptr) {
        set_thread_errno(libc::GUEST_EBADF);
        return 0;
    }
    const int64_t result = vm::fs_read(file, host, bytes);
    if (result < 0) {
        LOG_E("failed to read\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Only whole elements count: 26 bytes read with size 4 give 6, and the two extra bytes stay in
    // the buffer.
    return static_cast<uint32_t>(static_cast<uint64_t>(result) / size);
}

uint32_t _fwrite(guest_ptr<const uint8_t> buffer, uint32_t size, uint32_t count, guest_ptr<msvcrt_file> stream)
{
    uint64_t bytes = 0;
    const uint8_t* host = transfer_buffer(buffer, size, count, &bytes);
    if (host == nullptr) {
        return 0;
    }
    vm::fs_file* file = stream_file(stream);
    if (file == nullptr) {
        set_thread_errno(libc::GUEST_EBADF);
        return 0;
    }
    const int64_t result = vm::fs_write(file, host, bytes);
    // A negative result aborts; a short write does not and shows up as a smaller element count.
    if (result < 0) {
        LOG_E("failed to write\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(result) / size);
}

int32_t _fseek(guest_ptr<msvcrt_file> stream, int32_t offset, int32_t origin)
{
    // Checked before the stream, so a bad origin aborts even when the stream has no file.
    if (origin < vm::FS_SEEK_SET || origin > vm::FS_SEEK_END) {
        LOG_E("invalid origin %d\n", origin);
        vm::win32_abort(__FILE__, __LINE__);
    }
    vm::fs_file* file = stream_file(stream);
    if (file == nullptr) {
        set_thread_errno(libc::GUEST_EBADF);
        return -1;
    }
    if (vm::fs_seek(file, offset, origin) != 0) {
        copy_fs_errno();
        return -1;
    }
    return 0;
}

int32_t _ungetc(int32_t c, guest_ptr<msvcrt_file> stream)
{
    vm::fs_file* file = stream_file(stream);
    if (file == nullptr || c == -1) {
        set_thread_errno(libc::GUEST_EINVAL);
        return -1;
    }
    // Only the byte just read can be pushed back: step over it again and compare. Nothing
    // was read before the start of the file, so there is nothing to step back over.
    const int64_t position = vm::fs_tell(file);
    // The position is tested first, so no seek is tried at the start of the file or when the
    // position is negative.
    if (position <= 0 || vm::fs_seek(file, -1, vm::FS_SEEK_CUR) != 0) {
        TODO_NOTE("c=0x%02x\n", c);
        return -1;
    }
    uint8_t byte = 0xFF;
    const bool read = vm::fs_read(file, &byte, 1) == 1;
    if (!read) {
        set_thread_errno(libc::GUEST_EINVAL);
        // The step back has already moved the position and the failed read did not restore it, so
        // it is set explicitly.
        vm::fs_seek(file, position, vm::FS_SEEK_SET);
    }
    // From position 5 the code seeks to 4, reads that byte and is at 5 again. On a match it steps
    // back to 4, and the next read returns c.
    if (read && byte == static_cast<uint8_t>(c)) {
        vm::fs_seek(file, -1, vm::FS_SEEK_CUR);
        return c;
    }
    // On a mismatch the byte just read again has already moved the position forward, so the stream
    // stands where it was before the call.
    TODO_NOTE("c=0x%02x\n", c);
    return -1;
}

} // namespace ruk::dll::msvcrt

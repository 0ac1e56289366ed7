// Module pre-translation and the ".ipl" pre-decode cache.
//
// A module's instructions become one block of records in list order, so straight-line
// code runs from record to record without returning to the run loop. Handlers fall
// through to the record directly behind them in memory and CALL pushes the address of
// that record, so the record behind an instruction must always be the instruction at its
// address plus its length. Discovery may leave gaps (code followed by data it settled as
// such) and a cache file may be stale (another module of the same name, an updated one)
// or damaged, so the file names the build it was made for (size, time stamp and a
// checksum of the code bytes), the list is checked against the image before it is used, and a gap in
// the list gets a placeholder record that leaves threaded code at the right address (or
// jumps on to that address's record once it has one).
#include "vm/codegen/predecode.h"

#include <SDL.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/codegen/codegen.h"
#include "vm/codegen/disasm/disasm.h"
#include "vm/codegen/ir/ir.h"
#include "vm/fs/host/host_beneath.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"

namespace ruk::vm {

namespace {

constexpr size_t PATH_BYTES = 4096;

// Opens a file of the cache folder: neither the folder itself (a link in place of
// ".cache") nor the file is followed when it is a link.
FILE* open_in_cache(const char* path, const char* mode)
{
    char folder[PATH_BYTES];
    const char* slash = libc::strrchr(path, '/');
    if (slash == nullptr || slash == path || static_cast<size_t>(slash - path) >= sizeof folder) {
        return nullptr;
    }
    libc::memcpy(folder, path, static_cast<size_t>(slash - path));
    folder[slash - path] = '\0';
    return host_beneath_fopen(folder, path, mode);
}

// The ".ipl" header (see predecode.h).
constexpr uint8_t IPL_MAGIC[4] = {'I', 'P', 'L', 0x1A};
constexpr uint32_t IPL_VERSION = 1;
constexpr size_t IPL_HEADER_BYTES = 28;

uint32_t get_u32(const uint8_t* bytes)
{
    uint32_t value;
    libc::memcpy(&value, bytes, 4);
    return value;
}

void put_u32(uint8_t* bytes, uint32_t value) { libc::memcpy(bytes, &value, 4); }

// One listed instruction, decoded.
struct listed_instruction {
    uint32_t address;
    ir_instruction ir;
};

const uint8_t* memory_base(codegen_context* context)
{
    return context->memory_base;
}

// An image placed in guest memory: its base and the bytes of it that may be read.
struct image_span {
    uint32_t base;
    uint32_t size;
};

image_span span_of(module_context* module)
{
    return {module_get_image_base(module), module_get_image_size(module)};
}

// Decodes the instruction at `offset` of the image as a whole instruction inside it;
// false when it does not decode there. Listed bytes are decoded ahead of execution and
// may never run, so a refusal is no error line of the decoder's.
bool decode_in_image(codegen_context* context, image_span image, uint32_t offset, ir_instruction* ir)
{
    if (offset >= image.size) {
        return false;
    }
    *ir = ir_instruction{};
    return ir_build_quietly(memory_base(context), image.base + offset, image.size - offset, ir) == 0 &&
           ir->length != 0;
}

// Appends one UTF-8 encoded code point; false when it does not fit.
bool put_utf8(char* out, size_t size, size_t* used, uint32_t code)
{
    char bytes[4];
    size_t count;
    if (code < 0x80) {
        bytes[0] = static_cast<char>(code);
        count = 1;
    } else if (code < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (code >> 6));
        bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
        count = 2;
    } else if (code < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (code >> 12));
        bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
        count = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (code >> 18));
        bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
        count = 4;
    }
    if (*used + count >= size) {
        return false;
    }
    libc::memcpy(out + *used, bytes, count);
    *used += count;
    out[*used] = '\0';
    return true;
}

void init_placeholder(codegen_context* context, instruction_record* record, uint32_t address)
{
    record->eip = address;
    record->page_directory = context->pages;
    record->next = &context->sentinel;
    record->branch_target = &context->sentinel;
    record->handler = context->sentinel.handler;
}

// The block of a module from its decoded list (ascending, each entry decoded). Called
// with the process lock held.
instruction_record* build_block(codegen_context* context, const std::vector<listed_instruction>& list)
{
    size_t count = list.size();
    // Where the instruction behind an entry is not the next entry, a placeholder for it.
    size_t total = count + 1;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (list[i].address + list[i].ir.length != list[i + 1].address) {
            ++total;
        }
    }
    if (total > UINT32_MAX) {
        LOG_E("failed to allocate %llu instruction records\n", static_cast<unsigned long long>(total));
        return nullptr;
    }
    instruction_record* block = codegen_alloc_records(context, static_cast<uint32_t>(total));
    if (block == nullptr) {
        return nullptr;
    }
    std::vector<instruction_record*> records(count);
    std::vector<instruction_record*> placeholders;
    const void* undefined = context->sentinel.handler;
    instruction_record* cursor = block;
    for (size_t i = 0; i < count; ++i) {
        instruction_record* record = cursor++;
        uint32_t end = list[i].address + list[i].ir.length;
        record->eip = list[i].address;
        record->page_directory = context->pages;
        record->handler = undefined;
        record->next = cursor;
        records[i] = record;
        if (i + 1 < count && end != list[i + 1].address) {
            init_placeholder(context, cursor, end);
            placeholders.push_back(cursor++);
        }
    }
    // The end record: the address behind the last listed instruction.
    const listed_instruction& last = list[count - 1];
    init_placeholder(context, cursor, last.address + last.ir.length);
    placeholders.push_back(cursor);

    // Registration: the listed addresses take these records, replacing any they had, so
    // that binding links branches inside the module to the block. Until bound a record
    // leaves threaded code at its address.
    for (size_t i = 0; i < count; ++i) {
        instruction_page* page = codegen_get_page(context, list[i].address);
        if (page == nullptr) {
            return nullptr;
        }
        codegen_publish(context, page, list[i].address, records[i]);
    }
    // Binding in list order; a record found unbound in its slot is bound in place.
    for (size_t i = 0; i < count; ++i) {
        codegen_get_instruction(context, list[i].address, &list[i].ir);
    }
    // Linking again: a branch whose target could not be built while binding (too deep a
    // chain) may have one now. Only a changed target is stored, so a concurrent reader
    // never sees a wrong one.
    for (size_t i = 0; i < count; ++i) {
        instruction_record* record = records[i];
        if (record->operation == 0 || !codegen_is_direct_branch(record)) {
            continue;
        }
        instruction_record* target = codegen_find_instruction(context, record->immediate);
        if (target != nullptr && target != record->branch_target && record->branch_target->operation == 0) {
            std::atomic_ref<instruction_record*>(record->branch_target).store(target, std::memory_order_release);
        }
    }
    for (instruction_record* placeholder : placeholders) {
        codegen_forward_or_wait(context, placeholder);
    }
    for (size_t i = 0; i < count; ++i) {
        codegen_release_waiting(context, list[i].address, records[i]);
    }
    codegen_build_superblocks(context, block, static_cast<uint32_t>(total));
    return block;
}

// Decodes a list that is to be used as it is; false at the first entry that lies before
// the end of the previous entry's instruction (out of order, twice, or inside it), lies
// outside the image or does not decode.
bool decode_list(codegen_context* context, image_span image, const uint32_t* offsets, size_t count,
                 std::vector<listed_instruction>* list)
{
    list->clear();
    list->reserve(count);
    uint64_t end = 0; // behind the previous entry's instruction
    for (size_t i = 0; i < count; ++i) {
        if (offsets[i] < end) {
            return false;
        }
        listed_instruction entry{image.base + offsets[i], {}};
        if (!decode_in_image(context, image, offsets[i], &entry.ir)) {
            return false;
        }
        list->push_back(entry);
        end = uint64_t{offsets[i]} + entry.ir.length;
    }
    return true;
}

// Runs discovery over the module; the entries that can be translated, in ascending order,
// so that the list written passes the checks of the next load. An entry that lies before
// the end of the previous one's instruction or outside the image is dropped (it is still
// translated on demand if it is reached); one that does not decode is logged and dropped:
// its address leaves threaded code when reached, and the run loop reports it there (a
// debug line here, as the bytes may well never run).
//
// `image` holds the image's bytes (guest memory at the image's base, or a copy of them),
// of which `size` may be read, placed at guest `base`; their instructions are decoded at
// their offsets, as only their lengths and whether they decode matter here.
void discover(const uint8_t* image, uint32_t base, uint32_t size, const char16_t* name, std::vector<uint32_t>* offsets)
{
    offsets->clear();
    uint32_t* found = nullptr;
    const int32_t count = disasm_image(image, size, name, &found, false);
    std::unique_ptr<uint32_t, void (*)(void*)> owned(found, libc::free);
    if (count < 1 || found == nullptr) {
        return;
    }
    offsets->reserve(static_cast<size_t>(count));
    uint64_t end = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t offset = found[i];
        if (offset < end || offset >= size) {
            continue;
        }
        ir_instruction ir{};
        if (ir_build_quietly(image, offset, size - offset, &ir) != 0 || ir.length == 0) {
            // Decoded ahead, never executed yet: the run loop reports it if it is reached.
            LOG_D("failed to build an IR @ 0x%08x\n", base + offset);
            continue;
        }
        offsets->push_back(offset);
        end = uint64_t{offset} + ir.length;
    }
}

// The instruction starts of a list, as deferred units of the image (ascending in each).
void add_deferred(image_span image, const uint32_t* offsets, size_t count,
                  std::vector<std::pair<uint32_t, codegen_context::deferred_unit>>* units)
{
    for (size_t i = 0; i < count; ++i) {
        const uint32_t address = image.base + offsets[i];
        const uint32_t key = address >> CODEGEN_DEFERRED_UNIT_SHIFT;
        if (units->empty() || units->back().first != key) {
            units->push_back({key, {image.base, image.size, {}}});
        }
        units->back().second.addresses.push_back(address);
    }
}

// Whether a list is strictly ascending with every entry inside the image: what is checked
// of a cached list before its units are deferred (each unit's entries are decoded when it
// is built).
bool ordered_inside(const std::vector<uint32_t>& offsets, uint32_t size)
{
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] >= size || (i != 0 && offsets[i] <= offsets[i - 1])) {
            return false;
        }
    }
    return !offsets.empty();
}

// Whether a list fits the image's bytes at `image` (decoded at their offsets), as
// decode_list checks it against guest memory.
bool fits_bytes(const uint8_t* image, uint32_t size, const std::vector<uint32_t>& offsets)
{
    uint64_t end = 0;
    for (uint32_t offset : offsets) {
        ir_instruction ir{};
        if (offset < end || offset >= size || ir_build_quietly(image, offset, size - offset, &ir) != 0 ||
            ir.length == 0) {
            return false;
        }
        end = uint64_t{offset} + ir.length;
    }
    return true;
}

// Defers the units of a list (replacing what was deferred for them).
void defer_list(codegen_context* context, image_span image, const std::vector<uint32_t>& offsets)
{
    std::vector<std::pair<uint32_t, codegen_context::deferred_unit>> units;
    add_deferred(image, offsets.data(), offsets.size(), &units);
    process_lock(codegen_process(context));
    for (auto& unit : units) {
        context->deferred_units.insert_or_assign(unit.first, std::move(unit.second));
    }
    process_unlock(codegen_process(context));
}

// One discovery beside the program: what it works on and where its list goes. With a
// cached list (`listed`), whose units are deferred already, only when that list does not
// fit the image is the image discovered again; the new list's units then take the place
// of the deferred ones.
struct beside_job {
    codegen_context* context;
    std::vector<uint8_t> image; // the image's bytes as loaded
    image_span span;
    std::u16string name;
    bool cached;
    std::string path;
    ipl_identity identity;
    std::vector<uint32_t> listed;
};

void run_beside(beside_job* job)
{
    const bool rebuild = !job->listed.empty();
    if (rebuild) {
        if (fits_bytes(job->image.data(), job->span.size, job->listed)) {
            return;
        }
        LOG_W("pre-decode list %s does not fit \"%S\": rebuilding it\n", job->path.c_str(), job->name.c_str());
    }
    std::vector<uint32_t> offsets;
    discover(job->image.data(), job->span.base, job->span.size, job->name.c_str(), &offsets);
    if (offsets.empty()) {
        return;
    }
    if (job->cached) {
        codegen_write_ipl(job->path.c_str(), job->identity, offsets.data(), offsets.size());
    }
    std::vector<std::pair<uint32_t, codegen_context::deferred_unit>> units;
    add_deferred(job->span, offsets.data(), offsets.size(), &units);
    codegen_context* context = job->context;
    std::lock_guard<std::mutex> hold(context->discovery_lock);
    auto& into = rebuild ? context->rediscovered : context->discovered;
    for (auto& unit : units) {
        into.push_back(std::move(unit));
    }
    context->discovery_ready.store(true, std::memory_order_release);
}

// Starts discovery of a module beside the program, over a copy of its image as it is now
// (before any of its code has run), with its list going to `path` (NULL: no cache file).
// False when the copy or the thread cannot be had: the caller then discovers at once.
bool start_beside(codegen_context* context, module_context* module, const char* path, const ipl_identity& identity,
                  std::vector<uint32_t>* listed = nullptr)
{
    std::unique_ptr<beside_job> job(new (std::nothrow) beside_job{});
    if (job == nullptr) {
        return false;
    }
    try {
        const uint8_t* bytes = module_get_image(module);
        job->image.assign(bytes, bytes + module_get_image_size(module));
        job->name = module_get_name(module) != nullptr ? module_get_name(module) : u"";
        if (path != nullptr) {
            job->path = path;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    job->context = context;
    job->span = span_of(module);
    job->cached = path != nullptr;
    job->identity = identity;
    if (listed != nullptr) {
        job->listed.swap(*listed);
    }
    std::lock_guard<std::mutex> hold(context->discovery_lock);
    try {
        context->discovery_threads.emplace_back([owned = job.get()] {
            std::unique_ptr<beside_job> finished(owned);
            run_beside(owned);
        });
    } catch (const std::exception&) {
        if (listed != nullptr) {
            listed->swap(job->listed);
        }
        return false;
    }
    job.release();
    return true;
}

} // namespace

int codegen_ipl_path(const char* cache_folder, const char16_t* module_name, char* path, size_t size)
{
    if (cache_folder == nullptr || module_name == nullptr || size == 0) {
        return -1;
    }
    const char16_t* name = module_name;
    for (const char16_t* unit = module_name; *unit != 0; ++unit) {
        if (*unit == u'\\' || *unit == u'/' || *unit == u':') {
            name = unit + 1;
        }
    }
    int written = libc::snprintf(path, size, "%s%c", cache_folder, platform::platform_path_separator());
    if (written < 0 || static_cast<size_t>(written) >= size) {
        return -1;
    }
    size_t used = static_cast<size_t>(written);
    size_t name_start = used;
    for (const char16_t* unit = name; *unit != 0; ++unit) {
        uint32_t code = *unit;
        if (code >= 0xD800 && code <= 0xDBFF && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit[1] - 0xDC00);
            ++unit;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            return -1;
        }
        if (code < 0x20 || code == 0x7F) {
            return -1;
        }
        if (code < 0x80 && SDL_isalpha(static_cast<int>(code))) {
            code = static_cast<uint32_t>(SDL_tolower(static_cast<int>(code)));
        }
        if (!put_utf8(path, size, &used, code)) {
            return -1;
        }
    }
    const char* base_name = path + name_start;
    if (used == name_start || libc::strcmp(base_name, ".") == 0 || libc::strcmp(base_name, "..") == 0) {
        return -1;
    }
    if (used + 5 > size) {
        return -1;
    }
    libc::strcpy(path + used, ".ipl");
    return 0;
}

bool codegen_ipl_identity(module_context* module, ipl_identity* identity)
{
    const uint8_t* image = module_get_image(module);
    const uint32_t size = module_get_image_size(module);
    if (image == nullptr || size < 0x40) {
        return false;
    }
    const uint32_t nt = get_u32(image + 0x3C);
    uint64_t checksum = 0;
    if (uint64_t{nt} + 248 > size || !disasm_code_checksum(image, size, &checksum)) {
        return false;
    }
    *identity = {size, get_u32(image + nt + 8), checksum};
    return true;
}

size_t codegen_read_ipl(const char* path, const ipl_identity& identity, size_t max_entries,
                        std::vector<uint32_t>* offsets, bool* present)
{
    offsets->clear();
    if (present != nullptr) {
        *present = false;
    }
    FILE* file = open_in_cache(path, "rb");
    if (file == nullptr) {
        return 0;
    }
    if (present != nullptr) {
        *present = true;
    }
    // The file is outside input: the count is believed only when the file holds exactly
    // that many entries, and never above `max_entries`.
    int64_t size = -1;
    if (libc::fseeko(file, 0, SEEK_END) == 0) {
        size = libc::ftello(file);
    }
    uint8_t header[IPL_HEADER_BYTES];
    bool valid = size >= static_cast<int64_t>(IPL_HEADER_BYTES) && libc::fseeko(file, 0, SEEK_SET) == 0 &&
                 libc::fread(header, 1, sizeof header, file) == sizeof header;
    uint64_t checksum = 0;
    if (valid) {
        libc::memcpy(&checksum, header + 16, 8);
    }
    const uint32_t count = valid ? get_u32(header + 24) : 0;
    valid = valid && libc::memcmp(header, IPL_MAGIC, sizeof IPL_MAGIC) == 0 && get_u32(header + 4) == IPL_VERSION &&
            get_u32(header + 8) == identity.image_size && get_u32(header + 12) == identity.time_stamp &&
            checksum == identity.code_checksum && count != 0 && count <= max_entries &&
            static_cast<uint64_t>(size) == IPL_HEADER_BYTES + uint64_t{count} * 4;
    if (!valid) {
        libc::fclose(file);
        return 0;
    }
    offsets->resize(count);
    // The entries are little-endian, as is the host.
    size_t read = libc::fread(offsets->data(), 4, count, file);
    libc::fclose(file);
    if (read != count) {
        offsets->clear();
        return 0;
    }
    return count;
}

int codegen_write_ipl(const char* path, const ipl_identity& identity, const uint32_t* offsets, size_t count)
{
    if (count == 0 || count > UINT32_MAX) {
        return -1;
    }
    static std::atomic<uint32_t> serial{0};
    char temporary[PATH_BYTES];
    int written = libc::snprintf(temporary, sizeof temporary, "%s.%llu.%u.tmp", path,
                                 static_cast<unsigned long long>(SDL_ThreadID()),
                                 serial.fetch_add(1, std::memory_order_relaxed));
    if (written < 0 || static_cast<size_t>(written) >= sizeof temporary) {
        return -1;
    }
    uint8_t header[IPL_HEADER_BYTES];
    libc::memcpy(header, IPL_MAGIC, sizeof IPL_MAGIC);
    put_u32(header + 4, IPL_VERSION);
    put_u32(header + 8, identity.image_size);
    put_u32(header + 12, identity.time_stamp);
    libc::memcpy(header + 16, &identity.code_checksum, 8);
    put_u32(header + 24, static_cast<uint32_t>(count));
    // A cache that cannot be written is no error: the list is used without being stored.
    FILE* file = open_in_cache(temporary, "wb");
    if (file == nullptr) {
        return -1;
    }
    bool complete = libc::fwrite(header, 1, sizeof header, file) == sizeof header;
    complete = complete && libc::fwrite(offsets, 4, count, file) == count;
    complete = libc::fflush(file) == 0 && complete;
    complete = libc::fclose(file) == 0 && complete;
    if (!complete || libc::rename(temporary, path) != 0) {
        libc::remove(temporary);
        LOG_W("failed to write the pre-decode list %s\n", path);
        return -1;
    }
    return 0;
}

bool codegen_ipl_fits(codegen_context* context, module_context* module, const uint32_t* offsets, size_t count)
{
    std::vector<listed_instruction> list;
    return count > 0 && decode_list(context, span_of(module), offsets, count, &list);
}

instruction_record* codegen_predecode_list(codegen_context* context, module_context* module, const uint32_t* offsets,
                                           size_t count)
{
    std::vector<listed_instruction> list;
    if (count == 0 || !decode_list(context, span_of(module), offsets, count, &list)) {
        LOG_E("failed to pre-translate \"%S\": unusable instruction list\n", module_get_name(module));
        return nullptr;
    }
    process_lock(codegen_process(context));
    instruction_record* block = build_block(context, list);
    process_unlock(codegen_process(context));
    if (block == nullptr) {
        return nullptr;
    }
    return codegen_get_instruction(context, module_get_entry_point(module), nullptr);
}

bool codegen_build_deferred(codegen_context* context, uint32_t address)
{
    if (context->deferred_units.empty()) {
        return false;
    }
    auto found = context->deferred_units.find(address >> CODEGEN_DEFERRED_UNIT_SHIFT);
    if (found == context->deferred_units.end()) {
        return false;
    }
    codegen_context::deferred_unit unit = std::move(found->second);
    context->deferred_units.erase(found);
    // The bytes are read now: the list is checked against them as a cached list is. The
    // image may have been unloaded since the list was made, so only the committed run of
    // pages from the unit's first listed address on is read.
    image_span image{unit.image_base, unit.image_size};
    const uint32_t first = unit.addresses.front() - image.base;
    const uint64_t readable = uint64_t{first} + codegen_readable_bytes(context, unit.addresses.front());
    if (readable < image.size) {
        image.size = static_cast<uint32_t>(readable);
    }
    std::vector<uint32_t> offsets(unit.addresses.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        offsets[i] = unit.addresses[i] - image.base;
    }
    std::vector<listed_instruction> list;
    if (!decode_list(context, image, offsets.data(), offsets.size(), &list)) {
        LOG_D("pre-translation of 0x%08x left to translation on demand: its bytes changed\n", address);
        return true;
    }
    build_block(context, list);
    return true;
}

instruction_record* codegen_predecode_module_in(codegen_context* context, module_context* module,
                                                const char* cache_folder, bool deferred, bool beside)
{
    if (context == nullptr || module == nullptr || module_get_image(module) == nullptr ||
        module_get_image_size(module) == 0) {
        return nullptr;
    }
    if (context->library == nullptr) {
        // Without handlers there is nothing to bind to: only thunk blocks can run.
        LOG_D("no handler library: \"%S\" is not pre-translated\n", module_get_name(module));
        return nullptr;
    }
    // The identity is taken now, before any of the module's code has run: a list is
    // kept only for the same build of the module.
    char path[PATH_BYTES];
    ipl_identity identity{};
    bool cached = cache_folder != nullptr && codegen_ipl_identity(module, &identity) &&
                  codegen_ipl_path(cache_folder, module_get_name(module), path, sizeof path) == 0;
    const image_span image = span_of(module);
    std::vector<uint32_t> offsets;
    std::vector<listed_instruction> list;
    bool present = false;
    if (deferred && beside && cached && codegen_read_ipl(path, identity, image.size, &offsets, &present) != 0 &&
        ordered_inside(offsets, image.size)) {
        // The cached list is used at once; whether all of it fits is checked beside the
        // program (each unit is checked again when it is built).
        defer_list(context, image, offsets);
        std::vector<uint32_t> listed = offsets;
        if (!start_beside(context, module, path, identity, &listed) &&
            !decode_list(context, image, offsets.data(), offsets.size(), &list)) {
            LOG_W("pre-decode list %s does not fit \"%S\": rebuilding it\n", path, module_get_name(module));
            discover(module_get_image(module), image.base, image.size, module_get_name(module), &offsets);
            if (!offsets.empty()) {
                codegen_write_ipl(path, identity, offsets.data(), offsets.size());
                defer_list(context, image, offsets);
            }
        }
        return codegen_get_instruction(context, module_get_entry_point(module), nullptr);
    }
    if (cached && (codegen_read_ipl(path, identity, image.size, &offsets, &present) == 0 ||
                   !decode_list(context, image, offsets.data(), offsets.size(), &list))) {
        if (present) {
            LOG_W("pre-decode list %s does not fit \"%S\": rebuilding it\n", path, module_get_name(module));
        }
        list.clear();
    }
    if (list.empty() && deferred && beside && start_beside(context, module, cached ? path : nullptr, identity)) {
        return codegen_get_instruction(context, module_get_entry_point(module), nullptr);
    }
    if (list.empty()) {
        // What discovery keeps decodes as a whole list (the same bytes, the same decoder).
        discover(module_get_image(module), image.base, image.size, module_get_name(module), &offsets);
        if (offsets.empty() || !decode_list(context, image, offsets.data(), offsets.size(), &list)) {
            return nullptr;
        }
        if (cached) {
            codegen_write_ipl(path, identity, offsets.data(), offsets.size());
        }
    }
    if (deferred) {
        // Each unit's list waits for its first use; the entry point's unit is built below.
        defer_list(context, image, offsets);
        return codegen_get_instruction(context, module_get_entry_point(module), nullptr);
    }
    process_lock(codegen_process(context));
    instruction_record* block = build_block(context, list);
    process_unlock(codegen_process(context));
    if (block == nullptr) {
        return nullptr;
    }
    return codegen_get_instruction(context, module_get_entry_point(module), nullptr);
}

void codegen_take_discovered(codegen_context* context)
{
    if (!context->discovery_ready.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<std::pair<uint32_t, codegen_context::deferred_unit>> units;
    std::vector<std::pair<uint32_t, codegen_context::deferred_unit>> rediscovered;
    {
        std::lock_guard<std::mutex> hold(context->discovery_lock);
        units.swap(context->discovered);
        rediscovered.swap(context->rediscovered);
        context->discovery_ready.store(false, std::memory_order_relaxed);
    }
    for (auto& unit : units) {
        context->deferred_units.try_emplace(unit.first, std::move(unit.second));
    }
    for (auto& unit : rediscovered) {
        context->deferred_units.insert_or_assign(unit.first, std::move(unit.second));
    }
}

void codegen_wait_discovery(codegen_context* context)
{
    if (context == nullptr) {
        return;
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(context->discovery_lock);
        threads.swap(context->discovery_threads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

instruction_record* codegen_predecode_module(codegen_context* context, module_context* module)
{
    return codegen_predecode_module_in(context, module, platform::platform_get_cache_path(), true, true);
}

} // namespace ruk::vm

// Module pre-translation: every module loaded from a file is translated in blocks of
// instruction records, from the list of its instruction starts. The list comes from the
// module's ".ipl" file in the app's cache folder, or, when there is no usable file, from
// static code discovery (beside the running program), after which it is written there
// for the next load.
//
// An ".ipl" file is little-endian throughout: a 28-byte header, then the entries.
//   0  4 bytes  magic "IPL" 0x1A
//   4  u32      format version (1)
//   8  u32      SizeOfImage of the module the list was made for
//  12  u32      TimeDateStamp of its file header
//  16  u64      checksum of its code bytes as loaded (disasm_code_checksum)
//  24  u32      number of entries (at least 1)
//  28  u32[]    the entries: instruction starts as offsets from the image base
// A file of another size, magic or version (the headerless lists of older builds
// included), or one made for a module that differs in any of the three, is stale: the
// list is discovered again and the file rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruk::vm {

struct codegen_context;
struct module_context;
struct instruction_record;

// Which build of a module a list was made for.
struct ipl_identity {
    uint32_t image_size;
    uint32_t time_stamp;
    uint64_t code_checksum;
};

// The identity of a module as loaded, before any of its code has run; false when its
// headers do not describe a usable PE32 image.
bool codegen_ipl_identity(module_context* module, ipl_identity* identity);

// Pre-translates a module just loaded from a file, with its ".ipl" file in the app's
// cache folder. Returns the record of the module's entry point, or NULL when no
// instruction list could be had (the module is then translated on demand). The list is
// read (or discovered) and checked at once, but the block is built a guest page at a time
// (CODEGEN_DEFERRED_UNIT_SHIFT), when code first needs an address of that page: the
// entry point's page at once, the rest when reached, so that start-up does not grow with
// the module's code.
instruction_record* codegen_predecode_module(codegen_context* context, module_context* module);

// The same with the cache folder given; NULL keeps no cache file (discovery runs on
// every load). Unless `deferred` is set the whole module is built at once, as one block.
// With `beside` too, neither discovery nor the whole check of a cached list holds the
// module up. A cached list of this build whose entries are ascending and inside the image
// has its units deferred at once, and is checked as a whole beside the program; a module
// without a usable list has its entry point translated on demand at once. Discovery (for
// a module without a list, or one whose list does not fit) runs on a thread of its own
// over a copy of the image as loaded; the list it finds is written to the cache and its
// units are deferred from the first translation after it is done (codegen_take_discovered).
instruction_record* codegen_predecode_module_in(codegen_context* context, module_context* module,
                                                const char* cache_folder, bool deferred = false, bool beside = false);

// Under the process lock, before a translation looks for a deferred unit: takes the lists
// that discovery beside the program has found since into the deferred units. A unit that
// is already deferred for another image keeps its list.
void codegen_take_discovered(codegen_context* context);

// Waits until every discovery beside the program of the context is done (its list
// written to the cache); called before the context goes, or stays behind a process that
// could not end. Not under the process lock; NULL is no context.
void codegen_wait_discovery(codegen_context* context);

// The unit of a deferred build: 4 KiB of guest addresses.
constexpr uint32_t CODEGEN_DEFERRED_UNIT_SHIFT = 12;

// Under the process lock, for codegen_get_instruction: builds the deferred unit that holds
// `address`, if there is one (its listed instructions as one block, checked against the
// bytes as they are now; a unit whose bytes no longer fit its list is left to on-demand
// translation). True when the address lies in a unit that was still deferred.
bool codegen_build_deferred(codegen_context* context, uint32_t address);

// The ".ipl" path of a module: the cache folder, '/', the module's base name (whatever
// follows its last '\\', '/' or ':') in UTF-8 with ASCII letters lower-cased, and
// ".ipl". A guest-supplied name never reaches outside the folder: an empty name, "."
// or "..", a control character or an unpaired surrogate gives -1, as does a path that
// does not fit in `size` bytes. 0 on success.
int codegen_ipl_path(const char* cache_folder, const char16_t* module_name, char* path, size_t size);

// Reads an ".ipl" file made for `identity`. The number of entries read; 0 (nothing read)
// when the file is missing, has no valid header, does not hold exactly the entries its
// header counts, was made for another identity or counts more than `max_entries`.
// `present`, when given, tells whether the file could be opened.
size_t codegen_read_ipl(const char* path, const ipl_identity& identity, size_t max_entries,
                        std::vector<uint32_t>* offsets, bool* present = nullptr);

// Writes an ".ipl" file for `identity` through a temporary file in the same folder that is
// then renamed over it, so that a reader never sees a partly written list. 0, or -1 (the
// temporary file removed) when it cannot be written or `count` is 0 or too large.
int codegen_write_ipl(const char* path, const ipl_identity& identity, const uint32_t* offsets, size_t count);

// Whether a list fits the loaded module: ascending with no entry inside the previous
// entry's instruction, every entry inside the image and decodable there as a whole
// instruction. A list that fails is stale or damaged.
bool codegen_ipl_fits(codegen_context* context, module_context* module, const uint32_t* offsets, size_t count);

// Builds, registers and binds the block of a module from a list that fits it. The record
// behind each listed instruction in the block is always the instruction at its address
// plus its length: where the next listed entry is not there, a placeholder record for
// that address sits between them. Returns the record of the module's entry point (NULL
// when it has none or the block cannot be allocated).
instruction_record* codegen_predecode_list(codegen_context* context, module_context* module, const uint32_t* offsets,
                                           size_t count);

} // namespace ruk::vm

// Module pre-translation: every module loaded from a file is translated as one block of
// instruction records at load time, from the list of its instruction starts. The list
// comes from the module's ".ipl" file in the app's cache folder (little-endian u32
// offsets from the image base, nothing else), or, when there is no usable file, from
// static code discovery, after which it is written there for the next load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruk::vm {

struct codegen_context;
struct module_context;
struct instruction_record;

// Pre-translates a module just loaded from a file, with its ".ipl" file in the app's
// cache folder. Returns the record of the module's entry point, or NULL when no
// instruction list could be had (the module is then translated on demand).
instruction_record* codegen_predecode_module(codegen_context* context, module_context* module);

// The same with the cache folder given; NULL keeps no cache file (discovery runs on
// every load).
instruction_record* codegen_predecode_module_in(codegen_context* context, module_context* module,
                                                const char* cache_folder);

// The ".ipl" path of a module: the cache folder, '/', the module's base name (whatever
// follows its last '\\', '/' or ':') in UTF-8 with ASCII letters lower-cased, and
// ".ipl". A guest-supplied name never reaches outside the folder: an empty name, "."
// or "..", a control character or an unpaired surrogate gives -1, as does a path that
// does not fit in `size` bytes. 0 on success.
int codegen_ipl_path(const char* cache_folder, const char16_t* module_name, char* path, size_t size);

// Reads an ".ipl" file: the whole number of u32 entries it holds (trailing bytes are
// ignored). An entry count above `max_entries` reads nothing. The number read; 0 when the
// file is missing, shorter than one entry or too long.
size_t codegen_read_ipl(const char* path, size_t max_entries, std::vector<uint32_t>* offsets);

// Writes an ".ipl" file through a temporary file in the same folder that is then renamed
// over it, so that a reader never sees a partly written list. 0, or -1 (the temporary
// file removed) when it cannot be written.
int codegen_write_ipl(const char* path, const uint32_t* offsets, size_t count);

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

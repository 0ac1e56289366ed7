// Static code discovery: which bytes of a loaded PE32 image start x86 instructions.
//
// Module pre-translation runs it once per file-loaded module that has no usable
// pre-decode list, stores the result as the module's ".ipl" list and builds one
// instruction record per listed offset. Code that discovery misses is still translated
// on demand when execution reaches it.
#pragma once

#include <cstdint>

namespace ruk::vm {

// Finds the instruction starts of the image whose base (offset 0, sections at their
// VirtualAddress) is at `image`, of which the loader placed `image_size` bytes: no byte
// outside them is read, whatever the headers say (a SizeOfImage larger than that is cut
// to it). Only the bytes of executable sections that the file gives are searched: a
// zero-filled section or the uninitialised tail of one (VirtualSize above SizeOfRawData)
// is still empty at load time, and the code a packer writes there is translated when it
// is reached.
//
// Returns the number of starts and stores through `out_list` a newly allocated array of
// that many u32 offsets from the image base, strictly ascending, each a distinct start;
// the caller owns the array and releases it with ruk::libc::free. A result below 1 means
// that there is no list (nothing found, or headers that do not describe a usable PE32
// image): `*out_list` is then NULL and there is nothing to free.
//
// `name` names the image in the lines about it (an entry point that is no instruction,
// code that overlaps itself, headers that cannot be used); NULL for none. `reachable_only` keeps only the code
// reached from the entry point and the exports; module pre-translation passes false.
int32_t disasm_image(const uint8_t* image, uint32_t image_size, const char16_t* name, uint32_t** out_list,
                     bool reachable_only);

// A 64-bit FNV-1a checksum of the bytes disasm_image searches (with their offsets), as
// they are at `image` now, reading only the `image_size` bytes placed there. False, with
// nothing stored, when the headers do not describe a usable PE32 image.
bool disasm_code_checksum(const uint8_t* image, uint32_t image_size, uint64_t* checksum);

} // namespace ruk::vm

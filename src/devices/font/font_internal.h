// Inner steps of the font manager, open to its tests: loading the faces of one folder,
// loading them from the app package through its ".cache" folder, extracting one file of
// the package, and forgetting every face.
#pragma once

namespace ruk::vm::font {

// The first step of font_init: a fresh FreeType library with no face loaded.
int start();
// Loads "_fonts/alias.txt" of the folder and the face files it names; -1 when alias.txt
// does not open. With `own_folder` (the app's folder, outside input) each file must resolve
// beneath the folder without following "_fonts" itself as a link; one that does not is
// refused like a file that does not open.
int load_faces(const char* folder, bool own_folder = false);
// Loads the faces through the ".cache" folder, extracting alias.txt and missing face files
// from "<base>.zip" as needed.
int load_faces_from_package(const char* cache_folder, const char* base_folder);
// Extracts the package entry (found ignoring case) to the same name below the cache folder.
int extract_file(const char* cache_folder, const char* base_folder, const char* name);
// Closes every face, frees the names and FreeType; the next font_init starts afresh.
void reset();

} // namespace ruk::vm::font

// comdlg32: GetOpenFileNameA and GetSaveFileNameA, which show no dialog and answer with the caller's initial directory
// as a normalised path of the virtual file system, and GetFileTitleA.
#include "dll/comdlg32/comdlg32.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <string>

namespace ruk::dll::comdlg32 {

namespace {

// Guest names and titles are read up to this many bytes.
constexpr uint32_t NAME_LIMIT = 0x8000;

int16_t invalid_parameter()
{
    set_last_error(ERROR_INVALID_PARAMETER);
    return -1;
}

// The common body of the two file dialogs; `api` names the caller in the log lines.
uint32_t answer_file_dialog(const char* api, guest_ptr<const guest_openfilename_prefix> lpofn)
{
    const guest_openfilename_prefix* ofn = lpofn.get();
    if (ofn == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uint8_t* base = lpofn.memory_base();
    const char* title = ofn->lpstrTitle != 0
                            ? guest_string(guest_ptr<const char>(base, ofn->lpstrTitle), NAME_LIMIT)
                            : nullptr;
    TODO_NOTE(todo_for{api}, "lpofn->lpstrTitle=\"%s\"\n", title != nullptr ? title : "(null)");

    if (ofn->lpstrInitialDir == 0) {
        TODO_STOP(todo_for{api}, "lpofn->lpstrInitialDir == NULL\n");
    }
    std::u16string initial_dir;
    if (!guest_text_to_host(guest_ptr<const char>(base, ofn->lpstrInitialDir), &initial_dir, NAME_LIMIT)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LOG_D("lpofn->lpstrInitialDir=\"%S\"\n", initial_dir.c_str());

    if (ofn->lpstrFile == 0) {
        TODO_STOP(todo_for{api}, "lpofn->lpstrFile == NULL\n");
    }
    const guest_ptr<char> file(base, ofn->lpstrFile);
    const char* first = file.get(1);
    if (first == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (*first != '\0') {
        const char* given = guest_string(guest_ptr<const char>(base, ofn->lpstrFile), NAME_LIMIT);
        TODO_STOP(todo_for{api}, "lpofn->lpstrFile=\"%s\"\n", given != nullptr ? given : "");
    }

    char16_t path[vm::FS_PATH_UNITS] = {};
    if (vm::fs_real_path(vm::process_get_fs_context(vm::process_get_current()), initial_dir.c_str(), path, u'\\') !=
        0) {
        LOG_E("%s: failed to normalise \"%S\"\n", api, initial_dir.c_str());
        return 0;
    }
    char* ansi = vm::i18n_utf16_to_ansi_dup(path, -1);
    if (ansi == nullptr) {
        LOG_E("%s: failed to convert \"%S\"\n", api, path);
        return 0;
    }
    // The path and its terminator must fit in nMaxFile bytes; nothing past them is written.
    const uint32_t bytes = vm::i18n_strsize(ansi);
    char* out = bytes <= ofn->nMaxFile ? file.get(bytes) : nullptr;
    if (out == nullptr) {
        LOG_W("%s: \"%s\" does not fit in %u bytes\n", api, ansi, ofn->nMaxFile);
        vm::i18n_free(ansi);
        return 0;
    }
    libc::memcpy(out, ansi, bytes);
    LOG_D("lpofn->lpstrFile=\"%s\"\n", ansi);
    vm::i18n_free(ansi);

    if (ofn->lpstrFileTitle != 0) {
        TODO_STOP(todo_for{api}, "lpofn->lpstrFileTitle != NULL\n");
    }
    return 1;
}

} // namespace

int16_t _GetFileTitleA(guest_ptr<const char> lpszFile, guest_ptr<char> lpszTitle, uint16_t cchSize)
{
    const char* file = guest_string(lpszFile, NAME_LIMIT);
    if (file == nullptr) {
        return invalid_parameter();
    }
    // Copies first: the title buffer may overlap the name.
    const std::string whole(file);
    const size_t slash = whole.rfind('\\');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    const uint32_t length = static_cast<uint32_t>(name.size());
    if (lpszTitle.is_null()) {
        return static_cast<int16_t>(length + 1 <= 0x7FFF ? length + 1 : 0x7FFF);
    }
    if (cchSize == 0) {
        return 0;
    }
    char* title = lpszTitle.get(cchSize);
    if (title == nullptr) {
        return invalid_parameter();
    }
    libc::memset(title, 0, cchSize);
    const uint32_t copied = length < cchSize - 1u ? length : cchSize - 1u;
    libc::memcpy(title, name.data(), copied);
    LOG_D("%s: \"%s\" -> \"%s\"\n", "_GetFileTitleA", whole.c_str(), name.substr(0, copied).c_str());
    return 0;
}

uint32_t _GetOpenFileNameA(guest_ptr<const guest_openfilename_prefix> lpofn)
{
    return answer_file_dialog("_GetOpenFileNameA", lpofn);
}

uint32_t _GetSaveFileNameA(guest_ptr<const guest_openfilename_prefix> lpofn)
{
    return answer_file_dialog("_GetSaveFileNameA", lpofn);
}

} // namespace ruk::dll::comdlg32

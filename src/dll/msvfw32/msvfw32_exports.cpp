// msvfw32.dll: export list, registration and the attach routine, which registers the
// MCIWnd window class. Every row carries its ordinal but the window procedure's.
#include "dll/dll_module.h"
#include "dll/msvfw32/msvfw32.h"

#include "ruk/win32/dllmain.h"

namespace ruk::dll::msvfw32 {

// Presents the DLL to the virtual machine as one descriptor: module name, dependencies, export
// table and entry routine. register_msvfw32_module hands it over together with module_id. From
// then on the entry routine does the work for each process: an attach registers the window class,
// and a detach drops the host-side records kept under that process's memory base.
uint32_t module_id;

int msvfw32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    (void)thread;
    // The process being detached must still be the current one, because memory_base() finds it
    // that way. forget_codecs only erases table entries; no codec is called at this point.
    if (reason == win32::DLL_PROCESS_DETACH) {
        forget_codecs(memory_base());
        forget_windows(memory_base());
        return 0;
    }
    if (reason != win32::DLL_PROCESS_ATTACH) {
        return 0;
    }
    return register_mciwnd_class(module);
}

namespace {

// The calling convention in a row decides who pops the arguments, so it has to match what guests
// compile against: ICDecompress and MCIWndCreateA are cdecl, the other bound rows stdcall. The
// unbound rows have no implementation declared in msvfw32.h.
const vm::export_row exports[] = {
    EXPORT_STDCALL_ORDINAL(msvfw32, VideoForWindowsVersion, 2),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibBegin, 3),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibChangePalette, 4),
    EXPORT_STDCALL_ORDINAL(msvfw32, DrawDibClose, 5),
    EXPORT_STDCALL_ORDINAL(msvfw32, DrawDibDraw, 6),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibEnd, 7),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibGetBuffer, 8),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibGetPalette, 9),
    EXPORT_STDCALL_ORDINAL(msvfw32, DrawDibOpen, 10),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibProfileDisplay, 11),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibRealize, 12),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibSetPalette, 13),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibStart, 14),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibStop, 15),
    EXPORT_UNBOUND_ORDINAL(msvfw32, DrawDibTime, 16),
    EXPORT_STDCALL_ORDINAL(msvfw32, ICClose, 22),
    EXPORT_CDECL_ORDINAL(msvfw32, ICDecompress, 26),
    EXPORT_STDCALL_ORDINAL(msvfw32, ICGetDisplayFormat, 29),
    EXPORT_STDCALL_ORDINAL(msvfw32, ICGetInfo, 30),
    EXPORT_UNBOUND_ORDINAL(msvfw32, ICImageDecompress, 32),
    EXPORT_STDCALL_ORDINAL(msvfw32, ICInfo, 33),
    EXPORT_UNBOUND_ORDINAL(msvfw32, ICLocate, 35),
    EXPORT_STDCALL_ORDINAL(msvfw32, ICOpen, 37),
    EXPORT_STDCALL_ORDINAL(msvfw32, ICSendMessage, 40),
    EXPORT_UNBOUND_ORDINAL(msvfw32, MCIWndCreate, 44),
    EXPORT_CDECL_ORDINAL(msvfw32, MCIWndCreateA, 45),
    EXPORT_UNBOUND_ORDINAL(msvfw32, MCIWndCreateW, 46),
    EXPORT_UNBOUND_ORDINAL(msvfw32, MCIWndRegisterClass, 47),
    EXPORT_STDCALL(msvfw32, _MCIWndProcW),
    EXPORT_END(msvfw32),
};
// 29 is the number of rows before EXPORT_END; adding or removing a row changes it.
EXPORT_COUNT(exports, 29);

// The null pointer ends the list.
const char16_t* const dependencies[] = {u"user32.dll", u"winmm.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"msvfw32.dll", msvfw32_module_entry, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msvfw32

int ruk::dll::register_msvfw32_module()
{
    return REGISTER_BUILTIN_MODULE(msvfw32::descriptor, msvfw32::module_id);
}

// wbemprox.dll: export list and registration: DllGetClassObject, then the rows of the
// class factory and of the locator, each interface's methods in vtable order.
#include "dll/dll_module.h"
#include "dll/wbemprox/wbemprox.h"

namespace ruk::dll::wbemprox {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_STDCALL(wbemprox, DllGetClassObject),
    EXPORT_CLASS_METHOD_AS(wbemprox, CWbemLocatorFactory, IClassFactory, QueryInterface,
                           com::com_class_factory_query_interface),
    EXPORT_CLASS_METHOD_AS(wbemprox, CWbemLocatorFactory, IClassFactory, AddRef, com::com_class_addref),
    EXPORT_CLASS_METHOD_AS(wbemprox, CWbemLocatorFactory, IClassFactory, Release, com::com_class_release),
    EXPORT_CLASS_METHOD(wbemprox, CWbemLocatorFactory, IClassFactory, CreateInstance),
    EXPORT_CLASS_METHOD(wbemprox, CWbemLocatorFactory, IClassFactory, LockServer),
    EXPORT_CLASS_METHOD(wbemprox, CWbemLocator, IWbemLocator, QueryInterface),
    EXPORT_CLASS_METHOD_AS(wbemprox, CWbemLocator, IWbemLocator, AddRef, com::com_class_addref),
    EXPORT_CLASS_METHOD_AS(wbemprox, CWbemLocator, IWbemLocator, Release, com::com_class_release),
    EXPORT_CLASS_METHOD(wbemprox, CWbemLocator, IWbemLocator, ConnectServer),
    EXPORT_END(wbemprox),
};
// clang-format on
EXPORT_COUNT(exports, 10);

const vm::builtin_module_descriptor descriptor = {u"wbemprox.dll", com::com_module_entry, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::wbemprox

int ruk::dll::register_wbemprox_module()
{
    return REGISTER_BUILTIN_MODULE(wbemprox::descriptor, wbemprox::module_id);
}

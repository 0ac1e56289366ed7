// wbemprox.dll: DllGetClassObject, the locator's class factory and the locator itself.
#include "dll/wbemprox/wbemprox.h"

#include "platform/log.h"
#include "vm/win32.h"

namespace ruk::dll::wbemprox {

uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    guid clsid;
    guid iid;
    if (!com::guid_read(rclsid, &clsid) || !com::guid_read(riid, &iid)) {
        return com::E_INVALIDARG;
    }
    if (!com::guid_equal(&iid, &com::IID_IClassFactory)) {
        char text[64];
        com::guid_format_log(iid, text);
        TODO_STOP("riid=%s\n", text);
    }
    if (!com::guid_equal(&clsid, &CLSID_WbemLocator)) {
        char text[64];
        com::guid_format_log(clsid, text);
        TODO_STOP("rclsid=%s\n", text);
    }
    if (ppv.get() == nullptr) {
        return com::E_POINTER;
    }
    uint32_t factory = com::com_class_create(locator_factory_class);
    return com::com_class_factory_query_interface(factory, riid, ppv);
}

uint32_t CWbemLocatorFactory_IClassFactory_CreateInstance(com::com_this<CWbemLocatorFactory> thiz, uint32_t pUnkOuter,
                                                         guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    (void)thiz;
    if (pUnkOuter != 0) {
        TODO_STOP("pUnkOuter=0x%08x\n", pUnkOuter);
    }
    if (riid.get() == nullptr || ppv.get() == nullptr) {
        return com::E_POINTER;
    }
    uint32_t locator = com::com_class_create(locator_class);
    return com::invoke<&CWbemLocator_IWbemLocator_QueryInterface>(locator, riid, ppv);
}

uint32_t CWbemLocatorFactory_IClassFactory_LockServer(com::com_this<CWbemLocatorFactory> thiz, int32_t fLock)
{
    TODO_NOTE("fLock=%d\n", fLock);
    return com::S_OK;
}

uint32_t CWbemLocator_IWbemLocator_QueryInterface(com::com_this<CWbemLocator> thiz, guest_ptr<const guid> riid,
                                                  guest_ptr<uint32_t> ppv)
{
    guid iid;
    if (!com::guid_read(riid, &iid)) {
        return com::E_INVALIDARG;
    }
    if (!com::guid_equal(&iid, &IID_IWbemLocator)) {
        // The W line of this stop writes Data4 as one group of two and one of six bytes.
        const guid& v = iid;
        TODO_STOP("{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n", v.data1, v.data2, v.data3, v.data4[0],
                  v.data4[1], v.data4[2], v.data4[3], v.data4[4], v.data4[5], v.data4[6], v.data4[7]);
    }
    uint32_t* out = ppv.get();
    if (out == nullptr) {
        return com::E_POINTER;
    }
    *out = thiz->address;
    vm::atomic_add(thiz->count(), 1);
    return com::S_OK;
}

uint32_t CWbemLocator_IWbemLocator_ConnectServer(com::com_this<CWbemLocator> thiz, uint32_t strNetworkResource,
                                                 uint32_t strUser, uint32_t strPassword, uint32_t strLocale,
                                                 int32_t lSecurityFlags, uint32_t strAuthority, uint32_t pCtx,
                                                 uint32_t ppNamespace)
{
    LOG_W("%s: [STUB] return E_NOTIMPL\n", "_ConnectServer");
    return com::E_NOTIMPL;
}

} // namespace ruk::dll::wbemprox

// wbemprox.dll: the WMI locator, which apps can create and which refuses every connection
// (there is no WMI service behind it). The smallest user of the class model of ruk/com.h:
// a class factory and one class, each a one-interface object of 40 bytes.
#pragma once

#include "ruk/com.h"

#include <cstdint>

namespace ruk::dll::wbemprox {

using com::guid;

extern uint32_t module_id;

inline constexpr guid CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0,
                                           {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr guid IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

struct CWbemLocatorFactory; // the class tables, below
struct CWbemLocator;

uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t CWbemLocatorFactory_IClassFactory_CreateInstance(com::com_this<CWbemLocatorFactory> thiz, uint32_t pUnkOuter,
                                                         guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t CWbemLocatorFactory_IClassFactory_LockServer(com::com_this<CWbemLocatorFactory> thiz, int32_t fLock);
uint32_t CWbemLocator_IWbemLocator_QueryInterface(com::com_this<CWbemLocator> thiz, guest_ptr<const guid> riid,
                                                  guest_ptr<uint32_t> ppv);
uint32_t CWbemLocator_IWbemLocator_ConnectServer(com::com_this<CWbemLocator> thiz, uint32_t strNetworkResource,
                                                 uint32_t strUser, uint32_t strPassword, uint32_t strLocale,
                                                 int32_t lSecurityFlags, uint32_t strAuthority, uint32_t pCtx,
                                                 uint32_t ppNamespace);

// 40 bytes each: the entry, the object count and 4 bytes of fields.
struct CWbemLocatorFactory
    : com::class_table<CWbemLocatorFactory, "wbemprox", "CWbemLocatorFactory", 4, nullptr,
                       com::class_interface<"IClassFactory", com::IID_IClassFactory, 5,
                                            com::shared_factory_query_interface, com::shared_addref,
                                            com::shared_release,
                                            com::method<"CreateInstance",
                                                        &CWbemLocatorFactory_IClassFactory_CreateInstance>,
                                            com::method<"LockServer", &CWbemLocatorFactory_IClassFactory_LockServer>>> {
};
struct CWbemLocator
    : com::class_table<CWbemLocator, "wbemprox", "CWbemLocator", 4, nullptr,
                       com::class_interface<"IWbemLocator", IID_IWbemLocator, 4,
                                            com::method<"QueryInterface", &CWbemLocator_IWbemLocator_QueryInterface>,
                                            com::shared_addref, com::shared_release,
                                            com::method<"ConnectServer", &CWbemLocator_IWbemLocator_ConnectServer>>> {
};

inline constexpr const com::com_class_type& locator_factory_class = CWbemLocatorFactory::info;
inline constexpr const com::com_class_type& locator_class = CWbemLocator::info;

} // namespace ruk::dll::wbemprox

// wbemprox.dll: the WMI locator, which apps can create and which refuses every connection
// (there is no WMI service behind it). The smallest user of the class model of ruk/com.h:
// a class factory and one class, each a one-interface object of 40 bytes.
#pragma once

#include "ruk/com.h"

#include <cstdint>

namespace ruk::dll::wbemprox {

using com::guid;

extern uint32_t module_id;

extern const com::com_class_type locator_factory_class; // CWbemLocatorFactory
extern const com::com_class_type locator_class;         // CWbemLocator

constexpr guid CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr guid IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t CWbemLocatorFactory_IClassFactory_CreateInstance(uint32_t thiz, uint32_t pUnkOuter,
                                                         guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t CWbemLocatorFactory_IClassFactory_LockServer(uint32_t thiz, int32_t fLock);
uint32_t CWbemLocator_IWbemLocator_QueryInterface(uint32_t thiz, guest_ptr<const guid> riid,
                                                  guest_ptr<uint32_t> ppv);
uint32_t CWbemLocator_IWbemLocator_ConnectServer(uint32_t thiz, uint32_t strNetworkResource, uint32_t strUser,
                                                 uint32_t strPassword, uint32_t strLocale, int32_t lSecurityFlags,
                                                 uint32_t strAuthority, uint32_t pCtx, uint32_t ppNamespace);

} // namespace ruk::dll::wbemprox

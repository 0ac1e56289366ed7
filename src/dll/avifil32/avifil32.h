// avifil32.dll: read access to AVI files. The flat AVIFile*/AVIStream* calls, the interfaces
// IAVIFile, IAVIStream and IGetFrame of the interface model over one record each, and the
// class factory of CLSID_AVIFile, a class-model object that counts its references.
//
// The records in guest memory hold their reference count only; what a file, a stream and a
// frame getter keep (the mmio handle, the parsed headers and index, the codec, the output
// picture) is the record's host-side payload.
#pragma once

#include "ruk/com.h"

#include <cstdint>

namespace ruk::dll::avifil32 {

using com::guid;

// Defined in avifil32_exports.cpp, where register_avifil32_module hands it to the registration
// macro.
extern uint32_t module_id;

// The class id and the three interface ids share their tail and differ only in the first field, so
// a comparison has to include that field.
inline constexpr guid CLSID_AVIFile = {0x00020000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr guid IID_IAVIFile = {0x00020020, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr guid IID_IAVIStream = {0x00020021, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr guid IID_IGetFrame = {0x00020023, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The order of declarations matters: the methods take com_this of these types, and the tables
// below take the addresses of the methods as template arguments. So the types come first as names,
// then the prototypes, then the definitions.
struct IAVIFileFactory;
struct IAVIFile;
struct IAVIStream;
struct IGetFrame;

// Hands out no object: IID_IAVIFile ends in E_FAIL and any other readable id in E_NOINTERFACE,
// with *ppv already cleared.
uint32_t IAVIFileFactory_CreateInstance(com::com_this<IAVIFileFactory> thiz, uint32_t pUnkOuter,
                                        guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t IAVIFileFactory_LockServer(com::com_this<IAVIFileFactory> thiz, int32_t fLock);
uint32_t IAVIFile_Info(com::com_this<IAVIFile> thiz, uint32_t pfi, int32_t lSize);
// Also the body behind the flat _AVIFileGetStream, so a change here reaches both ways of calling
// it.
uint32_t IAVIFile_GetStream(com::com_this<IAVIFile> thiz, guest_ptr<uint32_t> ppavi, uint32_t fccType,
                            int32_t lParam);
uint32_t IAVIStream_Info(com::com_this<IAVIStream> thiz, uint32_t psi, int32_t lSize);
// Returns the guest address of a picture, not a status code, so 0 means failure here while it
// means success in the Info methods.
uint32_t IGetFrame_GetFrame(com::com_this<IGetFrame, 0> thiz, int32_t lPos);

// Five slots: the three shared IUnknown entries, then CreateInstance and LockServer. Unlike the
// interfaces below, its QueryInterface has a body, which _DllGetClassObject relies on to hand the
// factory out.
struct IAVIFileFactory
    : com::class_table<IAVIFileFactory, "avifil32", "IAVIFileFactory", 4, nullptr,
                       com::class_sole_interface<"IClassFactory", com::IID_IClassFactory, 5,
                                                 com::shared_factory_query_interface, com::shared_addref,
                                                 com::shared_release,
                                                 com::method<"CreateInstance", &IAVIFileFactory_CreateInstance>,
                                                 com::method<"LockServer", &IAVIFileFactory_LockServer>>> {};

// Guest code calls by slot position, so an entry without a body must keep its place: dropping
// CreateStream would shift WriteData and all that follow. The 10 counts every slot, with or
// without a body.
struct IAVIFile : com::interface_table<IAVIFile, "avifil32", "IAVIFile", IID_IAVIFile, 10,
                                       com::no_body<"QueryInterface">, com::shared_addref, com::shared_release,
                                       com::method<"Info", &IAVIFile_Info>,
                                       com::method<"GetStream", &IAVIFile_GetStream>, com::no_body<"CreateStream">,
                                       com::no_body<"WriteData">, com::no_body<"ReadData">,
                                       com::no_body<"EndRecord">, com::no_body<"DeleteStream">> {};

// Of the 14 slots only AddRef, Release and Info have bodies. Info sits at index 4, after Create,
// and moves if an earlier entry is removed.
struct IAVIStream
    : com::interface_table<IAVIStream, "avifil32", "IAVIStream", IID_IAVIStream, 14, com::no_body<"QueryInterface">,
                           com::shared_addref, com::shared_release, com::no_body<"Create">,
                           com::method<"Info", &IAVIStream_Info>, com::no_body<"FindSample">,
                           com::no_body<"ReadFormat">, com::no_body<"SetFormat">, com::no_body<"Read">,
                           com::no_body<"Write">, com::no_body<"Delete">, com::no_body<"ReadData">,
                           com::no_body<"WriteData">, com::no_body<"SetInfo">> {};

// GetFrame is the one method of its own with a body, at index 3, right after the IUnknown slots.
// Begin, End and SetFormat only hold their places.
struct IGetFrame : com::interface_table<IGetFrame, "avifil32", "IGetFrame", IID_IGetFrame, 7,
                                        com::no_body<"QueryInterface">, com::shared_addref, com::shared_release,
                                        com::method<"GetFrame", &IGetFrame_GetFrame>, com::no_body<"Begin">,
                                        com::no_body<"End">, com::no_body<"SetFormat">> {};

// ---- Flat functions ----
uint32_t _AVIFileInit();
// Releases nothing: files, streams and frame getters go by their own reference counts.
uint32_t _AVIFileExit();
uint32_t _AVIFileOpenA(guest_ptr<uint32_t> ppfile, uint32_t szFile, uint32_t uMode, uint32_t lpHandler);
uint32_t _AVIFileRelease(com::com_this<IAVIFile, 0> pfile);
uint32_t _AVIFileGetStream(com::com_this<IAVIFile> pfile, guest_ptr<uint32_t> ppavi, uint32_t fccType,
                           int32_t lParam);
uint32_t _AVIFileInfoA(com::com_this<IAVIFile> pfile, uint32_t pfi, int32_t lSize);
uint32_t _AVIStreamInfoA(com::com_this<IAVIStream> pavi, uint32_t psi, int32_t lSize);
uint32_t _AVIStreamRelease(com::com_this<IAVIStream, 0> pavi);
// Returns the guest address of a new IGetFrame object, or 0 on failure. It has no status code to
// say why, so the reason goes to the log.
uint32_t _AVIStreamGetFrameOpen(com::com_this<IAVIStream, 0> pavi, uint32_t lpbiWanted);
uint32_t _AVIStreamGetFrame(com::com_this<IGetFrame, 0> pgf, int32_t lPos);
uint32_t _AVIStreamGetFrameClose(com::com_this<IGetFrame> pgf);
uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);

} // namespace ruk::dll::avifil32

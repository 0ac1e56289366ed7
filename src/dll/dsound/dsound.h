// dsound.dll: the DirectSound object (IDirectSound, IDirectSound8) and its class factory, of
// the interface model of ruk/com.h, and the sound buffer CDirectSoundBuffer, a class-model
// object of six interfaces that counts per interface. Each buffer plays one VM sound_buffer
// whose ring lies in guest memory, so Lock hands the app the ring itself.
#pragma once

#include "ruk/com.h"
#include "ruk/win32/dsound.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ruk::vm {
struct sound_buffer;
}

namespace ruk::dll::dsound {

using com::guid;
using namespace win32;

extern uint32_t module_id;

// ---- The sound buffer ------------------------------------------------------------------

// A buffer's host state, the payload of its object: what the mixer and the methods read is
// here, never in the guest-writable object.
struct buffer_state {
    std::mutex lock;                // the ring pointer while a method uses it
    vm::sound_buffer* sound = nullptr; // NULL once the buffer's own interfaces are all released
    std::vector<uint8_t> format;    // the WAVEFORMATEX (18 + cbSize bytes)
    dsbufferdesc desc{};            // as given at creation
    uint32_t buffer_bytes = 0;      // the size the app asked for (DSBCAPS)
    std::atomic<uint32_t> block_align{1};
    bool primary = false;
    // Notification positions, each {offset, event} published as one 64-bit word (offset in
    // the low half) so that the audio thread never reads half an entry.
    std::atomic<uint64_t> notify[DSBNOTIFY_MAX] = {};
};

// The guest-visible fields after the six entries and the object count (416 bytes in all).
struct buffer_fields {
    uint32_t zero0;
    uint32_t zero1[2];
    dsbufferdesc desc;
    dsbcaps caps;
    uint32_t block_align;
    uint32_t zero2[3];
    uint32_t play_flags; // bit 0 played, bit 2 played looping
    dsbpositionnotify notify[DSBNOTIFY_MAX];
    uint32_t zero3;
};
static_assert(sizeof(buffer_fields) == 416 - 6 * 32 - 4);

struct CDirectSoundBuffer; // the class table, below

void free_buffer_state(void* payload);

using buffer_this = com::com_this<CDirectSoundBuffer, DSERR_INVALIDPARAM>;
using buffer_count_this = com::com_this<CDirectSoundBuffer, 0>;

uint32_t CDirectSoundBuffer_QueryInterface(buffer_this thiz, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t CDirectSoundBuffer_AddRef(buffer_count_this thiz);
uint32_t CDirectSoundBuffer_Release(buffer_count_this thiz);
uint32_t CDirectSoundBuffer_GetCaps(buffer_this thiz, guest_ptr<dsbcaps> pDSBufferCaps);
uint32_t CDirectSoundBuffer_GetCurrentPosition(buffer_this thiz, guest_ptr<uint32_t> pdwCurrentPlayCursor,
                                               guest_ptr<uint32_t> pdwCurrentWriteCursor);
uint32_t CDirectSoundBuffer_GetFormat(buffer_this thiz, guest_ptr<uint8_t> pwfxFormat, uint32_t dwSizeAllocated,
                                      guest_ptr<uint32_t> pdwSizeWritten);
uint32_t CDirectSoundBuffer_GetVolume(buffer_this thiz, guest_ptr<int32_t> plVolume);
uint32_t CDirectSoundBuffer_GetPan(buffer_this thiz, guest_ptr<int32_t> plPan);
uint32_t CDirectSoundBuffer_GetFrequency(buffer_this thiz, guest_ptr<uint32_t> pdwFrequency);
uint32_t CDirectSoundBuffer_GetStatus(buffer_this thiz, guest_ptr<uint32_t> pdwStatus);
uint32_t CDirectSoundBuffer_Lock(buffer_this thiz, uint32_t dwOffset, uint32_t dwBytes, guest_ptr<uint32_t> ppvAudioPtr1,
                                 guest_ptr<uint32_t> pdwAudioBytes1, guest_ptr<uint32_t> ppvAudioPtr2,
                                 guest_ptr<uint32_t> pdwAudioBytes2, uint32_t dwFlags);
uint32_t CDirectSoundBuffer_Play(buffer_this thiz, uint32_t dwReserved1, uint32_t dwPriority, uint32_t dwFlags);
uint32_t CDirectSoundBuffer_SetCurrentPosition(buffer_this thiz, uint32_t dwNewPosition);
uint32_t CDirectSoundBuffer_SetFormat(buffer_this thiz, guest_ptr<const waveformatex> pcfxFormat);
uint32_t CDirectSoundBuffer_SetVolume(buffer_this thiz, int32_t lVolume);
uint32_t CDirectSoundBuffer_SetPan(buffer_this thiz, int32_t lPan);
uint32_t CDirectSoundBuffer_SetFrequency(buffer_this thiz, uint32_t dwFrequency);
uint32_t CDirectSoundBuffer_Stop(buffer_this thiz);
uint32_t CDirectSoundBuffer_Unlock(buffer_this thiz, uint32_t pvAudioPtr1, uint32_t dwAudioBytes1, uint32_t pvAudioPtr2,
                                   uint32_t dwAudioBytes2);
uint32_t CDirectSoundBuffer_Restore(buffer_this thiz);
uint32_t CDirectSoundBuffer_SetNotificationPositions(buffer_this thiz, uint32_t dwPositionNotifies,
                                                     guest_ptr<const dsbpositionnotify> pcPositionNotifies);
uint32_t CDirectSoundBuffer_SetAllParameters(buffer_this thiz, uint32_t pcListener, uint32_t dwApply);

// The 21 methods of IDirectSoundBuffer, bound or not (Initialize never is), in vtable order.
// IDirectSoundBuffer8 has them too, with fewer bound, then three of its own.
#define DSOUND_BUFFER_QI com::method<"QueryInterface", &CDirectSoundBuffer_QueryInterface>
#define DSOUND_BUFFER_ADDREF com::method<"AddRef", &CDirectSoundBuffer_AddRef>
#define DSOUND_BUFFER_RELEASE com::method<"Release", &CDirectSoundBuffer_Release>
#define DSOUND_METHOD(name) com::method<#name, &CDirectSoundBuffer_##name>

struct CDirectSoundBuffer
    : com::class_table<
          CDirectSoundBuffer, "dsound", "CDirectSoundBuffer", sizeof(buffer_fields), &free_buffer_state,
          com::class_interface<"IDirectSoundBuffer", IID_IDirectSoundBuffer, 21, DSOUND_BUFFER_QI, DSOUND_BUFFER_ADDREF,
                               DSOUND_BUFFER_RELEASE, DSOUND_METHOD(GetCaps), DSOUND_METHOD(GetCurrentPosition),
                               DSOUND_METHOD(GetFormat), DSOUND_METHOD(GetVolume), DSOUND_METHOD(GetPan),
                               DSOUND_METHOD(GetFrequency), DSOUND_METHOD(GetStatus), com::no_body<"Initialize">,
                               DSOUND_METHOD(Lock), DSOUND_METHOD(Play), DSOUND_METHOD(SetCurrentPosition),
                               DSOUND_METHOD(SetFormat), DSOUND_METHOD(SetVolume), DSOUND_METHOD(SetPan),
                               DSOUND_METHOD(SetFrequency), DSOUND_METHOD(Stop), DSOUND_METHOD(Unlock),
                               DSOUND_METHOD(Restore)>,
          com::class_interface<"IDirectSoundBuffer8", IID_IDirectSoundBuffer8, 24, DSOUND_BUFFER_QI,
                               DSOUND_BUFFER_ADDREF, DSOUND_BUFFER_RELEASE, com::no_body<"GetCaps">,
                               com::no_body<"GetCurrentPosition">, com::no_body<"GetFormat">,
                               com::no_body<"GetVolume">, com::no_body<"GetPan">, com::no_body<"GetFrequency">,
                               DSOUND_METHOD(GetStatus), com::no_body<"Initialize">, DSOUND_METHOD(Lock),
                               DSOUND_METHOD(Play), DSOUND_METHOD(SetCurrentPosition), DSOUND_METHOD(SetFormat),
                               DSOUND_METHOD(SetVolume), com::no_body<"SetPan">, com::no_body<"SetFrequency">,
                               DSOUND_METHOD(Stop), DSOUND_METHOD(Unlock), com::no_body<"Restore">,
                               com::no_body<"SetFX">, com::no_body<"AcquireResources">,
                               com::no_body<"GetObjectInPath">>,
          com::class_interface<"IDirectSoundNotify", IID_IDirectSoundNotify, 4, DSOUND_BUFFER_QI, DSOUND_BUFFER_ADDREF,
                               DSOUND_BUFFER_RELEASE, DSOUND_METHOD(SetNotificationPositions)>,
          com::class_interface<"IDirectSound3DBuffer", IID_IDirectSound3DBuffer, 21, DSOUND_BUFFER_QI,
                               DSOUND_BUFFER_ADDREF, DSOUND_BUFFER_RELEASE, com::no_body<"GetAllParameters">,
                               com::no_body<"GetConeAngles">, com::no_body<"GetConeOrientation">,
                               com::no_body<"GetConeOutsideVolume">, com::no_body<"GetMaxDistance">,
                               com::no_body<"GetMinDistance">, com::no_body<"GetMode">, com::no_body<"GetPosition">,
                               com::no_body<"GetVelocity">, com::no_body<"SetAllParameters">,
                               com::no_body<"SetConeAngles">, com::no_body<"SetConeOrientation">,
                               com::no_body<"SetConeOutsideVolume">, com::no_body<"SetMaxDistance">,
                               com::no_body<"SetMinDistance">, com::no_body<"SetMode">, com::no_body<"SetPosition">,
                               com::no_body<"SetVelocity">>,
          com::class_interface<"IDirectSound3DListener", IID_IDirectSound3DListener, 18, DSOUND_BUFFER_QI,
                               DSOUND_BUFFER_ADDREF, DSOUND_BUFFER_RELEASE, com::no_body<"GetAllParameters">,
                               com::no_body<"GetDistanceFactor">, com::no_body<"GetDopplerFactor">,
                               com::no_body<"GetOrientation">, com::no_body<"GetPosition">,
                               com::no_body<"GetRolloffFactor">, com::no_body<"GetVelocity">,
                               DSOUND_METHOD(SetAllParameters), com::no_body<"SetDistanceFactor">,
                               com::no_body<"SetDopplerFactor">, com::no_body<"SetOrientation">,
                               com::no_body<"SetPosition">, com::no_body<"SetRolloffFactor">,
                               com::no_body<"SetVelocity">, com::no_body<"CommitDeferredSettings">>,
          com::class_interface<"IKsPropertySet", IID_IKsPropertySet, 6, DSOUND_BUFFER_QI, DSOUND_BUFFER_ADDREF,
                               DSOUND_BUFFER_RELEASE, com::no_body<"Get">, com::no_body<"Set">,
                               com::no_body<"QuerySupport">>> {};

#undef DSOUND_BUFFER_QI
#undef DSOUND_BUFFER_ADDREF
#undef DSOUND_BUFFER_RELEASE
#undef DSOUND_METHOD

// A new buffer from a DSBUFFERDESC, its IDirectSoundBuffer at lplpDirectSoundBuffer (count 1).
uint32_t buffer_create(guest_ptr<const dsbufferdesc> lpcDSBufferDesc, guest_ptr<uint32_t> lplpDirectSoundBuffer);
// A new buffer of the same description and current format that plays the original's ring.
uint32_t buffer_duplicate(uint32_t pDSBufferOriginal, guest_ptr<uint32_t> ppDSBufferDuplicate);

// ---- The DirectSound object -------------------------------------------------------------

struct IDirectSound;
struct IDirectSound8;
struct IDirectSoundFactory;

// The bodies of IDirectSound, which IDirectSound8 shares (Table: either).
template <typename Table>
uint32_t IDirectSound_QueryInterface(com::com_this<Table, DSERR_INVALIDPARAM> thiz, guest_ptr<const guid> riid,
                                     guest_ptr<uint32_t> ppvObject);
template <typename Table>
uint32_t IDirectSound_CreateSoundBuffer(com::com_this<Table, DSERR_INVALIDPARAM> thiz,
                                        guest_ptr<const dsbufferdesc> lpcDSBufferDesc,
                                        guest_ptr<uint32_t> lplpDirectSoundBuffer, uint32_t pUnkOuter);
template <typename Table>
uint32_t IDirectSound_GetCaps(com::com_this<Table, DSERR_INVALIDPARAM> thiz, guest_ptr<dscaps> pDSCaps);
template <typename Table>
uint32_t IDirectSound_DuplicateSoundBuffer(com::com_this<Table, DSERR_INVALIDPARAM> thiz, uint32_t pDSBufferOriginal,
                                           guest_ptr<uint32_t> ppDSBufferDuplicate);
template <typename Table>
uint32_t IDirectSound_SetCooperativeLevel(com::com_this<Table, DSERR_INVALIDPARAM> thiz, uint32_t hwnd,
                                          uint32_t dwLevel);
uint32_t IDirectSound_Compact(com::com_this<IDirectSound, DSERR_INVALIDPARAM> thiz);
uint32_t IDirectSound_GetSpeakerConfig(com::com_this<IDirectSound, DSERR_INVALIDPARAM> thiz,
                                       guest_ptr<uint32_t> pdwSpeakerConfig);
uint32_t IDirectSound_SetSpeakerConfig(com::com_this<IDirectSound, DSERR_INVALIDPARAM> thiz, uint32_t dwSpeakerConfig);
template <typename Table>
uint32_t IDirectSound_Initialize(com::com_this<Table, DSERR_INVALIDPARAM> thiz, guest_ptr<const guid> pcGuidDevice);

uint32_t IDirectSoundFactory_CreateInstance(com::com_this<IDirectSoundFactory> thiz, uint32_t pUnkOuter,
                                            guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);

struct IDirectSound
    : com::interface_table<
          IDirectSound, "dsound", "IDirectSound", IID_IDirectSound, 11,
          com::method<"QueryInterface", &IDirectSound_QueryInterface<IDirectSound>>, com::shared_addref,
          com::shared_release, com::method<"CreateSoundBuffer", &IDirectSound_CreateSoundBuffer<IDirectSound>>,
          com::method<"GetCaps", &IDirectSound_GetCaps<IDirectSound>>,
          com::method<"DuplicateSoundBuffer", &IDirectSound_DuplicateSoundBuffer<IDirectSound>>,
          com::method<"SetCooperativeLevel", &IDirectSound_SetCooperativeLevel<IDirectSound>>,
          com::method<"Compact", &IDirectSound_Compact>, com::method<"GetSpeakerConfig", &IDirectSound_GetSpeakerConfig>,
          com::method<"SetSpeakerConfig", &IDirectSound_SetSpeakerConfig>,
          com::method<"Initialize", &IDirectSound_Initialize<IDirectSound>>> {};

struct IDirectSound8
    : com::interface_table<
          IDirectSound8, "dsound", "IDirectSound8", IID_IDirectSound8, 12,
          com::method<"QueryInterface", &IDirectSound_QueryInterface<IDirectSound8>>, com::shared_addref,
          com::shared_release, com::method<"CreateSoundBuffer", &IDirectSound_CreateSoundBuffer<IDirectSound8>>,
          com::method<"GetCaps", &IDirectSound_GetCaps<IDirectSound8>>,
          com::method<"DuplicateSoundBuffer", &IDirectSound_DuplicateSoundBuffer<IDirectSound8>>,
          com::method<"SetCooperativeLevel", &IDirectSound_SetCooperativeLevel<IDirectSound8>>,
          com::no_body<"Compact">, com::no_body<"GetSpeakerConfig">, com::no_body<"SetSpeakerConfig">,
          com::method<"Initialize", &IDirectSound_Initialize<IDirectSound8>>, com::no_body<"VerifyCertification">> {};

struct IDirectSoundFactory
    : com::factory_table<IDirectSoundFactory, "dsound", "IDirectSoundFactory", &IDirectSoundFactory_CreateInstance> {};

// The flat exports.
uint32_t _DirectSoundCreate(guest_ptr<const guid> lpcGuid, guest_ptr<uint32_t> ppDS, uint32_t pUnkOuter);
uint32_t _DirectSoundCreate8(guest_ptr<const guid> lpcGuid, guest_ptr<uint32_t> ppDS8, uint32_t pUnkOuter);
uint32_t _DirectSoundEnumerateA(uint32_t lpDSEnumCallback, uint32_t lpContext);
uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
// IDirectSound::CreateSoundBuffer for host callers (`this` is not read).
uint32_t _CreateSoundBuffer(uint32_t thiz, guest_ptr<const dsbufferdesc> lpcDSBufferDesc,
                            guest_ptr<uint32_t> lplpDirectSoundBuffer, uint32_t pUnkOuter);

// The module's attach routine: the process's class factory at attach, dropped at detach.
int dsound_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

} // namespace ruk::dll::dsound

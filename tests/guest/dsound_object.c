/*
 * The DirectSound object: DirectSoundCreate and DirectSoundCreate8 with the device GUIDs they
 * take, CoCreateInstance of both classes, the device's capabilities and speaker
 * configuration, the one enumerated device, QueryInterface of known and unknown interfaces,
 * objects that live and go on their own counts, and arguments that cannot be used.
 */
#include "dsound_check.h"

#include <objbase.h>

static const GUID guid_null;

static int enumerated;
static int enumerated_null_guid;
static int enumerated_name;

static BOOL CALLBACK enumerate(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context)
{
    ++enumerated;
    enumerated_null_guid = guid == NULL && context == (LPVOID)0x1234;
    enumerated_name = same_text(description, "Primary Sound Driver") && module[0] == '\0';
    return FALSE; /* the one device is reported all the same */
}

static void check_caps(IDirectSound *ds)
{
    DSCAPS caps;
    fill(&caps, 0xAB, sizeof caps);
    caps.dwSize = sizeof caps;
    CHECK(IDirectSound_GetCaps(ds, &caps) == DS_OK);
    CHECK(caps.dwSize == 96);
    CHECK(caps.dwFlags == 0xF1F);
    CHECK(caps.dwMinSecondarySampleRate == 100 && caps.dwMaxSecondarySampleRate == 200000);
    CHECK(caps.dwPrimaryBuffers == 1 && caps.dwMaxHwMixingAllBuffers == 1);
    CHECK(caps.dwFreeHwMixingAllBuffers == 0 && caps.dwReserved2 == 0);
    caps.dwSize = 92;
    CHECK(IDirectSound_GetCaps(ds, &caps) == DSERR_INVALIDPARAM);
    CHECK(IDirectSound_GetCaps(ds, NULL) == DSERR_INVALIDPARAM);
}

int main(void)
{
    IDirectSound *ds = NULL;
    IDirectSound *second = NULL;
    IDirectSound8 *ds8 = NULL;
    IUnknown *unknown = NULL;
    void *out;
    DWORD speakers = 0;
    check_start();

    /* DirectSoundCreate: no GUID and GUID_NULL; two calls give two objects. */
    CHECK(DirectSoundCreate(NULL, &ds, NULL) == DS_OK && ds != NULL);
    CHECK(DirectSoundCreate(&guid_null, &second, NULL) == DS_OK && second != NULL && second != ds);
    CHECK(IDirectSound_SetCooperativeLevel(ds, NULL, DSSCL_PRIORITY) == DS_OK);
    check_caps(ds);
    CHECK(IDirectSound_GetSpeakerConfig(ds, &speakers) == DS_OK && speakers == 0x00140004);
    CHECK(IDirectSound_SetSpeakerConfig(ds, speakers) == DS_OK);
    CHECK(IDirectSound_Compact(ds) == DS_OK);
    CHECK(IDirectSound_Initialize(ds, NULL) == DS_OK);

    /* QueryInterface: IUnknown and IDirectSound answer; IDirectSound8 and anything else do not. */
    CHECK(IDirectSound_QueryInterface(ds, &IID_IUnknown, (void **)&unknown) == DS_OK && unknown != NULL);
    /* A new interface object of its own count: the object lives on through the first one. */
    CHECK(IUnknown_Release(unknown) == 0);
    check_caps(ds);
    out = (void *)1;
    CHECK(IDirectSound_QueryInterface(ds, &IID_IDirectSound8, &out) == E_NOINTERFACE && out == NULL);
    out = (void *)1;
    CHECK(IDirectSound_QueryInterface(ds, &IID_IKsPropertySet, &out) == E_NOINTERFACE && out == NULL);
    CHECK(IDirectSound_QueryInterface(ds, &IID_IDirectSound, NULL) == DSERR_INVALIDPARAM);

    /* The first object goes at its last Release; the second keeps working. */
    CHECK(IDirectSound_AddRef(ds) == 2);
    CHECK(IDirectSound_Release(ds) == 1);
    CHECK(IDirectSound_Release(ds) == 0);
    check_caps(second);
    CHECK(IDirectSound_Release(second) == 0);

    /* DirectSoundCreate8: no GUID, GUID_NULL and the default playback device. */
    CHECK(DirectSoundCreate8(NULL, &ds8, NULL) == DS_OK && ds8 != NULL);
    CHECK(IDirectSound8_Release(ds8) == 0);
    CHECK(DirectSoundCreate8(&guid_null, &ds8, NULL) == DS_OK && ds8 != NULL);
    CHECK(IDirectSound8_Release(ds8) == 0);
    CHECK(DirectSoundCreate8(&DSDEVID_DefaultPlayback, &ds8, NULL) == DS_OK && ds8 != NULL);
    /* IDirectSound8 is an IDirectSound too, and its GetCaps, QueryInterface and Initialize answer. */
    check_caps((IDirectSound *)ds8);
    CHECK(IDirectSound8_Initialize(ds8, NULL) == DS_OK);
    second = NULL;
    CHECK(IDirectSound8_QueryInterface(ds8, &IID_IDirectSound, (void **)&second) == DS_OK && second != NULL);
    check_caps(second);
    CHECK(IDirectSound_Release(second) == 0);
    out = (void *)1;
    CHECK(IDirectSound8_QueryInterface(ds8, &IID_IDirectSoundBuffer, &out) == E_NOINTERFACE && out == NULL);
    CHECK(IDirectSound8_Release(ds8) == 0);

    /* CoCreateInstance of both classes, then the 8 interface's GetCaps. */
    ds8 = NULL;
    CHECK(CoCreateInstance(&CLSID_DirectSound8, NULL, CLSCTX_INPROC_SERVER, &IID_IDirectSound8, (void **)&ds8) ==
              S_OK &&
          ds8 != NULL);
    if (ds8 != NULL) {
        check_caps((IDirectSound *)ds8);
        CHECK(IDirectSound8_Release(ds8) == 0);
    }
    ds = NULL;
    CHECK(CoCreateInstance(&CLSID_DirectSound, NULL, CLSCTX_INPROC_SERVER, &IID_IDirectSound, (void **)&ds) == S_OK &&
          ds != NULL);
    if (ds != NULL) {
        check_caps(ds);
        CHECK(IDirectSound_Release(ds) == 0);
    }
    out = (void *)1;
    CHECK(CoCreateInstance(&CLSID_DirectSound, NULL, CLSCTX_INPROC_SERVER, &IID_IDirectSoundBuffer, &out) ==
              E_NOINTERFACE &&
          out == NULL);

    /* One device, reported once with a NULL GUID although the callback says stop. */
    CHECK(DirectSoundEnumerateA(enumerate, (LPVOID)0x1234) == DS_OK);
    CHECK(enumerated == 1 && enumerated_null_guid && enumerated_name);

    /* Arguments that cannot be used. */
    CHECK(DirectSoundCreate(NULL, NULL, NULL) == DSERR_INVALIDPARAM);
    CHECK(DirectSoundCreate((LPCGUID)0x10, &ds, NULL) == DSERR_INVALIDPARAM);
    CHECK(DirectSoundCreate8(NULL, (IDirectSound8 **)0x10, NULL) == DSERR_INVALIDPARAM);
    {
        /* A forged object: the first word of a real one (its vtable) at another address. */
        IDirectSound *real = NULL;
        struct {
            void *vtable;
            DWORD words[8];
        } forged;
        IDirectSound *fake = (IDirectSound *)&forged;
        DSCAPS caps;
        CHECK(DirectSoundCreate(NULL, &real, NULL) == DS_OK);
        fill(&forged, 0, sizeof forged);
        forged.vtable = *(void **)real;
        caps.dwSize = sizeof caps;
        CHECK(IDirectSound_GetCaps(fake, &caps) == DSERR_INVALIDPARAM);
        CHECK(IDirectSound_Release(real) == 0);
    }
    return check_finish("dsound_object");
}

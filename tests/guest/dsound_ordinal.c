/*
 * dsound imported by ordinals alone (1, 2, 5 and 11 through an import library made from
 * dsound_ordinal.def): each binds the export of its name, checked by calling it. With the
 * argument "call" the program calls ordinal 3, DirectSoundEnumerateW, which has no
 * implementation: the run ends with "Failed to call" before the exit code 3 is returned.
 */
#include "dsound_check.h"

HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv);

static int callbacks;

static BOOL CALLBACK count_device(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context)
{
    ++callbacks;
    return TRUE;
}

static BOOL CALLBACK count_device_wide(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context)
{
    return TRUE;
}

static int has_call_argument(const char *line)
{
    const char *p;
    for (p = line; p[0] != '\0'; ++p)
        if (p[0] == 'c' && p[1] == 'a' && p[2] == 'l' && p[3] == 'l' && (p[4] == '\0' || p[4] == ' '))
            return 1;
    return 0;
}

int main(void)
{
    IDirectSound *ds = NULL;
    IDirectSound8 *ds8 = NULL;
    IClassFactory *factory = NULL;
    DSCAPS caps;
    check_start();
    if (has_call_argument(GetCommandLineA())) {
        DirectSoundEnumerateW(count_device_wide, NULL);
        return 3;
    }
    CHECK(DirectSoundCreate(NULL, &ds, NULL) == DS_OK && ds != NULL);
    caps.dwSize = sizeof caps;
    CHECK(ds != NULL && IDirectSound_GetCaps(ds, &caps) == DS_OK && caps.dwFlags == 0xF1F);
    if (ds != NULL)
        CHECK(IDirectSound_Release(ds) == 0);
    CHECK(DirectSoundEnumerateA(count_device, NULL) == DS_OK && callbacks == 1);
    CHECK(DllGetClassObject(&CLSID_DirectSound8, &IID_IClassFactory, (void **)&factory) == S_OK && factory != NULL);
    if (factory != NULL) {
        CHECK(IClassFactory_CreateInstance(factory, NULL, &IID_IDirectSound8, (void **)&ds8) == S_OK && ds8 != NULL);
        if (ds8 != NULL)
            CHECK(IDirectSound8_Release(ds8) == 0);
        IClassFactory_Release(factory);
    }
    ds8 = NULL;
    CHECK(DirectSoundCreate8(NULL, &ds8, NULL) == DS_OK && ds8 != NULL);
    if (ds8 != NULL)
        CHECK(IDirectSound8_Release(ds8) == 0);
    /* Exports without implementation are found all the same. */
    CHECK(GetProcAddress(GetModuleHandleA("dsound.dll"), "DirectSoundCaptureCreate") != NULL);
    CHECK(GetProcAddress(GetModuleHandleA("dsound.dll"), (LPCSTR)12) != NULL);
    return check_finish("dsound_ordinal");
}

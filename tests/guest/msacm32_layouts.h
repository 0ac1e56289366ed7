/*
 * The records an ACM driver and the manager hand each other (as the test drivers read and
 * write them), and the message log every test driver keeps for the test programs.
 */
#ifndef MSACM32_LAYOUTS_H
#define MSACM32_LAYOUTS_H

#include <windows.h>
#include <mmsystem.h>

#ifndef ACMERR_NOTPOSSIBLE
#define ACMERR_NOTPOSSIBLE 512
#endif

#pragma pack(push, 1)
struct wave_format {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)

struct open_desc {
    DWORD cbStruct, fccType, fccComp, dwVersion, dwFlags, dwError, pszSectionName, pszAliasName, dnDevNode;
};

struct driver_details_w {
    DWORD cbStruct, fccType, fccComp;
    WORD wMid, wPid;
    DWORD vdwACM, vdwDriver, fdwSupport, cFormatTags, cFilterTags, hicon;
    WCHAR szShortName[32], szLongName[128], szCopyright[80], szLicensing[128], szFeatures[512];
};

struct format_tag_details_w {
    DWORD cbStruct, dwFormatTagIndex, dwFormatTag, cbFormatSize, fdwSupport, cFormats;
    WCHAR szFormatTag[48];
};

struct format_suggest {
    DWORD cbStruct, fdwSuggest;
    DWORD pwfxSrc, cbwfxSrc, pwfxDst, cbwfxDst;
};

struct stream_instance {
    DWORD cbStruct, pwfxSrc, pwfxDst, pwfltr, dwCallback, dwInstance, fdwOpen, fdwDriver, dwDriver, has;
};

struct stream_size {
    DWORD cbStruct, fdwSize, cbSrcLength, cbDstLength;
};

struct stream_header {
    DWORD cbStruct, fdwStatus, dwUser;
    BYTE *pbSrc;
    DWORD cbSrcLength, cbSrcLengthUsed, dwSrcUser;
    BYTE *pbDst;
    DWORD cbDstLength, cbDstLengthUsed, dwDstUser;
    DWORD fdwConvert, padshNext, fdwDriver, dwDriver, fdwPrepared, dwPrepared;
    DWORD pbPreparedSrc, cbPreparedSrcLength, pbPreparedDst, cbPreparedDstLength;
};

#define DRIVER_LOG_ENTRIES 256

struct driver_entry {
    DWORD message, driver_id, hdrvr, lparam1, lparam2;
};

struct driver_log {
    DWORD opens, closes, streams;
    DWORD acm_version; /* acmGetVersion in DllMain, for a driver that imports msacm32 */
    DWORD count;
    struct driver_entry entries[DRIVER_LOG_ENTRIES];
};

#endif

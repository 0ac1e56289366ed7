// The audio compression manager's constants and guest layouts: the results of the ACM calls,
// the messages its drivers answer, their flags and the records the manager and a driver hand
// each other (little-endian, Windows' packing, sizes checked here).
#pragma once

#include <cstddef>
#include <cstdint>

// The multimedia results, the installable-driver messages and the ACM stream flags that
// wave output shares are winmm's (mmsystem.h); where that header is not part of the tree,
// the ones the codec manager uses stand below.
#if __has_include("ruk/win32/mmsystem.h")
#include "ruk/win32/mmsystem.h"
#define RUK_WIN32_MMSYSTEM_SHARED 1
#endif

namespace ruk::win32 {

#ifndef RUK_WIN32_MMSYSTEM_SHARED
constexpr uint32_t MMSYSERR_NOERROR = 0;
constexpr uint32_t MMSYSERR_ERROR = 1;
constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
constexpr uint32_t MMSYSERR_NOMEM = 7;
constexpr uint32_t MMSYSERR_NOTSUPPORTED = 8;
constexpr uint32_t MMSYSERR_INVALPARAM = 11;
constexpr uint32_t ACMERR_NOTPOSSIBLE = 512;
constexpr uint32_t DRV_LOAD = 1;
constexpr uint32_t DRV_OPEN = 3;
constexpr uint32_t DRV_CLOSE = 4;
constexpr uint32_t ACM_STREAMOPENF_QUERY = 1;
constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0;
constexpr uint32_t WAVE_FORMAT_PCM = 1;
#endif

// The ACM's own results.
constexpr uint32_t ACMERR_BUSY = 513;

// ACM driver messages.
constexpr uint32_t ACMDM_DRIVER_DETAILS = 0x600A;
constexpr uint32_t ACMDM_FORMATTAG_DETAILS = 0x6019;
constexpr uint32_t ACMDM_FORMAT_SUGGEST = 0x601B;
constexpr uint32_t ACMDM_STREAM_OPEN = 0x604C;
constexpr uint32_t ACMDM_STREAM_CLOSE = 0x604D;
constexpr uint32_t ACMDM_STREAM_SIZE = 0x604E;
constexpr uint32_t ACMDM_STREAM_CONVERT = 0x604F;
constexpr uint32_t ACMDM_STREAM_PREPARE = 0x6051;
constexpr uint32_t ACMDM_STREAM_UNPREPARE = 0x6052;

// The first driver id (HACMDRIVERID); a driver's id is this plus its slot.
constexpr uint32_t ACM_DRIVER_ID_BASE = 0xAC31D000;
// The driver type of ACMDRVOPENDESCA: "audc".
constexpr uint32_t ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC = 0x63647561;

// acmDriverAddA: the kind of registration (fdwAdd & ACM_DRIVERADDF_TYPEMASK).
constexpr uint32_t ACM_DRIVERADDF_TYPEMASK = 7;
constexpr uint32_t ACM_DRIVERADDF_FUNCTION = 3;
constexpr uint32_t ACM_DRIVERADDF_NOTIFYHWND = 4;
// acmDriverEnum: the flags that pass without changing the enumeration.
constexpr uint32_t ACM_DRIVERENUMF_NOLOCAL = 0x40000000;
constexpr uint32_t ACM_DRIVERENUMF_DISABLED = 0x80000000;
// acmMetrics.
constexpr uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
constexpr uint32_t ACM_METRIC_DRIVER_PRIORITY = 101;
// acmStreamSize (fdwSize & ACM_STREAMSIZEF_QUERYMASK; ACM_STREAMSIZEF_SOURCE is 0).
constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 1;
constexpr uint32_t ACM_STREAMSIZEF_QUERYMASK = 0xF;

// ACMDRVOPENDESCA, sent with DRV_OPEN.
struct acmdrvopendesca {
    uint32_t cbStruct;
    uint32_t fccType;
    uint32_t fccComp;
    uint32_t dwVersion;
    uint32_t dwFlags;
    uint32_t dwError;
    uint32_t pszSectionName;
    uint32_t pszAliasName;
    uint32_t dnDevNode;
};
static_assert(sizeof(acmdrvopendesca) == 36);
static_assert(offsetof(acmdrvopendesca, dwError) == 20);

// ACMDRIVERDETAILSA (what the app reads) and ACMDRIVERDETAILSW (what a driver fills).
constexpr uint32_t ACMDRIVERDETAILS_SHORTNAME_CHARS = 32;
constexpr uint32_t ACMDRIVERDETAILS_LONGNAME_CHARS = 128;
constexpr uint32_t ACMDRIVERDETAILS_COPYRIGHT_CHARS = 80;
constexpr uint32_t ACMDRIVERDETAILS_LICENSING_CHARS = 128;
constexpr uint32_t ACMDRIVERDETAILS_FEATURES_CHARS = 512;

// The numbers both forms share, in order.
struct acmdriverdetails_head {
    uint32_t cbStruct;
    uint32_t fccType;
    uint32_t fccComp;
    uint16_t wMid;
    uint16_t wPid;
    uint32_t vdwACM;
    uint32_t vdwDriver;
    uint32_t fdwSupport;
    uint32_t cFormatTags;
    uint32_t cFilterTags;
    uint32_t hicon;
};
static_assert(sizeof(acmdriverdetails_head) == 40);

struct acmdriverdetailsa {
    acmdriverdetails_head head;
    char szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
    char szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
    char szCopyright[ACMDRIVERDETAILS_COPYRIGHT_CHARS];
    char szLicensing[ACMDRIVERDETAILS_LICENSING_CHARS];
    char szFeatures[ACMDRIVERDETAILS_FEATURES_CHARS];
};
static_assert(sizeof(acmdriverdetailsa) == 920);
static_assert(offsetof(acmdriverdetailsa, szFeatures) == 408);

struct acmdriverdetailsw {
    acmdriverdetails_head head;
    char16_t szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
    char16_t szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
    char16_t szCopyright[ACMDRIVERDETAILS_COPYRIGHT_CHARS];
    char16_t szLicensing[ACMDRIVERDETAILS_LICENSING_CHARS];
    char16_t szFeatures[ACMDRIVERDETAILS_FEATURES_CHARS];
};
static_assert(sizeof(acmdriverdetailsw) == 1800);
static_assert(offsetof(acmdriverdetailsw, szCopyright) == 360);
static_assert(offsetof(acmdriverdetailsw, szFeatures) == 776);

// ACMFORMATTAGDETAILSA and ACMFORMATTAGDETAILSW.
constexpr uint32_t ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;

struct acmformattagdetails_head {
    uint32_t cbStruct;
    uint32_t dwFormatTagIndex;
    uint32_t dwFormatTag;
    uint32_t cbFormatSize;
    uint32_t fdwSupport;
    uint32_t cFormats;
};
static_assert(sizeof(acmformattagdetails_head) == 24);

struct acmformattagdetailsa {
    acmformattagdetails_head head;
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};
static_assert(sizeof(acmformattagdetailsa) == 72);

struct acmformattagdetailsw {
    acmformattagdetails_head head;
    char16_t szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};
static_assert(sizeof(acmformattagdetailsw) == 120);

// ACMDRVFORMATSUGGEST, sent with ACMDM_FORMAT_SUGGEST.
struct acmdrvformatsuggest {
    uint32_t cbStruct;
    uint32_t fdwSuggest;
    uint32_t pwfxSrc;
    uint32_t cbwfxSrc;
    uint32_t pwfxDst;
    uint32_t cbwfxDst;
};
static_assert(sizeof(acmdrvformatsuggest) == 24);

// ACMDRVSTREAMINSTANCE: the stream as its driver sees it.
struct acmdrvstreaminstance {
    uint32_t cbStruct;
    uint32_t pwfxSrc;
    uint32_t pwfxDst;
    uint32_t pwfltr;
    uint32_t dwCallback;
    uint32_t dwInstance;
    uint32_t fdwOpen;
    uint32_t fdwDriver;
    uint32_t dwDriver;
    uint32_t has;
};
static_assert(sizeof(acmdrvstreaminstance) == 40);

// ACMDRVSTREAMSIZE, sent with ACMDM_STREAM_SIZE.
struct acmdrvstreamsize {
    uint32_t cbStruct;
    uint32_t fdwSize;
    uint32_t cbSrcLength;
    uint32_t cbDstLength;
};
static_assert(sizeof(acmdrvstreamsize) == 16);

// ACMDRVSTREAMHEADER: the app's ACMSTREAMHEADER as its driver reads it, the app's reserved
// words named.
struct acmdrvstreamheader {
    uint32_t cbStruct;
    uint32_t fdwStatus;
    uint32_t dwUser;
    uint32_t pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed;
    uint32_t dwSrcUser;
    uint32_t pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
    uint32_t dwDstUser;
    uint32_t fdwConvert;
    uint32_t padshNext;
    uint32_t fdwDriver;
    uint32_t dwDriver;
    uint32_t fdwPrepared;
    uint32_t dwPrepared;
    uint32_t pbPreparedSrc;
    uint32_t cbPreparedSrcLength;
    uint32_t pbPreparedDst;
    uint32_t cbPreparedDstLength;
};
static_assert(sizeof(acmdrvstreamheader) == 84);
static_assert(offsetof(acmdrvstreamheader, fdwConvert) == 44);

} // namespace ruk::win32

/*
 * The test ACM drivers, one source for all: each acm_<kind>.c defines its kind and includes
 * this file. Every driver counts its opens and closes and logs the messages it gets; the
 * test programs read that through the exported DriverLog.
 *
 *   DRIVER_ULAW    mu-law (8-bit) to 16-bit PCM, same channels and rate
 *   DRIVER_REFUSE  opens, and answers ACMERR_NOTPOSSIBLE to every question
 *   DRIVER_NOOPEN  answers DRV_OPEN with 0
 *   DRIVER_LOG     IMA ADPCM (tag 0x11) to PCM: fills the destination with 0x5A and claims
 *                  1,000 bytes more than the buffer holds; imports msacm32 itself
 */
#ifndef MSACM32_DRIVER_H
#define MSACM32_DRIVER_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "msacm32_layouts.h"

#ifdef DRIVER_LOG
#include <mmreg.h>
#include <msacm.h>
#endif

/* Zero-initialised and separate in each driver DLL, because the header is compiled into each one.
   The exported pointer refers to this live record, so a test sees the counters move between its
   calls. */
static struct driver_log log_record;

__declspec(dllexport) struct driver_log *DriverLog(void)
{
    return &log_record;
}

/* Once 256 entries are stored, later messages are dropped and `count` stays at 256, while `opens`,
   `closes` and `streams` go on changing. A test that reads `entries[count - 1]` as the latest
   message relies on the log not being full. */
static void log_message(DWORD id, DWORD hdrvr, UINT msg, LPARAM l1, LPARAM l2)
{
    struct driver_entry *e;
    if (log_record.count >= DRIVER_LOG_ENTRIES)
        return;
    /* `count` is also the index of the next entry, so a test that saves it before a call finds
       that call's first message at the saved index. */
    e = &log_record.entries[log_record.count++];
    e->message = msg;
    e->driver_id = id;
    e->hdrvr = hdrvr;
    e->lparam1 = (DWORD)l1;
    e->lparam2 = (DWORD)l2;
}

/* `limit` counts WCHARs including the terminator and must be at least 1: with 32, at most 31
   characters are copied. Each char is widened as it is, which suits the plain ASCII names used
   here. */
static void copy_wide(WCHAR *to, const char *from, int limit)
{
    int i;
    for (i = 0; i + 1 < limit && from[i] != '\0'; ++i)
        to[i] = (WCHAR)from[i];
    to[i] = 0;
}

#if defined(DRIVER_ULAW)
#define DRIVER_NAME "Mu-Law"
#define DRIVER_TAG 7
#define DRIVER_TAG_SIZE 18
#elif defined(DRIVER_LOG)
#define DRIVER_NAME "Log"
#define DRIVER_TAG 0x11
/* Larger than the mu-law driver's 18, so a test asking for the largest format size can tell which
   driver supplied the answer. */
#define DRIVER_TAG_SIZE 20
#elif defined(DRIVER_REFUSE)
#define DRIVER_NAME "Refuse"
#else
#define DRIVER_NAME "NoOpen"
#endif

#ifdef DRIVER_ULAW
static short ulaw_table[256];

/* Expands each mu-law byte once, so that converting is a plain lookup. For byte 0x00 the
   complement is 0xFF: (15 << 3) + 0x84 = 252, shifted left by 7 gives 32256, and the set sign bit
   makes it 132 - 32256 = -32124. Byte 0xFF has complement 0, and 132 - 132 gives 0. */
static void make_table(void)
{
    int i;
    for (i = 0; i < 256; ++i) {
        int u = ~i & 0xFF;
        int t = ((u & 0x0F) << 3) + 0x84;
        t <<= (u & 0x70) >> 4;
        ulaw_table[i] = (short)((u & 0x80) ? (0x84 - t) : (t - 0x84));
    }
}
#endif

#if defined(DRIVER_ULAW) || defined(DRIVER_LOG)
/* The source and destination formats this driver converts between. */
static int convertible(const struct wave_format *src, const struct wave_format *dst)
{
    if (src->wFormatTag != DRIVER_TAG || dst->wFormatTag != 1 || dst->wBitsPerSample != 16)
        return 0;
    /* Refusing zero channels here also protects the convert message, which takes a remainder by
       `nChannels`. */
    if (src->nChannels == 0 || src->nChannels != dst->nChannels || src->nSamplesPerSec != dst->nSamplesPerSec)
        return 0;
    if (dst->nBlockAlign != dst->nChannels * 2)
        return 0;
#ifdef DRIVER_ULAW
    if (src->wBitsPerSample != 8 || src->nBlockAlign != src->nChannels)
        return 0;
#endif
    return 1;
}

/* One tag is offered, so only index 0 exists, and a query by tag must name that same tag. Other
   query kinds get the tag whatever the record asks for. The caller's `cbStruct` is left alone. */
static LRESULT format_tag_details(struct format_tag_details_w *d, DWORD flags)
{
    DWORD tag;
    if ((flags & 0xF) == 0) { /* by index */
        if (d->dwFormatTagIndex != 0)
            return ACMERR_NOTPOSSIBLE;
        tag = DRIVER_TAG;
    } else if ((flags & 0xF) == 1) { /* by tag */
        if (d->dwFormatTag != DRIVER_TAG)
            return ACMERR_NOTPOSSIBLE;
        tag = DRIVER_TAG;
    } else {
        tag = DRIVER_TAG; /* the largest */
    }
    d->dwFormatTagIndex = 0;
    d->dwFormatTag = tag;
    d->cbFormatSize = DRIVER_TAG_SIZE;
    d->fdwSupport = 1;
    d->cFormats = 1;
    copy_wide(d->szFormatTag, DRIVER_NAME, 48);
    return 0;
}
#endif

/* Logging comes before the switch, so refused messages are recorded too. The refusing driver has
   no format or stream cases; those questions fall through to the default. */
LRESULT WINAPI DriverProc(DWORD id, HANDLE hdrvr, UINT msg, LPARAM l1, LPARAM l2)
{
    log_message(id, (DWORD)hdrvr, msg, l1, l2);
    switch (msg) {
    case 1: /* DRV_LOAD */
    case 2: /* DRV_ENABLE */
    case 5: /* DRV_DISABLE */
    case 6: /* DRV_FREE */
        return 1;
    case 3: { /* DRV_OPEN */
#ifdef DRIVER_NOOPEN
        ++log_record.opens;
        return 0;
#else
        struct open_desc *desc = (struct open_desc *)l2;
        if (desc != NULL) {
            /* A record that does not match is refused before the counter moves, so `opens` leaves
               such attempts out. */
            if (desc->fccType != 0x63647561 || desc->cbStruct != 36)
                return 0;
            desc->dwError = 0;
        }
        ++log_record.opens;
        /* The result becomes the driver's instance id. It is never the refusing 0 for the first
           opens and differs from one open to the next: the first gives 0x101, the second 0x102. */
        return 0x100 + log_record.opens;
#endif
    }
    case 4: /* DRV_CLOSE */
        ++log_record.closes;
        return 1;
    case 0x600A: { /* ACMDM_DRIVER_DETAILS */
        struct driver_details_w *d = (struct driver_details_w *)l1;
        d->fccType = 0x63647561;
        d->wMid = 0x4D;
        d->wPid = 0x37;
        d->vdwACM = 0x03320000;
        d->vdwDriver = 0x01000000;
        d->fdwSupport = 1;
        d->cFormatTags = 2;
        copy_wide(d->szShortName, DRIVER_NAME, 32);
        copy_wide(d->szLongName, DRIVER_NAME " test driver", 128);
        copy_wide(d->szCopyright, "none", 80);
        return 0;
    }
#if defined(DRIVER_ULAW) || defined(DRIVER_LOG)
    case 0x6019: /* ACMDM_FORMATTAG_DETAILS */
        return format_tag_details((struct format_tag_details_w *)l1, (DWORD)l2);
    case 0x601B: { /* ACMDM_FORMAT_SUGGEST */
        struct format_suggest *s = (struct format_suggest *)l1;
        const struct wave_format *src = (const struct wave_format *)s->pwfxSrc;
        struct wave_format *dst = (struct wave_format *)s->pwfxDst;
        /* The fields written below end at byte 16, after `wBitsPerSample`. `cbSize` is not
           written, so a 16-byte destination is enough. */
        if (src->wFormatTag != DRIVER_TAG || s->cbwfxDst < 16)
            return ACMERR_NOTPOSSIBLE;
        dst->wFormatTag = 1;
        dst->nChannels = src->nChannels;
        dst->nSamplesPerSec = src->nSamplesPerSec;
        dst->nBlockAlign = (WORD)(src->nChannels * 2);
        dst->nAvgBytesPerSec = src->nSamplesPerSec * dst->nBlockAlign;
        dst->wBitsPerSample = 16;
        return 0;
    }
    case 0x604C: { /* ACMDM_STREAM_OPEN */
        struct stream_instance *si = (struct stream_instance *)l1;
        if (!convertible((const struct wave_format *)si->pwfxSrc, (const struct wave_format *)si->pwfxDst))
            return ACMERR_NOTPOSSIBLE;
        /* A query returns before anything is stored or counted, since no stream close follows it. */
        if ((si->fdwOpen & 1) != 0) /* ACM_STREAMOPENF_QUERY */
            return 0;
        si->fdwDriver = 0xF00D;
        si->dwDriver = 0xD00D0000 + log_record.count;
        ++log_record.streams;
        return 0;
    }
    case 0x604D: /* ACMDM_STREAM_CLOSE */
        --log_record.streams;
        return 0;
    case 0x604E: { /* ACMDM_STREAM_SIZE */
        struct stream_size *s = (struct stream_size *)l2;
        /* One mu-law byte becomes one 16-bit sample, a factor of 2; a 4-bit ADPCM sample becomes
           16 bits, a factor of 4. For mu-law, 256 source bytes need 512, and 4096 destination
           bytes take 2048. */
        DWORD factor = DRIVER_TAG == 7 ? 2 : 4;
        if ((s->fdwSize & 0xF) == 0)
            s->cbDstLength = s->cbSrcLength * factor;
        else
            s->cbSrcLength = s->cbDstLength / factor;
        return 0;
    }
    case 0x6051: /* ACMDM_STREAM_PREPARE */
    case 0x6052: /* ACMDM_STREAM_UNPREPARE */
#ifdef DRIVER_ULAW
        return MMSYSERR_NOTSUPPORTED;
#else
        return 0;
#endif
    case 0x604F: { /* ACMDM_STREAM_CONVERT */
        struct stream_header *h = (struct stream_header *)l2;
#ifdef DRIVER_ULAW
        const struct stream_instance *si = (const struct stream_instance *)l1;
        const struct wave_format *src = (const struct wave_format *)si->pwfxSrc;
        DWORD n = h->cbSrcLength;
        DWORD i;
        short *out = (short *)h->pbDst;
        /* Counts samples, limited to what the destination holds, then rounded down to whole
           frames: with two channels, 5 samples become 4. The lengths reported below tell the
           caller how much was left over. */
        if (n > h->cbDstLength / 2)
            n = h->cbDstLength / 2;
        n -= n % src->nChannels;
        for (i = 0; i < n; ++i)
            out[i] = ulaw_table[h->pbSrc[i]];
        h->cbSrcLengthUsed = n;
        h->cbDstLengthUsed = n * 2;
#else
        DWORD i;
        for (i = 0; i < h->cbDstLength; ++i)
            h->pbDst[i] = 0x5A;
        /* Both claims exceed the buffers on purpose: 64 source and 100 destination bytes are
           reported as 71 and 1100, which the manager has to cut back. The writes themselves stay
           within `cbDstLength`. */
        h->cbSrcLengthUsed = h->cbSrcLength + 7;
        h->cbDstLengthUsed = h->cbDstLength + 1000;
#endif
        return 0;
    }
#endif
    default:
        /* Unhandled messages from 0x6000 up are refused, while lower ones get a neutral 0. */
        if (msg >= 0x6000)
            return ACMERR_NOTPOSSIBLE;
        return 0;
    }
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
#ifdef DRIVER_ULAW
    /* The table has to be ready before the first convert message, and process attach runs before
       the manager can call DriverProc. */
    if (reason == DLL_PROCESS_ATTACH)
        make_table();
#endif
#ifdef DRIVER_LOG
    /* This driver imports msacm32, which loads it while it attaches. */
    if (reason == DLL_PROCESS_ATTACH)
        log_record.acm_version = acmGetVersion();
#endif
    return TRUE;
}

#endif

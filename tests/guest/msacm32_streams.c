/*
 * msacm32's stream conversion and format questions over the test drivers on drive Z:
 * (ulaw.acm, refuse.acm, log.acm, noopen.acm and nodp.acm; guest_load_test.sh puts them
 * there). Mu-law converts bit for bit, a stream without a driver handle keeps the first
 * driver that accepts, queries leave nothing behind, the used lengths a driver claims stay
 * within its buffers, and unknown handles and bad pointers give their error codes without
 * reaching a driver.
 */
#include "guest_check.h"

#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include "msacm32_layouts.h"

typedef struct driver_log *(*log_function)(void);

/* GetModuleHandleA finds a module only if it is already loaded and adds no reference. NULL
   therefore means that the driver is not loaded or does not export DriverLog, and the returned
   pointer is good only while the driver stays loaded. */
static struct driver_log *log_of(const char *module)
{
    HMODULE handle = GetModuleHandleA(module);
    log_function get = handle != NULL ? (log_function)(void *)GetProcAddress(handle, "DriverLog") : NULL;
    return get != NULL ? get() : NULL;
}

/* Set once in main, which runs the tests only if all three were found; the tests use them without
   checking again. */
static struct driver_log *ulaw, *refuse, *logger;

/* The driver id whose short name is `name`, 0 when none is enumerated. */
struct named_id {
    const char *name;
    HACMDRIVERID id;
};

/* Returning FALSE ends the enumeration at the first match. A driver whose details cannot be read
   is passed over, and `id` keeps its initial NULL if nothing matches. */
static BOOL CALLBACK find_named(HACMDRIVERID id, DWORD_PTR instance, DWORD support)
{
    struct named_id *wanted = (struct named_id *)instance;
    ACMDRIVERDETAILSA details;
    details.cbStruct = sizeof details;
    if (acmDriverDetailsA(id, &details, 0) == 0 && same_text(details.szShortName, wanted->name)) {
        wanted->id = id;
        return FALSE;
    }
    return TRUE;
}

/* Enumerating makes the manager question the drivers, which can move their counters and logs. Call
   this before taking a baseline from them. */
static HACMDRIVERID id_of(const char *name)
{
    struct named_id wanted = {name, NULL};
    acmDriverEnum(find_named, (DWORD_PTR)&wanted, 0);
    return wanted.id;
}

/* Computes the expected sample by multiplication, separately from the driver's table. For 0x0F the
   complement is 0xF0: exponent 7 and mantissa 0 give 132 * 128 - 132 = 16764, and the sign bit
   makes it -16764. */
static int ulaw_decoded(int value)
{
    /* G.711: the complement holds sign, a 3-bit exponent and a 4-bit mantissa. */
    int u = ~value & 0xFF;
    int exponent = (u >> 4) & 7;
    int magnitude = (((u & 15) << 3) + 132) * (1 << exponent) - 132;
    return (u & 0x80) ? -magnitude : magnitude;
}

static WAVEFORMATEX mulaw = {WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
/* The log driver compares only the tag, the channels and the rate of a source format, so the block
   size and byte rate here do not affect whether it accepts. */
static WAVEFORMATEX adpcm = {WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4055, 256, 4, 0};
/* A tag that none of the test drivers converts, used to make a search run through them and fail. */
static WAVEFORMATEX mp3 = {WAVE_FORMAT_MPEGLAYER3, 1, 8000, 1000, 1, 0, 0};
static WAVEFORMATEX pcm16 = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

static void mulaw_conversion(void)
{
    HACMSTREAM has = NULL;
    ACMSTREAMHEADER header;
    static BYTE source[256];
    /* The 8 extra samples lie beyond the length given to the driver and show whether it writes too
       far. */
    static short destination[256 + 8];
    DWORD size = 0;
    int i, wrong = 0;
    const struct stream_instance *instance;

    CHECK(acmStreamOpen(&has, NULL, &mulaw, &pcm16, NULL, 0, 0, 0) == 0);
    CHECK(has != NULL);
    if (has == NULL)
        return;
    /* An absolute count: it holds only if no earlier test left a mu-law stream open. */
    CHECK(ulaw->streams == 1);
    /* The stream is the instance its driver saw, with what the driver stored in it. */
    instance = (const struct stream_instance *)has;
    /* Ten DWORD fields of 4 bytes each. */
    CHECK(instance->cbStruct == 40);
    CHECK(instance->has == (DWORD)has);
    CHECK(instance->pwfxSrc == (DWORD)&mulaw && instance->pwfxDst == (DWORD)&pcm16);
    CHECK(instance->fdwDriver == 0xF00D);

    CHECK(acmStreamSize(has, 256, &size, ACM_STREAMSIZEF_SOURCE) == 0);
    CHECK(size == 512);
    CHECK(acmStreamSize(has, 4096, &size, ACM_STREAMSIZEF_DESTINATION) == 0);
    CHECK(size == 2048);

    for (i = 0; i < 256; ++i)
        source[i] = (BYTE)i;
    /* A known pattern, so that untouched samples can be told from written ones, including a
       decoded 0. */
    for (i = 0; i < 256 + 8; ++i)
        destination[i] = 0x1234;
    fill(&header, 0, sizeof header);
    header.cbStruct = sizeof header;
    header.pbSrc = source;
    header.cbSrcLength = sizeof source;
    header.pbDst = (BYTE *)destination;
    header.cbDstLength = 512;
    /* The driver leaves preparing to the manager (MMSYSERR_NOTSUPPORTED): that is success. */
    CHECK(acmStreamPrepareHeader(has, &header, 0) == 0);
    CHECK(acmStreamConvert(has, &header, ACM_STREAMCONVERTF_BLOCKALIGN) == 0);
    /* The first reserved DWORD is where the driver's view of the header has `fdwConvert`, so this
       shows that the convert flags are handed on through the header. */
    CHECK(header.dwReservedDriver[0] == ACM_STREAMCONVERTF_BLOCKALIGN);
    CHECK(header.cbSrcLengthUsed == 256);
    CHECK(header.cbDstLengthUsed == 512);
    for (i = 0; i < 256; ++i)
        if (destination[i] != ulaw_decoded(i))
            ++wrong;
    CHECK(wrong == 0);
    /* Fixed values back up the computed ones, covering both signs, both encodings of zero and the
       largest magnitude, so an error shared by the two formulas would still show. */
    CHECK(destination[0x00] == -32124 && destination[0x80] == 32124 && destination[0xFF] == 0);
    CHECK(destination[0x7F] == 0 && destination[0x0F] == -16764 && destination[0xF0] == 120);
    CHECK(destination[256] == 0x1234);
    CHECK(acmStreamUnprepareHeader(has, &header, 0) == 0);

    CHECK(acmStreamClose(has, 0) == 0);
    CHECK(ulaw->streams == 0);
    /* The stream opened its driver and closed it again. */
    CHECK(ulaw->opens == ulaw->closes);
    /* The closed handle must be recognised as dead by its value, both for a size question and for
       a second close. */
    CHECK(acmStreamSize(has, 256, &size, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmStreamClose(has, 0) == MMSYSERR_INVALHANDLE);
}

static void queries(void)
{
    HACMSTREAM has = (HACMSTREAM)0x1234;
    /* Taken before the two queries, each of which opens the mu-law driver once to ask it and
       closes it again. That accounts for the `opens + 2` below. */
    DWORD opens = ulaw->opens;
    /* A query needs no place for a handle; bad_arguments shows that the same call without the
       query flag is an error. */
    CHECK(acmStreamOpen(NULL, NULL, &mulaw, &pcm16, NULL, 0, 0, ACM_STREAMOPENF_QUERY) == 0);
    CHECK(acmStreamOpen(&has, NULL, &mulaw, &pcm16, NULL, 0, 0, ACM_STREAMOPENF_QUERY) == 0);
    CHECK(has == (HACMSTREAM)0x1234);
    CHECK(ulaw->streams == 0);
    CHECK(ulaw->opens == opens + 2 && ulaw->closes == ulaw->opens);
    /* A format no driver takes. */
    CHECK(acmStreamOpen(&has, NULL, &mp3, &pcm16, NULL, 0, 0, 0) == ACMERR_NOTPOSSIBLE);
    CHECK(acmStreamOpen(&has, NULL, &mp3, &pcm16, NULL, 0, 0, ACM_STREAMOPENF_QUERY) == ACMERR_NOTPOSSIBLE);
    CHECK(has == (HACMSTREAM)0x1234);
    /* A failed search must also close what it opened, so the counts balance in each driver that
       was asked. */
    CHECK(ulaw->opens == ulaw->closes && refuse->opens == refuse->closes && logger->opens == logger->closes);
}

/* The drivers' slots, from the ids the enumeration gives. */
static void search_order(void)
{
    HACMDRIVERID ulaw_id = id_of("Mu-Law"), refuse_id = id_of("Refuse"), log_id = id_of("Log");
    /* Read after the ids are looked up, because that lookup enumerates the drivers and would
       otherwise upset these baselines. */
    DWORD refuse_opens = refuse->opens, ulaw_opens = ulaw->opens, log_closes = logger->closes;
    DWORD messages;
    HACMSTREAM has = NULL;
    ACMSTREAMHEADER header;
    static BYTE source[64];
    static BYTE destination[100 + 16];
    int i, wrong = 0;

    CHECK(ulaw_id != NULL && refuse_id != NULL && log_id != NULL);
    CHECK(acmStreamOpen(&has, NULL, &adpcm, &pcm16, NULL, 0, 0, 0) == 0);
    CHECK(has != NULL);
    if (has == NULL)
        return;
    /* Every driver before the log driver's slot was opened, asked and closed again. */
    CHECK(refuse->opens == refuse_opens + ((DWORD)refuse_id < (DWORD)log_id ? 1 : 0));
    CHECK(ulaw->opens == ulaw_opens + ((DWORD)ulaw_id < (DWORD)log_id ? 1 : 0));
    CHECK(refuse->opens == refuse->closes && ulaw->opens == ulaw->closes);
    CHECK(logger->streams == 1);

    /* The used lengths the driver claims are cut to the buffers it was given. */
    fill(&header, 0, sizeof header);
    fill(destination, 0, sizeof destination);
    header.cbStruct = sizeof header;
    header.pbSrc = source;
    header.cbSrcLength = sizeof source;
    header.pbDst = destination;
    header.cbDstLength = 100;
    CHECK(acmStreamPrepareHeader(has, &header, 0) == 0);
    /* Taken after preparing, which sends the log driver a message of its own. The convert message
       is then the entry at exactly this index. */
    messages = logger->count;
    CHECK(acmStreamConvert(has, &header, 0) == 0);
    CHECK(logger->count == messages + 1);
    CHECK(logger->entries[messages].message == 0x604F);
    /* The driver receives the stream handle and the address of the program's own header, not of a
       copy. */
    CHECK(logger->entries[messages].lparam1 == (DWORD)has && logger->entries[messages].lparam2 == (DWORD)&header);
    /* The driver claimed 1100 and 71 bytes; the buffers hold 100 and 64. */
    CHECK(header.cbDstLengthUsed == 100);
    CHECK(header.cbSrcLengthUsed == sizeof source);
    for (i = 0; i < 100; ++i)
        if (destination[i] != 0x5A)
            ++wrong;
    CHECK(wrong == 0 && destination[100] == 0);
    CHECK(acmStreamUnprepareHeader(has, &header, 0) == 0);

    /* Closing the stream closes the driver handle it opened. */
    CHECK(acmStreamClose(has, 0) == 0);
    CHECK(logger->streams == 0);
    CHECK(logger->closes == log_closes + 1);
    /* The driver handle is closed after the stream, so DRV_CLOSE is the last message logged. */
    CHECK(logger->entries[logger->count - 1].message == 4);
}

/* Here the program opens the driver itself, so the manager must ask that driver alone and leave
   the handle's lifetime to the program. */
static void given_handles(void)
{
    HACMDRIVERID refuse_id = id_of("Refuse"), log_id = id_of("Log");
    HACMDRIVER had = NULL;
    HACMSTREAM has = (HACMSTREAM)0xBEEF;
    DWORD closes;

    /* A driver handle whose driver says no: 512, phas untouched. */
    CHECK(acmDriverOpen(&had, refuse_id, 0) == 0);
    /* The log driver would accept these formats, so the refusal shows that a given handle is not
       followed by a search of the others. */
    CHECK(acmStreamOpen(&has, had, &adpcm, &pcm16, NULL, 0, 0, 0) == ACMERR_NOTPOSSIBLE);
    CHECK(has == (HACMSTREAM)0xBEEF);
    CHECK(acmDriverClose(had, 0) == 0);
    CHECK(acmDriverClose(had, 0) == MMSYSERR_INVALHANDLE);
    /* A stale handle is an error and is not treated like NULL, which would start a search. */
    CHECK(acmStreamOpen(&has, had, &adpcm, &pcm16, NULL, 0, 0, 0) == MMSYSERR_INVALHANDLE);

    /* DRV_OPEN goes with the driver id and the new handle, which holds the slot and the instance id; stream
       messages go with the instance id. A stream on the app's handle leaves the handle to the app, which cannot
       close it under the stream. */
    CHECK(acmDriverOpen(&had, log_id, 0) == 0);
    {
        /* acmDriverOpen has just returned, so the newest entry is its DRV_OPEN. */
        const struct driver_entry *open = &logger->entries[logger->count - 1];
        const DWORD *block = (const DWORD *)had;
        CHECK(open->message == 3 && open->driver_id == (DWORD)log_id && open->hdrvr == (DWORD)had);
        /* The first DWORD is the slot, which is the id less the base of the ids. The second is
           what DriverProc returned: 0x100 plus the open count, already raised by this open. */
        CHECK(block[0] == (DWORD)log_id - 0xAC31D000u && block[1] == 0x100 + logger->opens);
    }
    /* Taken while the program's handle is open, to show that closing the stream adds no driver
       close and that only acmDriverClose does. */
    closes = logger->closes;
    CHECK(acmStreamOpen(&has, had, &adpcm, &pcm16, NULL, 0, 0, 0) == 0);
    {
        const struct driver_entry *open = &logger->entries[logger->count - 1];
        CHECK(open->message == 0x604C && open->driver_id == 0x100 + logger->opens && open->hdrvr == (DWORD)had);
        CHECK(open->lparam1 == (DWORD)has && open->lparam2 == 0);
    }
    CHECK(acmDriverClose(had, 0) == ACMERR_BUSY);
    CHECK(acmStreamClose(has, 0) == 0);
    CHECK(logger->closes == closes);
    CHECK(acmDriverClose(had, 0) == 0);
    CHECK(logger->closes == closes + 1);
}

static void bad_arguments(void)
{
    HACMSTREAM has = NULL;
    ACMSTREAMHEADER header;
    static BYTE buffer[64];
    DWORD size = 0, messages;

    /* `header` is still uninitialised in these calls, so the handle has to be judged before the
       header is read. */
    CHECK(acmStreamConvert(NULL, &header, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmStreamConvert((HACMSTREAM)0x12345678, &header, 0) == MMSYSERR_INVALHANDLE);
    /* A readable address that is not a stream: being able to read the memory must not be enough to
       pass as a handle. */
    CHECK(acmStreamPrepareHeader((HACMSTREAM)&header, &header, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmStreamClose((HACMSTREAM)0x12345678, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmStreamSize(NULL, 1, &size, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmStreamOpen(&has, (HACMDRIVER)0x12345678, &mulaw, &pcm16, NULL, 0, 0, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmStreamOpen(NULL, NULL, &mulaw, &pcm16, NULL, 0, 0, 0) == MMSYSERR_INVALPARAM);
    CHECK(acmStreamOpen(&has, NULL, NULL, &pcm16, NULL, 0, 0, 0) == MMSYSERR_INVALPARAM);
    CHECK(acmStreamOpen(&has, NULL, &mulaw, (LPWAVEFORMATEX)0x10, NULL, 0, 0, 0) == MMSYSERR_INVALPARAM);

    /* A valid stream, so that the failures that follow can come only from the other arguments. */
    CHECK(acmStreamOpen(&has, NULL, &mulaw, &pcm16, NULL, 0, 0, 0) == 0);
    if (has == NULL)
        return;
    CHECK(acmStreamSize(has, 1, NULL, 0) == MMSYSERR_INVALPARAM);
    /* Counts from here on, so the opening of the stream and the size call above are not part of
       the comparison at the end. */
    messages = ulaw->count;
    fill(&header, 0, sizeof header);
    /* Too small for a stream header. The other fields are valid, so the size alone must cause the
       refusal. */
    header.cbStruct = 10;
    header.pbSrc = buffer;
    header.cbSrcLength = 32;
    header.pbDst = buffer + 32;
    header.cbDstLength = 32;
    CHECK(acmStreamConvert(has, &header, 0) == MMSYSERR_INVALPARAM);
    CHECK(acmStreamPrepareHeader(has, &header, 0) == MMSYSERR_INVALPARAM);
    /* Each case repairs the previous fault before adding its own: first an unreadable destination
       address, then a source length running far beyond the 64-byte buffer. */
    header.cbStruct = sizeof header;
    header.pbDst = (BYTE *)0x10;
    CHECK(acmStreamConvert(has, &header, 0) == MMSYSERR_INVALPARAM);
    header.pbDst = buffer + 32;
    header.cbSrcLength = 0x7FFFFFF0;
    CHECK(acmStreamConvert(has, &header, 0) == MMSYSERR_INVALPARAM);
    CHECK(acmStreamConvert(has, NULL, 0) == MMSYSERR_INVALPARAM);
    /* None of these reached the driver. */
    CHECK(ulaw->count == messages);
    CHECK(acmStreamClose(has, 0) == 0);
}

/* Asks the format questions both without a driver, where the manager has to find one, and on an
   open handle, where the log driver alone answers. */
static void formats(void)
{
    WAVEFORMATEX suggested;
    ACMFORMATTAGDETAILSA details;
    HACMDRIVER had = NULL;

    fill(&suggested, 0, sizeof suggested);
    CHECK(acmFormatSuggest(NULL, &mulaw, &suggested, sizeof suggested, 0) == 0);
    /* These values are the mu-law driver's suggestion: 16-bit PCM with the source's channels and
       rate, and a block of 1 * 2 bytes. */
    CHECK(suggested.wFormatTag == WAVE_FORMAT_PCM && suggested.wBitsPerSample == 16);
    CHECK(suggested.nChannels == 1 && suggested.nSamplesPerSec == 8000 && suggested.nBlockAlign == 2);
    CHECK(acmFormatSuggest(NULL, &mp3, &suggested, sizeof suggested, 0) == ACMERR_NOTPOSSIBLE);
    /* 8 bytes cannot hold even the basic format fields, so this counts as a bad argument and not
       as a format that no driver takes. */
    CHECK(acmFormatSuggest(NULL, &mulaw, &suggested, 8, 0) == MMSYSERR_INVALPARAM);
    CHECK(acmFormatSuggest(NULL, NULL, &suggested, sizeof suggested, 0) == MMSYSERR_INVALPARAM);
    CHECK(acmFormatSuggest((HACMDRIVER)0x1234, &mulaw, &suggested, sizeof suggested, 0) == MMSYSERR_INVALHANDLE);

    fill(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    details.dwFormatTag = WAVE_FORMAT_MULAW;
    CHECK(acmFormatTagDetailsA(NULL, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0);
    CHECK(details.cbStruct == sizeof details);
    /* 18 and 1 are the size and format count that the mu-law driver fills in for its single tag. */
    CHECK(details.dwFormatTag == WAVE_FORMAT_MULAW && details.cbFormatSize == 18 && details.cStandardFormats == 1);
    CHECK(same_text(details.szFormatTag, "Mu-Law"));
    details.dwFormatTag = WAVE_FORMAT_MPEGLAYER3;
    CHECK(acmFormatTagDetailsA(NULL, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) == ACMERR_NOTPOSSIBLE);
    details.cbStruct = 10;
    CHECK(acmFormatTagDetailsA(NULL, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) == MMSYSERR_INVALPARAM);
    CHECK(acmFormatTagDetailsA(NULL, NULL, 0) == MMSYSERR_INVALPARAM);

    CHECK(acmDriverOpen(&had, id_of("Log"), 0) == 0);
    fill(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    /* The zeroed record asks for index 0, the only index the driver has, and 20 is the log
       driver's own format size. */
    CHECK(acmFormatTagDetailsA(had, &details, ACM_FORMATTAGDETAILSF_INDEX) == 0);
    CHECK(details.dwFormatTag == WAVE_FORMAT_IMA_ADPCM && details.cbFormatSize == 20);
    CHECK(same_text(details.szFormatTag, "Log"));
    CHECK(acmDriverClose(had, 0) == 0);
}

int main(void)
{
    check_start();
    /* No msacm32 function has been called yet, so the lookups succeed only if the drivers are
       already loaded when main starts. */
    ulaw = log_of("ulaw.acm");
    refuse = log_of("refuse.acm");
    logger = log_of("log.acm");
    CHECK(ulaw != NULL && refuse != NULL && logger != NULL);
    /* The tests read through these pointers, so they are skipped if one is missing; the failed
       check above still records it. */
    if (ulaw != NULL && refuse != NULL && logger != NULL) {
        /* Recorded by the log driver while it was attaching, so this shows that msacm32 could
           already answer a call at that point. */
        CHECK(logger->acm_version == 0x05000000);
        mulaw_conversion();
        queries();
        search_order();
        given_handles();
        bad_arguments();
        formats();
    }
    return check_finish("msacm32_streams");
}

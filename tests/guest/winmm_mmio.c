/*
 * winmm's multimedia file I/O, checked from inside the guest: four-character codes, the
 * RIFF walk's offsets over a memory block and over the same bytes in a file, the memory
 * block's seeks and short reads, the I/O buffer of mmioAdvance, a missing file, a handle the
 * caller opened, a rewritten MMIOINFO that cannot take a read outside its block, and a table
 * of malformed RIFF files whose walks all end with MMIOERR_CHUNKNOTFOUND.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#include <mmsystem.h>

static unsigned char riff[256];

static void put32(unsigned char *p, DWORD v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static void put_id(unsigned char *p, const char *id)
{
    p[0] = (unsigned char)id[0];
    p[1] = (unsigned char)id[1];
    p[2] = (unsigned char)id[2];
    p[3] = (unsigned char)id[3];
}

/* RIFF WAVE: "fmt " of 16 bytes at 12, "LIST" "INFO" of 4 bytes at 36, "odd " of 17 bytes at
   48 (then a pad byte), "data" of 8 bytes at 74: 90 bytes. */
static DWORD build_riff(void)
{
    fill(riff, 0x5A, sizeof riff);
    put_id(riff, "RIFF");
    put32(riff + 4, 82);
    put_id(riff + 8, "WAVE");
    put_id(riff + 12, "fmt ");
    put32(riff + 16, 16);
    put_id(riff + 36, "LIST");
    put32(riff + 40, 4);
    put_id(riff + 44, "INFO");
    put_id(riff + 48, "odd ");
    put32(riff + 52, 17);
    put_id(riff + 74, "data");
    put32(riff + 78, 8);
    return 90;
}

static HMMIO open_memory(unsigned char *block, DWORD size)
{
    MMIOINFO info;
    fill(&info, 0, sizeof info);
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = (HPSTR)block;
    info.cchBuffer = (LONG)size;
    return mmioOpenA(NULL, &info, MMIO_READ);
}

static void fourccs(void)
{
    CHECK(mmioStringToFOURCCA("WAVE", 0) == 0x45564157);
    CHECK(mmioStringToFOURCCA("fmt", 0) == 0x20746D66);
    CHECK(mmioStringToFOURCCA("", 0) == 0x20202020);
    CHECK(mmioStringToFOURCCA("wave", MMIO_TOUPPER) == 0x45564157);
    CHECK(mmioStringToFOURCCA("wave", 0) == 0x65766177);
}

/* The walk over one open handle, the same for a memory block and a file. */
static void walk(HMMIO h, const char *what)
{
    MMCKINFO parent, chunk;
    char bytes[4];

    fill(&parent, 0, sizeof parent);
    parent.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    CHECK(mmioDescend(h, &parent, NULL, MMIO_FINDRIFF) == 0);
    CHECK(parent.ckid == FOURCC_RIFF && parent.cksize == 82 && parent.dwDataOffset == 8);
    CHECK(mmioSeek(h, 0, SEEK_CUR) == 12);

    /* Descend into the chunk that stands here, then find "data" past the others. */
    fill(&chunk, 0, sizeof chunk);
    CHECK(mmioDescend(h, &chunk, &parent, 0) == 0);
    CHECK(chunk.ckid == mmioFOURCC('f', 'm', 't', ' ') && chunk.cksize == 16 && chunk.dwDataOffset == 20);
    CHECK(chunk.fccType == 0);
    CHECK(mmioAscend(h, &chunk, 0) == 0);
    CHECK(mmioSeek(h, 0, SEEK_CUR) == 36);

    /* A LIST met with wFlags 0 reads its form type. */
    CHECK(mmioDescend(h, &chunk, &parent, 0) == 0);
    CHECK(chunk.ckid == FOURCC_LIST && chunk.fccType == mmioFOURCC('I', 'N', 'F', 'O'));
    CHECK(chunk.dwDataOffset == 44);
    CHECK(mmioSeek(h, 0, SEEK_CUR) == 48);
    CHECK(mmioAscend(h, &chunk, 0) == 0);
    CHECK(mmioSeek(h, 0, SEEK_CUR) == 48);

    /* An odd-sized chunk is followed by its pad byte, for the walk and for mmioAscend. */
    CHECK(mmioDescend(h, &chunk, &parent, 0) == 0);
    CHECK(chunk.cksize == 17 && chunk.dwDataOffset == 56);
    CHECK(mmioAscend(h, &chunk, 0) == 0);
    CHECK(mmioSeek(h, 0, SEEK_CUR) == 74);

    CHECK(mmioSeek(h, 12, SEEK_SET) == 12);
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    CHECK(mmioDescend(h, &chunk, &parent, MMIO_FINDCHUNK) == 0);
    CHECK(chunk.cksize == 8 && chunk.dwDataOffset == 82);
    CHECK(mmioRead(h, bytes, 4) == 4 && bytes[0] == 0x5A);

    /* A MMIO_FINDCHUNK search for a LIST never matches; nor does a chunk past the parent. */
    CHECK(mmioSeek(h, 12, SEEK_SET) == 12);
    chunk.ckid = FOURCC_LIST;
    CHECK(mmioDescend(h, &chunk, &parent, MMIO_FINDCHUNK) == MMIOERR_CHUNKNOTFOUND);
    CHECK(mmioSeek(h, 12, SEEK_SET) == 12);
    chunk.ckid = mmioFOURCC('n', 'o', 'n', 'e');
    CHECK(mmioDescend(h, &chunk, &parent, MMIO_FINDCHUNK) == MMIOERR_CHUNKNOTFOUND);
    if (failures > 0) {
        print("walk failed over ");
        print(what);
        print("\n");
    }
}

static void memory_block(void)
{
    static unsigned char block[100];
    char buffer[64];
    HMMIO h;
    MMIOINFO info;

    h = open_memory(riff, build_riff());
    CHECK(h != NULL);
    if (h != NULL) {
        walk(h, "a memory block");
        CHECK(mmioClose(h, 0) == 0);
    }

    /* SEEK_END adds the offset to the end of the block; outside the block is refused. */
    h = open_memory(block, sizeof block);
    CHECK(h != NULL);
    if (h == NULL)
        return;
    CHECK(mmioSeek(h, -16, SEEK_END) == 84);
    CHECK(mmioRead(h, buffer, 50) == 16);
    CHECK(mmioRead(h, buffer, 50) == 0);
    CHECK(mmioSeek(h, 16, SEEK_END) == -1);
    CHECK(mmioSeek(h, -1, SEEK_SET) == -1);
    CHECK(mmioSeek(h, 100, SEEK_SET) == 100);

    /* A cursor rewritten through mmioSetInfo cannot take a read outside the block. */
    CHECK(mmioGetInfo(h, &info, 0) == 0);
    info.pchNext = (HPSTR)((DWORD_PTR)block - 4096);
    info.pchEndRead = (HPSTR)((DWORD_PTR)block + 100000);
    CHECK(mmioSetInfo(h, &info, 0) == 0);
    CHECK(mmioRead(h, buffer, 8) == 0);
    info.pchNext = (HPSTR)block + 90;
    CHECK(mmioSetInfo(h, &info, 0) == 0);
    CHECK(mmioRead(h, buffer, 50) == 10);
    CHECK(mmioClose(h, 0) == 0);

    /* A closed handle names nothing. */
    CHECK(mmioClose(h, 0) == MMSYSERR_INVALHANDLE);
    CHECK(mmioRead(h, buffer, 4) == -1);
}

static void file(void)
{
    HANDLE f;
    DWORD written, size = build_riff();
    HMMIO h;
    MMIOINFO info;
    char buffer[8];

    f = CreateFileA("C:\\walk.wav", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(f != INVALID_HANDLE_VALUE);
    CHECK(WriteFile(f, riff, size, &written, NULL) && written == size);
    CloseHandle(f);

    h = mmioOpenA("C:\\walk.wav", NULL, MMIO_READ);
    CHECK(h != NULL);
    if (h != NULL) {
        walk(h, "a file");
        CHECK(mmioClose(h, 0) == 0);
    }

    /* The I/O buffer: mmioAdvance fills it from the file position and hands the record out. */
    h = mmioOpenA("C:\\walk.wav", NULL, MMIO_READ | MMIO_ALLOCBUF);
    CHECK(h != NULL);
    if (h != NULL) {
        CHECK(mmioGetInfo(h, &info, 0) == 0);
        CHECK(info.cchBuffer == 8192 && info.pchNext == info.pchEndRead);
        CHECK(mmioSeek(h, 8, SEEK_SET) == 8);
        CHECK(mmioAdvance(h, &info, 0) == 0);
        CHECK(info.pchEndRead - info.pchBuffer == (LONG)size - 8 && info.lDiskOffset == (LONG)size);
        CHECK(same(info.pchNext, "WAVEfmt ", 8));
        CHECK(mmioClose(h, 0) == 0);
    }

    /* A missing file: no handle, and 267 in the caller's record. */
    fill(&info, 0, sizeof info);
    info.fccIOProc = FOURCC_DOS;
    CHECK(mmioOpenA("C:\\missing.wav", &info, MMIO_READ) == NULL);
    CHECK(info.wErrorRet == 267);

    /* A handle the caller opened stays the caller's after MMIO_FHOPEN. */
    f = CreateFileA("C:\\walk.wav", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(f != INVALID_HANDLE_VALUE);
    fill(&info, 0, sizeof info);
    info.fccIOProc = FOURCC_DOS;
    info.adwInfo[0] = (DWORD)(DWORD_PTR)f;
    h = mmioOpenA(NULL, &info, MMIO_READ);
    CHECK(h != NULL);
    if (h != NULL) {
        CHECK(mmioRead(h, buffer, 4) == 4 && same(buffer, "RIFF", 4));
        CHECK(mmioClose(h, MMIO_FHOPEN) == 0);
    }
    CHECK(ReadFile(f, buffer, 4, &written, NULL) && written == 4 && same(buffer, "\x52\x00\x00\x00", 4));
    CHECK(CloseHandle(f));
}

/* Malformed files: every walk ends, with MMIOERR_CHUNKNOTFOUND. */
static void malformed(void)
{
    static const struct {
        DWORD first_size; /* the size of the chunk at 12 */
        DWORD length;     /* bytes of the file */
        const char *what;
    } cases[] = {
        {0xFFFFFFF8, 90, "a size that wraps back onto itself"},
        {0xFFFFFFFF, 90, "a size of 0xFFFFFFFF"},
        {0x7FFFFFF0, 90, "a size past what a seek reaches"},
        {1000, 90, "a size past the end"},
        {16, 30, "a file cut inside a header"},
        {16, 12, "a file of the RIFF header alone"},
    };
    unsigned i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        MMCKINFO parent, chunk;
        HMMIO h;
        int before = failures;
        build_riff();
        put32(riff + 16, cases[i].first_size);
        put32(riff + 4, 0xFFFFFFF0);
        h = open_memory(riff, cases[i].length);
        CHECK(h != NULL);
        if (h == NULL)
            continue;
        fill(&parent, 0, sizeof parent);
        parent.fccType = mmioFOURCC('W', 'A', 'V', 'E');
        CHECK(mmioDescend(h, &parent, NULL, MMIO_FINDRIFF) == (cases[i].length >= 12 ? 0 : MMIOERR_CHUNKNOTFOUND));
        chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
        CHECK(mmioDescend(h, &chunk, &parent, MMIO_FINDCHUNK) == MMIOERR_CHUNKNOTFOUND);
        CHECK(mmioClose(h, 0) == 0);
        if (failures > before) {
            print("malformed: ");
            print(cases[i].what);
            print("\n");
        }
    }
}

int main(void)
{
    check_start();
    fourccs();
    memory_block();
    file();
    malformed();
    return check_finish("winmm_mmio");
}

/*
 * avifil32 and msvfw32 over the test codec 'tst1' on drive Z: (vidctst1.dll, and
 * vidctst2.dll, which refuses to open) and the AVI files guest_load_test.sh writes beside
 * the program: rel.avi (64-byte strh, an audio stream, index offsets relative to the movie
 * list), abs.avi (56-byte strh, odd chunks, absolute offsets) and miss.avi (a codec that is
 * not there). Frames decode to the generator's pictures top-down and bottom-up; objects go
 * in any order; a missing or refusing codec gives ICOpen 0 and ICInfo FALSE; the class
 * factory counts its references and makes no nameless file; DrawDibDraw hands the right
 * rows to the blit.
 */
#include "guest_check.h"

#include <mmsystem.h>
#include <vfw.h>

#include "avi_pattern.h"

#define W 32
#define H 24
#define FRAMES 4
#define STRIDE ((W * 3 + 3) & ~3)

static const GUID clsid_avifile = {0x00020000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID iid_iavifile = {0x00020020, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID iid_iclassfactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID iid_iunknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

static BITMAPINFOHEADER wanted(LONG height)
{
    BITMAPINFOHEADER bi;
    fill(&bi, 0, sizeof bi);
    bi.biSize = sizeof bi;
    bi.biWidth = W;
    bi.biHeight = height;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = STRIDE * H;
    return bi;
}

/* The picture equals frame i of the generator, top-down or bottom-up. */
static int picture_is(const BITMAPINFOHEADER *bi, int i, int top_down)
{
    const unsigned char *pixels = (const unsigned char *)(bi + 1);
    int x, y;
    for (y = 0; y < H; ++y) {
        const unsigned char *row = pixels + STRIDE * (top_down ? y : H - 1 - y);
        for (x = 0; x < W; ++x) {
            if (row[3 * x] != avi_pattern_blue(x, y, i) || row[3 * x + 1] != avi_pattern_green(x, y, i) ||
                row[3 * x + 2] != avi_pattern_red(x, y, i))
                return 0;
        }
    }
    return 1;
}

/* A file with 64-byte stream headers keeps its frame rectangle; a 56-byte one holds it as 16-bit values, read as
   the first two 32-bit ones. */
static void check_file(const char *name, DWORD streams, int long_headers)
{
    PAVIFILE file = NULL;
    PAVISTREAM video = NULL, first = NULL;
    AVIFILEINFOA fi;
    AVISTREAMINFOA si;
    PGETFRAME top, bottom;
    BITMAPINFOHEADER bi;
    LPBITMAPINFOHEADER p = NULL, q;
    int i, frames_ok = 1;

    CHECK(AVIFileOpenA(&file, name, OF_READ | OF_SHARE_DENY_WRITE, NULL) == 0);
    CHECK(file != NULL);
    if (file == NULL)
        return;
    fill(&fi, 0xCC, sizeof fi);
    CHECK(AVIFileInfoA(file, &fi, sizeof fi) == 0);
    CHECK(sizeof fi == 108);
    CHECK(fi.dwStreams == streams);
    CHECK(fi.dwWidth == W && fi.dwHeight == H);
    CHECK(fi.dwCaps == AVIFILECAPS_CANREAD);
    CHECK(fi.dwScale == 1 && fi.dwRate == 15 && fi.dwLength == FRAMES);
    CHECK(fi.szFileType[0] == '\0');

    CHECK(AVIFileGetStream(file, &video, streamtypeVIDEO, 7) == 0);
    CHECK(AVIFileGetStream(file, &first, 0, 0) == 0);
    CHECK(video != NULL && first != NULL && video != first);
    fill(&si, 0xCC, sizeof si);
    CHECK(AVIStreamInfoA(video, &si, sizeof si) == 0);
    CHECK(sizeof si == 140);
    CHECK(si.fccType == streamtypeVIDEO && si.fccHandler == mmioFOURCC('t', 's', 't', '1'));
    CHECK(si.dwScale == 1 && si.dwRate == 15 && si.dwLength == FRAMES);
    if (long_headers)
        CHECK(si.rcFrame.right == W && si.rcFrame.bottom == H);
    else
        CHECK(si.rcFrame.top == (W | (H << 16)) && si.rcFrame.right == 0 && si.rcFrame.bottom == 0);
    CHECK(si.szName[0] == '\0' && si.dwCaps == 0);
    fill(&si, 0, sizeof si);
    CHECK(AVIStreamInfoA(first, &si, sizeof si) == 0 && si.fccType == streamtypeVIDEO);
    CHECK(AVIStreamRelease(first) == 0);
    if (streams == 2) {
        PAVISTREAM audio = NULL;
        CHECK(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0) == 0);
        fill(&si, 0, sizeof si);
        CHECK(audio != NULL && AVIStreamInfoA(audio, &si, sizeof si) == 0);
        CHECK(si.fccType == streamtypeAUDIO && si.dwRate == 22050 && si.dwSampleSize == 1);
        CHECK(audio != NULL && AVIStreamRelease(audio) == 0);
    }

    bi = wanted(-H);
    top = AVIStreamGetFrameOpen(video, &bi);
    bi = wanted(H);
    bottom = AVIStreamGetFrameOpen(video, &bi);
    CHECK(top != NULL && bottom != NULL);
    /* The file and the stream may go before the frame getters. */
    CHECK(AVIFileRelease(file) == 0);
    CHECK(AVIStreamRelease(video) == 0);
    if (top == NULL || bottom == NULL)
        return;
    for (i = 0; i < FRAMES; ++i) {
        q = (LPBITMAPINFOHEADER)AVIStreamGetFrame(top, i);
        if (i == 0)
            p = q;
        CHECK(q != NULL && q == p);
        if (q == NULL || !picture_is(q, i, 1) || q->biHeight != -H)
            frames_ok = 0;
    }
    CHECK(frames_ok);
    q = (LPBITMAPINFOHEADER)AVIStreamGetFrame(bottom, 2);
    CHECK(q != NULL && q != p && picture_is(q, 2, 0));
    /* Frames in any order. */
    q = (LPBITMAPINFOHEADER)AVIStreamGetFrame(top, 1);
    CHECK(q == p && picture_is(q, 1, 1));
    CHECK(AVIStreamGetFrameClose(top) == 0);
    CHECK(AVIStreamGetFrameClose(bottom) == 0);
}

struct codec_log {
    LONG opens, closes, queries, begins, decompresses;
};
typedef struct codec_log *(*log_function)(void);

static void check_codecs(void)
{
    ICINFO info;
    HIC hic;
    BITMAPINFOHEADER in, out;

    CHECK(VideoForWindowsVersion() == 0x010A0000);
    CHECK(ICOpen(ICTYPE_VIDEO, mmioFOURCC('m', 'i', 's', 's'), ICMODE_DECOMPRESS) == NULL);
    fill(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    CHECK(!ICInfo(ICTYPE_VIDEO, mmioFOURCC('m', 'i', 's', 's'), &info));
    CHECK(ICOpen(ICTYPE_VIDEO, mmioFOURCC('t', 's', 't', '2'), ICMODE_DECOMPRESS) == NULL);
    CHECK(ICOpen(mmioFOURCC('v', 'i', 'd', 's'), mmioFOURCC('t', 's', 't', '1'), ICMODE_DECOMPRESS) == NULL);
    /* FOURCC bytes that would leave the file name. */
    CHECK(ICOpen(ICTYPE_VIDEO, mmioFOURCC('.', '.', '\\', 'x'), ICMODE_DECOMPRESS) == NULL);
    CHECK(ICOpen(ICTYPE_VIDEO, mmioFOURCC('t', 's', 't', 0), ICMODE_DECOMPRESS) == NULL);

    CHECK(ICInfo(ICTYPE_VIDEO, mmioFOURCC('t', 's', 't', '1'), &info));
    CHECK(info.fccHandler == mmioFOURCC('t', 's', 't', '1') && info.szName[0] == 't');
    hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('t', 's', 't', '1'), ICMODE_DECOMPRESS);
    CHECK(hic != NULL);
    fill(&info, 0, sizeof info);
    CHECK(ICGetInfo(hic, &info, sizeof info) == sizeof info);
    fill(&in, 0, sizeof in);
    in.biSize = sizeof in;
    in.biWidth = 321;
    in.biHeight = 240;
    in.biPlanes = 1;
    in.biBitCount = 24;
    fill(&out, 0xCC, sizeof out);
    CHECK(ICGetDisplayFormat(hic, &in, &out, 0, 0, 0) == hic);
    CHECK(out.biSizeImage == 231360 && out.biWidth == 321 && out.biHeight == 240 && out.biBitCount == 24);
    CHECK(out.biCompression == BI_RGB && out.biClrUsed == 0);
    in.biHeight = -240;
    CHECK(ICGetDisplayFormat(hic, &in, &out, 0, 0, 0) == hic);
    CHECK(out.biHeight == -240 && (LONG)out.biSizeImage == -231360);
    CHECK(ICClose(hic) == ICERR_OK);
    /* A closed or made-up handle reaches no codec. */
    CHECK(ICClose(hic) == ICERR_BADHANDLE);
    CHECK(ICSendMessage((HIC)(DWORD_PTR)0x1234, ICM_GETINFO, 0, 0) == ICERR_BADHANDLE);
}

static void check_factory(void)
{
    typedef HRESULT(WINAPI * get_class)(REFCLSID, REFIID, void **);
    get_class get = (get_class)(void *)GetProcAddress(GetModuleHandleA("avifil32.dll"), "DllGetClassObject");
    IClassFactory *factory = NULL;
    void *object = (void *)1;
    CHECK(get != NULL);
    if (get == NULL)
        return;
    CHECK(get(&clsid_avifile, &iid_iavifile, (void **)&factory) == E_NOINTERFACE);
    CHECK(get(&clsid_avifile, &iid_iclassfactory, (void **)&factory) == S_OK);
    CHECK(factory != NULL);
    if (factory == NULL)
        return;
    CHECK(factory->lpVtbl->AddRef(factory) == 2);
    CHECK(factory->lpVtbl->Release(factory) == 1);
    CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &iid_iavifile, &object) == E_FAIL);
    CHECK(object == NULL);
    CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &iid_iunknown, &object) == E_NOINTERFACE);
    CHECK(factory->lpVtbl->LockServer(factory, TRUE) == S_OK);
    CHECK(factory->lpVtbl->Release(factory) == 0);
}

static void check_names(void)
{
    char name[200];
    PAVIFILE file = (PAVIFILE)1;
    PAVISTREAM video = NULL;
    BITMAPINFOHEADER bi = wanted(-H);
    int i;
    for (i = 0; i < 150; ++i)
        name[i] = 'a';
    name[150] = '\0';
    CHECK(AVIFileOpenA(&file, name, OF_READ, NULL) != 0);
    CHECK(file == NULL);
    /* A file whose codec is missing opens; its frame getter is refused. */
    CHECK(AVIFileOpenA(&file, "miss.avi", OF_READ, NULL) == 0);
    if (file == NULL)
        return;
    CHECK(AVIFileGetStream(file, &video, streamtypeVIDEO, 0) == 0);
    CHECK(AVIStreamGetFrameOpen(video, &bi) == NULL);
    CHECK(AVIStreamRelease(video) == 0);
    CHECK(AVIFileRelease(file) == 0);
}

/* A 4 x 4 DIB whose row r (from the top) has the colour 0x10 * (r + 1) in every byte. */
static void make_dib(BITMAPINFOHEADER *bi, unsigned char *bits, int top_down)
{
    int r, x;
    fill(bi, 0, sizeof *bi);
    bi->biSize = sizeof *bi;
    bi->biWidth = 4;
    bi->biHeight = top_down ? -4 : 4;
    bi->biPlanes = 1;
    bi->biBitCount = 24;
    for (r = 0; r < 4; ++r)
        for (x = 0; x < 12; ++x)
            bits[12 * (top_down ? r : 3 - r) + x] = (unsigned char)(0x10 * (r + 1));
}

static void check_drawdib(void)
{
    HDRAWDIB hdd = DrawDibOpen();
    BITMAPINFO target;
    void *target_bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap;
    BITMAPINFOHEADER bi;
    unsigned char bits[48];
    int top_down;
    CHECK(hdd != NULL);
    fill(&target, 0, sizeof target);
    target.bmiHeader.biSize = sizeof target.bmiHeader;
    target.bmiHeader.biWidth = 8;
    target.bmiHeader.biHeight = -8;
    target.bmiHeader.biPlanes = 1;
    target.bmiHeader.biBitCount = 32;
    bitmap = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &target_bits, NULL, 0);
    CHECK(dc != NULL && bitmap != NULL && target_bits != NULL);
    if (bitmap == NULL || target_bits == NULL)
        return;
    SelectObject(dc, bitmap);
    for (top_down = 0; top_down < 2; ++top_down) {
        const DWORD *px = (const DWORD *)target_bits;
        make_dib(&bi, bits, top_down);
        fill(target_bits, 0, 8 * 8 * 4);
        /* Source rows 0 and 1 from the top (of a bottom-up DIB too), at destination rows 0 and 1. */
        CHECK(DrawDibDraw(hdd, dc, 0, 0, 4, 2, &bi, bits, 0, 0, 4, 2, 0));
        GdiFlush();
        CHECK((px[0] & 0xFFFFFF) == 0x101010);
        CHECK((px[8] & 0xFFFFFF) == 0x202020);
        CHECK((px[16] & 0xFFFFFF) == 0);
        /* Rows 1 and 2, beside them. */
        CHECK(DrawDibDraw(hdd, dc, 4, 0, 4, 2, &bi, bits, 0, 1, 4, 2, 0));
        GdiFlush();
        CHECK((px[4] & 0xFFFFFF) == 0x202020);
        CHECK((px[12] & 0xFFFFFF) == 0x303030);
    }
    /* A blit that fails gives FALSE. */
    CHECK(!DrawDibDraw(hdd, (HDC)(DWORD_PTR)0x777, 0, 0, 4, 2, &bi, bits, 0, 1, 4, 2, 0));
    CHECK(DrawDibClose(hdd));
    DeleteDC(dc);
    DeleteObject(bitmap);
}

int main(void)
{
    HMODULE codec;
    log_function log;
    struct codec_log *counts;
    check_start();
    /* Kept loaded, so that its counts outlive the opens and closes. */
    codec = LoadLibraryA("Z:\\vidctst1.dll");
    CHECK(codec != NULL);
    AVIFileInit();
    check_codecs();
    check_file("rel.avi", 2, 1);
    check_file("abs.avi", 1, 0);
    check_factory();
    check_names();
    check_drawdib();
    AVIFileExit();
    /* Every codec opened was closed. */
    log = codec != NULL ? (log_function)(void *)GetProcAddress(codec, "CodecLog") : NULL;
    counts = log != NULL ? log() : NULL;
    CHECK(counts != NULL);
    if (counts != NULL) {
        CHECK(counts->opens == counts->closes);
        CHECK(counts->decompresses == 2 * (FRAMES + 2));
    }
    return check_finish("avifil32_frames");
}

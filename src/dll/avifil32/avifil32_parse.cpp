// avifil32.dll: the AVI file walk. Chunk searches read headers from a position and step
// over chunks that do not match by cksize plus the pad byte; a search that passes its
// parent's end fails, and a chunk found must lie inside its parent before its data is read.
#include "dll/avifil32/avifil32_parse.h"

#include <cstdio>
#include <cstring>

namespace ruk::dll::avifil32 {

using namespace ruk::win32;

namespace {

constexpr uint32_t FOURCC_RIFF = make_fourcc('R', 'I', 'F', 'F');
constexpr uint32_t FOURCC_LIST = make_fourcc('L', 'I', 'S', 'T');
constexpr uint32_t FOURCC_AVI = make_fourcc('A', 'V', 'I', ' ');

// Hands back false in every case, so a caller can store the reason and leave in one return
// statement. `error` is written without a null check and must point to a string.
template <typename... Args>
bool fail(std::string* error, const char* format, Args... args)
{
    char text[160];
    // A message longer than 159 characters is cut to fit, not overrun.
    std::snprintf(text, sizeof text, format, args...);
    *error = text;
    return false;
}

// The end of a chunk of `size` data bytes at `data_offset`, pad included; 64-bit so that no
// length the file gives wraps.
uint64_t chunk_end(uint32_t data_offset, uint32_t size)
{
    // An odd size gains one pad byte: data at 20 with size 5 ends at 26, while size 6 also ends at
    // 26.
    return uint64_t{data_offset} + size + (size & 1);
}

// Searches [from, parent_end) for a chunk `id` (and, for RIFF and LIST, of list type
// `list_type`); the chunk found lies wholly inside the parent.
bool find_chunk(avi_source& source, uint32_t from, uint32_t parent_end, uint32_t id, uint32_t list_type,
                avi_chunk* out)
{
    // Kept in 64 bits because a step can land beyond the 32-bit range. The loop condition then
    // holds it under `parent_end`, so the casts below lose nothing.
    uint64_t at = from;
    const bool is_list = id == FOURCC_RIFF || id == FOURCC_LIST;
    // A tail shorter than one 8-byte header ends the search. Each step moves on by at least those
    // 8 bytes, so a chunk of size 0 cannot stall the loop.
    while (at + 8 <= parent_end) {
        uint32_t header[3] = {};
        if (!source.read(static_cast<uint32_t>(at), header, 8)) {
            return false;
        }
        const uint32_t data = static_cast<uint32_t>(at + 8);
        const uint64_t end = chunk_end(data, header[1]);
        if (header[0] == id) {
            bool match = true;
            // A list's type is the first 4 bytes of its data and counts towards its size, so a
            // smaller list cannot match. A list of another type is stepped over whole: the search
            // stays on one level and never looks inside it.
            if (is_list) {
                match = header[1] >= 4 && data + 4 <= parent_end && source.read(data, &header[2], 4) &&
                        header[2] == list_type;
            }
            if (match) {
                // A last chunk may lack its pad byte.
                if (uint64_t{data} + header[1] > parent_end) {
                    // A matching chunk that overruns its parent ends the search; no later one is
                    // tried. The pad byte is left out of this test: with data at 20, size 5 and
                    // `parent_end` 25 the chunk is accepted, and its end of 26 is stored as 25.
                    return false;
                }
                *out = avi_chunk{header[0], header[1], header[2], data,
                                 static_cast<uint32_t>(end > parent_end ? parent_end : end)};
                return true;
            }
        }
        at = end;
    }
    return false;
}

} // namespace

// Each level is searched within the end of the chunk found before it, so the order of the steps
// matters. On failure `*out` keeps whatever was filled up to then.
bool avi_parse(avi_source& source, avi_file_data* out, std::string* error)
{
    avi_file_data& f = *out;
    f = avi_file_data{};
    const uint32_t file_size = source.size();
    if (!find_chunk(source, 0, file_size, FOURCC_RIFF, FOURCC_AVI, &f.riff)) {
        return fail(error, "mmioDescend(\"AVI \", MMIO_FINDRIFF) failed.\n");
    }
    const uint32_t riff_end = f.riff.end;
    // The 4 skips the parent's list type, which would otherwise be read as the id of the first
    // child chunk.
    if (!find_chunk(source, f.riff.data_offset + 4, riff_end, FOURCC_LIST, make_fourcc('h', 'd', 'r', 'l'), &f.hdrl)) {
        return fail(error, "mmioDescend(\"hdrl\", MMIO_FINDLIST) failed.\n");
    }
    avi_chunk avih;
    if (!find_chunk(source, f.hdrl.data_offset + 4, f.hdrl.end, make_fourcc('a', 'v', 'i', 'h'), 0, &avih)) {
        return fail(error, "mmioDescend(\"avih\", MMIO_FINDCHUNK) failed.\n");
    }
    // A longer header is accepted and its extra bytes are ignored; a shorter one fails.
    if (avih.size < sizeof f.avih || !source.read(avih.data_offset, &f.avih, sizeof f.avih)) {
        return fail(error, "mmioRead(MainAVIHeader) failed.\n");
    }
    // Must come before the resizes below, which take their length straight from the file.
    if (f.avih.dwStreams > AVI_MAX_STREAMS) {
        return fail(error, "dwStreams=%u\n", f.avih.dwStreams);
    }
    f.strl.resize(f.avih.dwStreams);
    f.headers.resize(f.avih.dwStreams);
    uint32_t at = avih.end;
    for (uint32_t i = 0; i < f.avih.dwStreams; ++i) {
        avi_chunk& strl = f.strl[i];
        if (!find_chunk(source, at, f.hdrl.end, FOURCC_LIST, make_fourcc('s', 't', 'r', 'l'), &strl)) {
            return fail(error, "mmioDescend(\"strl\", MMIO_FINDLIST) failed.\n");
        }
        // The next search starts after this list, so no list is used for two streams and entry i
        // is the i-th in file order.
        at = strl.end;
        avi_chunk strh;
        if (!find_chunk(source, strl.data_offset + 4, strl.end, make_fourcc('s', 't', 'r', 'h'), 0, &strh)) {
            return fail(error, "mmioDescend(\"strh\", MMIO_FINDCHUNK) failed.\n");
        }
        avi_stream_header& header = f.headers[i];
        // A short header fills only the leading fields; the rest keep the values they had from the
        // resize.
        const uint32_t header_bytes = strh.size < sizeof header ? strh.size : sizeof header;
        if (!source.read(strh.data_offset, &header, header_bytes)) {
            return fail(error, "mmioRead(AVIStreamHeader) failed.\n");
        }
        avi_chunk strf;
        // Starting at the end of `strh` means a format chunk placed ahead of it is not found.
        if (!find_chunk(source, strh.end, strl.end, make_fourcc('s', 't', 'r', 'f'), 0, &strf)) {
            return fail(error, "mmioDescend(\"strf\", MMIO_FINDCHUNK) failed.\n");
        }
        // Streams of other types still need a `strf` chunk, but its contents are not read. A
        // second video or audio stream overwrites the format along with the stream number, so the
        // two stay in step.
        if (header.fccType == streamtypeVIDEO) {
            if (strf.size != sizeof f.video_format) {
                return fail(error, "strf.cksize=%u\n", strf.size);
            }
            if (!source.read(strf.data_offset, &f.video_format, sizeof f.video_format)) {
                return fail(error, "mmioRead(BITMAPINFOHEADER) failed.\n");
            }
            f.video = static_cast<int32_t>(i);
        } else if (header.fccType == streamtypeAUDIO) {
            if (strf.size != sizeof f.audio_format) {
                return fail(error, "strf.cksize=%u\n", strf.size);
            }
            if (!source.read(strf.data_offset, f.audio_format, sizeof f.audio_format)) {
                return fail(error, "mmioRead(WAVEFORMATEX) failed.\n");
            }
            f.audio = static_cast<int32_t>(i);
        }
    }
    // The movie list: onwards through the rest of the header list and what follows it.
    if (!find_chunk(source, at, riff_end, FOURCC_LIST, make_fourcc('m', 'o', 'v', 'i'), &f.movi)) {
        return fail(error, "mmioDescend(\"movi\", MMIO_FINDLIST) failed.\n");
    }
    // Without the flag the parse succeeds with an empty index, and avi_frame_chunk then refuses
    // every position.
    if ((f.avih.dwFlags & AVIF_HASINDEX) == 0) {
        return true;
    }
    // The search begins at the first chunk inside the movie list and steps over its children one
    // by one, so the list's own end plays no part here.
    if (!find_chunk(source, f.movi.data_offset + 4, riff_end, make_fourcc('i', 'd', 'x', '1'), 0, &f.idx1)) {
        return fail(error, "mmioDescend(\"idx1\", MMIO_FINDCHUNK) failed.\n");
    }
    if (f.idx1.size > AVI_MAX_INDEX_BYTES) {
        return fail(error, "idx1.cksize=%u\n", f.idx1.size);
    }
    // The division drops a partial entry at the tail: with 16-byte entries, 40 bytes give 2.
    f.index.resize(f.idx1.size / sizeof(avi_index_entry));
    if (!f.index.empty() &&
        !source.read(f.idx1.data_offset, f.index.data(),
                     static_cast<uint32_t>(f.index.size() * sizeof(avi_index_entry)))) {
        return fail(error, "mmioRead(AVIINDEXENTRY) failed.\n");
    }
    f.has_index = true;
    // Offsets below the movie list's are relative to its list type.
    if (!f.index.empty() && f.index[0].dwChunkOffset < f.movi.data_offset && f.avih.dwTotalFrames != 0) {
        // The first entry alone decides for the whole index. With the list's data at 2048, a first
        // offset of 4 becomes 2052, just past the list type. Entries from `dwTotalFrames` on stay
        // unadjusted, and avi_frame_chunk refuses those positions. The sums are not checked here
        // but when a frame is looked up.
        const size_t count = f.avih.dwTotalFrames < f.index.size() ? f.avih.dwTotalFrames : f.index.size();
        for (size_t i = 0; i < count; ++i) {
            f.index[i].dwChunkOffset += f.movi.data_offset;
        }
    }
    return true;
}

bool avi_frame_chunk(avi_source& source, const avi_file_data& file, uint32_t position, uint32_t* data_offset,
                     uint32_t* length, std::string* error)
{
    // Either count can be the smaller one, so both are tested; the message gives the smaller as
    // the limit.
    if (position >= file.avih.dwTotalFrames || position >= file.index.size()) {
        return fail(error, "lPos(%d) >= %u\n", static_cast<int32_t>(position),
                    file.avih.dwTotalFrames < file.index.size() ? file.avih.dwTotalFrames
                                                                : static_cast<uint32_t>(file.index.size()));
    }
    const avi_index_entry& entry = file.index[position];
    uint32_t header[2] = {};
    // The 64-bit range test runs before the read and also ensures that adding 8 to the offset
    // below cannot wrap.
    if (uint64_t{entry.dwChunkOffset} + 8 > source.size() || !source.read(entry.dwChunkOffset, header, 8)) {
        return fail(error, "mmioSeek(0x%08x) failed. (0x%08x)\n", entry.dwChunkOffset, source.size());
    }
    const uint32_t data = entry.dwChunkOffset + 8;
    // The index may give a shorter length than the chunk header but not a longer one: 80 against
    // 100 passes, and 80 is the length returned.
    if (entry.dwChunkLength > header[1] || entry.dwChunkLength > AVI_MAX_FRAME_BYTES ||
        uint64_t{data} + entry.dwChunkLength > source.size()) {
        return fail(error, "mmioRead() failed. (%d)\n", static_cast<int32_t>(entry.dwChunkLength));
    }
    *data_offset = data;
    *length = entry.dwChunkLength;
    return true;
}

} // namespace ruk::dll::avifil32

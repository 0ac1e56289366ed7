/*
 * The test movie container that the test decoder filter reads (written by
 * `pondle-wavtool movie`): a 32-byte header, then chunks in file order, each a 24-byte chunk
 * header and its bytes. Audio chunks hold PCM of the header's format, video chunks one whole
 * frame of bottom-up (or, with a negative height, top-down) DIB rows padded to 4 bytes.
 * Times are in 100-ns units from the start of play. Little-endian throughout.
 */
#ifndef QUARTZ_DECODER_H
#define QUARTZ_DECODER_H

#define MOVIE_MAGIC 0x564D5150u /* "PQMV" */
#define CHUNK_AUDIO 1u
#define CHUNK_VIDEO 2u

#pragma pack(push, 4)
struct movie_header {
    unsigned int magic;
    unsigned int rate;         /* audio samples per second, 0 for none */
    unsigned short channels;
    unsigned short bits;
    unsigned int width;
    int height;
    unsigned int pixel_bits;   /* 24 or 32 */
    unsigned int frame_time;   /* 100-ns units */
    unsigned int chunks;
};
struct movie_chunk {
    unsigned int kind;
    unsigned int bytes;
    long long start;
    long long end;
};
#pragma pack(pop)

#endif

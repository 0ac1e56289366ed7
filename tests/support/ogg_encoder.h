// Ogg Vorbis files made in memory for the CD-audio tests and benchmark: `frames` frames of
// the signal that `sample` (channel, time in seconds) gives, at a Vorbis quality.
#pragma once

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <functional>
#include <string>

namespace ogg_encoder {

// The file's bytes; empty when the encoder refuses the rate and channel count.
inline std::string encode(int rate, int channels, long frames, float quality,
                          const std::function<float(int channel, double seconds)>& sample)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
        // The info is cleared after a failed setup as well.
        vorbis_info_clear(&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // A fixed serial number keeps the stream's id the same from run to run.
    ogg_stream_init(&stream, 20240);

    std::string out;
    ogg_page page;
    auto append = [&out](const ogg_page& p) {
        // The page points into memory owned by the stream, so its bytes are copied before the next
        // call on it.
        out.append(reinterpret_cast<const char*>(p.header), static_cast<size_t>(p.header_len));
        out.append(reinterpret_cast<const char*>(p.body), static_cast<size_t>(p.body_len));
    };
    ogg_packet header, header_comment, header_code;
    vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &header_comment);
    ogg_stream_packetin(&stream, &header_code);
    // Flushing forces the three headers out at once, so that the audio begins on a page of its
    // own, as Vorbis requires.
    while (ogg_stream_flush(&stream, &page) != 0) {
        append(page);
    }
    // Takes every block the encoder has ready through analysis and bitrate management into
    // packets, and appends the pages that are full. It stops when the encoder needs more samples.
    auto drain = [&] {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    append(page);
                }
            }
        }
    };
    // Feeds at most 1024 frames at a time: 2500 frames go in as 1024, 1024 and 452.
    for (long done = 0; done < frames;) {
        long n = std::min(1024L, frames - done);
        float** planes = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
        for (long i = 0; i < n; ++i) {
            // Time comes from the overall frame number, so the signal runs on unbroken from one
            // piece to the next.
            double t = static_cast<double>(done + i) / rate;
            for (int c = 0; c < channels; ++c) {
                planes[c][i] = sample(c, t);
            }
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        done += n;
        drain();
    }
    // Zero samples mark the end of the signal; the drain after it collects the remaining blocks.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    // Writes out the last page, which may be only partly full.
    while (ogg_stream_flush(&stream, &page) != 0) {
        append(page);
    }
    // Cleared in reverse order of setup, since the block refers to the dsp state and that refers
    // to the info.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

} // namespace ogg_encoder

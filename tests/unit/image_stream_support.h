// A byte stream over a vector for the image decoder's callbacks, counting the calls the
// decoder makes.
#pragma once

#include "devices/image/image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ruk::vm {

// One position serves both reads and seeks, as in a file. The two vectors record what was asked
// for, so a read that fails or a seek that is refused still leaves its entry.
struct memory_stream {
    std::vector<uint8_t> data;
    int64_t position = 0;
    bool fail_reads = false;
    int32_t short_read = -1; // when set, a read delivers at most this many bytes
    std::vector<int32_t> read_counts;
    std::vector<int32_t> seek_whences;
};

inline int32_t stream_read(void* user_data, void* buffer, int32_t count)
{
    auto* s = static_cast<memory_stream*>(user_data);
    s->read_counts.push_back(count);
    if (s->fail_reads) {
        return -1;
    }
    int64_t left = static_cast<int64_t>(s->data.size()) - s->position;
    // A seek may leave the position past the end, so the rest is raised to 0 first: at 120 of 100
    // bytes, -20 becomes 0 and the read delivers nothing.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, std::max<int64_t>(left, 0)));
    if (s->short_read >= 0) {
        n = std::min(n, s->short_read);
    }
    std::memcpy(buffer, s->data.data() + s->position, static_cast<size_t>(n));
    s->position += n;
    return n;
}

inline int64_t stream_seek(void* user_data, int64_t offset, int32_t whence)
{
    auto* s = static_cast<memory_stream*>(user_data);
    s->seek_whences.push_back(whence);
    // A whence other than 0 or 1 counts from the end.
    int64_t base = whence == 0 ? 0 : (whence == 1 ? s->position : static_cast<int64_t>(s->data.size()));
    // A target before the first byte leaves the position as it was.
    if (base + offset < 0) {
        return -1;
    }
    s->position = base + offset;
    return s->position;
}

inline int64_t stream_size(void* user_data)
{
    return static_cast<int64_t>(static_cast<memory_stream*>(user_data)->data.size());
}

inline image_stream make_stream(memory_stream* s)
{
    // The stream keeps the bare pointer, so s has to outlive it.
    return image_stream{s, stream_read, stream_seek, stream_size};
}

} // namespace ruk::vm

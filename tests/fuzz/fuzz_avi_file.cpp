// The AVI file walk of avifil32: the input is the file, read through a byte source as the
// reader reads an app's file through mmio; then every frame's chunk is looked up, and each
// range handed out must lie inside the file.
#include "dll/avifil32/avifil32_parse.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class buffer_source : public ruk::dll::avifil32::avi_source {
public:
    buffer_source(const uint8_t* data, size_t size) : data_(data), size_(static_cast<uint32_t>(size)) {}
    bool read(uint32_t offset, void* destination, uint32_t size) override
    {
        if (uint64_t{offset} + size > size_) {
            return false;
        }
        std::memcpy(destination, data_ + offset, size);
        return true;
    }
    uint32_t size() const override { return size_; }

private:
    const uint8_t* data_;
    uint32_t size_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::dll::avifil32;
    if (size > 0xFFFFFFF0u) {
        return 0;
    }
    buffer_source source(data, size);
    avi_file_data file;
    std::string error;
    if (!avi_parse(source, &file, &error)) {
        return 0;
    }
    for (uint32_t i = 0; i < 256 && i <= file.avih.dwTotalFrames; ++i) {
        uint32_t offset = 0;
        uint32_t length = 0;
        if (avi_frame_chunk(source, file, i, &offset, &length, &error) && uint64_t{offset} + length > size) {
            std::abort();
        }
    }
    avi_frame_chunk(source, file, 0xFFFFFFFFu, nullptr, nullptr, &error);
    return 0;
}

// pondle-avitool: writes a test AVI file (tests/support/avi_writer.h).
//     pondle-avitool OUT.avi [--width W] [--height H] [--frames N] [--fps F] [--strh 56|64]
//                    [--absolute] [--odd] [--audio] [--handler FOURCC] [--variant NAME]
#include "avi_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the command line into avi_writer::options, lets avi_writer::write build the file in
// memory, and then writes it out in one go. The output path is always the first argument, and when
// an option is repeated the last one counts. The exit code is 2 for a bad command line, found
// before the output is opened, and 1 when the file cannot be written.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pondle-avitool OUT.avi [options]\n");
        return 2;
    }
    avi_writer::options o;
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        // Null at the last argument, so an option that lacks its value falls through to the
        // unknown option message.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "--width") && next) {
            o.width = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--height") && next) {
            o.height = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--frames") && next) {
            o.frames = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (!std::strcmp(a, "--fps") && next) {
            o.fps = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (!std::strcmp(a, "--strh") && next) {
            o.strh_size = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (!std::strcmp(a, "--absolute")) {
            o.relative = false;
        } else if (!std::strcmp(a, "--odd")) {
            o.odd = true;
        } else if (!std::strcmp(a, "--audio")) {
            o.audio = true;
        } else if (!std::strcmp(a, "--handler") && next && std::strlen(next) == 4) {
            ++i;
            // Packs the first character into the lowest byte, so that put32 writes the four
            // characters in the order typed.
            o.handler = static_cast<uint32_t>(static_cast<uint8_t>(next[0])) |
                        static_cast<uint32_t>(static_cast<uint8_t>(next[1])) << 8 |
                        static_cast<uint32_t>(static_cast<uint8_t>(next[2])) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(next[3])) << 24;
        } else if (!std::strcmp(a, "--variant") && next) {
            o.variant = argv[++i];
        } else {
            std::fprintf(stderr, "pondle-avitool: unknown option %s\n", a);
            return 2;
        }
    }
    // atoi gives 0 for text without a number, so "--width abc" ends here too. The fps check also
    // keeps write from dividing by zero.
    if (o.width <= 0 || o.height <= 0 || o.fps == 0 || (o.strh_size != 56 && o.strh_size != 64)) {
        std::fprintf(stderr, "pondle-avitool: bad sizes\n");
        return 2;
    }
    const std::vector<uint8_t> data = avi_writer::write(o);
    FILE* f = std::fopen(argv[1], "wb");
    // fclose is part of the test because buffered bytes may reach the disk only then, and fail
    // there.
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "pondle-avitool: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

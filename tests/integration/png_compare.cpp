// Compares two PNG images pixel by pixel (red, green and blue; alpha is not looked at) and
// tells how many pixels differ and where the first one is.
//
//   png_compare <actual.png> <expected.png>
//
// Exit code: 0 when the images are the same size and every pixel is equal, 1 when they
// differ, 2 when an image cannot be read.
#include <SDL.h>
#include <SDL_image.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>

namespace {

SDL_Surface* load_rgb(const char* path)
{
    SDL_Surface* loaded = IMG_Load(path);
    if (loaded == nullptr) {
        std::fprintf(stderr, "png_compare: cannot read %s (%s)\n", path, IMG_GetError());
        return nullptr;
    }
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(loaded);
    if (rgb == nullptr) {
        std::fprintf(stderr, "png_compare: cannot convert %s (%s)\n", path, SDL_GetError());
    }
    return rgb;
}

const uint8_t* pixel(const SDL_Surface* surface, int x, int y)
{
    return static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch + x * 3;
}

int compare(const SDL_Surface* actual, const SDL_Surface* expected)
{
    if (actual->w != expected->w || actual->h != expected->h) {
        std::printf("png_compare: size %d x %d, expected %d x %d\n", actual->w, actual->h, expected->w,
                    expected->h);
        return 1;
    }
    long differing = 0;
    int first_x = -1;
    int first_y = -1;
    for (int y = 0; y < actual->h; ++y) {
        for (int x = 0; x < actual->w; ++x) {
            const uint8_t* a = pixel(actual, x, y);
            const uint8_t* e = pixel(expected, x, y);
            if (a[0] == e[0] && a[1] == e[1] && a[2] == e[2]) {
                continue;
            }
            if (differing++ == 0) {
                first_x = x;
                first_y = y;
            }
        }
    }
    std::printf("png_compare: %ld of %ld pixels differ\n", differing, static_cast<long>(actual->w) * actual->h);
    if (differing == 0) {
        return 0;
    }
    const uint8_t* a = pixel(actual, first_x, first_y);
    const uint8_t* e = pixel(expected, first_x, first_y);
    std::printf("png_compare: first at (%d, %d): #%02x%02x%02x, expected #%02x%02x%02x\n", first_x, first_y, a[0],
                a[1], a[2], e[0], e[1], e[2]);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: png_compare <actual.png> <expected.png>\n");
        return 2;
    }
    SDL_Surface* actual = load_rgb(argv[1]);
    SDL_Surface* expected = load_rgb(argv[2]);
    int result = 2;
    if (actual != nullptr && expected != nullptr) {
        result = compare(actual, expected);
    }
    SDL_FreeSurface(actual);
    SDL_FreeSurface(expected);
    IMG_Quit();
    return result;
}

// Draws the 64 x 64 icons of the sample apps at build time:
//
//   make_icon mandelbrot|hello|hello-package <output.png>
//
// "mandelbrot" is the set in blues and purples; "hello" and "hello-package" are a rounded
// tile (blue, green) with "HI" in white.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int size = 64;

struct rgba {
    Uint8 r, g, b, a;
};

rgba mandelbrot_pixel(int x, int y)
{
    const double cr = -2.1 + 2.8 * x / size;
    const double ci = -1.4 + 2.8 * y / size;
    double zr = 0.0;
    double zi = 0.0;
    int n = 0;
    while (n < 64 && zr * zr + zi * zi <= 4.0) {
        const double next = zr * zr - zi * zi + cr;
        zi = 2.0 * zr * zi + ci;
        zr = next;
        ++n;
    }
    if (n == 64) {
        return {0, 0, 0, 255};
    }
    return {static_cast<Uint8>(n * 12 % 256), static_cast<Uint8>(n * 5 % 256), static_cast<Uint8>(128 + n * 3 % 128),
            255};
}

// "HI" in 5 x 5 cells of 5 pixels, from (10, 20).
bool letter_pixel(int x, int y)
{
    static const char* const rows[] = {"#...#.###", "#...#..#.", "#####..#.", "#...#..#.", "#...#.###"};
    const int column = (x - 10) / 5;
    const int row = (y - 20) / 5;
    return x >= 10 && y >= 20 && row < 5 && column < 9 && rows[row][column] == '#';
}

rgba tile_pixel(int x, int y, rgba colour)
{
    // A 56 x 56 tile with corners rounded by a radius of 6.
    if (x < 4 || x >= 60 || y < 4 || y >= 60) {
        return {0, 0, 0, 0};
    }
    const int dx = x < 10 ? 10 - x : (x > 53 ? x - 53 : 0);
    const int dy = y < 10 ? 10 - y : (y > 53 ? y - 53 : 0);
    if (dx > 0 && dy > 0 && dx * dx + dy * dy > 36) {
        return {0, 0, 0, 0};
    }
    if (letter_pixel(x, y)) {
        return {255, 255, 255, 255};
    }
    const double shade = 1.0 - 0.4 * y / size; // darker towards the foot
    return {static_cast<Uint8>(colour.r * shade), static_cast<Uint8>(colour.g * shade),
            static_cast<Uint8>(colour.b * shade), 255};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s mandelbrot|hello|hello-package <output.png>\n", argv[0]);
        return 2;
    }
    const char* kind = argv[1];
    const bool mandelbrot = std::strcmp(kind, "mandelbrot") == 0;
    const rgba tile = std::strcmp(kind, "hello-package") == 0 ? rgba{40, 170, 90, 255} : rgba{60, 120, 230, 255};
    if (!mandelbrot && std::strcmp(kind, "hello") != 0 && std::strcmp(kind, "hello-package") != 0) {
        std::fprintf(stderr, "make_icon: unknown icon \"%s\"\n", kind);
        return 2;
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) {
        std::fprintf(stderr, "make_icon: %s\n", SDL_GetError());
        return 1;
    }
    for (int y = 0; y < size; ++y) {
        auto* row = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < size; ++x) {
            const rgba pixel = mandelbrot ? mandelbrot_pixel(x, y) : tile_pixel(x, y, tile);
            std::memcpy(row + 4 * x, &pixel, 4);
        }
    }
    const int result = IMG_SavePNG(surface, argv[2]);
    SDL_FreeSurface(surface);
    if (result != 0) {
        std::fprintf(stderr, "make_icon: %s\n", IMG_GetError());
        return 1;
    }
    return 0;
}

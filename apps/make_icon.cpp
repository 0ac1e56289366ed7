// Draws the 64 x 64 icons of the sample apps at build time:
//
//   make_icon mandelbrot|hello|hello-package|lights|sound|balls|film|play <output.png>
//
// "mandelbrot" is the set in blues and purples; "hello" and "hello-package" are a rounded
// tile (blue, green) with "HI" in white; "lights" is a 3 x 3 grid of round lights on a
// dark tile, five of them lit; "sound" is a quaver in white on an orange tile;
// "balls" is three shaded balls on a dark tile; "film" is a strip of film with its sprocket
// holes on a dark tile; "play" is a white play triangle on a purple tile.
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

// A 56 x 56 tile with corners rounded by a radius of 6.
bool in_tile(int x, int y)
{
    if (x < 4 || x >= 60 || y < 4 || y >= 60) {
        return false;
    }
    const int dx = x < 10 ? 10 - x : (x > 53 ? x - 53 : 0);
    const int dy = y < 10 ? 10 - y : (y > 53 ? y - 53 : 0);
    return dx == 0 || dy == 0 || dx * dx + dy * dy <= 36;
}

rgba shaded(rgba colour, int y)
{
    const double shade = 1.0 - 0.4 * y / size; // darker towards the foot
    return {static_cast<Uint8>(colour.r * shade), static_cast<Uint8>(colour.g * shade),
            static_cast<Uint8>(colour.b * shade), 255};
}

rgba tile_pixel(int x, int y, rgba colour)
{
    if (!in_tile(x, y)) {
        return {0, 0, 0, 0};
    }
    if (letter_pixel(x, y)) {
        return {255, 255, 255, 255};
    }
    return shaded(colour, y);
}

// Lights of radius 7 centred 18 pixels apart from (14, 14); the corners and the middle
// are lit.
rgba lights_pixel(int x, int y)
{
    if (!in_tile(x, y)) {
        return {0, 0, 0, 0};
    }
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const int dx = x - (14 + 18 * column);
            const int dy = y - (14 + 18 * row);
            if (dx * dx + dy * dy <= 49) {
                const bool lit = (row + column) % 2 == 0;
                return lit ? rgba{255, 216, 64, 255} : rgba{56, 64, 96, 255};
            }
        }
    }
    return shaded(rgba{30, 36, 64, 255}, y);
}

// A quaver: an oval head at (24, 44), its stem up to y 14 and a flag to the right.
rgba sound_pixel(int x, int y)
{
    if (!in_tile(x, y)) {
        return {0, 0, 0, 0};
    }
    const int dx = x - 24;
    const int dy = y - 44;
    const bool head = dx * dx * 4 + dy * dy * 9 <= 324;
    const bool stem = x >= 30 && x <= 33 && y >= 14 && y <= 44;
    const bool flag = x >= 33 && x <= 33 + (y - 14) && y >= 14 && y <= 24 && x <= 44;
    if (head || stem || flag) {
        return {255, 255, 255, 255};
    }
    return shaded(rgba{230, 120, 40, 255}, y);
}

// Three shaded balls on a dark tile.
rgba balls_pixel(int x, int y)
{
    if (!in_tile(x, y)) {
        return {0, 0, 0, 0};
    }
    static const int centres[3][2] = {{20, 22}, {44, 28}, {30, 46}};
    static const rgba colours[3] = {{255, 90, 90, 255}, {90, 230, 110, 255}, {100, 150, 255, 255}};
    for (int i = 0; i < 3; ++i) {
        const int dx = x - centres[i][0];
        const int dy = y - centres[i][1];
        if (dx * dx + dy * dy <= 100) {
            return shaded(colours[i], dy + 10);
        }
    }
    return shaded(rgba{24, 30, 70, 255}, y);
}

// A strip of film: white sprocket holes down both edges, a sky-blue picture between them.
rgba film_pixel(int x, int y)
{
    if (!in_tile(x, y)) {
        return {0, 0, 0, 0};
    }
    const bool edge = x < 18 || x >= 46;
    if (edge && (x >= 8 && x < 13 || x >= 51 && x < 56) && y >= 8 && y < 56 && (y - 8) % 10 < 5) {
        return {240, 240, 240, 255};
    }
    if (!edge && y >= 12 && y < 52 && y % 20 != 12) {
        return shaded(rgba{90, 170, 240, 255}, y);
    }
    return shaded(rgba{30, 30, 36, 255}, y);
}

// A white play triangle pointing right on a purple tile.
rgba play_pixel(int x, int y)
{
    if (!in_tile(x, y)) {
        return {0, 0, 0, 0};
    }
    const int half = 32 - y < 0 ? y - 32 : 32 - y;
    if (x >= 22 && y >= 16 && y <= 48 && x - 22 <= 2 * (16 - half)) {
        return {255, 255, 255, 255};
    }
    return shaded(rgba{140, 70, 200, 255}, y);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s mandelbrot|hello|hello-package|lights|sound|balls|film|play <output.png>\n",
                     argv[0]);
        return 2;
    }
    const char* kind = argv[1];
    const bool mandelbrot = std::strcmp(kind, "mandelbrot") == 0;
    const bool lights = std::strcmp(kind, "lights") == 0;
    const bool sound = std::strcmp(kind, "sound") == 0;
    const bool balls = std::strcmp(kind, "balls") == 0;
    const bool film = std::strcmp(kind, "film") == 0;
    const bool play = std::strcmp(kind, "play") == 0;
    const rgba tile = std::strcmp(kind, "hello-package") == 0 ? rgba{40, 170, 90, 255} : rgba{60, 120, 230, 255};
    if (!mandelbrot && !lights && !sound && !balls && !film && !play && std::strcmp(kind, "hello") != 0 && std::strcmp(kind, "hello-package") != 0) {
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
            const rgba pixel = mandelbrot ? mandelbrot_pixel(x, y)
                               : lights   ? lights_pixel(x, y)
                               : sound    ? sound_pixel(x, y)
                               : balls    ? balls_pixel(x, y)
                               : film     ? film_pixel(x, y)
                               : play     ? play_pixel(x, y)
                                          : tile_pixel(x, y, tile);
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

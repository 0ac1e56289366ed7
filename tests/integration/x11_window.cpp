// What the whole-program tests do to pondle's X window where no window manager runs:
//
//     x11_window close <window title>          asks it to close, as a window manager's close
//                                              button does (WM_DELETE_WINDOW of WM_PROTOCOLS)
//     x11_window grab <window title> <file.png> saves what it shows now as a PNG image
//
// Exit code 0 when done, 1 when the display, the window or the file fails, 2 on bad usage.
#include <SDL.h>
#include <SDL_image.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {

// Depth-first search that tests a window before its children, so an outer window wins over a
// descendant with the same title. The title must match exactly, and 0 means nothing in this
// subtree has it.
Window find_window(Display* display, Window window, const char* title)
{
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        const bool same = std::strcmp(name, title) == 0;
        XFree(name);
        if (same) {
            return window;
        }
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        // Testing found here ends the walk at the first match without returning, so the child list
        // is still released below.
        for (unsigned i = 0; i < count && found == 0; ++i) {
            found = find_window(display, children[i], title);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    return found;
}

// Sends the request without waiting for an answer: what happens next is up to the program that
// owns the window.
int close_window(Display* display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib take the payload from data.l, where each item is a long even when long
    // has 64 bits.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return 0;
}

// The share of `pixel` under `mask`, scaled to 0..255.
Uint8 channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask has no lowest set bit to find, and top would be a zero divisor.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    // For mask 0xf800 the shift is 11 and top is 31, so pixel 0x8000 gives 16 * 255 / 31 = 131,
    // and a full field gives exactly 255.
    const unsigned long top = mask >> shift;
    return static_cast<Uint8>(((pixel & mask) >> shift) * 255 / top);
}

// Copies the window's pixels through an RGB24 surface into a PNG. Each failure path releases what
// was acquired before it.
int grab_window(Display* display, Window window, const char* path)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        std::fprintf(stderr, "x11_window: cannot read the window's size\n");
        return 1;
    }
    // ZPixmap with all planes yields whole pixel values, which the image's colour masks can then
    // take apart.
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::fprintf(stderr, "x11_window: cannot read the window's pixels\n");
        return 1;
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, attributes.width, attributes.height, 24, SDL_PIXELFORMAT_RGB24);
    if (surface == nullptr) {
        XDestroyImage(image);
        std::fprintf(stderr, "x11_window: %s\n", SDL_GetError());
        return 1;
    }
    for (int y = 0; y < attributes.height; ++y) {
        // Rows are pitch bytes apart, which can be more than 3 * width because of padding.
        auto* row = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            row[3 * x] = channel(pixel, image->red_mask);
            row[3 * x + 1] = channel(pixel, image->green_mask);
            row[3 * x + 2] = channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    const int saved = IMG_SavePNG(surface, path);
    SDL_FreeSurface(surface);
    // The surface is already freed here, so success and failure share one cleanup.
    if (saved != 0) {
        std::fprintf(stderr, "x11_window: cannot write %s (%s)\n", path, IMG_GetError());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The argument count is tested before argv is read. It also guarantees that argv[3] exists
    // when grab is set.
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    const bool grab = argc == 4 && std::strcmp(argv[1], "grab") == 0;
    if (!close && !grab) {
        std::fprintf(stderr, "usage: x11_window close <window title>\n"
                             "       x11_window grab <window title> <file.png>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_window: cannot open the display\n");
        return 1;
    }
    const Window window = find_window(display, DefaultRootWindow(display), argv[2]);
    // Stays 1 when no window matches, so that case also reaches XCloseDisplay below.
    int result = 1;
    if (window == 0) {
        std::fprintf(stderr, "x11_window: no window \"%s\"\n", argv[2]);
    } else {
        result = close ? close_window(display, window) : grab_window(display, window, argv[3]);
    }
    XCloseDisplay(display);
    return result;
}

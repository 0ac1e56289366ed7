/*
 * Asks the top-level window with the given title to close, as a window manager's close
 * button does: a WM_DELETE_WINDOW message of the WM_PROTOCOLS kind. The whole-program tests
 * use it where no window manager runs.
 *
 *     close_window <window title>     exit code 0 when the request was sent
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <string.h>

static Window find_window(Display* display, Window window, const char* title)
{
    char* name = NULL;
    if (XFetchName(display, window, &name) && name != NULL) {
        int same = strcmp(name, title) == 0;
        XFree(name);
        if (same) {
            return window;
        }
    }
    Window root, parent, *children = NULL;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            found = find_window(display, children[i], title);
        }
        if (children != NULL) {
            XFree(children);
        }
    }
    return found;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: close_window <window title>\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "close_window: cannot open the display\n");
        return 1;
    }
    Window window = find_window(display, DefaultRootWindow(display), argv[1]);
    if (window == 0) {
        fprintf(stderr, "close_window: no window \"%s\"\n", argv[1]);
        XCloseDisplay(display);
        return 1;
    }
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}

/* Asks an X window to close as a window manager does when the user clicks its
 * close button: a WM_DELETE_WINDOW client message, sent only to a window that
 * takes part in that protocol.
 *
 *     wmdelete <window id>        the id in decimal or 0x hexadecimal
 *
 * Exit codes: 0 sent, 1 bad arguments, 2 no display, 3 the window does not take
 * part in WM_DELETE_WINDOW (or does not exist). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>

static int lastError;

static int noteError(Display* display, XErrorEvent* event)
{
    (void)display;
    lastError = event->error_code;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: wmdelete <window id>\n");
        return 1;
    }
    char* end = NULL;
    const unsigned long id = strtoul(argv[1], &end, 0);
    if (!end || *end || id == 0) {
        fprintf(stderr, "wmdelete: not a window id: %s\n", argv[1]);
        return 1;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "wmdelete: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(noteError);
    const Window window = (Window)id;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    Atom* list = NULL;
    int count = 0;
    int takesPart = 0;
    if (XGetWMProtocols(display, window, &list, &count)) {
        for (int i = 0; i < count; ++i)
            takesPart |= list[i] == deleteWindow;
        XFree(list);
    }
    if (!takesPart || lastError) {
        fprintf(stderr, "wmdelete: window 0x%lx does not take WM_DELETE_WINDOW\n", id);
        XCloseDisplay(display);
        return 3;
    }

    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)deleteWindow;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    const int failed = lastError != 0;
    XCloseDisplay(display);
    if (failed) {
        fprintf(stderr, "wmdelete: the message to window 0x%lx was refused\n", id);
        return 3;
    }
    return 0;
}

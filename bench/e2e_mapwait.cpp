// Starts a program and waits, on the X server's own events, until it maps a top-level window with the given
// title; prints the milliseconds from start to that map and kills the program (its teardown is not timed).
// xdotool search --sync polls every 500 ms, too coarse for a start-up figure; this waits on MapNotify.
// Usage: e2e_mapwait TITLE PROGRAM [ARG...]   exit 0 on the map, 1 if the program ended first, 3 on timeout

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string property(Display* display, Window window, Atom name)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
        if (format == 8)
            value.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    return value;
}

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
} // a window may vanish between its map and our look

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: e2e_mapwait TITLE PROGRAM [ARG...]\n");
        return 2;
    }
    const std::string title = argv[1];
    // On a busy machine the server may refuse a connection now and then: try again before giving up.
    Display* display = XOpenDisplay(nullptr);
    for (int attempt = 0; !display && attempt < 50; ++attempt) {
        usleep(20000);
        display = XOpenDisplay(nullptr);
    }
    if (!display) {
        std::fprintf(stderr, "e2e_mapwait: no X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    // Selected before the program starts, so its first map cannot be missed.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("e2e_mapwait: exec");
        _exit(127);
    }
    const int fd = ConnectionNumber(display);
    int result = 3;
    while (nowMs() - start < 60000) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            const Window window = event.xmap.window;
            if (property(display, window, netName) == title || property(display, window, XA_WM_NAME) == title) {
                std::printf("%.3f\n", nowMs() - start);
                result = 0;
                break;
            }
        }
        if (result == 0)
            break;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "e2e_mapwait: %s ended before mapping \"%s\"\n", argv[2], title.c_str());
            return 1;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 100000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    return result;
}

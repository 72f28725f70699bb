// nerlo-screenwatch: watches what an X server shows and prints, with wall-clock
// times, the moments a benchmark wants to know: a window appears, it is drawn, a
// picture shows in part of it, the picture stands still, it moves again. It reads
// the screen the way a viewer's eyes would, so it times the whole way from the
// network to the pixels, not just a program's own idea of when it drew.
//
// Plain Xlib (with the MIT-SHM extension where the server has it), no Qt, so it
// watches any program: Nerlo, gst-launch-1.0's GL window, anything with a title.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Documents the event lines that main prints and the defaults held in Options; a change to either
// has to be made here too.
const char* const usage =
    "Usage: nerlo-screenwatch [OPTION]...\n"
    "Polls a window (or the whole screen) of the X server in DISPLAY and prints one\n"
    "line per event, each with the CLOCK_REALTIME time in epoch milliseconds:\n"
    "\n"
    "  mapped MS WIDTHxHEIGHT+X+Y  the watched window is on screen (viewable)\n"
    "  drawn MS                    the window's pixels are no longer all one colour\n"
    "  picture MS                  the watched rectangle is no longer dark: its mean\n"
    "                              brightness (0-255) is above --dark\n"
    "  dark MS                     the rectangle turned dark after a picture (the\n"
    "                              picture went, a black flash)\n"
    "  frozen MS                   the picture has not changed for --frozen ms; MS is\n"
    "                              the time of its last change\n"
    "  moves MS FROZEN_MS          the picture changed after FROZEN_MS (>= --frozen)\n"
    "                              without a change: it moves again\n"
    "\n"
    "Only pictures count as changes: a rectangle gone dark (an empty video area) is\n"
    "part of a stillness, and the change from dark to a picture ends it.\n"
    "  gone MS                     the watched window is no longer on screen\n"
    "\n"
    "A time is that of the poll that saw the event, so it is late by at most one\n"
    "poll interval (20 ms at 50 Hz) plus the grab itself.\n"
    "\n"
    "Options:\n"
    "  --name TEXT     watch the largest viewable window whose title (WM_NAME or\n"
    "                  _NET_WM_NAME) or class (WM_CLASS) equals TEXT; without it the\n"
    "                  whole screen is watched (mapped and drawn come at once)\n"
    "  --rect X,Y,W,H  the rectangle in the window (or screen) to judge the picture\n"
    "                  by; each value in pixels, or with %% in percent of the\n"
    "                  window's size (default 0,0,100%%,100%%). Keep overlays such as\n"
    "                  hints out of it: any change counts.\n"
    "  --hz N          polls per second (default 50)\n"
    "  --dark N        mean brightness up to which a rectangle counts as dark\n"
    "                  (default 48)\n"
    "  --frozen MS     stillness that makes the next change a \"moves\" (default 300)\n"
    "  --timeout S     give up after S seconds (default 0: until SIGTERM/SIGINT)\n"
    "\n"
    "Only 24- and 32-bit TrueColor screens are read. Exit status 0, 1 on an error.\n";

// A volatile sig_atomic_t is the kind of variable a signal handler may write. The polling loop and
// its sleep both test it.
volatile std::sig_atomic_t stopping = 0;

// Only sets the flag, because printing and Xlib calls aren't allowed in a handler. The loop then
// ends by itself and the shared memory is released in the normal way.
void onSignal(int)
{
    stopping = 1;
}

// Wall-clock time, so that the events can be set against the times other programs log. Fractions
// of a millisecond are cut off: 12 s and 345678901 ns give 12345.
long long epochMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A length kept as it was typed. A percentage can only be turned into pixels once the window is
// known, and is worked out again in each poll because the window may be resized.
struct Extent
{
    double value = 0;
    bool percent = false;

    // Cuts off the fraction: 33.3 percent of 640 is 213.12, which gives 213.
    int resolve(int whole) const
    {
        return percent ? static_cast<int>(value * whole / 100.0) : static_cast<int>(value);
    }
};

struct Options
{
    std::string name;
    // In the order x, y, width, height; the default is the whole window.
    Extent rect[4] = {{0, false}, {0, false}, {100, true}, {100, true}};
    double hz = 50;
    double dark = 48;
    long frozenMs = 300;
    double timeoutS = 0;
};

// Reads four numbers split by commas, each with an optional percent sign, such as
// "10,20,50%,100%". On a failure some entries may already be overwritten, so the caller must not
// use them.
bool parseRect(const char* text, Extent (&rect)[4])
{
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        rect[i].value = std::strtod(p, &end);
        // strtod leaves end at p when it finds no number, which catches empty fields.
        if (end == p || rect[i].value < 0)
            return false;
        rect[i].percent = *end == '%';
        // The percent sign must be stepped over before the checks for a comma or the end of the
        // text.
        if (rect[i].percent)
            ++end;
        if (i < 3 && *end != ',')
            return false;
        if (i == 3 && *end != '\0')
            return false;
        p = end + 1;
    }
    return true;
}

// Options come in pairs of a name and a value, apart from help, which prints and exits at once. A
// value that fails its test drops through the remaining branches to the final return false: "--hz
// 0" matches nothing else. When an option is repeated, the last one counts.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (arg == "--name")
            options.name = value;
        else if (arg == "--rect" && parseRect(value, options.rect))
            continue;
        else if (arg == "--hz" && (options.hz = std::atof(value)) > 0 && options.hz <= 1000)
            continue;
        else if (arg == "--dark" && (options.dark = std::atof(value)) >= 0)
            continue;
        else if (arg == "--frozen" && (options.frozenMs = std::atol(value)) > 0)
            continue;
        else if (arg == "--timeout" && (options.timeoutS = std::atof(value)) >= 0)
            continue;
        else
            return false;
    }
    return true;
}

// Returns a window property as raw bytes. A property that is missing, unreadable or not made of
// 8-bit units gives an empty string, just like an empty one.
std::string property(Display* display, Window window, const char* name)
{
    // True asks only for an atom that already exists. If the server doesn't know the name, no
    // window can carry the property.
    Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 4096 bytes are read.
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return {};
    // Built from the count and not as a C string, so NUL bytes inside survive; matches needs them
    // to split WM_CLASS.
    std::string text(reinterpret_cast<char*>(data), format == 8 ? count : 0);
    XFree(data);
    return text;
}

// Compares whole strings, case included; part of a title isn't a match.
bool matches(Display* display, Window window, const std::string& name)
{
    if (property(display, window, "_NET_WM_NAME") == name ||
        property(display, window, "WM_NAME") == name)
        return true;
    // WM_CLASS holds the instance and the class, each ended by a NUL.
    std::string classes = property(display, window, "WM_CLASS");
    // For "xterm", NUL, "XTerm", NUL the size is 12: the parts start at 0 and 6, and the next
    // start, 12, ends the loop.
    for (size_t start = 0; start < classes.size();) {
        size_t end = classes.find('\0', start);
        // The last part may lack its closing NUL.
        if (end == std::string::npos)
            end = classes.size();
        if (classes.compare(start, end - start, name) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The window's place on the screen, if it is viewable.
struct Place
{
    // None means that nothing matched. The zero size lets the first match with any area win in
    // find.
    Window window = None;
    int x = 0, y = 0, width = 0, height = 0;
};

// Walks the window tree and keeps the largest match in best, which is shared by all levels of the
// recursion. Of two equally large matches the first stays.
void find(Display* display, Window parent, const std::string& name, int depth, Place& best)
{
    Window root = None, up = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Skipping a window that isn't viewable also skips what is inside it, which can't be
        // viewable either.
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        if (matches(display, children[i], name) &&
            attributes.width * attributes.height > best.width * best.height) {
            Window ignored = None;
            best.window = children[i];
            best.width = attributes.width;
            best.height = attributes.height;
            // The position in the attributes is relative to the parent, often a frame, so the
            // window's origin is translated to the root window. It can be negative when the window
            // hangs over the screen's edge.
            XTranslateCoordinates(display, children[i], root, 0, 0, &best.x, &best.y, &ignored);
        }
        // A window manager puts each client inside a frame of its own.
        if (depth < 2)
            find(display, children[i], name, depth + 1, best);
    }
    if (children)
        XFree(children);
}

// Grabs screen rectangles through shared memory when the server offers it (no
// copy through the socket at 50 Hz), else with a plain XGetImage.
class Grabber
{
public:
    explicit Grabber(Display* display) : m_display(display) { m_shm = XShmQueryExtension(display); }
    ~Grabber() { release(); }

    // The image of the root window's rectangle, owned by the grabber.
    XImage* grab(int x, int y, int width, int height)
    {
        Window root = DefaultRootWindow(m_display);
        // Each plain grab allocates a new image, so the previous one is freed first. On both paths
        // the returned pointer is good only until the next grab.
        if (!m_shm) {
            if (m_image)
                XDestroyImage(m_image);
            m_image = XGetImage(m_display, root, x, y, width, height, AllPlanes, ZPixmap);
            return m_image;
        }
        // The segment is reused while the size stays the same; another size needs a new one.
        if (!m_image || m_image->width != width || m_image->height != height) {
            release();
            Screen* screen = DefaultScreenOfDisplay(m_display);
            // The image is created without pixel memory, because the segment's size depends on the
            // bytes_per_line that Xlib works out, padding included.
            m_image = XShmCreateImage(m_display, DefaultVisualOfScreen(screen),
                                      DefaultDepthOfScreen(screen), ZPixmap, nullptr, &m_info,
                                      width, height);
            m_info.shmid =
                shmget(IPC_PRIVATE, m_image->bytes_per_line * m_image->height, IPC_CREAT | 0600);
            // Without a segment the grabber gives up shared memory for good. The half-made image
            // is released first, then the repeated call takes the plain path, so it recurses once
            // at most.
            if (m_info.shmid < 0) {
                release();
                m_shm = false;
                return grab(x, y, width, height);
            }
            // Xlib and the server must both use this one block, so the address goes into the image
            // as well as the segment info.
            m_info.shmaddr = m_image->data = static_cast<char*>(shmat(m_info.shmid, nullptr, 0));
            m_info.readOnly = False;
            XShmAttach(m_display, &m_info);
            // Marked for removal now: it goes when both sides detach, even on a crash.
            shmctl(m_info.shmid, IPC_RMID, nullptr);
            m_attached = true;
        }
        // A failed grab gives null but keeps the segment for the next try.
        return XShmGetImage(m_display, root, m_image, x, y, AllPlanes) ? m_image : nullptr;
    }

private:
    // Resets what it frees, so it can be called again at any time, also with nothing allocated.
    void release()
    {
        if (m_attached) {
            XShmDetach(m_display, &m_info);
            // Waits until the server has handled the detach before the memory is unmapped on this
            // side.
            XSync(m_display, False);
            shmdt(m_info.shmaddr);
            m_attached = false;
        }
        // For a shared image this frees just the structure, which is why the segment is detached
        // separately above. For a plain image it frees the pixels too.
        if (m_image)
            XDestroyImage(m_image);
        m_image = nullptr;
    }

    Display* m_display;
    bool m_shm = false;
    bool m_attached = false;
    // A member and not a local, because the shared image keeps a pointer to it for as long as it
    // lives.
    XShmSegmentInfo m_info{};
    XImage* m_image = nullptr;
};

// What one grab says: its mean brightness, whether it is one colour, and a
// fingerprint of every pixel to tell a change.
struct Look
{
    double brightness = 0;
    bool uniform = true;
    uint64_t fingerprint = 0;
};

// The number of zero bits below a colour mask: 0xff0000 gives 16. The test for a zero mask keeps
// the loop from running forever.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Reads the pixels once for all three results. False means that they aren't 32 bits wide, and out
// is then left untouched.
bool look(const XImage* image, Look& out)
{
    if (image->bits_per_pixel != 32)
        return false;
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask),
              bs = shiftOf(image->blue_mask);
    uint64_t sum = 0;
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    // The top byte isn't part of the colour and may hold anything, so it is masked off here and
    // for each pixel.
    const uint32_t first = *reinterpret_cast<const uint32_t*>(image->data) & 0xffffff;
    bool uniform = true;
    for (int y = 0; y < image->height; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) {
            const uint32_t pixel = row[x] & 0xffffff;
            uniform = uniform && pixel == first;
            // Brightness weights in thousandths, which add up to 1000, so the sum stays in
            // integers until the division at the end. A pure red screen gives 299 * 255 / 1000,
            // about 76.
            sum += 299 * ((pixel >> rs) & 0xff) + 587 * ((pixel >> gs) & 0xff) +
                   114 * ((pixel >> bs) & 0xff);
            // Each pixel is mixed in order, so the same colours in other places give another
            // value. Equal fingerprints are taken as an unchanged picture.
            hash = (hash ^ pixel) * 1099511628211ull;
        }
    }
    const double pixels = static_cast<double>(image->width) * image->height;
    out.brightness = pixels > 0 ? sum / 1000.0 / pixels : 0;
    out.uniform = uniform;
    out.fingerprint = hash;
    return true;
}

// A window may go between listing it and asking for its attributes; that ends
// this poll's search for it, not the program.
int ignoreError(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the program. This one is installed for the whole process,
    // so other failed requests, such as a grab, also just return to their caller.
    return 0;
}

// Writes to stderr so that stdout carries only events, and returns the exit status for main to
// pass on.
int fail(const char* message)
{
    std::fprintf(stderr, "nerlo-screenwatch: %s\n", message);
    return 1;
}

} // namespace

// Polls until a signal or the timeout. Each round finds the window, reports its coming or going,
// checks the whole of it until it is drawn, then judges the rectangle and prints what changed
// since the round before.
int main(int argc, char** argv)
{
    // Line buffering sends each event out as it happens, even into a pipe, where output would
    // otherwise wait for a full buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!parse(argc, argv, options))
        return fail("bad arguments (see --help)");
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return fail("cannot open the display in DISPLAY");
    XSetErrorHandler(ignoreError);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    // Detached from the server before the connection closes.
    auto grabberOwner = std::make_unique<Grabber>(display);
    Grabber& grabber = *grabberOwner;
    const long long started = epochMs();
    // Microseconds between polls: 50 Hz gives 20000.
    const long intervalUs = static_cast<long>(1e6 / options.hz);
    // What has been reported for the window so far. picture stays set until the window goes,
    // whereas dark follows the latest grab.
    bool mapped = false, drawn = false, picture = false, frozen = false, dark = false;
    // 0 means that no grab has been judged since the window appeared.
    long long lastChange = 0;
    uint64_t lastFingerprint = 0;
    while (!stopping) {
        const long long now = epochMs();
        if (options.timeoutS > 0 && now - started > options.timeoutS * 1000)
            break;
        Place place;
        if (options.name.empty()) {
            Screen* screen = DefaultScreenOfDisplay(display);
            place = {DefaultRootWindow(display), 0, 0, WidthOfScreen(screen),
                     HeightOfScreen(screen)};
        } else {
            // Searched again in every poll, so a window that moves, is resized or is replaced by a
            // larger match is followed.
            find(display, DefaultRootWindow(display), options.name, 0, place);
        }
        if (place.window == None) {
            if (mapped)
                std::printf("gone %lld\n", epochMs());
            // Everything starts over, so a window that comes back is reported as mapped, drawn and
            // showing a picture once more.
            mapped = drawn = picture = frozen = dark = false;
            lastChange = 0;
        } else {
            if (!mapped)
                std::printf("mapped %lld %dx%d+%d+%d\n", epochMs(), place.width, place.height,
                            place.x, place.y);
            mapped = true;
            Look whole, part;
            // The whole window is grabbed only until it has been seen drawn; later polls read just
            // the rectangle.
            if (!drawn) {
                Screen* screen = DefaultScreenOfDisplay(display);
                // Cuts the window to the screen, since pixels outside can't be grabbed. A window
                // at x = -50 and 200 wide is read from 0 with a width of 150.
                const int x = std::max(0, place.x), y = std::max(0, place.y);
                XImage* image =
                    grabber.grab(x, y, std::min(place.x + place.width, WidthOfScreen(screen)) - x,
                                 std::min(place.y + place.height, HeightOfScreen(screen)) - y);
                // A failed grab is simply tried again in the next poll; only an unreadable pixel
                // format ends the program.
                if (image && !look(image, whole))
                    return fail("the screen is not 24/32-bit TrueColor");
                if (image && !whole.uniform) {
                    drawn = true;
                    std::printf("drawn %lld\n", epochMs());
                }
            }
            // Only what is on the screen can be read.
            Screen* screen = DefaultScreenOfDisplay(display);
            const int x = std::max(0, place.x + options.rect[0].resolve(place.width));
            const int y = std::max(0, place.y + options.rect[1].resolve(place.height));
            // The smallest of three: the width asked for, what is left of the window and what is
            // left of the screen. A rectangle starting at 50% with a width of 100%, in an
            // 800-pixel window at x = 100 on a 1920-pixel screen, gives the least of 800, 400 and
            // 1420.
            const int w = std::min({options.rect[2].resolve(place.width), place.x + place.width - x,
                                    WidthOfScreen(screen) - x});
            const int h = std::min({options.rect[3].resolve(place.height),
                                    place.y + place.height - y, HeightOfScreen(screen) - y});
            // With an empty rectangle or a failed grab nothing is judged, and the state stays as
            // it was.
            XImage* image = w > 0 && h > 0 ? grabber.grab(x, y, w, h) : nullptr;
            if (image && look(image, part)) {
                // One time for all events of this grab, taken once the pixels have been read.
                const long long seen = epochMs();
                if (!picture && part.brightness > options.dark) {
                    picture = true;
                    std::printf("picture %lld\n", seen);
                }
                const bool isDark = part.brightness <= options.dark;
                if (picture && isDark && !dark)
                    std::printf("dark %lld\n", seen);
                dark = isDark;
                // The first grab starts the clock, and after that only a changed picture that
                // isn't dark restarts it. With --frozen 300, a last change at 1000 and a still
                // grab at 1300 print "frozen 1000"; a change at 1500 then prints "moves 1500 500".
                if (lastChange == 0 || (part.fingerprint != lastFingerprint && !isDark)) {
                    // So a "moves" line always has a "frozen" line before it.
                    if (frozen)
                        std::printf("moves %lld %lld\n", seen, seen - lastChange);
                    frozen = false;
                    lastChange = seen;
                } else if (picture && !frozen && seen - lastChange >= options.frozenMs) {
                    frozen = true;
                    std::printf("frozen %lld\n", lastChange);
                }
                // Updated for dark grabs too, so the same picture returning after a black spell
                // differs from the last grab and counts as a change.
                lastFingerprint = part.fingerprint;
            }
        }
        // A poll lasts as long as it lasts; the next starts one interval after this one.
        const long long spent = (epochMs() - now) * 1000;
        // A poll that overran its interval is followed by the next one at once, and missed polls
        // aren't made up.
        if (spent < intervalUs) {
            timespec pause{0, (intervalUs - spent) * 1000};
            // When a signal interrupts the sleep, nanosleep stores the time left in pause, so the
            // loop sleeps on for just that long unless it was asked to stop.
            while (nanosleep(&pause, &pause) == -1 && errno == EINTR && !stopping) {
            }
        }
    }
    grabberOwner.reset();
    XCloseDisplay(display);
    return 0;
}

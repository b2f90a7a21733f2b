/*
 * Runs a private Xvfb X server for end-to-end tests, finds a process's windows on it, grabs and
 * saves their pixels, and drives keyboard and mouse through xdotool child processes. Process wraps
 * fork and execve, reaps the child with waitpid, and kills it in its destructor. Desktop::Start
 * has to succeed before the other Desktop methods, since they use the display it opens and its
 * name. Every wait goes through WaitFor, which polls a condition every 20 ms until it holds or a
 * limit passes.
 */
#include "tests/e2e/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace qlm::e2e {

namespace {

// The display is held as void*, and this casts it back to Xlib's type.
Display* Dpy(void* d) {
  return static_cast<Display*>(d);
}

// The manager's windows come and go while the test looks at them: a window
// that went between listing and looking raises BadWindow, which Xlib's
// default handler answers by ending the test program. The look just fails.
int IgnoreError(Display*, XErrorEvent*) {
  // Returning 0 lets the failing Xlib call simply report failure to its caller.
  return 0;
}

// The pointers point into texts, so texts must outlive the result. The trailing null ends the
// list, as execve expects.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void Exec(const std::vector<char*>& argv, const std::vector<char*>& envp,
                       const char* out, const char* err) {
  // dup2 makes a descriptor without close-on-exec, so fd 1 survives execve while the opened one
  // closes. If open fails, the child keeps the parent's stdout.
  if (out != nullptr) {
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::dup2(fd, 1);
  }
  if (err != nullptr) {
    const int fd = ::open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
  }
  // The child reads /dev/null, never the test runner's own input.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, 0);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// Reads up to 1024 32-bit units of the property. Format 8 comes back as text, and format 32 as the
// first item in decimal (a _NET_WM_PID of 4242 gives "4242"). Any other format, or a failed read,
// gives an empty string.
std::string Property(Display* d, ::Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(d, name, False);
  if (XGetWindowProperty(d, w, atom, 0, 1024, False, type, &actual, &format, &items, &after,
                         &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::string text;
  if (format == 8) text.assign(reinterpret_cast<char*>(data), items);
  if (format == 32 && items > 0) text = std::to_string(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return text;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a zero limit.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Empty PATH entries are skipped rather than meaning the current folder. With "/a::/b", /a is
// tried, then /b. The <= bound still visits the part after a trailing colon. If no executable is
// found, the result is empty.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// ---------------------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& out,
                 const std::string& err) {
  // A copy is needed because CStrings takes mutable strings. args and vars stay alive past fork,
  // so the child's pointers are still valid.
  std::vector<std::string> args = argv;
  std::vector<std::string> vars;
  for (const auto& [key, value] : env) vars.push_back(key + "=" + value);
  const std::vector<char*> cArgs = CStrings(args);
  const std::vector<char*> cVars = CStrings(vars);
  // A failed fork leaves pid_ at -1, which Running, Wait and Kill treat as no process.
  pid_ = ::fork();
  if (pid_ == 0)
    Exec(cArgs, cVars, out.empty() ? nullptr : out.c_str(), err.empty() ? nullptr : err.c_str());
}

Process::~Process() {
  Kill();
}

// Setting other.pid_ to -1 stops the moved-from object's destructor from killing the child.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Any child this object already owns is killed before it takes over the other one.
    Kill();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

// status_ is set once the child is reaped, so waitpid is never called again for it. A signal gives
// 128 plus its number (SIGKILL gives 137), and a waitpid error gives -1.
bool Process::Running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  status_ = r == pid_ ? (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status)) : -1;
  return false;
}

// Polls Running until the child is reaped or the limit passes, and then returns whatever status_
// holds.
std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  WaitFor([this] { return !Running(); }, limit);
  return status_;
}

// After SIGKILL the child is waited for, so it is reaped and not left as a zombie.
void Process::Kill() {
  if (pid_ > 0 && Running()) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

// ---------------------------------------------------------------------------

Desktop::~Desktop() {
  // The connection is closed before the server it talks to is killed.
  if (display_ != nullptr) XCloseDisplay(Dpy(display_));
  server_.Kill();
}

bool Desktop::Start(int width, int height, std::string& error) {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) {
    error = "Xvfb is not installed";
    return false;
  }
  // Xvfb picks a free display itself and writes its number on the pipe once
  // it accepts clients.
  int fds[2];
  if (::pipe(fds) != 0) {
    error = "no pipe";
    return false;
  }
  // A 24-bit screen of the given size. With -noreset the server keeps running when its last client
  // disconnects.
  std::vector<std::string> args = {
      xvfb,        "-displayfd", std::to_string(fds[1]),
      "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten", "tcp",        "-dpi",
      "96",        "-noreset"};
  // The child gets only PATH in its environment, and both of its output streams are discarded.
  server_ = Process(args, {{"PATH", "/usr/bin:/bin"}}, "/dev/null", "/dev/null");
  ::close(fds[1]);
  // The parent closed its write end first, so if Xvfb exits without writing, read sees end of file
  // and number stays empty.
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not start";
    return false;
  }
  // For example, "1" read from the pipe becomes display ":1".
  name_ = ":" + number;
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) {
    error = "cannot open display " + name_;
    return false;
  }
  // The handler is installed for the whole process, and it is in place only after the display has
  // opened.
  XSetErrorHandler(IgnoreError);
  return true;
}

// Looks only at the root window's direct children that are viewable and whose _NET_WM_PID equals
// pid. The title is read from _NET_WM_NAME as UTF-8, or from WM_NAME when that is empty.
std::vector<Window> Desktop::Windows(pid_t pid) {
  Display* d = Dpy(display_);
  std::vector<Window> out;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (Property(d, children[i], "_NET_WM_PID", XA_CARDINAL) != std::to_string(pid)) continue;
    std::string title = Property(d, children[i], "_NET_WM_NAME", utf8);
    if (title.empty()) title = Property(d, children[i], "WM_NAME", XA_STRING);
    out.push_back({children[i], title, QRect(a.x, a.y, a.width, a.height)});
  }
  if (children != nullptr) XFree(children);
  return out;
}

// The title matches as a substring, and the first matching window in root order is returned.
std::optional<Window> Desktop::WaitForWindow(pid_t pid, const std::string& title,
                                             std::chrono::milliseconds limit) {
  std::optional<Window> found;
  WaitFor(
      [&] {
        for (const Window& w : Windows(pid)) {
          if (w.title.find(title) != std::string::npos) {
            found = w;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

bool Desktop::WaitUntilGone(const Window& window, std::chrono::milliseconds limit) {
  Display* d = Dpy(display_);
  return WaitFor(
      [&] {
        XWindowAttributes a;
        // A window that no longer exists fails the look: it is gone.
        const Status ok = XGetWindowAttributes(d, window.id, &a);
        return !ok || a.map_state != IsViewable;
      },
      limit);
}

// Each pixel is forced opaque. A failed XGetImage, for example for a rectangle partly off the
// screen, gives a null image.
QImage Desktop::Grab(const QRect& rect) {
  Display* d = Dpy(display_);
  XImage* image = XGetImage(d, DefaultRootWindow(d), rect.x(), rect.y(), rect.width(),
                            rect.height(), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  QImage out(rect.width(), rect.height(), QImage::Format_RGB32);
  for (int y = 0; y < rect.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < rect.width(); ++x) line[x] = 0xFF000000u | XGetPixel(image, x, y);
  }
  XDestroyImage(image);
  return out;
}

// Grabs the window 50 ms apart until two grabs in a row are equal. After 5 seconds it returns the
// latest grab, settled or not.
QImage Desktop::GrabSettled(const Window& window) {
  QImage last = Grab(window.rect);
  WaitFor(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QImage now = Grab(window.rect);
        const bool same = now == last;
        last = std::move(now);
        return same;
      },
      std::chrono::seconds(5));
  return last;
}

// Returns the path on success, or an empty string if the image could not be saved.
std::string Desktop::Screenshot(const Window& window, const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return GrabSettled(window).save(QString::fromStdString(path)) ? path : std::string();
}

void Desktop::Xdotool(const std::vector<std::string>& args) {
  // The lookup happens once per program. If xdotool is missing, execve fails and the child exits
  // with 127.
  static const std::string program = FindProgram("xdotool");
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // DISPLAY is the only variable, so xdotool talks to this desktop's server.
  Process run(argv, {{"DISPLAY", name_}}, "/dev/null", "/dev/null");
  run.Wait(std::chrono::seconds(10));
}

// For example, modifiers {"ctrl"} give "keydown ctrl mousemove --sync x y click 1 keyup ctrl", so
// the modifier is held through the click.
void Desktop::Click(int x, int y, const std::vector<std::string>& modifiers) {
  std::vector<std::string> args;
  for (const std::string& m : modifiers) args.insert(args.end(), {"keydown", m});
  args.insert(args.end(),
              {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  for (const std::string& m : modifiers) args.insert(args.end(), {"keyup", m});
  Xdotool(args);
}

void Desktop::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"key", "--delay", "30"};
  args.insert(args.end(), keys.begin(), keys.end());
  Xdotool(args);
}

void Desktop::Type(const std::string& text) {
  Xdotool({"type", "--delay", "20", text});
}

void Desktop::Focus(const Window& window) {
  Xdotool({"windowfocus", "--sync", std::to_string(window.id)});
}

// Sends WM_DELETE_WINDOW as a window manager would. The program decides what to do with it, so the
// window may stay open.
void Desktop::Close(const Window& window) {
  Display* d = Dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window.id, False, NoEventMask, &event);
  XFlush(d);
}

}  // namespace qlm::e2e

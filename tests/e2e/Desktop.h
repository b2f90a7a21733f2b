#pragma once

#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What a person at the screen has: an X server of its own (Xvfb), the
// keyboard and the mouse (xdotool, through the XTEST extension, so the
// program sees real input events), and their eyes (pictures of the screen).
// No window manager runs; what it would do for the user (closing a window
// from its title bar, giving a window the keyboard) is done the way a window
// manager does it.
namespace qlm::e2e {

using Clock = std::chrono::steady_clock;

// Waits until `condition` holds, looking every 20 ms, at most `limit`.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

// A program started with an environment of its own; standard output and
// error go to files. Killed when dropped, if it still runs.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& out, const std::string& err);
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;

  pid_t Pid() const { return pid_; }
  bool Running();
  // The exit status (128 + signal when killed by one), or nullopt when it
  // still runs at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The first program of `names` found on PATH, or empty.
std::string FindProgram(const std::string& name);

struct Window {
  unsigned long id = 0;
  std::string title;
  QRect rect;  // on the screen, in screen pixels
};

class Desktop {
 public:
  Desktop() = default;
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Starts an X server with one screen of the size given; false with
  // `error` set when it could not.
  bool Start(int width, int height, std::string& error);
  const std::string& DisplayName() const { return name_; }

  // The program's top-level windows that are on the screen, oldest first.
  std::vector<Window> Windows(pid_t pid);
  // The first of them whose title contains `title`, once it is there.
  std::optional<Window> WaitForWindow(pid_t pid, const std::string& title,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool WaitUntilGone(const Window& window,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

  // A picture of the screen's rectangle `rect`.
  QImage Grab(const QRect& rect);
  // The window as it is, once two looks 50 ms apart agree (it has painted).
  QImage GrabSettled(const Window& window);
  // Saves the settled picture of `window`; returns its path.
  std::string Screenshot(const Window& window, const std::string& path);

  // Mouse and keyboard, through xdotool: a left click at a point of the
  // screen with the modifier keys named held ("ctrl", "shift"), keys by
  // xdotool's names ("Tab", "space", "Return", "ctrl+a"), and text typed.
  void Click(int x, int y, const std::vector<std::string>& modifiers = {});
  void Keys(const std::vector<std::string>& keys);
  void Type(const std::string& text);
  // Gives `window` the keyboard, as a window manager does when the user
  // clicks on its title bar.
  void Focus(const Window& window);
  // Asks the window to close, as a window manager's close button does
  // (WM_DELETE_WINDOW).
  void Close(const Window& window);

 private:
  void Xdotool(const std::vector<std::string>& args);

  Process server_;
  std::string name_;
  void* display_ = nullptr;  // Display*
};

}  // namespace qlm::e2e

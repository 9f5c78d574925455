#pragma once
// A private X server for tests: Xvfb on a display it picks itself, stopped
// when the object goes. Tests that need a display skip when Xvfb is absent.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace lh::patchfetch::testing {

class XvfbDisplay {
 public:
  // Starts Xvfb and waits (bounded) until it serves; started() says whether
  // it did.
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool started() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A window manager (openbox) on a display, so windows get frames and title
// bars as on a desktop; stopped when the object goes.
class WindowManager {
 public:
  // Starts openbox and waits (bounded) until it manages the screen;
  // started() says whether it did.
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};
// Where the frame a window manager put around `window` lies on the screen;
// nullopt while the window has no frame (it is still a child of the root).
std::optional<ScreenRect> frame_of(const std::string& display, xcb_window_t window);

// A top-level window with the given WM_CLASS on a display, as another
// program would show it; optionally inside a frame window, as a window
// manager reparents it. Gone when the object goes (or at close()).
class X11Window {
 public:
  X11Window(const std::string& display, const std::string& instance, const std::string& window_class,
            bool framed = false);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;
  void close();

 private:
  void round_trip();
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0, frame_ = 0;
};

}  // namespace lh::patchfetch::testing

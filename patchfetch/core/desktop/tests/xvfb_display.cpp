#include "patchfetch/core/desktop/tests/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace lh::patchfetch::testing {

namespace {

// Starts `args` (the program found on PATH) with its output thrown away;
// with `display`, DISPLAY names it; with `fd3`, the program gets it as
// descriptor 3. Returns -1 when it cannot be started.
pid_t start_quiet(std::vector<std::string> args, const std::string& display = "", int fd3 = -1) {
  std::vector<std::string> environment;
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  for (char** entry = environ; *entry; ++entry)
    if (display.empty() || std::strncmp(*entry, "DISPLAY=", 8) != 0) environment.emplace_back(*entry);
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  // -displayfd: Xvfb picks a free display itself and writes its number once
  // it accepts clients, so there is no guessing and no race on a number.
  // -noreset: by default the server resets when its last client leaves and
  // refuses connections meanwhile.
  pid_ = start_quiet({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, "",
                     pipe_fds[1]);
  close(pipe_fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd wait_for{pipe_fds[0], POLLIN, 0};
    if (poll(&wait_for, 1, 200) <= 0) continue;
    char c;
    if (read(pipe_fds[0], &c, 1) != 1) break;  // Xvfb ended without a display
    if (c == '\n') break;
    number += c;
  }
  close(pipe_fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() { stop(pid_); }

namespace {

// A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root.
bool managed(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool found = false;
  if (!xcb_connection_has_error(connection)) {
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      found = property && xcb_get_property_value_length(property) > 0;
      free(property);
    }
    free(atom);
  }
  xcb_disconnect(connection);
  return found;
}

}  // namespace

std::optional<ScreenRect> frame_of(const std::string& display, xcb_window_t window) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  std::optional<ScreenRect> frame;
  if (!xcb_connection_has_error(connection)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_window_t top = window;
    for (;;) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr);
      const xcb_window_t parent = tree ? tree->parent : root;
      free(tree);
      if (!tree || parent == root) break;
      top = parent;
    }
    if (top != window) {
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr);
      if (geometry) frame = ScreenRect{geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                                       geometry->height + 2 * geometry->border_width};
      free(geometry);
    }
  }
  xcb_disconnect(connection);
  return frame;
}

WindowManager::WindowManager(const std::string& display) {
  pid_ = start_quiet({"openbox", "--sm-disable"}, display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pid_ > 0 && !(started_ = managed(display)) && std::chrono::steady_clock::now() < deadline)
    usleep(20 * 1000);
}

WindowManager::~WindowManager() { stop(pid_); }

X11Window::X11Window(const std::string& display, const std::string& instance, const std::string& window_class,
                     bool framed) {
  connection_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot reach display " + display);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  xcb_window_t parent = screen->root;
  if (framed) {
    parent = frame_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 320, 240, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, parent);
  }
  window_ = xcb_generate_id(connection_);
  const xcb_window_t window = window_;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  std::string value = instance + '\0' + window_class + '\0';
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(value.size()), value.data());
  xcb_map_window(connection_, window);
  round_trip();
}

// After a round trip the server has carried out every request sent before.
void X11Window::round_trip() {
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void X11Window::close() {
  if (!connection_) return;
  // Destroyed before the connection goes, so the window is gone when close()
  // returns and not whenever the server notices the closed connection.
  xcb_destroy_window(connection_, frame_ ? frame_ : window_);
  round_trip();
  xcb_disconnect(connection_);
  connection_ = nullptr;
}

X11Window::~X11Window() { close(); }

}  // namespace lh::patchfetch::testing

#include "patchfetch/core/desktop/window_search.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace lh::patchfetch {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
  });
}

// WM_CLASS holds two NUL-terminated texts: the instance name, then the class.
bool has_class(const xcb_get_property_reply_t* reply, std::string_view wanted) {
  if (!reply || reply->format != 8) return false;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
  const std::string_view value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  const auto end_of_instance = value.find('\0');
  if (end_of_instance == std::string_view::npos) return false;
  std::string_view window_class = value.substr(end_of_instance + 1);
  if (const auto end = window_class.find('\0'); end != std::string_view::npos) window_class = window_class.substr(0, end);
  return equal_ignoring_case(window_class, wanted);
}

// Breadth-first over the tree, one level at a time, so each level costs two
// round trips (all tree queries, then all property reads) however wide it is.
bool tree_holds_class(xcb_connection_t* connection, std::string_view wanted) {
  std::vector<xcb_window_t> level;
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem; xcb_screen_next(&screens))
    level.push_back(screens.data->root);
  while (!level.empty()) {
    std::vector<xcb_get_property_cookie_t> classes;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (xcb_window_t window : level) {
      classes.push_back(xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
      trees.push_back(xcb_query_tree(connection, window));
    }
    bool found = false;
    for (auto cookie : classes) {
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
      found = found || has_class(reply.get(), wanted);
    }
    std::vector<xcb_window_t> next;
    for (auto cookie : trees) {
      // A window closed since the last level answers with an error: skip it.
      Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection, cookie, nullptr));
      if (!reply) continue;
      const xcb_window_t* children = xcb_query_tree_children(reply.get());
      next.insert(next.end(), children, children + xcb_query_tree_children_length(reply.get()));
    }
    if (found) return true;
    level = std::move(next);
  }
  return false;
}

}  // namespace

bool window_of_class_exists(std::string_view window_class, const char* display) {
  if (display && !*display) display = nullptr;
  if (!display && !std::getenv("DISPLAY")) return false;
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  // A failed connection is still an object that must be released.
  const bool found = !xcb_connection_has_error(connection) && tree_holds_class(connection, window_class);
  xcb_disconnect(connection);
  return found;
}

bool window_of_class_exists(std::string_view window_class) { return window_of_class_exists(window_class, nullptr); }

}  // namespace lh::patchfetch

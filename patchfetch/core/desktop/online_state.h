#pragma once
// Whether the computer is online: it has a default route. There is no
// connection manager to ask on a plain machine, and a default route is what
// the system's own "connected" answer comes down to.

#include <string_view>

namespace lh::patchfetch {

// True when PATCHFETCH_ONLINE is "1"; false when it is "0"; otherwise
// whether /proc/net/route or /proc/net/ipv6_route holds a default route.
bool computer_is_online();

// A table in the form of /proc/net/route (header line, then Iface,
// Destination, Gateway, Flags, ... in hexadecimal) holds a usable route to
// 0.0.0.0/0.
bool has_ipv4_default_route(std::string_view route_table);
// A table in the form of /proc/net/ipv6_route holds a usable route to ::/0
// (the kernel's own "unreachable" entries on lo do not count).
bool has_ipv6_default_route(std::string_view route_table);

}  // namespace lh::patchfetch

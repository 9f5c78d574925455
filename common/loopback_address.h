#pragma once
// Whether an address stays on this machine: the host refuses plain HTTP on
// any other, and its client refuses to send credentials in the clear to one.
#include <string>

namespace lh {

// True for an IPv4 address in 127.0.0.0/8 or the IPv6 loopback ::1, given as
// text without brackets; false for anything else, names included.
bool is_loopback_address(const std::string& address);

}  // namespace lh

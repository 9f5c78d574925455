#pragma once
// Ports on 127.0.0.1 for the servers a test starts itself.

namespace lh::testsupport {

// A port no socket holds at the moment of asking (the kernel's pick).
int free_loopback_port();
// A socket connected to the port, for the caller to close; -1 when nothing
// accepts connections there.
int connect_loopback(int port);
// True when something accepts connections on the port.
bool loopback_port_answers(int port);

}  // namespace lh::testsupport

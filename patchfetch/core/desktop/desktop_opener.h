#pragma once
// Handing an address (a web address or a file) to the desktop, which opens
// it with the program the user has chosen for it.

#include <functional>
#include <string>

namespace lh::patchfetch {

// Opens `address`; true when the opener could be started. The upgrader does
// not watch what the opened program does. Callers take it as a value so
// tests can see the address instead of starting a browser.
using DesktopOpener = std::function<bool(const std::string& address)>;

// Starts `xdg-open ADDRESS` (no shell; the address is one argument) and
// returns at once; the opener's exit is collected in the background. An
// empty address, or one beginning with "-" (the opener would read it as an
// option), is refused.
bool open_with_desktop(const std::string& address);

}  // namespace lh::patchfetch

/*
 * Answers whether a default route exists by reading the kernel's two routing tables as text. Each
 * table is split into rows of words, and a row counts only if it covers all addresses and its
 * flags and device pass `usable`. The parsers take the table as an argument, so they work on any
 * text of that form.
 */
#include "patchfetch/core/desktop/online_state.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lh::patchfetch {
namespace {

constexpr unsigned long route_up = 0x0001;      // RTF_UP
constexpr unsigned long route_reject = 0x0200;  // RTF_REJECT

std::vector<std::vector<std::string>> rows_of(std::string_view table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines{std::string(table)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// The whole word must be hexadecimal. This also drops the IPv4 header row: "Destination" starts
// with the digits "De" but stops at "s".
bool hex_value(const std::string& text, unsigned long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, 16);
  return *end == '\0';
}

// Flags 0003 pass; 0201 is up but rejects its traffic, so it fails.
bool usable(const std::string& device, const std::string& flags_text) {
  unsigned long flags = 0;
  return device != "lo" && hex_value(flags_text, flags) && (flags & route_up) && !(flags & route_reject);
}

// A file that cannot be opened gives an empty text, which counts as a table without routes.
std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool has_ipv4_default_route(std::string_view route_table) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
  for (const auto& row : rows_of(route_table)) {
    unsigned long destination = 1, mask = 1;
    if (row.size() >= 8 && hex_value(row[1], destination) && hex_value(row[7], mask) && destination == 0 &&
        mask == 0 && usable(row[0], row[3]))
      return true;
  }
  return false;
}

bool has_ipv6_default_route(std::string_view route_table) {
  // Columns: destination prefix-length source prefix-length next-hop metric
  // refcount use flags device
  for (const auto& row : rows_of(route_table)) {
    if (row.size() >= 10 && row[0] == std::string(32, '0') && row[1] == "00" && usable(row[9], row[8]))
      return true;
  }
  return false;
}

bool computer_is_online() {
  // Any value other than "1" or "0" falls through to the tables.
  if (const char* forced = std::getenv("PATCHFETCH_ONLINE")) {
    if (std::string_view(forced) == "1") return true;
    if (std::string_view(forced) == "0") return false;
  }
  return has_ipv4_default_route(read_file("/proc/net/route")) ||
         has_ipv6_default_route(read_file("/proc/net/ipv6_route"));
}

}  // namespace lh::patchfetch

#pragma once
// Page 0, the database definition page: version, code page, sort order,
// database key, creation date and password, most of it inside a region
// masked with a fixed RC4 key.

#include <cstdint>
#include <string>

#include "platform/jet/page_file.h"

namespace lh::jet {

constexpr std::uint16_t kSortGeneral = 0x0409;
constexpr std::uint16_t kCodePageGeneral = 1252;

struct HeaderInfo {
  std::uint8_t version = 1;  // 1 = Jet 4
  std::uint16_t code_page = kCodePageGeneral;
  std::uint16_t sort_order = kSortGeneral;
  std::uint32_t database_key = 0;
  double creation_date = 0;  // OLE date
  std::string password;      // UTF-8, empty when none
};

// Throws JetError when page 0 is not a Jet 4 database definition page.
HeaderInfo parse_header(const Page& page0);
// A page 0 for a new, unencrypted Jet 4 database without password.
Page build_header(std::uint16_t code_page, std::uint16_t sort_order, double creation_date);

}  // namespace lh::jet

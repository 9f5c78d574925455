/*
 * Checks the loopback test against a table of texts, with neighbouring ranges, a name and
 * malformed spellings among those rejected.
 */
#include "common/loopback_address.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

TEST(LoopbackAddress, OnlyAddressesThatStayOnThisMachine) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},  {"127.10.20.30", true}, {"::1", true},      {"0.0.0.0", false},
      {"10.0.0.1", false},  {"128.0.0.1", false},   {"::", false},      {"fe80::1", false},
      {"localhost", false}, {"", false},            {"127.0.0.1 ", false}, {"[::1]", false},
  };
  // Quotes in the failure message make the empty text and trailing space visible.
  for (const Case& c : cases) EXPECT_EQ(is_loopback_address(c.address), c.loopback) << '"' << c.address << '"';
}

}  // namespace
}  // namespace lh

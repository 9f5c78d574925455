/*
 * Checks status and exact output together, for command lines that must be answered and for those
 * that must be left alone.
 */
#include "platform/install/program_info.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lh::install {
namespace {

TEST(ProgramInfo, AnswersOnlyAFirstHelpOrVersionArgument) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<int> status;
    std::string out;
  };
  const Case cases[] = {
      {{"tool", "--help"}, 0, "usage: tool\n"},
      {{"tool", "--version"}, 0, std::string("tool ") + std::string(suite_version()) + "\n"},
      {{"tool"}, std::nullopt, ""},
      {{"tool", "file", "--help"}, std::nullopt, ""},
      {{"tool", "--helpme"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    // The help text is passed without a final newline, yet the expected output has one, so the
    // added newline is tested too.
    EXPECT_EQ(answer_help_or_version(static_cast<int>(c.argv.size()), c.argv.data(), "tool", "usage: tool", out),
              c.status);
    EXPECT_EQ(out.str(), c.out);
  }
}

TEST(ProgramInfo, VersionIsTheProjectVersion) {
  EXPECT_FALSE(suite_version().empty());
  // npos means that no character other than digits and dots was found; an empty text would pass as
  // well, hence the check above.
  EXPECT_EQ(std::string(suite_version()).find_first_not_of("0123456789."), std::string::npos);
}

}  // namespace
}  // namespace lh::install

#include "server/helpers/long_path.h"

#include <gtest/gtest.h>

#include "server/helpers/tests/packed_fixture.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

class GetLongPathTest : public testing::TempFolder {};

TEST_F(GetLongPathTest, GivesAnExistingPathAsItIsAndNothingForOneThatDoesNotResolve) {
  testing::WriteFile(dir_ / "Proj File.fdb", "x");
  fs::create_symlink("nowhere", dir_ / "dangling");
  EXPECT_EQ(GetLongPath(dir_ / "Proj File.fdb"), dir_ / "Proj File.fdb");
  EXPECT_EQ(GetLongPath(dir_), dir_);
  EXPECT_EQ(GetLongPath(dir_ / "missing.fdb"), fs::path());
  EXPECT_EQ(GetLongPath(dir_ / "dangling"), fs::path());
  EXPECT_EQ(GetLongPath(""), fs::path());
  // The text ends at a zero byte, as a path handed through a C buffer does.
  EXPECT_EQ(GetLongPath((dir_ / "Proj File.fdb").string() + std::string("\0junk", 5)), dir_ / "Proj File.fdb");
}

}  // namespace
}  // namespace lh

// Every reference file reads the same as with mdbtools and mdb-reader.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/tests/independent_readers.h"
#include "testsupport/reference_files.h"

namespace lh::jet {
namespace {

// A checkout without the reference folder lists one placeholder, whose
// tests report the folder missing.
std::vector<std::string> reference_files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(lh::testing::testdata("jet"), ec))
    if (e.path().extension() == ".mdb") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  if (out.empty()) out.push_back("missing");
  return out;
}

class ReferenceFile : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceFile, ReadsLikeBothIndependentReaders) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  auto diffs = testing::compare_with_readers(GetParam());
  for (const auto& d : diffs) ADD_FAILURE() << d;
}

// Files written by Access and by the Jet engine are sound by the check's
// rules, so a fault it reports in our files means a fault of ours.
TEST_P(ReferenceFile, PassesTheStructuralCheck) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  Database db = Database::open(GetParam(), Database::Access::ReadOnly);
  for (const auto& f : check_database(db)) ADD_FAILURE() << f;
  for (const auto& name : db.table_names(true)) db.read_all(name);  // system tables too, unknown column types included
}

INSTANTIATE_TEST_SUITE_P(Jet, ReferenceFile, ::testing::ValuesIn(reference_files()),
                         [](const auto& info) {
                           std::string n = std::filesystem::path(info.param).stem().string();
                           for (auto& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

std::string ref(const char* name) { return (lh::testing::testdata("jet") / name).string(); }

TEST(ReferenceFacts, HeaderOfChineseFile) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  Database db = Database::open(ref("nodeadodb-chinese-prc-users.mdb"), Database::Access::ReadOnly);
  EXPECT_EQ(db.header().sort_order, 0x0804);
  EXPECT_EQ(db.header().code_page, 936);
  auto rows = db.find("Users", "UserName", std::string("张三"));
  ASSERT_EQ(rows.size(), 1u);
  auto cols = db.columns("users");
  auto sex = std::find_if(cols.begin(), cols.end(), [](const Column& c) { return c.name == "UserSex"; });
  EXPECT_EQ(std::get<std::string>(rows[0].values[static_cast<std::size_t>(sex - cols.begin())]), "男");
}

TEST(ReferenceFacts, SystemTablesAreListedOnlyOnRequest) {
  LH_NEED_REFERENCE(lh::testing::testdata("jet"));
  Database db = Database::open(ref("jackcess-adox_jet4.mdb"), Database::Access::ReadOnly);
  EXPECT_TRUE(db.table_names().empty());
  auto all = db.table_names(true);
  EXPECT_EQ(all, (std::vector<std::string>{"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}));
  EXPECT_EQ(db.read_all("MSysACEs").size(), 16u);
}

}  // namespace
}  // namespace lh::jet

// Which free page an index page is put on. The allocator resumes its search
// where the last one stopped; these tests hold it to the plain rule it must
// keep giving: the lowest page the committed global map marks free that the
// change has not taken (or has taken and let go again), else a new page.

#include <gtest/gtest.h>

#include <vector>

#include "platform/jet/data_page.h"
#include "platform/jet/database.h"
#include "platform/jet/page_file.h"
#include "platform/jet/tests/temp_file.h"
#include "platform/jet/usage_map.h"

namespace lh::jet {
namespace {

constexpr RowLocation kGlobalMap{1, 0};

// The rule, by looking at every page.
std::uint32_t lowest_reusable(const PageFile& file, const Transaction& tx) {
  for (std::uint32_t n = kGlobalMap.page + 1; n < tx.base_count(); ++n)
    if (global_map_says_free(file, n) && global_map_says_free(tx, n)) return n;
  return tx.page_count();
}

enum class MapForm { Inline, Reference };

class UsageMapReuse : public ::testing::TestWithParam<MapForm> {};

TEST_P(UsageMapReuse, EachIndexPageIsTheLowestReusableOne) {
  testing::TempFolder tmp;
  Database db = Database::create(tmp.path("reuse.mdb"));
  PageFile& file = db.file();
  Transaction tx(file);
  if (GetParam() == MapForm::Reference) {
    // A reference map that marks no page free: every page is in use.
    replace_row(tx.edit(kGlobalMap.page), kGlobalMap.slot, empty_reference_map(), 0);
  }
  std::vector<std::uint32_t> made;
  for (int i = 0; i < 60; ++i) made.push_back(allocate_page(tx));
  tx.commit(false);
  // Free pages scattered through the file, in runs and alone.
  for (std::size_t i = 0; i < made.size(); ++i)
    if (i % 7 != 3 && i % 5 != 0) release_page(tx, made[i]);
  tx.commit(false);

  std::vector<std::uint32_t> taken;
  auto take = [&](int count) {
    for (int i = 0; i < count; ++i) {
      std::uint32_t expected = lowest_reusable(file, tx);
      std::uint32_t got = allocate_index_page(tx);
      ASSERT_EQ(got, expected) << "index page " << taken.size() << " of this change";
      taken.push_back(got);
    }
  };
  take(12);
  // Pages the change took and lets go are free to take again, the lowest
  // first, even behind where the search stopped.
  release_page(tx, taken[7]);
  release_page(tx, taken[2]);
  release_page(tx, taken[9]);
  take(4);
  // A page in use when the change began is not taken before the commit.
  release_page(tx, made[5]);
  take(40);  // past the last free page, on to new ones
  release_page(tx, taken[0]);
  take(2);
  // The same transaction after its commit searches the new committed map,
  // where the pages let go above are free.
  tx.commit(false);
  take(6);
  tx.commit(false);
}

INSTANTIATE_TEST_SUITE_P(Jet, UsageMapReuse, ::testing::Values(MapForm::Inline, MapForm::Reference),
                         [](const auto& info) { return info.param == MapForm::Inline ? "Inline" : "Reference"; });

}  // namespace
}  // namespace lh::jet

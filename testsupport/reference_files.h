#pragma once
// Where tests find the third-party reference files (real Jet databases, data
// packets, archives) and the independent reader scripts kept beside them.
// They live outside the repository, so a checkout without them still builds
// and runs every other test; the tests that need them skip with the reason,
// unless LH_REQUIRE_TESTDATA=1 (as in CI) turns a missing file into a failure.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lh::testing {

// The reference folder: $LH_TESTDATA, else the folder the build was
// configured with (LH_TESTDATA, by default ../shared/testdata). With a
// relative path, a file or folder inside it.
std::filesystem::path testdata(std::string_view relative = {});

// A reader script kept beside the reference folder (its sibling "tools").
std::filesystem::path reference_tool(std::string_view name);

// Why a reference file or folder cannot be used, or nothing when it can.
std::optional<std::string> missing_reference(const std::filesystem::path& path);

// LH_REQUIRE_TESTDATA=1: a missing reference fails instead of skipping.
bool reference_required();

}  // namespace lh::testing

// Skips the running test (fails it under LH_REQUIRE_TESTDATA=1) when PATH is
// not there. Use it first in every test that reads a reference file.
#define LH_NEED_REFERENCE(path)                                           \
  do {                                                                    \
    if (auto lh_missing_ = ::lh::testing::missing_reference(path)) {      \
      if (::lh::testing::reference_required()) FAIL() << *lh_missing_;    \
      GTEST_SKIP() << *lh_missing_;                                       \
    }                                                                     \
  } while (0)

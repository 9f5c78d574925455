#pragma once
// The helpers' test fixture: a temp folder per test, over the packed-file
// layout of packed_layout.h.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "server/helpers/tests/packed_layout.h"

namespace lh::testing {

class TempFolder : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lh_helpers_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Names in the folder other than the ones given.
  std::vector<std::string> Others(std::initializer_list<std::string> expected) const {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
    }
    return others;
  }

  std::filesystem::path dir_;
};

}  // namespace lh::testing

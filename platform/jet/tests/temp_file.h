/*
 * Names the folder after the running test and the process id, so test processes running side by
 * side don't share files.
 */
#pragma once
// A fresh path in a per-test temporary folder, removed with the folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lh::jet::testing {

class TempFolder {
public:
  TempFolder() {
    // Null outside a running test, so a TempFolder has to be made inside a test body.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterized tests contain slashes, which would otherwise make nested folders.
    for (auto& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("lh-jet-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~TempFolder() { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& file) const { return (dir_ / file).string(); }

private:
  std::filesystem::path dir_;
};

}  // namespace lh::jet::testing

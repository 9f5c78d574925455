/*
 * Locates reference files for tests from environment variables read anew on each call, with a
 * build-time default folder.
 */
#include "testsupport/reference_files.h"

#include <cstdlib>
#include <cstring>

namespace lh::testing {

std::filesystem::path testdata(std::string_view relative) {
  const char* env = std::getenv("LH_TESTDATA");
  std::filesystem::path root = env && *env ? env : LH_TESTDATA_DEFAULT;
  return relative.empty() ? root : root / relative;
}

std::filesystem::path reference_tool(std::string_view name) {
  // With the data in /ref/testdata, a script is looked for in /ref/tools.
  return testdata().lexically_normal().parent_path() / "tools" / name;
}

std::optional<std::string> missing_reference(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined is reported as
  // missing.
  if (std::filesystem::exists(path, ec)) return std::nullopt;
  return "reference file missing: " + path.string() + " (set LH_TESTDATA to the reference folder)";
}

bool reference_required() {
  const char* env = std::getenv("LH_REQUIRE_TESTDATA");
  return env && std::strcmp(env, "1") == 0;
}

}  // namespace lh::testing

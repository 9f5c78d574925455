#pragma once
// The answers every program of the suite gives to --help and --version: on
// standard output, exit status 0, before anything opens a display or a file.
#include <optional>
#include <ostream>
#include <string_view>

namespace lh::install {

// "NAME VERSION", the suite's one version.
std::string_view suite_version();

// When the first argument is --help or --version, writes the help text or
// the version line to `out` and answers 0; otherwise nothing.
std::optional<int> answer_help_or_version(int argc, const char* const* argv, std::string_view name,
                                          std::string_view help, std::ostream& out);

}  // namespace lh::install

/*
 * Answers a first argument of --help or --version and leaves any other command line to the caller,
 * who sees the difference in whether a status comes back.
 */
#include "platform/install/program_info.h"

#include "platform/install/system_folders.h"

namespace lh::install {

std::string_view suite_version() { return built_in::kVersion; }

std::optional<int> answer_help_or_version(int argc, const char* const* argv, std::string_view name,
                                          std::string_view help, std::ostream& out) {
  if (argc < 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--help") {
    out << help;
    // back() needs a non-empty text, so emptiness is tested first.
    if (!help.empty() && help.back() != '\n') out << '\n';
  } else if (arg == "--version") {
    out << name << ' ' << suite_version() << '\n';
  } else {
    return std::nullopt;
  }
  out.flush();
  return 0;
}

}  // namespace lh::install

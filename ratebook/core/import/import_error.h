#pragma once
// The one exception type of the import and its save: bad input and refused
// operations surface as ImportError whose message is the user-visible text
// (UTF-8) the window shows and the command line prints.

#include <stdexcept>
#include <string>
#include <vector>

namespace lh::ratebook {

class ImportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "“name”" with the Chinese quotation marks the messages use.
inline std::string in_quotes(const std::string& name) { return "“" + name + "”"; }

// "a、b、c", as the messages list names.
inline std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "、") + n;
  return out;
}

}  // namespace lh::ratebook

#pragma once
// The one exception type of the Jet engine: bad files, bad input and
// refused operations all surface as JetError with a message that names
// what was wrong and where.

#include <stdexcept>
#include <string>

namespace lh::jet {

class JetError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace lh::jet

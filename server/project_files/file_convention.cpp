#include "server/project_files/file_convention.h"

#include "platform/com/safecall.h"
#include "platform/text/encoding.h"
#include "server/messages.h"
#include "server/variant_args.h"

namespace lh::server {

std::string ErrorText(const std::exception& e) {
  try {
    return text::utf16_to_utf8(com::MessageToUtf16(e.what()));
  } catch (const text::EncodingError&) {
    return e.what();
  }
}

std::string RequireProjectFile(com::BSTR file_name) {
  std::string path = FileNameOf(file_name);
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec))
    throw std::runtime_error(std::string(Message(kNoDatabaseFile)));
  return path;
}

void ThrowOpenFileFailed(const std::exception& cause) {
  // The new error is of the ordinary kind: a failure code the cause carried
  // does not travel on.
  throw std::runtime_error(Format(kOpenFileFailed, ErrorText(cause)));
}

}  // namespace lh::server

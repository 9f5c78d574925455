#include "server/helpers/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <system_error>

#include "platform/install/install_layout.h"
#include "server/helpers/atomic_file.h"
#include "server/helpers/packed_stream.h"

namespace lh {
namespace {

constexpr char kPackedMark[] = {0x01, 0x03};

[[noreturn]] void ThrowReadError(const std::filesystem::path& file) {
  const int error = errno;
  // A file of the shared data folder: say which group may read it.
  const std::string hint = error == EACCES ? install::group_membership_hint(file) : "";
  throw std::system_error(error, std::generic_category(), "cannot read project file \"" + file.string() + "\"" + hint);
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowReadError(file);
  std::string bytes;
  struct stat info;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may change errno, so the read error is kept and put back for the message.
      int error = errno;
      ::close(fd);
      errno = error;
      ThrowReadError(file);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

void UnpackProjectFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return;
  std::string bytes = ReadWholeFile(file);
  if (bytes.size() < sizeof kPackedMark || bytes[0] != kPackedMark[0] || bytes[1] != kPackedMark[1]) return;

  std::span<char> packed(bytes.data() + sizeof kPackedMark, bytes.size() - sizeof kPackedMark);
  UnscrambleHeader(packed);
  std::string unpacked = InflateSizedStream(std::string_view(packed.data(), packed.size()));
  // Reached only after the whole stream has decoded; a damaged one throws earlier and the file
  // stays packed.
  ReplaceFileContent(file, unpacked);
}

}  // namespace lh

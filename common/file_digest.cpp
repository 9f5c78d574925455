#include "common/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace lh {
namespace {

// Large enough that system calls cost nothing next to hashing, small enough
// to stay in the second-level cache between the copy and the hash.
constexpr std::size_t kReadSize = 256 * 1024;

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& file) {
  throw std::system_error(errno, std::generic_category(),
                          std::string(what) + " \"" + file.string() + "\"");
}

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

}  // namespace

// Plain reads rather than a memory mapping: another program may shorten the
// file while it is hashed, and a mapping would then kill the process with
// SIGBUS where a read just returns fewer bytes.
Md5Digest Md5OfFile(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) ThrowFileError("cannot open", file);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kReadSize);
  Md5 md5;
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer.get(), kReadSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("cannot read", file);
    }
    if (got == 0) break;
    md5.Update(buffer.get(), static_cast<std::size_t>(got));
  }
  return md5.Finish();
}

std::string FileMd5Hex(const std::filesystem::path& file) {
  try {
    return Md5ToHex(Md5OfFile(file));
  } catch (const std::system_error&) {
    return Md5Hex("");
  }
}

}  // namespace lh

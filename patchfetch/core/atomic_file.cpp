#include "patchfetch/core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace lh::patchfetch {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what, const std::filesystem::path& file) {
  throw std::system_error(error, std::generic_category(), what + " \"" + file.string() + "\"");
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so the destructor will not close the descriptor a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write may accept fewer bytes than asked, so the loop continues from where it stopped; a call
// interrupted by a signal is repeated.
void write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& file) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "cannot write", file);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

// Writes through `fill` into a temporary beside `file`, then renames it into
// place; the temporary is removed on any failure.
template <typename Fill>
void replace_with(const std::filesystem::path& file, Fill fill) {
  std::filesystem::path folder = file.parent_path();
  // A bare name such as "a.ini" has no parent path; its folder is the current one.
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  // Beside the target because rename cannot move a file across file systems.
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) throw_errno(errno, "cannot create a file beside", file);
  std::filesystem::path temp(pattern);
  try {
    struct stat old {};
    mode_t mode = 0644;
    if (::stat(file.c_str(), &old) == 0) mode = old.st_mode & 07777;
    else {
      // The mask can only be read by setting it, hence the second call that puts it back. A mask
      // of 022 gives a new file mode 0644.
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    // mkostemp creates the file as 0600, which would otherwise become the mode of the replaced
    // file.
    if (::fchmod(fd.get(), mode) != 0) throw_errno(errno, "cannot set the mode of", temp);
    fill(fd.get(), temp);
    // Must come before the rename, or a crash could leave the new name on content that never
    // reached the disk.
    if (::fsync(fd.get()) != 0) throw_errno(errno, "cannot flush", temp);
    if (::close(fd.release()) != 0) throw_errno(errno, "cannot close", temp);
    if (::rename(temp.c_str(), file.c_str()) != 0) throw_errno(errno, "cannot replace", file);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  sync_folder(folder);
}

}  // namespace

void sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

void write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  replace_with(file, [&](int fd, const std::filesystem::path& temp) { write_all(fd, bytes.data(), bytes.size(), temp); });
}

}  // namespace lh::patchfetch

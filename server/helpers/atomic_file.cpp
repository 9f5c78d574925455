/*
 * Swaps a file's content through a temporary file in the same folder: create, copy mode and owner,
 * write, flush, close, rename, then flush the folder. The order matters, because the rename must
 * publish only bytes already on disk. A guard object owns the descriptor and the temporary name,
 * so an error at any step before the rename removes the temporary file and leaves the target
 * alone.
 */
#include "server/helpers/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lh {
namespace {

[[noreturn]] void ThrowFileError(int error, const std::string& what, const std::filesystem::path& file) {
  throw std::system_error(error, std::generic_category(), what + " \"" + file.string() + "\"");
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
  TemporaryFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Clears the descriptor even when close fails, so the destructor does not close the same number
  // again.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void Release() { path_.clear(); }

private:
  std::string path_;
  int fd_;
};

// write may take only part of the bytes, so the loop drops what was taken and goes on; an
// interrupted call is repeated.
void WriteAll(int fd, std::string_view content, const std::filesystem::path& file) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(errno, "cannot write the new content of", file);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Makes the rename itself durable. It has already taken effect for every
// reader, so a failure here is not reported as a failed replacement.
void SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void ReplaceFileContent(const std::filesystem::path& file, std::string_view content) {
  std::error_code ignored;
  // Resolves a symbolic link first, because rename would replace the link itself.
  std::filesystem::path target = std::filesystem::weakly_canonical(file, ignored);
  if (target.empty()) target = std::filesystem::absolute(file);

  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) ThrowFileError(errno, "cannot create a temporary file beside", target);
  TemporaryFile temporary(pattern, fd);

  struct stat original;
  if (::stat(target.c_str(), &original) == 0) {
    // The mask keeps the permission bits, with set-id and sticky, and drops the file type.
    if (::fchmod(fd, original.st_mode & 07777) != 0) ThrowFileError(errno, "cannot copy the permissions of", target);
    // Only a privileged process may give the file away; others keep their own.
    if (::fchown(fd, original.st_uid, original.st_gid) != 0 && errno != EPERM) {
      ThrowFileError(errno, "cannot copy the owner of", target);
    }
  }
  WriteAll(fd, content, target);
  if (::fsync(fd) != 0) ThrowFileError(errno, "cannot flush the new content of", target);
  if (temporary.Close() != 0) ThrowFileError(errno, "cannot flush the new content of", target);
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) ThrowFileError(errno, "cannot replace", target);
  // The temporary name no longer exists after the rename; forgetting it keeps the destructor from
  // unlinking that path.
  temporary.Release();
  SyncFolder(target.parent_path());
}

}  // namespace lh

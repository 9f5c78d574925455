#include "patchfetch/core/disk_space.h"

#include <sys/statvfs.h>

#include <string>

namespace lh::patchfetch {
namespace {

std::uint64_t available(const struct statvfs& fs) {
  return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

}  // namespace

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  return available(fs);
}

std::optional<std::uint64_t> free_bytes(int fd) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return std::nullopt;
  return available(fs);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < (1 << 20)) return std::to_string((bytes + 1023) >> 10) + " KB";
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

std::string disk_short_message(const std::string& name, std::uint64_t margin) {
  return "磁盘空间不足，已停止下载 " + name + "（下载后磁盘至少要留 " + size_text(margin) + "）";
}

}  // namespace lh::patchfetch

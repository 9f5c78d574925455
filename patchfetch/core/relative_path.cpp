#include "patchfetch/core/relative_path.h"

#include <algorithm>
#include <array>
#include <vector>

#include "patchfetch/core/ascii.h"
#include "patchfetch/core/engine.h"
#include "patchfetch/core/install_journal.h"
#include "patchfetch/core/manifest.h"
#include "patchfetch/core/release_state.h"
#include "patchfetch/core/settings.h"

namespace lh::patchfetch {
namespace {

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool is_upgrader_file(std::string_view name) {
  static constexpr std::array<const char*, 10> own_files = {
      kManifestName, kTempManifestName, kSignatureName, kSettingsFileName, kReleaseFileName, kJournalName,
      "RarEx.exe",   kExtractorName,    "patchfetch",   "patchfetch-manifest"};
  return std::any_of(own_files.begin(), own_files.end(),
                     [&](const char* own) { return equals_ignoring_case(name, own); });
}

std::optional<std::string> refuse_reason(std::string_view path) {
  if (path.empty()) return "路径为空";
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return "路径含控制字符";
    if (c == ':') return "路径含盘符或冒号";
    // Windows accepts "/" as a separator too; a manifest that uses it is
    // either wrong or trying to get past the "\" checks.
    if (c == '/') return "路径含 \"/\"";
  }
  const auto parts = segments(path);
  for (std::string_view part : parts) {
    if (part.empty()) return "绝对路径或空的文件夹名";
    if (part == "." || part == "..") return "路径含 \".\" 或 \"..\"";
  }
  // The upgrader's own files: the staging folder is deleted at the end of the
  // run, the manifests, the settings and the install journal are its state,
  // and its programs are what it runs, so none of them may come from the
  // server. Letter case is ignored: a name that differs only in case is
  // the same file on Windows and a trap on Linux.
  if (equals_ignoring_case(parts.front(), "Bak")) return "是升级程序的下载文件夹";
  if (parts.size() == 1 && is_upgrader_file(parts.front())) return "是升级程序自己的文件";
  return std::nullopt;
}

std::filesystem::path to_local(std::string_view path) {
  std::string local(path);
  std::replace(local.begin(), local.end(), '\\', '/');
  return std::filesystem::path(local);
}

std::string remote_folder(std::string_view path) {
  auto slash = path.rfind('\\');
  if (slash == std::string_view::npos) return {};
  std::string folder(path.substr(0, slash));
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return folder;
}

std::string file_name_part(std::string_view path) {
  auto slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_rar_name(std::string_view path) {
  return path.size() >= 4 && equals_ignoring_case(path.substr(path.size() - 4), ".rar");
}

}  // namespace lh::patchfetch

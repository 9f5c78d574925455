#include "patchfetch/core/install.h"

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "common/file_digest.h"
#include "patchfetch/core/ascii.h"
#include "patchfetch/core/install_journal.h"
#include "patchfetch/core/process.h"
#include "patchfetch/core/relative_path.h"
#include "patchfetch/core/messages.h"

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;

// `outcome` with the line why `package_name` was not installed; its earlier
// lines (members left out) stay.
InstallOutcome failure(const std::string& package_name, const std::string& why, InstallOutcome outcome = {}) {
  outcome.log_lines.push_back(package_name + "   未安装: " + why);
  return outcome;
}

// Installs each checked file (source, destination) through the install
// journal: all of them or, after a failure or a crash, none. Reports each
// step to context.install_step. Returns why not, nullopt on success.
std::optional<std::string> install_together(const InstallContext& context,
                                            const std::vector<std::pair<fs::path, fs::path>>& files) {
  auto step = [&](const char* name) {
    if (context.install_step) context.install_step(name);
  };
  std::vector<PendingRename> renames;
  for (const auto& [source, destination] : files) renames.push_back({staged_name_for(destination), destination});
  step("named");
  try {
    begin_staging(context.program_dir, renames);
  } catch (const std::exception& e) {
    return e.what();
  }
  step("journaled");
  std::vector<PendingRename> staged;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      stage(files[i].first, renames[i]);
      staged.push_back(renames[i]);
      step("staged");
    }
  } catch (const std::exception& e) {
    abandon_staging(context.program_dir, staged);
    return e.what();
  }
  try {
    commit_renames(context.program_dir, renames, [&] { step("renamed"); });
  } catch (const std::exception& e) {
    // After a failed rename the journal stays: the next run finishes them.
    return e.what();
  }
  return std::nullopt;
}

// Builds a name in the manifest's "\"-separated form: "bin" and "a.dll" give "bin\a.dll", and an
// empty folder gives just "a.dll".
std::string join_relative(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "\\" + name;
}

InstallOutcome install_plain(const InstallContext& context, const fs::path& source, const std::string& package_name,
                             const std::string& digest) {
  const fs::path destination = context.program_dir / to_local(package_name);
  std::string actual = FileMd5Hex(source);
  if (!equals_ignoring_case(actual, digest))
    return failure(package_name, "文件校验失败 (MD5 " + actual + "，应为 " + digest + ")");
  if (auto why = install_together(context, {{source, destination}})) return failure(package_name, *why);
  InstallOutcome outcome;
  outcome.installed = true;
  return outcome;
}

InstallOutcome UnpackRar(const InstallContext& context, const fs::path& archive, const std::string& package_name,
                         const fs::path& target_folder, const std::vector<const FileRecord*>& wanted) {
  if (!fs::exists(context.extractor)) {
    InstallOutcome outcome = failure(package_name, "没有解压程序 " + context.extractor.string());
    outcome.message = message_for(MessageId::extractor_missing);
    return outcome;
  }
  // Unpacked into a private folder first, so a failed or unchecked archive
  // leaves nothing behind in the program folder.
  std::string pattern = (context.staging_dir / ".unpack-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return failure(package_name, "cannot create an unpack folder in the staging folder");
  const fs::path unpacked(pattern);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{unpacked};

  RunOptions options;
  options.output_file = unpacked.string() + ".log";
  auto run = RunAndWait(context.extractor, {"e", "-y", archive.string(), unpacked.string() + "/"}, options);
  std::error_code ec;
  if (!run) {
    InstallOutcome outcome = failure(package_name, "解压程序无法启动");
    outcome.message = message_for(MessageId::extract_failed);
    return outcome;
  }
  fs::remove(options.output_file, ec);
  if (run->exit_status != 0)
    return failure(package_name, "解压失败 (解压程序退出码 " + std::to_string(run->exit_status) + ")");

  const std::string folder = package_name.rfind('\\') == std::string::npos
                                 ? std::string()
                                 : package_name.substr(0, package_name.rfind('\\'));
  // The members the manifest lists for this package, by path.
  static const std::map<std::string, const ManifestEntry*> kNone;
  auto found_package = context.members->find(package_name);
  const auto& listed = found_package == context.members->end() ? kNone : found_package->second;

  InstallOutcome outcome;
  std::map<std::string, fs::path> checked;  // path -> unpacked file
  for (const auto& item : fs::directory_iterator(unpacked)) {
    const std::string name = item.path().filename().string();
    const std::string mc = join_relative(folder, name);
    auto found = listed.find(mc);
    if (item.is_symlink() || !item.is_regular_file()) {
      // Links could point anywhere; only plain files are installed.
      outcome.log_lines.push_back(package_name + "   忽略非普通文件: " + name);
    } else if (found == listed.end()) {
      auto why = refuse_reason(mc);
      outcome.log_lines.push_back(mc + "   不在升级清单中，未安装 (来自 " + package_name + (why ? "，" + *why : "") + ")");
      outcome.left_out = true;
    } else {
      std::string actual = FileMd5Hex(item.path());
      if (!equals_ignoring_case(actual, found->second->value))
        return failure(package_name, name + " 文件校验失败 (MD5 " + actual + "，应为 " + found->second->value + ")",
                       outcome);
      checked.emplace(mc, item.path());
    }
  }
  for (const FileRecord* record : wanted)
    if (!checked.count(record->name))
      return failure(record->name, record->package + " 没有提供这个文件", outcome);

  std::vector<std::pair<fs::path, fs::path>> files;
  for (const auto& [mc, file] : checked) files.emplace_back(file, target_folder / file.filename());
  if (auto why = install_together(context, files)) return failure(package_name, *why, outcome);
  fs::remove(archive, ec);
  outcome.installed = true;
  return outcome;
}

}  // namespace

PackageMembers members_by_package(const Manifest& manifest) {
  PackageMembers members;
  for (const auto& entry : manifest.entries)
    if (!entry.rar_file.empty()) members[entry.rar_file].emplace(entry.mc, &entry);
  return members;
}

InstallOutcome InstallFile(const InstallContext& context, const fs::path& source, const std::string& package_name,
                           const std::vector<const FileRecord*>& wanted) {
  const fs::path destination = context.program_dir / to_local(package_name);
  const fs::path target_folder = destination.parent_path();
  std::error_code ec;
  fs::create_directories(target_folder, ec);
  if (ec) return failure(package_name, "cannot create \"" + target_folder.string() + "\": " + ec.message());
  if (is_rar_name(package_name)) return UnpackRar(context, source, package_name, target_folder, wanted);
  if (wanted.size() != 1) return failure(package_name, "一个文件只能有一个升级条目");
  return install_plain(context, source, package_name, wanted.front()->digest);
}

// Rewrites the matching line in place and returns its index, so a display can replace that same
// line; nullopt means no line names the package and the log is unchanged.
std::optional<std::size_t> MarkLogLine(std::vector<std::string>& log, const std::string& package_name) {
  // The package's own download line first: a plain search for the name would
  // also hit a longer name that contains it, or a line already marked.
  const std::string downloaded = package_name + kDownloadedSuffix;
  auto it = std::find(log.begin(), log.end(), downloaded);
  if (it == log.end())
    it = std::find_if(log.begin(), log.end(), [&](const std::string& line) { return line.find(package_name) != std::string::npos; });
  if (it == log.end()) return std::nullopt;
  *it = package_name + kUpgradedSuffix;
  return static_cast<std::size_t>(it - log.begin());
}

bool DeleteFolder(const fs::path& folder) {
  std::error_code ec;
  // A folder that does not exist counts as deleted, since remove_all reports no error for it.
  fs::remove_all(folder, ec);
  return !ec;
}

}  // namespace lh::patchfetch

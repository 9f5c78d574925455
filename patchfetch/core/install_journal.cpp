#include "patchfetch/core/install_journal.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "patchfetch/core/atomic_file.h"

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStagedMark = ".pf-";
constexpr const char* kStaging = "staging";
constexpr const char* kRenaming = "renaming";

// The phase on the first line, then "STAGED\tDESTINATION" lines relative to
// the program folder. Manifest paths hold no control characters, so tabs and
// line ends are free.
void write_journal(const fs::path& program_dir, const char* phase, const std::vector<PendingRename>& renames) {
  std::string text = std::string(phase) + "\n";
  for (const auto& r : renames)
    text += fs::relative(r.staged, program_dir).generic_string() + "\t" +
            fs::relative(r.destination, program_dir).generic_string() + "\n";
  write_file_atomically(program_dir / kJournalName, text);
}

// A journal line may only name a staged file and its destination inside the
// program folder: the file is ours, but a damaged one must not move other files.
bool inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == ".." || part == ".") return false;
  return true;
}

}  // namespace

fs::path staged_name_for(const fs::path& destination) {
  std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + kStagedMark + "XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a file beside \"" + destination.string() + "\"");
  ::close(fd);
  return pattern;
}

void begin_staging(const fs::path& program_dir, const std::vector<PendingRename>& renames) {
  write_journal(program_dir, kStaging, renames);
}

void abandon_staging(const fs::path& program_dir, const std::vector<PendingRename>& renames) {
  std::error_code ec;
  for (const auto& r : renames) fs::remove(r.staged, ec);
  fs::remove(program_dir / kJournalName, ec);
}

void commit_renames(const fs::path& program_dir, const std::vector<PendingRename>& renames,
                    const std::function<void()>& between) {
  const fs::path journal = program_dir / kJournalName;
  write_journal(program_dir, kRenaming, renames);
  for (const auto& r : renames) {
    std::error_code ec;
    fs::rename(r.staged, r.destination, ec);
    if (ec) throw std::system_error(ec, "cannot write \"" + r.destination.string() + "\"");
    sync_folder(r.destination.parent_path());
    if (between) between();
  }
  std::error_code ec;
  fs::remove(journal, ec);
  sync_folder(program_dir);
}

std::vector<std::string> finish_interrupted_install(const fs::path& program_dir) {
  const fs::path journal = program_dir / kJournalName;
  std::ifstream in(journal);
  if (!in) return {};
  std::vector<std::string> log;
  std::string phase;
  std::getline(in, phase);
  const bool renaming = phase == kRenaming;
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    const fs::path staged = tab == std::string::npos ? fs::path() : fs::path(line.substr(0, tab));
    const fs::path destination = tab == std::string::npos ? fs::path() : fs::path(line.substr(tab + 1));
    if (!inside(staged) || !inside(destination) || staged.parent_path() != destination.parent_path() ||
        staged.filename().string().find(kStagedMark) == std::string::npos) {
      log.push_back("安装记录中有无法使用的一行，已跳过: " + line);
      continue;
    }
    std::error_code ec;
    if (!fs::exists(program_dir / staged, ec)) continue;  // renamed, or not yet made
    if (!renaming) {
      // Staging never finished: nothing of the package was installed.
      fs::remove(program_dir / staged, ec);
      continue;
    }
    fs::rename(program_dir / staged, program_dir / destination, ec);
    if (ec) {
      log.push_back(destination.generic_string() + "   上次中断的安装无法完成: " + ec.message());
      fs::remove(program_dir / staged, ec);
    } else {
      log.push_back(destination.generic_string() + "   已完成上次中断的安装");
    }
  }
  in.close();
  if (!renaming) log.push_back("上次中断的安装已撤销，未安装任何文件");
  std::error_code ec;
  fs::remove(journal, ec);
  sync_folder(program_dir);
  return log;
}

}  // namespace lh::patchfetch

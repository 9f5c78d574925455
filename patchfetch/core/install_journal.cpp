#include "patchfetch/core/install_journal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <system_error>

#include "patchfetch/core/atomic_file.h"

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStagedMark = ".pf-";
constexpr std::size_t kStagedRandomLength = 6;
constexpr const char* kStaging = "staging";
constexpr const char* kRenaming = "renaming";

[[noreturn]] void throw_errno(int error, const std::string& what, const fs::path& file) {
  throw std::system_error(error, std::generic_category(), what + " \"" + file.string() + "\"");
}

// Adds `text` to the journal and flushes it to disk; `create`: the journal
// is made here and must not exist yet. Lines are only ever added, so a crash
// while writing can cut off no more than the last line, which the reader
// then ignores.
void add_to_journal(const fs::path& journal, const std::string& text, bool create) {
  std::FILE* file = std::fopen(journal.c_str(), create ? "wxe" : "ae");
  if (!file) throw_errno(errno, "cannot write the install journal", journal);
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
                 ::fsync(::fileno(file)) == 0;
  int error = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    if (create) ::unlink(journal.c_str());
    throw_errno(error, "cannot write the install journal", journal);
  }
  if (create) sync_folder(journal.parent_path());
}

// The first line says "staging", then come "STAGED\tDESTINATION" lines
// relative to the program folder, then "renaming" once every staged file is
// written. Manifest paths hold no control characters, so tabs and line ends
// are free.
std::string journal_text(const fs::path& program_dir, const std::vector<PendingRename>& renames) {
  std::string text = std::string(kStaging) + "\n";
  for (const auto& r : renames)
    text += fs::relative(r.staged, program_dir).generic_string() + "\t" +
            fs::relative(r.destination, program_dir).generic_string() + "\n";
  return text;
}

// The journal's whole lines; a line a crash cut off has no line end.
std::vector<std::string> journal_lines(std::istream& in) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// A journal line may only name a staged file and its destination inside the
// program folder: the file is ours, but a damaged one must not move other files.
bool inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == ".." || part == ".") return false;
  return true;
}

// Whether `staged` is a name staged_name_for could give `destination`.
bool is_staged_name_of(const fs::path& staged, const fs::path& destination) {
  const std::string prefix = "." + destination.filename().string() + kStagedMark;
  const std::string name = staged.filename().string();
  return staged.parent_path() == destination.parent_path() && name.size() == prefix.size() + kStagedRandomLength &&
         name.starts_with(prefix);
}

// Moves `source` to `staged`, or copies it where it cannot be moved (another
// file system); either way only if `staged` does not exist.
void put_exclusively(const fs::path& source, const fs::path& staged) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, staged.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) throw_errno(errno, "cannot write", staged);
  std::error_code ec;
  if (fs::copy_file(source, staged, ec)) return;  // copies only to a name that is free
  // A copy that failed part way made the file, so it is ours to remove.
  std::error_code ignored;
  if (ec != std::errc::file_exists) fs::remove(staged, ignored);
  throw std::system_error(ec, "cannot write \"" + staged.string() + "\"");
}

void flush_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno, "cannot open", file);
  int flushed = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (flushed != 0) throw_errno(error, "cannot flush", file);
}

}  // namespace

fs::path staged_name_for(const fs::path& destination) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (;;) {
    std::string name = "." + destination.filename().string() + kStagedMark;
    for (std::size_t i = 0; i < kStagedRandomLength; ++i) name += kLetters[letter(random)];
    fs::path staged = destination.parent_path() / name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(staged, ec))) return staged;
  }
}

void begin_staging(const fs::path& program_dir, const std::vector<PendingRename>& renames) {
  add_to_journal(program_dir / kJournalName, journal_text(program_dir, renames), true);
}

void stage(const fs::path& source, const PendingRename& rename) {
  put_exclusively(source, rename.staged);
  try {
    struct stat replaced {};
    if (::stat(rename.destination.c_str(), &replaced) == 0 && ::chmod(rename.staged.c_str(), replaced.st_mode & 07777) != 0)
      throw_errno(errno, "cannot set the mode of", rename.staged);
    flush_file(rename.staged);
  } catch (...) {
    ::unlink(rename.staged.c_str());
    throw;
  }
}

void abandon_staging(const fs::path& program_dir, const std::vector<PendingRename>& staged) {
  std::error_code ec;
  std::set<fs::path> folders;
  for (const auto& r : staged) {
    fs::remove(r.staged, ec);
    folders.insert(r.staged.parent_path());
  }
  // The staged files are gone for good before the journal that names them.
  for (const auto& folder : folders) sync_folder(folder);
  fs::remove(program_dir / kJournalName, ec);
  sync_folder(program_dir);
}

void commit_renames(const fs::path& program_dir, const std::vector<PendingRename>& renames,
                    const std::function<void()>& between) {
  const fs::path journal = program_dir / kJournalName;
  std::set<fs::path> folders;
  for (const auto& r : renames) folders.insert(r.staged.parent_path());
  for (const auto& folder : folders) sync_folder(folder);
  try {
    add_to_journal(journal, std::string(kRenaming) + "\n", false);
  } catch (...) {
    // Not one file is renamed yet, so giving up is right whatever reached the disk.
    abandon_staging(program_dir, renames);
    throw;
  }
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
  std::ifstream in(journal, std::ios::binary);
  if (!in) return {};
  std::vector<std::string> lines = journal_lines(in);
  in.close();
  // The first builds wrote only the pairs, just before the renames.
  if (!lines.empty() && lines.front().find('\t') != std::string::npos) lines.insert(lines.begin(), kRenaming);
  // A later build wrote the phase "renaming" on the first line instead.
  const bool renaming = !lines.empty() && (lines.front() == kRenaming || (lines.size() > 1 && lines.back() == kRenaming));
  if (lines.size() > 1 && lines.back() == kRenaming) lines.pop_back();

  std::vector<std::string> log;
  std::set<fs::path> folders;
  std::error_code ec;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    auto tab = line.find('\t');
    const fs::path staged = tab == std::string::npos ? fs::path() : fs::path(line.substr(0, tab));
    const fs::path destination = tab == std::string::npos ? fs::path() : fs::path(line.substr(tab + 1));
    if (!inside(staged) || !inside(destination) || !is_staged_name_of(staged, destination)) {
      log.push_back("安装记录中有无法使用的一行，已跳过: " + line);
      continue;
    }
    if (!fs::exists(fs::symlink_status(program_dir / staged, ec))) continue;  // renamed, or not yet made
    folders.insert((program_dir / staged).parent_path());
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
  if (!renaming) log.push_back("上次中断的安装已撤销，未安装任何文件");
  for (const auto& folder : folders) sync_folder(folder);
  fs::remove(journal, ec);
  sync_folder(program_dir);
  return log;
}

}  // namespace lh::patchfetch

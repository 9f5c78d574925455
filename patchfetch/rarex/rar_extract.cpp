#include "patchfetch/rarex/rar_extract.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "patchfetch/core/process.h"
#include "patchfetch/rarex/rar_layout.h"
#include "platform/text/encoding.h"

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;

// A damaged archive can make a tool loop; none of ours takes this long.
constexpr std::chrono::seconds kToolTimeLimit{300};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// bsdtar lists names with unprintable bytes as "\ooo" and "\" as "\\".
std::string unescape_bsdtar(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '3' && name[i + 2] >= '0' && name[i + 2] <= '7' &&
        name[i + 3] >= '0' && name[i + 3] <= '7') {
      out.push_back(static_cast<char>((name[i + 1] - '0') * 64 + (name[i + 2] - '0') * 8 + (name[i + 3] - '0')));
      i += 3;
    } else if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

struct Tool {
  const char* name;
  // Extracts into `dir`; the archive's entry names in archive order.
  bool (*run)(const fs::path& archive, const fs::path& dir, const fs::path& log, std::vector<std::string>& names);
};

// bsdtar reads the archive from a pipe: given a seekable file it may find and
// unpack an archive stored inside the RAR instead of the RAR itself.
std::optional<RunResult> run_bsdtar(const fs::path& archive, std::vector<std::string> args, const fs::path& log) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  std::thread feeder([&, write_fd = pipe_fds[1]] {
    std::ifstream in(archive, std::ios::binary);
    std::array<char, 65536> buffer;
    while (in) {
      in.read(buffer.data(), buffer.size());
      std::streamsize got = in.gcount();
      const char* p = buffer.data();
      while (got > 0) {
        ssize_t put = ::write(write_fd, p, static_cast<std::size_t>(got));
        if (put < 0) {
          if (errno == EINTR) continue;
          ::close(write_fd);
          return;  // the tool stopped reading
        }
        p += put;
        got -= put;
      }
    }
    ::close(write_fd);
  });
  RunOptions options;
  options.stdin_fd = pipe_fds[0];
  options.output_file = log;
  options.time_limit = kToolTimeLimit;
  auto result = RunAndWait("/usr/bin/bsdtar", args, options);
  ::close(pipe_fds[0]);
  feeder.join();
  return result;
}

bool extract_with_bsdtar(const fs::path& archive, const fs::path& dir, const fs::path& log,
                         std::vector<std::string>& names) {
  auto extracted = run_bsdtar(archive, {"-xf", "-", "-C", dir.string()}, log);
  if (!extracted || extracted->exit_status != 0) return false;
  auto listed = run_bsdtar(archive, {"-tf", "-"}, dir.string() + ".list");
  if (!listed || listed->exit_status != 0) return false;
  for (const auto& line : lines_of(read_file(dir.string() + ".list"))) names.push_back(unescape_bsdtar(line));
  fs::remove(dir.string() + ".list");
  return true;
}

bool extract_with_unar(const fs::path& archive, const fs::path& dir, const fs::path& log,
                       std::vector<std::string>& names) {
  RunOptions options;
  options.output_file = log;
  options.time_limit = kToolTimeLimit;
  options.working_dir = dir;
  auto extracted = RunAndWait("/usr/bin/unar", {"-q", "-f", "-D", "-o", dir.string(), archive.string()}, options);
  if (!extracted || extracted->exit_status != 0) return false;
  options.output_file = dir.string() + ".list";
  auto listed = RunAndWait("/usr/bin/lsar", {archive.string()}, options);
  if (!listed || listed->exit_status != 0) return false;
  auto lines = lines_of(read_file(options.output_file));
  fs::remove(options.output_file);
  if (!lines.empty()) lines.erase(lines.begin());  // "ARCHIVE: RAR"
  names = std::move(lines);
  return true;
}

// Names in the archive may be GBK bytes (written on Chinese Windows without
// a Unicode name field); file names here are UTF-8.
std::string utf8_name(const std::string& name) {
  try {
    text::utf8_to_utf16(name);
    return name;
  } catch (const text::EncodingError&) {
    try {
      return text::cp936_to_utf8(name);
    } catch (const text::EncodingError&) {
      return name;
    }
  }
}

// Whether every unpacked file is a member the archive vouches for: its size
// and CRC-32 must be those of one file header (each header vouches for one
// file). A tool that unpacks a damaged member without noticing is caught here.
std::optional<std::string> unvouched_file(const fs::path& work, const std::vector<std::string>& names,
                                          std::vector<RarMember> members) {
  for (const auto& name : names) {
    const fs::path file = work / name;
    if (!fs::is_regular_file(fs::symlink_status(file))) continue;
    std::uint64_t size = 0;
    auto crc = file_crc32(file.string(), size);
    if (!crc) return name + " cannot be read back";
    auto match = std::find_if(members.begin(), members.end(),
                              [&](const RarMember& m) { return m.size == size && m.crc == crc; });
    // A RAR 5 member may carry no CRC-32; it can vouch for one file of its size.
    if (match == members.end())
      match = std::find_if(members.begin(), members.end(), [&](const RarMember& m) { return m.size == size && !m.crc; });
    if (match == members.end()) return "the data checksum of " + name + " fails";
    members.erase(match);
  }
  return std::nullopt;
}

}  // namespace

ExtractResult extract_flat(const fs::path& archive_arg, const fs::path& target_arg) {
  ExtractResult result;
  // The tools run in their own folder: every path they get is absolute.
  const fs::path archive = fs::absolute(archive_arg);
  const fs::path target = fs::absolute(target_arg);
  // An archive cut off between two files unpacks without an error from
  // either tool, and one with a damaged name unpacks under that name: the
  // whole block chain and every header checksum are checked first.
  const RarLayout layout = read_rar_layout(read_file(archive));
  if (!layout.error.empty()) {
    result.error = layout.error;
    return result;
  }
  std::error_code ec;
  fs::create_directory(target, ec);
  std::string pattern = (target / ".rarex-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    result.error = std::string("cannot create a folder in the target: ") + std::strerror(errno);
    return result;
  }
  const fs::path work(pattern);
  const fs::path log = work.string() + ".log";

  const Tool bsdtar{"bsdtar", &extract_with_bsdtar};
  const Tool unar{"unar", &extract_with_unar};
  const bool rar4_solid = layout.solid && !layout.rar5;
  const std::array<Tool, 2> order = rar4_solid ? std::array{unar, bsdtar} : std::array{bsdtar, unar};

  std::vector<std::string> names;
  bool extracted = false;
  std::string failures;
  for (const Tool& tool : order) {
    fs::remove_all(work, ec);
    fs::create_directory(work, ec);
    names.clear();
    if (tool.run(archive, work, log, names)) {
      // Every file entry the tool listed must be there.
      bool whole = !names.empty();
      for (const auto& name : names)
        if (!fs::exists(fs::symlink_status(work / name))) whole = false;
      auto unvouched = whole ? unvouched_file(work, names, layout.files) : std::nullopt;
      if (whole && !unvouched) {
        extracted = true;
        break;
      }
      if (unvouched) {
        // The archive itself is wrong: another tool would not make it right.
        failures = *unvouched;
        break;
      }
    }
    std::string output = read_file(log);
    if (output.size() > 300) output.resize(300);
    failures += std::string(failures.empty() ? "" : "; ") + tool.name + " failed" + (output.empty() ? "" : ": " + output);
  }
  fs::remove(log, ec);
  fs::remove(work.string() + ".list", ec);  // left by a listing that failed

  if (extracted) {
    for (const auto& name : names) {
      fs::path source = work / name;
      auto status = fs::symlink_status(source);
      if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
      fs::path destination = target / utf8_name(source.filename().string());
      fs::rename(source, destination, ec);
      if (ec) {
        result.error = "cannot write " + destination.string() + ": " + ec.message();
        fs::remove_all(work, ec);
        return result;
      }
      ++result.files;
    }
    result.ok = true;
  } else {
    result.error = failures;
  }
  fs::remove_all(work, ec);
  return result;
}

}  // namespace lh::patchfetch

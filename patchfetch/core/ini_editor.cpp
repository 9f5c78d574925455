/*
 * Changes one key of an INI text by copying all other pieces unaltered. split_lines cuts the text
 * into bodies and line endings; a first pass picks the line to replace or the line to insert
 * after, and a second pass copies the lines and makes that single change. A section that was not
 * found is appended last. The file variant wraps this in a binary read and an atomic write. The
 * lines are views into the caller's text, which has to outlive them.
 */
#include "patchfetch/core/ini_editor.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "patchfetch/core/ascii.h"
#include "patchfetch/core/atomic_file.h"

namespace lh::patchfetch {
namespace {

struct Line {
  std::string_view body;  // without the line ending
  std::string_view end;   // "\r\n", "\n" or "" for the last line
};

// Body and end together cover every byte: "a=1\r\nb" gives "a=1" with "\r\n", then "b" with an
// empty end. A final line ending does not produce an extra empty line.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    // The test nl > start keeps an empty line from looking at a character before its own start.
    std::size_t body_end = (nl > start && text[nl - 1] == '\r') ? nl - 1 : nl;
    lines.push_back({text.substr(start, body_end - start), text.substr(body_end, nl + 1 - body_end)});
    start = nl + 1;
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t";
  // A byte order mark would otherwise hide a "[section]" on the first line. Only comparisons use
  // the trimmed view, so the mark stays in the output.
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);  // byte order mark
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> section_of(std::string_view body) {
  std::string_view t = trim(body);
  if (t.empty() || t.front() != '[') return std::nullopt;
  auto close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // "[ A ]" yields "A"; text after the bracket is ignored.
  return trim(t.substr(1, close - 1));
}

bool is_key_line(std::string_view body, std::string_view key) {
  std::string_view t = trim(body);
  // A commented-out "; key=1" is not a match and is never replaced.
  if (t.empty() || t.front() == ';' || t.front() == '#') return false;
  auto eq = t.find('=');
  return eq != std::string_view::npos && equals_ignoring_case(trim(t.substr(0, eq)), key);
}

}  // namespace

std::string set_ini_value(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
  const std::vector<Line> lines = split_lines(text);
  // One "\r\n" anywhere selects that ending for added lines; a text without any gets "\n".
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string new_line = std::string(key) + "=" + std::string(value);

  bool in_section = false;
  bool section_seen = false;
  std::optional<std::size_t> replace_at, insert_after;
  for (std::size_t i = 0; i < lines.size() && !replace_at; ++i) {
    if (auto name = section_of(lines[i].body)) {
      if (in_section) break;  // the first matching section ended without the key
      in_section = equals_ignoring_case(*name, section) && !section_seen;
      if (in_section) {
        section_seen = true;
        // The header is the first insertion point, so an empty section receives the key directly
        // below it.
        insert_after = i;
      }
      continue;
    }
    if (!in_section) continue;
    // Blank lines do not move the insertion point. Adding y=2 to section A of "[A]\nx=1\n\n[B]\n"
    // puts it after x=1, before the blank line that separates B.
    if (is_key_line(lines[i].body, key)) replace_at = i;
    else if (!trim(lines[i].body).empty()) insert_after = i;
  }

  std::string out;
  out.reserve(text.size() + new_line.size() + section.size() + 8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (replace_at && i == *replace_at) {
      // Keep what stands before "=" as it was written.
      std::string_view body = lines[i].body;
      // Everything after "=" is replaced, blanks included: "Key = 1" set to 2 becomes "Key =2".
      out.append(body.substr(0, body.find('=') + 1)).append(value).append(lines[i].end);
      continue;
    }
    out.append(lines[i].body).append(lines[i].end);
    if (!replace_at && insert_after && i == *insert_after) {
      // After a last line without a line ending the text keeps ending so.
      if (lines[i].end.empty()) out.append(eol).append(new_line);
      else out.append(new_line).append(lines[i].end);
    }
  }
  if (!section_seen) {
    // An unfinished last line is ended first, or the new header would be glued to it.
    if (!out.empty() && out.back() != '\n') out.append(eol);
    out.append("[").append(section).append("]").append(eol).append(new_line).append(eol);
  }
  return out;
}

void set_ini_file_value(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream bytes;
      bytes << in.rdbuf();
      text = bytes.str();
    } else if (std::filesystem::exists(file)) {
      // An existing file that cannot be opened must stop here: going on with empty text would
      // replace all its contents with one section and key.
      throw std::system_error(std::make_error_code(std::errc::permission_denied), "cannot read \"" + file.string() + "\"");
    }
  }
  write_file_atomically(file, set_ini_value(text, section, key, value));
}

}  // namespace lh::patchfetch

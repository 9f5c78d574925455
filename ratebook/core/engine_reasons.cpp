/*
 * Turns failure messages into Chinese reasons by looking for known English fragments in them.
 * write_reason and read_reason each hand their own table and fallback sentence to reason_of, which
 * does the matching, while file_reason chooses by errno value instead.
 */
#include "ratebook/core/engine_reasons.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace lh::ratebook {

namespace {

struct Known {
  std::string_view engine;  // a part of the engine's message
  const char* reason;
};

bool has(const std::string& message, std::string_view part) { return message.find(part) != std::string::npos; }

// A message with no ASCII letter in it is ours already.
bool already_chinese(const std::string& message) {
  // In UTF-8 every byte of a Chinese character is 0x80 or above, so none falls in these ranges. An
  // empty message passes too, and reason_of returns it empty.
  return std::none_of(message.begin(), message.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

template <std::size_t N>
std::string reason_of(const std::string& message, const Known (&known)[N], const char* otherwise) {
  if (already_chinese(message)) return message;
  // The search is case-sensitive and the first hit in table order wins, so a message holding two
  // fragments gets the reason listed earlier.
  for (const Known& k : known)
    if (has(message, k.engine)) return k.reason;
  return std::string(otherwise) + "\n" + message;
}

}  // namespace

std::string write_reason(const std::string& message) {
  static const Known known[] = {
      {"affected more than 1 record", "文件中有多条记录的代号与此记录相同，无法确定要修改哪一条。"},
      {"Record not found or changed by another user", "文件中找不到此记录，它可能已被其他程序修改或删除。"},
      {"No key specified", "此记录没有代号，无法在文件中找到它。"},
      {"unique", "文件的索引不允许此值重复。"},
      {"read-only", "文件为只读。"},
      {"No space left", "磁盘空间已满。"},
      {"No such file or directory", "文件夹不存在，或文件无法写入。"},
      {"Permission denied", "没有写入该文件或文件夹的权限。"},
  };
  return reason_of(message, known, "数据引擎拒绝了这次修改。");
}

std::string read_reason(const std::string& message) {
  static const Known known[] = {
      {"database password", "文件设有数据库密码。"},
      {"not a Jet database", "文件不是 Access (Jet 4.0) 数据库。"},
      {"unsupported database version", "文件不是 Access (Jet 4.0) 数据库。"},
      {"damaged", "文件已损坏。"},
      {"cannot open", "文件不存在或无法读取。"},
  };
  return reason_of(message, known, "文件无法读取。");
}

std::string file_reason(int error_number) {
  switch (error_number) {
    case ENOENT: return "文件不存在或无法读取。";
    case EACCES:
    case EPERM: return "没有读取该文件的权限，文件无法读取。";
    case EISDIR: return "这是一个文件夹，不是文件。";
    // Keeps the system's own text on a second line, the same form reason_of gives an unmatched
    // message.
    default: return std::string("文件无法读取。\n") + std::strerror(error_number);
  }
}

}  // namespace lh::ratebook

/*
 * Turns a message id into its text and puts an argument in the place of its "%S".
 */
#include "server/messages.h"

namespace lh::server {

std::string_view Message(MessageId id) {
  switch (id) {
    case kNoDatabaseFile: return "没有找到数据库文件！";
    case kOpenFileFailed: return "打开文件失败:%S";
    case kSysUpdateFailed: return "数据库更新失败！";
    case kProjUpdateFailed: return "数据库更新失败！";
    case kProjOpenFailed: return "文件打开失败:%S";
  }
  return "";
}

std::string Format(MessageId id, std::string_view arg) {
  std::string text(Message(id));
  auto at = text.find("%S");
  // Only the first "%S" is replaced; a text without one, such as kSysUpdateFailed, comes back
  // unchanged and arg is dropped.
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

}  // namespace lh::server

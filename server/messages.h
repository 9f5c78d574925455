#pragma once
// The server's message table. Texts are UTF-8; "%S" stands for the text
// that Format puts in.
#include <string>
#include <string_view>

namespace lh::server {

enum MessageId : int {
  kNoDatabaseFile = 65033,   // the project file is not there
  kOpenFileFailed = 65034,   // any error of a project-file call, wrapped
  kSysUpdateFailed = 65035,  // a batch upload of system tables failed
  kProjUpdateFailed = 65036, // a batch upload of the project object failed
  kProjOpenFailed = 65037,   // the project object could not open its file
};

std::string_view Message(MessageId id);
// The message with its "%S" replaced by arg.
std::string Format(MessageId id, std::string_view arg);

}  // namespace lh::server

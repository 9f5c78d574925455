#pragma once
// The convention of every cost-server call that names a project file: the
// file must exist; the project connection is closed, pointed at it and
// opened; the call's work runs; any error of the work is wrapped as
// "打开文件失败:<message>"; the connection is closed again.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/com/bstr.h"
#include "platform/sql/connection.h"

namespace lh::server {

// The message of an exception as UTF-8 (driver messages may carry code page
// 936 bytes).
std::string ErrorText(const std::exception& e);

// Throws "没有找到数据库文件！" when no file of that name exists.
std::string RequireProjectFile(com::BSTR file_name);

struct ProjectFileSteps {
  // Runs between closing the connection and pointing it at the file.
  std::function<void(const std::string& path)> before_open;
  // Closes the connection when the work fails (else it stays open until the
  // next call closes it).
  bool close_on_failure = false;
};

// Throws "打开文件失败:" followed by the cause's message.
[[noreturn]] void ThrowOpenFileFailed(const std::exception& cause);

template <class Work>
void WithProjectFile(sql::Connection& connection, com::BSTR file_name, Work&& work, const ProjectFileSteps& steps = {}) {
  std::string path = RequireProjectFile(file_name);
  connection.close();
  if (steps.before_open) steps.before_open(path);
  // Linux has no short path forms: the path goes as the caller gave it.
  connection.params().set("Database", path);
  try {
    connection.open();
    work();
  } catch (const std::exception& e) {
    if (steps.close_on_failure) connection.close();
    ThrowOpenFileFailed(e);
  }
  connection.close();
}

}  // namespace lh::server

/*
 * Builds the upgrader's message boxes, each with its id, text, title and icon. message_for answers
 * for a bare id; where the text depends on a name, an error or a number, it hands over to the
 * function that builds that message and passes neutral values. Code that knows the details can
 * call those functions directly.
 */
#include "patchfetch/core/messages.h"

namespace lh::patchfetch {

Message message_for(MessageId id) {
  // There is no default label, so a compiler that checks switches can report an id without a case;
  // a value outside the enumeration reaches the empty message at the end.
  switch (id) {
    case MessageId::offline:
      return {id, "在线升级失败，请确保网络畅通，或服务器繁忙，请过几分钟再尝试！", "提示", MessageIcon::warning};
    case MessageId::cannot_connect:
      return {id, "在线升级失败，无法连接服务器，请稍候试！", "提示", MessageIcon::warning};
    case MessageId::nothing_to_upgrade:
      return {id, "没有可升级的文件！", "提示", MessageIcon::information};
    case MessageId::bad_server_manifest:
      return {id, "服务器在线升级配置文件有问题，请与系统管理员联系！", "提示！", MessageIcon::error};
    case MessageId::confirm_cancel:
      return {id, "确认是否中断退出?", "提示", MessageIcon::question, MessageButtons::yes_no};
    case MessageId::main_program_running:
      return {id, "程序正在升级，先退出主程序，再按确定！", "提示", MessageIcon::warning};
    case MessageId::extractor_missing:
      return {id, "压缩文件不存在！", "提示", MessageIcon::warning};
    case MessageId::extract_failed:
      return {id, "解压失败！", "警告", MessageIcon::warning};
    case MessageId::upgraded:
      return {id, "成功升级！！", "提示", MessageIcon::information};
    case MessageId::upgrade_incomplete:
      return {id, "部分文件未能升级，请查看升级日志，稍后再次升级！", "警告", MessageIcon::warning};
    case MessageId::bad_signature:
      return bad_signature_message("");
    case MessageId::bad_settings:
      return bad_settings_message("");
    case MessageId::entries_refused:
      return entries_refused_message(0, {});
    case MessageId::old_release:
      return old_release_message(0, 0);
    case MessageId::file_missing_on_server:
      return file_missing_message("");
    case MessageId::transfer_failed:
      // True selects the fixed text; with false the empty error text would make an empty message.
      return transfer_failed_message("", true);
  }
  return {id, "", "提示", MessageIcon::none};
}

Message file_missing_message(const std::string& package_name) {
  return {MessageId::file_missing_on_server, "文件[" + package_name + "]不存在,无法下载", "错误信息！",
          MessageIcon::error};
}

Message transfer_failed_message(const std::string& error_text, bool connection_dropped) {
  return {MessageId::transfer_failed, connection_dropped ? "服务器已为中断！" : error_text, "错误信息！",
          MessageIcon::error};
}

Message bad_signature_message(const std::string& why) {
  // An empty reason adds no trailing line break.
  return {MessageId::bad_signature, "服务器在线升级配置文件的签名无效，未安装任何文件！" + (why.empty() ? "" : "\n" + why),
          "错误信息！", MessageIcon::error};
}

Message bad_settings_message(const std::string& why) {
  return {MessageId::bad_settings, "在线升级设置有误，请与系统管理员联系！" + (why.empty() ? "" : "\n" + why), "提示",
          MessageIcon::warning};
}

Message entries_refused_message(std::size_t count, const std::vector<RefusedEntry>& refused) {
  constexpr std::size_t kNamed = 5;
  std::string text = "服务器升级配置文件中有 " + std::to_string(count) + " 个条目有误，未升级这些文件，请与系统管理员联系！";
  std::size_t named = 0;
  for (const auto& r : refused) {
    // Nameless entries are passed over before counting, so they use up none of the five places;
    // count comes from the caller and is not checked against the list.
    if (r.mc.empty()) continue;
    // With seven named entries, five get a line, and the sixth adds the closing line and ends the
    // loop. With exactly five, the closing line does not appear.
    if (named++ == kNamed) {
      text += "\n……（其余见升级日志）";
      break;
    }
    text += "\n" + r.mc + ": " + r.reason;
  }
  return {MessageId::entries_refused, text, "警告", MessageIcon::warning};
}

Message old_release_message(std::uint64_t offered, std::uint64_t installed) {
  return {MessageId::old_release,
          "服务器上的升级版本 " + std::to_string(offered) + " 比已安装的版本 " + std::to_string(installed) +
              " 旧，未安装任何文件，请与系统管理员联系！",
          "错误信息！", MessageIcon::error};
}

}  // namespace lh::patchfetch

#pragma once
// The upgrade engine: one run of the upgrader, from the server check to the
// installed files, with no widgets. The window and the unattended mode drive
// the same engine and see the same events in the same order.
//
// How a front end uses it
//   UpgradeEngine engine(config, environment, observer);
//   CheckResult check = engine.CheckUpgrade(mode);      // "S"/"s" or anything else
//   if (check.show_window) {
//     ... show the window; the button "在线升级" calls engine.DownloadFiles()
//     ... (on a worker thread, so the window stays responsive); Esc calls
//     ... engine.request_cancel() from any thread.
//   }
//   engine.finish();                                    // after the window closed
//
// Threads. CheckUpgrade, DownloadFiles and finish run on one thread at a time
// (any thread); every observer call comes from the thread that runs them.
// request_cancel() and cancel_requested() may be called from any thread.
//
// The observer (UpgradeObserver below) receives
//   - window state: notes text, the tab to show, "在线升级" enabled or not,
//     the file label, the count bar, the speed bar and speed label, and a
//     request to close the window;
//   - log changes: a line appended, a line replaced (MarkLogLine), the log
//     cleared (with the lines that stay, such as refused manifest entries);
//   - messages: ask() shows one message box and blocks until it is answered.
//     Every message carries a MessageId, its Chinese text, title, icon and
//     buttons. The answer is a seam: the window shows a box, tests answer
//     directly, the unattended mode never waits for a person (it answers the
//     main-program wait by polling, and gives up with Answer::give_up after
//     its time-out).
// Default implementations do nothing, so a front end overrides what it shows.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "patchfetch/core/file_list.h"
#include "patchfetch/core/settings.h"

namespace lh::patchfetch {

enum class MessageId {
  offline,                  // 在线升级失败，请确保网络畅通，或服务器繁忙，请过几分钟再尝试！
  cannot_connect,           // 在线升级失败，无法连接服务器，请稍候试！
  nothing_to_upgrade,       // 没有可升级的文件！
  bad_server_manifest,      // 服务器在线升级配置文件有问题，请与系统管理员联系！
  bad_signature,            // the server manifest's signature is missing or does not verify
  file_missing_on_server,   // 文件[...]不存在,无法下载
  transfer_failed,          // 服务器已为中断！ or the transfer's error text
  confirm_cancel,           // 确认是否中断退出? (Yes/No)
  main_program_running,     // 程序正在升级，先退出主程序，再按确定！
  extractor_missing,        // 压缩文件不存在！
  extract_failed,           // 解压失败！
  upgraded,                 // 成功升级！！
  upgrade_incomplete,       // some files could not be installed
  entries_refused,          // the manifest has entries that were refused
  old_release,              // a signed manifest older than the installed release
  bad_settings,             // a setting of patchfetch.ini that cannot be used
};

enum class MessageIcon { none, information, warning, error, question };
enum class MessageButtons { ok, yes_no };
// give_up is never chosen by a person: the unattended mode answers the
// main-program wait with it when its time-out has run out.
enum class Answer { ok, yes, no, give_up };

struct Message {
  MessageId id;
  std::string text;   // UTF-8
  std::string title;  // UTF-8
  MessageIcon icon = MessageIcon::none;
  MessageButtons buttons = MessageButtons::ok;
};

enum class Tab { notes, log };  // "升级说明", "升级日志"

class UpgradeObserver {
 public:
  virtual ~UpgradeObserver() = default;

  // Shows the message box and returns the answer (blocking).
  virtual Answer ask(const Message& message) { return message.buttons == MessageButtons::yes_no ? Answer::yes : Answer::ok; }

  virtual void notes_changed(const std::string& /*notes*/) {}
  virtual void tab_requested(Tab) {}
  virtual void upgrade_button_enabled(bool) {}
  // The label of the current file; an empty text clears it.
  virtual void file_label_changed(const std::string& /*text*/) {}
  virtual void count_bar_changed(bool /*visible*/, int /*position*/, int /*maximum*/) {}
  // The speed bar: minimum 1, maximum `maximum`, at `position`; hidden when
  // !visible. The bar is left unchanged when maximum <= 0 (size not known).
  virtual void speed_bar_changed(bool /*visible*/, std::int64_t /*position*/, std::int64_t /*maximum*/) {}
  // "当前下载速度:0.00 KB/s"; an empty text clears it; hidden when !visible.
  virtual void speed_label_changed(bool /*visible*/, const std::string& /*text*/) {}
  // The run asks the window to close (a failed transfer or a confirmed cancel).
  virtual void close_requested() {}

  virtual void log_line_added(const std::string& /*line*/) {}
  virtual void log_line_replaced(std::size_t /*index*/, const std::string& /*line*/) {}
  virtual void log_cleared(const std::vector<std::string>& /*kept_lines*/) {}
};

// What the engine needs of the desktop; the window search and the online test
// live in patchfetch/core/desktop.
struct Environment {
  std::function<bool()> is_online = [] { return true; };
  // True while a top-level window of the main estimating program exists.
  std::function<bool()> main_program_running = [] { return false; };
};

struct EngineConfig {
  std::filesystem::path program_dir;     // the folder of the program file
  std::filesystem::path extractor;       // the shipped extractor adapter; empty: program_dir/kExtractorName
  // An administrator's run (--unattended): reports every outcome as mode "S"
  // does, but neither reads nor writes IgnoreUpdate.
  bool unattended = false;
  // Free space a download must leave on the program folder's disk.
  std::uint64_t disk_margin = 64ull << 20;
  // Called at each step of an install (see InstallContext); tests crash there.
  std::function<void(const char* step)> install_step = nullptr;
};

// How a run ended, for the unattended mode's exit status and for tests.
enum class Outcome {
  ignored,             // silent mode with IgnoreUpdate set: no network access
  offline,
  cannot_connect,
  nothing_to_do,
  bad_settings,
  bad_manifest,        // not XML, no root, no FILES, a signature that fails, an older
                       // signed release, or refused entries (what was sound is installed)
  window_pending,      // CheckUpgrade found files; DownloadFiles comes next
  upgraded,            // every listed file installed, local manifest replaced
  incomplete,          // some files not installed (their old manifest entries kept), or a
                       // package held members the manifest does not list
  failed,              // download failed or was cancelled: nothing installed
};

struct CheckResult {
  Outcome outcome;
  bool show_window = false;
  int file_count = 0;
};

class UpgradeEngine {
 public:
  // Reads the settings of the installation (patchfetch.ini beside the program,
  // environment overrides).
  UpgradeEngine(EngineConfig config, Environment environment, UpgradeObserver& observer);
  ~UpgradeEngine();
  UpgradeEngine(const UpgradeEngine&) = delete;
  UpgradeEngine& operator=(const UpgradeEngine&) = delete;

  CheckResult CheckUpgrade(const std::string& mode);
  // The button "在线升级": downloads the file list, installs it, ends the run.
  Outcome DownloadFiles();
  // After the window has closed: releases the manifests, deletes the temporary
  // manifest. Safe to call more than once.
  void finish();

  // Esc: takes effect at the next progress event (with a question) or the
  // next file (without one).
  void request_cancel() { cancel_.store(true); }
  bool cancel_requested() const { return cancel_.load(); }

  const Settings& settings() const;
  const FileList& file_list() const;
  const std::vector<std::string>& log() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::atomic<bool> cancel_{false};
};

// The name of the extractor adapter installed beside the program.
inline constexpr const char* kExtractorName = "patchfetch-rarex";

}  // namespace lh::patchfetch

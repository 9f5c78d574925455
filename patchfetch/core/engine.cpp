#include "patchfetch/core/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/file_digest.h"
#include "patchfetch/core/ascii.h"
#include "patchfetch/core/atomic_file.h"
#include "patchfetch/core/compare.h"
#include "patchfetch/core/disk_space.h"
#include "patchfetch/core/ftp_client.h"
#include "patchfetch/core/install.h"
#include "patchfetch/core/install_journal.h"
#include "patchfetch/core/manifest.h"
#include "patchfetch/core/messages.h"
#include "patchfetch/core/relative_path.h"
#include "patchfetch/core/release_state.h"
#include "patchfetch/core/signature.h"

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Progress events reach the window at most this often; the cancel flag is
// looked at on every callback.
constexpr std::chrono::milliseconds kProgressInterval{100};

// What the server may send as its manifest and signature: far beyond any
// real release, and small enough that a hostile server cannot fill the
// memory or the disk with them.
constexpr std::uint64_t kManifestLimit = 16 << 20;
constexpr std::uint64_t kSignatureLimit = 4 << 10;

bool is_mode_s(const std::string& mode) { return mode == "S" || mode == "s"; }

// An unopenable file throws ManifestError, so an unreadable server manifest reaches the same
// handler in CheckUpgrade as a malformed one.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ManifestError("cannot read " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string speed_text(double kilobytes_per_second) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f KB/s", kilobytes_per_second);
  return text;
}

// A missing file or a failed delete is ignored, because cleanup must not replace the error or
// outcome already on its way.
void remove_if_there(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// A check that ends with a message of its own (a bad signature).
struct CheckFailure {
  Outcome outcome;
  Message message;
};

// Returning true lets a transfer go on; the manifest and signature downloads therefore show no
// progress and do not look at the cancel flag.
const auto kNoProgress = [](std::int64_t, std::int64_t) { return true; };

// One download of a run: a plain file, or a package with every record of the
// file list it delivers. A package is fetched and unpacked once, however
// many entries name it.
struct Download {
  std::string package;                  // the package name of its records
  std::vector<const FileRecord*> records;
  fs::path staged;                      // unique in the run's staging folder
  bool fetched = false;
};

}  // namespace

struct UpgradeEngine::State {
  EngineConfig config;
  Environment environment;
  UpgradeObserver& observer;
  // Refers to the engine's own flag. It is atomic, so another thread may set it while a transfer
  // is running.
  std::atomic<bool>& cancel;
  Settings settings;

  std::unique_ptr<FtpClient> ftp;
  std::string home_dir;

  // The manifest exactly as downloaded. The signature check, the parser and the merge in end_run
  // all work on these bytes, so what was checked is also what gets used and saved.
  std::string server_bytes;
  std::optional<Manifest> server;
  // Empty when the local manifest is absent, empty or unreadable; the comparison and the merge
  // then get a null pointer.
  std::optional<Manifest> local;
  fs::path temp_manifest;
  FileList files;
  std::vector<std::string> log;
  std::vector<std::string> kept_lines;  // refused entries, shown again after the log is cleared
  bool server_extractor_logged = false;

  // One transfer.
  Clock::time_point start_time;
  Clock::time_point last_report;
  std::int64_t file_size = 0;
  // Size the progress bar is scaled to: first the size the server gave, then the transfer's own
  // total once that is above zero.
  std::int64_t work_max = 0;
  double speed = 0;
  bool user_aborted = false;

  std::optional<std::uint64_t> signed_release;  // the release a verified signature vouches for
  std::vector<Download> downloads;
  bool left_out = false;  // a package held members the manifest does not list

  State(EngineConfig c, Environment e, UpgradeObserver& o, std::atomic<bool>& flag)
      : config(std::move(c)), environment(std::move(e)), observer(o), cancel(flag) {}

  const fs::path& program_dir() const { return config.program_dir; }
  fs::path staging_dir() const { return config.program_dir / "Bak"; }

  void add_log(const std::string& line) {
    log.push_back(line);
    observer.log_line_added(line);
  }
  void clear_log() {
    // Starts the new log from the kept lines, so the observer and the stored log begin with the
    // same content.
    log = kept_lines;
    observer.log_cleared(kept_lines);
  }
  // A log line that stays when the log is cleared for the download.
  void add_kept(const std::string& line) {
    kept_lines.push_back(line);
    add_log(line);
  }

  bool ConnectServer();
  bool CompareFiles();
  bool fetch_verified_manifest();
  void check_release();
  void download_one(const std::string& remote_path, const fs::path& local_path);
  void plan_downloads();
  bool InstallFiles(std::set<std::string>& not_installed);
  std::size_t refused_count() const;
  void remember_signed_release();
  Outcome end_run(bool installed, const std::set<std::string>& not_installed);
};

// State is bound to cancel_, so a cancel on the engine is seen in the middle of a transfer. A
// problem found in the settings is not reported here; it waits in settings.error until
// CheckUpgrade.
UpgradeEngine::UpgradeEngine(EngineConfig config, Environment environment, UpgradeObserver& observer)
    : state_(std::make_unique<State>(std::move(config), std::move(environment), observer, cancel_)) {
  if (state_->config.extractor.empty()) state_->config.extractor = state_->config.program_dir / kExtractorName;
  state_->temp_manifest = state_->config.program_dir / kTempManifestName;
  state_->settings = load_settings(state_->config.program_dir);
}

UpgradeEngine::~UpgradeEngine() { finish(); }

const Settings& UpgradeEngine::settings() const { return state_->settings; }
const FileList& UpgradeEngine::file_list() const { return state_->files; }
const std::vector<std::string>& UpgradeEngine::log() const { return state_->log; }

// The first host that lets us log in and names a working directory wins.
bool UpgradeEngine::State::ConnectServer() {
  // An empty home_dir means not connected. Both an FtpError and a login that yields no directory
  // leave it empty and move on to the next host; when the list runs out, ftp is released too.
  home_dir.clear();
  for (const auto& host : settings.hosts) {
    try {
      ftp = std::make_unique<FtpClient>(settings);
      home_dir = ftp->connect(host);
    } catch (const FtpError& e) {
      add_log("连接服务器 " + host.host + ":" + std::to_string(host.port) + " 失败: " + e.what());
      home_dir.clear();
    }
    if (!home_dir.empty()) return true;
  }
  ftp.reset();
  return false;
}

// Returns whether the manifest came signed (and the signature verified).
bool UpgradeEngine::State::fetch_verified_manifest() {
  try {
    ftp->download(kManifestName, temp_manifest, kNoProgress, {kManifestLimit, 0});
  } catch (const FtpError& e) {
    if (e.limit() == TransferLimit::size) throw ManifestError(e.what());
    throw;
  }
  server_bytes = read_bytes(temp_manifest);
  if (!settings.public_key) return false;
  const fs::path signature_file = temp_manifest.string() + ".sig";
  std::string signature;
  try {
    ftp->download(kSignatureName, signature_file, kNoProgress, {kSignatureLimit, 0});
    signature = read_bytes(signature_file);
    remove_if_there(signature_file);
  } catch (const std::exception& e) {
    remove_if_there(signature_file);
    auto* limited = dynamic_cast<const FtpError*>(&e);
    throw CheckFailure{Outcome::bad_manifest,
                       bad_signature_message(limited && limited->limit() != TransferLimit::none
                                                 ? std::string(e.what())
                                                 : std::string("服务器上没有签名文件 ") + kSignatureName)};
  }
  if (auto problem = signature_problem(server_bytes, signature, *settings.public_key))
    throw CheckFailure{Outcome::bad_manifest, bad_signature_message(*problem)};
  return true;
}

// The signature vouches for the release inside the manifest; one older than
// what is installed is a replay. A signed manifest without one is release 0.
void UpgradeEngine::State::check_release() {
  const std::uint64_t release = server->release.value_or(0);
  if (auto known = installed_release(program_dir()); known && release < *known)
    throw CheckFailure{Outcome::bad_manifest, old_release_message(release, *known)};
  signed_release = release;
}

std::size_t UpgradeEngine::State::refused_count() const {
  if (!server) return 0;
  // An entry without MC names no file: it is ignored, not refused.
  return static_cast<std::size_t>(std::count_if(server->refused.begin(), server->refused.end(),
                                                [](const RefusedEntry& r) { return !r.mc.empty(); }));
}

void UpgradeEngine::State::remember_signed_release() {
  if (!signed_release) return;
  try {
    remember_release(program_dir(), *signed_release);
  } catch (const std::exception& e) {
    add_log(std::string("无法记录已安装的版本号: ") + e.what());
  }
}

bool UpgradeEngine::State::CompareFiles() {
  observer.notes_changed("");
  files.clear();
  local.reset();
  server.reset();
  signed_release.reset();
  const fs::path local_file = program_dir() / kManifestName;
  std::error_code ec;
  if (fs::exists(local_file) && fs::file_size(local_file, ec) > 0 && !ec) {
    try {
      local = load_manifest_file(local_file, false);
    } catch (const ManifestError& e) {
      // Without a usable local manifest every file is compared by digest.
      add_kept(std::string("本地升级配置文件无法读取，按文件内容比较: ") + e.what());
    }
  }

  bool result = false;
  try {
    if (!server_extractor_logged && ftp->list("", true).find("RarEx.exe") != std::string::npos) {
      add_kept("服务器上的 RarEx.exe 不会被下载或运行，使用本机安装的解压程序");
      server_extractor_logged = true;
    }
    if (ftp->list("", false).find(kManifestName) != std::string::npos) {
      const bool signed_manifest = fetch_verified_manifest();
      server = parse_manifest(server_bytes);
      if (signed_manifest) check_release();
      observer.notes_changed(server->remark);
      for (const auto& refused : server->refused) add_kept(refused.mc + "   升级配置有误，已忽略: " + refused.reason);
      files = files_to_fetch(program_dir(), *server, local ? &*local : nullptr);
      result = !files.empty();
    }
  } catch (...) {
    remove_if_there(temp_manifest);
    throw;
  }
  if (!result) remove_if_there(temp_manifest);
  return result;
}

CheckResult UpgradeEngine::CheckUpgrade(const std::string& mode) {
  State& s = *state_;
  const bool loud = is_mode_s(mode) || s.config.unattended;
  auto stop = [&](Outcome outcome, const Message& message) {
    if (loud) s.observer.ask(message);
    return CheckResult{outcome};
  };

  // An install that a crash interrupted is finished before anything else.
  for (const auto& line : finish_interrupted_install(s.program_dir())) s.add_log(line);
  if (!loud && s.settings.ignore_update) return {Outcome::ignored};
  if (loud && !s.config.unattended) {
    try {
      write_ignore_update(s.program_dir(), false);
      s.settings.ignore_update = false;
    } catch (const std::exception& e) {
      s.add_log(std::string("无法写入设置 IgnoreUpdate: ") + e.what());
    }
  }
  if (!s.settings.error.empty()) {
    s.add_log("升级设置有误: " + s.settings.error);
    return stop(Outcome::bad_settings, bad_settings_message(s.settings.error));
  }
  if (!s.environment.is_online()) return stop(Outcome::offline, message_for(MessageId::offline));
  if (!s.ConnectServer()) return stop(Outcome::cannot_connect, message_for(MessageId::cannot_connect));

  s.kept_lines.clear();
  s.clear_log();
  s.observer.upgrade_button_enabled(false);
  s.observer.tab_requested(Tab::notes);

  bool found = false;
  try {
    found = s.CompareFiles();
  } catch (const ManifestError& e) {
    s.add_log(std::string("服务器升级配置文件有误: ") + e.what());
    // Shown in either mode: the server is broken, not merely unreachable.
    s.observer.ask(message_for(MessageId::bad_server_manifest));
    return {Outcome::bad_manifest};
  } catch (const CheckFailure& f) {
    s.add_log(f.message.text);
    s.observer.ask(f.message);
    return {f.outcome};
  } catch (const FtpError& e) {
    s.add_log(e.what());
    s.observer.ask(transfer_failed_message(e.what(), false));
    return {Outcome::failed};
  }
  if (!found) {
    // Refused entries are a broken server, said in either mode.
    if (const std::size_t refused = s.refused_count()) {
      s.observer.ask(entries_refused_message(refused, s.server->refused));
      return {Outcome::bad_manifest};
    }
    if (s.server) s.remember_signed_release();
    return stop(Outcome::nothing_to_do, message_for(MessageId::nothing_to_upgrade));
  }

  s.observer.upgrade_button_enabled(true);
  s.observer.file_label_changed("检查到有[" + std::to_string(s.files.size()) + "]个下文件");
  return {Outcome::window_pending, true, static_cast<int>(s.files.size())};
}

void UpgradeEngine::State::download_one(const std::string& remote_path, const fs::path& local_path) {
  // Start of the transfer.
  observer.speed_bar_changed(true, 0, file_size);
  observer.speed_label_changed(true, "");
  start_time = Clock::now();
  last_report = Clock::time_point{};
  work_max = file_size;
  user_aborted = false;
  auto progress = [&](std::int64_t so_far, std::int64_t total) {
    if (total > 0) work_max = total;
    auto now = Clock::now();
    if (now - last_report >= kProgressInterval || (work_max > 0 && so_far >= work_max)) {
      last_report = now;
      double elapsed = std::chrono::duration<double>(now - start_time).count();
      if (elapsed > 0) speed = static_cast<double>(so_far) / 1024.0 / elapsed;
      if (work_max > 0) observer.speed_bar_changed(true, so_far, work_max);
      observer.speed_label_changed(true, "当前下载速度:" + speed_text(speed));
    }
    if (cancel.load()) {
      if (observer.ask(message_for(MessageId::confirm_cancel)) == Answer::yes) {
        user_aborted = true;
        observer.close_requested();
        return false;
      }
      cancel.store(false);
    }
    return true;
  };
  auto end = [&] {
    observer.speed_bar_changed(false, 0, 0);
    observer.speed_label_changed(false, "");
    file_size = 0;
    speed = 0;
  };
  try {
    // A size the server announced is checked before the first byte.
    auto free = free_bytes(local_path.parent_path());
    if (free && file_size > 0 && *free < static_cast<std::uint64_t>(file_size) + config.disk_margin)
      throw FtpError(disk_short_message(remote_path, config.disk_margin), 0, false, TransferLimit::disk);
    ftp->download(remote_path, local_path, progress, {0, config.disk_margin});
  } catch (...) {
    end();
    throw;
  }
  end();
}

Outcome UpgradeEngine::DownloadFiles() {
  State& s = *state_;
  // Only after a check that found files: the server manifest is what the
  // run installs and keeps.
  if (!s.server || s.files.empty()) return Outcome::failed;
  cancel_.store(false);
  s.clear_log();
  s.left_out = false;
  std::set<std::string> not_installed;
  std::error_code ec;
  fs::create_directories(s.staging_dir(), ec);
  if (ec) {
    s.add_log("无法创建下载文件夹 " + s.staging_dir().string() + ": " + ec.message());
    s.observer.ask(transfer_failed_message(s.log.back(), false));
    cancel_.store(true);
    return s.end_run(false, not_installed);
  }
  s.observer.tab_requested(Tab::log);
  const int count = static_cast<int>(s.files.size());
  s.observer.count_bar_changed(true, 0, count);
  s.observer.file_label_changed("");

  std::stable_sort(s.files.begin(), s.files.end(),
                   [](const FileRecord& a, const FileRecord& b) { return a.name < b.name; });
  s.plan_downloads();
  std::map<const FileRecord*, Download*> download_of;
  for (auto& d : s.downloads)
    for (const FileRecord* r : d.records) download_of[r] = &d;
  for (int n = 1; n <= count; ++n) {
    const FileRecord& record = s.files[n - 1];
    // The count bar shows the files finished, not the one begun.
    s.observer.count_bar_changed(true, n - 1, count);
    s.observer.file_label_changed("下载第" + std::to_string(n) + "个,共" + std::to_string(count) +
                                  "个，文件名:" + record.name);
    if (cancel_.load()) return s.end_run(false, not_installed);
    Download& download = *download_of.at(&record);
    if (!download.fetched) {
      const std::string folder = remote_folder(record.name);
      const std::string& package = download.package;
      const std::string remote_name = file_name_part(package);
      try {
        if (s.ftp->list(folder, false).find(remote_name) == std::string::npos) {
          s.add_log(package + "   文件不存在，下载失败!");
          s.observer.ask(file_missing_message(package));
          cancel_.store(true);
          return s.end_run(false, not_installed);
        }
        cancel_.store(false);
        const std::string remote_path = folder.empty() ? remote_name : folder + "/" + remote_name;
        s.file_size = s.ftp->size(remote_path);
        s.download_one(remote_path, download.staged);
        download.fetched = true;
        s.add_log(package + kDownloadedSuffix);
      } catch (const FtpError& e) {
        cancel_.store(true);
        s.add_log(package + "   下载失败: " + e.what());
        // A transfer the user chose to stop needs no error box.
        if (!s.user_aborted) {
          s.observer.ask(transfer_failed_message(e.what(), e.connection_dropped()));
          s.observer.close_requested();
        }
        return s.end_run(false, not_installed);
      }
    }
    s.observer.count_bar_changed(true, n, count);
  }
  s.observer.file_label_changed("");
  bool installed = s.InstallFiles(not_installed);
  return s.end_run(installed, not_installed);
}

// Groups the file list by package and gives each download a staging name
// of its own: two entries may share a digest and a file name.
void UpgradeEngine::State::plan_downloads() {
  downloads.clear();
  std::map<std::string, std::size_t> index;
  for (const FileRecord& record : files) {
    auto [at, added] = index.emplace(record.package_name(), downloads.size());
    if (added) {
      const std::string staged_name = std::to_string(downloads.size() + 1) + "-" + file_name_part(record.package_name());
      downloads.push_back({record.package_name(), {}, staging_dir() / staged_name});
    }
    downloads[at->second].records.push_back(&record);
  }
}

// Returns false when the install did not run (the main program never closed).
bool UpgradeEngine::State::InstallFiles(std::set<std::string>& not_installed) {
  while (environment.main_program_running()) {
    if (observer.ask(message_for(MessageId::main_program_running)) == Answer::give_up) {
      add_log("主程序一直没有退出，未安装任何文件");
      cancel.store(true);
      return false;
    }
  }
  const PackageMembers members = members_by_package(*server);
  InstallContext context{program_dir(), staging_dir(), config.extractor, &members, config.install_step};
  for (const Download& download : downloads) {
    InstallOutcome outcome;
    try {
      outcome = InstallFile(context, download.staged, download.package, download.records);
    } catch (const std::exception& e) {
      // A file system that fails in a way nobody planned for still costs
      // only this download.
      outcome.log_lines.push_back(download.package + "   未安装: " + e.what());
    }
    for (const auto& line : outcome.log_lines) add_log(line);
    if (outcome.message) observer.ask(*outcome.message);
    left_out = left_out || outcome.left_out;
    if (outcome.installed) {
      if (auto index = MarkLogLine(log, download.package)) observer.log_line_replaced(*index, log[*index]);
    } else {
      for (const FileRecord* record : download.records) not_installed.insert(record->name);
    }
  }
  return true;
}

Outcome UpgradeEngine::State::end_run(bool installed, const std::set<std::string>& not_installed) {
  Outcome outcome = Outcome::failed;
  if (!cancel.load() && installed) {
    outcome = not_installed.empty() && !left_out ? Outcome::upgraded : Outcome::incomplete;
    try {
      write_file_atomically(program_dir() / kManifestName,
                            merge_for_local(server_bytes, local ? &*local : nullptr, not_installed));
      remember_signed_release();
    } catch (const std::exception& e) {
      add_log(std::string("无法保存本地升级配置文件: ") + e.what());
      outcome = Outcome::incomplete;
    }
    // What was sound is installed, but refused entries mean a broken
    // manifest: never the success message.
    if (const std::size_t refused = refused_count()) {
      outcome = Outcome::bad_manifest;
      observer.ask(entries_refused_message(refused, server->refused));
    } else {
      observer.ask(message_for(outcome == Outcome::upgraded ? MessageId::upgraded : MessageId::upgrade_incomplete));
    }
    observer.upgrade_button_enabled(false);
  }
  DeleteFolder(staging_dir());
  remove_if_there(temp_manifest);
  observer.count_bar_changed(false, 0, 0);
  observer.speed_bar_changed(false, 0, 0);
  observer.file_label_changed("");
  observer.speed_label_changed(false, "");
  return outcome;
}

void UpgradeEngine::finish() {
  if (!state_) return;
  state_->server.reset();
  state_->local.reset();
  remove_if_there(state_->temp_manifest);
  // The staging folder never outlives a run, however it ended.
  DeleteFolder(state_->staging_dir());
}

}  // namespace lh::patchfetch

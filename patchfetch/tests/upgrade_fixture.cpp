/*
 * Runs the upgrade engine against two folders: one stands for the installed program, the other for
 * what the server offers. The setup methods only write files there, turning manifest paths into
 * local ones. Each run builds a new engine, so between runs only the folders, install_step and
 * disk_margin carry over. The caller owns the observer, whose records keep growing when it is
 * reused.
 */
#include "patchfetch/tests/upgrade_fixture.h"

#include <algorithm>

#include "patchfetch/core/relative_path.h"
#include "testsupport/reference_files.h"

namespace lh::patchfetch::test {
namespace fs = std::filesystem;

Answer RecordingObserver::ask(const Message& message) {
  asked.push_back(message);
  events.push_back("ask:" + message.text);
  // The question is recorded before the callback runs, so a callback that inspects asked or events
  // finds its own question last.
  if (answer) return answer(message);
  return message.buttons == MessageButtons::yes_no ? Answer::yes : Answer::ok;
}

void RecordingObserver::speed_label_changed(bool visible, const std::string& text) {
  if (!visible || text.empty()) return;
  // Back-to-back speed updates leave one event, the first: "10 KB/s" then "20 KB/s" records just
  // "speed:10 KB/s". Another event in between starts a new entry. on_speed still runs for both.
  if (events.empty() || events.back().rfind("speed:", 0) != 0) events.push_back("speed:" + text);
  if (on_speed) on_speed();
}

void RecordingObserver::log_line_replaced(std::size_t index, const std::string& line) {
  // at() throws std::out_of_range when the engine replaces a line the log doesn't hold, for
  // instance after log_cleared shortened it.
  log.at(index) = line;
  if (on_replaced) on_replaced(index);
}

std::vector<MessageId> RecordingObserver::asked_ids() const {
  std::vector<MessageId> ids;
  for (const auto& m : asked) ids.push_back(m.id);
  return ids;
}

bool RecordingObserver::log_has(const std::string& line) const {
  return std::find(log.begin(), log.end(), line) != log.end();
}

bool RecordingObserver::log_mentions(const std::string& text) const {
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::filesystem::path rar_samples() { return lh::testing::testdata("rar"); }

Installation::Installation() = default;

fs::path Installation::installed(const std::string& mc) const { return program_dir() / to_local(mc); }

void Installation::serve(const std::string& mc, const std::string& bytes) {
  write_file(server_root() / to_local(mc), bytes);
}

void Installation::serve_file(const std::string& mc, const fs::path& source) {
  // copy_file doesn't create missing folders, so the parent has to exist first.
  fs::create_directories((server_root() / to_local(mc)).parent_path());
  fs::copy_file(source, server_root() / to_local(mc), fs::copy_options::overwrite_existing);
}

void Installation::install(const std::string& mc, const std::string& bytes) { write_file(installed(mc), bytes); }

void Installation::publish(const std::vector<ManifestEntry>& entries, const std::string& remark) {
  publish_raw(write_manifest(remark, entries));
}

void Installation::publish_raw(const std::string& xml) { write_file(server_root() / kManifestName, xml); }

void Installation::keep_local(const std::vector<ManifestEntry>& entries) {
  write_file(program_dir() / kManifestName, write_manifest("old", entries));
}

void Installation::configure(const std::string& hosts, const std::string& extra, const std::string& user,
                             const std::string& password) {
  // extra lands between the [Server] keys and [APP]: a bare key belongs to [Server], and each line
  // needs its own line end, or "[APP]" would be glued to it.
  write_file(program_dir() / "patchfetch.ini", "; settings of the test installation\r\n[Server]\r\nHosts=" + hosts +
                                                   "\r\nUser=" + user + "\r\nPassword=" + password + "\r\n" +
                                                   extra + "[APP]\r\nIgnoreUpdate=0\r\n");
}

Installation::Run Installation::run(RecordingObserver& observer, const std::string& mode, Environment environment,
                                    const fs::path& extractor) {
  EngineConfig config{program_dir(), extractor.empty() ? fs::path(PF_RAREX) : extractor};
  config.install_step = install_step;
  config.disk_margin = disk_margin;
  UpgradeEngine engine(config, std::move(environment), observer);
  // Callbacks can reach the engine only during the run; it is a local object, so the pointer is
  // cleared before returning.
  observer.engine = &engine;
  Run result{engine.CheckUpgrade(mode), std::nullopt};
  // download stays empty when the check asks for no window, which tells "not attempted" from any
  // outcome.
  if (result.check.show_window) result.download = engine.DownloadFiles();
  engine.finish();
  observer.engine = nullptr;
  return result;
}

bool Installation::staging_left() const {
  // Either leftover alone counts, the Bak folder or the temporary manifest.
  return fs::exists(program_dir() / "Bak") || fs::exists(program_dir() / kTempManifestName);
}

}  // namespace lh::patchfetch::test

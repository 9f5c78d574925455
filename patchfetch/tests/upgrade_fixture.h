#pragma once
// An installation and its upgrade server for the engine's tests: a program
// folder, a served folder with a manifest, a real FTP server, and an
// observer that records what the window would show and answers its boxes.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patchfetch/core/engine.h"
#include "patchfetch/core/manifest.h"
#include "patchfetch/tests/test_servers.h"

namespace lh::patchfetch::test {

struct RecordingObserver : UpgradeObserver {
  std::vector<Message> asked;
  std::vector<std::string> log;  // the log box as it stands
  std::vector<std::string> events;  // "ask:TEXT", "close", "tab:log", ...
  std::function<Answer(const Message&)> answer;  // default: OK / Yes
  std::function<void()> on_speed;                // each speed label update
  std::function<void(std::size_t)> on_replaced;  // each MarkLogLine
  UpgradeEngine* engine = nullptr;               // the engine of the current run (for Esc)

  Answer ask(const Message& message) override;
  void notes_changed(const std::string& notes) override { events.push_back("notes:" + notes); }
  void tab_requested(Tab tab) override { events.push_back(tab == Tab::log ? "tab:log" : "tab:notes"); }
  void upgrade_button_enabled(bool on) override { events.push_back(on ? "button:on" : "button:off"); }
  void file_label_changed(const std::string& text) override { events.push_back("label:" + text); }
  void speed_label_changed(bool visible, const std::string& text) override;
  void close_requested() override { events.push_back("close"); }
  // The count bar as "position/maximum", "hidden" when hidden.
  std::vector<std::string> count_bar;
  void count_bar_changed(bool visible, int position, int maximum) override {
    count_bar.push_back(visible ? std::to_string(position) + "/" + std::to_string(maximum) : "hidden");
  }
  void log_line_added(const std::string& line) override { log.push_back(line); }
  void log_line_replaced(std::size_t index, const std::string& line) override;
  void log_cleared(const std::vector<std::string>& kept) override { log = kept; }

  std::vector<MessageId> asked_ids() const;
  bool log_has(const std::string& line) const;
  bool log_mentions(const std::string& text) const;
};

// The folder of the RAR samples among the reference files.
std::filesystem::path rar_samples();

class Installation {
 public:
  Installation();

  const std::filesystem::path& program_dir() const { return program_.path(); }
  const std::filesystem::path& server_root() const { return served_.path(); }
  std::filesystem::path installed(const std::string& mc) const;

  // A file on the server under its manifest path ("\" separated).
  void serve(const std::string& mc, const std::string& bytes);
  void serve_file(const std::string& mc, const std::filesystem::path& source);
  // The installed copy of a file.
  void install(const std::string& mc, const std::string& bytes);

  // The served manifest (entries as written, attributes verbatim).
  void publish(const std::vector<ManifestEntry>& entries, const std::string& remark = "notes");
  void publish_raw(const std::string& xml);
  // The local manifest as the last good run left it.
  void keep_local(const std::vector<ManifestEntry>& entries);

  // patchfetch.ini with Hosts pointing at `hosts`, and extra lines.
  void configure(const std::string& hosts, const std::string& extra = "",
                 const std::string& user = "upgrade", const std::string& password = "secret");

  // One run: the check in `mode`, then the download when files were found.
  struct Run {
    CheckResult check;
    std::optional<Outcome> download;
  };
  Run run(RecordingObserver& observer, const std::string& mode = "S", Environment environment = {},
          const std::filesystem::path& extractor = {});

  bool staging_left() const;

  // Passed to the engine of each run (see EngineConfig).
  std::function<void(const char*)> install_step;
  std::uint64_t disk_margin = EngineConfig{}.disk_margin;

 private:
  TempDir program_;
  TempDir served_;
};

}  // namespace lh::patchfetch::test

#pragma once
// One installation, its upgrade server and the answers to the window's
// messages, for the window's tests (the installation and the server are the
// engine tests' own).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patchfetch/tests/upgrade_fixture.h"
#include "patchfetch/ui/tests/scripted_prompt.h"

namespace lh::patchfetch::testing {

struct WindowRun {
  // Serves `files` (manifest path -> content) under a manifest with `remark`
  // from a pyftpdlib server started with `serverOptions`.
  WindowRun(const std::map<std::string, std::string>& files, const std::string& remark,
            const std::vector<std::string>& serverOptions = {}) {
    std::vector<ManifestEntry> entries;
    for (const auto& [mc, content] : files) {
      installation.serve(mc, content);
      entries.push_back({mc, test::md5_of(content), ""});
    }
    installation.publish(entries, remark);
    server.emplace(test::FtpServerProcess::python(installation.server_root(), serverOptions));
    installation.configure(server->host());
    environment.is_online = [] { return true; };
    environment.main_program_running = [] { return false; };
  }

  EngineConfig config() const {
    EngineConfig config;
    config.program_dir = installation.program_dir();
    return config;
  }

  test::Installation installation;
  std::optional<test::FtpServerProcess> server;
  ScriptedPrompt prompt;
  Environment environment;
};

}  // namespace lh::patchfetch::testing

#pragma once
// ledgerhubd's HTTP(S) face: sessions opened with HTTP Basic credentials,
// steps run in them, errors as statuses with a JSON body.
#include <memory>
#include <string>

#include "host/host_settings.h"

namespace lh::host {

class HttpHost {
 public:
  explicit HttpHost(HostSettings settings);
  ~HttpHost();

  // Binds the listening socket; returns the port (the chosen one for port 0).
  // Throws SettingsError when it cannot.
  int Bind();
  // Serves until Stop(); then ends every session, releasing its objects.
  void Serve();
  // From any thread (the signal watcher).
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lh::host

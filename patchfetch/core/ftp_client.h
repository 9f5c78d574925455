#pragma once
// The FTP client of the upgrader over libcurl: one control connection to one
// server, kept open between requests. Paths are relative to the folder the
// server puts us in after login (the upgrade's home folder), "/" separated.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "patchfetch/core/settings.h"

namespace lh::patchfetch {

// Which limit of DownloadLimits stopped a transfer.
enum class TransferLimit { none, size, disk };

class FtpError : public std::runtime_error {
 public:
  FtpError(const std::string& message, int curl_code, bool connection_dropped,
           TransferLimit limit = TransferLimit::none)
      : std::runtime_error(message), curl_code_(curl_code), connection_dropped_(connection_dropped), limit_(limit) {}
  int curl_code() const { return curl_code_; }
  // The server closed the connection or sent fewer bytes than it announced.
  bool connection_dropped() const { return connection_dropped_; }
  TransferLimit limit() const { return limit_; }

 private:
  int curl_code_;
  bool connection_dropped_;
  TransferLimit limit_;
};

// What a download may take: at most max_bytes (0: no limit), and never the
// disk below disk_margin free bytes. Both are enforced while the bytes
// arrive, so an endless or oversized transfer stops early.
struct DownloadLimits {
  std::uint64_t max_bytes = 0;
  std::uint64_t disk_margin = 0;
};

// Called during a download with the bytes so far and the expected total (0
// when the server did not announce it); returning false aborts the transfer.
using ProgressCallback = std::function<bool(std::int64_t so_far, std::int64_t total)>;

class FtpClient {
 public:
  // TLS: explicit TLS whenever the server offers it; with RequireTls a server
  // that does not is refused. Data connections active unless Passive is set.
  explicit FtpClient(const Settings& settings);
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Connects and logs in (dropping any earlier connection) and returns the
  // working directory the server reports. Throws FtpError.
  std::string connect(const ServerAddress& address);

  // The folder's listing text: names only (NLST) or in detail (LIST).
  // "" is the home folder. Throws FtpError.
  std::string list(const std::string& folder, bool names_only);

  // The file's size as the server reports it, or -1 when it does not.
  std::int64_t size(const std::string& path);

  // Downloads the file to `local`, replacing it. Throws FtpError (with the
  // limit that stopped it, if one did); a partial local file is removed.
  void download(const std::string& path, const std::filesystem::path& local, const ProgressCallback& progress,
                const DownloadLimits& limits = {});

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace lh::patchfetch

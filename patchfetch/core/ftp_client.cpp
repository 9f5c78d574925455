#include "patchfetch/core/ftp_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

#include "patchfetch/core/disk_space.h"

namespace lh::patchfetch {
namespace {

void global_init() {
  // Library-wide set-up runs once per process however many clients exist, and before the first
  // curl_easy_init, which would otherwise do it implicitly.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Separates a transfer cut off on the way from one that was refused or failed locally. Anything
// not listed, such as a rejected login or a time-out, counts as not dropped.
bool is_dropped(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      return true;
    default:
      return false;
  }
}

// Returning the full byte count tells libcurl the data was taken; any smaller count would end the
// transfer with a write error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl delivers a listing in several blocks, so each one is appended; the data is not
// null-terminated and needs its length.
size_t append_to_string(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The disk is looked at again after this many bytes.
constexpr std::uint64_t kDiskCheckInterval = 1 << 20;

struct Download {
  FILE* file = nullptr;
  std::int64_t written = 0;
  const ProgressCallback* progress = nullptr;
  DownloadLimits limits;
  std::uint64_t next_disk_check = 0;
  TransferLimit stopped_by = TransferLimit::none;
};

bool within_limits(Download& download, std::size_t more) {
  const std::uint64_t after = static_cast<std::uint64_t>(download.written) + more;
  if (download.limits.max_bytes && after > download.limits.max_bytes) {
    download.stopped_by = TransferLimit::size;
    return false;
  }
  if (download.limits.disk_margin && after >= download.next_disk_check) {
    download.next_disk_check = after + kDiskCheckInterval;
    // Room for what is buffered and the next stretch, and the margin beyond.
    auto free = free_bytes(::fileno(download.file));
    if (free && *free < download.limits.disk_margin + kDiskCheckInterval + more) {
      download.stopped_by = TransferLimit::disk;
      return false;
    }
  }
  return true;
}

size_t write_to_file(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  if (!within_limits(*download, size * count)) return 0;  // curl stops the transfer
  size_t put = std::fwrite(data, 1, size * count, download->file);
  download->written += static_cast<std::int64_t>(put);
  return put;
}

// The meaning is reversed here: the callback returns true to go on, while libcurl goes on with 0
// and aborts on anything else. The unnamed parameters are the upload counts.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* download = static_cast<Download*>(user);
  return (*download->progress)(now, total) ? 0 : 1;
}

// Each segment escaped, so a name with blanks, "#" or "%" reaches the server
// as it is.
std::string escape_path(CURL* curl, const std::string& path) {
  // "a b/c#1" becomes "a%20b/c%231". The path is split first because escaping it whole would also
  // turn "/" into "%2F".
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    char* escaped = curl_easy_escape(curl, segment.c_str(), static_cast<int>(segment.size()));
    out += escaped;
    curl_free(escaped);
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

void remove_partial(const std::filesystem::path& local) {
  // The error_code overload does not throw on a file system error, so clean-up cannot replace the
  // transfer error being reported.
  std::error_code ignored;
  std::filesystem::remove(local, ignored);
}

}  // namespace

struct FtpClient::Handle {
  CURL* curl = nullptr;
  std::string base;  // "ftp://host:port/"
  // libcurl keeps this pointer and writes to it during transfers, so the buffer has to live as
  // long as the curl handle.
  char error[CURL_ERROR_SIZE] = {};
  Settings settings;

  explicit Handle(const Settings& s) : settings(s) {
    global_init();
    reset();
  }
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }

  // Cleaning up the old handle also closes its control connection. If creation fails, curl is left
  // null and the destructor skips it.
  void reset() {
    if (curl) curl_easy_cleanup(curl);
    curl = curl_easy_init();
    if (!curl) throw FtpError("cannot create a transfer handle", CURLE_FAILED_INIT, false);
  }

  // Options every request starts from.
  void prepare(const std::string& url) {
    // libcurl copies string options, so the caller's temporary URL may go once this returns.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(settings.require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    if (!settings.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
    // A null port string selects passive mode; "-" selects active mode with the address of the
    // control connection.
    if (settings.passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, nullptr);
    else curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending for two minutes has gone.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    // Keeps libcurl from using signals for time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    // Must be switched off again after a download: the progress data still points at that call's
    // local Download, which no longer exists.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);  // binary
    // Answers to a size question come as header lines: never to stdout.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    // Clears the last request's text, so that a failure without details does not quote an old one.
    error[0] = 0;
  }

  void perform(const char* what) {
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) return;
    std::string message = std::string(what) + ": " + curl_easy_strerror(code);
    // When the progress callback stopped the transfer, the buffer adds nothing but that fact, so
    // it is left out.
    if (error[0] && code != CURLE_ABORTED_BY_CALLBACK) message += " (" + std::string(error) + ")";
    throw FtpError(message, code, is_dropped(code));
  }

  std::string url(const std::string& path) const {
    return base + escape_path(curl, path);
  }
};

FtpClient::FtpClient(const Settings& settings) : handle_(std::make_unique<Handle>(settings)) {}
FtpClient::~FtpClient() = default;

std::string FtpClient::connect(const ServerAddress& address) {
  handle_->reset();
  handle_->base = "ftp://" + address.host + ":" + std::to_string(address.port) + "/";
  handle_->prepare(handle_->base);
  // Without a body the request logs in and enters the home folder but fetches no listing.
  curl_easy_setopt(handle_->curl, CURLOPT_NOBODY, 1L);
  handle_->perform("login");
  char* entry = nullptr;
  curl_easy_getinfo(handle_->curl, CURLINFO_FTP_ENTRY_PATH, &entry);
  // The string belongs to the curl handle; the returned std::string is a copy that outlives it.
  return entry ? entry : "";
}

std::string FtpClient::list(const std::string& folder, bool names_only) {
  std::string text;
  // The final "/" makes libcurl treat the path as a folder to list; without it the last part would
  // be requested as a file.
  handle_->prepare(folder.empty() ? handle_->base : handle_->url(folder) + "/");
  curl_easy_setopt(handle_->curl, CURLOPT_DIRLISTONLY, names_only ? 1L : 0L);
  curl_easy_setopt(handle_->curl, CURLOPT_WRITEFUNCTION, &append_to_string);
  curl_easy_setopt(handle_->curl, CURLOPT_WRITEDATA, &text);
  handle_->perform("list");
  return text;
}

std::int64_t FtpClient::size(const std::string& path) {
  handle_->prepare(handle_->url(path));
  curl_easy_setopt(handle_->curl, CURLOPT_NOBODY, 1L);
  // Bypasses perform on purpose of the contract: a failed request yields -1 instead of an
  // exception, the same value libcurl gives for an unknown length.
  if (curl_easy_perform(handle_->curl) != CURLE_OK) return -1;
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length;
}

void FtpClient::download(const std::string& path, const std::filesystem::path& local,
                         const ProgressCallback& progress, const DownloadLimits& limits) {
  Download download;
  download.progress = &progress;
  download.limits = limits;
  download.file = std::fopen(local.c_str(), "wb");
  if (!download.file) throw FtpError("cannot create \"" + local.string() + "\"", CURLE_WRITE_ERROR, false);
  // Few large writes rather than one per received packet.
  std::setvbuf(download.file, nullptr, _IOFBF, 1 << 20);
  handle_->prepare(handle_->url(path));
  curl_easy_setopt(handle_->curl, CURLOPT_WRITEFUNCTION, &write_to_file);
  curl_easy_setopt(handle_->curl, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(handle_->curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle_->curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(handle_->curl, CURLOPT_XFERINFODATA, &download);
  // Large reads keep the transfer at the speed of the loopback, not of the
  // calls per buffer.
  curl_easy_setopt(handle_->curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  try {
    handle_->perform("download");
  } catch (...) {
    std::fclose(download.file);
    remove_partial(local);
    // A limit stops the transfer by refusing a write.
    if (download.stopped_by == TransferLimit::size)
      throw FtpError(path + " 超过 " + size_text(limits.max_bytes) + "，已停止下载", CURLE_WRITE_ERROR, false,
                     TransferLimit::size);
    if (download.stopped_by == TransferLimit::disk)
      throw FtpError(disk_short_message(path, limits.disk_margin), CURLE_WRITE_ERROR, false, TransferLimit::disk);
    throw;
  }
  bool closed = std::fclose(download.file) == 0;
  if (!closed) {
    remove_partial(local);
    throw FtpError("cannot write \"" + local.string() + "\"", CURLE_WRITE_ERROR, false);
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(handle_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0 && announced != download.written) {
    remove_partial(local);
    throw FtpError("download: the server sent " + std::to_string(download.written) + " of " +
                       std::to_string(announced) + " bytes",
                   CURLE_PARTIAL_FILE, true);
  }
}

}  // namespace lh::patchfetch

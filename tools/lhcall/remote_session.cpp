#include "tools/lhcall/remote_session.h"

#include <httplib.h>

#include <fstream>

#include "common/loopback_address.h"

namespace lh::lhcall {
namespace {

using nlohmann::json;

std::string ReadPassword(const std::string& file) {
  std::ifstream in(file);
  std::string password;
  if (!in || !std::getline(in, password)) throw RemoteError("cannot read the password file " + file);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

bool IsLoopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || is_loopback_address(host);
}

// The host of "scheme://host:port[/]".
std::string HostOf(const std::string& url) {
  auto start = url.find("://") + 3;
  auto end = url[start] == '[' ? url.find(']', start) + 1 : url.find_first_of(":/", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string ErrorOf(const httplib::Result& r) {
  if (!r) return httplib::to_string(r.error());
  json body = json::parse(r->body, nullptr, false);
  if (body.is_object() && body.contains("error")) return body["error"].get<std::string>();
  return "HTTP status " + std::to_string(r->status);
}

}  // namespace

RemoteSession::RemoteSession(const RemoteOptions& options) {
  const std::string& url = options.url;
  const bool tls = url.rfind("https://", 0) == 0;
  if (!tls && url.rfind("http://", 0) != 0) throw RemoteError("--connect takes https://HOST:PORT");
  // Credentials and rows travel in the clear over plain HTTP.
  if (!tls && !IsLoopbackHost(HostOf(url))) throw RemoteError("plain http:// is only for a host on this machine");
  client_ = std::make_unique<httplib::Client>(url);
  if (!client_->is_valid()) throw RemoteError("cannot use the address " + url);
  if (!options.ca_file.empty()) client_->set_ca_cert_path(options.ca_file.c_str());
  client_->enable_server_certificate_verification(true);
  client_->set_keep_alive(true);
  client_->set_tcp_nodelay(true);  // a step is a small request: send it at once
  client_->set_read_timeout(3600, 0);  // a step may run long; the host bounds it

  const std::string password = ReadPassword(options.password_file);
  httplib::Headers auth = {httplib::make_basic_authentication_header(options.user, password)};
  auto r = client_->Post("/v1/sessions", auth, std::string(), "application/json");
  if (!r || r->status != 201) throw RemoteError("cannot open a session at " + url + ": " + ErrorOf(r));
  json body = json::parse(r->body, nullptr, false);
  if (!body.is_object() || !body.contains("token") || !body["token"].is_string())
    throw RemoteError("the host at " + url + " answered no session");
  token_ = body["token"].get<std::string>();
}

RemoteSession::~RemoteSession() {
  if (client_ && !token_.empty()) client_->Delete("/v1/sessions/" + token_);
}

RemoteReplies RemoteSession::Run(const std::string& step_line) {
  auto r = client_->Post("/v1/sessions/" + token_ + "/steps", step_line + "\n", "application/x-ndjson");
  if (!r) throw RemoteError("the host did not answer: " + httplib::to_string(r.error()));
  RemoteReplies out;
  out.stopped = r->status != 200;
  std::size_t start = 0;
  while (start < r->body.size()) {
    auto end = r->body.find('\n', start);
    if (end == std::string::npos) end = r->body.size();
    if (end > start) {
      json line = json::parse(r->body.substr(start, end - start), nullptr, false);
      if (line.is_discarded()) throw RemoteError("the host answered no JSON line");
      out.lines.push_back(std::move(line));
    }
    start = end + 1;
  }
  // A status the steps did not make (an ended session, a body too large).
  if (out.stopped && (out.lines.empty() || !out.lines.back().contains("line"))) throw RemoteError(ErrorOf(r));
  return out;
}

}  // namespace lh::lhcall

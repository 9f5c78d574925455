/*
 * Runs the HTTP or HTTPS server that turns requests into sessions and batches of steps. A routed
 * request passes the pre-routing handler, which starts its log record in a thread-local, then a
 * route handler, which adds user and session number, then the logger, which writes the record and
 * clears it. A session is opened after a password check and found again by the token in the path;
 * its steps run under the session's own lock. Bind has to succeed before Serve, which blocks until
 * the server stops and then ends the sessions still open.
 */
#include "host/http_host.h"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/auth_throttle.h"
#include "host/path_guard.h"
#include "host/request_log.h"
#include "host/session_table.h"
#include "host/step_batch.h"
#include "host/user_directory.h"

namespace lh::host {
namespace {

using nlohmann::json;

// What the logger writes about the request this thread is serving.
thread_local RequestRecord current;
// Set while a thread of the overflow pool serves a connection past the limit.
thread_local bool over_connection_limit = false;

// MaxConnections threads serve connections; a connection past them is given
// to a small pool that only answers 503, so a crowd cannot queue up unseen.
class LimitedTaskQueue : public httplib::TaskQueue {
 public:
  // The serving pool has one thread for each connection allowed, because a thread stays with its
  // connection across all the requests sent on it.
  explicit LimitedTaskQueue(std::size_t most) : most_(most), serving_(most), refusing_(2) {}

  void enqueue(std::function<void()> fn) override {
    // Counting and testing are one atomic step on the old value: with a limit of 2, arrivals see 0
    // and 1 and are served; the third sees 2, takes its count back and goes to the refusing pool.
    if (active_.fetch_add(1) < most_) {
      serving_.enqueue([this, fn = std::move(fn)] {
        fn();
        active_.fetch_sub(1);
      });
      return;
    }
    active_.fetch_sub(1);
    refusing_.enqueue([fn = std::move(fn)] {
      // The pre-routing handler runs inside fn on this same thread and reads the flag there; it is
      // cleared because the pool reuses the thread.
      over_connection_limit = true;
      fn();
      over_connection_limit = false;
    });
  }
  // The server calls this when it stops listening. Both pools join their threads, so no handler is
  // running once listen_after_bind returns.
  void shutdown() override {
    serving_.shutdown();
    refusing_.shutdown();
  }

 private:
  const std::size_t most_;
  std::atomic<std::size_t> active_{0};
  httplib::ThreadPool serving_;
  httplib::ThreadPool refusing_;
};

void Answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump() + "\n", "application/json");
}

void AnswerError(httplib::Response& res, int status, const std::string& error) {
  Answer(res, status, json{{"error", error}});
}

// "Basic base64(user:password)" -> user, password.
bool BasicCredentials(const httplib::Request& req, std::string& user, std::string& password) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Basic ";
  // The scheme is compared case by case, and a header that holds only the prefix counts as no
  // credentials.
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string encoded = header.substr(prefix.size());
  // Base64 turns 4 characters into at most 3 bytes, so a buffer as long as the input is large
  // enough; it is cut to the decoded length below.
  std::string decoded(encoded.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), encoded.c_str(),
                        encoded.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  decoded.resize(length);
  // The first colon separates the two, so a password may contain colons and a user name may not:
  // "ann:x:y" gives "ann" and "x:y".
  auto colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  sodium_memzero(decoded.data(), decoded.size());
  return true;
}

// The log names the route, never the token in it.
std::string RouteWithoutToken(const std::string& path) {
  constexpr std::string_view sessions = "/v1/sessions/";
  if (path.compare(0, sessions.size(), sessions) != 0) return path;
  // "/v1/sessions/TOKEN/steps" becomes "/v1/sessions/…/steps", and a path that ends with the token
  // keeps nothing after the "…".
  auto rest = path.find('/', sessions.size());
  return std::string(sessions) + "…" + (rest == std::string::npos ? "" : path.substr(rest));
}

RequestRecord Started(const httplib::Request& req) {
  RequestRecord r;
  r.method = req.method;
  r.route = RouteWithoutToken(req.path);
  r.start = std::chrono::steady_clock::now();
  return r;
}

// Used for answers that have no body yet; a status not listed, such as 500, becomes "HTTP status
// 500".
std::string StatusText(int status) {
  switch (status) {
    case 400: return "malformed request";
    case 404: return "no such resource";
    case 405: return "method not allowed";
    case 413: return "the request is larger than MaxRequestBytes";
    case 414: return "the address is too long";
    default: return "HTTP status " + std::to_string(status);
  }
}

}  // namespace

// The order of members matters: settings comes first because users, guard and sessions are
// initialised from it.
struct HttpHost::Impl {
  HostSettings settings;
  std::unique_ptr<httplib::Server> server;
  UserDirectory users;
  PathGuard guard;
  SessionTable sessions;
  AuthThrottle throttle;
  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  bool stopping = false;

  explicit Impl(HostSettings s)
      : settings(std::move(s)),
        users(settings.users),
        guard(settings.data_roots),
        sessions(settings.max_sessions_per_user, settings.idle_timeout,
                 [this](const std::string& path) { return guard.Resolve(path); }) {
    if (settings.uses_tls())
      server = std::make_unique<httplib::SSLServer>(settings.tls_certificate.c_str(), settings.tls_key.c_str());
    else
      server = std::make_unique<httplib::Server>();
    // A TLS server whose certificate or key did not load is reported here, before a port is bound.
    if (!server->is_valid()) throw SettingsError("the TLS certificate or key cannot be used");
    Configure();
  }

  void Configure() {
    auto& s = *server;
    const std::size_t most = settings.max_connections;
    // The server takes ownership of the queue and deletes it when listening ends.
    s.new_task_queue = [most] { return new LimitedTaskQueue(most); };
    s.set_payload_max_length(settings.max_request_bytes);
    const auto timeout = static_cast<time_t>(settings.request_timeout.count());
    s.set_read_timeout(timeout, 0);
    s.set_write_timeout(timeout, 0);
    s.set_keep_alive_max_count(100000);
    // A kept connection occupies a serving thread and counts towards the limit even between
    // requests, so after 5 seconds without a new one it is closed.
    s.set_keep_alive_timeout(5);
    // Replies are written as header and body: without this, Nagle's algorithm
    // and the peer's delayed ACK hold every small reply back for milliseconds.
    s.set_tcp_nodelay(true);

    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      current = Started(req);
      if (!over_connection_limit) return httplib::Server::HandlerResponse::Unhandled;
      res.set_header("Connection", "close");
      AnswerError(res, 503, "the host serves as many connections as it may; try again later");
      return httplib::Server::HandlerResponse::Handled;
    });
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      // A request the library refused before routing (a cut-off body) never
      // passed the pre-routing handler: it is logged from what it was.
      if (current.method.empty()) current = Started(req);
      current.status = res.status;
      WriteRequestLine(current);
      // An empty method is how the logger recognises a request that skipped the pre-routing
      // handler, so the record must not survive into the next request on this thread.
      current = RequestRecord{};
    });
    // Statuses the library answers itself (413, an unknown route) get a JSON
    // body too.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // Handlers that answer an error write their own body, which has to stay; for a failed batch
      // it also holds the replies of the steps before the failure.
      if (!res.body.empty()) return;
      AnswerError(res, res.status, StatusText(res.status));
    });

    // A content reader that reads nothing: the credentials are in the header,
    // and a client that sends no Content-Length (curl -X POST) is answered at
    // once instead of being waited for.
    s.Post("/v1/sessions", [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader&) { OpenSession(req, res); });
    // The pattern matches the 64 lower-case hex digits of a token; any other path finds no route
    // and gets a 404.
    s.Delete(R"(/v1/sessions/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
      // Looked up before End removes the session, since the log needs its user and number.
      if (auto s = sessions.Find(req.matches[1])) {
        current.user = s->user;
        current.session = s->number;
      }
      if (!sessions.End(req.matches[1])) return AnswerError(res, 404, "no such session");
      res.status = 204;
    });
    s.Post(R"(/v1/sessions/([0-9a-f]{64})/steps)",
           [this](const httplib::Request& req, httplib::Response& res) { RunRequestSteps(req, res); });
  }

  void OpenSession(const httplib::Request& req, httplib::Response& res) {
    std::string user, password;
    const bool given = BasicCredentials(req, user, password);
    // Verify is not reached without well-formed credentials, and the password is wiped on the next
    // line whatever the result.
    const bool ok = given && users.Verify(user, password);
    sodium_memzero(password.data(), password.size());
    if (!ok) {
      // The delay is spent on the serving thread before the answer, so the failing client waits
      // for it on its own connection.
      std::this_thread::sleep_for(throttle.Failed(req.remote_addr));
      res.set_header("WWW-Authenticate", "Basic realm=\"ledgerhub\"");
      return AnswerError(res, 401, given ? "wrong user name or password" : "credentials needed (HTTP Basic)");
    }
    throttle.Succeeded(req.remote_addr);
    // Set only after the password was accepted: a failed login is logged without a user.
    current.user = user;
    auto token = sessions.Open(user);
    if (!token) return AnswerError(res, 429, "user " + user + " holds the most sessions allowed");
    if (auto s = sessions.Find(*token)) current.session = s->number;
    Answer(res, 201, json{{"token", *token}, {"idle_timeout", settings.idle_timeout.count()}});
  }

  void RunRequestSteps(const httplib::Request& req, httplib::Response& res) {
    // The shared pointer keeps the session alive for this request even if a DELETE removes it from
    // the table meanwhile.
    auto session = sessions.Find(req.matches[1]);
    if (!session) return AnswerError(res, 404, "no such session (ended, or idle too long)");
    current.user = session->user;
    current.session = session->number;
    BatchOutcome outcome;
    {
      std::lock_guard one_at_a_time(session->running);
      outcome = RunSteps(session->runner, req.body);
    }
    sessions.Touch(*session);
    current.kinds = std::move(outcome.kinds);
    res.status = outcome.status;
    res.set_content(outcome.body, "application/x-ndjson");
  }
};

HttpHost::HttpHost(HostSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
HttpHost::~HttpHost() = default;

int HttpHost::Bind() {
  const auto& listen = impl_->settings.listen;
  int port = listen.port;
  if (port == 0)
    port = impl_->server->bind_to_any_port(listen.host);
  else if (!impl_->server->bind_to_port(listen.host, port))
    port = -1;
  // The message gives the configured port, since the local one holds the failure value by now.
  if (port <= 0) throw SettingsError("cannot listen on " + listen.host + ":" + std::to_string(listen.port));
  return port;
}

void HttpHost::Serve() {
  // Looks for idle sessions about once a second; the predicate makes the wait end early when
  // stopping is set.
  std::thread sweeper([this] {
    std::unique_lock lock(impl_->stop_mutex);
    while (!impl_->stop_signal.wait_for(lock, std::chrono::seconds(1), [this] { return impl_->stopping; }))
      impl_->sessions.EndIdle();
  });
  impl_->server->listen_after_bind();
  {
    // The flag changes under the mutex so that the sweeper cannot test it, miss the notification
    // and then go to sleep.
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  sweeper.join();
  // By now the request threads and the sweeper have finished, so nothing else uses the table.
  impl_->sessions.EndAll();
}

void HttpHost::Stop() { impl_->server->stop(); }

}  // namespace lh::host

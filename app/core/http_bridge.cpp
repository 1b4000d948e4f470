#include "core/http_bridge.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/plugins.hpp"
#include "records/json.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tovrinax {
namespace {

constexpr std::string_view log_target = "app_lib::bridge";
constexpr std::string_view cookie_name = "tovrinax_token";
constexpr auto ping_interval = std::chrono::seconds(15);
// Each open event stream holds one server thread; the pool leaves room for many windows and
// concurrent calls besides them.
constexpr std::size_t server_threads = 128;

struct EventStream {
  std::string window;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> pending;
  bool closed = false;
};

bool same_token(std::string_view given, std::string_view token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string cookie_value(const httplib::Request& request, std::string_view name) {
  auto header = request.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    auto end = rest.find(';');
    auto part = rest.substr(0, end);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

void answer_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(write_json(body), "application/json");
}

void answer_error(httplib::Response& response, int status, std::string_view text) {
  answer_json(response, status, Json{{"ok", false}, {"error", text}});
}

// A request refused before its body was read leaves that body on the connection; closing it keeps
// the next request on the same connection from being read out of the leftover bytes.
void refuse(httplib::Response& response, int status, std::string_view reason) {
  answer_error(response, status, reason);
  response.set_header("Connection", "close");
}

}  // namespace

std::string new_bridge_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the bridge token");
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 0xF]);
  }
  return token;
}

struct HttpBridge::Impl {
  std::shared_ptr<App> app;
  AssetLookup assets;
  HttpBridgeInfo info;
  httplib::Server server;
  std::thread thread;
  std::uint64_t sink_id = 0;
  std::mutex streams_mutex;
  std::list<std::shared_ptr<EventStream>> streams;
  bool stopped = false;

  bool host_is_ours(const httplib::Request& request) const {
    auto host = request.get_header_value("Host");
    auto port = std::to_string(info.port);
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
  }

  bool carries_token(const httplib::Request& request) const {
    auto authorization = request.get_header_value("Authorization");
    if (authorization.starts_with("Bearer ") && same_token(std::string_view(authorization).substr(7), info.token))
      return true;
    auto cookie = cookie_value(request, cookie_name);
    return !cookie.empty() && same_token(cookie, info.token);
  }

  // Pages of other local servers share our site (cookies ignore the port), so a request that a
  // browser marks as coming from elsewhere is refused even when it carries the cookie.
  bool comes_from_elsewhere(const httplib::Request& request) const {
    if (request.has_header("Origin")) {
      auto origin = request.get_header_value("Origin");
      auto port = std::to_string(info.port);
      if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return true;
    }
    if (request.has_header("Sec-Fetch-Site")) {
      auto site = request.get_header_value("Sec-Fetch-Site");
      if (site != "same-origin" && site != "none") return true;
    }
    return false;
  }

  httplib::Server::HandlerResponse guard(const httplib::Request& request, httplib::Response& response) {
    if (!host_is_ours(request)) {
      refuse(response, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (comes_from_elsewhere(request)) {
      refuse(response, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The printed address carries the token once; the answer moves it into a cookie.
    if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
      if (!same_token(request.get_param_value("token"), info.token)) {
        refuse(response, 401, "unauthorized");
        return httplib::Server::HandlerResponse::Handled;
      }
      response.set_header("Set-Cookie",
                          std::string(cookie_name) + "=" + info.token + "; HttpOnly; SameSite=Strict; Path=/");
      response.set_redirect("/index.html", 302);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!carries_token(request)) {
      refuse(response, 401, "unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void handle_invoke(const httplib::Request& request, httplib::Response& response) {
    // Only JSON: a form or text/plain post is what another page could send without asking first.
    if (!request.get_header_value("Content-Type").starts_with("application/json"))
      return answer_error(response, 415, "the body must be application/json");
    CommandRequest call;
    try {
      call = read_call(request.body);
    } catch (const std::exception& error) {
      return answer_error(response, 400, error.what());
    }
    auto answered = std::make_shared<std::promise<CommandResult>>();
    auto result = answered->get_future();
    call.respond = [answered](CommandResult value) { answered->set_value(std::move(value)); };
    // Only the responder keeps the promise: a call dropped unanswered then ends the wait.
    answered.reset();
    app->wait_until_started();
    invoke(std::move(call), *app);
    CommandResult value;
    try {
      value = result.get();
    } catch (const std::future_error&) {
      return answer_error(response, 500, "the call ended without an answer");
    }
    answer_json(response, 200, call_answer(std::move(value)));
  }

  void handle_events(const httplib::Request& request, httplib::Response& response) {
    auto stream = std::make_shared<EventStream>();
    stream->window = request.has_param("window") ? request.get_param_value("window") : "main";
    {
      std::lock_guard lock(streams_mutex);
      if (stopped) {
        response.status = 503;
        return;
      }
      streams.push_back(stream);
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex);
          if (stream->pending.empty() && !stream->closed) {
            if (!stream->wake.wait_for(lock, ping_interval, [&] { return !stream->pending.empty() || stream->closed; })) {
              lock.unlock();
              return sink.write(": ping\n\n", 8);
            }
          }
          if (stream->closed) {
            sink.done();
            return true;
          }
          std::string out;
          while (!stream->pending.empty()) {
            out += stream->pending.front();
            stream->pending.pop_front();
          }
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [this, stream](bool) {
          std::lock_guard lock(streams_mutex);
          streams.remove(stream);
        });
  }

  void deliver(const std::string& target, const std::string& event, const Json& payload) {
    auto message = "data: " + write_json(Json{{"event", event}, {"payload", payload}}) + "\n\n";
    std::lock_guard lock(streams_mutex);
    for (const auto& stream : streams) {
      if (!target.empty() && stream->window != target) continue;
      {
        std::lock_guard stream_lock(stream->mutex);
        stream->pending.push_back(message);
      }
      stream->wake.notify_one();
    }
  }

  void handle_asset(const httplib::Request& request, httplib::Response& response) {
    std::string path = request.path == "/" ? "/index.html" : request.path;
    auto asset = assets ? assets(path) : std::nullopt;
    if (!asset) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    if (asset->mime.starts_with("text/html"))
      response.set_header("Content-Security-Policy", app->config().content_security_policy);
    response.status = asset->status;
    response.set_content(std::move(asset->body), asset->mime);
  }

  void close_streams() {
    std::lock_guard lock(streams_mutex);
    stopped = true;
    for (const auto& stream : streams) {
      {
        std::lock_guard stream_lock(stream->mutex);
        stream->closed = true;
      }
      stream->wake.notify_all();
    }
  }
};

std::unique_ptr<HttpBridge> HttpBridge::start(std::shared_ptr<App> app, AssetLookup assets) {
  auto bridge = std::unique_ptr<HttpBridge>(new HttpBridge());
  auto& impl = *(bridge->impl_ = std::make_unique<Impl>());
  impl.app = std::move(app);
  impl.assets = std::move(assets);
  impl.info.token = new_bridge_token();
  impl.server.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
  impl.server.set_keep_alive_max_count(100'000);
  // Headers and body leave in separate writes; without this every answer waits out a delayed ACK.
  impl.server.set_tcp_nodelay(true);
  impl.server.set_pre_routing_handler(
      [&impl](const httplib::Request& request, httplib::Response& response) { return impl.guard(request, response); });
  impl.server.Post("/ipc/invoke", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle_invoke(request, response);
  });
  impl.server.Get("/ipc/events", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle_events(request, response);
  });
  impl.server.Get(R"(/.*)", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle_asset(request, response);
  });
  int port = impl.server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind the loopback bridge");
  impl.info.port = port;
  impl.info.url = "http://127.0.0.1:" + std::to_string(port);
  impl.sink_id = impl.app->events().add_window_sink(
      [&impl](const std::string& target, const std::string& event, const Json& payload) {
        impl.deliver(target, event, payload);
      });
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  for (int waited = 0; !impl.server.is_running() && waited < 5000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  LOG_INFO(log_target, "Bridge listening on {}", impl.info.url);
  return bridge;
}

const HttpBridgeInfo& HttpBridge::info() const { return impl_->info; }

void HttpBridge::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->app->events().remove_window_sink(impl_->sink_id);
  impl_->close_streams();
  impl_->server.stop();
  impl_->thread.join();
}

HttpBridge::~HttpBridge() { stop(); }

}  // namespace tovrinax

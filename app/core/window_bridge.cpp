#include "core/window_bridge.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/plugins.hpp"
#include "core/runtime.hpp"

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tovrinax {
namespace {

// A written answer's text handed to the page that asked for it in batches, each as the string
// argument of `window.__TOVRINAX_ROWS__(ID, TEXT)`. At most two batches are on their way at once;
// while the page is busy the pieces gather into one batch of up to 1 MiB, and beyond that the
// writer waits, so a huge answer is never held whole on either side. The page's function answers
// true to go on; anything else (no function, the page has moved on, the window has closed) stops
// the writer.
class PageBatches : public std::enable_shared_from_this<PageBatches> {
 public:
  PageBatches(std::shared_ptr<platform::Window> window, std::string id) : window_(std::move(window)), id_(std::move(id)) {}

  bool write(std::string_view piece) {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    pending_.append(piece);
    if (in_flight_ >= max_in_flight && pending_.size() < batch_bytes) return true;
    changed_.wait(lock, [&] { return stopped_ || in_flight_ < max_in_flight; });
    if (stopped_) return false;
    send(lock);
    return true;
  }

  // Sends what is left and waits until the page has taken every batch. Gives the number of
  // batches the page took; none when it stopped taking them.
  std::optional<std::size_t> finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || in_flight_ < max_in_flight; });
    if (!stopped_ && !pending_.empty()) send(lock);
    changed_.wait(lock, [&] { return stopped_ || in_flight_ == 0; });
    if (stopped_) return std::nullopt;
    return taken_;
  }

 private:
  static constexpr int max_in_flight = 2;
  static constexpr std::size_t batch_bytes = 1 << 20;

  void send(std::unique_lock<std::mutex>& lock) {
    auto script = page_batch_script(id_, pending_);
    pending_.clear();
    ++in_flight_;
    // The window may answer at once, on this thread: not under the lock.
    lock.unlock();
    window_->eval(script, [self = shared_from_this()](std::optional<std::string> value) { self->taken(value); });
    lock.lock();
  }

  void taken(const std::optional<std::string>& value) {
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
      if (value == "true")
        ++taken_;
      else
        stopped_ = true;
    }
    changed_.notify_all();
  }

  std::shared_ptr<platform::Window> window_;
  std::string id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  int in_flight_ = 0;
  std::size_t taken_ = 0;
  bool stopped_ = false;
};

// The page names the batches of its list calls; the name goes into scripts, so it is kept short
// and plain.
std::optional<std::string> batch_name_of(const Json& message) {
  auto rows = message.find("rows");
  if (rows == message.end() || !rows->is_string()) return std::nullopt;
  auto name = rows->get<std::string>();
  if (name.empty() || name.size() > 64) return std::nullopt;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
  return name;
}

}  // namespace

std::string page_batch_script(std::string_view id, std::string_view text) {
  std::string script = "window.__TOVRINAX_ROWS__ ? window.__TOVRINAX_ROWS__(";
  script.reserve(script.size() + text.size() + text.size() / 8 + id.size() + 32);
  append_json_string(script, id);
  script += ", ";
  append_json_string(script, text);
  script += ") : false";
  return script;
}

void handle_page_call(App& app, platform::PageCall call) {
  CommandRequest request;
  std::optional<std::string> batches;
  try {
    auto message = parse_json(call.message_json);
    batches = batch_name_of(message);
    request = read_call_value(std::move(message));
  } catch (const std::exception& error) {
    return call.reply(write_json(call_answer(std::unexpected(std::string(error.what())))));
  }
  // The window is the one the message came from, whatever the page says.
  request.window = call.window;
  LOG_DEBUG("app_lib::bridge", "Window `{}` called `{}`", request.window, request.name);
  auto reply = std::make_shared<decltype(call.reply)>(std::move(call.reply));
  request.respond = [reply](CommandResult result) { (*reply)(write_json(call_answer(std::move(result)))); };
  auto window = batches ? app.windows().get_window(call.window) : nullptr;
  if (window) {
    // The text goes to the page in batches; the reply then tells how many it should have taken.
    request.respond_in_pieces = [reply, window, id = *batches, keep = app.shared_from_this()](AnswerWriter writer) {
      keep->runtime().spawn_blocking([reply, window, id, writer = std::move(writer)] {
        auto page = std::make_shared<PageBatches>(window, id);
        try {
          write_call_answer(writer, [&](std::string_view piece) { return page->write(piece); });
        } catch (const std::exception& error) {
          // Cut off after its first rows: the page sees the batches end without the list's close.
          LOG_WARN("app_lib::bridge", "A written answer for window `{}` broke off: {}", window->label(), error.what());
        }
        auto taken = page->finish();
        (*reply)(write_json(Json{{"ok", true}, {"batches", taken ? Json(*taken) : Json(nullptr)}}));
      });
    };
  } else {
    // The web view takes one message: the written answer is collected as text, never as a value,
    // on the pool for blocking work (it reads the database).
    request.respond_in_pieces = [reply, keep = app.shared_from_this()](AnswerWriter writer) {
      keep->runtime().spawn_blocking([reply, writer = std::move(writer)] {
        std::string text;
        try {
          write_call_answer(writer, [&](std::string_view piece) {
            text.append(piece);
            return true;
          });
        } catch (const std::exception& error) {
          text = write_json(call_answer(std::unexpected(std::string(error.what()))));
        }
        (*reply)(std::move(text));
      });
    };
  }
  invoke(std::move(request), app);
}

std::string event_dispatch_script(std::string_view event, const Json& payload) {
  return "window.__TOVRINAX_DISPATCH_EVENT__ && window.__TOVRINAX_DISPATCH_EVENT__(" + write_json(Json(std::string(event))) + ", " +
         write_json(payload) + ");";
}

platform::WebContent connect_window_bridge(const std::shared_ptr<App>& app, PageAssetLookup assets,
                                           std::function<bool(std::string_view url)> allow_navigation,
                                           std::filesystem::path storage_dir) {
  std::weak_ptr<App> weak = app;
  app->events().add_window_sink([weak](const std::string& target, const std::string& event, const Json& payload) {
    std::size_t reached = 0;
    auto app = weak.lock();
    if (!app) return reached;
    auto script = event_dispatch_script(event, payload);
    for (const auto& window : app->windows().windows())
      if ((target.empty() || window->label() == target) && window->eval(script)) ++reached;
    return reached;
  });
  return platform::WebContent{
      .assets = std::move(assets),
      .on_call =
          [weak](platform::PageCall call) {
            if (auto app = weak.lock()) handle_page_call(*app, std::move(call));
          },
      .allow_navigation = std::move(allow_navigation),
      .content_security_policy = app->config().content_security_policy,
      .storage_dir = std::move(storage_dir),
  };
}

}  // namespace tovrinax

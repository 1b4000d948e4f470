#include "core/window_bridge.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/plugins.hpp"
#include "core/runtime.hpp"

namespace tovrinax {

void handle_page_call(App& app, platform::PageCall call) {
  CommandRequest request;
  try {
    request = read_call(call.message_json);
  } catch (const std::exception& error) {
    return call.reply(write_json(call_answer(std::unexpected(std::string(error.what())))));
  }
  // The window is the one the message came from, whatever the page says.
  request.window = call.window;
  LOG_DEBUG("app_lib::bridge", "Window `{}` called `{}`", request.window, request.name);
  auto reply = std::make_shared<decltype(call.reply)>(std::move(call.reply));
  request.respond = [reply](CommandResult result) { (*reply)(write_json(call_answer(std::move(result)))); };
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
  invoke(std::move(request), app);
}

std::string event_dispatch_script(std::string_view event, const Json& payload) {
  return "window.__TOVRINAX_DISPATCH_EVENT__ && window.__TOVRINAX_DISPATCH_EVENT__(" + write_json(Json(std::string(event))) + ", " +
         write_json(payload) + ");";
}

platform::WebContent connect_window_bridge(const std::shared_ptr<App>& app, AssetLookup assets,
                                           std::function<bool(std::string_view url)> allow_navigation,
                                           std::filesystem::path storage_dir) {
  std::weak_ptr<App> weak = app;
  app->events().add_window_sink([weak](const std::string& target, const std::string& event, const Json& payload) {
    auto app = weak.lock();
    if (!app) return;
    auto script = event_dispatch_script(event, payload);
    for (const auto& window : app->windows().windows())
      if (target.empty() || window->label() == target) (void)window->eval(script);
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

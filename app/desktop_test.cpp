// The desktop windows on a real display (run under Xvfb): pages served from the program's scheme,
// calls and events through the in-window bridge, the navigation guard and the pages' storage.
#include "core/window_bridge.hpp"
#include "net/net_guard.hpp"
#include "shell/window_kinds.hpp"
#include "testing/headless_app.hpp"
#include "testing/slowdown.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrinax {
namespace {

using platform::PageAsset;

// Pages by path; a route without an extension is its ".html" file, as for the real UI.
std::function<std::optional<PageAsset>(std::string_view)> fixture_pages(std::map<std::string, PageAsset> pages) {
  return [pages = std::move(pages)](std::string_view path) -> std::optional<PageAsset> {
    auto it = pages.find(std::string(path));
    if (it == pages.end()) it = pages.find(std::string(path) + ".html");
    if (it == pages.end()) return std::nullopt;
    return it->second;
  };
}

// Pages build their objects in their own key order.
nlohmann::json plain(const std::optional<Json>& value) { return nlohmann::json::parse(value.value_or(Json()).dump()); }

PageAsset html(std::string script) { return {"text/html", "<!doctype html><html><body><script src=\"" + script + "\"></script></body></html>"}; }
PageAsset js(std::string code) { return {"text/javascript", std::move(code)}; }

std::unique_ptr<platform::WindowSystem> desktop() {
  auto system = platform::make_desktop_window_system({});
  if (!system) return nullptr;
  return std::move(*system);
}

// The program on the desktop's windows, with its built-in plugins.
std::shared_ptr<App> app_on(const std::shared_ptr<platform::WindowSystem>& windows) {
  auto app = std::make_shared<App>(build_app_config(), std::vector<std::string>{"tovrinax"}, windows,
                                   std::make_shared<Runtime>(RuntimeOptions{.worker_threads = 4, .blocking_threads = 4}));
  register_builtin_plugins(app->plugins());
  return app;
}

// Collects the events the pages send back.
struct Seen {
  std::mutex mutex;
  std::map<std::string, Json> events;
  void add(const std::string& name, const Json& payload) {
    std::lock_guard lock(mutex);
    events[name] = payload;
  }
  std::optional<Json> get(const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = events.find(name);
    return it == events.end() ? std::nullopt : std::optional<Json>(it->second);
  }
};

// Runs the app's window loop: `open` once it runs, then `done` asked on the loop every 50 ms until
// it holds (true) or 30 s have passed (false).
bool run_until(App& app, const std::function<bool()>& done, const std::function<void()>& open) {
  auto& windows = app.windows();
  bool timed_out = false;
  // Held here for the whole run; the polls hold it weakly, so nothing keeps itself alive.
  auto poll = std::make_shared<std::function<void()>>();
  windows.run(
      [&] {
        open();
        auto started = std::chrono::steady_clock::now();
        *poll = [&, started] {
          if (done()) return windows.request_exit(0);
          if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
            timed_out = true;
            return windows.request_exit(1);
          }
          app.runtime().spawn_after(std::chrono::milliseconds(50), [&windows, weak = std::weak_ptr(poll)] {
            if (auto next = weak.lock()) windows.post(*next);
          });
        };
        (*poll)();
      },
      {});
  return !timed_out;
}

TEST(DesktopBridge, pages_call_commands_receive_events_and_stay_inside_the_program) {
  testing::CapturedLog log;
  auto windows = std::shared_ptr<platform::WindowSystem>(desktop());
  ASSERT_NE(windows, nullptr) << "no display: run this test under Xvfb";
  auto app = app_on(windows);
  const std::string probe = R"(
    const rpc = window.webkit.messageHandlers.rpc;
    const emit = (event, payload) => rpc.postMessage({cmd: 'plugin:event|emit', args: {event, payload}});
    window.__TOVRINAX_DISPATCH_EVENT__ = (event, payload) => {
      if (event === 'probe-ping') emit(window.name + 'echo', {event, payload});
    };
    (async () => {
      const label = new URLSearchParams(location.search).get('window');
      window.name = label + '-';
      const version = await rpc.postMessage({cmd: 'plugin:app|version', args: {}});
      const rename = await rpc.postMessage({cmd: 'plugin:window|set_title', args: {title: 'x'}});
      const unknown = await rpc.postMessage({cmd: 'no_such_command'});
      await emit(label + '-result', {version, rename, unknown, search: location.search, origin: location.origin});
      if (label === 'main') {
        location.href = 'http://example.com/';
        setTimeout(() => emit('main-still-here', location.href), 500);
      }
    })();
  )";
  windows->set_web_content(connect_window_bridge(
      app, fixture_pages({{"/index.html", html("probe.js")}, {"/recbar.html", html("probe.js")}, {"/probe.js", js(probe)}}),
      [guard = build_net_guard_plugin()](std::string_view url) { return guard.check(url); }, {}));

  Seen seen;
  // The pages' own events pass through the bus as every event does: seen there by name.
  app->events().add_window_sink(
      [&seen](const std::string&, const std::string& event, const Json& payload) {
        seen.add(event, payload);
        return std::size_t{0};
      });

  bool pinged = false;
  bool finished = run_until(
      *app,
      [&] {
        if (!pinged && seen.get("main-result") && seen.get("recbar-result")) {
          pinged = true;
          (void)app->events().relay_page_event("recbar", "probe-ping", Json{{"n", 1}});
        }
        return seen.get("main-still-here") && seen.get("recbar-echo");
      },
      [&] {
        ASSERT_TRUE(windows->create_window(*window_kind_options(app->config(), "main")).has_value());
        ASSERT_TRUE(windows->create_window(*window_kind_options(app->config(), "recbar")).has_value());
      });
  ASSERT_TRUE(finished) << log.text();

  auto main = seen.get("main-result").value();
  EXPECT_EQ(plain(main["version"]), plain(Json{{"ok", true}, {"value", "2.1.9"}}));
  EXPECT_EQ(plain(main["rename"]), plain(Json{{"ok", true}, {"value", nullptr}})) << "the main window may set its title";
  EXPECT_EQ(plain(main["unknown"]), plain(Json{{"ok", false}, {"error", "command `no_such_command` not found"}}));
  EXPECT_EQ(main["search"], "?window=main");
  EXPECT_EQ(main["origin"], "tovrinax://app");
  auto bar = seen.get("recbar-result").value();
  EXPECT_EQ(plain(bar["rename"]), plain(Json{{"ok", false}, {"error", "`plugin:window|set_title` is not allowed for window `recbar`"}}))
      << "capabilities are checked for the window that really called";
  EXPECT_EQ(bar["search"], "?window=recbar");

  EXPECT_EQ(plain(seen.get("recbar-echo")), plain(Json{{"event", "probe-ping"}, {"payload", {{"n", 1}}}}));
  EXPECT_FALSE(seen.get("main-echo").has_value()) << "an event for one window reaches that window only";
  EXPECT_EQ(seen.get("main-still-here").value(), "tovrinax://app/index.html?window=main");
  EXPECT_EQ(log.count("WARN", "app_lib::net::guard", "A window was stopped from leaving the program (http link)"), 1u)
      << log.text();
}

// A list of 30,000 rows (about 1.4 MB) reaches the page in batches while it is written, at most
// two on their way at once, and the reply counts them.
TEST(DesktopBridge, a_long_list_reaches_the_page_in_batches) {
  testing::CapturedLog log;
  auto windows = std::shared_ptr<platform::WindowSystem>(desktop());
  ASSERT_NE(windows, nullptr) << "no display: run this test under Xvfb";
  auto app = app_on(windows);
  app->commands().add("rows", RunMode::at_once, [](CommandContext& c) {
    return c.answer_in_pieces([n = c.arg<int>("n")](const AnswerPieces& write) {
      AnswerRows rows(write);
      for (int i = 0; i < n; ++i) {
        rows.next() += fmt::format(R"({{"n":{},"text":"預算 \"{}\""}})", i, std::string(20, 'x'));
        if (!rows.sent_if_due()) return;
      }
      rows.finish();
    });
  });
  // The page side of a list call, as the interface's bridge makes it.
  const std::string probe = R"(
    const rpc = window.webkit.messageHandlers.rpc;
    let batches = 0, text = '';
    window.__TOVRINAX_ROWS__ = (name, piece) => {
      if (name !== 'list-1') return false;
      batches += 1;
      text += piece;
      return true;
    };
    (async () => {
      const reply = await rpc.postMessage({cmd: 'rows', args: {n: 30000}, rows: 'list-1'});
      const value = JSON.parse(text).value;
      await rpc.postMessage({cmd: 'plugin:event|emit', args: {event: 'rows-result', payload: {
        reply, batches, rows: value.length, last: value[value.length - 1]}}});
    })();
  )";
  windows->set_web_content(connect_window_bridge(
      app, fixture_pages({{"/index.html", html("probe.js")}, {"/probe.js", js(probe)}}),
      [](std::string_view) { return true; }, {}));
  Seen seen;
  app->events().add_window_sink(
      [&seen](const std::string&, const std::string& event, const Json& payload) {
        seen.add(event, payload);
        return std::size_t{0};
      });
  bool finished = run_until(*app, [&] { return seen.get("rows-result").has_value(); }, [&] {
    ASSERT_TRUE(windows->create_window(*window_kind_options(app->config(), "main")).has_value());
  });
  ASSERT_TRUE(finished) << log.text();
  auto result = seen.get("rows-result").value();
  EXPECT_EQ(result["rows"], 30000);
  EXPECT_EQ(plain(result["last"]), plain(Json{{"n", 29999}, {"text", "預算 \"xxxxxxxxxxxxxxxxxxxx\""}}));
  EXPECT_GT(result["batches"].get<int>(), 1) << "pieces gather into a batch only while the page is busy";
  EXPECT_EQ(plain(result["reply"]), plain(Json{{"ok", true}, {"batches", result["batches"]}}));
}

// Runs `ask` on a thread of its own and gives its answer, or nothing when it has not answered within
// a few seconds (the thread is then left behind).
template <class F>
std::optional<std::invoke_result_t<F>> answer_from_other_thread(F ask) {
  auto answered = std::make_shared<std::promise<std::invoke_result_t<F>>>();
  auto answer = answered->get_future();
  std::thread([answered, ask = std::move(ask)] { answered->set_value(ask()); }).detach();
  if (answer.wait_for(tovrinax::testing::scaled(std::chrono::seconds(5))) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

TEST(DesktopWindows, other_threads_are_not_kept_waiting_once_the_loop_has_ended) {
  auto windows = std::shared_ptr<platform::WindowSystem>(desktop());
  ASSERT_NE(windows, nullptr) << "no display: run this test under Xvfb";
  windows->set_web_content({.assets = fixture_pages({{"/index.html", {"text/html", "<p>x</p>"}}})});
  std::shared_ptr<platform::Window> main;
  std::optional<bool> visible_while_running, visible_during_exit;

  windows->run(
      [&] {
        main = windows->create_window({.label = "main", .page = "index.html"}).value();
        std::thread([&, main = main] {
          visible_while_running = main->is_visible();
          windows->request_exit(0);
        }).detach();
      },
      [&] {
        // The exit work may wait for a thread that is asking the windows something, as closing
        // the database waits for a task that holds a connection.
        visible_during_exit = answer_from_other_thread([main] { return main->is_visible(); });
      });
  EXPECT_EQ(visible_while_running, true) << "the running loop answers other threads";
  ASSERT_TRUE(visible_during_exit.has_value()) << "a call during the exit work waited for a loop that no longer runs";
  EXPECT_FALSE(*visible_during_exit);
  auto shown = answer_from_other_thread([main] { return main->show(); });
  ASSERT_TRUE(shown.has_value()) << "a call after the end waited for ever";
  EXPECT_FALSE(shown->has_value());
  auto created = answer_from_other_thread([windows] { return windows->create_window({.label = "late"}).has_value(); });
  ASSERT_TRUE(created.has_value()) << "a window asked for after the end waited for ever";
  EXPECT_FALSE(*created);
}

TEST(DesktopWindows, a_desktop_that_prefers_dark_does_not_darken_a_light_window) {
  auto windows = desktop();
  ASSERT_NE(windows, nullptr) << "no display: run this test under Xvfb";
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  gboolean dark = TRUE;
  windows->run(
      [&] {
        ASSERT_TRUE(windows->create_window({.label = "main", .page = "index.html", .theme_light = true}).has_value());
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        windows->request_exit(0);
      },
      {});
  EXPECT_FALSE(dark);
}

// One start of a page that reads and then writes a local-storage value; run twice in separate
// processes by the test below.
TEST(DesktopStorage, probe) {
  const char* dir = std::getenv("TOVRINAX_STORAGE_PROBE");
  if (!dir) GTEST_SKIP() << "run by DesktopStorage.a_value_written_by_a_page_survives_a_restart";
  auto windows = desktop();
  ASSERT_NE(windows, nullptr);
  std::string message;
  windows->set_web_content(platform::WebContent{
      .assets = fixture_pages({{"/index.html", html("probe.js")},
                               {"/probe.js", js(R"(
                                  const before = localStorage.getItem('tovrinax.probe');
                                  localStorage.setItem('tovrinax.probe', 'kept ' + (before ?? 'first'));
                                  window.webkit.messageHandlers.rpc.postMessage({cmd: 'probe', args: {before}});
                                )")}}),
      .on_call =
          [&](platform::PageCall call) {
            message = call.message_json;
            call.reply(R"({"ok":true,"value":null})");
            windows->request_exit(0);
          },
      .storage_dir = std::filesystem::path(dir) / "webview",
  });
  windows->run([&] { ASSERT_TRUE(windows->create_window({.label = "main", .page = "index.html"}).has_value()); }, {});
  // The network process writes the storage out as it ends; one still running could lose the
  // value, or hold the store against the next start.
  std::vector<std::string> left;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (std::string pid; children >> pid;) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("WebKit")) left.push_back(name);
    }
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "web processes outlived the window system's exit";
  std::ofstream(std::filesystem::path(dir) / "message.json") << message;
}

TEST(DesktopStorage, a_value_written_by_a_page_survives_a_restart) {
  testing::TempDir dir;
  std::string output;  // what the last start printed, WebKit's warnings among it
  auto run_probe = [&] {
    std::filesystem::remove(dir.path() / "message.json");
    auto command = "TOVRINAX_STORAGE_PROBE='" + dir.path().string() + "' /proc/" + std::to_string(getpid()) +
                   "/exe --gtest_filter=DesktopStorage.probe > '" + (dir.path() / "probe.log").string() + "' 2>&1";
    int status = std::system(command.c_str());
    output = testing::read_file(dir.path() / "probe.log");
    EXPECT_EQ(status, 0) << output;
    return parse_json(testing::read_file(dir.path() / "message.json"));
  };
  EXPECT_EQ(run_probe()["args"]["before"], nullptr) << output;
  EXPECT_EQ(run_probe()["args"]["before"], "kept first") << output;
  EXPECT_EQ(run_probe()["args"]["before"], "kept kept first") << output;
}

}  // namespace
}  // namespace tovrinax

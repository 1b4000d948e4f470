/*
 * Posts JSON messages to the window bridge as a page would and compares the replies, and the
 * scripts each headless window was asked to evaluate, with expected values. A request goes through
 * handle_page_call and comes back as text in a callback; events and row batches go the other way,
 * as scripts read back per window. Each test that needs an app makes its own.
 */
#include "core/window_bridge.hpp"

#include "testing/headless_app.hpp"
#include "testing/slowdown.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tovrinax {
namespace {

// Posts one message as the page of `window` would and waits for the reply text.
Json post(App& app, std::string window, std::string message) {
  // The callback shares ownership of the promise, so a reply that comes after the wait below has
  // timed out still has a promise to fill. A second reply to the same message would make set_value
  // throw.
  auto replied = std::make_shared<std::promise<std::string>>();
  auto reply = replied->get_future();
  handle_page_call(app, platform::PageCall{std::move(window), std::move(message),
                                           [replied](std::string text) { replied->set_value(std::move(text)); }});
  // A lost reply becomes a JSON string, which differs from the expected objects, so the comparison
  // fails instead of the test hanging.
  if (reply.wait_for(tovrinax::testing::scaled(std::chrono::seconds(10))) != std::future_status::ready) return "no reply";
  return parse_json(reply.get());
}

TEST(WindowBridge, answers_each_posted_message_once_with_ok_or_error) {
  auto app = testing::make_test_app();
  register_builtin_plugins(app->plugins());
  struct Case {
    std::string message;
    Json answer;
  };
  // Leaving out `args` answers the same as an empty object. A number as `cmd`, an array as `args`
  // and a request that is valid JSON but a bare string are each refused with a text of their own.
  const Case cases[] = {
      {R"({"cmd":"plugin:app|version","args":{}})", Json{{"ok", true}, {"value", "2.1.9"}}},
      {R"({"cmd":"plugin:app|version"})", Json{{"ok", true}, {"value", "2.1.9"}}},
      {R"({"cmd":"missing_command","args":null})", Json{{"ok", false}, {"error", "command `missing_command` not found"}}},
      {R"({"cmd":5})", Json{{"ok", false}, {"error", "`cmd` must be a string"}}},
      {R"({"cmd":"plugin:app|version","args":[1]})", Json{{"ok", false}, {"error", "`args` must be an object"}}},
      {R"("plugin:app|version")", Json{{"ok", false}, {"error", "the request must be a JSON object"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(post(*app, "main", c.message), c.answer) << c.message;
  EXPECT_EQ(post(*app, "main", "{not json")["ok"], false);
}

TEST(WindowBridge, capabilities_follow_the_window_that_posted_not_the_label_the_page_names) {
  auto app = testing::make_test_app();
  register_builtin_plugins(app->plugins());
  // The message claims `main` while the call itself carries `recbar`; the refusal names `recbar`,
  // so the label in the JSON has no say.
  auto answer = post(*app, "recbar", R"({"cmd":"plugin:window|set_title","args":{"title":"x"},"window":"main"})");
  EXPECT_EQ(answer, (Json{{"ok", false}, {"error", "`plugin:window|set_title` is not allowed for window `recbar`"}}));
}

TEST(WindowBridge, the_caption_window_may_be_resized_from_an_edge_the_page_names) {
  auto app = testing::make_test_app();
  register_builtin_plugins(app->plugins());
  (void)app->windows().create_window({.label = "caption"}).value();
  auto resize = [&](std::string window, std::string direction) {
    return post(*app, window, R"({"cmd":"plugin:window|start_resize_dragging","args":{"value":")" + direction + R"("}})");
  };
  EXPECT_EQ(resize("caption", "SouthEast"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(resize("caption", "Diagonal"), (Json{{"ok", false}, {"error", "unknown resize direction `Diagonal`"}}));
  EXPECT_EQ(resize("recbar", "SouthEast")["ok"], false);  // the recording bar keeps its size
}

TEST(WindowBridge, events_reach_the_pages_of_their_target_windows_as_a_script) {
  auto app = testing::make_test_app();
  (void)connect_window_bridge(app, {}, {}, {});
  auto main = app->windows().create_window({.label = "main"}).value();
  auto bar = app->windows().create_window({.label = "recbar"}).value();
  app->events().emit<"recording-error">("a\"b</script>");
  app->events().emit_to<"recording-storage-ok">("recbar");
  EXPECT_EQ(platform::evaluated_scripts(*main),
            (std::vector<std::string>{event_dispatch_script("recording-error", Json("a\"b</script>"))}));
  EXPECT_EQ(platform::evaluated_scripts(*bar).size(), 2u);
  // The `&&` guard lets the script do nothing on a page that has not defined the dispatch
  // function.
  EXPECT_EQ(event_dispatch_script("recording-storage-ok", nullptr),
            R"(window.__TOVRINAX_DISPATCH_EVENT__ && window.__TOVRINAX_DISPATCH_EVENT__("recording-storage-ok", null);)");
}

// A list of `n` rows written in pieces.
Json written_rows(CommandContext& c) {
  return c.answer_in_pieces([n = c.arg<int>("n")](const AnswerPieces& write) {
    AnswerRows rows(write);
    for (int i = 0; i < n; ++i) {
      rows.next() += fmt::format(R"({{"n":{}}})", i);
      // A false answer means that the pieces are no longer taken, so the writer stops without
      // finishing the list.
      if (!rows.sent_if_due()) return;
    }
    rows.finish();
  });
}

TEST(WindowBridge, a_list_call_that_names_its_batches_hands_them_to_its_page_and_replies_with_their_count) {
  auto app = testing::make_test_app();
  app->commands().add("rows", RunMode::at_once, written_rows);
  auto main = app->windows().create_window({.label = "main"}).value();
  // A headless window has no page to take the batches: the first is offered, and the reply says
  // the page stopped taking them.
  EXPECT_EQ(post(*app, "main", R"({"cmd":"rows","args":{"n":3},"rows":"rows-7"})"), (Json{{"ok", true}, {"batches", nullptr}}));
  // Three short rows fit one batch. Its text ends at the list's closing bracket, without the brace
  // that would close the object.
  EXPECT_EQ(platform::evaluated_scripts(*main),
            (std::vector<std::string>{page_batch_script("rows-7", "{\"ok\":true,\"value\":[\n{\"n\":0},\n{\"n\":1},\n{\"n\":2}\n]")}));
  // Without a name, with a name that is no plain word, or for a window that does not exist, the
  // answer comes whole in the reply; an answer that is a value always does.
  const auto whole = Json{{"ok", true}, {"value", parse_json(R"([{"n":0},{"n":1},{"n":2}])")}};
  // The `extra` text goes in before the closing brace: no name, a name with a space, a name of 65
  // letters, and a number in place of a name.
  for (const std::string& extra : std::vector<std::string>{"", R"(,"rows":"a b")", R"(,"rows":")" + std::string(65, 'r') + R"(")", R"(,"rows":7)"})
    EXPECT_EQ(post(*app, "main", R"({"cmd":"rows","args":{"n":3})" + extra + "}"), whole) << extra;
  EXPECT_EQ(post(*app, "elsewhere", R"({"cmd":"rows","args":{"n":3},"rows":"r1"})"), whole);
  register_builtin_plugins(app->plugins());
  EXPECT_EQ(post(*app, "main", R"({"cmd":"plugin:app|version","rows":"r2"})"), (Json{{"ok", true}, {"value", "2.1.9"}}));
  EXPECT_EQ(platform::evaluated_scripts(*main).size(), 1u);
}

TEST(WindowBridge, a_batch_reaches_the_page_as_the_string_argument_of_its_function) {
  // The batch is escaped once more to become a string literal: a line break turns into `\n`, and
  // the `\"` inside the row into `\\\"`. On a page without the function the expression is false.
  EXPECT_EQ(page_batch_script("rows-1", "[\n{\"t\":\"a\\\"b\"}\n]"),
            R"(window.__TOVRINAX_ROWS__ ? window.__TOVRINAX_ROWS__("rows-1", "[\n{\"t\":\"a\\\"b\"}\n]") : false)");
}

}  // namespace
}  // namespace tovrinax

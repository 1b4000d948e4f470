#include "net/net_mode.hpp"

#include "core/confirmation.hpp"
#include "net/offline.hpp"
#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tovrinax::net {
namespace {

// Answers every prompt of the main window with `yes` and keeps what was asked and announced.
struct User {
  User(App& app, bool yes) : app(app) {
    listeners[0] = app.events().listen("mirola-confirm", [this, yes](const Json& prompt) {
      asked.push_back(prompt);
      answer_user_confirmation(this->app, prompt["id"].get<std::uint64_t>(), yes, "main");
    });
    listeners[1] = app.events().listen("net-mode-changed", [this](const Json& mode) { announced.push_back(mode); });
  }
  ~User() {
    for (auto id : listeners) app.events().unlisten(id);
  }
  App& app;
  std::uint64_t listeners[2] = {};
  std::vector<Json> asked, announced;
};

TEST(NetMode, offline_at_start_online_only_after_a_yes_and_each_switch_to_offline_counted) {
  testing::CapturedLog log;
  auto app = testing::make_test_app();
  ASSERT_FALSE(is_network_online(*app));
  auto start = net_mode(*app)->read();
  EXPECT_EQ(offline_error_text(*app), net_offline_text(*app));
  EXPECT_EQ(net_offline_text(*app), "目前是離線模式：這個動作需要網路，請先切到「可同步」。");

  {
    User declining(*app, false);
    EXPECT_FALSE(set_network_mode(*app, true));
    ASSERT_EQ(declining.asked.size(), 1u);
    EXPECT_TRUE(declining.asked[0]["body"].get<std::string>().starts_with("要切到「可同步」嗎？\n\n程式會開始連網。"));
    // The page names its own close control in the language of these texts.
    EXPECT_EQ(declining.asked[0]["lang"], Json("zh-TW"));
    EXPECT_EQ(declining.asked[0]["cancel"], Json("取消"));
    EXPECT_TRUE(declining.announced.empty());
  }
  User agreeing(*app, true);
  EXPECT_TRUE(set_network_mode(*app, true));
  EXPECT_EQ(offline_error_text(*app), std::nullopt);
  EXPECT_TRUE(set_network_mode(*app, true));
  EXPECT_EQ(agreeing.asked.size(), 1u) << "no question while already online";
  EXPECT_FALSE(set_network_mode(*app, false));
  EXPECT_EQ(agreeing.asked.size(), 1u) << "going offline needs no yes";
  EXPECT_EQ(write_json(Json(agreeing.announced)), R"([{"online":true},{"online":false}])");
  EXPECT_EQ(net_mode(*app)->read().offline_count, start.offline_count + 1);
  EXPECT_NE(log.text().find("[INFO][app_lib::net::mode]"), std::string::npos);
  EXPECT_NE(log.text().find("Network switch: green (online)"), std::string::npos);
  EXPECT_NE(log.text().find("Network switch: red (offline)"), std::string::npos);
}

// Two Apps in one process never share the switch: one going
// online leaves the other offline, and only the App that moved hears of it.
TEST(NetMode, each_app_has_a_switch_of_its_own) {
  auto first = testing::make_test_app();
  auto second = testing::make_test_app();
  // Nor their language: each refusal is worded in its own App's.
  set_interface_language(*second, InterfaceLanguage::en);
  EXPECT_EQ(offline_error_text(*first), net_offline_text(InterfaceLanguage::zh_tw));
  EXPECT_EQ(offline_error_text(*second), net_offline_text(InterfaceLanguage::en));
  EXPECT_NE(net_offline_text(InterfaceLanguage::en), net_offline_text(InterfaceLanguage::zh_tw));
  User agreeing(*first, true);
  User watching(*second, true);
  EXPECT_TRUE(set_network_mode(*first, true));
  EXPECT_TRUE(is_network_online(*first));
  EXPECT_FALSE(is_network_online(*second));
  EXPECT_FALSE(read_net_mode(net_mode(*second)));
  EXPECT_EQ(offline_error_text(*second), net_offline_text(*second));
  EXPECT_TRUE(watching.announced.empty());
  EXPECT_NE(net_mode(*first), net_mode(*second));
  EXPECT_EQ(net_mode(*first), net_mode(*first));
}

TEST(NetMode, an_unanswered_or_replaced_question_counts_as_no) {
  auto app = testing::make_test_app();
  ConfirmationPrompt prompt{.body = "body", .yes = "yes", .cancel = "no"};
  EXPECT_FALSE(ask_user_confirmation(*app, prompt, std::chrono::milliseconds(50)));
  app->events().listen("mirola-confirm", [&](const Json&) { register_pending_confirmation(*app, 999'999); });
  EXPECT_FALSE(ask_user_confirmation(*app, prompt, std::chrono::milliseconds(50)));
}

TEST(NetMode, a_question_no_page_shows_is_a_no_at_once_and_one_a_page_shows_waits_for_its_answer) {
  using namespace std::chrono_literals;
  auto app = testing::make_test_app();
  ConfirmationPrompt prompt{.body = "body", .yes = "yes", .cancel = "no"};
  // Headless with no page open: the switch must not hang for the whole five minutes.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ask_user_confirmation(*app, prompt, 5min, 100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1min);

  std::jthread user;
  app->events().listen("mirola-confirm", [&](const Json& asked) {
    auto id = asked["id"].get<std::uint64_t>();
    acknowledge_user_confirmation(*app, id, "main");
    user = std::jthread([&app, id] {
      std::this_thread::sleep_for(300ms);  // the user reads it, well past the acknowledgement's wait
      answer_user_confirmation(*app, id, true, "main");
    });
  });
  EXPECT_TRUE(ask_user_confirmation(*app, prompt, 5min, 100ms));
}

// An open page of the main window on a busy machine: it shows the question and says so only after
// the acknowledgement's wait, and the user's yes still counts. Pages of other windows show nothing.
TEST(NetMode, a_question_handed_to_an_open_page_waits_for_it_however_late_it_says_it_shows_it) {
  using namespace std::chrono_literals;
  auto app = testing::make_test_app();
  ConfirmationPrompt prompt{.body = "body", .yes = "yes", .cancel = "no"};
  std::jthread page;
  std::string open_window = "main";
  auto sink = app->events().add_window_sink([&](const std::string& target, const std::string& event, const Json& payload) {
    if (target != open_window) return std::size_t{0};
    if (event == "mirola-confirm") {
      auto id = payload["id"].get<std::uint64_t>();
      page = std::jthread([&app, id] {
        std::this_thread::sleep_for(300ms);  // the busy page, well past the acknowledgement's wait
        acknowledge_user_confirmation(*app, id, "main");
        answer_user_confirmation(*app, id, true, "main");
      });
    }
    return std::size_t{1};
  });
  EXPECT_TRUE(ask_user_confirmation(*app, prompt, 5min, 100ms));

  open_window = "recbar";
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ask_user_confirmation(*app, prompt, 5min, 100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1min) << "no page of the main window: a no at once";
  app->events().remove_window_sink(sink);
}

// The page shows the question, the user walks away: when the wait ends the question leaves the
// page, and a click that comes afterwards changes nothing.
TEST(NetMode, a_question_given_up_on_is_taken_off_the_pages) {
  using namespace std::chrono_literals;
  auto app = testing::make_test_app();
  ConfirmationPrompt prompt{.body = "body", .yes = "yes", .cancel = "no"};
  std::mutex mutex;
  std::optional<std::uint64_t> asked;
  std::vector<std::uint64_t> closed;
  app->events().listen("mirola-confirm", [&](const Json& question) {
    auto id = question["id"].get<std::uint64_t>();
    {
      std::lock_guard lock(mutex);
      asked = id;
    }
    acknowledge_user_confirmation(*app, id, "main");
  });
  app->events().listen("mirola-confirm-answered", [&](const Json& done) {
    std::lock_guard lock(mutex);
    closed.push_back(done["id"].get<std::uint64_t>());
  });
  EXPECT_FALSE(ask_user_confirmation(*app, prompt, 200ms, 5s));
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return std::pair(asked, closed);
  };
  auto [id, taken_down] = seen();
  ASSERT_TRUE(id);
  EXPECT_EQ(taken_down, std::vector<std::uint64_t>{*id});
  EXPECT_EQ(answer_user_confirmation(*app, *id, true, "main"), ConfirmationDelivery::too_late)
      << "the page is told the click came too late";
  EXPECT_EQ(seen().second.size(), 1u) << "a late click changes nothing";
  EXPECT_EQ(answer_user_confirmation(*app, *id, true, "caption"), ConfirmationDelivery::not_asked)
      << "only the window that was asked hears of it";
  EXPECT_EQ(answer_user_confirmation(*app, *id + 1, true, "main"), ConfirmationDelivery::not_asked);
}

// A Yes that reaches the program before its wait is decided counts, however close to the end of
// the wait it comes; one that comes after is told it came too late. Never both, never neither.
TEST(NetMode, an_answer_at_the_end_of_the_wait_either_counts_or_is_told_it_came_too_late) {
  using namespace std::chrono_literals;
  auto app = testing::make_test_app();
  ConfirmationPrompt prompt{.body = "body", .yes = "yes", .cancel = "no"};
  constexpr auto wait = 3ms;
  std::mutex mutex;
  std::optional<ConfirmationDelivery> delivery;
  std::jthread user;
  int trial = 0;
  app->events().listen("mirola-confirm", [&](const Json& asked) {
    auto id = asked["id"].get<std::uint64_t>();
    acknowledge_user_confirmation(*app, id, "main");
    // The click lands anywhere from a little before the end of the wait to a little after it.
    auto at = std::chrono::steady_clock::now() + wait + std::chrono::microseconds((trial++ % 41) * 4 - 80);
    user = std::jthread([&, id, at] {
      while (std::chrono::steady_clock::now() < at) {
      }
      auto told = answer_user_confirmation(*app, id, true, "main");
      std::lock_guard lock(mutex);
      delivery = told;
    });
  });
  int counted = 0, late = 0;
  for (int round = 0; round < 1000; ++round) {
    bool yes = ask_user_confirmation(*app, prompt, wait, 5s);
    user.join();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(delivery);
    EXPECT_EQ(yes, *delivery == ConfirmationDelivery::delivered) << "round " << round;
    EXPECT_NE(*delivery, ConfirmationDelivery::not_asked) << "round " << round;
    (yes ? counted : late) += 1;
    delivery.reset();
  }
  EXPECT_GT(counted + late, 0);
}

}  // namespace
}  // namespace tovrinax::net

#include "shell/page_file_chooser.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/plugins.hpp"
#include "platform/known_folders.hpp"
#include "testing/headless_app.hpp"
#include "testing/slowdown.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tovrinax {
namespace {

using namespace std::chrono_literals;

// The main window's page as the test plays it: what it was asked, and its answers.
class PageFilePrompt : public ::testing::Test {
 protected:
  PageFilePrompt() {
    register_file_prompt_commands(app_->commands());
    app_->events().listen("mirola-file-prompt", [this](const Json& payload) {
      std::lock_guard lock(lock_);
      asked_.push_back(payload);
      if (on_prompt_) on_prompt_(payload["id"].get<std::uint64_t>());
    });
  }
  ~PageFilePrompt() override { app_->runtime().stop(); }
  void answer(Json args, const std::string& window = "main") {
    CommandRequest request{.name = "file_prompt_answer", .args = std::move(args), .window = window, .respond = [](CommandResult) {}};
    invoke(std::move(request), *app_);
  }
  std::shared_ptr<App> app_ = testing::make_test_app();
  std::shared_ptr<platform::FileChooser> chooser_ = make_page_file_chooser(app_, {.ack_wait = 200ms, .open_page_ack_wait = 3s, .answer_wait = 5s});
  std::mutex lock_;
  std::vector<Json> asked_;
  std::function<void(std::uint64_t)> on_prompt_;
};

TEST_F(PageFilePrompt, the_page_is_asked_and_its_path_is_the_choice) {
  on_prompt_ = [this](std::uint64_t id) {
    std::thread([this, id] {
      answer({{"id", id}, {"seen", true}});
      std::this_thread::sleep_for(400ms);  // longer than the acknowledgement's wait
      answer({{"id", id + 1}, {"path", "/elsewhere"}});  // not this prompt
      answer({{"id", id}, {"path", "/tmp/x.ics"}}, "recbar");  // not the window asked
      answer({{"id", id}, {"path", "/tmp/team.ics"}});
    }).detach();
  };
  auto chosen = chooser_->open_file({.title = "Import", .filters = {{"iCalendar", {"ics"}}}});
  EXPECT_EQ(chosen, std::filesystem::path("/tmp/team.ics"));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0]["filters"], (Json::array({{{"name", "iCalendar"}, {"extensions", {"ics"}}}})));
  EXPECT_EQ(asked_[0]["title"], "Import");
}

// An open page of the main window on a busy machine: it says it shows the prompt, and the user's
// path comes, only after the acknowledgement's wait; the path is still the choice.
TEST_F(PageFilePrompt, a_prompt_handed_to_an_open_page_waits_for_it_however_late_it_says_it_shows_it) {
  std::thread page;
  auto sink = app_->events().add_window_sink([&](const std::string& target, const std::string& event, const Json& payload) {
    if (target != "main") return std::size_t{0};
    if (event == "mirola-file-prompt") {
      page = std::thread([this, id = payload["id"].get<std::uint64_t>()] {
        std::this_thread::sleep_for(400ms);  // the busy page, longer than the acknowledgement's wait
        answer({{"id", id}, {"seen", true}});
        answer({{"id", id}, {"path", "/tmp/minutes.md"}});
      });
    }
    return std::size_t{1};
  });
  EXPECT_EQ(chooser_->open_file({.title = "Export", .save = true, .suggested_name = "minutes.md"}),
            std::filesystem::path("/tmp/minutes.md"));
  page.join();
  app_->events().remove_window_sink(sink);
}

// A page closed a moment before the prompt still counts as open until its stream's next ping
// fails: it never says it shows the prompt, which is then cancelled, where it held the export
// until the answer's wait ran out.
TEST_F(PageFilePrompt, a_prompt_an_open_page_never_says_it_shows_is_no_choice) {
  auto chooser = make_page_file_chooser(app_, {.ack_wait = 200ms, .open_page_ack_wait = 500ms, .answer_wait = 120s});
  auto sink = app_->events().add_window_sink(
      [](const std::string& target, const std::string&, const Json&) { return std::size_t{target == "main"}; });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(chooser->open_file({.title = "Export", .save = true}), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, tovrinax::testing::scaled(30s));
  app_->events().remove_window_sink(sink);
}

TEST_F(PageFilePrompt, no_page_or_a_cancel_is_no_choice) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(chooser_->open_file({}), std::nullopt);  // nobody acknowledges
  EXPECT_LT(std::chrono::steady_clock::now() - started, tovrinax::testing::scaled(3s));

  on_prompt_ = [this](std::uint64_t id) {
    std::thread([this, id] {
      answer({{"id", id}, {"seen", true}});
      answer({{"id", id}, {"path", nullptr}});
    }).detach();
  };
  EXPECT_EQ(chooser_->open_file({.folder = true}), std::nullopt);
  EXPECT_EQ(asked_.back()["folder"], true);
}

TEST_F(PageFilePrompt, a_dialog_for_several_files_takes_every_path_the_page_gives) {
  on_prompt_ = [this](std::uint64_t id) {
    std::thread([this, id] {
      answer({{"id", id}, {"seen", true}});
      answer({{"id", id}, {"paths", {"/tmp/a.wav", "", "/tmp/b.m4a"}}});
    }).detach();
  };
  auto chosen = chooser_->open_files({.multiple = true});
  EXPECT_EQ(chosen, (std::vector<std::filesystem::path>{"/tmp/a.wav", "/tmp/b.m4a"}));
  EXPECT_EQ(asked_.back()["multiple"], true);

  // A dialog for one file keeps to one, however many the page sends.
  EXPECT_EQ(chooser_->open_file({}), std::filesystem::path("/tmp/a.wav"));
  EXPECT_EQ(asked_.back()["multiple"], false);
}

// The save prompt suggests a bare file name ("2027-01-03 Planning.docx"): taken as it stands, an
// export went into whatever folder the program had been started from, and its toast named no
// folder. A path without its folder is in the folder the dialog starts in, else the home folder,
// as the desktop's dialog places it; "~/" is the home folder.
TEST_F(PageFilePrompt, a_path_typed_without_its_folder_is_in_the_dialogs_folder_or_the_home_folder) {
  const auto home = platform::home_folder();
  struct Case {
    std::optional<std::filesystem::path> start_folder;
    std::string typed;
    std::filesystem::path chosen;
  };
  const std::vector<Case> cases{
      {"/srv/exports", "2027-01-03 Planning.docx", "/srv/exports/2027-01-03 Planning.docx"},
      {"/srv/exports", "minutes/April.md", "/srv/exports/minutes/April.md"},
      {std::nullopt, "2027-01-03 Planning.docx", home / "2027-01-03 Planning.docx"},
      {"/srv/exports", "~/Documents/April.pdf", home / "Documents/April.pdf"},
      {"/srv/exports", "/tmp/April.pdf", "/tmp/April.pdf"},
  };
  std::string typed;
  on_prompt_ = [this, &typed](std::uint64_t id) {
    std::thread([this, id, typed] {
      answer({{"id", id}, {"seen", true}});
      answer({{"id", id}, {"path", typed}});
    }).detach();
  };
  for (const auto& c : cases) {
    typed = c.typed;
    EXPECT_EQ(chooser_->open_file({.start_folder = c.start_folder, .save = true, .suggested_name = "x"}), c.chosen)
        << c.typed;
  }
  typed = "a.wav";
  EXPECT_EQ(chooser_->open_files({.start_folder = "/srv/in", .multiple = true}),
            (std::vector<std::filesystem::path>{"/srv/in/a.wav"}));
}

}  // namespace
}  // namespace tovrinax

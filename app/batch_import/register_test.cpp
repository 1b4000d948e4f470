#include "batch_import/register.hpp"

#include "audio/import_flags.hpp"
#include "audio_import/import.hpp"
#include "audio_import/register.hpp"
#include "core/app.hpp"
#include "platform/desktop/dialogs.hpp"
#include "testing/failing_file_chooser.hpp"
#include "testing/library_app.hpp"
#include "testing/wait_until.hpp"
#include "text/failure.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace tovrinax::batch_import {
namespace {

using tovrinax::testing::wait_until;

class BatchCancel : public database::testing::AppWithDataFolder {
 protected:
  BatchCancel() {
    EXPECT_TRUE(call("initialize_fresh_database"));
    register_batch_import(*app_);
  }
  ~BatchCancel() override { (void)call("batch_import_clear"); }
  Json status() { return call("batch_import_status").value(); }
  std::string last_status() { return status()["jobs"].back()["status"].get<std::string>(); }
};

// The title the batch offers for a file named on a Mac (NFD) is the name as a keyboard types it,
// whether or not the file can be read.
TEST_F(BatchCancel, offered_titles_are_in_composed_form) {
  auto answer = call("batch_import_inspect",
                     Json{{"paths", {data_.string() + "/\u110C\u116E\u1100\u1161\u11AB\u1112\u116C\u110B\u1174.m4a"}}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0]["title"], "\uC8FC\uAC04\uD68C\uC758");
}

// The dialog shows each file under the title its job will get: a name of blanks and dots alone
// offers none, and the job's fallback title is shown for it in the interface language.
TEST_F(BatchCancel, the_dialog_offers_the_title_the_job_gets) {
  struct Case {
    InterfaceLanguage language;
    const char* name;
    const char* title;
  };
  const Case cases[] = {
      {InterfaceLanguage::en, " .m4a", "Imported meeting"},
      {InterfaceLanguage::de, "..m4a", "Importierte Besprechung"},
      {InterfaceLanguage::ja, "\u3000.m4a", "\u30A4\u30F3\u30DD\u30FC\u30C8\u3057\u305F\u4F1A\u8B70"},
      {InterfaceLanguage::en, " weekly sync .m4a", "weekly sync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto running = audio_import::take_import_claim(*app_);  // the job waits at its import
    ASSERT_TRUE(running);
    set_interface_language(*app_, c.language);
    std::string path = (data_ / c.name).string();
    auto inspected = call("batch_import_inspect", Json{{"paths", {path}}});
    ASSERT_TRUE(inspected) << inspected.error();
    EXPECT_EQ((*inspected)[0]["title"].get<std::string>(), c.title);
    // Started as the dialog starts it, with the title it showed.
    auto started = call("batch_import_start", Json{{"files", Json::array({Json{{"path", path}, {"title", (*inspected)[0]["title"]}}})}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["jobs"].back()["title"].get<std::string>(), c.title);
    ASSERT_TRUE(wait_until([&] { return last_status() == "transcribing"; }));
    ASSERT_TRUE(call("batch_import_cancel"));
    ASSERT_TRUE(wait_until([&] { return last_status() == "cancelled"; }));
    running->release();
    ASSERT_TRUE(wait_until([&] { return !status()["running"].get<bool>(); }));
    ASSERT_TRUE(call("batch_import_clear"));
  }
}

// The batch's job waits while another import runs. A cancel of the batch stops the running import
// only when that import is the batch's own; a single-file import the user started goes on.
TEST_F(BatchCancel, stops_the_running_import_only_when_it_is_the_batchs) {
  struct Case {
    const char* name;
    bool running_import_in_batch;
    bool stop_asked;
  };
  const Case cases[] = {{"a single-file import runs", false, false}, {"the batch's import runs", true, true}};
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio::FileJobs& jobs = audio::file_jobs(*app_);
    auto running = audio_import::take_import_claim(*app_);
    ASSERT_TRUE(running);
    jobs.IN_BATCH_IMPORT_JOB = c.running_import_in_batch;
    std::string path = (data_ / ("talk-" + std::to_string(++file) + ".wav")).string();
    ASSERT_TRUE(call("batch_import_start", Json{{"files", Json::array({Json{{"path", path}}})}}));
    ASSERT_TRUE(wait_until([&] { return last_status() == "transcribing"; }));

    ASSERT_TRUE(call("batch_import_cancel"));
    EXPECT_EQ(jobs.IMPORT_CANCEL_REQUESTED.load(), c.stop_asked);
    EXPECT_TRUE(wait_until([&] { return last_status() == "cancelled"; }));
    EXPECT_TRUE(jobs.IMPORT_IN_PROGRESS.load());  // the job never took the run over
    jobs.IN_BATCH_IMPORT_JOB = false;
    running->release();
    EXPECT_TRUE(wait_until([&] { return !status()["running"].get<bool>(); }));
  }
}

// Two Apps in one program keep a queue each: one's jobs, status and cancel never reach the other.
TEST_F(BatchCancel, each_app_has_a_queue_of_its_own) {
  auto running = audio_import::take_import_claim(*app_);  // this App's job waits at its import
  ASSERT_TRUE(running);
  std::string path = (data_ / "talk.wav").string();
  ASSERT_TRUE(call("batch_import_start", Json{{"files", Json::array({Json{{"path", path}}})}}));
  ASSERT_TRUE(wait_until([&] { return last_status() == "transcribing"; }));

  auto other = tovrinax::testing::make_test_app();
  register_batch_import(*other);
  auto other_status = tovrinax::testing::call(*other, "batch_import_status");
  ASSERT_TRUE(other_status) << other_status.error();
  EXPECT_EQ(*other_status, parse_json(R"({"jobs":[],"running":false})"));
  auto cancelled = tovrinax::testing::call(*other, "batch_import_cancel");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["jobs"].size(), 0u);
  other->runtime().stop();

  EXPECT_EQ(last_status(), "transcribing");
  EXPECT_TRUE(status()["running"].get<bool>());
  ASSERT_TRUE(call("batch_import_cancel"));
  EXPECT_TRUE(wait_until([&] { return last_status() == "cancelled"; }));
  running->release();
  EXPECT_TRUE(wait_until([&] { return !status()["running"].get<bool>(); }));
}

// A file dialog that fails instead of answering, while recordings are picked for a batch or the
// one recording of an import: the pick says so in the interface language with the next step,
// whatever failed beneath it, and the dialog's own words go to the log only.
TEST(RecordingPick, a_failed_file_dialog_is_told_in_the_interface_language) {
  struct Case {
    const char* command;
    InterfaceLanguage language;
    bool out_of_memory;
  };
  for (const Case& c : {Case{"batch_import_pick_files", InterfaceLanguage::ko, false},
                        Case{"batch_import_pick_files", InterfaceLanguage::fr, true},
                        Case{"batch_import_pick_files", InterfaceLanguage::en, false},
                        Case{"select_and_validate_audio_command", InterfaceLanguage::ko, false},
                        Case{"select_and_validate_audio_command", InterfaceLanguage::zh_tw, true},
                        Case{"select_and_validate_audio_command", InterfaceLanguage::fr, false}}) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(interface_language_code(c.language)));
    tovrinax::testing::CapturedLog log;
    auto app = tovrinax::testing::make_test_app();
    auto chooser = std::make_shared<tovrinax::testing::FailingFileChooser>();
    chooser->out_of_memory = c.out_of_memory;
    app->state().manage<platform::FileChooser>(chooser);
    register_batch_import(*app);
    audio_import::register_audio_import(*app);
    set_interface_language(*app, c.language);
    auto picked = tovrinax::testing::call(*app, c.command);
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), failure_text(c.language, FailureKind::unexpected));
    EXPECT_EQ(picked.error().find("Gtk"), std::string::npos);
    EXPECT_EQ(log.count("ERROR", "app_lib::audio::import", c.out_of_memory ? "bad_alloc" : "cannot open display"), 1u);
    app->runtime().stop();
  }
}

}  // namespace
}  // namespace tovrinax::batch_import

#include "audio_import/register.hpp"

#include "core/app.hpp"
#include "platform/desktop/dialogs.hpp"
#include "testing/library_app.hpp"
#include "text/failure.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace tovrinax::audio_import {
namespace {

// A file dialog that fails instead of answering: choosing the one file to import says so in the
// interface language with the next step, whatever failed beneath it, and the dialog's own words go
// to the log only.
TEST(AudioPick, a_failed_file_dialog_is_told_in_the_interface_language) {
  struct FailingChooser : platform::FileChooser {
    bool out_of_memory = false;
    std::optional<std::filesystem::path> open_file(const platform::OpenFileOptions&) override {
      if (out_of_memory) throw std::bad_alloc();
      throw std::runtime_error("Gtk: cannot open display :0");
    }
  };
  struct Case {
    InterfaceLanguage language;
    bool out_of_memory;
  };
  for (const Case& c : {Case{InterfaceLanguage::ko, false}, Case{InterfaceLanguage::zh_tw, true}, Case{InterfaceLanguage::fr, false}}) {
    SCOPED_TRACE(std::string(interface_language_code(c.language)));
    tovrinax::testing::CapturedLog log;
    auto app = tovrinax::testing::make_test_app();
    auto chooser = std::make_shared<FailingChooser>();
    chooser->out_of_memory = c.out_of_memory;
    app->state().manage<platform::FileChooser>(chooser);
    register_audio_import(*app);
    set_interface_language(*app, c.language);
    auto picked = tovrinax::testing::call(*app, "select_and_validate_audio_command");
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), failure_text(c.language, FailureKind::unexpected));
    EXPECT_EQ(picked.error().find("Gtk"), std::string::npos);
    EXPECT_EQ(log.count("ERROR", "app_lib::audio::import", c.out_of_memory ? "bad_alloc" : "cannot open display"), 1u);
    app->runtime().stop();
  }
}

}  // namespace
}  // namespace tovrinax::audio_import

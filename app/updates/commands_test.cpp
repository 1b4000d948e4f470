/*
 * Calls the update commands by name, as the interface would, and checks their answers, their
 * refusals and the settings file they leave. The one test is a sequence: it reads the defaults,
 * stores the start-up switch, tries refused settings, then tries to install during a recording and
 * while offline.
 */
#include "audio/pipeline/recording_state.hpp"
#include "core/config.hpp"
#include "net/net_mode.hpp"
#include "testing/library_app.hpp"
#include "testing/running_recording.hpp"
#include "text/ui_language.hpp"
#include "updates/register.hpp"
#include "updates/update_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::updates {
namespace {

// English is set because refusals are compared as whole sentences.
class UpdateCommands : public database::testing::AppWithDataFolder {
 protected:
  UpdateCommands() {
    register_update_commands(app_->commands());
    set_interface_language(*app_, InterfaceLanguage::en);
  }
  // The app is still there at this point: the base class is destroyed after this body.
  ~UpdateCommands() override {
    set_interface_language(*app_, InterfaceLanguage::zh_tw);
  }
};

TEST_F(UpdateCommands, the_start_up_switch_is_stored_and_the_install_waits_for_the_recording_and_the_network) {
  auto config = call("update_config_get");
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["endpoint"], Json(default_update_endpoint()));
  EXPECT_EQ((*config)["startupCheckOff"], Json(false));

  ASSERT_EQ(call("update_startup_check_set", Json{{"on", false}}).value(), Json(nullptr));
  std::ifstream file(data_ / "update_config.json");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Compared byte for byte, so key order, the two-space indent and the lack of a final line feed
  // count.
  EXPECT_EQ(text, "{\n  \"endpoint\": \"\",\n  \"pubkey\": \"\",\n  \"checkOnStartup\": false,\n  \"startupCheckOff\": true\n}");
  if (!is_release_candidate(app_->config())) {
    EXPECT_EQ((*call("update_config_get"))["checkOnStartup"], Json(false));
  }

  EXPECT_EQ(call("update_config_set", Json{{"config", {{"endpoint", "http://example.test/"}}}}).error(),
            "The update source must be an https:// address");
  EXPECT_FALSE(call("update_config_set", Json{{"config", "nope"}}));

  {
    // The recording lasts until this block closes; the offline refusals below need it gone.
    tovrinax::testing::RunningRecording recording(*app_);
    EXPECT_EQ(call("update_install").error(), "Stop the recording before installing the update.");
  }
  if (!is_release_candidate(app_->config())) {
    EXPECT_FALSE(net::is_network_online(*app_));
    EXPECT_EQ(call("update_install").error(), net::net_offline_text(*app_));
    // A start-up check while offline asks no one and reports nothing.
    auto quiet = call("update_check", Json{{"startup", true}});
    ASSERT_TRUE(quiet);
    EXPECT_EQ((*quiet)["configured"], Json(true));
    EXPECT_EQ((*quiet)["available"], Json(false));
    // A null `startup` counts as a check the user asked for, so being offline is an error here,
    // not a quiet answer.
    EXPECT_EQ(call("update_check", Json{{"startup", nullptr}}).error(), net::net_offline_text(*app_));
  }
}

}  // namespace
}  // namespace tovrinax::updates

#include "core/config.hpp"
#include "core/test_support.hpp"
#include "platform/autostart.hpp"
#include "platform/paths.hpp"
#include "shell/autostart.hpp"
#include "shell/mcp_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_file;

// Each test gets its own config and data folders through the environment.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    app = testing::make_test_app();
    register_autostart_commands(app->commands());
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  fs::path entry() const { return config / "autostart" / "tovrinax.desktop"; }
  fs::path data() const { return *app->data_dir(); }

  testing::TempDir config, data_home;
  std::shared_ptr<App> app;
};

TEST_F(Autostart, set_and_get_write_and_remove_the_session_entry) {
  EXPECT_EQ(*call(*app, "autostart_get"), Json(false));
  EXPECT_EQ(*call(*app, "autostart_set", {{"enabled", false}}), Json(nullptr)) << "nothing to remove is no error";
  EXPECT_EQ(*call(*app, "autostart_set", {{"enabled", true}}), Json(nullptr));
  EXPECT_EQ(*call(*app, "autostart_set", {{"enabled", true}}), Json(nullptr));
  EXPECT_EQ(*call(*app, "autostart_get"), Json(true));
  auto text = read_file(entry());
  EXPECT_NE(text.find("\nName=Tovrinax\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + platform::current_exe().string() + "\" --minimized\n"), std::string::npos) << text;
  EXPECT_EQ(*call(*app, "autostart_set", {{"enabled", false}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(call(*app, "autostart_set"));
}

TEST_F(Autostart, an_entry_without_a_command_or_hidden_reads_as_off_and_setting_on_replaces_it) {
  fs::create_directories(entry().parent_path());
  for (const char* content : {"[Desktop Entry]\nName=Tovrinax\n", "[Desktop Entry]\nExec=/bin/true\nHidden=true\n"}) {
    std::ofstream(entry()) << content;
    EXPECT_FALSE(read_autostart_entry()) << content;
  }
  ASSERT_TRUE(write_autostart_entry(true));
  EXPECT_TRUE(read_autostart_entry());
}

TEST_F(Autostart, a_release_candidate_keeps_an_entry_of_its_own) {
  set_release_candidate_once(true);
  ASSERT_TRUE(write_autostart_entry(true));
  set_release_candidate_once(false);
  EXPECT_TRUE(fs::exists(config / "autostart" / "tovrinax-rc.desktop"));
  EXPECT_NE(read_file(config / "autostart" / "tovrinax-rc.desktop").find("Name=Tovrinax RC\n"), std::string::npos);
  EXPECT_FALSE(read_autostart_entry());
}

TEST_F(Autostart, the_default_is_switched_on_once_and_only_for_a_new_installation) {
  fs::create_directories(data() / "logs");  // made by this start's logging, before the check
  apply_autostart_default(*app);
  EXPECT_TRUE(read_autostart_entry()) << "a first start without a data folder switches it on";
  EXPECT_EQ(read_file(data() / "autostart-default-v1"), "1");

  ASSERT_TRUE(write_autostart_entry(false));
  apply_autostart_default(*app);
  EXPECT_FALSE(read_autostart_entry()) << "the marker keeps the user's choice";

  fs::remove(data() / "autostart-default-v1");
  std::ofstream(data() / "meeting_minutes.sqlite") << "x";
  apply_autostart_default(*app);
  EXPECT_FALSE(read_autostart_entry()) << "an existing installation keeps its setting";
  EXPECT_TRUE(fs::exists(data() / "autostart-default-v1"));
}

TEST(DesktopEntry, exec_arguments_are_quoted_when_they_need_it) {
  struct Case {
    std::string argument;
    bool always;
    std::string written;
  };
  for (const auto& [argument, always, written] : std::vector<Case>{
           {"--minimized", false, "--minimized"},
           {"/opt/My Apps/tovrinax", true, "\"/opt/My Apps/tovrinax\""},
           {"/plain/path", true, "\"/plain/path\""},
           {"a\"b$c", false, "\"a\\\\\"b\\\\$c\""},
           {"100%", false, "\"100%%\""},
       }) {
    EXPECT_EQ(platform::desktop_exec_argument(argument, always), written) << argument;
  }
}

TEST(McpServerInfo, finds_the_server_program_beside_the_desktop_program) {
  testing::TempDir program, data;
  auto info = [&] { return mcp_server_info_for(program.path(), data.path()); };
  auto first = (program / "tovrinax-mcp").string();
  auto second = (program / "tovrinax-mcp-x86_64-unknown-linux-gnu").string();

  EXPECT_EQ(info()["binaryPath"], first);
  EXPECT_EQ(info()["binaryExists"], false);
  EXPECT_EQ(info()["dbPath"], (data / "meeting_minutes.sqlite").string());
  EXPECT_EQ(info()["dbExists"], false);
  std::ofstream(second).close();
  EXPECT_EQ(info()["binaryPath"], second);
  EXPECT_EQ(info()["binaryExists"], true);
  std::ofstream(first).close();
  std::ofstream(data / "meeting_minutes.sqlite").close();
  EXPECT_EQ(write_json(info()), write_json(Json{{"binaryPath", first},
                                                {"binaryExists", true},
                                                {"dbPath", (data / "meeting_minutes.sqlite").string()},
                                                {"dbExists", true},
                                                {"platform", "linux"}}));
}

}  // namespace
}  // namespace tovrinax

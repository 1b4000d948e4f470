#include "platform/known_folders.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(UserDirsFile, entries_are_read_like_xdg_user_dir) {
  const fs::path home = "/home/lin";
  struct Case {
    std::string text;
    std::optional<fs::path> music;
  };
  const std::vector<Case> cases = {
      {"XDG_MUSIC_DIR=\"$HOME/Musik\"\n", home / "Musik"},
      {"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/M\"", home / "M"},
      {"  XDG_MUSIC_DIR = \"/srv/music\"\n", fs::path("/srv/music")},
      {"XDG_MUSIC_DIR=\"$HOME/My\\\"Music\"\n", home / "My\"Music"},
      {"XDG_MUSIC_DIR=\"$HOME/\"\n", home},
      {"XDG_MUSIC_DIR=\"$HOME\"\n", home},
      {"XDG_MUSIC_DIR=\"$HOME/a\"\nXDG_MUSIC_DIR=\"$HOME/b\"\n", home / "b"},  // the last line wins
      {"XDG_MUSIC_DIR=\"Music\"\n", std::nullopt},                             // not a path
      {"XDG_MUSIC_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"#XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"XDG_MUSIC_DIRS=\"$HOME/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_dirs_entry(c.text, "XDG_MUSIC_DIR", home), c.music) << c.text;
}

// A home folder of its own, with the configuration folder inside it.
class KnownFolders : public ::testing::Test {
 protected:
  void write_user_dirs(const std::string& text) {
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "user-dirs.dirs") << text;
  }
  void make(const std::string& name) { fs::create_directories(home.path() / name); }

  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(KnownFolders, without_a_user_dirs_file_the_usual_folders_count_when_they_exist) {
  EXPECT_EQ(user_folder(UserFolder::music), std::nullopt);
  EXPECT_EQ(user_folder(UserFolder::documents), std::nullopt);
  make("Documents");
  EXPECT_EQ(user_folder(UserFolder::documents), home.path() / "Documents");
  make("Music");
  EXPECT_EQ(user_folder(UserFolder::music), home.path() / "Music");
  EXPECT_EQ(home_folder(), home.path());
}

TEST_F(KnownFolders, the_user_dirs_file_names_the_folder_or_turns_it_off) {
  make("Music");
  make("Musik");
  write_user_dirs("XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(user_folder(UserFolder::music), home.path() / "Musik");
  make("Documents");
  EXPECT_EQ(user_folder(UserFolder::documents), std::nullopt);  // pointed at the home folder: off

  // A named folder that does not exist is no folder; the usual one is not taken in its place.
  write_user_dirs("XDG_MUSIC_DIR=\"$HOME/Gone\"\n");
  EXPECT_EQ(user_folder(UserFolder::music), std::nullopt);
  EXPECT_EQ(user_folder(UserFolder::documents), home.path() / "Documents");
}

TEST_F(KnownFolders, an_absolute_config_home_is_where_the_file_is_read) {
  TempDir config;
  make("Elsewhere");
  std::ofstream(config.path() / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Elsewhere\"\n";
  ScopedEnv set{"XDG_CONFIG_HOME", config.path().string()};
  EXPECT_EQ(user_folder(UserFolder::music), home.path() / "Elsewhere");
  ScopedEnv relative{"XDG_CONFIG_HOME", "relative/config"};
  EXPECT_EQ(user_folder(UserFolder::music), std::nullopt);  // falls back to $HOME/.config, which has no file
}

}  // namespace
}  // namespace tovrinax::platform

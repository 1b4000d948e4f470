// The GTK file chooser on a real display (run under Xvfb): the dialog is built on the window
// loop's thread while the caller waits, carries the caller's filter, and answers the chosen file
// (or each of the chosen files, for a dialog that takes several), or nothing when it is cancelled
// or closed.
#include "platform/desktop/dialogs.hpp"
#include "platform/desktop/windows.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tovrinax::platform {
namespace {

namespace fs = std::filesystem;

// Answers the dialogs as they appear, on the loop's thread: the first by choosing `file` once the
// chooser has taken it, the second by cancelling, the third by closing its window.
struct Answerer {
  fs::path file;
  int answered = 0;
  std::vector<std::string> filter_names;
  bool file_set = false;
  int waited = 0;  // ticks since the file was chosen

  static gboolean tick(gpointer data) {
    static_cast<Answerer*>(data)->step();
    return G_SOURCE_CONTINUE;
  }

  void step() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
      auto* widget = GTK_WIDGET(at->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
      auto* chooser = GTK_FILE_CHOOSER(widget);
      if (answered == 0) {
        if (!file_set) {
          GSList* filters = gtk_file_chooser_list_filters(chooser);
          for (GSList* f = filters; f; f = f->next) filter_names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
          g_slist_free(filters);
          gtk_file_chooser_set_filename(chooser, file.c_str());
          file_set = true;
          break;
        }
        gchar* current = gtk_file_chooser_get_filename(chooser);
        bool ready = current && file == current;
        g_free(current);
        // The dialog's own listing of its first folder may arrive after the choice and clear it:
        // the choice is made again until the dialog holds it.
        if (!ready) {
          if (++waited % 10 == 0) gtk_file_chooser_set_filename(chooser, file.c_str());
          break;
        }
        ++answered;
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
      } else if (answered == 1) {
        ++answered;
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
      } else {
        ++answered;
        gtk_window_close(GTK_WINDOW(widget));
      }
      break;
    }
    g_list_free(windows);
  }
};

TEST(DesktopFileChooser, answers_the_chosen_file_and_nothing_when_cancelled_or_closed) {
  testing::TempDir dir;
  auto legacy = dir / "meeting_minutes.db";
  std::ofstream(legacy) << "x";
  auto made = make_desktop_window_system({});
  ASSERT_TRUE(made) << "no display: run this test under Xvfb";
  std::shared_ptr<WindowSystem> windows = std::move(*made);
  auto chooser = make_desktop_file_chooser([windows](std::function<void()> task) { windows->post(std::move(task)); });

  Answerer answerer{.file = legacy};
  std::optional<fs::path> chosen, cancelled = fs::path("unset"), closed = fs::path("unset");
  std::thread caller;
  guint ticking = 0;
  windows->run(
      [&] {
        ticking = g_timeout_add(20, &Answerer::tick, &answerer);
        caller = std::thread([&] {
          chosen = chooser->open_file({.filters = {{"Database Files", {"db"}}}});
          cancelled = chooser->open_file({});
          closed = chooser->open_file({});
          windows->request_exit(0);
        });
      },
      [] {});
  caller.join();
  // The answerer dies with this test; its timer must not answer the next test's dialogs.
  g_source_remove(ticking);

  EXPECT_EQ(chosen, legacy);
  EXPECT_EQ(answerer.filter_names, std::vector<std::string>{"Database Files"});
  EXPECT_EQ(cancelled, std::nullopt);
  EXPECT_EQ(closed, std::nullopt);
}

// Chooses `folder` in the first folder dialog that appears, noting the dialog's action and title.
struct FolderAnswerer {
  fs::path folder;
  bool done = false;
  bool folder_set = false;
  int waited = 0;  // ticks since the folder was chosen
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title;

  static gboolean tick(gpointer data) {
    auto* self = static_cast<FolderAnswerer*>(data);
    if (!self->done) self->step();
    return G_SOURCE_CONTINUE;
  }
  void step() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
      auto* widget = GTK_WIDGET(at->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
      auto* chooser = GTK_FILE_CHOOSER(widget);
      if (!folder_set) {
        action = gtk_file_chooser_get_action(chooser);
        if (const char* t = gtk_window_get_title(GTK_WINDOW(widget))) title = t;
        gtk_file_chooser_set_filename(chooser, folder.c_str());
        folder_set = true;
        break;
      }
      gchar* current = gtk_file_chooser_get_filename(chooser);
      bool ready = current && folder == current;
      g_free(current);
      // As with a file: the listing of the start folder may clear the choice, made again then.
      if (!ready) {
        if (++waited % 10 == 0) gtk_file_chooser_set_filename(chooser, folder.c_str());
        break;
      }
      done = true;
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
      break;
    }
    g_list_free(windows);
  }
};

TEST(DesktopFileChooser, picks_a_folder_when_asked_for_one) {
  testing::TempDir dir;
  fs::create_directories(dir / "models");
  auto made = make_desktop_window_system({});
  ASSERT_TRUE(made) << "no display: run this test under Xvfb";
  std::shared_ptr<WindowSystem> windows = std::move(*made);
  auto chooser = make_desktop_file_chooser([windows](std::function<void()> task) { windows->post(std::move(task)); });

  FolderAnswerer answerer{.folder = dir / "models"};
  std::optional<fs::path> chosen;
  std::thread caller;
  guint ticking = 0;
  windows->run(
      [&] {
        ticking = g_timeout_add(20, &FolderAnswerer::tick, &answerer);
        caller = std::thread([&] {
          chosen = chooser->open_file({.title = "Choose the models folder", .start_folder = dir.path(), .folder = true});
          windows->request_exit(0);
        });
      },
      [] {});
  caller.join();
  g_source_remove(ticking);

  EXPECT_EQ(chosen, dir / "models");
  EXPECT_EQ(answerer.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(answerer.title, "Choose the models folder");
}

// Selects the files of `files`' folder in the first dialog that appears (the folder's listing
// arrives later, so the selection is made again until the dialog holds them), noting whether the
// dialog allows several.
struct ManyAnswerer {
  std::vector<fs::path> files;
  bool done = false;
  bool folder_set = false;
  bool multiple = false;

  static gboolean tick(gpointer data) {
    auto* self = static_cast<ManyAnswerer*>(data);
    if (!self->done) self->step();
    return G_SOURCE_CONTINUE;
  }
  void step() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
      auto* widget = GTK_WIDGET(at->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
      auto* chooser = GTK_FILE_CHOOSER(widget);
      if (!folder_set) {
        multiple = gtk_file_chooser_get_select_multiple(chooser);
        gtk_file_chooser_set_current_folder(chooser, files.front().parent_path().c_str());
        folder_set = true;
        break;
      }
      // Every file of the folder, as a user's Ctrl+A does; a dialog for one file takes the first.
      if (multiple) gtk_file_chooser_select_all(chooser);
      else gtk_file_chooser_select_filename(chooser, files.front().c_str());
      GSList* selected = gtk_file_chooser_get_filenames(chooser);
      const auto count = g_slist_length(selected);
      g_slist_free_full(selected, g_free);
      if (count < (multiple ? files.size() : 1)) break;
      done = true;
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
      break;
    }
    g_list_free(windows);
  }
};

TEST(DesktopFileChooser, a_dialog_for_several_files_answers_each_one_chosen) {
  testing::TempDir dir;
  std::vector<fs::path> files{dir / "one.wav", dir / "two.m4a", dir / "three.mp3"};
  for (const auto& file : files) std::ofstream(file) << "x";
  auto made = make_desktop_window_system({});
  ASSERT_TRUE(made) << "no display: run this test under Xvfb";
  std::shared_ptr<WindowSystem> windows = std::move(*made);
  auto chooser = make_desktop_file_chooser([windows](std::function<void()> task) { windows->post(std::move(task)); });

  ManyAnswerer several{.files = files};
  ManyAnswerer single{.files = files};
  std::vector<fs::path> chosen;
  std::optional<fs::path> one;
  std::thread caller;
  guint ticking = 0;
  windows->run(
      [&] {
        ticking = g_timeout_add(20, &ManyAnswerer::tick, &several);
        caller = std::thread([&] {
          chosen = chooser->open_files({.multiple = true});
          windows->post([&] {
            g_source_remove(ticking);
            ticking = g_timeout_add(20, &ManyAnswerer::tick, &single);
          });
          // A dialog for one file does not let several be chosen, whatever its options ask.
          one = chooser->open_file({.multiple = true});
          windows->request_exit(0);
        });
      },
      [] {});
  caller.join();
  g_source_remove(ticking);

  EXPECT_TRUE(several.multiple);
  std::sort(chosen.begin(), chosen.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(chosen, files);
  EXPECT_FALSE(single.multiple);
  ASSERT_TRUE(one);
  EXPECT_NE(std::find(files.begin(), files.end(), *one), files.end());
}

}  // namespace
}  // namespace tovrinax::platform

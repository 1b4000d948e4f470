// The GTK file chooser on a real display (run under Xvfb): the dialog is built on the window
// loop's thread while the caller waits, carries the caller's filter, and answers the chosen file,
// or nothing when it is cancelled or closed.
#include "platform/dialogs.hpp"
#include "platform/windows.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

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
        if (!ready) break;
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
  DesktopFileChooser chooser([windows](std::function<void()> task) { windows->post(std::move(task)); });

  Answerer answerer{.file = legacy};
  std::optional<fs::path> chosen, cancelled = fs::path("unset"), closed = fs::path("unset");
  std::thread caller;
  windows->run(
      [&] {
        g_timeout_add(20, &Answerer::tick, &answerer);
        caller = std::thread([&] {
          chosen = chooser.open_file({.filters = {{"Database Files", {"db"}}}});
          cancelled = chooser.open_file({});
          closed = chooser.open_file({});
          windows->request_exit(0);
        });
      },
      [] {});
  caller.join();

  EXPECT_EQ(chosen, legacy);
  EXPECT_EQ(answerer.filter_names, std::vector<std::string>{"Database Files"});
  EXPECT_EQ(cancelled, std::nullopt);
  EXPECT_EQ(closed, std::nullopt);
}

}  // namespace
}  // namespace tovrinax::platform

/*
 * Runs the headless window system's loop to pin down how closing works, and checks how a dropped
 * URI list becomes local paths.
 */
#include "platform/desktop/windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrinax::platform {
namespace {

TEST(HeadlessWindows, a_prevented_close_keeps_the_window_and_others_close) {
  auto system = make_headless_window_system();
  auto main = system->create_window({.label = "main", .page = "index.html", .title = "Main"}).value();
  auto bar = system->create_window({.label = "recbar", .page = "recbar.html", .title = "Bar"}).value();
  system->set_window_event_handler([](Window& window, const WindowEvent& event) {
    if (event.kind == WindowEventKind::close_requested && window.label() == "main") {
      event.prevent_close();
      (void)window.hide();
    }
  });
  int status = system->run(
      [&] {
        // Both calls succeed, even for the window that stays, because they only queue a request;
        // the handler sees it after this callback returns.
        ASSERT_TRUE(main->close().has_value());
        ASSERT_TRUE(bar->close().has_value());
        // Queued behind the two close requests, so both have been handled when the status is set.
        system->post([&] { system->request_exit(7); });
      },
      {});
  EXPECT_EQ(status, 7);
  ASSERT_NE(system->get_window("main"), nullptr);
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(system->get_window("recbar"), nullptr);
}

// Escapes are decoded byte by byte: %E6%9C%83 is the UTF-8 form of 會. The web address and the
// plain text are skipped.
TEST(DroppedFiles, local_files_of_a_uri_list_keep_their_order_and_escapes_are_undone) {
  EXPECT_EQ(dropped_file_paths({"file:///home/ada/Talk%20one.MP3", "https://example.org/a.mp3", "not a uri",
                                "file:///tmp/%E6%9C%83%E8%AD%B0.wav"}),
            (std::vector<std::string>{"/home/ada/Talk one.MP3", "/tmp/會議.wav"}));
  EXPECT_TRUE(dropped_file_paths({}).empty());
}

}  // namespace
}  // namespace tovrinax::platform

// The GTK message dialog on a real display (run under Xvfb): built on the window loop's thread
// while the caller waits, it shows the caller's texts and buttons and answers the button pressed,
// or the safe choice when it is closed.
#include "platform/desktop/dialogs.hpp"
#include "platform/desktop/windows.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

namespace tovrinax::platform {
namespace {

struct Seen {
  std::string text, secondary;
  std::vector<std::string> buttons;  // as shown, left to right
};

// Answers the dialogs as they appear, on the loop's thread, with the next of `actions`: a response
// code, or 0 to close the window.
struct MessageAnswerer {
  std::vector<gint> actions;
  std::vector<Seen> seen;

  static gboolean tick(gpointer data) {
    static_cast<MessageAnswerer*>(data)->step();
    return G_SOURCE_CONTINUE;
  }

  void step() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
      auto* widget = GTK_WIDGET(at->data);
      if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget) || seen.size() >= actions.size()) continue;
      Seen dialog;
      gchar *text = nullptr, *secondary = nullptr;
      g_object_get(widget, "text", &text, "secondary-text", &secondary, nullptr);
      dialog.text = text ? text : "";
      dialog.secondary = secondary ? secondary : "";
      g_free(text);
      g_free(secondary);
      // The buttons' box, reached through any one of them.
      GtkWidget* any = nullptr;
      for (gint response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_YES, GTK_RESPONSE_NO})
        if (!any) any = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), response);
      if (!any) continue;
      GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(any)));
      for (GList* b = buttons; b; b = b->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(b->data));
        if (GTK_IS_LABEL(child)) dialog.buttons.emplace_back(gtk_label_get_text(GTK_LABEL(child)));
      }
      g_list_free(buttons);
      gint action = actions[seen.size()];
      seen.push_back(std::move(dialog));
      if (action == 0)
        gtk_window_close(GTK_WINDOW(widget));
      else
        gtk_dialog_response(GTK_DIALOG(widget), action);
      break;
    }
    g_list_free(windows);
  }
};

TEST(DesktopMessageDialog, shows_the_texts_and_buttons_and_answers_the_button_pressed_or_the_safe_choice) {
  auto made = make_desktop_window_system({});
  ASSERT_TRUE(made) << "no display: run this test under Xvfb";
  std::shared_ptr<WindowSystem> windows = std::move(*made);
  auto dialogs = make_desktop_message_dialog([windows](std::function<void()> task) { windows->post(std::move(task)); });

  MessageAnswerer answerer{.actions = {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, 0, GTK_RESPONSE_YES, 0}};
  std::vector<MessageAnswer> answers;
  std::thread caller;
  windows->run(
      [&] {
        g_timeout_add(20, &MessageAnswerer::tick, &answerer);
        caller = std::thread([&] {
          MessageDialogOptions ask{.title = "Löschen?", .message = "Das Meeting kommt in den Papierkorb.",
                                   .kind = MessageKind::warning, .buttons = MessageButtons::ok_cancel,
                                   .ok_label = "OK", .cancel_label = "Abbrechen"};
          answers.push_back(dialogs->show(ask));
          answers.push_back(dialogs->show(ask));
          answers.push_back(dialogs->show(ask));
          MessageDialogOptions yes_no{.message = "Keep_going?", .buttons = MessageButtons::yes_no,
                                      .yes_label = "Save_As", .no_label = "No"};
          answers.push_back(dialogs->show(yes_no));
          answers.push_back(dialogs->show(yes_no));
          windows->request_exit(0);
        });
      },
      [] {});
  caller.join();

  EXPECT_EQ(answers, (std::vector<MessageAnswer>{MessageAnswer::ok, MessageAnswer::cancel, MessageAnswer::cancel,
                                                 MessageAnswer::yes, MessageAnswer::no}));
  ASSERT_EQ(answerer.seen.size(), 5u);
  EXPECT_EQ(answerer.seen[0].text, "Löschen?");
  EXPECT_EQ(answerer.seen[0].secondary, "Das Meeting kommt in den Papierkorb.");
  EXPECT_EQ(answerer.seen[0].buttons, (std::vector<std::string>{"Abbrechen", "OK"}));
  EXPECT_EQ(answerer.seen[3].text, "Keep_going?");
  EXPECT_EQ(answerer.seen[3].secondary, "");
  EXPECT_EQ(answerer.seen[3].buttons, (std::vector<std::string>{"No", "Save_As"}));
}

}  // namespace
}  // namespace tovrinax::platform

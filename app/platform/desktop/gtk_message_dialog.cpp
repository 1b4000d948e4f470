/*
 * Shows a GTK message dialog on the loop's thread and hands the pressed button back to a caller
 * blocked on another thread. The caller records which buttons are offered, posts the building of
 * the dialog and waits on a future; the response handler translates GTK's code into an answer,
 * fulfils the promise and destroys the dialog. The caller must not be the loop's thread, which has
 * to stay free to run the handler.
 */
#include "platform/desktop/gtk_pieces.hpp"

#include <gtk/gtk.h>

#include <future>

namespace tovrinax::platform {

namespace {

struct PendingAnswer {
  std::promise<MessageAnswer> promise;
  // Kept here because the response handler does not see the options, yet needs the button set to
  // work out the answer to a dismissal.
  MessageButtons buttons = MessageButtons::ok;
  bool answered = false;
};
using PendingShare = std::shared_ptr<PendingAnswer>;

// Codes missing from this table, such as the one GTK sends when the window is closed, count as a
// dismissal.
constexpr std::pair<gint, MessageAnswer> responses[] = {
    {GTK_RESPONSE_OK, MessageAnswer::ok},
    {GTK_RESPONSE_CANCEL, MessageAnswer::cancel},
    {GTK_RESPONSE_YES, MessageAnswer::yes},
    {GTK_RESPONSE_NO, MessageAnswer::no},
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& pending = **static_cast<PendingShare*>(data);
  // Setting the promise twice would throw, so only the first response counts.
  if (pending.answered) return;
  pending.answered = true;
  // Escape and the window's close button answer as the safe choice does.
  auto answer = dismissed_answer(pending.buttons);
  // With `yes_no`, closing the window matches no entry and the answer stays `no`; pressing Yes
  // replaces it with `yes`.
  for (auto [code, meaning] : responses)
    if (code == response) answer = meaning;
  pending.promise.set_value(answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Button texts are shown as given: an underscore in them is a character, not a mnemonic.
std::string literal_label(const std::string& label) {
  std::string text;
  for (char c : label) {
    // GTK shows a doubled underscore as a single one: "Save_As" is passed as "Save__As" and
    // appears as "Save_As".
    if (c == '_') text += '_';
    text += c;
  }
  return text;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// On the loop's thread.
void show_message_dialog(const MessageDialogOptions& options, const PendingShare& pending) {
  bool titled = !options.title.empty();
  // The title becomes the primary text and the message the secondary one; without a title the
  // message is primary. The "%s" format keeps a percent sign in the texts from being read as a
  // conversion.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(options.kind), GTK_BUTTONS_NONE,
                                             "%s", titled ? options.title.c_str() : options.message.c_str());
  if (titled) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  auto* box = GTK_DIALOG(dialog);
  // The safe button comes first and is the default, so Enter on a fresh dialog does not agree.
  switch (options.buttons) {
    case MessageButtons::ok:
      gtk_dialog_add_button(box, literal_label(options.ok_label).c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
      break;
    case MessageButtons::ok_cancel:
      gtk_dialog_add_button(box, literal_label(options.cancel_label).c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(box, literal_label(options.ok_label).c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(box, GTK_RESPONSE_CANCEL);
      break;
    case MessageButtons::yes_no:
      gtk_dialog_add_button(box, literal_label(options.no_label).c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(box, literal_label(options.yes_label).c_str(), GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(box, GTK_RESPONSE_NO);
      break;
  }
  // The handler's heap-allocated share is deleted by GLib together with the closure, after the
  // dialog is destroyed.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new PendingShare(pending),
                        [](gpointer data, GClosure*) { delete static_cast<PendingShare*>(data); }, GConnectFlags(0));
  // The dialog has no parent window to stay in front of, so the window manager is asked to keep it
  // above others.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
}

class GtkMessageDialog : public MessageDialog {
 public:
  explicit GtkMessageDialog(LoopPost post) : post_(std::move(post)) {}

  MessageAnswer show(const MessageDialogOptions& options) override {
    auto pending = std::make_shared<PendingAnswer>();
    // Set before posting, since the handler reads it on the loop's thread.
    pending->buttons = options.buttons;
    auto answer = pending->promise.get_future();
    post_([options, pending] { show_message_dialog(options, pending); });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      // The loop ended before the dialog was answered: as if it had been closed.
      return dismissed_answer(options.buttons);
    }
  }

 private:
  // Used once for each dialog; calls share no other state.
  LoopPost post_;
};

}  // namespace

std::shared_ptr<MessageDialog> gtk::make_message_dialog(LoopPost post) {
  return std::make_shared<GtkMessageDialog>(std::move(post));
}

}  // namespace tovrinax::platform

/*
 * Answers the pages' three dialog commands. Each gathers its arguments in DialogTexts,
 * read_options fills the gaps with the back end's own texts, and show hands the result to the
 * MessageDialog registered in the app's state and waits for the answer. PageMessageDialog is one
 * such dialog: it turns the three button sets into a single agree-or-refuse prompt and translates
 * the reply back. The commands look only at the MessageAnswer, so they work the same with
 * whichever dialog is registered.
 */
#include "shell/dialog_plugin.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/confirmation.hpp"
#include "core/plugins.hpp"
#include "core/runtime.hpp"
#include "platform/desktop/dialogs.hpp"
#include "text/ui_dictionaries.hpp"
#include "text/ui_language.hpp"

#include <utility>

namespace tovrinax {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageDialogOptions;
using platform::MessageKind;

using Text = std::optional<std::string>;

// What a page asks a dialog to say; a text it leaves out is the back end's.
struct DialogTexts {
  std::string message;
  // The order matters: dialog_texts fills this struct by position, and as these six share one
  // type, two swapped members would still compile and put a text on the wrong button.
  Text title, kind, ok, cancel, yes, no;
};

using Message = Arg<"message", std::string>;
using Title = Arg<"title", Text>;
using Kind = Arg<"kind", Text>;
using OkLabel = Arg<"okButtonLabel", Text>;
using CancelLabel = Arg<"cancelButtonLabel", Text>;
using YesLabel = Arg<"yesButtonLabel", Text>;
using NoLabel = Arg<"noButtonLabel", Text>;

DialogTexts dialog_texts(Message message, Title title, Kind kind, OkLabel ok, CancelLabel cancel, YesLabel yes,
                         NoLabel no) {
  return {std::move(message.value), std::move(title.value), std::move(kind.value), std::move(ok.value),
          std::move(cancel.value),  std::move(yes.value),   std::move(no.value)};
}

// Looks a page's word up in a table of names. A word left out gives the fallback; one that is not
// in the table, compared letter for letter, ends the command, so "YesNoCancel" for the buttons
// gives "unknown dialog buttons `YesNoCancel`".
template <class T, std::size_t N>
T read_choice(const Text& given, const char* key, const std::pair<std::string_view, T> (&names)[N], T fallback) {
  if (!given) return fallback;
  for (const auto& [name, value] : names)
    if (name == *given) return value;
  throw CommandError("unknown dialog " + std::string(key) + " `" + *given + "`");
}

constexpr std::pair<std::string_view, MessageKind> kinds[] = {
    {"info", MessageKind::info}, {"warning", MessageKind::warning}, {"error", MessageKind::error}};
constexpr std::pair<std::string_view, MessageButtons> button_sets[] = {
    {"Ok", MessageButtons::ok}, {"OkCancel", MessageButtons::ok_cancel}, {"YesNo", MessageButtons::yes_no}};
// Read the other way round from the tables above: from the answer to the name the page gets.
constexpr std::pair<std::string_view, MessageAnswer> answers[] = {
    {"Ok", MessageAnswer::ok}, {"Cancel", MessageAnswer::cancel}, {"Yes", MessageAnswer::yes}, {"No", MessageAnswer::no}};

// The caller's texts; a button text it leaves out is the back end's, in its interface language,
// and then the dialog is said to speak that language.
MessageDialogOptions read_options(InterfaceLanguage language, const DialogTexts& texts, MessageButtons buttons) {
  MessageDialogOptions options;
  options.message = texts.message;
  options.title = texts.title.value_or("");
  options.kind = read_choice(texts.kind, "kind", kinds, MessageKind::info);
  options.buttons = buttons;
  bool ours = false;
  // Every label is filled, also those of buttons this dialog does not have. `shown` keeps these
  // from counting: with OkCancel and both texts given, the Yes and No labels still come from the
  // back end, but `ours` stays false and no language is set. Where the dictionary lacks the key,
  // the label keeps the default it had in MessageDialogOptions.
  auto label = [&](const Text& given, const char* text_key, std::string& label, bool shown) {
    if (given) {
      label = *given;
    } else {
      label = lookup_ui_text(language, text_key).value_or(label);
      ours = ours || shown;
    }
  };
  // True for the single OK button too, which is why the cancel label below has a stricter test of
  // its own.
  bool ok_cancel = buttons != MessageButtons::yes_no;
  label(texts.ok, "dialog.ok", options.ok_label, ok_cancel);
  label(texts.cancel, "x151.cancel", options.cancel_label, buttons == MessageButtons::ok_cancel);
  label(texts.yes, "dialog.yes", options.yes_label, !ok_cancel);
  label(texts.no, "dialog.no", options.no_label, !ok_cancel);
  // One visible text of the back end is enough to set the language, even beside a button text the
  // caller gave.
  if (ours) options.language = interface_language_code(language);
  return options;
}

// The dialog stays open as long as the user likes: it is waited for on the blocking pool.
MessageAnswer show(CommandContext& c, const MessageDialogOptions& options) {
  auto dialog = c.state<platform::MessageDialog>("message_dialog");
  // The lambda borrows `options` and `dialog`; both outlive it because this call returns only with
  // the answer.
  return c.app().runtime().run_blocking([&] { return dialog->show(options); });
}

class PageMessageDialog : public platform::MessageDialog {
 public:
  explicit PageMessageDialog(std::weak_ptr<App> app) : app_(std::move(app)) {}

  // The prompt knows only agreed or not. Agreed becomes Yes or OK depending on the button set, and
  // everything else becomes the answer that set gives when dismissed.
  MessageAnswer show(const MessageDialogOptions& options) override {
    auto app = app_.lock();
    if (!app) return platform::dismissed_answer(options.buttons);
    bool yes_no = options.buttons == MessageButtons::yes_no;
    // The title has no field of its own in the prompt, so it goes above the message with an empty
    // line between. A missing `cancel` makes a prompt with one button.
    ConfirmationPrompt prompt{
        .body = options.title.empty() ? options.message : options.title + "\n\n" + options.message,
        .yes = yes_no ? options.yes_label : options.ok_label,
        .cancel = options.buttons == MessageButtons::ok ? std::nullopt
                                                        : std::optional(yes_no ? options.no_label : options.cancel_label),
        .language = options.language};
    bool agreed = ask_user_confirmation(*app, prompt);
    // Has to come before the check of `agreed`: with one button, closing the dialog or letting it
    // run out also answers OK.
    if (options.buttons == MessageButtons::ok) return MessageAnswer::ok;
    if (!agreed) return platform::dismissed_answer(options.buttons);
    return yes_no ? MessageAnswer::yes : MessageAnswer::ok;
  }

 private:
  // Weak because the app's state can own this dialog; a shared pointer back to the app would keep
  // both alive for good.
  std::weak_ptr<App> app_;
};

}  // namespace

void register_dialog_plugin(PluginRouter& router) {
  // "Ok", "Cancel", "Yes" or "No".
  router.add("plugin:dialog|message", [](CommandContext& c, Message message, Title title, Kind kind, OkLabel ok,
                                         CancelLabel cancel, YesLabel yes, NoLabel no,
                                         Arg<"buttons", Text> buttons) -> std::string {
    auto texts = dialog_texts(std::move(message), std::move(title), std::move(kind), std::move(ok), std::move(cancel),
                              std::move(yes), std::move(no));
    // The button set is read before anything is shown, so an unknown name fails without a dialog.
    // Without the argument there is a single OK button.
    auto answer = show(c, read_options(interface_language(c.app()), texts, read_choice(*buttons, "buttons", button_sets, MessageButtons::ok)));
    for (const auto& [name, value] : answers)
      if (value == answer) return std::string(name);
    return "Cancel";
  });
  router.add("plugin:dialog|ask", [](CommandContext& c, Message message, Title title, Kind kind, OkLabel ok,
                                     CancelLabel cancel, YesLabel yes, NoLabel no) -> bool {
    auto texts = dialog_texts(std::move(message), std::move(title), std::move(kind), std::move(ok), std::move(cancel),
                              std::move(yes), std::move(no));
    // Only an explicit Yes counts as true; a dismissed dialog is a refusal.
    return show(c, read_options(interface_language(c.app()), texts, MessageButtons::yes_no)) == MessageAnswer::yes;
  });
  router.add("plugin:dialog|confirm", [](CommandContext& c, Message message, Title title, Kind kind, OkLabel ok,
                                         CancelLabel cancel, YesLabel yes, NoLabel no) -> bool {
    auto texts = dialog_texts(std::move(message), std::move(title), std::move(kind), std::move(ok), std::move(cancel),
                              std::move(yes), std::move(no));
    return show(c, read_options(interface_language(c.app()), texts, MessageButtons::ok_cancel)) == MessageAnswer::ok;
  });
}

std::shared_ptr<platform::MessageDialog> make_page_message_dialog(std::weak_ptr<App> app) {
  return std::make_shared<PageMessageDialog>(std::move(app));
}

}  // namespace tovrinax

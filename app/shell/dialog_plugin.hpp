// The dialog plug-in's message dialogs: "plugin:dialog|message" (answers the button pressed),
// "plugin:dialog|ask" (Yes or No) and "plugin:dialog|confirm" (OK or Cancel). The program shows
// them with the platform's message dialog in the desktop windows, and in the main window's page
// when it runs without windows.
#pragma once

#include <memory>

namespace tovrinax {

class App;
class PluginRouter;
namespace platform {
class MessageDialog;
}

void register_dialog_plugin(PluginRouter& router);

// The message dialog of a program without windows: the page of the main window shows it (the
// in-app dialog of the back end's confirmations) and answers through `confirm_answer`. With no
// page open the dialog counts as closed at once; one left unanswered, after the confirmation's
// waiting time.
std::shared_ptr<platform::MessageDialog> make_page_message_dialog(std::weak_ptr<App> app);

}  // namespace tovrinax

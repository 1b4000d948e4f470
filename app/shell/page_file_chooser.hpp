// The open and save dialogs of a program without windows: the main window's page asks the user
// for a path, as it shows the message dialogs. Every import and export of such a program goes
// through this one chooser.
//
//   Back end → page   "mirola-file-prompt" {id, title, folder, save, suggestedName, multiple,
//                                           filters: [{name, extensions}]} to the main window
//   page → back end   file_prompt_answer {id, seen: true}   at once, from the main window
//                     file_prompt_answer {id, path}         the typed path; null: cancelled
//                     file_prompt_answer {id, paths}        several paths, when `multiple`
//
// A prompt that no page acknowledges within `ack_wait` (no page is open) counts as cancelled at
// once; an acknowledged one waits for the user up to `answer_wait`. A newer prompt cancels the
// one before. Answers from another window, or for another id, are ignored.
#pragma once

#include "platform/desktop/dialogs.hpp"

#include <chrono>
#include <memory>

namespace tovrinax {

class App;
class CommandTable;

struct PagePromptTiming {
  std::chrono::milliseconds ack_wait{3000};
  std::chrono::milliseconds answer_wait{std::chrono::minutes(30)};
};

std::shared_ptr<platform::FileChooser> make_page_file_chooser(std::weak_ptr<App> app, PagePromptTiming timing = {});

void register_file_prompt_commands(CommandTable& table);

}  // namespace tovrinax

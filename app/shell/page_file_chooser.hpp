// The open and save dialogs of a program without windows: the main window's page asks the user
// for a path, as it shows the message dialogs. Every import and export of such a program goes
// through this one chooser.
//
//   Back end → page   "mirola-file-prompt" (a FilePrompt) to the main window
//   page → back end   file_prompt_answer {id, seen: true}   at once, from the main window
//                     file_prompt_answer {id, path}         the typed path; null: cancelled
//                     file_prompt_answer {id, paths}        several paths, when `multiple`
//
// A prompt handed to no open page of the main window counts as cancelled unless a page
// acknowledges it within `ack_wait` (one opened meanwhile), one handed to an open page unless
// that page acknowledges it within `open_page_ack_wait` (a busy page is slow to say so, and a page
// closed a moment before still counts as open); an acknowledged one waits for the user up to
// `answer_wait`. A newer prompt cancels the
// one before. Answers from another window, or for another id, are ignored.
#pragma once

#include "core/confirmation.hpp"
#include "core/event_names.hpp"
#include "platform/desktop/dialogs.hpp"
#include "records/record.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovrinax {

class App;
class CommandTable;

// One kind of file the prompt offers: its name and extensions without the dot.
struct FilePromptFilter {
  std::string name;
  std::vector<std::string> extensions;
};
constexpr auto record_layout(std::type_identity<FilePromptFilter>) {
  return record<FilePromptFilter>("FilePromptFilter", field<&FilePromptFilter::name>("name"),
                                  field<&FilePromptFilter::extensions>("extensions"));
}

// The question the page shows; `multiple` only for files to open.
struct FilePrompt {
  std::uint64_t id = 0;
  std::string title;
  bool folder = false;
  bool save = false;
  std::string suggested_name;
  bool multiple = false;
  std::vector<FilePromptFilter> filters;
};
constexpr auto record_layout(std::type_identity<FilePrompt>) {
  using F = FilePrompt;
  return record<F>("FilePrompt", field<&F::id>("id"), field<&F::title>("title"), field<&F::folder>("folder"),
                   field<&F::save>("save"), field<&F::suggested_name>("suggestedName"),
                   field<&F::multiple>("multiple"), field<&F::filters>("filters"));
}
template <> struct EventPayload<"mirola-file-prompt"> : Carries<FilePrompt> {};

struct PagePromptTiming {
  std::chrono::milliseconds ack_wait{3000};
  std::chrono::milliseconds open_page_ack_wait{tovrinax::open_page_ack_wait};
  std::chrono::milliseconds answer_wait{std::chrono::minutes(30)};
};

std::shared_ptr<platform::FileChooser> make_page_file_chooser(std::weak_ptr<App> app, PagePromptTiming timing = {});

void register_file_prompt_commands(CommandTable& table);

}  // namespace tovrinax

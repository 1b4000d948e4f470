// The sentences of the failure kinds (`core/failure.hpp`) in the interface language: the one
// wording the back end's answers and the pages share. They are the interface dictionaries'
// "failure.<code>" texts, so a page that meets a library's message itself says the same; the
// Offline mode's is the catalogue's "net.offline".
#pragma once

#include "core/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

// The sentence of `kind` in `language`, its placeholders filled ("{status}" of a server error,
// "{limit}" of a text too long for the model).
std::string failure_sentence(InterfaceLanguage language, FailureKind kind, const MessagePlaceholders& values = {});
// The failure as it travels to a page: "<code>|<sentence>" in the given language or the App's.
std::string failure_text(InterfaceLanguage language, FailureKind kind, const MessagePlaceholders& values = {});
std::string failure_text(const App& app, FailureKind kind, const MessagePlaceholders& values = {});
// The same with a sentence of its own, and figures for the program after the code.
std::string failure_text_with(FailureKind kind, std::string_view sentence, std::string_view detail = {});

// `key`'s text with `values` and, as its "{error}", the sentence of `error`; a failure of a known
// kind keeps its code (and figures) in front, so the page still reads what kind it was.
std::string failure_within(InterfaceLanguage language, std::string_view key, MessagePlaceholders values,
                           std::string_view error);

// The kind a library's own message tells (curl's, SQLite's as the database layer words it,
// FFmpeg's, the JSON library's, the system's); nothing for any other text, a failure text included.
std::optional<FailureKind> library_failure_kind(std::string_view text);
// The list it goes by: the pages' `ui/src/lib/libraryMessages.ts`, built in.
std::string_view library_messages_source();

// A prompt longer than the model's context: the failure text that names the model's limit, with
// the prompt's real token count and the context as its figures ("tooLong:5798/4096|…").
std::string prompt_too_long_failure(InterfaceLanguage language, std::uint64_t prompt_tokens, std::uint64_t context);
struct PromptOverflow {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t context = 0;
};
// The figures of such a failure text; nothing for any other text.
std::optional<PromptOverflow> read_prompt_overflow(std::string_view text);

// What the system's error number of a failed file operation tells: a full disk, no permission to
// write, a read-only disk, else a fault of the program.
FailureKind failure_of_errno(int error);
// The same for making or writing into a folder, where a missing entry is a folder missing on the
// way and an existing one a file in the folder's place.
FailureKind folder_failure_of_errno(int error);
// The same for a file or folder made inside a folder that is there: a missing entry then means a
// file system that takes no new entries (/proc), which refuses writing there, not a folder to look for.
FailureKind new_entry_failure_of_errno(int error);
// The same for reading a file the user chose: an input/output error is that file's disk or network
// share no longer answering, or a damaged medium, not this computer's disk failing.
FailureKind read_failure_of_errno(int error);
// A failed folder operation as the user reads it: the catalogue text `key` with `values` and, as
// its "{error}", the sentence of the kind the system's error number tells, carrying that kind
// ("readOnly|…"). The text with the system's own words goes to the log under `target`.
std::string folder_failure_text(InterfaceLanguage language, std::string_view target, std::string_view key,
                                MessagePlaceholders values, int error);
// The same with the kind the caller read from the error number.
std::string folder_failure_text(InterfaceLanguage language, std::string_view target, std::string_view key,
                                MessagePlaceholders values, int error, FailureKind kind);
// A folder the desktop could not show (`path`), as the user reads it: the
// folder and the way round it. The launcher's own words (`error`) go to the log under `target`.
std::string folder_open_failure(InterfaceLanguage language, std::string_view target, std::string_view path,
                                std::string_view error);
// The same for an address no program would open (`url`): the address and the way round it; the
// launcher's words go to the log, without the address, whose query may carry a token.
std::string link_open_failure(InterfaceLanguage language, std::string_view target, std::string_view url,
                              std::string_view error);
// Logs "<what>: <the system's description>" under `target` and gives the failure text.
std::string logged_errno_failure(InterfaceLanguage language, std::string_view target, std::string_view what, int error);

// What a text the back end shows itself (a notification, the tray) says: the sentence of a failure
// text, a library's message as its kind's sentence, any other text as it is.
std::string failure_display(InterfaceLanguage language, std::string_view text);

// Registers the wording with the App, for the answers of the command edge.
void register_failure_wording(class App& app);

}  // namespace tovrinax

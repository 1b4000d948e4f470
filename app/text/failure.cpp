/*
 * Puts failures into words and reads them back. A system error number is first mapped to a failure
 * kind, the kind picks a sentence in the interface language, and code, optional detail and
 * sentence are joined as "code:detail|sentence". Other functions take such a text apart again, to
 * wrap it in a wider message, to get its numbers or to show the sentence alone. Messages from
 * libraries carry no code and are recognised by a list of known phrases. Where a cause is logged,
 * the log has the technical error and the returned text has the wording for the reader.
 */
#include "text/failure.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "platform/os_error.hpp"
#include "records/text_basics.hpp"
#include "text/numbers.hpp"
#include "text/ui_dictionaries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace tovrinax {
namespace {

struct LibraryMessage {
  // Searched for in a lowercased message, so it must itself be in lower case to be found.
  std::string text;
  FailureKind kind;
};

// A quoted text of the list at `at`, in single or double quotes (the list has no escapes).
std::optional<std::string_view> quoted(std::string_view line, std::size_t& at) {
  // On success `at` ends just past the closing quote; on failure it is left where it was. In
  // ['ab', 'cd'] it goes from 1 to 5, the comma, and the caller adds 2 to reach the next quote.
  if (at >= line.size() || (line[at] != '\'' && line[at] != '"')) return std::nullopt;
  // The closing quote must be of the same sort as the opening one, so a text in double quotes may
  // hold an apostrophe.
  auto end = line.find(line[at], at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  auto text = line.substr(at + 1, end - at - 1);
  at = end + 1;
  return text;
}

// The entries "['text', 'code']," one a line, in their order.
std::vector<LibraryMessage> read_library_messages(std::string_view source) {
  std::vector<LibraryMessage> list;
  for (std::size_t from = 0; from < source.size();) {
    auto end = source.find('\n', from);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = trim_whitespace(source.substr(from, end - from));
    from = end + 1;
    if (!line.starts_with('[')) continue;
    std::size_t at = 1;
    auto text = quoted(line, at);
    // `at` is at most the line's length here, so substr cannot throw; a line that ends early just
    // compares unequal and is skipped.
    if (!text || line.substr(at, 2) != ", ") continue;
    at += 2;
    auto code = quoted(line, at);
    // An entry whose code is not known is dropped without a message, and the rest of the list
    // still counts.
    auto kind = code ? failure_kind_of_code(*code) : std::nullopt;
    if (kind) list.push_back({std::string(*text), *kind});
  }
  return list;
}

}  // namespace

// The first entry found anywhere in the text wins, so in the list a narrow phrase has to come
// before a broader one that it contains. The list is parsed once, at the first call.
std::optional<FailureKind> library_failure_kind(std::string_view text) {
  static const std::vector<LibraryMessage> list = read_library_messages(library_messages_source());
  // A text that already has a code keeps it: its sentence is not searched for library phrases.
  if (read_failure_text(text)) return std::nullopt;
  auto lower = ascii_lowercase(text);
  for (const auto& message : list)
    if (lower.find(message.text) != std::string::npos) return message.kind;
  return std::nullopt;
}

std::string failure_sentence(InterfaceLanguage language, FailureKind kind, const MessagePlaceholders& values) {
  if (kind == FailureKind::offline) return lookup_message(language, "net.offline");
  auto key = fmt::format("failure.{}", failure_code(kind));
  // A server's refusal without its status is said without one.
  bool has_status = std::any_of(values.begin(), values.end(), [](const auto& pair) { return pair.first == "status"; });
  if (kind == FailureKind::server_error && !has_status) key = "failure.serverErrorPlain";
  auto text = lookup_ui_text(language, key);
  // A sentence missing in the chosen language is taken from English, and if that lacks it too the
  // key itself is shown, so the reader never gets an empty text for want of a translation.
  if (!text) text = lookup_ui_text(InterfaceLanguage::en, key);
  return fill_message_placeholders(text.value_or(key), values);
}

std::string failure_text(InterfaceLanguage language, FailureKind kind, const MessagePlaceholders& values) {
  return failure_text_with(kind, failure_sentence(language, kind, values));
}

std::string failure_text(const App& app, FailureKind kind, const MessagePlaceholders& values) {
  return failure_text(interface_language(app), kind, values);
}

// Without a detail the colon is left out too. A detail of 9000/8192 gives the code, then
// ":9000/8192|" and the sentence.
std::string failure_text_with(FailureKind kind, std::string_view sentence, std::string_view detail) {
  if (detail.empty()) return fmt::format("{}|{}", failure_code(kind), sentence);
  return fmt::format("{}:{}|{}", failure_code(kind), detail, sentence);
}

// Wraps one failure in a wider sentence. Only the inner sentence goes into {error}; the inner code
// and detail move to the front of the new text, so the kind can still be read and no code shows up
// mid-sentence. An error without a code gives a plain sentence without one.
std::string failure_within(InterfaceLanguage language, std::string_view key, MessagePlaceholders values,
                           std::string_view error) {
  auto failure = read_failure_text(error);
  values.emplace_back("error", std::string(failure ? failure->sentence : error));
  std::string said = lookup_message(language, key, values);
  return failure ? failure_text_with(failure->kind, said, failure->detail) : said;
}

// The limit appears twice: written the way the language writes numbers for the reader, and as bare
// digits in the detail, which read_prompt_overflow parses. The order there is prompt tokens, then
// context.
std::string prompt_too_long_failure(InterfaceLanguage language, std::uint64_t prompt_tokens, std::uint64_t context) {
  return failure_text_with(FailureKind::too_long,
                           failure_sentence(language, FailureKind::too_long, {{"limit", written_number(language, context)}}),
                           fmt::format("{}/{}", prompt_tokens, context));
}

std::optional<PromptOverflow> read_prompt_overflow(std::string_view text) {
  auto failure = read_failure_text(text);
  if (!failure || failure->kind != FailureKind::too_long) return std::nullopt;
  auto slash = failure->detail.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole piece must be digits: an empty piece, a trailing blank, a second slash or a number
    // beyond 64 bits all fail, and then no overflow is reported at all.
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
  };
  auto tokens = number(failure->detail.substr(0, slash));
  auto context = number(failure->detail.substr(slash + 1));
  if (!tokens || !context) return std::nullopt;
  return PromptOverflow{*tokens, *context};
}

// Errors without a case of their own become `unexpected`; the narrower mappings below fall back on
// this one.
FailureKind failure_of_errno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FailureKind::disk_full;
    case EACCES:
    case EPERM:
      return FailureKind::no_permission;
    case EROFS:
      return FailureKind::read_only;
    case EIO:
      return FailureKind::disk_failed;
    default:
      return FailureKind::unexpected;
  }
}

FailureKind read_failure_of_errno(int error) {
  // While reading, an I/O error is told as a fault of the file, where the general mapping speaks
  // of the disk.
  return error == EIO ? FailureKind::file_unreadable : failure_of_errno(error);
}

FailureKind folder_failure_of_errno(int error) {
  switch (error) {
    case ENOENT:
      return FailureKind::folder_missing;
    case ENOTDIR:
    // EEXIST counts as "not a folder" because it means the name is already taken when a folder was
    // to be made.
    case EEXIST:
      return FailureKind::not_a_folder;
    default:
      return failure_of_errno(error);
  }
}

// Meant for creating something inside a folder: ENOENT is then told as a lack of permission
// instead of a missing folder, so it fits only where the folder is known to be there.
FailureKind new_entry_failure_of_errno(int error) {
  return error == ENOENT ? FailureKind::no_permission : folder_failure_of_errno(error);
}

std::string folder_failure_text(InterfaceLanguage language, std::string_view target, std::string_view key,
                                MessagePlaceholders values, int error) {
  return folder_failure_text(language, target, key, std::move(values), error, folder_failure_of_errno(error));
}

// Fills the same message twice: for the log in English with the system's own error text, and for
// the reader in their language with the sentence of the kind. Passing the kind lets a caller use
// another mapping of the number than the folder one.
std::string folder_failure_text(InterfaceLanguage language, std::string_view target, std::string_view key,
                                MessagePlaceholders values, int error, FailureKind kind) {
  // The error first: the folder's name, filled after it, may hold "{error}".
  auto logged = values;
  logged.insert(logged.begin(), {"error", platform::os_error_text(error)});
  LOG_WARN(target, "{}", lookup_message(InterfaceLanguage::en, key, logged));
  // The bare sentence is used here, without its code, because the code is put before the finished
  // message below.
  values.insert(values.begin(), {"error", failure_sentence(language, kind)});
  return failure_text_with(kind, lookup_message(language, key, values));
}

// The technical error goes only to the log; the returned sentence names the path and carries no
// failure code.
std::string folder_open_failure(InterfaceLanguage language, std::string_view target, std::string_view path,
                                std::string_view error) {
  LOG_WARN(target, "Failed to open folder: {}", error);
  return lookup_message(language, "folder.openFailed", {{"path", std::string(path)}});
}

std::string link_open_failure(InterfaceLanguage language, std::string_view target, std::string_view url,
                              std::string_view error) {
  LOG_WARN(target, "Failed to open URL: {}", error);
  return lookup_message(language, "folder.linkOpenFailed", {{"url", std::string(url)}});
}

// `what` appears in the log alone. The reader gets the general sentence for the error number, with
// its code.
std::string logged_errno_failure(InterfaceLanguage language, std::string_view target, std::string_view what, int error) {
  LOG_WARN(target, "{}: {}", what, std::strerror(error));
  return failure_text(language, failure_of_errno(error));
}

// Tries the text as one of ours first, dropping code and detail, then as a known library message,
// and otherwise shows it unchanged.
std::string failure_display(InterfaceLanguage language, std::string_view text) {
  if (auto failure = read_failure_text(text)) return std::string(failure->sentence);
  if (auto kind = library_failure_kind(text)) return failure_sentence(language, *kind);
  return std::string(text);
}

void register_failure_wording(App& app) {
  // The wording function holds the language setting, not its present value, and asks it at each
  // call, so a later change of language takes effect without registering again.
  auto language = app.state().get_or_make<InterfaceLanguageSetting>();
  app.state().manage(std::make_shared<FailureWording>(FailureWording{
      [language](FailureKind kind) { return failure_text(language->get(), kind); }, library_failure_kind}));
}

}  // namespace tovrinax

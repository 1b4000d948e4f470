/*
 * Turns language codes into the wording that prompts use, works out a transcript's language, and
 * keeps two language values for a meeting in its folder. Detection runs from letter counting
 * through CLD2 to a weighted vote over the segments, and accepts a language only if the wording
 * table also supports it. Codes are folded to lower case with dashes before they are compared, and
 * normalized both when written to metadata.json and when read back. Writers share one mutex around
 * the read, change and replace of that file. The commands registered at the end look up the
 * meeting's folder in the database first and then go to the file, inside a blocking task.
 */
#include "summary_service/language.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "database/meeting_repository.hpp"
#include "database/summary_repository.hpp"
#include "platform/paths.hpp"
#include "platform/user_locale.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/whole_file.hpp"
#include "text/chinese.hpp"
#include "text/language_preference.hpp"
#include "text/output_language.hpp"

#include <cld2/public/compact_lang_det.h>
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace tovrinax::summary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view language_target = "app_lib::summary::language";

// The three regional wordings exist because the plain table entry "Chinese" says nothing about
// script or vocabulary; each names both and rules out the other variants.
constexpr std::string_view simplified_wording =
    "Simplified Chinese (Mainland China, 简体中文), using mainland vocabulary and phrasing (e.g. 软件, 视频, 信息) and "
    "never Traditional characters or Taiwan or Hong Kong terms";
constexpr std::string_view taiwan_wording =
    "Traditional Chinese (Taiwan, 繁體中文（台灣）), using Taiwan-specific vocabulary and phrasing (e.g. 軟體, 影片, 資訊) "
    "and never Simplified characters or mainland China terms";
constexpr std::string_view hong_kong_wording =
    "Traditional Chinese (Hong Kong, 繁體中文（香港）), in formal written Chinese (not spoken Cantonese) with Hong Kong "
    "vocabulary and phrasing (e.g. 軟件, 網絡, 資訊) and never Simplified characters or mainland China or Taiwan-only "
    "terms";

// This table also decides which languages detection may report, so adding a row widens both. Keys
// must be two lower-case letters, since the lookup rejects a subtag of another length. The
// transparent comparator lets a string_view be looked up without building a string.
const std::map<std::string, std::string_view, std::less<>>& subtag_wordings() {
  static const std::map<std::string, std::string_view, std::less<>> table = {
      {"en", "English"},    {"zh", "Chinese"},   {"de", "German"},     {"es", "Spanish"},   {"ru", "Russian"},
      {"ko", "Korean"},     {"fr", "French"},    {"ja", "Japanese"},   {"pt", "Portuguese"}, {"it", "Italian"},
      {"nl", "Dutch"},      {"pl", "Polish"},    {"ar", "Arabic"},     {"hi", "Hindi"},     {"ta", "Tamil"},
      {"tr", "Turkish"},    {"vi", "Vietnamese"}, {"th", "Thai"},      {"id", "Indonesian"}, {"sv", "Swedish"},
      {"cs", "Czech"},      {"da", "Danish"},    {"fi", "Finnish"},    {"el", "Greek"},     {"he", "Hebrew"},
      {"hu", "Hungarian"},  {"no", "Norwegian"}, {"ro", "Romanian"},   {"uk", "Ukrainian"},
  };
  return table;
}

// Makes spellings such as "zh_TW" and "zh-tw" compare equal. It does not trim; callers that accept
// surrounding spaces trim first.
std::string fold_code(std::string_view code) {
  std::string out = ascii_lowercase(code);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Decodes one UTF-8 character at `i`; invalid bytes count as U+FFFD.
char32_t next_char(std::string_view text, std::size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. For C3
  // A9 the lead contributes 3 and the next byte 0x29, giving (3 << 6) | 0x29 = 0xE9, "é".
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is taken as one byte, which keeps the reads below in
  // bounds and still moves `i` forward, so the caller's loop ends.
  if (i + n > text.size()) n = 1;
  char32_t cp = n == 1 ? (c < 0x80 ? c : 0xfffd) : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  i += n;
  return cp;
}

// Counts code points with the Unicode alphabetic property, so digits, spaces and punctuation add
// nothing, while a Chinese character counts as one letter despite its three bytes.
std::size_t count_letters(std::string_view text) {
  std::size_t letters = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_char(text, i);
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) ++letters;
  }
  return letters;
}

std::string debug_notation(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

}  // namespace

// Chinese codes with a region or script are matched whole first, because cutting at the dash would
// reduce them to "zh" and lose the variant. Other codes fall back to their first subtag: "de_AT"
// folds to "de-at", is cut to "de" and gives "German".
std::optional<std::string_view> summary_language_instruction(std::string_view code) {
  std::string folded = fold_code(code);
  if (folded == "zh-hans" || folded == "zh-cn" || folded == "zh-sg") return simplified_wording;
  if (folded == "zh-hk" || folded == "zh-mo") return hong_kong_wording;
  if (folded == "zh-tw") return taiwan_wording;
  std::string_view subtag = folded;
  if (auto dash = subtag.find('-'); dash != std::string_view::npos) subtag = subtag.substr(0, dash);
  if (subtag.size() != 2) return std::nullopt;
  auto it = subtag_wordings().find(subtag);
  if (it == subtag_wordings().end()) return std::nullopt;
  // The view refers to a string literal in the static table, not to the local `folded`, so it
  // stays valid after the return.
  return it->second;
}

std::optional<std::string> read_windows_locale_name() { return platform::user_locale_name(); }

// Changes the language only when it folds to exactly "zh-tw" and the locale ends in Hong Kong's or
// Macau's region: "zh_HK" becomes "ZH-HK" and yields "zh-hk". The locale's own language is not
// looked at, so "en_HK" has the same effect. In the other cases the language comes back as it was
// given, without trimming or folding.
std::string apply_hong_kong_variant(std::string_view language, const std::optional<std::string>& locale) {
  if (!locale) return std::string(language);
  if (fold_code(trim_whitespace(language)) != "zh-tw") return std::string(language);
  std::string upper(trim_whitespace(*locale));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '_') c = '-';
  }
  if (upper.size() > 2 && (upper.ends_with("-HK") || upper.ends_with("-MO"))) return "zh-hk";
  return std::string(language);
}

// These spellings are for log lines; the record sent to callers uses the lower-case names from
// `variant_names`.
std::string_view reason_log_name(LanguageDetectionReason reason) {
  switch (reason) {
    case LanguageDetectionReason::detected: return "Detected";
    case LanguageDetectionReason::tie: return "Tie";
    case LanguageDetectionReason::low_confidence: return "LowConfidence";
    case LanguageDetectionReason::unsupported: return "Unsupported";
    case LanguageDetectionReason::empty: return "Empty";
  }
  return "Empty";
}

std::optional<DetectedLanguage> detect_text_language(std::string_view text) {
  CLD2::Language top3[3];
  int percent3[3] = {0, 0, 0};
  int text_bytes = 0;
  bool reliable = false;
  // The `true` tells CLD2 that the input is plain text, so it does not skip over HTML tags.
  // `percent3` receives whole percentages, hence the division by 100 below: 87 becomes 0.87.
  CLD2::Language language = CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, top3,
                                                        percent3, &text_bytes, &reliable);
  if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
  std::string code = CLD2::LanguageCode(language);
  // CLD2 keeps a few older codes and tells the Chinese scripts apart.
  if (code == "iw") code = "he";
  else if (code == "zh-Hant") code = "zh";
  else if (code == "nb" || code == "nn") code = "no";
  else if (code == "in") code = "id";
  // An unreliable guess counts as not recognised with confidence.
  double confidence = reliable ? percent3[0] / 100.0 : 0.0;
  return DetectedLanguage{code, confidence};
}

// Segments vote with their number of letters, not one vote apiece: a German segment of 300 letters
// outweighs two English ones of 100, since 300 beats 200. The reasons gathered on the way matter
// only when no segment could vote.
SummaryLanguageDetection count_segment_languages(const std::vector<std::string>& texts) {
  std::map<std::string, std::size_t> weights;
  bool reached = false, low = false, unsupported = false;
  for (const auto& raw : texts) {
    std::string_view text = trim_whitespace(raw);
    std::size_t letters = count_letters(text);
    // Segments under 20 letters are passed over before `reached` is set, so a transcript made up
    // of such segments ends as `empty`, not as `low_confidence`.
    if (letters < 20) continue;
    reached = true;
    auto found = detect_text_language(text);
    // Detection reports confidence 0 for an unreliable guess, so this test drops those together
    // with texts where nothing was recognised.
    if (!found || found->confidence < 0.25) {
      low = true;
      continue;
    }
    // A language that was recognised but has no wording must not win, because the summary prompt
    // could not name it.
    if (found->code.size() != 2 || !subtag_wordings().contains(found->code) ||
        !summary_language_instruction(found->code)) {
      unsupported = true;
      continue;
    }
    weights[found->code] += letters;
  }
  if (weights.empty()) {
    if (!reached) return {std::nullopt, LanguageDetectionReason::empty};
    // When some segments were doubtful and others unsupported, `low_confidence` is the reason
    // reported.
    if (low) return {std::nullopt, LanguageDetectionReason::low_confidence};
    (void)unsupported;
    return {std::nullopt, LanguageDetectionReason::unsupported};
  }
  std::size_t best = 0;
  std::string winner;
  bool tie = false;
  // Only a tie for the highest weight counts. With da 50, de 50 and en 80, `de` sets the flag and
  // `en` clears it by winning; with en at 50 the flag stays and no language is returned.
  for (const auto& [code, weight] : weights) {
    if (weight > best) {
      best = weight;
      winner = code;
      tie = false;
    } else if (weight == best) {
      tie = true;
    }
  }
  if (tie) return {std::nullopt, LanguageDetectionReason::tie};
  return {winner, LanguageDetectionReason::detected};
}

// Rewrites the text line by line: "[01:02] Ana：text" becomes "text". A line without a leading
// stamp is kept whole, even if it contains the full-width colon. Every line put out ends in a
// newline, so an empty input gives a single newline.
std::string spoken_words_of_transcript(std::string_view text) {
  constexpr std::string_view label_end = "\uFF1A";  // the full-width colon after a speaker's name
  constexpr std::size_t longest_stamp = 40, longest_name = 50;
  // Skips UTF-8 continuation bytes, so the limit on names is in characters: a Chinese name of 50
  // characters passes although it takes 150 bytes.
  auto characters = [](std::string_view part) {
    return static_cast<std::size_t>(std::count_if(part.begin(), part.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  std::string words;
  words.reserve(text.size());
  // With `<=` the last line is handled even when no newline follows it. `end` is clamped to the
  // text's size, so the step to `end + 1` then goes past the size and stops the loop.
  for (std::size_t at = 0; at <= text.size();) {
    auto end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    // The bracket must close within the first 40 bytes; otherwise the line is treated as speech
    // that happens to start with a bracket.
    if (auto close = line.find(']'); line.starts_with('[') && close != std::string_view::npos && close < longest_stamp) {
      line = trim_whitespace(line.substr(close + 1));
      // A colon at the very start names nobody, and one after more than 50 characters more likely
      // belongs to the sentence, so both stay in the text.
      if (auto mark = line.find(label_end); mark != std::string_view::npos && mark > 0 &&
                                            characters(line.substr(0, mark)) <= longest_name)
        line.remove_prefix(mark + label_end.size());
    }
    words += line;
    words += '\n';
    at = end + 1;
  }
  return words;
}

// The whole text is passed as one segment, so the 20-letter minimum applies to it as a whole and a
// tie cannot occur.
std::optional<std::string> detect_transcript_summary_language(std::string_view text) {
  auto detection = count_segment_languages({std::string(text)});
  if (detection.language) {
    LOG_INFO(language_target, "Detected transcript summary language for normalization: {}", *detection.language);
    return detection.language;
  }
  LOG_INFO(language_target, "Transcript summary language unknown for normalization: {}",
           reason_log_name(detection.reason));
  return std::nullopt;
}

// With an English text and output "de" the result is "en". With a Chinese text and output "zh-tw"
// the output code is returned, because detection reports both Chinese scripts as plain "zh".
std::string prompt_language_of_text(std::string_view text, std::string_view output_language) {
  std::string output = normalize_output_language(output_language);
  auto detected = count_segment_languages({std::string(text)}).language;
  if (!detected || (is_chinese_language_code(*detected) && is_chinese_language_code(output))) return output;
  return *detected;
}

// Detection folds Traditional Chinese into "zh", so the user's preference supplies the missing
// variant. Other languages, and `reason`, pass through unchanged.
SummaryLanguageDetection refine_detected_chinese(SummaryLanguageDetection detection,
                                                 const std::optional<std::string>& preference) {
  if (detection.language == "zh" && is_zh_tw_language(preference)) detection.language = "zh-tw";
  return detection;
}

// Reduces a supported code to the form that is stored. Three Chinese variants keep their region
// and the rest lose it: "de-AT" gives "de" and "zh-Hans" gives "zh". An empty or unsupported code
// is an error.
std::expected<std::string, std::string> normalize_summary_language(std::string_view text) {
  std::string folded = fold_code(trim_whitespace(text));
  if (folded.empty()) return std::unexpected(std::string("Unsupported summary language: empty"));
  if (!summary_language_instruction(folded)) return std::unexpected(fmt::format("Unsupported summary language: {}", text));
  if (folded == "zh-tw" || folded == "zh-cn" || folded == "zh-hk") return folded;
  return folded.substr(0, folded.find('-'));
}

// Separates "no value" from failure. A missing file, a root that is not an object, and an absent,
// non-string or blank value give an empty optional; an unreadable file, invalid JSON or an
// unsupported code gives an error.
std::expected<std::optional<std::string>, std::string> read_meeting_metadata_language(const fs::path& folder,
                                                                                       std::string_view key) {
  auto path = folder / "metadata.json";
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::optional<std::string>();
  auto text = read_file(path);
  if (!text) return std::unexpected(fmt::format("Failed to read {}", path.string()));
  Json root;
  try {
    root = Json::parse(*text);
  } catch (const std::exception&) {
    return std::unexpected(std::string("Failed to parse metadata.json"));
  }
  if (!root.is_object()) return std::optional<std::string>();
  auto it = root.find(std::string(key));
  if (it == root.end() || !it->is_string()) return std::optional<std::string>();
  std::string_view value = trim_whitespace(it->get_ref<const std::string&>());
  if (value.empty()) return std::optional<std::string>();
  auto normalized = TRY(normalize_summary_language(value));
  return std::optional<std::string>(normalized);
}

std::expected<void, std::string> update_meeting_metadata_language(MetadataLanguageWrites& writes, const fs::path& folder,
                                                                  std::string_view key,
                                                                  const std::optional<std::string>& value) {
  // Held until the function returns, so the read, the change and the replacement form one step for
  // writers sharing `writes`.
  std::lock_guard guard(writes.lock);
  auto path = folder / "metadata.json";
  // The temporary file sits in the same folder so that the rename stays on one file system, and
  // the fresh UUID keeps its name from clashing with a leftover one.
  auto temporary = folder / (".metadata.json." + new_uuid_v4() + ".tmp");
  // Starting from an empty object lets a first write create the file.
  Json root = Json::object();
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (!ec && fs::exists(status)) {
    auto text = read_file(path);
    if (!text) return std::unexpected(fmt::format("Failed to read {}", path.string()));
    try {
      root = Json::parse(*text);
    } catch (const std::exception&) {
      return std::unexpected(std::string("Failed to parse metadata.json"));
    }
    // Reading tolerates a root that is not an object, but writing refuses it, since going on would
    // replace content this code does not understand.
    if (!root.is_object()) return std::unexpected(std::string("Failed to parse metadata.json: root value must be a JSON object"));
  }
  if (value) {
    // An unsupported code fails here, before anything is written, and the existing file stays as
    // it was.
    auto normalized = TRY(normalize_summary_language(*value));
    root[std::string(key)] = normalized;
  } else {
    root.erase(std::string(key));
  }
  std::string text;
  try {
    text = database::with_sorted_keys(root).dump(2);
  } catch (const std::exception&) {
    return std::unexpected(std::string("Failed to serialize metadata.json"));
  }
  // The temporary file reaches the disk before the rename, like every other writer of the file: a
  // power cut right after a language change never leaves an empty metadata.json behind.
  if (auto written = write_file_kept(path, temporary, text); !written) {
    std::error_code ignored;
    // The size has to be taken before the temporary file is removed. A full-size file means the
    // text was written and the replacement failed; a shorter or missing one means the write itself
    // failed. If the size cannot be read, the returned value does not match either, which also
    // reports a failed write.
    bool written_whole = fs::file_size(temporary, ignored) == text.size();
    fs::remove(temporary, ignored);
    if (!written_whole) return std::unexpected(fmt::format("Failed to write {}", temporary.string()));
    return std::unexpected(fmt::format("Failed to replace {} with {}", path.string(), temporary.string()));
  }
  return {};
}

// For callers that can go on without the value: failures are logged and become "none", as do an
// unknown meeting, one without a folder and one with no stored language.
std::optional<std::string> detected_summary_language_of_meeting(database::ConnectionPool& pool,
                                                                std::string_view meeting_id) {
  std::optional<database::MeetingRow> row;
  try {
    // Thrown so that a blank id takes the same logging path as a database failure.
    if (trim_whitespace(meeting_id).empty()) throw std::runtime_error("meeting_id cannot be empty");
    row = database::get_meeting_row(pool, meeting_id);
  } catch (const std::exception& error) {
    LOG_WARN(language_target,
             "Failed to read meeting metadata for detected summary language (meeting_id={}): {}", meeting_id,
             error.what());
    return std::nullopt;
  }
  if (!row) {
    LOG_WARN(language_target, "Meeting not found while reading detected summary language: {}", meeting_id);
    return std::nullopt;
  }
  if (!row->folder_path || trim_whitespace(*row->folder_path).empty()) return std::nullopt;
  auto value = read_meeting_metadata_language(*row->folder_path, detected_summary_language_key);
  if (!value) {
    LOG_WARN(language_target, "Failed to read detected summary language metadata for meeting_id={}: {}", meeting_id,
             value.error());
    return std::nullopt;
  }
  return *value;
}

// An error means the lookup failed or the meeting does not exist; an empty optional means the
// meeting exists but has no folder. The commands depend on that difference, answering the second
// case normally.
std::expected<std::optional<std::string>, std::string> load_meeting_folder_path(database::ConnectionPool& pool,
                                                                                std::string_view meeting_id) {
  std::optional<database::MeetingRow> row;
  try {
    row = database::get_meeting_row(pool, meeting_id);
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("Failed to load meeting metadata: {}", error.what()));
  }
  if (!row) return std::unexpected(fmt::format("Meeting not found: {}", meeting_id));
  if (!row->folder_path || trim_whitespace(*row->folder_path).empty()) return std::optional<std::string>();
  return row->folder_path;
}

namespace {

// A meeting's language as its folder's metadata keeps it; a meeting without a folder has none.
struct MeetingLanguage {
  std::optional<std::string> language;
  // Tells the caller whether the folder's metadata was consulted, so an absent language with
  // "metadata" means none is stored there.
  std::string storage;  // "metadata", or "local_fallback" for a meeting without a folder
};

constexpr auto record_layout(std::type_identity<MeetingLanguage>) {
  using M = MeetingLanguage;
  return record<M>("MeetingSummaryLanguage", field<&M::language>("language"), field<&M::storage>("storage"));
}

MeetingLanguage meeting_language_answer(const std::optional<std::string>& language, bool has_folder) {
  return {language, has_folder ? "metadata" : "local_fallback"};
}

// The handler keeps its own copy of `name` but only a view of `key`, so `key` must outlive the
// table; the constants passed at registration do.
void add_get_command(CommandTable& table, std::string name, std::string_view key) {
  table.add(name, RunMode::task, [name, key](CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
    auto pool = ctx.state<database::AppState>("state")->db_manager->pool();
    const auto& meeting_id = *given_id;
    LOG_INFO(language_target, "{} called for meeting_id: {}", name, meeting_id);
    // The closure borrows the handler's locals by reference, so they have to stay alive until it
    // has run.
    return ctx.app().runtime().run_blocking([&] {
      auto folder = or_fail(load_meeting_folder_path(*pool, meeting_id));
      if (!folder) return meeting_language_answer(std::nullopt, false);
      auto value = or_fail(read_meeting_metadata_language(*folder, key));
      return meeting_language_answer(value, true);
    });
  });
}

// The language is given under `Argument`; none clears it.
template <FixedName Argument>
void add_save_command(CommandTable& table, std::string name, std::string_view key) {
  table.add(name, RunMode::task, [name, key](CommandContext& ctx, Arg<"meetingId", std::string> given_id,
                                             Arg<Argument, std::optional<std::string>> given_language) {
    auto pool = ctx.state<database::AppState>("state")->db_manager->pool();
    const auto& meeting_id = *given_id;
    const auto& language = *given_language;
    LOG_INFO(language_target, "{} called for meeting_id: {}, language: {}", name, meeting_id,
             debug_notation(language));
    // Both save commands fetch the same shared object from the App's state. Separate mutexes would
    // let them overwrite each other's key, as both keys live in one file.
    auto writes = ctx.app().state().get_or_make<MetadataLanguageWrites>();
    return ctx.app().runtime().run_blocking([&] {
      auto folder = or_fail(load_meeting_folder_path(*pool, meeting_id));
      // Without a folder nothing is stored, and the answer carries no language even if one was
      // given; "local_fallback" tells the caller so.
      if (!folder) return meeting_language_answer(std::nullopt, false);
      or_fail(update_meeting_metadata_language(*writes, *folder, key, language));
      // Reading back makes the answer show what is stored, not what was sent: saving "de-AT"
      // answers "de".
      auto value = or_fail(read_meeting_metadata_language(*folder, key));
      return meeting_language_answer(value, true);
    });
  });
}

}  // namespace

void register_summary_language_commands(CommandTable& table) {
  table.add("api_detect_transcript_summary_language", RunMode::task,
            [](CommandContext& context, Arg<"transcriptTexts", std::vector<std::string>> texts) {
              // The segments are voted on first; the language preference comes in only afterwards,
              // to turn a detected "zh" into "zh-tw".
              return refine_detected_chinese(count_segment_languages(*texts), get_language_preference(context.app()));
            });
  add_get_command(table, "api_get_meeting_summary_language", summary_language_key);
  add_get_command(table, "api_get_meeting_detected_summary_language", detected_summary_language_key);
  add_save_command<"summaryLanguage">(table, "api_save_meeting_summary_language", summary_language_key);
  add_save_command<"detectedSummaryLanguage">(table, "api_save_meeting_detected_summary_language",
                                              detected_summary_language_key);
}

}  // namespace tovrinax::summary

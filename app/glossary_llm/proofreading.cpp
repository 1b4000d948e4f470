/*
 * Has a language model proofread a meeting's transcript and stores the small word fixes that pass
 * the checks. The lines are split into windows; each window becomes one prompt, its reply is
 * parsed into fixes, and these are applied line by line. The S numbers tie the steps together: the
 * prompt writes index plus one and the parser takes one off, so both must be given the same list
 * of lines. A fix is checked against the text that was read, then looked for again in the text as
 * it stands when it is written.
 */
#include "glossary_llm/proofreading.hpp"

#include "assistant/llm.hpp"
#include "glossary/prompt_blocks.hpp"
#include "projects/reply_reading.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/word_cut.hpp"
#include "summary_service/language.hpp"
#include "text/numbers.hpp"
#include "text/output_language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrinax::glossary {
namespace {

constexpr double window_seconds = 180.0;
constexpr std::size_t window_chars = 3000;
constexpr std::size_t context_lines = 2;
// Counts the elements looked at, including rejected ones, so a long useless reply ends the reading
// as well.
constexpr std::size_t max_fix_elements = 40;
constexpr std::size_t max_fix_chars = 20;
constexpr std::size_t proofread_glossary_budget = 2500;
constexpr std::uint32_t proofread_max_tokens = 1500;
// Holds for one window, not for the whole run: ten windows can take up to 40 minutes.
constexpr std::chrono::seconds proofread_time_limit{240};

// The star, the S numbers and the JSON keys are agreed with build_proofread_prompt and
// parse_proofread_fixes; a change here or in the English prompt needs the same change there.
constexpr std::string_view proofreading_prompt_zh =
    "你是逐字稿校對員。只修正**專有名詞**（人名、公司、產品、術語）的錯字，以及明顯的同音錯字；請參考詞彙表。\n"
    "規則：\n"
    "- 不能改寫句子、不能潤飾、不能改標點、不能增加或刪除內容。\n"
    "- 只修正標 ★ 的句子；沒有 ★ 的句子只是上下文。\n"
    "- original 必須是那一句裡原樣出現的字串，越短越好，只包含要改的詞。\n"
    "- 沒有把握就不要改。\n"
    "只輸出 JSON：{\"fixes\":[{\"id\":\"S12\",\"original\":\"佳鑫\",\"corrected\":\"嘉新\"}]}；沒有要改的就輸出 {\"fixes\":[]}。";

constexpr std::string_view proofreading_prompt_en =
    "You are a transcript proofreader. Fix only misspelled **proper nouns** (people, companies, products, terms) and "
    "obvious homophone errors, using the glossary.\n"
    "Rules:\n"
    "- Do not rewrite or polish sentences, do not change punctuation, do not add or remove content. Keep the "
    "transcript's own language.\n"
    "- Fix only sentences marked ★; sentences without ★ are context.\n"
    "- \"original\" must be a string that appears verbatim in that sentence, as short as possible, containing only the "
    "word to change.\n"
    "- If you are not sure, do not change it.\n"
    "Output only JSON: {\"fixes\":[{\"id\":\"S12\",\"original\":\"Acmy\",\"corrected\":\"Acme\"}]}; with nothing to "
    "change output {\"fixes\":[]}.";

// "S12", "s12", "[S12]", "12" and "+12" give 12.
std::optional<std::size_t> line_number(std::string_view id) {
  while (!id.empty() && (id.front() == 'S' || id.front() == 's' || id.front() == '[')) id.remove_prefix(1);
  while (!id.empty() && id.back() == ']') id.remove_suffix(1);
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  // Nine digits fit in an unsigned long on every platform, so the conversion below cannot overflow
  // and throw. A bare "S" and "12a" give no number.
  if (id.empty() || id.size() > 9 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return static_cast<std::size_t>(std::stoul(std::string(id)));
}

// The dots that part the given and family names of a name written in Chinese or Japanese
// ("约翰·史密斯", "約翰‧史密斯", "ジョン・スミス").
bool is_name_dot(char32_t c) { return c == U'\u00B7' || c == U'\u2027' || c == U'\u30FB' || c == U'\uFF65'; }

// The punctuation marks of a text that part its words and sentences, in order: a mark inside a
// word ("Node.js", "Wi-Fi", "Q&A"), and the dot between the parts of a Chinese or Japanese name,
// are the name's own, which a fix may well write.
std::u32string punctuation_of(std::string_view text) {
  // Decoded first, so that the neighbours looked at below are whole characters and not bytes.
  const std::u32string chars = decode_utf8(text);
  std::u32string marks;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!is_punctuation(chars[i])) continue;
    // A mark at either end of the text has only one neighbour and is counted: "Node." gives a full
    // stop, "Node.js" gives nothing.
    const bool between = i > 0 && i + 1 < chars.size();
    const bool inside_word = between && is_word_character(chars[i - 1]) && is_word_character(chars[i + 1]);
    const bool in_name = between && is_name_dot(chars[i]) && (is_word_character(chars[i - 1]) || is_cjk(chars[i - 1])) &&
                         (is_word_character(chars[i + 1]) || is_cjk(chars[i + 1]));
    if (!inside_word && !in_name) marks.push_back(chars[i]);
  }
  return marks;
}

}  // namespace

// Each line lies in exactly one window and is offered for fixing once. Only the context lines are
// shown a second time, with the window that follows them.
std::vector<ProofreadWindow> split_proofread_windows(const std::vector<GlossaryLine>& lines) {
  std::vector<ProofreadWindow> windows;
  std::size_t i = 0;
  while (i < lines.size()) {
    double first_start = lines[i].start;
    std::size_t chars = 0;
    std::size_t j = i;
    for (; j < lines.size(); ++j) {
      chars += utf8_char_count(lines[j].text);
      // The test j > i always lets the first line in, however long it is; without it such a line
      // would give an empty window and the outer loop would never move on. With lines starting at
      // 0, 100 and 180 seconds, the third opens a new window.
      if (j > i && (lines[j].start - first_start >= window_seconds || chars > window_chars)) break;
    }
    // The comparison keeps the unsigned subtraction from wrapping: a window that starts at index 5
    // shows lines from 3, one that starts at 1 shows them from 0.
    windows.push_back({i, j, i >= context_lines ? i - context_lines : 0, i});
    i = j;
  }
  return windows;
}

std::string build_proofread_prompt(std::string_view glossary_lines, const std::vector<GlossaryLine>& lines,
                                   const ProofreadWindow& window, bool chinese) {
  std::string prompt = chinese ? "# 詞彙表\n" : "# Glossary\n";
  prompt.append(glossary_lines)
      .append(chinese ? "\n\n# 逐字稿（只修正標 ★ 的句子）\n" : "\n\n# Transcript (fix only the sentences marked ★)\n");
  // Numbers run through the whole meeting and do not restart with the window: index 11 is S12 in
  // any prompt. Context lines get a number but no star.
  for (std::size_t i = window.context_start; i < window.end; ++i)
    prompt.append(fmt::format("{}[S{}] [{}] {}\n", i >= window.start ? "★" : "", i + 1, written_recording_time(lines[i].start),
                              trim_whitespace(lines[i].text)));
  prompt.append(chinese ? "\n請輸出 JSON。" : "\nOutput JSON.");
  return prompt;
}

std::vector<ProofreadFix> parse_proofread_fixes(std::string_view reply, const std::vector<GlossaryLine>& lines,
                                                const ProofreadWindow& window, const ExceptionSet& exceptions) {
  // A reply without usable JSON gives an empty list, so the run treats it like a window with
  // nothing to fix and does not count it as failed.
  std::vector<ProofreadFix> fixes;
  auto found = projects::extract_llm_json(reply);
  if (!found) return fixes;
  auto parsed = Json::parse(*found, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("fixes") || !parsed["fixes"].is_array())
    return fixes;
  std::size_t looked = 0;
  for (const auto& element : parsed["fixes"]) {
    if (looked++ >= max_fix_elements) break;
    if (!element.is_object()) continue;
    // A missing key and a value that is not a string both drop the element, so an id given as the
    // bare number 12 is not accepted.
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      auto it = element.find(key);
      if (it == element.end() || !it->is_string()) return std::nullopt;
      return std::string(trim_whitespace(it->get<std::string>()));
    };
    auto id = text_of("id"), original = text_of("original"), corrected = text_of("corrected");
    if (!id || !original || !corrected) continue;
    auto number = line_number(*id);
    // Zero is ruled out before one is subtracted from the unsigned number. A window of indexes 10
    // to 19 takes S11 to S20, so a fix for a context line is refused whatever the model says.
    if (!number || *number == 0 || *number - 1 < window.start || *number - 1 >= window.end) continue;
    const auto& line = lines[*number - 1];
    auto original_chars = utf8_char_count(*original);
    auto corrected_chars = utf8_char_count(*corrected);
    // An empty original or corrected text has no place in the line to be found (or put back) at.
    if (original->empty() || corrected->empty()) continue;
    if (original_chars > max_fix_chars || corrected_chars > max_fix_chars || *original == *corrected) continue;
    // Allows for short names that grow or shrink but not for added text: an original of 2
    // characters may become at most 8, and one of 8 may shrink to 2.
    if (corrected_chars > 2 * original_chars + 4 || original_chars > 2 * corrected_chars + 4) continue;
    if (corrected->find('\n') != std::string::npos) continue;
    // The model is told to leave punctuation alone; one that changes it rewrites the sentence.
    if (punctuation_of(*original) != punctuation_of(*corrected)) continue;
    // The search is exact, including case, so a word the model misquoted is dropped and not
    // matched loosely.
    if (line.text.find(*original) == std::string::npos) continue;
    if (exceptions.contains({*original, *corrected})) continue;
    ProofreadFix fix{line.id, *original, *corrected};
    // A repeated fix would be applied twice, and the second time could hit the text just put in:
    // "Acme" to "Acme Inc" would end as "Acme Inc Inc".
    if (std::find(fixes.begin(), fixes.end(), fix) != fixes.end()) continue;
    fixes.push_back(std::move(fix));
  }
  return fixes;
}

// Applies the fixes in order, each to the result of the one before and only to the first place
// where its original is found. Returns the new text with the fixes that took effect, so the caller
// can record what really changed.
std::pair<std::string, std::vector<ProofreadFix>> apply_proofread_fixes(std::string text,
                                                                        const std::vector<ProofreadFix>& fixes) {
  std::vector<ProofreadFix> applied;
  for (const auto& fix : fixes) {
    auto at = text.find(fix.original);
    if (at == std::string::npos) continue;
    std::string changed = text.substr(0, at);
    changed.append(fix.corrected).append(text.substr(at + fix.original.size()));
    text = std::move(changed);
    applied.push_back(fix);
  }
  return {std::move(text), std::move(applied)};
}

std::expected<ProofreadOutcome, std::string> run_llm_proofreading(database::ConnectionPool& pool,
                                                                  const ProofreadRequest& request,
                                                                  const meeting_search::LlmServices& services,
                                                                  std::string_view output_language) {
  auto llm_target = meeting_search::resolve_llm_target(pool, {.config_dir = request.config_dir, .services = services});
  // A model that cannot be resolved is reported inside a successful outcome, so the caller can
  // tell it from a failed read or write, which comes back as the error.
  if (!llm_target) return ProofreadOutcome{.target_error = llm_target.error()};
  auto lines = TRY(read_meeting_transcript_lines(pool, request.meeting_id));
  // The prompts in the transcript's language: a model told in another language what to fix copies
  // that language into the lines.
  std::string transcript;
  for (const auto& line : lines) transcript.append(line.text).append("\n");
  // One language is chosen for the whole meeting, so the system prompt, the glossary lines and the
  // headings of the user prompt agree in every window.
  const auto language = summary::prompt_language_of_text(transcript, output_language);
  const bool chinese = is_chinese_language_code(language);
  const auto system_prompt = pick_prompt_for_output_language(language, proofreading_prompt_zh, proofreading_prompt_en);
  auto glossary_lines = format_glossary_lines(request.terms, proofread_glossary_budget, chinese);
  ProofreadOutcome outcome;
  for (const auto& window : split_proofread_windows(lines)) {
    auto user_prompt = build_proofread_prompt(glossary_lines, lines, window, chinese);
    auto reply = meeting_search::ask_llm_with_timeout(proofread_time_limit, *llm_target,
                                                      {.system = system_prompt,
                                                       .user = user_prompt,
                                                       .max_tokens = proofread_max_tokens,
                                                       .task = meeting_search::AssistantTask::Glossary});
    // A failed request costs only its own window. The run can therefore succeed with every window
    // failed; failed_windows shows this, and last_error holds only the latest message.
    if (!reply) {
      ++outcome.failed_windows;
      outcome.last_error = reply.error();
      continue;
    }
    auto fixes = parse_proofread_fixes(*reply, lines, window, request.exceptions);
    for (std::size_t i = window.start; i < window.end; ++i) {
      const auto& line = lines[i];
      // Gathers the fixes of one line so that they are written together in a single correction.
      // Lines without fixes are not written at all.
      std::vector<ProofreadFix> own;
      for (const auto& fix : fixes)
        if (fix.transcript_id == line.id) own.push_back(fix);
      if (own.empty()) continue;
      // Each fix is checked again against the line as it is now: one that no longer fits is dropped.
      auto written = TRY(correct_transcript_line(
          pool, {.meeting_id = request.meeting_id,
                 .project_id = request.project_id,
                 .transcript_id = line.id,
                 .kind = "llm",
                 .language = services.language,
                 .correct = [&](const std::string& current) {
                   // Works on the text handed in at the time of writing, not on the copy read
                   // before the model was asked, which may be minutes old by now. Only fixes that
                   // took effect are listed as changes.
                   auto [text, applied] = apply_proofread_fixes(current, own);
                   CorrectedText corrected{std::move(text), {}};
                   for (auto& fix : applied)
                     corrected.changes.emplace_back(std::move(fix.original), std::move(fix.corrected));
                   return corrected;
                 }}));
      outcome.corrections += written;
    }
  }
  return outcome;
}

}  // namespace tovrinax::glossary

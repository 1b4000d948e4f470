// Text-level defences every whisper path uses against the typical noise of speech models on
// silence and music (subtitle phrases, stuttered fillers, loops), the short memory that catches
// the same sentence arriving twice (once from the loudspeakers, once from the microphone), and
// the glossary hint that steers recognition towards the project's spellings.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::whisper {

// Empties meaningless or looping output; collapses repeated words and short phrases.
std::string clean_whisper_output_text(std::string_view text);

// Whether a character belongs to a script written without spaces between its words (Chinese,
// Japanese, Thai, Lao, Khmer, Burmese), whose loops the word steps of the cleaning cannot see.
bool written_without_spaces(char32_t c);

// About how many words a text says, in any writing: a run of letters or digits between spaces
// (or between characters of the scripts above) is one word; Chinese and Japanese, written without
// spaces, give a word for every two Chinese characters and every three kana, Thai, Lao, Khmer and
// Burmese one for every four letters (their vowel signs and tones left out).
std::size_t spoken_word_count(std::string_view text);

struct CharacterPairHash {
  std::size_t operator()(const std::pair<char32_t, char32_t>& pair) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t(pair.first) << 32) | pair.second);
  }
};
using CharacterPairs = std::unordered_set<std::pair<char32_t, char32_t>, CharacterPairHash>;

// The kept characters of a text: letters and digits of any script, each lower-cased.
std::u32string kept_characters(std::string_view text);
CharacterPairs character_pairs(const std::u32string& kept);

struct RecentTranscriptText {
  CharacterPairs pairs;
  double start = 0;
  double end = 0;
};
using RecentTextMemory = std::deque<RecentTranscriptText>;

// How far apart in seconds a text and a remembered one may lie and still be compared: an echo and
// its original lie within it of each other, either one first.
inline constexpr double echo_reach_seconds = 3.0;

void remember_recent_transcript_text(RecentTextMemory& memory, double start, double end, std::string_view text);
bool is_duplicate_of_recent_text(const RecentTextMemory& memory, double start, double end, std::string_view text);

// The running recording's glossary as recognition sees it: its terms (other fields stay with the
// glossary subsystem).
struct ActiveGlossary {
  std::string name;
  std::vector<std::string> terms;
};

// An App's inputs of the recognition hint, written by the glossary and the live assistant and
// read by the speech engines it makes.
class RecognitionHints {
 public:
  static constexpr std::string_view state_name = "RecognitionHints";
  void set_active_glossary(std::shared_ptr<const ActiveGlossary> glossary);
  // The names are cleaned first (collect_participant_names, at most 30); none or an empty list clears them.
  void set_known_participant_names(std::optional<std::vector<std::string>> names);
  // The active glossary with the participant names added to its terms (no name twice).
  std::shared_ptr<const ActiveGlossary> current_asr_glossary_hint() const;

 private:
  mutable std::shared_mutex lock_;
  std::shared_ptr<const ActiveGlossary> active_glossary_;
  std::optional<std::vector<std::string>> participant_names_;
};
// The App's hints, made on first use.
std::shared_ptr<RecognitionHints> recognition_hints(App& app);

// A person's name as recognition may use it: the part before "(", "<" or "（", trimmed of white
// space and quotes, 2 to 40 characters, with a letter, without "@" or control characters, and not
// a repeat (in any letter case) of a name in `seen`, to which it is added.
std::optional<std::string> clean_participant_name(std::set<std::string>& seen, std::string_view name);
// The names `clean_participant_name` accepts, in order, at most `limit`.
std::vector<std::string> collect_participant_names(const std::vector<std::string>& names, std::size_t limit);

// "Glossary: a, b." or "詞彙：a、b。", terms taken while the running length stays within 90.
std::optional<std::string> join_glossary_hint_terms(const std::shared_ptr<const ActiveGlossary>& hint, bool chinese);

}  // namespace tovrinax::whisper

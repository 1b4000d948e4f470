// Live translation while a meeting is recorded: the one translator state of the process, the
// queue the transcription fills, the caption lines and statuses the pages see, the loop that
// translates batches on a model on this computer (streaming partial captions, cooling down after
// repeated failures, saving each finished line with the meeting), and the caption window.
#pragma once

#include "llm_swap/live_handoff.hpp"
#include "records/json.hpp"
#include "transcription/translation_queue.hpp"
#include "translator/prompt.hpp"
#include "translator/queue.hpp"
#include "translator/settings.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tovrinax {
class App;
}
namespace tovrinax::platform {
struct Monitor;
}

namespace tovrinax::translator {

inline constexpr std::size_t recent_line_limit = 5000;

struct TranslatorState {
  static constexpr std::string_view state_name = "TranslatorState";
  std::weak_ptr<App> app;
  std::optional<std::filesystem::path> config_dir;

  mutable std::shared_mutex settings_lock;
  TranslatorSettings settings;

  std::mutex queue_lock;
  TranslationQueue queue;
  std::condition_variable wake;
  bool woken = false;  // under queue_lock: a wake-up nobody waited for yet

  std::atomic<std::uint64_t> generation{0};

  std::mutex status_lock;
  std::optional<CaptionStatus> last_status;

  std::mutex lines_lock;
  std::vector<CaptionLine> recent_lines;

  // The running or last recording's meeting folder, where its lines translated after its end are
  // saved too; none before the first recording.
  std::mutex folder_lock;
  std::optional<std::string> recording_folder;

  std::atomic<bool> auto_shown{false};
  std::atomic<bool> suppressed{false};
  std::atomic<bool> opened_for_recording{false};  // opened at the start of the running recording
  std::atomic<bool> stopping{false};

  // A request to the model is under way; when the last one ended or a segment came (ms since
  // the epoch, 0 before the first).
  std::atomic<bool> in_flight{false};
  std::atomic<std::uint64_t> last_activity_ms{0};

  TranslatorSettings settings_copy() const;
};

// The App's state once start-up created it; none before.
std::shared_ptr<TranslatorState> translator_state(App& app);
// Live translation's report for the live assistant: off before start-up and while switched off;
// busy while segments wait, a request is under way or one ended within 3 s.
llm_swap::LiveTranslationActivity translation_activity(App& app);
// Start-up: loads the settings, creates the state (a second call changes nothing), resets the
// captions at every recording start and starts the loop.
void init_translator(App& app);

// Clamps, writes "translator.json" (through a temporary file), installs and announces the record.
std::expected<TranslatorSettings, std::string> apply_translator_settings(TranslatorState& state,
                                                                         TranslatorSettings settings);

// A finished segment of the running recording, the glossary already applied.
void queue_live_translation(App& app, const transcription::LiveTranslationSegment& heard);
void clear_queue(TranslatorState& state);
// Translation switched off: the waiting segments leave the queue as said, each an "original" line,
// where their lines would wait as "pending" for good.
void set_aside_waiting_segments(TranslatorState& state);

void emit_caption_update(TranslatorState& state, CaptionLine line);
// Emits only when it differs from the last status.
void emit_caption_status(TranslatorState& state, const CaptionStatus& status);
void emit_caption_window_error(App& app, const std::string& message);

// The translation and the model that made it, or the error text for the user.
struct Translation {
  std::string text;
  std::string model;
};
// One line to translate: the line translated before it in the same run, when given, steers the
// wording; `stream`, when set, receives the answer's pieces as they come.
struct TranslationRequest {
  std::string text;
  TranslationLanguage language;
  std::optional<std::string> previous;
  std::function<void(const std::string&)> stream;
};
std::expected<Translation, std::string> translate_text(App& app, const TranslatorSettings& settings,
                                                       TranslationRequest request);

// The streamed answer of one batch as "streaming" caption lines, at most one per 60 ms, none once
// the captions were reset.
class CaptionStream {
 public:
  CaptionStream(std::shared_ptr<TranslatorState> state, std::uint64_t generation, TranslationBatch batch);
  void operator()(const std::string& piece);

 private:
  std::shared_ptr<TranslatorState> state_;
  std::uint64_t generation_;
  TranslationBatch batch_;
  std::string answer_;
  std::optional<Clock::time_point> last_emit_;
};

// The caption window: opened at the saved bounds (when they are big enough and on a screen) or
// centred near the bottom of the primary screen; shown, hidden, asked.
std::expected<void, std::string> open_caption_window(App& app, const std::optional<CaptionBounds>& bounds);
void hide_caption_window(App& app);
bool is_caption_window_visible(App& app);
std::optional<CaptionBounds> caption_window_bounds(App& app);
// Where a new caption window goes on a screen: its bounds and scale are read.
struct CaptionPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
CaptionPlace default_caption_place(const platform::Monitor& screen);
// The saved bounds when they may be used on these screens (x, y, width, height of each).
bool saved_caption_bounds_usable(const CaptionBounds& bounds, const std::vector<std::array<std::int32_t, 4>>& screens);

void reset_captions(App& app);
// The end of a recording hides the window its start opened, keeping its place.
void close_recording_captions(App& app);
void update_caption_window_visibility(App& app);

// Switching live translation and its window.
std::expected<bool, std::string> set_live_translation_enabled(App& app, bool visible, bool force_show);
std::expected<bool, std::string> toggle_live_translation(App& app);
std::expected<bool, std::string> set_caption_panel(App& app, bool visible);

void register_translator_commands(App& app);

}  // namespace tovrinax::translator

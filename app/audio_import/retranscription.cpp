#include "audio_import/retranscription.hpp"

#include "audio/combined_audio.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/pipeline/common.hpp"
#include "audio/decode/decoder.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/import_flags.hpp"
#include "audio/meeting_files.hpp"
#include "audio/pipeline/vad.hpp"
#include "audio_import/import.hpp"
#include "audio_import/sources_audio.hpp"
#include "audio_import/speech_run.hpp"
#include "calendar/service.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_parts/parts.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/speech_providers.hpp"
#include "records/whole_file.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "whisper_engine/text_filters.hpp"
#include "whisper_engine/whisper_engine.hpp"
#include "records/text_basics.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <iterator>
#include <tuple>
#include <utility>

namespace tovrinax::audio_import {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view retranscription_log = "app_lib::audio::retranscription";
constexpr std::string_view batch_target = "app_lib::audio::retranscription_batch";

const RunTexts& retranscription_texts() {
  static const RunTexts texts{std::string(retranscription_log),
                              "retranscription.cancelled",
                              "Failed to load Whisper model '{}': {}",
                              "Failed to query transcript config: {}",
                              "Error during model discovery (continuing anyway): {}",
                              true};
  return texts;
}

// Every object's keys in ascending byte order, at every depth.
Json with_sorted_keys(const Json& value) {
  return Json::parse(nlohmann::json::parse(write_json(value)).dump());
}

// The invitees of the meeting's calendar event are the names recognition listens for during the
// run, unless a recording runs: its own names stay. Cleared again when the run ends.
class InviteeNames {
 public:
  InviteeNames(App& app, const std::string& meeting_id)
      : owned_(!audio::is_recording(app)), hints_(whisper::recognition_hints(app)) {
    if (!owned_) return;
    std::vector<std::string> names;
    if (auto pool = database::library_pool(app))
      if (auto event = calendar::meeting_calendar_event(*pool, meeting_id))
        names = event->attendees;
    LOG_INFO(retranscription_log, "Participant names from the calendar: {}", names.size());
    hints_->set_known_participant_names(std::move(names));
  }
  InviteeNames(const InviteeNames&) = delete;
  InviteeNames& operator=(const InviteeNames&) = delete;
  ~InviteeNames() {
    if (owned_) hints_->set_known_participant_names(std::vector<std::string>{});
  }

 private:
  bool owned_;
  std::shared_ptr<whisper::RecognitionHints> hints_;
};

}  // namespace

std::expected<void, std::string> store_retranscribed_rows(App& app, const std::string& meeting_id,
                                                          const std::vector<TranscriptSegment>& rows, bool added) {
  auto pool = database::library_pool(app);
  if (!pool) return std::unexpected(app_text(app, "db.notReady"));
  // The glossary's last pass over the meeting no longer describes its lines: the replaced lines
  // took their corrections with them and the new ones were never corrected. Without that state the
  // meeting shows as not corrected, with the way to apply the glossary, and the pass before a
  // summary runs in full instead of returning at once.
  auto forget_glossary_pass = [&](database::Connection& db) -> std::expected<void, std::string> {
    try {
      db.execute("DELETE FROM glossary_meeting_state WHERE meeting_id = ?", meeting_id);
    } catch (const database::DatabaseError& error) {
      LOG_WARN(retranscription_log, "Failed to reset the glossary state of meeting {}: {}", meeting_id, error.what());
      return std::unexpected(failure_text(app, FailureKind::library_failed));
    }
    return {};
  };
  if (added) return store_transcript_rows(*pool, meeting_id, rows, forget_glossary_pass);
  std::optional<database::DatabaseError> failed_delete;
  auto stored = store_transcript_rows(*pool, meeting_id, rows, [&](database::Connection& db) {
    if (auto forgotten = forget_glossary_pass(db); !forgotten) return forgotten;
    auto cleared = statement_step("Failed to delete existing transcripts", [&] {
      try {
        db.execute("DELETE FROM transcripts WHERE meeting_id = ?1 AND substr(transcript, 1, 2) NOT IN (?2, ?3, ?4) "
                   "AND NOT EXISTS (SELECT 1 FROM recording_parts p WHERE p.meeting_id = ?1 AND p.audio_file IS NULL "
                   "AND transcripts.audio_start_time >= p.offset_seconds "
                   "AND transcripts.audio_start_time < p.offset_seconds + p.duration_seconds)",
                   meeting_id, std::string("★ "), std::string("■ "), std::string("● "));
      } catch (const database::DatabaseError& error) {
        failed_delete = error;
        throw;
      }
    });
    if (!cleared) return cleared;
    // The glossary's corrections and the texts from before an edit of the replaced lines have no
    // line left to show or undo them on (an edit left behind would still count as the user's work
    // on the meeting); a line in the transcript's trash may still come back with its own.
    auto uncorrected = statement_step("Failed to delete existing transcripts", [&] {
      for (const char* table : {"transcript_corrections", "transcript_edits"})
        db.execute(fmt::format("DELETE FROM {} WHERE meeting_id = ?1 "
                               "AND transcript_id NOT IN (SELECT id FROM transcripts WHERE meeting_id = ?1) "
                               "AND transcript_id NOT IN (SELECT transcript_id FROM transcript_trash WHERE meeting_id = ?1)",
                               table),
                   meeting_id);
    });
    if (!uncorrected) return uncorrected;
    return statement_step("Failed to reset speakers",
                          [&] { db.execute("DELETE FROM speakers WHERE meeting_id = ?", meeting_id); });
  });
  // The transaction has ended: a text index out of step with the lines is set aside, so that the
  // run tried again succeeds.
  if (!stored && failed_delete && database::set_aside_text_indexes_after(*pool, *failed_delete)) {
    database::resume_index_build(app);
    return std::unexpected(failure_text(app, FailureKind::library_failed));
  }
  return stored;
}

namespace {

// A line the meeting keeps through a run that adds to it (the user's marker lines aside).
struct KeptLine {
  std::string text;
  std::optional<std::string> source;  // "mic" or "system" for a line of the live road
  double start = 0;
  double end = 0;
};

// The source a speaker key names: "mic", "mic:unknown" and "mic:2" are the microphone's, "system"
// and "system:1" the computer's sound; other keys none.
std::optional<std::string> source_of_speaker(std::string_view key) {
  auto source = key.substr(0, key.find(':'));
  if (source == "mic" || source == "system") return std::string(source);
  return std::nullopt;
}

// Empty when the library cannot be read (the seams are then left as the engine heard them).
std::vector<KeptLine> kept_lines(App& app, const std::string& meeting_id) {
  std::vector<KeptLine> lines;
  auto pool = database::library_pool(app);
  if (!pool) return lines;
  try {
    auto connection = pool->acquire();
    auto row = connection->query(
        "SELECT transcript, speaker, audio_start_time, audio_end_time FROM transcripts WHERE meeting_id = ?1 "
        "AND substr(transcript, 1, 2) NOT IN (?2, ?3, ?4)",
        meeting_id, std::string("★ "), std::string("■ "), std::string("● "));
    while (row.step()) {
      auto speaker = row.get<std::optional<std::string>>(1);
      auto end = row.get<std::optional<double>>(3).value_or(0.0);
      lines.push_back({row.get<std::string>(0), speaker ? source_of_speaker(*speaker) : std::nullopt,
                       row.get<std::optional<double>>(2).value_or(end), end});
    }
  } catch (const std::exception& error) {
    LOG_WARN(retranscription_log, "The kept lines could not be read: {}", error.what());
  }
  return lines;
}

// The kept line of `source` that ends last; with no source, the meeting's.
const KeptLine* last_kept_line(const std::vector<KeptLine>& lines, const std::optional<std::string>& source) {
  const KeptLine* last = nullptr;
  for (const auto& line : lines)
    if ((!source || line.source == source) && (!last || line.end > last->end)) last = &line;
  return last;
}

// Whether the meeting was recorded in one room, its microphone hearing everyone there.
bool recorded_in_person(App& app, const std::string& meeting_id) {
  auto pool = database::library_pool(app);
  if (!pool) return false;
  try {
    auto connection = pool->acquire();
    auto row = connection->query("SELECT meeting_mode FROM meetings WHERE id = ?", meeting_id);
    return row.step() && row.get<std::optional<std::string>>(0) == std::optional<std::string>("in_person");
  } catch (const std::exception& error) {
    LOG_WARN(retranscription_log, "The meeting's mode could not be read: {}", error.what());
  }
  return false;
}

// The words of `text` as they were written, and as the seam compares them: lower-case, without
// the punctuation around them.
std::vector<std::string_view> written_words(std::string_view text) {
  std::vector<std::string_view> found;
  for (std::size_t at = text.find_first_not_of(' '); at != std::string_view::npos; at = text.find_first_not_of(' ', at)) {
    auto end = std::min(text.find(' ', at), text.size());
    found.push_back(text.substr(at, end - at));
    at = end;
  }
  return found;
}
std::string compared(std::string_view word) {
  std::string plain = ascii_lowercase(word);
  std::erase_if(plain, [](char c) { return std::ispunct(static_cast<unsigned char>(c)) && c != '\''; });
  return plain;
}

}  // namespace

void drop_echoed_lines(std::vector<TranscribedLine>& lines, const std::vector<TranscribedLine>& kept) {
  const std::optional<std::string> computer_key("system");
  std::vector<std::tuple<double, double, std::string>> computer;
  for (const std::vector<TranscribedLine>* list : {&std::as_const(lines), &kept})
    for (const auto& line : *list)
      if (line.speaker_key == computer_key) computer.emplace_back(line.start_ms / 1000.0, line.end_ms / 1000.0, line.text);
  auto echoed = [&](const TranscribedLine& line) {
    if (line.speaker_key != std::optional<std::string>("mic")) return false;
    const double start = line.start_ms / 1000.0, end = line.end_ms / 1000.0;
    whisper::RecentTextMemory near;
    for (const auto& [from, to, text] : computer)
      if (to >= start - 3.0 && from <= end + 3.0) whisper::remember_recent_transcript_text(near, from, to, text);
    return whisper::is_duplicate_of_recent_text(near, start, end, line.text);
  };
  auto dropped = std::erase_if(lines, echoed);
  if (dropped > 0) LOG_INFO(retranscription_log, "{} lines of the microphone echo the computer's sound and are dropped", dropped);
}

std::vector<SpeechPiece> pieces_after_kept_lines(std::vector<SpeechPiece> pieces, double kept_end_seconds,
                                                 bool own_source) {
  const double pad_ms = own_source ? 0.0 : audio::DetectorSettings{}.post_speech_pad_ms;
  const double from_ms = std::max(0.0, kept_end_seconds * 1000.0 - pad_ms);
  std::erase_if(pieces, [&](const SpeechPiece& piece) { return piece.end_ms <= from_ms; });
  for (auto& piece : pieces) {
    if (piece.start_ms >= from_ms || piece.end_ms <= piece.start_ms) continue;
    auto skipped = static_cast<double>(piece.samples()) * (from_ms - piece.start_ms) / (piece.end_ms - piece.start_ms);
    piece.first = std::min(piece.last, piece.first + static_cast<std::size_t>(skipped));
    piece.start_ms = from_ms;
  }
  LOG_INFO(retranscription_log, "Transcribing the {} pieces of speech after {:.1f}s", pieces.size(), from_ms / 1000.0);
  return pieces;
}

void drop_words_heard_twice(std::string_view kept_text, double kept_end_seconds, std::vector<TranscriptSegment>& rows) {
  if (rows.empty() || !(rows.front().audio_start_time.value_or(kept_end_seconds) < kept_end_seconds)) return;
  auto& first = rows.front();
  const auto kept = written_words(kept_text);
  const auto heard = written_words(first.text);
  auto repeated = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto word = compared(heard[i]);
      if (word.empty() || word != compared(kept[kept.size() - n + i])) return false;
    }
    return true;
  };
  // A piece cut inside speech that never paused hears a word or two of it again, no more.
  constexpr std::size_t most = 3;
  for (std::size_t n = std::min({most, kept.size(), heard.size()}); n > 0; --n) {
    if (!repeated(n)) continue;
    LOG_INFO(retranscription_log, "The first {} words after the kept lines repeat their last ones and are dropped", n);
    if (n == heard.size()) {
      rows.erase(rows.begin());
    } else {
      std::string_view text = first.text;
      first.text = std::string(text.substr(static_cast<std::size_t>(heard[n].data() - text.data())));
    }
    return;
  }
}

namespace {

// The audio a run hears: each source of the recording apart when its side recording is there, as
// the live road heard them, else the mixed audio. Each is detected while it is read.
struct HeardAudio {
  std::vector<std::unique_ptr<DecodedSpeech>> sources;
  std::vector<std::optional<std::string>> speakers;  // the speaker key of each source's lines
  double duration_seconds = 0;
};

// The two sources of the side recording, the microphone's speech detection reporting the run's
// progress; nothing when the side recording cannot be read (the run then hears the mixed audio).
std::expected<HeardAudio, std::string> hear_sources(App& app, const fs::path& folder, const SideRecording& side,
                                                    const DecodedSpeech::Detect& reported,
                                                    const DecodedSpeech::Detect& quiet, bool in_person) {
  fs::path raw = side.file;
  struct Temporary {
    std::optional<fs::path> path;
    ~Temporary() {
      std::error_code ignored;
      if (path) fs::remove(*path, ignored);
    }
  } converted;
  if (!side.raw) {
    converted.path = folder / ".retranscription.sources.raw";
    TRY(track_to_raw(*audio::ffmpeg_location(app), side.file, *converted.path));
    raw = *converted.path;
  }
  HeardAudio heard;
  heard.sources.push_back(TRY(DecodedSpeech::start(folder, reported)));
  heard.sources.push_back(TRY(DecodedSpeech::start(folder, quiet)));
  heard.speakers = {std::string(in_person ? "mic:unknown" : "mic"), std::string("system")};
  TRY(split_sources(raw, heard.sources[0]->audio(), heard.sources[1]->audio()));
  heard.duration_seconds = static_cast<double>(heard.sources[0]->audio().size()) / 16000.0;
  return heard;
}

std::expected<RetranscriptionOutcome, std::string> perform_retranscription(App& app,
                                                                           const RetranscriptionRequest& request) {
  const fs::path folder{request.folder};
  auto audio_path = retranscription_audio(app, request.meeting_id, folder);
  if (!audio_path) return std::unexpected(audio_path.error());
  LOG_INFO(retranscription_log, "Starting retranscription for meeting {} with language {}, model {}, provider {}",
           request.meeting_id, debug_text(request.language), debug_text(request.model), debug_text(request.provider));
  const bool helper = request.provider == speech_providers::sherpa;
  auto progress = [&](const std::string& stage, std::uint32_t percent, const std::string& message) {
    audio::emit_retranscription_progress(
        app, {.meeting_id = request.meeting_id, .stage = stage, .percentage = percent, .message = message});
  };
  const std::atomic<bool>& cancel_requested = audio::file_jobs(app).RETRANSCRIPTION_CANCEL_REQUESTED;
  auto checkpoint = [&app, &cancel_requested]() -> std::optional<std::string> {
    if (cancel_requested.load()) return app_text(app, "retranscription.cancelled");
    return std::nullopt;
  };

  // The model first, as the import chooses it: a refusal comes before the decode.
  auto run = TRY(SpeechRun::prepare(app, helper, request.model, retranscription_texts()));
  progress("decoding", 5, "Decoding audio file...");
  if (auto stop = checkpoint()) return std::unexpected(*stop);
  // The speech detection hears the audio while it is read, from an unnamed file in the meeting
  // folder (see the import).
  const std::uint32_t redemption = redemption_ms_for(helper);
  const std::size_t workers = background_threads(app);
  auto reported = [&app, &cancel_requested, redemption, meeting_id = request.meeting_id](std::size_t count) {
    return [&app, &cancel_requested, redemption, count, meeting_id](const audio::SampleSource& audio,
                                                                   audio::FileVadControl control) {
      control.cancel_requested = &cancel_requested;
      control.workers = count;
      return audio::detect_speech_for_retranscription(audio, redemption, app, meeting_id, control);
    };
  };
  std::vector<KeptLine> kept;
  if (request.from_seconds) kept = kept_lines(app, request.meeting_id);
  HeardAudio heard;
  if (auto side = side_recording_for(folder, *audio_path)) {
    // The two detections share the processors the run may take; the second one reports no
    // progress of its own, so the run's percentage goes one way.
    const std::size_t each = workers == 0 ? 0 : std::max<std::size_t>(1, workers / 2);
    auto quiet = [&cancel_requested, redemption, each](const audio::SampleSource& audio, audio::FileVadControl control) {
      audio::FileVadReporting reporting;
      reporting.cancel_requested = [&cancel_requested] { return cancel_requested.load(); };
      reporting.abort = control.abort;
      reporting.workers = each;
      reporting.base_percentage = 20;
      return audio::detect_speech_ranges(audio, redemption, reporting);
    };
    progress("decoding", 15, "Converting audio format...");
    LOG_INFO(retranscription_log, "Hearing the recording's sources apart from {}", whisper::path_text(side->file));
    auto sources = hear_sources(app, folder, *side, reported(each), quiet, recorded_in_person(app, request.meeting_id));
    if (sources)
      heard = std::move(*sources);
    else
      LOG_WARN(retranscription_log, "The recording's sources cannot be read ({}); hearing its mixed audio", sources.error());
  }
  if (heard.sources.empty()) {
    heard.sources.push_back(TRY(DecodedSpeech::start(folder, reported(workers))));
    heard.speakers = {std::nullopt};
    // The conversion runs with the decoding now; its start is the "Converting audio format..." step.
    auto decoded = TRY(audio::decode_audio_into(*audio_path, heard.sources[0]->audio(),
                                                {.converting = [&](std::uint32_t p, const std::string& message) {
                                                  if (p == 0) progress("decoding", 15, message);
                                                }},
                                                {.workers = workers, .language = interface_language(app)}));
    heard.duration_seconds = decoded.duration_seconds;
    LOG_INFO(retranscription_log, "Decoded audio: {:.2f}s, {}Hz, {} channels", decoded.duration_seconds, decoded.sample_rate,
             decoded.channels);
  }
  const double duration = heard.duration_seconds;
  if (auto stop = checkpoint()) return std::unexpected(*stop);
  LOG_INFO(retranscription_log, "Converted to 16kHz mono format: {} samples", heard.sources[0]->audio().size());

  progress("vad", 20, "Detecting speech segments...");
  if (auto stop = checkpoint()) return std::unexpected(*stop);
  std::vector<std::vector<audio::SpeechRange>> found;
  for (auto& source : heard.sources) {
    auto segments = source->speech();
    if (!segments) {
      // A stop that came while the speech was being found ended the detection: the run is stopped, not failed.
      if (auto stop = checkpoint()) return std::unexpected(*stop);
      return std::unexpected(speech_detection_failure(interface_language(app), retranscription_log, segments.error()));
    }
    LOG_INFO(retranscription_log, "VAD detected {} speech segments (redemption_time={}ms)", segments->size(), redemption);
    found.push_back(std::move(*segments));
  }
  if (std::all_of(found.begin(), found.end(), [](const auto& segments) { return segments.empty(); }) &&
      !request.from_seconds) {
    LOG_WARN(retranscription_log, "No speech detected in audio");
    return std::unexpected(app_text(app, "retranscription.noSpeech"));
  }

  progress("transcribing", 25, "Loading transcription engine...");
  TRY(run.load(app));
  std::vector<SpeechSource> sources;
  // Where each source's new lines begin, and the kept line they follow, when the run adds lines.
  std::vector<std::pair<double, std::string>> seams;
  for (std::size_t i = 0; i < heard.sources.size(); ++i) {
    SpeechSource source{.audio = &heard.sources[i]->audio(),
                        .pieces = split_long_segments(heard.sources[i]->audio(), found[i], std::string(retranscription_log)),
                        .speaker_key = heard.speakers[i]};
    found[i].clear();
    if (request.from_seconds) {
      // A source's speech goes on from its own last kept line: the other source's speech that
      // began before the meeting's last line ended was never heard.
      auto own = heard.speakers[i] ? source_of_speaker(*heard.speakers[i]) : std::nullopt;
      const KeptLine* last = last_kept_line(kept, own);
      double from = *request.from_seconds;
      if (own && last) from = std::min(from, last->end);
      source.pieces = pieces_after_kept_lines(std::move(source.pieces), from, own && last);
      seams.emplace_back(from, last ? last->text : std::string());
    }
    sources.push_back(std::move(source));
  }
  PieceLoop loop{.language = request.language,
                 .cancel = cancel_requested,
                 .checkpoint = checkpoint,
                 .progress =
                     [&](std::size_t i, std::size_t n, double seconds) {
                       auto percent =
                           25 + static_cast<std::uint32_t>(static_cast<float>(i) / static_cast<float>(n) * 55.0f);
                       progress("transcribing", percent,
                                fmt::format("Transcribing segment {} of {} ({:.1f}s)...", i + 1, n, seconds));
                     },
                 .log_target = std::string(retranscription_log)};
  auto lines = TRY(transcribe_pieces(run, sources, loop));
  heard.sources.clear();
  if (auto stop = checkpoint()) return std::unexpected(*stop);
  if (sources.size() == 2 && sources[0].speaker_key == std::optional<std::string>("mic")) {
    std::vector<TranscribedLine> kept_computer;
    for (const auto& line : kept)
      if (line.source == std::optional<std::string>("system"))
        kept_computer.push_back({line.text, line.start * 1000.0, line.end * 1000.0, std::string("system")});
    drop_echoed_lines(lines, kept_computer);
  }

  const bool added = request.from_seconds.has_value();
  // Speech was found and the model wrote none of it (another language chosen, a model that hears
  // nothing in this recording): the meeting's lines would all go for none. They stay, and the user
  // learns why and what to try; a meeting that had no lines is told the same, where "0 lines"
  // would have claimed a transcription that wrote nothing.
  if (lines.empty() && !added) {
    LOG_WARN(retranscription_log, "Speech was detected, but no line was kept; the meeting's lines stay");
    return std::unexpected(app_text(app, "retranscription.nothingWritten"));
  }

  progress("saving", 80, "Saving transcripts...");
  auto rows = build_transcript_records(lines);
  if (added) {
    // Each source meets its own kept line at its seam.
    std::vector<TranscriptSegment> joined;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      std::vector<TranscriptSegment> own;
      for (auto& row : rows)
        if (row.speaker_key == sources[i].speaker_key) own.push_back(std::move(row));
      drop_words_heard_twice(seams[i].second, seams[i].first, own);
      std::move(own.begin(), own.end(), std::back_inserter(joined));
    }
    std::stable_sort(joined.begin(), joined.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
      return a.audio_start_time.value_or(0.0) < b.audio_start_time.value_or(0.0);
    });
    rows = std::move(joined);
  }
  TRY(store_retranscribed_rows(app, request.meeting_id, rows, added));
  LOG_INFO(retranscription_log, "{} {} transcripts for meeting {} in transaction", added ? "Added" : "Updated", rows.size(),
           request.meeting_id);

  // Added lines leave the recording's own transcript file as it is: the lines it holds keep the
  // numbers their saved translations refer to.
  progress("saving", 90, "Writing transcript files...");
  if (!added)
    if (auto written = audio::write_transcripts_file(folder, rows); !written)
      LOG_WARN(retranscription_log, "Failed to write transcripts.json: {}", written.error());
  std::string audio_name = audio_path->filename().string();
  if (audio_name.empty()) audio_name = "audio.mp4";
  if (auto updated = update_metadata_after_retranscription(folder, request.meeting_id, duration, audio_name); !updated)
    LOG_WARN(retranscription_log, "Failed to update metadata.json: {}", updated.error());
  progress("complete", 100, "Retranscription complete");
  return RetranscriptionOutcome{request.meeting_id, rows.size(), duration, request.language};
}

}  // namespace

RetranscriptionComplete retranscription_complete_payload(const RetranscriptionOutcome& outcome) {
  return {.duration_seconds = finite_or_none(outcome.duration_seconds),
          .language = outcome.language,
          .meeting_id = outcome.meeting_id,
          .segments_count = outcome.segments_count};
}

std::expected<fs::path, std::string> retranscription_audio(App& app, const std::string& meeting_id, const fs::path& folder) {
  auto combined = [&] {
    return audio::find_existing_part_audio(folder, "audio_full.mp4", audio::read_full_audio_index(folder).audio);
  };
  std::vector<audio::RecordingPartRow> parts;
  auto pool = database::library_pool(app);
  if (pool) {
    try {
      auto connection = pool->acquire();
      parts = meeting_parts::load_recording_parts(*connection, meeting_id);
    } catch (const database::DatabaseError& error) {
      LOG_WARN(retranscription_log, "The parts of meeting {} do not read: {}", meeting_id, error.what());
    }
  }
  // Part 1 alone at the start of the meeting's time line, with nothing recorded after it, is the
  // meeting's whole audio; any other part list is heard through the combined audio.
  auto heard_parts = std::count_if(parts.begin(), parts.end(), [](const audio::RecordingPartRow& part) {
    return part.audio_file || part.duration_seconds > 0;
  });
  if (heard_parts >= 2 && !combined()) {
    LOG_INFO(retranscription_log, "The combined audio of meeting {} does not match its {} parts; it is built again",
             meeting_id, parts.size());
    auto rebuilt = meeting_parts::rebuild_combined_part_audio(*audio::ffmpeg_location(app), *pool, meeting_id, folder);
    if (!rebuilt || !combined()) {
      LOG_WARN(retranscription_log, "The parts of meeting {} could not be joined for the retranscription: {}", meeting_id,
               rebuilt ? std::string("the joined file does not match the parts") : rebuilt.error());
      return std::unexpected(app_text(app, "retranscription.partsNotJoined"));
    }
  }
  auto found = find_retranscription_audio(folder);
  if (!found) {
    LOG_WARN(retranscription_log, "{}", found.error());
    return std::unexpected(app_text(app, "retranscription.noAudio", {{"folder", utf8_lossy(folder.native())}}));
  }
  return found;
}

std::expected<fs::path, std::string> find_retranscription_audio(const fs::path& folder) {
  auto not_found = [&] { return std::unexpected(fmt::format("No audio file found in: {}", folder.string())); };
  if (auto full = audio::find_existing_part_audio(folder, "audio_full.mp4", audio::read_full_audio_index(folder).audio))
    return *full;
  static const std::array<std::string_view, 10> names{"audio.mp4",     "audio.m4a", "audio.wav",  "audio.mp3",
                                                      "audio.flac",    "audio.ogg", "recording.mp4", "audio.mkv",
                                                      "audio.webm",    "audio.wma"};
  std::error_code error;
  for (auto name : names)
    if (fs::exists(fs::symlink_status(folder / name, error))) return folder / name;
  static const std::array<std::string_view, 10> extensions{"mp4", "m4a", "wav", "mp3", "ogg",
                                                           "aac", "flac", "webm", "mkv", "wma"};
  fs::directory_iterator listing(folder, error);
  if (error) return not_found();
  for (const auto& entry : listing) {
    std::string extension = ascii_lowercase(audio::file_extension_of(entry.path()));
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) return entry.path();
  }
  return not_found();
}

std::expected<void, std::string> update_metadata_after_retranscription(const fs::path& folder,
                                                                       const std::string& meeting_id,
                                                                       double duration_seconds,
                                                                       const std::string& audio_file) {
  const std::string now = audio::now_rfc3339();
  const fs::path path = folder / "metadata.json";
  Json value;
  std::error_code error;
  if (!fs::exists(fs::status(path, error)) || error) {
    value = Json::object();
    value["audio_file"] = audio_file;
    value["completed_at"] = now;
    value["created_at"] = now;
    value["duration_seconds"] = finite_or_null(duration_seconds);
    value["meeting_id"] = meeting_id;
    value["retranscribed_at"] = now;
    value["source"] = "retranscription";
    value["status"] = "completed";
    value["transcript_file"] = "transcripts.json";
    value["version"] = "1.0";
  } else {
    auto text = read_file(path);
    if (!text) return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), text.error().message()));
    try {
      value = parse_json(*text);
    } catch (const std::exception& failure) {
      return std::unexpected(std::string(failure.what()));
    }
    if (value.is_object()) {
      value["duration_seconds"] = finite_or_null(duration_seconds);
      value["retranscribed_at"] = now;
      value["status"] = "completed";
      value["transcript_file"] = "transcripts.json";
      value.erase("detected_summary_language");
      value.erase("live_transcription_skipped");  // the meeting is transcribed now
    }
  }
  auto written = write_file_kept(path, folder / ".metadata.json.tmp",
                                 write_json_pretty(with_sorted_keys(value)));
  if (!written) return written;
  LOG_INFO(retranscription_log, "Wrote metadata.json to {}", path.string());
  return {};
}

std::optional<RunClaim> take_retranscription_claim(App& app) {
  audio::FileJobs& jobs = audio::file_jobs(app);
  return RunClaim::take(jobs.RETRANSCRIPTION_IN_PROGRESS, jobs.RETRANSCRIPTION_CANCEL_REQUESTED);
}

std::expected<RetranscriptionOutcome, std::string> run_retranscription(App& app, RetranscriptionRequest request) {
  auto claim = take_retranscription_claim(app);
  if (!claim) return std::unexpected(failure_text(app, FailureKind::retranscription_running));
  return run_claimed_retranscription(app, std::move(request), std::move(*claim));
}

std::expected<RetranscriptionOutcome, std::string> run_claimed_retranscription(App& app, RetranscriptionRequest request,
                                                                               RunClaim claim) {
  // The claim frees the flag before the final event, or when an exception escapes.
  RunClaim held = std::move(claim);
  auto choice = choose_engine(request.provider, request.model);
  request.provider = choice.provider;
  request.model = choice.model;
  auto result = run_with_engine<RetranscriptionOutcome>(app, choice, request.language, [&] {
    InviteeNames names(app, request.meeting_id);
    return perform_retranscription(app, request);
  });
  held.release();  // before the final event, so a page reacting to it finds no retranscription running
  if (result) {
    app.events().emit<"retranscription-complete">(retranscription_complete_payload(*result));
  } else {
    app.events().emit<"retranscription-error">(RetranscriptionFailure{request.meeting_id, result.error()});
  }
  return result;
}

// ---- the batch ----------------------------------------------------------------------------------

namespace {

// The App's batch of retranscriptions: its list, its stop request and its start in progress. The
// App's state holds one.
struct BatchRun {
  std::mutex batch_lock;
  RetranscriptionBatchState batch_state;
  std::atomic<bool> batch_cancel_requested{false};
  // Held by a start from its first test until its batch is under way, so that of two starts that
  // arrive together one is refused.
  std::atomic<bool> batch_starting{false};
};

BatchRun& batch_run(App& app) { return *app.state().get_or_make<BatchRun>(); }

// A failed meeting's error is kept by key and values where it is a catalogue text, and worded when
// the batch is read or told, so a failure of a meeting done before a change of the interface
// language reads in the new one; any other text stays as it came.
std::string kept_failure(App& app, const std::string& error) {
  return stored_form_of(interface_language(app), error).value_or(error);
}

RetranscriptionBatchState worded(RetranscriptionBatchState state, InterfaceLanguage language) {
  for (auto& item : state.items)
    if (item.error) item.error = render_stored_message(language, *item.error);
  return state;
}

template <class Change>
void change_batch(App& app, Change change) {
  BatchRun& batch = batch_run(app);
  RetranscriptionBatchState copy;
  {
    std::lock_guard guard(batch.batch_lock);
    change(batch.batch_state);
    copy = batch.batch_state;
  }
  app.events().emit<"retranscription-batch-updated">(worded(std::move(copy), interface_language(app)));
}

void run_retranscription_batch(App& app, std::vector<std::string> folders, const RetranscriptionChoices& choices) {
  BatchRun& batch = batch_run(app);
  const std::size_t n = folders.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::string meeting_id;
    {
      std::lock_guard guard(batch.batch_lock);
      if (i >= batch.batch_state.items.size() || batch.batch_state.items[i].status != "waiting") continue;
      meeting_id = batch.batch_state.items[i].meeting_id;
    }
    if (batch.batch_cancel_requested.load()) {
      change_batch(app, [&](RetranscriptionBatchState& state) { state.items[i].status = "cancelled"; });
      continue;
    }
    change_batch(app, [&](RetranscriptionBatchState& state) { state.items[i].status = "running"; });
    LOG_INFO(batch_target, "batch re-transcription {}/{}: {}", i + 1, n, meeting_id);
    auto outcome = run_retranscription(app, {.meeting_id = meeting_id,
                                             .folder = folders[i],
                                             .language = choices.language,
                                             .model = choices.model,
                                             .provider = choices.provider});
    const bool stop_requested = batch.batch_cancel_requested.load();
    if (!outcome && !stop_requested)
      LOG_WARN(batch_target, "batch re-transcription failed for {}: {}", meeting_id, outcome.error());
    change_batch(app, [&](RetranscriptionBatchState& state) {
      auto& item = state.items[i];
      if (outcome) {
        item.status = "done";
      } else if (stop_requested) {
        item.status = "cancelled";
      } else {
        item.status = "failed";
        item.error = kept_failure(app, outcome.error());
      }
    });
  }
  change_batch(app, [](RetranscriptionBatchState& state) { state.running = false; });
}

}  // namespace

RetranscriptionBatchState snapshot_retranscription_batch(App& app) {
  BatchRun& batch = batch_run(app);
  RetranscriptionBatchState state;
  {
    std::lock_guard guard(batch.batch_lock);
    state = batch.batch_state;
  }
  return worded(std::move(state), interface_language(app));
}

std::expected<RetranscriptionBatchState, std::string> start_retranscription_batch(
    App& app, const std::vector<std::string>& meeting_ids, const RetranscriptionChoices& choices) {
  if (meeting_ids.empty()) return std::unexpected(std::string("no meetings"));
  BatchRun& run = batch_run(app);
  bool idle = false;
  if (!run.batch_starting.compare_exchange_strong(idle, true))
    return std::unexpected(failure_text(app, FailureKind::retranscription_running));
  struct Release {
    std::atomic<bool>& starting;
    ~Release() { starting.store(false); }
  } release{run.batch_starting};
  if (snapshot_retranscription_batch(app).running || audio::file_jobs(app).RETRANSCRIPTION_IN_PROGRESS.load())
    return std::unexpected(failure_text(app, FailureKind::retranscription_running));
  auto pool = database::library_pool(app);
  if (!pool) return std::unexpected(app_text(app, "db.notReady"));

  std::vector<BatchItem> items;
  std::vector<std::string> folders;
  try {
    auto connection = pool->acquire();
    for (const auto& id : meeting_ids) {
      auto row = connection->query("SELECT title, folder_path FROM meetings WHERE id = ?", id);
      BatchItem item{id, "", "skipped", std::string("no_recording")};
      std::string folder;
      if (row.step()) {
        item.title = row.get<std::string>(0);
        auto path = row.get<std::optional<std::string>>(1);
        std::error_code error;
        if (path && !path->empty() && fs::is_directory(*path, error)) {
          item.status = "waiting";
          item.error.reset();
          folder = *path;
        }
      }
      items.push_back(std::move(item));
      folders.push_back(std::move(folder));
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  run.batch_cancel_requested.store(false);
  change_batch(app, [&](RetranscriptionBatchState& batch) {
    batch.items = std::move(items);
    batch.running = true;
  });
  app.runtime().spawn_blocking([&app, folders = std::move(folders), choices]() mutable {
    run_retranscription_batch(app, std::move(folders), choices);
  });
  return snapshot_retranscription_batch(app);
}

RetranscriptionBatchState cancel_retranscription_batch(App& app) {
  batch_run(app).batch_cancel_requested.store(true);
  audio::FileJobs& jobs = audio::file_jobs(app);
  if (jobs.RETRANSCRIPTION_IN_PROGRESS.load()) jobs.RETRANSCRIPTION_CANCEL_REQUESTED.store(true);
  auto state = snapshot_retranscription_batch(app);
  app.events().emit<"retranscription-batch-updated">(state);
  return state;
}

}  // namespace tovrinax::audio_import

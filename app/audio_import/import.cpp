#include "audio_import/import.hpp"

#include "audio/audio_processing.hpp"
#include "audio/pipeline/common.hpp"
#include "audio/decode/decoder.hpp"
#include "audio/decode/playable.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/import_flags.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "audio/recordings_folder.hpp"
#include "audio/pipeline/vad.hpp"
#include "audio_import/speech_run.hpp"
#include "auto_title/title_rules.hpp"
#include "auto_title/title_source.hpp"
#include "calendar/calendar_link.hpp"
#include "cloud/sharing.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <cmath>
#include <malloc.h>
#include <vector>

namespace tovrinax::audio_import {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view import_log = "app_lib::audio::import";

const RunTexts& import_texts() {
  static const RunTexts texts{std::string(import_log), "import.cancelled", "Failed to load model '{}': {}",
                              "Failed to query config: {}", "Model discovery error (continuing): {}", false};
  return texts;
}

// The meeting and its rows in one transaction; nothing stays when a statement fails.
std::expected<void, std::string> create_meeting(database::ConnectionPool& pool, const std::string& meeting_id,
                                                const ImportRequest& request, const fs::path& folder,
                                                const std::vector<TranscriptSegment>& rows) {
  const std::string now = database::now_time_stamp();
  auto stored = store_transcript_rows(pool, meeting_id, rows, [&](database::Connection& db) {
    return statement_step("Failed to create meeting", [&] {
      db.execute("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, ?, ?, ?, ?)",
                 meeting_id, request.title, request.recorded_at.value_or(now), now, whisper::path_text(folder));
    });
  });
  if (!stored) return stored;
  LOG_INFO(import_log, "Created meeting '{}' with {} transcripts", meeting_id, rows.size());
  return {};
}

// "default" when the title is a generated one or begins with the source file's name.
TitleSource title_source_of(const std::string& title, const fs::path& source) {
  std::string stem = whisper::path_text(source.stem());
  auto trimmed_stem = trim_whitespace(stem);
  if (!trimmed_stem.empty() && trim_whitespace(title).starts_with(trimmed_stem)) return TitleSource::default_title;
  return is_default_meeting_title(title) ? TitleSource::default_title : TitleSource::manual;
}

// A warning about the file that the import goes on past: its catalogue keys and values, worded
// when it is told.
struct FileWarning {
  std::string key;
  MessagePlaceholders values;
  std::string next_step;
};

// The warnings to the single import's page or to the batch's job, once the meeting they speak of
// is saved: an import stopped or failed after them made no meeting to hold what was read. Each is
// worded now, in the interface language of this moment: one found at the decode waited through
// the whole transcription, while the user may have changed the language.
void tell_file_warnings(App& app, const std::vector<FileWarning>& warnings) {
  for (const auto& pending : warnings) {
    const ImportWarning warning{.warning = app_text(app, pending.key, pending.values),
                                .details = app_text(app, pending.next_step)};
    if (audio::file_jobs(app).IN_BATCH_IMPORT_JOB.load()) app.events().emit<"batch-import-file-warning">(warning);
    else app.events().emit<"import-warning">(warning);
  }
}

// A callback's share of its step: base + ⌊p × 0.05⌋, in 32-bit float as the page expects.
std::uint32_t scaled(std::uint32_t base, std::uint32_t percent) {
  return base + static_cast<std::uint32_t>(static_cast<float>(percent) * 0.05f);
}

}  // namespace

std::string audio_copy_name(const fs::path& source) {
  std::string extension = audio::file_extension_of(source);
  return extension.empty() ? std::string("audio.mp4") : fmt::format("audio.{}", extension);
}

ImportComplete import_complete_payload(const AudioImportResult& result) {
  return {.duration_seconds = finite_or_none(result.duration_seconds),
          .meeting_id = result.meeting_id,
          .segments_count = result.segments_count,
          .title = result.title};
}

std::expected<void, std::string> write_import_metadata(const fs::path& folder, const ImportMetadata& fields) {
  const std::string now = audio::now_rfc3339();
  Json metadata = Json::object();
  metadata["audio_file"] = fields.audio_file;
  metadata["completed_at"] = now;
  metadata["created_at"] = now;
  metadata["duration_seconds"] = finite_or_null(fields.duration_seconds);
  metadata["meeting_id"] = fields.meeting_id;
  metadata["meeting_name"] = fields.title;
  metadata["source"] = fields.source;
  metadata["status"] = "completed";
  metadata["transcript_file"] = "transcripts.json";
  metadata["version"] = "1.0";
  auto path = folder / "metadata.json";
  auto written = write_file_kept(path, folder / ".metadata.json.tmp", write_json_pretty(metadata));
  if (!written) return written;
  LOG_INFO(import_log, "Wrote metadata.json to {}", whisper::path_text(path));
  return {};
}

std::expected<AudioImportResult, std::string> run_audio_import(App& app, const ImportRequest& request) {
  const fs::path source{request.source_path};
  std::error_code error;
  auto status = fs::status(source, error);
  if (!fs::exists(status) || error)
    return std::unexpected(app_text(app, "file.notFound", {{"path", utf8_lossy(request.source_path)}}));
  // A pipe or a device is refused before a meeting folder is made for it.
  if (!fs::is_regular_file(status))
    return std::unexpected(app_text(app, "file.notAFile", {{"path", utf8_lossy(request.source_path)}}));
  LOG_INFO(import_log, "Starting import for '{}' from {} with language {}, model {}, provider {}", request.title,
           request.source_path, debug_text(request.language), debug_text(request.model), debug_text(request.provider));
  const bool helper = runs_on_speech_helper(app, request.provider);
  // The model is chosen before the file is copied and decoded: one that cannot be had now (not
  // downloaded, another than a recording transcribes with; a whisper model that will not load) is
  // told at once rather than after the decode of a long file, and a recording started meanwhile is
  // heard with the import's model. The speech helper loads its model after the decode, so that the
  // two do not take their memory at once.
  auto run = TRY(SpeechRun::prepare(app, helper, request.model, import_texts()));
  audio::FileJobs& jobs = audio::file_jobs(app);
  std::optional<fs::path> folder;
  // What the import tells of its file (cut short, no speech), once the meeting is saved.
  std::vector<FileWarning> warnings;
  // The new meeting folder goes again, with the copy of the audio in it, however the import fails
  // before its meeting is saved: a full disk keeps no half copy, and no folder outlives the import
  // without a meeting.
  struct FolderUntilSaved {
    std::optional<fs::path>& folder;
    bool saved = false;
    ~FolderUntilSaved() {
      std::error_code ignored;
      if (folder && !saved) fs::remove_all(*folder, ignored);
    }
  } unsaved_folder{folder};
  auto progress = [&](const std::string& stage, std::uint32_t percent, const std::string& message) {
    audio::emit_import_progress(app, stage, percent, message);
  };
  // A stop noticed here ends the import (and so removes the new meeting folder).
  auto checkpoint = [&]() -> std::optional<std::string> {
    if (!jobs.IMPORT_CANCEL_REQUESTED.load()) return std::nullopt;
    return app_text(app, "import.cancelled");
  };

  progress("copying", 5, "Creating meeting folder...");
  if (auto stop = checkpoint()) return std::unexpected(*stop);
  // Marked before it has its name, and so until the meeting is saved: a kill at any point leaves a
  // folder that the next start removes. The mark names this program (another one using the same
  // recordings folder, a release candidate beside the release, leaves the folder of an import it is
  // not running alone); an import the user started by itself (not a batch's file, which a watched
  // folder or a phone may bring again) names its meeting too, which the next start tells the user
  // of if a kill ends it.
  const std::string told_title = jobs.IN_BATCH_IMPORT_JOB.load() ? std::string() : request.title;
  const std::string folder_name = audio::meeting_folder_name(request.title);
  const fs::path recordings = audio::recordings_folder_for_import(app);
  auto created = audio::make_import_folder(recordings, app.config().identifier,
                                           audio::importing_mark(app.config().identifier, told_title),
                                           [&](int attempt) { return audio::meeting_folder_name_at(folder_name, attempt); });
  if (!created) {
    LOG_WARN(import_log, "{} {}: {}", created.error().what, whisper::path_text(created.error().where),
             platform::os_error_text(created.error().error));
    return std::unexpected(audio::import_folder_failure_text(interface_language(app), recordings, created.error()));
  }
  folder = *created;
  LOG_INFO(import_log, "Created meeting folder {}", whisper::path_text(*folder));

  progress("copying", 10, "Copying audio file...");
  const std::string copy_name = audio_copy_name(source);
  const fs::path copy = *folder / copy_name;
  if (auto failed = platform::copy_file_telling_side(source, copy)) {
    LOG_WARN(import_log, "Failed to copy audio file ({}): {}", failed->reading ? "reading it" : "writing the copy",
             failed->error.message());
    // An input/output error reading the user's file is its disk's or share's, not this computer's
    // disk failing under the copy.
    const int code = failed->error.value();
    const auto kind = failed->reading && code == EIO ? FailureKind::file_unreadable : failure_of_errno(code);
    return std::unexpected(app_text(app, "import.copyFailed", {{"error", failure_sentence(interface_language(app), kind)}}));
  }
  LOG_INFO(import_log, "Copied audio to: {}", whisper::path_text(copy));
  if (auto stop = checkpoint()) return std::unexpected(*stop);

  progress("decoding", 15, "Decoding audio file...");
  // The speech detection hears the file while it is decoded; the decoded audio waits in an unnamed
  // file of the meeting folder, so an import of any length holds little of it in memory.
  const std::uint32_t redemption = redemption_ms_for(helper);
  const std::size_t workers = background_threads(app);
  auto decoded_speech = TRY(DecodedSpeech::start(*folder, [&app, &jobs, redemption, workers](const audio::SampleSource& audio,
                                                                                             audio::FileVadControl control) {
    control.cancel_requested = &jobs.IMPORT_CANCEL_REQUESTED;
    control.workers = workers;
    return audio::detect_speech_for_import(audio, redemption, app, control);
  }));
  DecodedSpeech& heard_file = *decoded_speech;
  auto decoded = TRY(audio::decode_audio_into(
      copy, heard_file.audio(),
      {.decoding = [&](std::uint32_t p, const std::string& message) { progress("decoding", scaled(15, p), message); },
       .converting =
           [&](std::uint32_t p, const std::string& message) { progress("resampling", scaled(20, p), message); }},
      {.workers = workers, .language = interface_language(app)}));
  const double duration = decoded.duration_seconds;
  LOG_INFO(import_log, "Decoded audio: {:.2f}s, {}Hz, {} channels", duration, decoded.sample_rate, decoded.channels);
  // A header may promise more than the file holds: what was decoded decides.
  if (!(duration >= audio::min_import_seconds))
    return std::unexpected(audio::too_short_to_import(interface_language(app), duration));
  if (decoded.stated_seconds && audio::falls_short_of_stated(duration, *decoded.stated_seconds)) {
    LOG_WARN(import_log, "The file holds {:.2f}s of the {:.2f}s its header states: it was cut short", duration,
             *decoded.stated_seconds);
    warnings.push_back(
        {"import.cutShort",
         {{"held", written_recording_time(duration)}, {"stated", written_recording_time(*decoded.stated_seconds)}},
         "import.cutShortHint"});
  }
  if (auto stop = checkpoint()) return std::unexpected(*stop);
  LOG_INFO(import_log, "Converted to 16kHz mono format: {} samples", heard_file.audio().size());

  progress("vad", 25, "Detecting speech segments...");
  if (auto stop = checkpoint()) return std::unexpected(*stop);
  auto segments = heard_file.speech();
  if (!segments) {
    // A stop that came while the speech was being found ended the detection: the import is stopped, not failed.
    if (auto stop = checkpoint()) return std::unexpected(*stop);
    return std::unexpected(speech_detection_failure(interface_language(app), import_log, segments.error()));
  }
  LOG_INFO(import_log, "VAD detected {} speech segments (redemption_time={}ms)", segments->size(), redemption);
  log_speech_statistics(*segments, duration, std::string(import_log));
  // The decode's and the detection's buffers are free now, tens of megabytes spread through the
  // allocator's arenas between blocks still in use; handed back, they leave the program near its
  // idle size for the transcription, which takes a long file far longer than the decode did.
  ::malloc_trim(0);
  if (segments->empty()) {
    LOG_WARN(import_log, "No speech detected in audio");
    warnings.push_back({"import.noSpeech", {}, "import.noSpeechHint"});
  }
  if (auto stop = checkpoint()) return std::unexpected(*stop);

  progress("transcribing", 30, "Loading transcription engine...");
  std::vector<TranscribedLine> kept;
  if (!segments->empty()) {
    TRY(run.load(app));
    std::vector<SpeechSource> sources{{.audio = &heard_file.audio(),
                                       .pieces = split_long_segments(heard_file.audio(), *segments, std::string(import_log))}};
    segments->clear();
    PieceLoop loop{.language = request.language,
                   .cancel = jobs.IMPORT_CANCEL_REQUESTED,
                   .checkpoint = checkpoint,
                   .progress =
                       [&](std::size_t i, std::size_t n, double seconds) {
                         auto percent = 30 + static_cast<std::uint32_t>(
                                                 static_cast<float>(i) /
                                                 static_cast<float>(std::max<std::size_t>(n, 1)) * 50.0f);
                         progress("transcribing", percent,
                                  fmt::format("Transcribing segment {} of {} ({:.1f}s)...", i + 1, n, seconds));
                       },
                   .log_target = std::string(import_log)};
    kept = TRY(transcribe_pieces(run, sources, loop));
    // Speech was found and the model wrote none of it: the user learns why the meeting is empty.
    if (kept.empty()) {
      LOG_WARN(import_log, "Speech was detected, but no line was kept");
      warnings.push_back({"import.nothingWritten", {}, "import.nothingWrittenHint"});
    }
  }
  decoded_speech.reset();
  if (auto stop = checkpoint()) return std::unexpected(*stop);

  progress("saving", 85, "Creating meeting...");
  auto rows = build_transcript_records(kept);
  auto pool = database::library_pool(app);
  if (!pool) return std::unexpected(app_text(app, "db.notReady"));
  const std::string meeting_id = request.meeting_id.value_or(fmt::format("meeting-{}", new_uuid_v4()));
  TRY(create_meeting(*pool, meeting_id, request, *folder, rows));
  unsaved_folder.saved = true;
  tell_file_warnings(app, warnings);
  platform::remove_file_quietly(*folder / audio::importing_file_name);
  spawn_calendar_link_for_meeting(app, pool, meeting_id, NewMeetingOrigin::imported);
  apply_default_share_level(app, *pool, meeting_id);
  (void)set_title_source(*pool, meeting_id, title_source_of(request.title, source));

  progress("saving", 90, "Writing transcript files...");
  if (auto written = audio::write_transcripts_file(*folder, rows); !written)
    LOG_WARN(import_log, "Failed to write transcripts.json: {}", written.error());
  if (auto written = write_import_metadata(*folder, {.meeting_id = meeting_id,
                                                          .title = request.title,
                                                          .duration_seconds = duration,
                                                          .audio_file = copy_name,
                                                          .source = "import"});
      !written)
    LOG_WARN(import_log, "Failed to write metadata.json: {}", written.error());
  // The copy the meeting pages play, where they cannot play the file as it is, made now rather
  // than when the meeting is first opened.
  (void)audio::playable_audio_file(*audio::playable_copies(app), *audio::ffmpeg_location(app), copy);
  progress("complete", 100, "Import complete");
  return AudioImportResult{meeting_id, request.title, rows.size(), duration};
}

void RunClaim::release() {
  if (auto* running = std::exchange(running_, nullptr)) running->store(false);
}

std::optional<RunClaim> RunClaim::take(std::atomic<bool>& running, std::atomic<bool>& stop_requested) {
  bool expected = false;
  if (!running.compare_exchange_strong(expected, true)) return std::nullopt;
  stop_requested.store(false);
  return RunClaim(running);
}

std::optional<RunClaim> take_import_claim(App& app, bool in_batch) {
  audio::FileJobs& jobs = audio::file_jobs(app);
  auto claim = RunClaim::take(jobs.IMPORT_IN_PROGRESS, jobs.IMPORT_CANCEL_REQUESTED);
  if (claim) jobs.IN_BATCH_IMPORT_JOB.store(in_batch);
  return claim;
}

std::expected<AudioImportResult, std::string> run_claimed_import_job(App& app, ImportRequest request, RunClaim claim) {
  // The claim frees the flag before the final event, or when an exception escapes.
  RunClaim held = std::move(claim);
  audio::FileJobs& jobs = audio::file_jobs(app);

  auto choice = choose_engine(request.provider, request.model);
  request.provider = choice.provider;
  request.model = choice.model;
  auto result =
      run_with_engine<AudioImportResult>(app, choice, request.language, [&] { return run_audio_import(app, request); });

  const bool was_batch = jobs.IN_BATCH_IMPORT_JOB.exchange(false);
  held.release();
  if (!was_batch) {
    if (result) {
      app.events().emit<"import-complete">(import_complete_payload(*result));
    } else {
      app.events().emit<"import-error">(ImportFailure{result.error()});
    }
  }
  return result;
}

}  // namespace tovrinax::audio_import

#include "audio_import/speech_run.hpp"

#include "audio/pipeline/common.hpp"
#include "audio/import_flags.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/background_work.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "records/caught.hpp"
#include "records/compute_threads.hpp"
#include "records/speech_providers.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "sherpa_engine/catalog.hpp"
#include "text/chinese.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"
#include "transcription/engine.hpp"
#include "transcription/sherpa_provider.hpp"
#include "whisper_engine/engine_start.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <algorithm>
#include <cmath>

namespace tovrinax::audio_import {
namespace {

constexpr std::string_view default_whisper_model = "large-v3-turbo";

std::string format_one(const std::string& pattern, const std::string& a) {
  return fmt::format(fmt::runtime(pattern), a);
}

// Provider and model of the stored transcription settings; none when there is no row.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> stored_settings(
    database::ConnectionPool& pool) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT provider, model FROM transcript_settings WHERE id = '1'");
    if (!row.step()) return std::nullopt;
    return std::make_pair(row.get<std::string>(0), row.get<std::string>(1));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

bool is_whisper_provider(const std::string& provider) { return provider == "whisper" || provider == speech_providers::local_whisper; }

// The recording that runs now transcribes with `current`: another model loaded under it would
// lose its lines while the models change and hear the rest with the file's model.
std::unexpected<std::string> refused_for_recording(InterfaceLanguage language, std::string_view log_target,
                                                   const transcription::ModelPair& models) {
  return transcription::refused_model_change(language, log_target, "asr.modelInUseByRecording", models);
}

// The engine that hears the running recording: the one its transcription started with; before
// that, the one it takes from the stored provider, the helper when none is stored, whisper for any
// other. Unknown when the library cannot be read.
enum class RecordingEngine { helper, whisper, unknown };

RecordingEngine recording_engine(App& app) {
  // The settings may have changed since the recording's transcription started with its engine.
  switch (audio::recording_session(app).live_engine.load()) {
    case audio::RecordingSession::LiveEngine::helper: return RecordingEngine::helper;
    case audio::RecordingSession::LiveEngine::whisper: return RecordingEngine::whisper;
    case audio::RecordingSession::LiveEngine::none: break;
  }
  auto pool = database::library_pool(app);
  if (!pool) return RecordingEngine::unknown;
  auto stored = stored_settings(*pool);
  if (!stored) return RecordingEngine::unknown;
  return !*stored || (*stored)->first == speech_providers::sherpa ? RecordingEngine::helper : RecordingEngine::whisper;
}

// The refusal of the helper model `model_id` while a recording heard by the helper transcribes with
// another. A helper model that an earlier run left loaded beside a recording heard by whisper is no
// recording's: it is replaced as without one.
std::optional<std::unexpected<std::string>> refused_beside_recording(App& app, const std::string& model_id,
                                                                     InterfaceLanguage language,
                                                                     std::string_view log_target) {
  if (!audio::is_recording(app) || recording_engine(app) == RecordingEngine::whisper) return std::nullopt;
  auto held = transcription::loaded_sherpa_provider(app);
  if (!held || held->model_id() == model_id) return std::nullopt;
  return refused_for_recording(language, log_target, {held->model_id(), model_id, true});
}

}  // namespace

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string debug_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

std::uint32_t redemption_ms_for(bool helper) { return helper ? 700 : 2000; }

bool runs_on_speech_helper(App& app, const std::optional<std::string>& provider) {
  if (provider) return *provider == speech_providers::sherpa;
  auto pool = database::library_pool(app);
  if (!pool) return false;
  auto stored = stored_settings(*pool);
  return stored && *stored && (*stored)->first == speech_providers::sherpa;
}

std::expected<SpeechRun, std::string> SpeechRun::prepare(App& app, bool helper, const std::optional<std::string>& model,
                                                         const RunTexts& texts) {
  SpeechRun run;
  run.helper_ = helper;
  run.texts_ = texts;
  run.language_ = app.state().get_or_make<InterfaceLanguageSetting>();
  // What the run's first step tells is worded now.
  const InterfaceLanguage language = run.language_->get();
  run.background_ = app.state().try_get<BackgroundWork>();
  // A recording start checks the file jobs and loads its model under the same lock: the check of
  // the recording below and the load after it are one step, so that neither loads under the other.
  auto speech_engine = audio::acquire_speech_engine_slot(app);
  if (helper) {
    auto model_id = transcription::read_transcript_model_setting(app, model);
    if (auto refused = refused_beside_recording(app, model_id, language, texts.log_target))
      return *refused;
    // A model that cannot be had ends the run now; the helper loads it once the file is decoded.
    TRY(transcription::check_sherpa_asr_model(app, model_id));
    run.helper_model_ = model_id;
    run.model_claim_ = audio::claim_file_job_helper_model(app, std::move(model_id));
    return run;
  }

  run.whisper_ = whisper::current_whisper_engine(app);
  if (!run.whisper_) return std::unexpected(lookup_message(language, "asr.engineNotReady"));
  run.threads_ = std::make_shared<ComputeThreads>(ComputeThreads::for_this_process(whisper::inference_thread_count()));
  std::string name;
  if (model) {
    name = *model;
  } else {
    auto pool = database::library_pool(app);
    if (!pool) {
      LOG_ERROR(texts.log_target, "App state not available");
      return std::unexpected(lookup_message(language, "db.notReady"));
    }
    auto stored = stored_settings(*pool);
    if (!stored) {
      LOG_ERROR(texts.log_target, "{}", format_one(texts.query_failed, stored.error()));
      return std::unexpected(format_one(texts.query_failed, stored.error()));
    }
    if (!*stored) {
      LOG_WARN(texts.log_target, "No transcript config found, using default model '{}'", default_whisper_model);
      name = default_whisper_model;
    } else {
      const auto& [provider, stored_model] = **stored;
      LOG_INFO(texts.log_target, "Found transcript config: provider={}, model={}", provider, stored_model);
      if (is_whisper_provider(provider)) {
        name = stored_model;
      } else if (texts.whisper_provider_required) {
        LOG_ERROR(texts.log_target, "Retranscription requires Whisper provider, but configured provider is: {}",
                  provider);
        return std::unexpected(fmt::format(
            "Retranscription requires Whisper. Current provider '{}' does not support retranscription with language "
            "selection.",
            provider));
      } else {
        name = default_whisper_model;
      }
    }
  }

  auto current = whisper::current_whisper_model_name(*run.whisper_);
  if (current && *current == name) {
    LOG_INFO(texts.log_target, "Whisper model '{}' already loaded", name);
    run.model_held_ = audio::hold_file_job_model(app);
    return run;
  }
  // Nor is a whisper model left loaded beside a recording heard by the helper.
  if (current && audio::is_recording(app) && recording_engine(app) != RecordingEngine::helper)
    return refused_for_recording(language, texts.log_target, {*current, name});
  LOG_INFO(texts.log_target, "Loading Whisper model '{}' (current: {})", name, debug_text(current));
  if (auto listed = whisper::discover_whisper_models(*run.whisper_); !listed)
    LOG_WARN(texts.log_target, "{}", format_one(texts.discovery_warning, listed.error().message));
  if (auto loaded = whisper::load_whisper_model(*run.whisper_, name); !loaded) {
    LOG_ERROR(texts.log_target, "{}", fmt::format(fmt::runtime(texts.load_whisper_failed), name, loaded.error().full()));
    return std::unexpected(whisper::model_load_failure(interface_language(app), name, loaded.error()));
  }
  LOG_INFO(texts.log_target, "Whisper model '{}' loaded successfully", name);
  run.model_held_ = audio::hold_file_job_model(app);
  return run;
}

std::expected<void, std::string> SpeechRun::load(App& app) {
  if (!helper_ || provider_) return {};
  auto speech_engine = audio::acquire_speech_engine_slot(app);
  // A recording started since the run began is heard with its model: one it had to load another
  // for keeps that, and the run is told why its own would not load rather than that the recording
  // took the helper. Either is worded now, in the interface language of the moment the run ends
  // with it, which the user may have changed while the file was decoded.
  if (auto refused = refused_beside_recording(app, helper_model_, interface_language(app), texts_.log_target)) {
    if (auto failure = transcription::helper_model_load_failure_told(app, *model_claim_)) {
      LOG_ERROR(texts_.log_target, "Speech helper model '{}' did not load when a recording loaded it: {}", helper_model_,
                *failure);
      return std::unexpected(*failure);
    }
    return *refused;
  }
  provider_ = TRY(transcription::ready_sherpa_provider(app, helper_model_));
  model_held_ = audio::hold_file_job_model(app);
  return {};
}

std::expected<SpeechRun::Heard, std::string> SpeechRun::transcribe(const std::vector<float>& samples,
                                                                   const std::optional<std::string>& language,
                                                                   double start_seconds,
                                                                   const std::atomic<bool>& cancel) const {
  // A piece that failed is named by where it starts in the recording, as the transcript shows its
  // lines; the failure's reason as the user reads it. Each text that ends the run here is worded in
  // the interface language of this moment, which the user may have changed since the run began.
  auto failed = [&](std::string_view key, const transcription::TranscriptionError& error) {
    const InterfaceLanguage told_in = language_->get();
    return std::unexpected(lookup_message(
        told_in, key,
        {{"time", written_recording_time(start_seconds)},
         {"error", transcription::transcription_failure_reason(told_in, error)}}));
  };
  Heard heard;
  int most = whisper::inference_thread_count();
  if (background_) {
    background_->checkpoint();
    if (background_->recording()) most = static_cast<int>(background_->threads(static_cast<std::size_t>(most)));
  }
  if (helper_) {
    if (!provider_) return std::unexpected(lookup_message(language_->get(), "asr.engineNotReady"));
    auto outcome = transcription::transcribe_with_sherpa(*provider_, samples, language);
    if (!outcome) return failed("asr.helperSegmentFailed", outcome.error());
    heard.text = outcome->text;
    heard.confidence = 0.9f;
    if (is_zh_tw_language(language)) heard.text = convert_to_traditional_chinese(heard.text);
    // The helper's result names no segment times: its sentences share the piece's time.
    heard.segments = whisper::untimed_sentences(heard.text);
  } else {
    std::optional<decltype(whisper::transcribe_chunk(*whisper_, samples, language, &cancel, most, false, true))> heard_chunk;
    auto hear = [&] {
      heard_chunk.emplace(threads_->measure(
          [&](int threads) { return whisper::transcribe_chunk(*whisper_, samples, language, &cancel, threads, false, true); },
          most));
    };
    // The piece's threads are started by the thread that runs it and take its priority.
    if (background_)
      background_->run_piece(hear);
    else
      hear();
    auto& chunk = *heard_chunk;
    if (!chunk) {
      if (cancel.load()) return std::unexpected(lookup_message(language_->get(), texts_.cancelled_key));
      return failed("asr.segmentFailed", transcription::whisper_run_failure(chunk.error()));
    }
    heard.confidence = chunk->confidence;
    heard.text = whisper::convert_chinese_output(*whisper_, chunk->text, language);
    heard.segments = std::move(chunk->segments);
    for (auto& segment : heard.segments) {
      segment.text = whisper::convert_chinese_output(*whisper_, std::move(segment.text), language);
      for (auto& sentence : segment.sentences)
        sentence.text = whisper::convert_chinese_output(*whisper_, std::move(sentence.text), language);
    }
  }
  heard.text = std::string(trim_whitespace(heard.text));
  return heard;
}

void run_as_background_work(App& app, const std::function<void()>& job) {
  if (auto background = app.state().try_get<BackgroundWork>())
    background->run_on_own_thread(job);
  else
    job();
}

std::size_t background_threads(App& app) {
  auto background = app.state().try_get<BackgroundWork>();
  return background ? background->threads_now(BackgroundWork::processors()) : 0;
}

std::expected<std::unique_ptr<DecodedSpeech>, std::string> DecodedSpeech::start(const std::filesystem::path& folder,
                                                                                 Detect detect) {
  auto spool = audio::SampleSpool::in_folder(folder);
  if (!spool) return std::unexpected(fmt::format("Failed to keep the decoded audio: {}", spool.error()));
  std::unique_ptr<DecodedSpeech> run(new DecodedSpeech());
  run->spool_ = std::move(*spool);
  run->detection_ = std::thread([detect = std::move(detect), raw = run.get()] {
    raw->found_ = detect(*raw->spool_, audio::FileVadControl{&raw->announced_, &raw->abort_});
  });
  return run;
}

DecodedSpeech::~DecodedSpeech() {
  abort_ = true;
  // A decode that never ended leaves the detection waiting for more audio.
  spool_->abandon();
  if (detection_.joinable()) detection_.join();
}

std::expected<std::vector<audio::SpeechRange>, std::string> DecodedSpeech::speech() {
  announced_ = true;
  if (detection_.joinable()) detection_.join();
  return std::move(found_);
}

std::string speech_detection_failure(InterfaceLanguage language, std::string_view log_target, std::string_view error) {
  LOG_WARN(log_target, "VAD processing failed: {}", error);
  const auto kind = library_failure_kind(error).value_or(FailureKind::unexpected);
  return lookup_message(language, "import.vadFailed", {{"error", failure_sentence(language, kind)}});
}

std::vector<SpeechPiece> split_long_segments(const audio::SampleSource& audio,
                                             const std::vector<audio::SpeechRange>& segments,
                                             const std::string& log_target) {
  std::vector<SpeechPiece> pieces;
  for (const auto& segment : segments) {
    const std::size_t length = segment.last - segment.first;
    if (length <= longest_piece_samples) {
      pieces.push_back({segment.first, segment.last, segment.start_ms, segment.end_ms});
      continue;
    }
    LOG_DEBUG(log_target, "Splitting large segment ({:.0f}ms, {} samples) at silence boundaries",
              segment.end_ms - segment.start_ms, length);
    auto parts = audio::find_silence_split(audio::read_speech(audio, segment), longest_piece_samples);
    LOG_DEBUG(log_target, "Split into {} sub-segments", parts.size());
    // The parts follow each other without a gap or an overlap: each starts where the one before ends.
    std::size_t at = segment.first;
    for (const auto& part : parts) {
      pieces.push_back({at, at + part.samples.size(), part.start_ms, part.end_ms});
      at += part.samples.size();
    }
  }
  LOG_INFO(log_target, "Processing {} segments (after splitting)", pieces.size());
  return pieces;
}

std::expected<std::vector<TranscribedLine>, std::string> transcribe_pieces(const SpeechRun& run,
                                                                           const std::vector<SpeechSource>& sources,
                                                                           const PieceLoop& loop) {
  const auto& log_target = loop.log_target;
  // Every source's pieces in time order, so the progress moves through the meeting once.
  std::vector<std::pair<const SpeechSource*, const SpeechPiece*>> order;
  for (const auto& source : sources)
    for (const auto& piece : source.pieces) order.emplace_back(&source, &piece);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second->start_ms < b.second->start_ms; });

  std::vector<TranscribedLine> kept;
  double confidence_sum = 0;
  std::size_t heard_pieces = 0;
  const std::size_t n = order.size();
  std::vector<float> samples;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [source, piece] = order[i];
    if (auto stop = loop.checkpoint()) return std::unexpected(*stop);
    const double seconds = (piece->end_ms - piece->start_ms) / 1000.0;
    loop.progress(i, n, seconds);
    if (piece->samples() < shortest_piece_samples) {
      LOG_DEBUG(log_target, "Skipping short segment {} with {} samples", i, piece->samples());
      continue;
    }
    samples.resize(piece->samples());
    source->audio->read(piece->first, samples);
    auto heard = TRY(run.transcribe(samples, loop.language, piece->start_ms / 1000.0, loop.cancel));
    if (heard.text.empty()) {
      LOG_DEBUG(log_target, "Segment {}/{}: {:.1f}s — empty transcription", i + 1, n, seconds);
      continue;
    }
    LOG_DEBUG(log_target, "Segment {}/{}: {:.1f}s, conf={:.2f}, text='{}'", i + 1, n, seconds, heard.confidence,
              utf8_head_bytes(heard.text, 80));
    confidence_sum += heard.confidence;
    ++heard_pieces;
    // A text without segments (none should come) is still one line over its piece.
    if (heard.segments.empty()) heard.segments.push_back({heard.text, std::nullopt, std::nullopt});
    auto lines = whisper::lines_of_piece(heard.segments, piece->start_ms, piece->end_ms, loop.language.value_or(""));
    whisper::start_lines_at_speech(lines, samples, piece->start_ms);
    for (auto& line : lines)
      kept.push_back({std::move(line.text), line.start_ms, line.end_ms, source->speaker_key});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const TranscribedLine& a, const TranscribedLine& b) { return a.start_ms < b.start_ms; });
  LOG_INFO(log_target, "Transcription complete: {} segments transcribed out of {}, avg confidence: {:.2f}", heard_pieces,
           n, heard_pieces == 0 ? 0.0 : confidence_sum / static_cast<double>(heard_pieces));
  LOG_INFO(log_target, "{} lines as they were said", kept.size());
  return kept;
}

void log_speech_statistics(const std::vector<audio::SpeechRange>& speech, double audio_seconds,
                           const std::string& log_target) {
  if (speech.empty()) return;
  double total = 0, shortest = 1e300, longest = 0;
  for (const auto& s : speech) {
    double length = s.end_ms - s.start_ms;
    total += length;
    shortest = std::min(shortest, length);
    longest = std::max(longest, length);
  }
  LOG_INFO(log_target, "Segment stats: avg={:.0f}ms, min={:.0f}ms, max={:.0f}ms, total speech={:.1f}s of {:.1f}s ({:.1f}%)",
           total / static_cast<double>(speech.size()), shortest, longest, total / 1000.0, audio_seconds,
           audio_seconds > 0 ? total / 10.0 / audio_seconds : 0.0);
  for (std::size_t i = 0; i < std::min<std::size_t>(10, speech.size()); ++i)
    LOG_DEBUG(log_target, "  segment {}: {:.0f}ms - {:.0f}ms", i + 1, speech[i].start_ms, speech[i].end_ms);
  if (speech.size() > 10) LOG_DEBUG(log_target, "... and {} more segments", speech.size() - 10);
}

std::vector<TranscriptSegment> build_transcript_records(const std::vector<TranscribedLine>& lines) {
  std::vector<TranscriptSegment> rows;
  rows.reserve(lines.size());
  for (const auto& line : lines) {
    TranscriptSegment row;
    row.id = fmt::format("transcript-{}", new_uuid_v4());
    row.text = std::string(trim_whitespace(line.text));
    row.timestamp = audio::now_rfc3339();
    row.audio_start_time = line.start_ms / 1000.0;
    row.audio_end_time = line.end_ms / 1000.0;
    row.duration = line.end_ms / 1000.0 - line.start_ms / 1000.0;
    row.speaker_key = line.speaker_key;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<void, std::string> store_transcript_rows(database::ConnectionPool& pool, const std::string& meeting_id,
                                                       const std::vector<TranscriptSegment>& rows,
                                                       const RowsStep& before) {
  std::optional<database::PooledConnection> connection;
  try {
    connection.emplace(pool.acquire());
  } catch (const std::exception& error) {
    return std::unexpected(database::failure_under("DB error", error));
  }
  database::Connection& db = **connection;
  // Immediate: the write lock is waited for before the rows are read, so a write of another
  // connection committed meanwhile (the indexer's, a classification's) is waited out rather than
  // failing this one at once on a snapshot gone stale.
  std::optional<database::Transaction> transaction;
  try {
    transaction.emplace(db, database::Transaction::Begin::immediate);
  } catch (const std::exception& error) {
    return std::unexpected(database::failure_under("Failed to start transaction", error));
  }
  if (auto done = before(db); !done) return done;
  auto inserted = statement_step("Failed to insert transcript", [&] {
    for (const auto& row : rows)
      db.execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, "
          "duration, speaker) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          row.id, meeting_id, row.text, row.timestamp, row.audio_start_time, row.audio_end_time, row.duration,
          row.speaker_key.value_or("unknown"));
  });
  if (!inserted) return inserted;
  return statement_step("Failed to commit transaction", [&] { transaction->commit(); });
}

void release_speech_engine(App& app, bool helper) {
  // A recording that runs now uses the same process-wide engine: its model stays.
  if (audio::is_recording(app)) return;
  if (helper) {
    transcription::unload_sherpa_asr_model(app);
  } else if (auto engine = whisper::current_whisper_engine(app)) {
    (void)whisper::unload_whisper_model(*engine);
  }
}

EngineChoice choose_engine(const std::optional<std::string>& provider, const std::optional<std::string>& model) {
  auto [mapped, mapped_model] = sherpa::replace_parakeet_provider(provider, model.value_or(""));
  EngineChoice choice;
  choice.provider = mapped;
  choice.model = mapped_model.empty() && !model ? std::nullopt : std::optional<std::string>(mapped_model);
  choice.helper = mapped == speech_providers::sherpa;
  return choice;
}

std::string language_refusal(const App& app) { return app_text(app, "asr.language"); }

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool in_list(std::string_view language, std::initializer_list<std::string_view> list) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view entry) { return equal_ignoring_ascii_case(language, entry); });
}

bool sensevoice_hears(std::string_view language) { return in_list(language, {"zh", "zh-TW", "en", "ja", "ko", "yue"}); }
bool firered_or_breeze_hears(std::string_view language) { return in_list(language, {"zh", "zh-TW", "en"}); }

}  // namespace

bool model_supports_language(const std::optional<std::string>& provider, const std::optional<std::string>& model,
                             const std::optional<std::string>& language) {
  if (!language || language->empty() || starts_with(*language, "auto")) return true;
  if (equal_ignoring_ascii_case(*language, "nan-TW")) return model && starts_with(*model, "breeze-asr-26");
  const std::string_view name = model ? std::string_view(*model) : std::string_view();
  if (provider == speech_providers::sherpa) {
    if (name.empty()) return sensevoice_hears(*language);
    if (name.size() < 7) return true;
    if (starts_with(name, "sensevoice")) return sensevoice_hears(*language);
    if (starts_with(name, "firered")) return firered_or_breeze_hears(*language);
  } else if (name.size() <= 6) {
    return true;
  }
  if (starts_with(name, "breeze-")) return firered_or_breeze_hears(*language);
  return true;
}

}  // namespace tovrinax::audio_import

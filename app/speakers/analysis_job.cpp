/*
 * Turns a saved meeting's recording into stored speaker turns and clusters, and looks after the
 * two model files this needs. `run_diarization_job` calls `run_job_steps`, which reads the
 * meeting's row, finds the models, has the audio converted and hands over to
 * `run_speaker_analysis`; that submits the helper request, waits, stores the reply and then
 * matches voiceprints. Failures travel up as values, and standard exceptions are turned into the
 * same form, so the job slot is freed before the end event goes out. The cancel flag and the
 * request id are shared through `DiarizationState` under `job_mutex`.
 */
#include "speakers/analysis_job.hpp"

#include "assistant/llm.hpp"
#include "audio/combined_audio.hpp"
#include "audio/decode/decoder.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/sources_recovery.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "models/download_plan.hpp"
#include "models/file_check.hpp"
#include "models/downloader.hpp"
#include "models/models_path.hpp"
#include "net/http_client.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/caught.hpp"
#include "speakers/analysis_store.hpp"
#include "speakers/voiceprints.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "usage/usage_state.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace tovrinax::speakers {

namespace fs = std::filesystem;

constexpr std::string_view download_log = "app_lib::speakers::model_download";
constexpr std::string_view model_lookup_log = "app_lib::speakers::models";

namespace {
constexpr std::string_view input_audio_target = "app_lib::diarization::input_audio";
}

// ---- the speaker models ----

const SpeakerModelSpec SPEAKER_MODELS[2] = {
    {"segmentation", "Ostrel掌（分辨說話者）", "sherpa-onnx-pyannote-segmentation-3-0",
     "https://huggingface.co/csukuangfj/sherpa-onnx-pyannote-segmentation-3-0/resolve/"
     "9403a6902bb58e3d5ae8c7e77c3422de279db2e0/model.onnx",
     5992913},
    {"embedding", "Ostrel掌（聲紋辨識）", "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced",
     "https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/"
     "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx",
     28281165},
};

// The lookup, the status list and the download all take the path from here, so they agree on where
// a model lies.
fs::path speaker_model_path(const fs::path& root, const SpeakerModelSpec& spec) {
  return models::resolve_model_file_path(root, std::string(spec.folder), std::nullopt, "model.onnx");
}

std::expected<std::pair<fs::path, fs::path>, std::string> resolve_speaker_model_paths(InterfaceLanguage language,
                                                                                      const fs::path& root) {
  // Same order as SPEAKER_MODELS, and the search ends at the first gap: with both files missing,
  // just the segmentation path is logged.
  fs::path paths[2];
  for (int i = 0; i < 2; ++i) {
    paths[i] = speaker_model_path(root, SPEAKER_MODELS[i]);
    std::error_code error;
    // Presence is the whole test here, not size or content. A path that cannot be queried gives
    // false and so counts as missing.
    if (fs::exists(paths[i], error)) continue;
    // The path goes to the log; the user is told the model is missing and where to get it.
    LOG_WARN(model_lookup_log, "{}", lookup_message(language, "speakers.modelMissing", {{"path", paths[i].string()}}));
    return std::unexpected(failure_text(language, FailureKind::speaker_model_missing));
  }
  // The pair's meaning comes from the table's order: index 0 is segmentation, index 1 embedding.
  // Reordering SPEAKER_MODELS would swap the models handed to the helper.
  return std::pair{paths[0], paths[1]};
}

std::vector<SpeakerModelStatus> speaker_model_statuses(const fs::path& root) {
  std::vector<SpeakerModelStatus> list;
  for (const auto& spec : SPEAKER_MODELS) {
    auto path = speaker_model_path(root, spec);
    std::error_code error;
    // `size_bytes` is the table's figure, not the size on disk, so it is filled in for a missing
    // model too. A path that cannot be queried is shown as not present.
    list.push_back({.id = std::string(spec.id),
                    .label = std::string(spec.label),
                    .path = path.string(),
                    .present = fs::exists(path, error),
                    .downloadable = models::model_download_offered(spec.url),
                    .size_bytes = spec.size_bytes});
  }
  return list;
}

std::optional<std::string> download_speaker_model(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                  const SpeakerModelSpec& spec, const fs::path& root,
                                                  const SpeakerModelProgress& progress) {
  // 512 KiB between two reports, so that a fast download does not flood the listener.
  constexpr std::uint64_t progress_step = 524288;
  auto target = speaker_model_path(root, spec);
  std::error_code error;
  // A downloaded file that no longer matches what it was checked against is fetched again.
  if (fs::exists(target, error)) {
    // Any state other than a mismatch keeps the file and ends as success, without touching the
    // network.
    if (models::judge_placed_model_file(target).state != models::PlacedFileState::mismatch) return std::nullopt;
    models::forget_file_check(target);
    fs::remove(target, error);
  }
  // Asked after the presence check, so a model already in place succeeds even where its download
  // is not offered.
  if (!models::model_download_offered(spec.url)) return models::model_download_refusal(language);
  if (!target.has_parent_path()) return "invalid model path";
  // `error` is set afresh by this call, so a failed remove above does not show up here. A folder
  // that already exists is no error.
  fs::create_directories(target.parent_path(), error);
  if (error)
    return models::told_download_failure(folder_failure_of_errno(error.value()),
                                         lookup_message(language, "file.folderNotMade",
                                                        {{"error", error.message()}, {"path", target.parent_path().string()}}));
  auto clients = net::build_http_client_pair(mode);
  if (!clients) return net::logged_net_failure(language, download_log, "The download did not start", clients.error());
  auto plan = models::plan_model_download(*clients, {.url = spec.url, .language = language});
  if (!plan) return models::model_download_plan_failure(language, plan.error(), target.filename().string());
  // A partial file of an earlier attempt is written over, never continued.
  auto partial = models::partial_download_path(target);
  // The last count passed on. The progress lambda holds it by reference, so it has to outlive the
  // fetch below.
  std::uint64_t reported = 0;
  auto fetched = models::download_model_file(
      *clients, {.plan = *plan,
                 .file = partial,
                 .resume = models::ResumeRule::start_over,
                 .progress =
                     [&](const models::DownloadCount& count) {
                       // Without a total from the transfer, the table's size stands in, so the
                       // listener still has something to measure against.
                       std::uint64_t total = count.total > 0 ? count.total : spec.size_bytes;
                       // With 524288 reported, a count of 900000 is dropped and 1048576 goes
                       // through; the final count goes through however small its step. The
                       // subtraction is unsigned: a count below the last one wraps to a huge step
                       // and is reported at once.
                       if (count.done == reported || (count.done - reported < progress_step && count.done != total)) return;
                       reported = count.done;
                       if (progress) progress(count.done, total);
                     },
                 .log_target = download_log});
  if (!fetched) return models::download_failure_text(language, fetched.error());
  // The target path is filled from the partial file after a complete fetch, so a broken transfer
  // does not leave half a model under the final name.
  if (auto installed = models::install_checked_download(partial, target, *plan); !installed) return installed.error();
  return std::nullopt;
}

// ---- the input audio ----

std::string_view source_channel_name(SourceChannel channel) {
  // There is no default case, so a compiler can warn when a new channel is not handled. The name
  // ends up in the stored run as its source channel.
  switch (channel) {
    case SourceChannel::system: return "system";
    case SourceChannel::mic: return "mic";
    case SourceChannel::mixed: break;
  }
  return "mixed";
}

// The order matters to FFmpeg: options apply to the file named after them. The track map, the
// filter and the format therefore stand between the input and the output, which comes last.
std::vector<std::string> build_channel_extract_args(SourceChannel channel, const fs::path& input, const fs::path& output,
                                                    std::optional<int> track) {
  // With the log level at "error", what FFmpeg prints is close to the plain reason, which
  // `prepare_analysis_audio` puts into its failure text.
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-i", audio::ffmpeg_file_argument(input)};
  std::ranges::move(audio::track_map_arguments(track), std::back_inserter(args));
  switch (channel) {
    // `pan` counts channels from 0: the side recording carries the system sound in its second
    // channel and the microphone in its first. One is picked and the other dropped, not blended.
    case SourceChannel::system: args.insert(args.end(), {"-af", "pan=mono|c0=c1"}); break;
    case SourceChannel::mic: args.insert(args.end(), {"-af", "pan=mono|c0=c0"}); break;
    // Here the channels are mixed down to one, as neither side has a channel of its own.
    case SourceChannel::mixed: args.insert(args.end(), {"-ac", "1"}); break;
  }
  // 16000 samples of 2 bytes make 32000 bytes per second, the figure `helper_time_limit` divides
  // by; change both together. `-y` overwrites an existing output instead of asking, which nobody
  // could answer here.
  args.insert(args.end(), {"-ar", "16000", "-c:a", "pcm_s16le", "-y", audio::ffmpeg_file_argument(output)});
  return args;
}

namespace {

// False on any error as well as for a missing path. Links are followed, so a link to a file counts
// and a link to a folder does not.
bool is_existing_file(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace

std::expected<PreparedAnalysisAudio, std::string> prepare_analysis_audio(InterfaceLanguage language,
                                                                         audio::FfmpegLocation& ffmpeg_at,
                                                                         const fs::path& scratch_folder,
                                                                         const fs::path& folder,
                                                                         const std::optional<std::string>& meeting_mode) {
  // Comes before the search for files, so a side recording it restores can be used by this same
  // run. A failure is just logged, because the mixed audio may still do.
  if (auto recovered = audio::recover_sources_recording(ffmpeg_at, folder); !recovered)
    LOG_WARN(input_audio_target, "Could not recover side recording: {}", recovered.error());
  auto index = audio::read_full_audio_index(folder);
  auto combined = audio::find_existing_part_audio(folder, "audio_full.mp4", index.audio);
  auto side = audio::find_existing_part_audio(folder, "sources_full.m4a", index.sources);
  // With a combined recording but no combined side file, this placeholder name is meant to fail
  // the next test, so the mixed branch is taken and a plain "sources.m4a" in the folder is passed
  // over. That file is tried when there is no combined recording.
  if (!side) side = combined ? folder / ".no-combined-sources" : folder / "sources.m4a";
  fs::path input;
  SourceChannel channel;
  if (is_existing_file(*side)) {
    input = *side;
    // An "in_person" meeting has its speakers on the microphone. Any other mode, or none recorded,
    // takes the system sound.
    channel = meeting_mode && *meeting_mode == "in_person" ? SourceChannel::mic : SourceChannel::system;
  } else {
    // The combined recording goes first, then the fixed names in their listed order, so
    // "audio.mp4" wins over "audio.wav" when both exist.
    std::optional<fs::path> mixed = combined;
    if (!mixed)
      for (const char* name : {"audio.mp4", "audio.m4a", "audio.wav", "audio.mp3", "audio.flac", "audio.ogg", "audio.aac"})
        if (is_existing_file(folder / name)) {
          mixed = folder / name;
          break;
        }
    // An import keeps its file under the file's own extension as written ("audio.mkv", "audio.WMA"):
    // the audio the meeting plays.
    if (!mixed) mixed = audio::find_folder_audio_file(folder);
    if (!mixed) return std::unexpected(lookup_message(language, "speakers.noRecording"));
    input = *mixed;
    channel = SourceChannel::mixed;
  }
  // The working copy is named for this process: one an analysis cut short by a crash or a quit
  // left behind (hundreds of megabytes for a long meeting) is removed at the next analysis,
  // while another program's copy in use stays.
  platform::remove_stale_temporary_files(scratch_folder);
  fs::path output = platform::working_file_path(scratch_folder, "diar", "wav");
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::unexpected(lookup_message(language, "speakers.noFfmpeg"));
  // The track the import decoded, whose lines the analysis places: FFmpeg by itself takes the one
  // the file marks as its default, which in a file of several sound tracks may be another.
  const auto track = audio::decoded_track_index(input);
  auto ran = platform::run_process({.program = *ffmpeg, .arguments = build_channel_extract_args(channel, input, output, track)});
  // A program that could not be started gets its own message. Every other bad ending, such as a
  // failing exit status, falls through to the conversion error below.
  if (!ran && ran.error().kind == platform::RunFailure::spawn)
    return std::unexpected(lookup_message(language, "speakers.ffmpegNotRun", {{"error", ran.error().message}}));
  // A success status alone is not enough: the file must be there too, since the helper is given
  // its path next.
  if (ran && ran->status.success() && is_existing_file(output)) return PreparedAnalysisAudio{output, channel};
  // The caller learns the path on success alone and could not clean up after a failure, so a
  // half-written output is removed here.
  std::error_code ignored;
  fs::remove(output, ignored);
  return std::unexpected(lookup_message(language, "speakers.convertFailed",
                                        {{"error", audio::ffmpeg_error_text(ran ? ran->err : ran.error().err)}}));
}

// ---- the helper wait ----

AnalysisFailure helper_failure(InterfaceLanguage language, const sherpa::HelperError& error) {
  // Each returned text becomes an `AnalysisFailure` through its implicit constructor, with
  // `cancelled` left false.
  if (error.code == "helper_crashed") return lookup_message(language, "speakers.helperCrashed");
  if (error.code == "cancelled") return AnalysisFailure::cancellation();
  return error.message;
}

// Ten minutes of audio are 19,200,000 bytes, so 600 s; times 1.5 is 900 s, plus the base 300 s
// gives 20 minutes. If the size cannot be read, the base alone is the limit. The WAV header is
// counted as sound, which hardly matters.
std::chrono::milliseconds helper_time_limit(const fs::path& audio, const AnalysisLimits& limits) {
  std::error_code error;
  auto size = fs::file_size(audio, error);
  double seconds = error ? 0.0 : static_cast<double>(size) / 32000.0;
  return limits.base + std::chrono::milliseconds(static_cast<std::int64_t>(seconds * limits.seconds_per_audio_second * 1000));
}

namespace {

void emit_progress(App& app, const std::string& meeting_id, const std::string& stage, float fraction) {
  app.events().emit<"diarization-progress">(
      DiarizationProgress{meeting_id, stage, finite_or_none(static_cast<double>(fraction))});
}

// The reply under its time limit, forwarding progress meanwhile; the forwarding goes on until the
// helper closes the progress channel, at most the grace after the limit.
std::expected<Json, AnalysisFailure> wait_for_helper_reply(const AnalysisServices& services, const std::string& request_id,
                                                       sherpa::ReplyReceiver& reply,
                                                       Receiver<sherpa::HelperProgress>& progress,
                                                       std::chrono::milliseconds limit, const std::string& meeting_id) {
  using clock = std::chrono::steady_clock;
  // A steady clock, so that setting the system time neither cuts the wait short nor stretches it.
  auto deadline = clock::now() + limit;
  // Counted from the deadline, not from the reply: after an early reply the forwarding may still
  // go on this long if the channel stays open.
  auto forwarding_end = deadline + services.limits.progress_grace;
  // Empties the channel without waiting, so the reply is looked at without delay.
  auto forward_pending = [&] {
    while (auto message = progress.try_recv()) emit_progress(services.app, meeting_id, message->stage, message->fraction);
  };
  std::optional<std::expected<Json, AnalysisFailure>> outcome;
  while (!outcome) {
    forward_pending();
    // The short wait sets the loop's pace: progress is passed on about every 50 ms. The reply is
    // looked at before the clock, so an answer that arrives in the last pass still wins over the
    // time limit.
    if (auto answer = reply.recv_for(std::chrono::milliseconds(50))) {
      // One star reaches the helper's result or error, two reach the JSON itself.
      if (*answer) outcome = std::move(**answer);
      else outcome = std::unexpected(helper_failure(interface_language(services.app), answer->error()));
    } else if (reply.closed()) {
      // The channel closed with no reply in it, so none can come; this is told as a crash instead
      // of waiting for the deadline.
      outcome = std::unexpected(helper_failure(interface_language(services.app), sherpa::helper_crashed_error()));
    } else if (clock::now() >= deadline) {
      // The helper is told to stop, as nobody will read its reply any more. The outcome is an
      // ordinary failure here; `run_diarization_job` decides whether it counts as a cancellation.
      services.sherpa->cancel_speech_helper_job(request_id);
      outcome = std::unexpected(app_text(services.app, timed_out_key));
    }
  }
  // Runs after every outcome, failures included, so the last progress messages are sent before the
  // job's end event.
  while (!progress.closed() && clock::now() < forwarding_end) {
    if (auto message = progress.recv_for(std::chrono::milliseconds(50)))
      emit_progress(services.app, meeting_id, message->stage, message->fraction);
  }
  return *outcome;
}

bool cancel_requested(DiarizationState& state) {
  // The flag is set from outside this job, so it is read under the mutex. With no current job the
  // answer is false.
  std::lock_guard lock(state.job_mutex);
  return state.current_job && state.current_job->cancel_requested;
}

}  // namespace

std::expected<RunSummary, AnalysisFailure> run_speaker_analysis(const AnalysisServices& services,
                                                                const PipelineInput& input) {
  // Catches a stop asked for while the audio was being prepared, before any helper work is
  // started.
  if (cancel_requested(*services.state)) return std::unexpected(AnalysisFailure::cancellation());
  auto folder = services.app.data_dir();
  auto settings = load_diarization_settings(folder ? std::optional<fs::path>(*folder) : std::nullopt);
  auto plan = cpu_analysis_plan(interface_language(services.app), analysis_threads(settings));
  auto analysis_start = std::chrono::steady_clock::now();
  Json params = build_diarize_params(input.audio.path, input.segmentation_model, input.embedding_model, plan);
  auto [progress_sender, progress_receiver] = make_channel<sherpa::HelperProgress>();
  auto sent = services.sherpa->submit_speech_helper_job("diarize", params, std::move(progress_sender));
  if (!sent) return std::unexpected(helper_failure(interface_language(services.app), sent.error()));
  auto& [request_id, reply] = *sent;
  // A stop may arrive before the helper's request has an id. Storing the id and reading the flag
  // under one lock closes that gap: an earlier stop is seen here, a later one can find the id.
  bool cancel_now = false;
  {
    std::lock_guard lock(services.state->job_mutex);
    if (services.state->current_job) {
      services.state->current_job->request_id = request_id;
      cancel_now = services.state->current_job->cancel_requested;
    }
  }
  // Called after the lock is released, so `job_mutex` is not held during a call into the helper's
  // manager. The wait below still runs and collects the reply to the cancellation.
  if (cancel_now) services.sherpa->cancel_speech_helper_job(request_id);
  auto limit = helper_time_limit(input.audio.path, services.limits);
  auto result = TRY(wait_for_helper_reply(services, request_id, reply, progress_receiver, limit, input.meeting_id));
  auto parsed = TRY(parse_diarization_reply(interface_language(services.app), result));

  // Folding works on the turns together with the cluster centroids. The folded ids are then taken
  // out of the cluster list too, before storing, so that no cluster is saved that was merged away.
  std::vector<ClusterCentroid> centroids;
  for (const auto& cluster : parsed.clusters) centroids.push_back({cluster.id, cluster.centroid});
  auto folded = fold_short_clusters(parsed.turns, centroids);
  remove_folded_clusters(parsed.clusters, folded);

  // A reply without the key gives null in the saved parameters; the key is tested first so that
  // its absence is no error.
  auto member = [&](const char* key) { return result.contains(key) ? result[key] : Json(nullptr); };
  // Two starting points are used: `analysis_ms` counts from the helper request's preparation,
  // `duration_ms` from the job's start, so the latter includes reading the facts and converting
  // the audio.
  auto elapsed_ms = [](auto since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
  };
  // `expected` always has two places: a minimum of 2 with no maximum is written as [2, null].
  Json run_params{{"analysis_ms", elapsed_ms(analysis_start)},
                  {"device", plan.label},
                  {"expected", Json::array({input.expected_min ? Json(*input.expected_min) : Json(nullptr),
                                            input.expected_max ? Json(*input.expected_max) : Json(nullptr)})},
                  {"passes", member("passes")},
                  {"provider", plan.provider},
                  {"threads", plan.threads},
                  {"timing_ms", member("timing_ms")}};
  // The turns and clusters are moved out, so `parsed` must not be read for them after this.
  DiarizationRunData data{.meeting_id = input.meeting_id,
                          .source_channel = std::string(source_channel_name(input.audio.channel)),
                          .params_json = write_json(run_params),
                          .turns = std::move(parsed.turns),
                          .clusters = std::move(parsed.clusters),
                          .duration_ms = elapsed_ms(input.job_start)};
  // A failed store returns here, so no usage is recorded and no voices are matched for a result
  // that was not kept.
  auto stored = TRY(store_diarization_result(interface_language(services.app), *services.pool, data, [&] { database::resume_index_build(services.app); }));
  RunSummary summary = std::move(stored);
  summary.count_mismatch = count_mismatch(summary.num_clusters, input.expected_min, input.expected_max);
  summary.device = plan.label;
  summary.device_note = plan.note;
  summary.analysis_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - analysis_start).count();
  usage::record_llm_usage(
      usage::usage_book(services.app).get(),
      {.task = "diarization",
       .busy = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - analysis_start)});
  // Must follow the store: it is given just the pool and the meeting, not the clusters. A failure
  // becomes a warning in the summary, because the analysis itself is already saved.
  if (auto matched = apply_voiceprint_matching(interface_language(services.app), *services.pool, input.meeting_id)) {
    summary.auto_named = matched->auto_named;
    summary.suggested = matched->suggested;
  } else {
    summary.match_warning = matched.error();
  }
  return summary;
}

namespace {

struct MeetingAnalysisFacts {
  // Not optional, unlike its neighbours: a meeting without a folder is turned away while loading.
  std::string folder_path;
  std::optional<std::string> meeting_mode;
  std::optional<std::int64_t> expected_min, expected_max;
};

std::expected<MeetingAnalysisFacts, std::string> load_meeting_analysis_facts(InterfaceLanguage language,
                                                                             database::ConnectionPool& pool,
                                                                             const std::string& meeting_id) {
  try {
    // Local to this short lookup, so the job does not hold the connection through the long
    // conversion and analysis.
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT folder_path, meeting_mode, expected_speakers_min, expected_speakers_max FROM meetings WHERE id = ?",
        meeting_id);
    // No row and a row with a null folder are told apart: the first means an unknown meeting, the
    // second one whose recording was not kept.
    if (!row.step()) return std::unexpected(lookup_message(language, "meeting.notFound"));
    auto folder = row.get<std::optional<std::string>>(0);
    if (!folder) return std::unexpected(lookup_message(language, "speakers.noRecordingKept"));
    return MeetingAnalysisFacts{*folder, row.get<std::optional<std::string>>(1),
                                row.get<std::optional<std::int64_t>>(2), row.get<std::optional<std::int64_t>>(3)};
  } catch (const database::DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

std::expected<RunSummary, AnalysisFailure> run_job_steps(const AnalysisServices& services, const std::string& meeting_id) {
  auto job_start = std::chrono::steady_clock::now();
  auto language = interface_language(services.app);
  // The quick checks come first: an unknown meeting or a missing model ends the job before any
  // audio is converted.
  auto facts = TRY(load_meeting_analysis_facts(language, *services.pool, meeting_id));
  auto root = models::current_models_root(services.app);
  if (!root) return std::unexpected(lookup_message(language, "models.noFolder"));
  auto models = TRY(resolve_speaker_model_paths(language, *root));
  // The conversion gives no progress of its own, so this one event at 0 marks the stage until the
  // helper reports.
  emit_progress(services.app, meeting_id, "audio", 0.0f);
  std::expected<PreparedAnalysisAudio, std::string> audio;
  try {
    // The captured values are worked out here, before the blocking work begins, and are copied
    // into the lambda, which does not touch the app itself.
    audio = services.app.runtime().run_blocking(
        [language, ffmpeg = audio::ffmpeg_location(services.app), rc = is_release_candidate(services.app.config()),
         folder = facts.folder_path, mode = facts.meeting_mode] {
          return prepare_analysis_audio(language, *ffmpeg, audio::list_recording_root_candidates(rc), folder, mode);
        });
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!audio) return std::unexpected(audio.error());
  // Kept in a variable instead of going through TRY, so that the working WAV is removed after a
  // returned failure as well as after success.
  auto result = run_speaker_analysis(services, {.meeting_id = meeting_id,
                                                .audio = *audio,
                                                .segmentation_model = models.first,
                                                .embedding_model = models.second,
                                                .expected_min = facts.expected_min,
                                                .expected_max = facts.expected_max,
                                                .job_start = job_start});
  std::error_code ignored;
  fs::remove(audio->path, ignored);
  return result;
}

}  // namespace

std::expected<RunSummary, std::string> run_diarization_job(const AnalysisServices& services,
                                                           const std::string& meeting_id) {
  std::expected<RunSummary, AnalysisFailure> result;
  // An exception let through here would skip `finish_job`, leave the slot taken and send no end
  // event.
  try {
    result = run_job_steps(services, meeting_id);
  } catch (const std::exception& error) {
    result = std::unexpected(std::string(error.what()));
  }
  // Read before the slot is freed: a stop the helper ignored until the time limit is still a stop.
  bool cancelled = !result && (result.error().cancelled || cancel_requested(*services.state));
  // Freed before the events go out, so a listener that starts another analysis on hearing the end
  // does not find this job in the way.
  finish_job(*services.state);
  // A result wins over a late stop: if the user asks to stop once the analysis has succeeded, the
  // job still ends as complete.
  if (result) {
    services.app.events().emit<"diarization-complete">(DiarizationComplete{meeting_id, *result});
    // Speakers named after a known voice, or names the new speakers could not keep, change the
    // people that every open window shows.
    if (result->auto_named > 0 || !result->dropped_names.empty())
      services.app.events().emit<"people-changed">(PeopleChange{});
    return *result;
  }
  // A cancellation's own message is empty, so its text is looked up now. This also replaces the
  // time limit's text when a stop had been asked for.
  std::string text = cancelled ? app_text(services.app, cancelled_key) : result.error().message;
  services.app.events().emit<"diarization-failed">(
      DiarizationFailed{meeting_id, cancelled ? "cancelled" : "error", text});
  return std::unexpected(text);
}

}  // namespace tovrinax::speakers

/*
 * Offers the speaker commands to the interface: analysis runs, settings, model downloads, naming
 * and the voiceprint library. Manual runs, automatic runs and cancelling meet in DiarizationState,
 * which keeps the one current job under job_mutex and the waiting automatic runs under
 * pending_mutex. An automatic run first waits out the recording and the growing transcript, then
 * competes for the job slot like a manual one. Slow work goes through run_blocking, a failed
 * result becomes a CommandError, and commands that change people announce it only after their
 * write succeeded. register_speakers enters the handlers in the command table at startup.
 */
#include "speakers/register.hpp"

#include "audio/decode/decoder.hpp"
#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/recording_preferences.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "models/models_path.hpp"
#include "net/http_client.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "speakers/analysis_job.hpp"
#include "speakers/analysis_store.hpp"
#include "speakers/voiceprints.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <thread>

namespace tovrinax::speakers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view register_log = "app_lib::speakers::commands";

std::shared_ptr<database::ConnectionPool> pool_of(CommandContext& ctx) {
  return ctx.state<database::AppState>("state")->db_manager->pool();
}

AnalysisServices services_of(CommandContext& ctx) {
  return AnalysisServices{ctx.app(), pool_of(ctx), ctx.state<sherpa::SherpaManager>("sherpa"),
                          ctx.state<DiarizationState>("diar"), {}};
}

// ---- starting, following and undoing an analysis ----

constexpr int AUTO_RUN_RECORDING_POLL_SECONDS = 5;
// 8641 polls of 5 s make 43205 s, so an automatic run outwaits a recording of a little over 12
// hours before it gives up.
constexpr int AUTO_RUN_RECORDING_MAX_POLLS = 8641;
constexpr int SETTLE_POLL_SECONDS = 3;
// Two unchanged counts in a row, 3 s apart, mean that the transcript has stood still for about 6
// s.
constexpr int SETTLE_STABLE_ROUNDS = 2;
constexpr int SETTLE_MAX_SECONDS = 600;
constexpr int AUTO_RUN_START_RETRY_SECONDS = 2;
// 900 attempts 2 s apart give a taken job slot or a renewed recording about 30 minutes to clear.
constexpr int AUTO_RUN_START_MAX_ATTEMPTS = 900;

// Looks up and erases under one lock, so of two callers only one gets the entry. Firing is left to
// the caller: a manual run and a cancel do it, the guard does not. Copies of a stop_source share
// one stop state, so firing the one returned here reaches the run that waits on its own copy.
std::optional<std::stop_source> take_pending_auto_run(DiarizationState& state, const std::string& meeting_id) {
  std::lock_guard lock(state.pending_mutex);
  auto found = state.pending_auto_runs.find(meeting_id);
  if (found == state.pending_auto_runs.end()) return std::nullopt;
  auto token = std::move(found->second);
  state.pending_auto_runs.erase(found);
  return token;
}

// Returns a copy of the id made under the lock, so that the caller keeps nothing that points into
// a job which may end at any time.
std::optional<std::string> current_meeting(DiarizationState& state) {
  std::lock_guard lock(state.job_mutex);
  if (!state.current_job) return std::nullopt;
  return state.current_job->meeting_id;
}

// False when the token fired before the time was up.
bool sleep_unless_cancelled(std::stop_token token, int seconds) {
  // Both are local and nobody notifies them: the wait ends by the token or by the time. The
  // predicate that stays false keeps a spurious wake-up from cutting the sleep short.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  (void)woken.wait_for(lock, token, std::chrono::seconds(seconds), [] { return false; });
  // The wait itself yields false in either case because of that predicate, so the token has to be
  // asked which one it was.
  return !token.stop_requested();
}

std::int64_t count_meeting_lines(database::ConnectionPool& pool, const std::string& meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?", meeting_id);
    row.step();
    return row.get<std::int64_t>(0);
  } catch (const database::DatabaseError&) {
    // A database error reads as no lines. If it lasts, the transcript settles at 0 and the
    // automatic run ends quietly without an analysis.
    return 0;
  }
}

// Returns the line count once it has stayed equal for two polls, or the last one seen when ten
// minutes are over; none means only that the wait was cancelled. With counts of 10, 12, 12 and 12
// the change to 12 restarts the rounds, and 12 is returned after 9 s.
std::optional<std::int64_t> wait_for_transcript_to_settle(database::ConnectionPool& pool, const std::string& meeting_id,
                                                          std::stop_token token) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  auto start = std::chrono::steady_clock::now();
  auto last = count_meeting_lines(pool, meeting_id);
  int rounds = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(SETTLE_MAX_SECONDS)) return last;
    if (!sleep_unless_cancelled(token, SETTLE_POLL_SECONDS)) return std::nullopt;
    auto count = count_meeting_lines(pool, meeting_id);
    if (count == last) {
      if (++rounds >= SETTLE_STABLE_ROUNDS) return last;
    } else {
      last = count;
      rounds = 0;
    }
  }
}

// Gives the origins that can be analysed in this meeting mode as the inside of an SQL IN list,
// such as 'system','unknown'. The keys are literals of this function, so no outside text enters
// the statement. With none of them the list is empty, which SQLite takes as matching nothing, and
// the automatic run then counts 0 lines.
std::string diarizable_keys_sql_list(const std::optional<std::string>& meeting_mode) {
  std::string list;
  for (const char* key : {"system", "mic:unknown", "unknown"})
    if (is_diarizable_origin(meeting_mode, key)) list.append(list.empty() ? "" : ",").append(fmt::format("'{}'", key));
  return list;
}

RunSummary diarization_run(CommandContext& ctx, Arg<"meetingId", std::string> meeting) {
  const std::string& meeting_id = *meeting;
  auto services = services_of(ctx);
  // A manual run replaces the waiting automatic one. Left waiting, that one would find the slot
  // free after this job and analyse the meeting a second time, since it looks for earlier runs
  // only at its start.
  if (auto waiting = take_pending_auto_run(*services.state, meeting_id)) waiting->request_stop();
  // This claims the slot as well as testing it, so there is no gap between the two in which
  // another run could start. After a refusal the running meeting only decides which text the user
  // reads.
  if (!try_begin_job(*services.state, meeting_id)) {
    auto running = current_meeting(*services.state);
    throw CommandError(app_text(ctx.app(), running == meeting_id ? "speakers.busyHere" : "speakers.busyElsewhere"));
  }
  return or_fail(run_diarization_job(services, meeting_id));
}

// Removes the meeting's waiting entry on every way out, without firing it.
struct PendingAutoRunGuard {
  // A reference, so the state has to outlive the guard. In diarization_auto_run the services that
  // hold it are declared earlier and therefore destroyed later.
  DiarizationState& state;
  std::string meeting_id;
  ~PendingAutoRunGuard() { (void)take_pending_auto_run(state, meeting_id); }
};

// Returns true only after an analysis has run to its end. The ordinary reasons not to start, such
// as the preference being off, an earlier run, a cancel, no usable lines or no models, give false
// without an error. Unreadable preferences, a failing count and a failed analysis are thrown. The
// call stays open during the whole wait, which can last for hours.
bool diarization_auto_run(CommandContext& ctx, Arg<"meetingId", std::string> meeting) {
  const std::string& meeting_id = *meeting;
  auto services = services_of(ctx);
  auto preferences = or_fail(audio::load_recording_preferences(ctx.app()));
  if (!preferences.auto_diarize) return false;
  // Unlike count_meeting_lines this throws on a database error, so a failed query is not mistaken
  // for a meeting without runs or lines.
  auto count_of = [&](const std::string& sql, auto... args) {
    try {
      auto connection = services.pool->acquire();
      auto row = connection->query(sql, args...);
      row.step();
      return row.template get<std::int64_t>(0);
    } catch (const database::DatabaseError& error) {
      throw CommandError(error.what());
    }
  };
  if (count_of("SELECT COUNT(*) FROM diarization_runs WHERE meeting_id = ?", meeting_id) > 0) return false;
  if (current_meeting(*services.state) == meeting_id) return false;
  // The map gets a copy that shares this source's stop state, which is how a cancel or a manual
  // run reaches the waits below.
  std::stop_source token;
  {
    // Test and insertion share one lock, so two windows asking for the same meeting cannot both
    // start waiting. The block ends before the waits, because holding the lock through them would
    // block every cancel.
    std::lock_guard lock(services.state->pending_mutex);
    if (services.state->pending_auto_runs.count(meeting_id)) return false;
    services.state->pending_auto_runs.emplace(meeting_id, token);
  }
  // Made only after the insertion: the return just above finds another call's entry, and a guard
  // already in place would remove it.
  PendingAutoRunGuard guard{*services.state, meeting_id};
  for (int polls = 0; audio::is_recording(services.app); ++polls) {
    if (polls >= AUTO_RUN_RECORDING_MAX_POLLS) return false;
    if (!sleep_unless_cancelled(token.get_token(), AUTO_RUN_RECORDING_POLL_SECONDS)) return false;
  }
  auto settled = wait_for_transcript_to_settle(*services.pool, meeting_id, token.get_token());
  // None is a cancelled wait and 0 an empty transcript; neither leaves anything to analyse.
  if (!settled || *settled == 0) return false;
  std::optional<std::string> mode;
  try {
    auto connection = services.pool->acquire();
    auto row = connection->query("SELECT folder_path, meeting_mode FROM meetings WHERE id = ?", meeting_id);
    // A meeting deleted during the wait has no row, and one without a folder is passed over as
    // well.
    if (!row.step() || !row.get<std::optional<std::string>>(0)) return false;
    mode = row.get<std::optional<std::string>>(1);
  } catch (const database::DatabaseError&) {
    return false;
  }
  // Counts the lines that can receive a speaker: they need a start time to be matched with the
  // turns, and an origin that is open to analysis. Older or plain rows without speaker_origin are
  // judged by their speaker column.
  auto lines = count_of(fmt::format("SELECT COUNT(*) FROM transcripts WHERE meeting_id = ? AND audio_start_time IS NOT "
                                    "NULL AND COALESCE(speaker_origin, speaker) IN ({})",
                                    diarizable_keys_sql_list(mode)),
                        meeting_id);
  auto root = models::current_models_root(services.app);
  if (!root || !resolve_speaker_model_paths(interface_language(services.app), *root) || lines == 0) return false;
  // Checked before the job slot is claimed, so a helper that is not there does not keep other
  // meetings from being analysed.
  if (!services.sherpa->ensure_speech_helper().available) return false;
  for (int attempt = 0;; ++attempt) {
    // The database and model checks above do not look at the token, so a cancel that came during
    // them is noticed here.
    if (token.stop_requested()) return false;
    // The recording is tested first and short-circuits the claim. The other way round, a new
    // recording would leave the slot claimed with no job running in it.
    if (!audio::is_recording(services.app) && try_begin_job(*services.state, meeting_id)) break;
    if (attempt + 1 >= AUTO_RUN_START_MAX_ATTEMPTS) {
      (void)sleep_unless_cancelled(token.get_token(), AUTO_RUN_START_RETRY_SECONDS);
      return false;
    }
    if (!sleep_unless_cancelled(token.get_token(), AUTO_RUN_START_RETRY_SECONDS)) return false;
  }
  (void)take_pending_auto_run(*services.state, meeting_id);
  // The waiting entry has been taken out before this call, so a cancel now reaches the current
  // job. Were it still there, diarization_cancel would take it, fire a token that nobody reads any
  // more and report success.
  or_fail(run_diarization_job(services, meeting_id));
  return true;
}

// The meeting whose speakers are being analysed, none when no analysis runs.
std::optional<std::string> diarization_status(CommandContext& ctx) {
  return current_meeting(*ctx.state<DiarizationState>("diar"));
}

// Tries the two stages of an analysis in turn: a run that still waits is stopped by its token, one
// that has the slot by its flag and, if it has one, its helper request. False means that neither
// belongs to this meeting, and another meeting's job is left alone.
bool diarization_cancel(CommandContext& ctx, Arg<"meetingId", std::string> meeting) {
  const std::string& meeting_id = *meeting;
  auto state = ctx.state<DiarizationState>("diar");
  auto sherpa = ctx.state<sherpa::SherpaManager>("sherpa");
  if (auto waiting = take_pending_auto_run(*state, meeting_id)) {
    waiting->request_stop();
    return true;
  }
  std::optional<std::string> request_id;
  {
    std::lock_guard lock(state->job_mutex);
    if (!state->current_job || state->current_job->meeting_id != meeting_id) return false;
    // The flag is set even when no request id exists yet; the helper has nothing to cancel then,
    // and the flag alone carries the wish.
    state->current_job->cancel_requested = true;
    request_id = state->current_job->request_id;
  }
  // Called with the copied id after the lock is released, so job_mutex is not held while the
  // helper is dealt with.
  if (request_id) sherpa->cancel_speech_helper_job(*request_id);
  return true;
}

// The people are made of the voiceprints and the speakers' names: every open window's people page
// and meeting speakers read them again, or they would go on showing a renamed or merged person by
// the old name, and miss a speaker named or a voice enrolled in another window.
void tell_people_changed(CommandContext& ctx, PeopleChange change = {}) {
  ctx.app().events().emit<"people-changed">(std::move(change));
}

void diarization_reset(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = pool_of(ctx);
  // The lambda captures locals by reference, which holds because the call hands back the result
  // before this frame goes on. A failure throws here, so no change is announced for it.
  or_fail(ctx.app().runtime().run_blocking(
      [&] { return reset_diarization(*pool, *meeting_id, [&] { database::resume_index_build(ctx.app()); }); }));
  // The analysis's speakers go with their names and the samples they gave: the people change.
  tell_people_changed(ctx);
}

// ---- settings ----

std::optional<fs::path> config_folder(App& app) {
  // Drops the reason why there is no folder: reading then falls back to the default settings.
  // Saving asks data_dir itself, because there the user has to see the error.
  auto folder = app.data_dir();
  return folder ? std::optional<fs::path>(*folder) : std::nullopt;
}

DiarizationSettings diarization_get_settings(CommandContext& ctx) {
  return load_diarization_settings(config_folder(ctx.app()));
}

void diarization_set_settings(CommandContext& ctx, Arg<"settings", DiarizationSettings> settings) {
  auto folder = ctx.app().data_dir();
  if (!folder) throw CommandError(folder.error());
  or_fail(save_diarization_settings(*folder, *settings));
}

AnalysisPlan diarization_exec_preview(CommandContext& ctx) {
  return cpu_analysis_plan(interface_language(ctx.app()), analysis_threads(load_diarization_settings(config_folder(ctx.app()))));
}

// ---- speaker models ----

// The one download of the speaker models that may run, in the App.
struct SpeakerModelDownload {
  std::atomic<bool> active{false};
};

// The models folder (none while no folder can be used), its speaker models, whether the speech
// helper that runs them is there, and the model the voiceprints are made with.
struct SpeakerModelsState {
  // None and an empty model list go together: without a folder no model is looked for.
  std::optional<std::string> models_root;
  std::vector<SpeakerModelStatus> models;
  bool helper_available = false;
  std::string active_model;
};
// The quoted names are the keys under which the fields travel, so renaming a member leaves the
// interface untouched while changing a key does not.
constexpr auto record_layout(std::type_identity<SpeakerModelsState>) {
  using S = SpeakerModelsState;
  return record<S>("SpeakerModelsState", field<&S::models_root>("modelsRoot"), field<&S::models>("models"),
                   field<&S::helper_available>("helperAvailable"), field<&S::active_model>("activeModel"));
}

SpeakerModelsState diarization_models_status(CommandContext& ctx) {
  auto root = models::current_models_root(ctx.app());
  return {.models_root = root ? std::optional(root->string()) : std::nullopt,
          .models = root ? speaker_model_statuses(*root) : std::vector<SpeakerModelStatus>{},
          .helper_available = sherpa::find_speech_helper_exe().has_value(),
          .active_model = std::string(EMBEDDING_MODEL_ID)};
}

void diarization_download_models(CommandContext& ctx) {
  auto root = models::current_models_root(ctx.app());
  if (!root) throw CommandError(app_text(ctx.app(), "models.noFolder"));
  auto download = ctx.app().state().get_or_make<SpeakerModelDownload>();
  // exchange sets the flag and returns its old value in one step, so of two simultaneous calls
  // exactly one sees false and goes on.
  if (download->active.exchange(true)) throw CommandError(app_text(ctx.app(), "download.busy"));
  // Declared after the refusal above, so a refused call does not clear the flag of the download
  // that is running. As a destructor it also runs when a failed model throws out of the loop.
  struct Clear {
    SpeakerModelDownload& download;
    ~Clear() { download.active = false; }
  } clear{*download};
  for (const auto& spec : SPEAKER_MODELS) {
    auto progress = [&app = ctx.app(), id = spec.id](std::uint64_t downloaded, std::uint64_t total) {
      app.events().emit<"diarization-model-download">(SpeakerModelBytes{std::string(id), downloaded, total});
    };
    // The result is an error text, so having a value means failure. The first one ends the loop,
    // and the models after it are not tried.
    auto failed = ctx.app().runtime().run_blocking([&] {
      return download_speaker_model(interface_language(ctx.app()), net::net_mode(ctx.app()), spec, *root, progress);
    });
    if (failed) throw CommandError(*failed);
  }
}

// ---- naming, the library and enrolment ----

VoiceprintLearnResult speaker_rename_learn(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id,
                                           Arg<"speakerKey", std::string> speaker_key,
                                           Arg<"voiceprintId", std::optional<std::string>> voiceprint_id,
                                           Arg<"displayName", std::string> display_name,
                                           Arg<"force", std::optional<bool>> force) {
  // The arguments are moved into a request that this frame owns, and the blocking work reads it by
  // reference. A missing force counts as false.
  LearnRequest request{.meeting_id = *std::move(meeting_id),
                       .speaker_key = *std::move(speaker_key),
                       .voiceprint_id = *std::move(voiceprint_id),
                       .display_name = *std::move(display_name),
                       .force = force->value_or(false)};
  auto pool = pool_of(ctx);
  auto learned = or_fail(ctx.app().runtime().run_blocking([&] { return learn_speaker_name(interface_language(ctx.app()), *pool, request); }));
  tell_people_changed(ctx);
  return learned;
}

void speaker_reject_suggestion(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id,
                               Arg<"speakerKey", std::string> speaker_key) {
  auto pool = pool_of(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return reject_speaker_suggestion(*pool, *meeting_id, *speaker_key); }));
}

std::vector<VoiceprintListEntry> voiceprint_list(CommandContext& ctx) {
  auto pool = pool_of(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return list_voiceprints(*pool, EMBEDDING_MODEL_ID); }));
}

void voiceprint_rename(CommandContext& ctx, Arg<"id", std::string> id, Arg<"name", std::string> name) {
  auto pool = pool_of(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return rename_voiceprint_person(interface_language(ctx.app()), *pool, *id, *name); }));
  tell_people_changed(ctx);
}

void voiceprint_merge(CommandContext& ctx, Arg<"fromId", std::string> from, Arg<"intoId", std::string> into) {
  auto pool = pool_of(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return merge_voiceprints(interface_language(ctx.app()), *pool, *from, *into); }));
  // The person of the voiceprint merged away goes on under the other's.
  tell_people_changed(ctx, {.moved = {{fmt::format("vp:{}", *from), fmt::format("vp:{}", *into)}}});
}

void voiceprint_delete(CommandContext& ctx, Arg<"id", std::string> id) {
  auto pool = pool_of(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return delete_voiceprint_cascade(*pool, *id); }));
  tell_people_changed(ctx);
}

void voiceprint_clear(CommandContext& ctx) {
  auto pool = pool_of(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return clear_voiceprint_library(*pool); }));
  tell_people_changed(ctx);
}

// The least speech, as the helper counts it, that a sample must hold: 5.0 s is taken, 4.9 s
// refused.
constexpr double ENROLL_MIN_SECONDS = 5.0;

// Converts the sample to WAV, has the helper make an embedding of it, checks that there was enough
// speech and stores it. Expected failures are returned as text instead of thrown, so that
// voiceprint_enroll gets to delete its temporary files before it reports them.
std::expected<VoiceprintLearnResult, std::string> enroll_from_audio(CommandContext& ctx, const fs::path& input,
                                                                     const fs::path& converted,
                                                                     const std::optional<std::string>& voiceprint_id,
                                                                     const std::string& name) {
  std::expected<void, std::string> conversion;
  try {
    auto ffmpeg = audio::ffmpeg_location(ctx.app());
    // The sound track that an import of the file would hear, as the meeting's lines and clips do.
    conversion = ctx.app().runtime().run_blocking([&] {
      return audio::convert_to_wav_excerpt(interface_language(ctx.app()), *ffmpeg, input, converted,
                                           audio::decoded_track_index(input));
    });
  } catch (const std::exception& error) {
    return std::unexpected(app_text(ctx.app(), "speakers.convertJobFailed", {{"error", error.what()}}));
  }
  // The conversion can fail in two ways: the catch above takes what was thrown, this the failure
  // that was returned.
  if (!conversion) return std::unexpected(conversion.error());
  auto root = models::current_models_root(ctx.app());
  if (!root) return std::unexpected(app_text(ctx.app(), "models.noFolder"));
  auto models = TRY(resolve_speaker_model_paths(interface_language(ctx.app()), *root));
  // The groups hold a single group with a single pair, which is why only the first embedding of
  // the reply is read below.
  Json params{{"audio", converted.string()},
              {"embedding_model", models.second.string()},
              {"groups", Json::array({Json::array({Json::array({0.0, 60.0})})})},
              {"provider", "cpu"}};
  auto sherpa = ctx.state<sherpa::SherpaManager>("sherpa");
  // A helper that ended reads as such in the interface language, as it does for an analysis.
  auto helper_text = [&](const sherpa::HelperError& error) {
    return helper_failure(interface_language(ctx.app()), error).message;
  };
  auto sent = sherpa->submit_speech_helper_job("embed", params);
  if (!sent) return std::unexpected(helper_text(sent.error()));
  auto reply = sherpa::await_helper_reply(sent->first, sent->second);
  // Noted before the reply is examined, so a job that failed counts as use of the helper too.
  sherpa->touch_helper_last_use();
  if (!reply) return std::unexpected(helper_text(reply.error()));
  const Json& result = *reply;
  const Json* entry = nullptr;
  // The shape is tested from the outside in, since a lookup by key in a const value cannot add a
  // key that is missing. A reply of any other shape leaves entry null and ends as a sample without
  // speech.
  if (result.is_object() && result.contains("embeddings") && result["embeddings"].is_array() &&
      !result["embeddings"].empty())
    entry = &result["embeddings"][0];
  if (!entry || !entry->is_object() || !entry->contains("embedding") || !(*entry)["embedding"].is_array())
    return std::unexpected(app_text(ctx.app(), "speakers.noSpeech"));
  Embedding embedding;
  for (const auto& value : (*entry)["embedding"])
    if (value.is_number()) embedding.push_back(static_cast<float>(value.get<double>()));
  // A reply without a usable time counts as 0 s and is refused as too short just below.
  double seconds = entry->contains("seconds") && (*entry)["seconds"].is_number() ? (*entry)["seconds"].get<double>() : 0.0;
  if (seconds < ENROLL_MIN_SECONDS)
    return std::unexpected(app_text(ctx.app(), "speakers.tooShort",
                                    {{"seconds", decimal_text(interface_language(ctx.app()), seconds, 1)},
                                     {"least", fmt::format("{:.0f}", ENROLL_MIN_SECONDS)}}));
  auto pool = pool_of(ctx);
  return ctx.app().runtime().run_blocking(
      [&] {
        // The embedding is moved out of the enclosing frame, so this lambda can do its work only
        // once.
        return store_enrolled_sample(
            *pool, {.voiceprint_id = voiceprint_id, .name = name, .embedding = std::move(embedding), .seconds = seconds});
      });
}

// Takes either a path or the recorded bytes; with both, the path wins. Only files written here are
// put on the removal list, so a file the user chose by path is left where it is.
VoiceprintLearnResult voiceprint_enroll(CommandContext& ctx, Arg<"name", std::string> given_name,
                                        Arg<"voiceprintId", std::optional<std::string>> voiceprint_id,
                                        Arg<"audioPath", std::optional<std::string>> audio_path,
                                        Arg<"audioBytes", std::optional<std::vector<std::uint8_t>>> audio_bytes,
                                        Arg<"extension", std::optional<std::string>> extension) {
  // Checked first, so a bad name is refused before a file is written or the helper is started.
  auto name = or_fail(validate_display_name(interface_language(ctx.app()), *given_name));
  // Part of both temporary names, which keeps enrolments running at the same time off each other's
  // files.
  auto call = new_uuid_v4();
  auto folder = audio::list_recording_root_candidates(is_release_candidate(ctx.app().config()));
  std::vector<fs::path> removal;
  fs::path input;
  if (*audio_path) {
    input = **audio_path;
  } else if (!*audio_bytes) {
    throw CommandError(app_text(ctx.app(), "speakers.noAudio"));
  } else {
    std::string cleaned;
    // Keeps at most five letters or digits, so no dot or path separator from the caller gets into
    // the file name: ".m4a" becomes "m4a". The cast is needed because isalnum is undefined for
    // negative char values.
    for (char c : extension->value_or("webm"))
      if (std::isalnum(static_cast<unsigned char>(c)) && cleaned.size() < 5) cleaned.push_back(c);
    input = folder / fmt::format("tovrinax-enroll-{}.{}", call, cleaned);
    const auto& bytes = **audio_bytes;
    // A write that fails removes what it had written, so a full disk keeps no piece of the sample.
    auto written = platform::write_file_atomic_errno(
        input, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!platform::stands_in_place(written))
      throw CommandError(logged_errno_failure(interface_language(ctx.app()), register_log,
                                              "Failed to write the voice sample", written.error().error));
    // Whole under its name, the sample is heard, and removed after as any other.
    if (!written) LOG_WARN(register_log, "{}; the voice sample is read all the same", written.error().text);
    removal.push_back(input);
  }
  // The converted file gets a name of its own even when the recording came as WAV.
  fs::path converted = folder / fmt::format("tovrinax-enroll-{}.converted.wav", call);
  // Listed before the conversion starts, so a file left by a failed one is removed too.
  removal.push_back(converted);
  // The result is held back until the files are gone; passing it to or_fail here would throw past
  // the removal.
  auto result = enroll_from_audio(ctx, input, converted, *voiceprint_id, name);
  for (const auto& file : removal) {
    // With an error code, remove does not throw for a file that is missing or locked, and the
    // enrolment's own result stands.
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  auto enrolled = or_fail(std::move(result));
  tell_people_changed(ctx);
  return enrolled;
}

}  // namespace

// The strings are the names the commands are called by, so they must stay in step with the
// callers; the functions behind them can be renamed freely.
void register_speaker_commands(CommandTable& table) {
  table.add("diarization_run", RunMode::task, diarization_run);
  table.add("diarization_auto_run", RunMode::task, diarization_auto_run);
  table.add("diarization_status", RunMode::task, diarization_status);
  table.add("diarization_cancel", RunMode::task, diarization_cancel);
  table.add("diarization_reset", RunMode::task, diarization_reset);
  table.add("diarization_get_settings", RunMode::task, diarization_get_settings);
  table.add("diarization_set_settings", RunMode::task, diarization_set_settings);
  table.add("diarization_exec_preview", RunMode::task, diarization_exec_preview);
  table.add("diarization_models_status", RunMode::task, diarization_models_status);
  table.add("diarization_download_models", RunMode::task, diarization_download_models);
  table.add("speaker_rename_learn", RunMode::task, speaker_rename_learn);
  table.add("speaker_reject_suggestion", RunMode::task, speaker_reject_suggestion);
  table.add("voiceprint_list", RunMode::task, voiceprint_list);
  table.add("voiceprint_rename", RunMode::task, voiceprint_rename);
  table.add("voiceprint_merge", RunMode::task, voiceprint_merge);
  table.add("voiceprint_delete", RunMode::task, voiceprint_delete);
  table.add("voiceprint_clear", RunMode::task, voiceprint_clear);
  table.add("voiceprint_enroll", RunMode::task, voiceprint_enroll);
}

void register_speakers(App& app) { register_speaker_commands(app.commands()); }

}  // namespace tovrinax::speakers

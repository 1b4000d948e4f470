/*
 * Registers the page commands around a meeting's recording parts and listens for audio that is
 * saved late. A command takes its pool on the calling side and does its blocking work inside
 * `run`, which waits for the result and turns refusals and database errors into text for the page.
 * Preparing a continuation leaves a session in the app's shared recording parts state, which the
 * cancel command clears again. Storing a part answers once the rows are written, while the
 * folder's parts list and combined audio are brought up to date in the background. The
 * "recording-saved" listener takes that same follow-up path without a page waiting for it.
 */
#include "meeting_parts/register.hpp"

#include "audio/ffmpeg.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "meeting_parts/continue.hpp"
#include "records/prior_summary.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <cmath>
#include <type_traits>

namespace tovrinax::meeting_parts {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view register_log = "app_lib::meeting_parts";

// Runs blocking work off the task threads; refusals and database errors reach the page as their text.
template <class F>
auto run(CommandContext& ctx, F&& work) {
  // Capturing by reference works because this call hands back the result of `work`, so the
  // caller's locals are still alive while it runs. Only the two exception types below are
  // translated; another one, such as a `CommandError` thrown by `work`, passes through unchanged.
  return ctx.app().runtime().run_blocking([&]() -> std::invoke_result_t<F&> {
    try {
      return work();
    } catch (const PartsError& error) {
      throw CommandError(parts_error_text(interface_language(ctx.app()), error));
    } catch (const database::DatabaseError& error) {
      throw CommandError(error.what());
    }
  });
}

// A length the page reads, null when it is not a number.
std::optional<double> finite(double value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; }

std::vector<audio::RecordingPartRow> parts_list(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = database::command_pool(ctx);
  return run(ctx, [&] {
    // Acquired inside the worker, as waiting for a connection is part of the blocking work; the
    // connection goes back when the lambda ends.
    auto connection = pool->acquire();
    return load_recording_parts(*connection, *meeting_id);
  });
}

ResumeCheck resume_check(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = database::command_pool(ctx);
  auto ffmpeg = audio::ffmpeg_location(ctx.app());
  return run(ctx, [&] {
    return check_resume(*ffmpeg, *pool, *meeting_id, audio::is_recording(ctx.app()), audio::recording_lock_path(ctx.app()));
  });
}

// Where the next recording continues the meeting.
struct ResumeTarget {
  std::string meeting_id;
  std::string title;
  std::uint32_t part_index = 0;
  // Empty when the computed offset is NaN or infinite, so the page has to handle a missing offset.
  std::optional<double> offset_seconds;
  std::string folder;
};

constexpr auto record_layout(std::type_identity<ResumeTarget>) {
  using R = ResumeTarget;
  // The quoted names are what the page reads. They are independent of the C++ member names, so a
  // renamed member must keep its string.
  return record<R>("ResumeTarget", field<&R::meeting_id>("meetingId"), field<&R::title>("title"),
                   field<&R::part_index>("partIndex"), field<&R::offset_seconds>("offsetSeconds"),
                   field<&R::folder>("folder"));
}

ResumeTarget resume_prepare(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id,
                            Arg<"origin", std::optional<std::string>> origin) {
  auto pool = database::command_pool(ctx);
  return run(ctx, [&] {
    auto prepared = prepare_resume(*audio::ffmpeg_location(ctx.app()), *pool, *meeting_id, *origin,
                                   audio::is_recording(ctx.app()), audio::recording_lock_path(ctx.app()));
    // Reached only when `prepare_resume` did not throw, so a refused continuation sets no session.
    // The session is passed without a move because the answer below still reads its part index and
    // offset.
    audio::recording_parts(ctx.app()).set_resume_session(prepared.session, prepared.folder);
    return ResumeTarget{.meeting_id = prepared.meeting_id,
                        .title = prepared.title,
                        .part_index = prepared.session.part_index,
                        .offset_seconds = finite(prepared.session.offset_seconds),
                        .folder = utf8_lossy(prepared.folder.string())};
  });
}

// The stored part; `status` is always "success".
struct AppendedPartAnswer {
  std::string meeting_id;
  std::uint32_t part_index = 0;
  std::string status = "success";
};

constexpr auto record_layout(std::type_identity<AppendedPartAnswer>) {
  using A = AppendedPartAnswer;
  // Unlike `ResumeTarget`, this answer uses snake_case keys, and its record name differs from the
  // struct's.
  return record<A>("AppendedRecordingPart", field<&A::meeting_id>("meeting_id"), field<&A::part_index>("part_index"),
                   field<&A::status>("status"));
}

// The lines arrive as they were recorded; one that does not read refuses the whole part.
AppendedPartAnswer append_part(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id,
                               Arg<"transcripts", std::vector<Json>> transcripts,
                               Arg<"folderPath", std::optional<std::string>> folder_path,
                               Arg<"partIndex", std::uint32_t> part_index, Arg<"offsetSeconds", double> offset_seconds,
                               Arg<"origin", std::optional<std::string>> origin,
                               Arg<"startedAt", std::optional<std::string>> started_at) {
  AppendRequest request{.meeting_id = *std::move(meeting_id),
                        .folder_path = *std::move(folder_path),
                        .part_index = *part_index,
                        .offset_seconds = *offset_seconds,
                        .origin = *std::move(origin),
                        .started_at = *std::move(started_at)};
  // Part 1 is the meeting's own first recording, implicit or seeded, so an appended part starts at
  // 2. Index 0 or 1 is refused before a segment is read or the database is touched.
  if (request.part_index < 2) throw CommandError("part_index must be 2 or more");
  auto pool = database::command_pool(ctx);
  try {
    // Converted before `run`, so a malformed line stops the command with nothing stored. `run`
    // does not translate `RecordError`, hence the catch here.
    for (const auto& element : *transcripts) request.segments.push_back(read_value<TranscriptSegment>(element));
  } catch (const RecordError& error) {
    throw CommandError(fmt::format("Invalid transcript data format: {}", error.what()));
  }
  return run(ctx, [&] {
    auto ffmpeg = audio::ffmpeg_location(ctx.app());
    auto appended = append_recording_part(*ffmpeg, *pool, request);
    // Without a folder there is no metadata or audio to bring in line, and the stored rows are the
    // whole result.
    if (appended.folder) {
      // The folder's parts list and combined audio follow in the background; the part is stored.
      ctx.app().runtime().spawn_blocking([pool, ffmpeg, meeting_id = request.meeting_id, folder = *appended.folder] {
        update_metadata_parts(*pool, meeting_id, folder);
        // The page may already have its success answer by now, so a failed rebuild can only be
        // logged.
        if (auto rebuilt = rebuild_combined_part_audio(*ffmpeg, *pool, meeting_id, folder); !rebuilt)
          LOG_WARN(register_log, "Combined audio rebuild failed: {}", rebuilt.error());
      });
    }
    return AppendedPartAnswer{.meeting_id = request.meeting_id, .part_index = request.part_index};
  });
}

std::vector<PriorSummary> prior_summaries(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = database::command_pool(ctx);
  return run(ctx, [&] {
    auto connection = pool->acquire();
    auto rows = connection->query(
        "SELECT id, reason, source_meeting_id, source_title, summary_json, created_at FROM meeting_prior_summaries "
        "WHERE meeting_id = ? ORDER BY created_at",
        *meeting_id);
    std::vector<PriorSummary> list;
    // Columns are read by position in the order of the SELECT and fill `PriorSummary` in its
    // member order. All six are text, so swapping two of the same type would still compile; change
    // query, indices and struct together. Columns 2 and 3 may be NULL. A meeting without prior
    // summaries gives an empty list.
    while (rows.step())
      list.push_back({rows.get<std::string>(0), rows.get<std::string>(1), rows.get<std::optional<std::string>>(2),
                      rows.get<std::optional<std::string>>(3), rows.get<std::string>(4), rows.get<std::string>(5)});
    return list;
  });
}

}  // namespace

void register_meeting_parts(App& app) {
  auto& table = app.commands();
  using enum RunMode;
  // The names are what the page calls. The handlers run as tasks, which is why those with database
  // work go through `run`.
  table.add("recording_parts_list", task, parts_list);
  table.add("recording_resume_check", task, resume_check);
  table.add("recording_resume_prepare", task, resume_prepare);
  table.add("recording_resume_cancel", task,
            [](CommandContext& ctx) { audio::recording_parts(ctx.app()).cancel_resume_session(); });
  table.add("api_append_recording_part", task, append_part);
  table.add("meeting_prior_summaries", task, prior_summaries);
  // The audio of a continued part that a full disk held reaches the folder after the part was
  // appended without it: the part takes it, and the parts list and combined audio follow.
  app.events().listen<"recording-saved">([&app](const audio::RecordingSaved& saved) {
    // A first part or a recording without a folder needs nothing here: part 1 returns at once,
    // part 2 with a folder goes on.
    if (saved.part_index < 2 || !saved.meeting_folder) return;
    // Folder and part are copied because `saved` is only borrowed from the event, while the work
    // may run after the listener has returned. `app` is held by reference and must outlive the
    // work.
    app.runtime().spawn_blocking([&app, folder = fs::path(*saved.meeting_folder), part = saved.part_index] {
      auto pool = database::library_pool(app);
      if (!pool) return;
      auto ffmpeg = audio::ffmpeg_location(app);
      try {
        auto meeting_id = take_late_part_audio(*ffmpeg, *pool, folder, part);
        // No meeting id means no part took the audio, so the metadata and the combined audio stay
        // as they are.
        if (!meeting_id) return;
        update_metadata_parts(*pool, *meeting_id, folder);
        if (auto rebuilt = rebuild_combined_part_audio(*ffmpeg, *pool, *meeting_id, folder); !rebuilt)
          LOG_WARN(register_log, "Combined audio rebuild failed: {}", rebuilt.error());
      } catch (const database::DatabaseError& error) {
        // No command is waiting for this work, so a database error goes to the log instead of
        // becoming a `CommandError`.
        LOG_WARN(register_log, "The audio that reached part {} of a meeting could not be stored: {}", part, error.what());
      }
    });
  });
}

}  // namespace tovrinax::meeting_parts

#include "cleanup/trash.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "database/meeting_repository.hpp"
#include "database/rows.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/summary_repository.hpp"
#include "platform/secret_store.hpp"
#include "records/event_payloads.hpp"
#include "records/text_basics.hpp"
#include "summary/template_store.hpp"
#include "summary_service/language.hpp"
#include "summary_service/service.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::summary {

namespace {

constexpr std::string_view commands_target = "app_lib::summary::commands";

std::shared_ptr<database::ConnectionPool> pool_of(CommandContext& ctx) {
  return ctx.state<database::AppState>("state")->db_manager->pool();
}

template <class F>
auto blocking(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking(std::forward<F>(work));
}

// "meeting-<uuid>" when the page sent none.
std::string resolve_meeting_id(const std::optional<std::string>& given) {
  return given ? *given : "meeting-" + new_uuid_v4();
}

// The end time as the page reads it: "+00:00" and the fewest fractional digits.
std::optional<std::string> end_text(const std::optional<UtcTime>& time) {
  return time ? std::optional(database::format_time_stamp(*time)) : std::nullopt;
}

std::optional<std::string> start_text(const std::optional<UtcTime>& time) {
  return time ? std::optional(database::format_time_stamp_nanos_z(*time)) : std::nullopt;
}

std::optional<std::string> meeting_title(database::ConnectionPool& pool, std::string_view meeting_id, bool log) {
  try {
    auto details = database::get_meeting_with_transcripts(pool, meeting_id);
    if (log) LOG_INFO(commands_target, "Fetched meeting title for meeting_id: {}", meeting_id);
    return details.title;
  } catch (const database::DatabaseError& error) {
    if (!log) return std::nullopt;
    if (error.kind() == database::ErrorKind::row_not_found) {
      LOG_WARN(commands_target, "Meeting not found for meeting_id: {}", meeting_id);
    } else {
      LOG_ERROR(commands_target, "Failed to fetch meeting title: {}", error.what());
    }
  } catch (const std::exception& error) {
    if (log) LOG_ERROR(commands_target, "Failed to fetch meeting title: {}", error.what());
  }
  return std::nullopt;
}

// A meeting's summary run: "idle" without one, else the run's status, its times, the summary it
// made (as stored: its sections are the model's) and its failure.
struct SummaryRecord {
  std::string status;
  std::optional<std::string> meeting_name;
  std::string meeting_id;
  std::optional<std::string> start;
  std::optional<std::string> end;
  Json data;
  std::optional<std::string> error;
  // Of a run under way in this App: the stage it is in; none otherwise.
  std::optional<SummaryProgress> progress;
};

constexpr auto record_layout(std::type_identity<SummaryRecord>) {
  using S = SummaryRecord;
  return record<S>("SummaryRecord", field<&S::status>("status"), field<&S::meeting_name>("meetingName"),
                   field<&S::meeting_id>("meeting_id"), field<&S::start>("start"), field<&S::end>("end"),
                   field<&S::data>("data"), field<&S::error>("error"),
                   field<&S::progress>("progress"));
}

SummaryRecord get_summary(database::ConnectionPool& pool, SummaryRunRegistry& runs, const std::string& meeting_id,
                          InterfaceLanguage language) {
  std::optional<database::SummaryProcessRow> row;
  try {
    auto connection = pool.acquire();
    // The row alone decides: a package import, the demo meetings and a merge store a summary
    // without the transcript copy of `transcript_chunks`, and that summary is still the meeting's.
    auto statement = connection->query("SELECT * FROM summary_processes WHERE meeting_id = ?", meeting_id);
    if (statement.step()) row = database::map_summary_process_row(statement);
  } catch (const std::exception& error) {
    // The database's own words go to the log; the page is told the failure's kind.
    LOG_ERROR(commands_target, "Error retrieving summary for {}: {}", meeting_id, error.what());
    throw CommandError(failure_text(language, library_failure_kind(error.what()).value_or(FailureKind::library_failed)));
  }
  if (!row) {
    LOG_INFO(commands_target, "No summary process found for meeting_id: {}", meeting_id);
    return {.status = "idle", .meeting_name = meeting_title(pool, meeting_id, false), .meeting_id = meeting_id};
  }
  std::string status = ascii_lowercase(row->status);
  // The row keeps the end of the run before until this one's end is stored: a run under way, or
  // one whose end the library refused, has none to show.
  const bool open_run = status == "pending";
  // A failure kept in stored form is worded in the language of the moment.
  std::optional<std::string> error;
  if (row->error) error = render_stored_message(language, *row->error);
  // A run that ended without the library taking its end (a full disk) reads as failed, with why.
  if (status == "pending" && row->start_time)
    if (auto refused = runs.unsaved_end(meeting_id, *row->start_time)) {
      status = "failed";
      error = failure_display(language, *refused);
    }
  std::optional<SummaryProgress> progress;
  if (status == "pending" && row->start_time) progress = runs.progress(meeting_id, *row->start_time);
  Json data = nullptr;
  if (row->result) {
    try {
      data = parse_stored_summary(Json::parse(*row->result));
    } catch (const std::exception& parse_error) {
      LOG_ERROR(commands_target, "Failed to parse summary result JSON: {}", parse_error.what());
      data = nullptr;
    }
  }
  if (status == "completed" && (data.is_null() || !has_visible_summary_content(data))) {
    status = "error";
    error = lookup_message(language, "summary.storedUnreadable");
    data = nullptr;
  }
  auto title = meeting_title(pool, meeting_id, true);
  LOG_INFO(commands_target, "Summary status for {}: {}, has_data: {}, meeting_name_found: {}", meeting_id, status,
           !data.is_null(), title.has_value());
  auto end = open_run ? std::nullopt : end_text(row->end_time);
  return {std::move(status), std::move(title), meeting_id, start_text(row->start_time), std::move(end),
          std::move(data), std::move(error), std::move(progress)};
}

// Stores the edited result, carrying the kind of the previous one over; false when the meeting or
// its summary row does not exist.
bool update_meeting_summary(database::ConnectionPool& pool, const std::string& meeting_id, const Json& summary) {
  auto connection = pool.acquire();
  database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
  {
    auto exists = connection->query("SELECT 1 FROM meetings WHERE id = ?", meeting_id);
    if (!exists.step()) {
      LOG_INFO(commands_target, "Attempted to save summary for a non-existent meeting_id: {}", meeting_id);
      return false;
    }
  }
  Json copy = summary;
  {
    auto previous = connection->query("SELECT result FROM summary_processes WHERE meeting_id = ?", meeting_id);
    if (previous.step()) {
      if (auto text = previous.get<std::optional<std::string>>("result")) {
        try {
          auto parsed = Json::parse(*text);
          // An edit keeps where the summary was made (and by which provider).
          auto source = parsed.is_object() ? parsed.find("source") : parsed.end();
          if (parsed.is_object() && source != parsed.end() && source->is_string() &&
              (*source == "cloud" || *source == "device" || *source == "provider") && copy.is_object() &&
              !copy.contains("source")) {
            copy["source"] = *source;
            if (auto provider = parsed.find("provider");
                *source == "provider" && provider != parsed.end() && provider->is_string() && !copy.contains("provider"))
              copy["provider"] = *provider;
          }
        } catch (const std::exception& error) {
          LOG_WARN(commands_target, "The stored summary of meeting {} does not read; its source is not copied: {}",
                   meeting_id, error.what());
        }
      }
    }
  }
  std::string text;
  try {
    text = write_json(database::with_sorted_keys(copy));
  } catch (const std::exception&) {
    LOG_ERROR(commands_target, "Can't convert the json to string for saving to Database");
    return false;
  }
  auto now = database::now_time_stamp();
  // A summary the user saved is no longer the one a cut-short, failed or stopped regeneration left:
  // its word goes, and the record is a finished summary again. A run under way keeps its own state,
  // but the summary it would put back if it failed, were stopped or cut short is now the edit.
  const std::string update =
      fmt::format("UPDATE summary_processes SET result = ?1, updated_at = ?2, "
                  "status = CASE WHEN LOWER(status) IN ('failed', 'cancelled') THEN 'completed' ELSE status END, "
                  "error = CASE WHEN LOWER(status) IN ('completed', 'failed', 'cancelled') THEN NULL ELSE error END, "
                  "result_backup = CASE WHEN result_backup IS NOT NULL AND {} THEN ?1 ELSE result_backup END "
                  "WHERE meeting_id = ?3",
                  database::summary_run_open_sql);
  if (connection->execute(update, text, now, meeting_id) == 0) {
    return false;
  }
  connection->execute("UPDATE meetings SET updated_at = ? WHERE id = ?", now, meeting_id);
  transaction.commit();
  LOG_INFO(commands_target, "Successfully updated summary and timestamp for meeting_id: {}", meeting_id);
  return true;
}

// What the cancel of a run found: whether this call stopped it.
struct CancelAnswer {
  bool cancelled = false;
  std::string meeting_id;
  std::string message;
};

constexpr auto record_layout(std::type_identity<CancelAnswer>) {
  using C = CancelAnswer;
  return record<C>("SummaryCancelAnswer", field<&C::cancelled>("cancelled"), field<&C::meeting_id>("meeting_id"),
                   field<&C::message>("message"));
}

}  // namespace

void register_summary_commands(CommandTable& table) {
  // `authToken` is read and checked but no longer used.
  table.add("api_process_transcript", RunMode::task,
            [](CommandContext& ctx, Arg<"text", std::string> given_text, Arg<"model", std::string> given_model,
               Arg<"modelName", std::string> given_model_name, Arg<"meetingId", std::optional<std::string>> given_id,
               Arg<"chunkSize", std::optional<std::int32_t>> given_chunk_size,
               Arg<"overlap", std::optional<std::int32_t>> given_overlap,
               Arg<"customPrompt", std::optional<std::string>> given_prompt,
               Arg<"templateId", std::optional<std::string>> given_template,
               Arg<"templateChosen", std::optional<bool>> given_template_chosen,
               Arg<"summaryLanguage", std::optional<std::string>> given_language,
               Arg<"authToken", std::optional<std::string>>,
               Arg<"forceChunked", std::optional<bool>> given_force_chunked,
               Arg<"unlock", std::optional<bool>> given_unlock) {
    std::string text = *std::move(given_text);
    const std::string& model = *given_model;
    const std::string& model_name = *given_model_name;
    const auto& chunk_size = *given_chunk_size;
    const auto& overlap = *given_overlap;
    const auto& custom_prompt = *given_prompt;
    const auto& template_id = *given_template;
    const auto& template_chosen = *given_template_chosen;
    const auto& summary_language = *given_language;
    const auto& force_chunked = *given_force_chunked;
    auto pool = pool_of(ctx);

    // A summary the user asked for (not an automatic one) may show the keyring's unlock prompt
    // again after a dismissed one, to read the provider's key.
    if (given_unlock->value_or(false))
      if (auto secrets = ctx.app().state().try_get<platform::Credentials>()) secrets->store().allow_unlock_prompt();
    std::string meeting_id = resolve_meeting_id(*given_id);
    LOG_INFO(commands_target, "api_process_transcript (native) called for meeting_id: {}, model: {}", meeting_id, model);
    std::string requested = template_id.value_or("daily_standup");

    return blocking(ctx, [&] {
      bool has_summary = false;
      try {
        if (auto row = database::get_summary_process(*pool, meeting_id); row && row->result) {
          has_summary = !trim_whitespace(*row->result).empty();
        }
      } catch (const std::exception& error) {
        LOG_WARN(commands_target, "Failed to read the summary of meeting {}: {}", meeting_id, error.what());
      }
      auto type_template = meeting_type_template(*pool, meeting_id);
      std::string chosen = template_chosen.value_or(false) ? requested
                                                            : pick_override_text(requested, type_template, has_summary);
      std::optional<std::string> language;
      if (summary_language) {
        auto trimmed = trim_whitespace(*summary_language);
        if (!trimmed.empty()) language = std::string(trimmed);
      }

      std::lock_guard guard(summary_start_lock(ctx.app()));
      UtcTime start = next_unique_timestamp(ctx.app(), database::utc_now());
      try {
        database::create_or_reset_summary_process(*pool, meeting_id, start);
      } catch (const std::exception& error) {
        throw CommandError(database::failure_under("Failed to initialize process", error));
      }
      try {
        database::save_transcript_chunk(*pool, {meeting_id, text, model, model_name, chunk_size.value_or(40000),
                                                overlap.value_or(1000)});
      } catch (const std::exception& error) {
        std::string message = transcript_not_saved_message(commands_target, error);
        try {
          database::mark_summary_failed(*pool, meeting_id, message, start);
        } catch (const std::exception& error) {
          LOG_ERROR(commands_target, "Failed to mark the summary failed for meeting {}: {}", meeting_id, error.what());
        }
        throw CommandError(render_stored_message(interface_language(ctx.app()), message));
      }
      auto token = register_summary_cancellation(ctx.app(), meeting_id, start);
      SummaryRunRequest request{ctx.app().shared_from_this(),
                                pool,
                                meeting_id,
                                start,
                                token,
                                std::move(text),
                                model,
                                model_name,
                                custom_prompt.value_or(""),
                                chosen,
                                language,
                                force_chunked.value_or(false)};
      ctx.app().runtime().spawn_blocking(
          [request = std::make_shared<SummaryRunRequest>(std::move(request))]() mutable {
            process_summary_in_background(std::move(*request));
          });
      LOG_INFO(commands_target, "🚀 Background task spawned for meeting_id: {}", meeting_id);
      database::SummaryStartReply reply;
      reply.process_id = database::format_time_stamp_nanos_z(start);
      return reply;
    });
  });

  table.add("api_get_summary", RunMode::task, [](CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
    auto pool = pool_of(ctx);
    LOG_INFO(commands_target, "api_get_summary (native) called for meeting_id: {}", *meeting_id);
    auto runs = ctx.app().state().get_or_make<SummaryRunRegistry>();
    return blocking(ctx, [&] { return get_summary(*pool, *runs, *meeting_id, interface_language(ctx.app())); });
  });

  table.add("api_cancel_summary", RunMode::task,
            [](CommandContext& ctx, Arg<"meetingId", std::string> given_id, Arg<"processId", std::string> process_id) {
    auto pool = pool_of(ctx);
    const std::string& meeting_id = *given_id;
    auto start = database::parse_rfc3339(*process_id);
    if (!start) throw CommandError("Invalid summary process ID");
    LOG_INFO(commands_target, "api_cancel_summary called for meeting_id: {}", meeting_id);
    // The row is closed before the run hears of it: a run that saw its token first would close
    // the row itself, and the page would be told the run had already ended although this call
    // stopped it.
    std::int64_t changed = 0;
    try {
      changed = blocking(ctx, [&] { return mark_summary_cancelled(*pool, meeting_id, *start); });
    } catch (const std::exception& error) {
      cancel_summary_generation(ctx.app(), meeting_id, *start);
      LOG_ERROR(commands_target, "Failed to update cancellation status for {}: {}", meeting_id, error.what());
      throw CommandError(database::failure_under("Failed to update cancellation status", error));
    }
    bool found = cancel_summary_generation(ctx.app(), meeting_id, *start);
    if (changed == 1) {
      LOG_INFO(commands_target, "Successfully cancelled summary generation for meeting_id: {}", meeting_id);
      return CancelAnswer{true, meeting_id, "Summary generation cancelled successfully"};
    }
    LOG_INFO(commands_target, "Summary generation was already terminal for meeting_id: {}", meeting_id);
    return CancelAnswer{false, meeting_id,
                        found ? "Summary generation was already terminal" : "No active summary generation to cancel"};
  });

  // A summary the user edited, its sections as the meeting's template made them.
  using EditedSummary = Untyped<"a summary document as the page edited it; its sections follow the meeting's template">;
  table.add("api_save_meeting_summary", RunMode::task,
            [](CommandContext& ctx, Arg<"meetingId", std::string> given_id, Arg<"summary", EditedSummary> given) {
    auto pool = pool_of(ctx);
    const auto& meeting_id = *given_id;
    const Json& summary = given->value;
    LOG_INFO(commands_target, "api_save_meeting_summary (native) called for meeting_id: {}", meeting_id);
    if (!has_visible_summary_content(summary)) {
      throw CommandError(app_text(ctx.app(), "summary.nothingVisible"));
    }
    bool saved = false;
    try {
      saved = blocking(ctx, [&] { return update_meeting_summary(*pool, meeting_id, summary); });
    } catch (const std::exception& error) {
      LOG_ERROR(commands_target, "Failed to save meeting summary for {}: {}", meeting_id, error.what());
      throw CommandError(error.what());
    }
    if (!saved) {
      LOG_WARN(commands_target, "Meeting not found or invalid JSON for meeting_id: {}", meeting_id);
      throw CommandError(app_text(ctx.app(), "summary.meetingNotSaved"));
    }
    LOG_INFO(commands_target, "Summary saved successfully for meeting_id: {}", meeting_id);
    // Another window showing the meeting takes the saved summary over at once.
    emit_meetings_changed(ctx.app(), {meeting_id});
    return MessageNote{"Meeting summary saved successfully"};
  });

  // Where the other kept summary was made, "cloud" or "device"; none when there is no other.
  table.add("api_summary_other_source", RunMode::task, [](CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
    auto pool = pool_of(ctx);
    const std::string& meeting_id = *given_id;
    return blocking(ctx, [&]() -> std::optional<std::string> {
      std::optional<std::string> other;
      try {
        auto connection = pool->acquire();
        auto row = connection->query(
            "SELECT result_other FROM summary_processes WHERE meeting_id = ? AND LOWER(status) = 'completed'",
            meeting_id);
        if (row.step()) other = row.get<std::optional<std::string>>("result_other");
      } catch (const std::exception& error) {
        throw CommandError(error.what());
      }
      if (!other) return std::nullopt;
      try {
        auto parsed = Json::parse(*other);
        if (parsed.is_object() && parsed.contains("source") && parsed["source"] == "cloud") return "cloud";
      } catch (const std::exception& error) {
        LOG_WARN(commands_target, "A stored summary does not read and counts as made on the device: {}", error.what());
      }
      return "device";
    });
  });

  // Whether the two kept summaries changed places.
  table.add("api_swap_meeting_summary", RunMode::task, [](CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
    auto pool = pool_of(ctx);
    const std::string& meeting_id = *given_id;
    bool swapped = blocking(ctx, [&] {
      try {
        auto connection = pool->acquire();
        return connection->execute(
                   "UPDATE summary_processes SET result = result_other, result_other = result\nWHERE meeting_id = ? AND "
                   "LOWER(status) = 'completed' AND result IS NOT NULL AND result_other IS NOT NULL",
                   meeting_id) == 1;
      } catch (const std::exception& error) {
        throw CommandError(error.what());
      }
    });
    // Another window showing the meeting shows the summary that is now the current one.
    if (swapped) emit_meetings_changed(ctx.app(), {meeting_id});
    return swapped;
  });

  register_summary_language_commands(table);
}

}  // namespace tovrinax::summary

// The classification of one meeting as its page shows it (project, suggestion, type and tags),
// the user's answers to it, the meeting types with their summary templates, and the settings.
#include "classify/command_support.hpp"

#include "core/app.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "projects/project_membership.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "summary_service/service.hpp"
#include "records/record.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"
#include "text/ui_dictionaries.hpp"

namespace tovrinax::classify {
namespace {

// The built-in types are named in the interface language; a type the user made keeps its name.
std::string builtin_type_name(InterfaceLanguage language, const std::string& id, const std::string& stored) {
  // A result equal to the key is taken to mean that there is no text for this id, and the stored
  // name is shown instead.
  auto key = "meetingType." + id;
  auto name = ui_text(language, key);
  return name == key ? stored : name;
}

// A meeting type and the summary template it is bound to.
struct MeetingTypeRow {
  std::string id;
  std::string name;
  // Empty when the type is bound to no template.
  std::optional<std::string> template_id;
};

constexpr auto record_layout(std::type_identity<MeetingTypeRow>) {
  using T = MeetingTypeRow;
  return record<T>("MeetingType", field<&T::id>("id"), field<&T::name>("name"), field<&T::template_id>("templateId"));
}

// Reads the types in their display order, with id settling equal positions so that the order does
// not change between calls. Errors come back as text in the given language.
std::expected<std::vector<MeetingTypeRow>, std::string> list_types(InterfaceLanguage language,
                                                                   database::ConnectionPool& pool) {
  return store_call(language, [&] {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT id, name, template_id, builtin FROM meeting_types ORDER BY position, id");
    std::vector<MeetingTypeRow> types;
    while (rows.step()) {
      auto id = rows.get<std::string>(0);
      // Column 3 is the built-in flag. The name is worked out before id is moved into the row
      // below.
      auto name = rows.get<std::int64_t>(3) != 0 ? builtin_type_name(language, id, rows.get<std::string>(1))
                                                 : rows.get<std::string>(1);
      types.push_back({std::move(id), std::move(name), rows.get<std::optional<std::string>>(2)});
    }
    return types;
  });
}

// A plain copy of the stored row, so that it can be used after the connection is given up. The
// fields share one type and are filled by position in classify_get, so a changed order would
// compile and silently mix up the values.
struct ClassificationRow {
  std::optional<std::string> project_source, project_id, project_reason, suggested_project_id, suggested_reason,
      meeting_type, type_source;
};

struct MeetingTag {
  std::string name;
  std::string source;
};

constexpr auto record_layout(std::type_identity<MeetingTag>) {
  return record<MeetingTag>("MeetingTag", field<&MeetingTag::name>("name"), field<&MeetingTag::source>("source"));
}

// The meeting's classification as its page shows it: the project and why, a suggested one, the
// type and the tags, with the types to choose from.
struct MeetingClassification {
  // Set when the stored project is the one the meeting is in now; otherwise this and the reason
  // stay empty.
  std::optional<std::string> project_source;
  std::optional<std::string> project_reason;
  // Set while the meeting is in no project and the suggested project can still be loaded.
  std::optional<std::string> suggested_project_id;
  std::optional<std::string> suggested_project_name;
  std::optional<std::string> suggested_reason;
  std::optional<std::string> meeting_type;
  std::optional<std::string> type_source;
  std::vector<MeetingTypeRow> types;
  std::vector<MeetingTag> tags;
};

constexpr auto record_layout(std::type_identity<MeetingClassification>) {
  using C = MeetingClassification;
  return record<C>("MeetingClassification", field<&C::project_source>("projectSource"),
                   field<&C::project_reason>("projectReason"), field<&C::suggested_project_id>("suggestedProjectId"),
                   field<&C::suggested_project_name>("suggestedProjectName"),
                   field<&C::suggested_reason>("suggestedReason"), field<&C::meeting_type>("meetingType"),
                   field<&C::type_source>("typeSource"), field<&C::types>("types"), field<&C::tags>("tags"));
}

// Puts the page's data together from the stored row, the meeting's actual project, the type list
// and the tags. A meeting without a stored row still gets its types and tags; the first step that
// fails ends the work with its error.
MeetingClassification classify_get(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& meeting_id = *given_id;
  const auto language = interface_language(ctx.app());
  auto pool = require_pool(ctx);
  // The lambda holds references to locals of this function, which works because the result is
  // awaited before the function returns.
  return or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<MeetingClassification, std::string> {
    // The connection is scoped to this inner lambda, so it is not held while the calls below use
    // the pool.
    auto row = TRY(store_call(language, [&]() -> std::optional<ClassificationRow> {
      auto connection = pool->acquire();
      auto found = connection->query("SELECT * FROM meeting_classification WHERE meeting_id = ?", meeting_id);
      if (!found.step()) return std::nullopt;
      // Columns are read by name, since SELECT * promises no particular order to this code. NULL
      // becomes an empty optional.
      auto text = [&](const char* column) { return found.get<std::optional<std::string>>(column); };
      return ClassificationRow{text("project_source"),       text("project_id"),   text("project_reason"),
                               text("suggested_project_id"), text("suggested_reason"), text("meeting_type"),
                               text("type_source")};
    }));
    auto filed = TRY(find_meeting_project(interface_language(ctx.app()), *pool, meeting_id));
    // The stored project and the real one can drift apart. With p1 stored and the meeting since
    // moved to p2, the reason for p1 would be wrong beside p2, so source and reason are left out.
    bool matches = row && row->project_id && filed && row->project_id == filed;
    std::optional<std::string> suggested_id, suggested_name;
    // A meeting that already has a project is offered no other one, even when a suggestion is
    // still stored.
    if (row && row->suggested_project_id && !filed) {
      auto project = TRY(projects::load_project(interface_language(ctx.app()), *pool, *row->suggested_project_id));
      // When the load gives no project, the id and name stay empty and no suggestion is named.
      if (project) {
        suggested_id = project->id;
        suggested_name = project->name;
      }
    }
    auto types = TRY(list_types(language, *pool));
    auto tags = TRY(list_meeting_tags(language, *pool, meeting_id));
    // Reasons are stored as messages and turned into text here, so they follow the interface
    // language of the moment and not the one in use when they were saved.
    auto shown = [&](const std::optional<std::string>& reason) {
      return reason ? std::optional(render_stored_message(language, *reason)) : std::nullopt;
    };
    MeetingClassification out;
    if (matches) {
      out.project_source = row->project_source;
      out.project_reason = shown(row->project_reason);
    }
    out.suggested_project_id = suggested_id;
    out.suggested_project_name = suggested_name;
    if (row) {
      out.suggested_reason = shown(row->suggested_reason);
      out.meeting_type = row->meeting_type;
      out.type_source = row->type_source;
    }
    out.types = std::move(types);
    for (const auto& [name, source] : tags) out.tags.push_back({name, source});
    return out;
  }));
}

// Records the type the user picked, marked 'manual', creating the classification row if the
// meeting has none yet.
void classify_set_type(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id, Arg<"typeId", std::string> type_id) {
  auto pool = require_pool(ctx);
  auto found = or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      // A missing meeting is reported as false and not as a store error, so that the two can get
      // different messages after the blocking part.
      if (!connection->query("SELECT 1 FROM meetings WHERE id = ?", *meeting_id).step()) return false;
      // On conflict just the type, its source and the update time change: the project and
      // suggestion columns and created_at keep their values. A new row gets ?3 for both times.
      connection->execute(
          "INSERT INTO meeting_classification (meeting_id, meeting_type, type_source, created_at, updated_at) VALUES "
          "(?1, ?2, 'manual', ?3, ?3)\n"
          "         ON CONFLICT(meeting_id) DO UPDATE SET meeting_type = ?2, type_source = 'manual', updated_at = ?3",
          *meeting_id, *type_id, database::now_time_stamp());
      return true;
    });
  }));
  // A meeting deleted while its page was open: trying again would not help.
  if (!found) throw CommandError(app_text(ctx.app(), "meeting.notFound"));
}

// Reads the pending suggestion first and then accepts or declines it. Both branches clear
// suggested_project_id, so answering a second time finds nothing, changes nothing and sends no
// event.
void classify_answer_suggestion(CommandContext& ctx, Arg<"meetingId", std::string> given_id, Arg<"accept", bool> accept) {
  const std::string& meeting_id = *given_id;
  const auto language = interface_language(ctx.app());
  auto pool = require_pool(ctx);
  auto suggestion = or_fail(ctx.app().runtime().run_blocking([&] {
    // The outer optional is empty when nothing is pending; the inner one is empty when a
    // suggestion was stored without a reason.
    return store_call(language, [&]() -> std::optional<std::pair<std::string, std::optional<std::string>>> {
      auto connection = pool->acquire();
      auto row = connection->query(
          "SELECT suggested_project_id, suggested_reason FROM meeting_classification WHERE meeting_id = ?", meeting_id);
      if (!row.step()) return std::nullopt;
      auto id = row.get<std::optional<std::string>>(0);
      if (!id) return std::nullopt;
      return std::pair(*id, row.get<std::optional<std::string>>(1));
    });
  }));
  if (!suggestion) return;
  const auto& [project_id, reason] = *suggestion;
  if (*accept) {
    // The meeting is moved before the row is updated. If the move fails, the function ends here
    // and the suggestion stays pending, so the user can answer again.
    or_fail(projects::assign_meeting_to_project(ctx.app(), meeting_id, project_id));
    or_fail(ctx.app().runtime().run_blocking([&] {
      return store_call(language, [&] {
        auto connection = pool->acquire();
        // Storing the project id is what lets classify_get see a match with the meeting's project
        // and show the reason. The suggestion's reason becomes the reason for the project.
        connection->execute(
            "UPDATE meeting_classification SET project_source = 'manual', project_id = ?, project_reason = ?, "
            "suggested_project_id = NULL WHERE meeting_id = ?",
            project_id, reason, meeting_id);
      });
    }));
  } else {
    or_fail(ctx.app().runtime().run_blocking([&] {
      return store_call(language, [&] {
        auto connection = pool->acquire();
        // Feedback and clearing belong together: with one and not the other, either the refusal
        // would be lost or the refused project would still be offered. Beginning as immediate
        // takes SQLite's write lock before the first statement.
        database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
        // OR IGNORE keeps an existing row when a uniqueness rule is hit, so a repeated refusal is
        // no error.
        connection->execute(
            "INSERT OR IGNORE INTO classification_feedback (meeting_id, project_id, created_at) VALUES (?, ?, ?)",
            meeting_id, project_id, database::now_time_stamp());
        connection->execute("UPDATE meeting_classification SET suggested_project_id = NULL WHERE meeting_id = ?",
                            meeting_id);
        transaction.commit();
      });
    }));
  }
  // Sent after the writes, so a listener that reads the meeting again finds the new state.
  emit_classify_updated(ctx.app(), meeting_id);
}

// The summary template of the meeting's type, none when it has none.
std::optional<std::string> classify_meeting_template(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = require_pool(ctx);
  // The result is handed on as it is, without or_fail, so this lookup raises no command error of
  // its own once the pool is there.
  return ctx.app().runtime().run_blocking([&] { return summary::meeting_type_template(*pool, *meeting_id); });
}

// A missing data folder is passed on as an empty optional here, whereas saving the settings
// refuses to go on without one.
ClassifySettings classify_get_settings(CommandContext& ctx) { return load_classify_settings(app_data_dir(ctx.app())); }

// The value is read and checked before the folder is looked up, so settings that cannot be read
// are reported first and nothing is written.
void classify_set_settings(CommandContext& ctx, Arg<"settings", Json> value) {
  auto settings = or_fail(read_classify_settings(interface_language(ctx.app()), *value));
  auto folder = app_data_dir(ctx.app());
  if (!folder) throw CommandError(app_text(ctx.app(), "app.folderMissing"));
  or_fail(save_classify_settings(*folder, settings));
}

std::vector<MeetingTypeRow> classify_list_types(CommandContext& ctx) {
  auto pool = require_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return list_types(interface_language(ctx.app()), *pool); }));
}

// Binds a type to a summary template, or unbinds it when no template is given.
void classify_set_type_template(CommandContext& ctx, Arg<"typeId", std::string> type_id,
                                Arg<"templateId", std::optional<std::string>> given_template) {
  auto template_id = *given_template;
  // Blank text such as "  " counts as no template and is stored as NULL.
  if (template_id && trim_whitespace(*template_id).empty()) template_id.reset();
  auto pool = require_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      // An unknown type id matches no row, which SQLite does not treat as an error, so the command
      // then succeeds without a change.
      connection->execute("UPDATE meeting_types SET template_id = ? WHERE id = ?", template_id, *type_id);
    });
  }));
}

}  // namespace

// Gives the library's pool or ends the command. A given message is used word for word; with null
// the general "db.notReady" text is looked up in the app's language. The shared pointer keeps the
// pool alive for as long as the caller holds it.
std::shared_ptr<database::ConnectionPool> require_pool(CommandContext& ctx, const char* message) {
  auto pool = database::library_pool(ctx.app());
  if (!pool) throw CommandError(message ? std::string(message) : app_text(ctx.app(), "db.notReady"));
  return pool;
}

// Turns a failed folder lookup into an empty optional; why it failed is not passed on.
std::optional<std::filesystem::path> app_data_dir(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  return *folder;
}

// Built anew on each call, so the folder and the output language are those of that moment.
ClassifyContext classify_context(App& app) {
  // The credentials live as long as the program's state; the pointer is only read by the model road.
  return ClassifyContext{.data_dir = app_data_dir(app),
                         .services = meeting_search::llm_services(app),
                         .output_language = get_output_language(app)};
}

// The event carries the meeting's id and none of the new values, so a listener has to read them
// itself.
void emit_classify_updated(App& app, const std::string& meeting_id) {
  app.events().emit<"classify-updated">(meeting_id);
}

// These strings are the names the commands are called by, so a rename here has to be made at the
// callers too.
void register_meeting_commands(CommandTable& table) {
  table.add("classify_get", RunMode::task, classify_get);
  table.add("classify_set_type", RunMode::task, classify_set_type);
  table.add("classify_answer_suggestion", RunMode::task, classify_answer_suggestion);
  table.add("classify_meeting_template", RunMode::task, classify_meeting_template);
  table.add("classify_get_settings", RunMode::task, classify_get_settings);
  table.add("classify_set_settings", RunMode::task, classify_set_settings);
  table.add("classify_list_types", RunMode::task, classify_list_types);
  table.add("classify_set_type_template", RunMode::task, classify_set_type_template);
}

}  // namespace tovrinax::classify

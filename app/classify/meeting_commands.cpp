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
#include "records/text_basics.hpp"
#include "summary_service/service.hpp"
#include "records/record.hpp"
#include "text/messages.hpp"
#include "text/ui_dictionaries.hpp"

namespace tovrinax::classify {
namespace {

// The built-in types are named in the interface language; a type the user made keeps its name.
std::string builtin_type_name(const std::string& id, const std::string& stored) {
  auto key = "meetingType." + id;
  auto name = ui_text_current_language(key);
  return name == key ? stored : name;
}

std::expected<Json, std::string> list_types_json(database::ConnectionPool& pool) {
  return store_call([&] {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT id, name, template_id, builtin FROM meeting_types ORDER BY position, id");
    Json types = Json::array();
    while (rows.step()) {
      Json type = Json::object();
      type["id"] = rows.get<std::string>(0);
      type["name"] = rows.get<std::int64_t>(3) != 0 ? builtin_type_name(type["id"].get<std::string>(), rows.get<std::string>(1))
                                                    : rows.get<std::string>(1);
      type["templateId"] = to_json_value(rows.get<std::optional<std::string>>(2));
      types.push_back(std::move(type));
    }
    return types;
  });
}

struct ClassificationRow {
  std::optional<std::string> project_source, project_id, project_reason, suggested_project_id, suggested_reason,
      meeting_type, type_source;
};

Json classify_get(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto pool = require_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<Json, std::string> {
    auto row = store_call([&]() -> std::optional<ClassificationRow> {
      auto connection = pool->acquire();
      auto found = connection->query("SELECT * FROM meeting_classification WHERE meeting_id = ?", meeting_id);
      if (!found.step()) return std::nullopt;
      auto text = [&](const char* column) { return found.get<std::optional<std::string>>(column); };
      return ClassificationRow{text("project_source"),       text("project_id"),   text("project_reason"),
                               text("suggested_project_id"), text("suggested_reason"), text("meeting_type"),
                               text("type_source")};
    });
    if (!row) return std::unexpected(row.error());
    auto filed = find_meeting_project(*pool, meeting_id);
    if (!filed) return std::unexpected(filed.error());
    bool matches = *row && (*row)->project_id && *filed && (*row)->project_id == *filed;
    std::optional<std::string> suggested_id, suggested_name;
    if (*row && (*row)->suggested_project_id && !*filed) {
      auto project = projects::load_project(*pool, *(*row)->suggested_project_id);
      if (!project) return std::unexpected(project.error());
      if (*project) {
        suggested_id = (*project)->id;
        suggested_name = (*project)->name;
      }
    }
    auto types = list_types_json(*pool);
    if (!types) return std::unexpected(types.error());
    auto tags = list_meeting_tags(*pool, meeting_id);
    if (!tags) return std::unexpected(tags.error());
    Json out = Json::object();
    out["projectSource"] = matches ? to_json_value((*row)->project_source) : Json(nullptr);
    auto shown = [](const std::optional<std::string>& reason) {
      return reason ? Json(render_stored_message(*reason)) : Json(nullptr);
    };
    out["projectReason"] = matches ? shown((*row)->project_reason) : Json(nullptr);
    out["suggestedProjectId"] = to_json_value(suggested_id);
    out["suggestedProjectName"] = to_json_value(suggested_name);
    out["suggestedReason"] = *row ? shown((*row)->suggested_reason) : Json(nullptr);
    out["meetingType"] = *row ? to_json_value((*row)->meeting_type) : Json(nullptr);
    out["typeSource"] = *row ? to_json_value((*row)->type_source) : Json(nullptr);
    out["types"] = std::move(*types);
    Json tag_list = Json::array();
    for (const auto& [name, source] : *tags) {
      Json tag = Json::object();
      tag["name"] = name;
      tag["source"] = source;
      tag_list.push_back(std::move(tag));
    }
    out["tags"] = std::move(tag_list);
    return out;
  }));
}

Json classify_set_type(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto type_id = ctx.arg<std::string>("typeId");
  auto pool = require_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call([&] {
      auto connection = pool->acquire();
      connection->execute(
          "INSERT INTO meeting_classification (meeting_id, meeting_type, type_source, created_at, updated_at) VALUES "
          "(?1, ?2, 'manual', ?3, ?3)\n"
          "         ON CONFLICT(meeting_id) DO UPDATE SET meeting_type = ?2, type_source = 'manual', updated_at = ?3",
          meeting_id, type_id, database::now_time_stamp());
    });
  }));
  return nullptr;
}

Json classify_answer_suggestion(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto accept = ctx.arg<bool>("accept");
  auto pool = require_pool(ctx);
  auto suggestion = or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call([&]() -> std::optional<std::pair<std::string, std::optional<std::string>>> {
      auto connection = pool->acquire();
      auto row = connection->query(
          "SELECT suggested_project_id, suggested_reason FROM meeting_classification WHERE meeting_id = ?", meeting_id);
      if (!row.step()) return std::nullopt;
      auto id = row.get<std::optional<std::string>>(0);
      if (!id) return std::nullopt;
      return std::pair(*id, row.get<std::optional<std::string>>(1));
    });
  }));
  if (!suggestion) return nullptr;
  const auto& [project_id, reason] = *suggestion;
  if (accept) {
    or_fail(projects::assign_meeting_to_project(ctx.app(), meeting_id, project_id));
    or_fail(ctx.app().runtime().run_blocking([&] {
      return store_call([&] {
        auto connection = pool->acquire();
        connection->execute(
            "UPDATE meeting_classification SET project_source = 'manual', project_id = ?, project_reason = ?, "
            "suggested_project_id = NULL WHERE meeting_id = ?",
            project_id, reason, meeting_id);
      });
    }));
  } else {
    or_fail(ctx.app().runtime().run_blocking([&] {
      return store_call([&] {
        auto connection = pool->acquire();
        database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
        connection->execute(
            "INSERT OR IGNORE INTO classification_feedback (meeting_id, project_id, created_at) VALUES (?, ?, ?)",
            meeting_id, project_id, database::now_time_stamp());
        connection->execute("UPDATE meeting_classification SET suggested_project_id = NULL WHERE meeting_id = ?",
                            meeting_id);
        transaction.commit();
      });
    }));
  }
  emit_classify_updated(ctx.app(), meeting_id);
  return nullptr;
}

Json classify_meeting_template(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto pool = require_pool(ctx);
  auto found = ctx.app().runtime().run_blocking([&] { return summary::meeting_type_template(*pool, meeting_id); });
  return to_json_value(found);
}

Json classify_get_settings(CommandContext& ctx) {
  return classify_settings_json(load_classify_settings(app_data_dir(ctx.app())));
}

Json classify_set_settings(CommandContext& ctx) {
  auto value = ctx.arg<Json>("settings");
  auto settings = or_fail(read_classify_settings(value));
  auto folder = app_data_dir(ctx.app());
  if (!folder) throw CommandError(message_text("app.folderMissing"));
  or_fail(save_classify_settings(*folder, settings));
  return nullptr;
}

Json classify_list_types(CommandContext& ctx) {
  auto pool = require_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return list_types_json(*pool); }));
}

Json classify_set_type_template(CommandContext& ctx) {
  auto type_id = ctx.arg<std::string>("typeId");
  auto template_id = ctx.arg<std::optional<std::string>>("templateId");
  if (template_id && trim_whitespace(*template_id).empty()) template_id.reset();
  auto pool = require_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call([&] {
      auto connection = pool->acquire();
      connection->execute("UPDATE meeting_types SET template_id = ? WHERE id = ?", template_id, type_id);
    });
  }));
  return nullptr;
}

}  // namespace

std::shared_ptr<database::ConnectionPool> require_pool(CommandContext& ctx, const char* message) {
  auto pool = database::library_pool(ctx.app());
  if (!pool) throw CommandError(message ? std::string(message) : message_text("db.notReady"));
  return pool;
}

std::optional<std::filesystem::path> app_data_dir(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  return *folder;
}

ClassifyContext classify_context(App& app) {
  // The credentials live as long as the program's state; the pointer is only read by the model road.
  return ClassifyContext{.data_dir = app_data_dir(app), .services = meeting_search::llm_services(app)};
}

void emit_classify_updated(App& app, const std::string& meeting_id) {
  (void)app.events().emit("classify-updated", Json(meeting_id));
}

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

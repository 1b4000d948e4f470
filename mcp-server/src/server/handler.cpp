/*
 * Turns one parsed JSON-RPC message into its reply. handle_message sorts batches, notifications,
 * stray responses and requests; a request goes on to handle_request, which chooses by method name,
 * and tools/call continues through database_pool into the tool itself. Failures take two ways out:
 * an RpcError becomes a JSON-RPC error, while a failed database open or tool becomes an ordinary
 * result marked isError. The pool lives in ServerState between calls, and close_database belongs
 * after the last message, because a later tools/call would open the database again.
 */
#include "server/handler.hpp"

#include "meeting_search/date_time.hpp"
#include "server/texts.hpp"
#include "tools/answer.hpp"
#include "tools/catalogue.hpp"
#include "tools/dispatch.hpp"

#include <fmt/format.h>

#include <array>

namespace tovrinax::mcp {
namespace {

// Written for the assistant, which answers the user in their own language.
std::string instructions() {
  // In the order of AnswerLanguage.
  static constexpr std::array<std::string_view, answer_language_count> language_names = {
      "Traditional Chinese", "English", "Simplified Chinese", "French", "Spanish",
      "Brazilian Portuguese", "Japanese", "German", "Korean", "Hindi"};
  return fmt::format(
      "Mirola: the user's own meeting recordings, transcripts, AI summaries, notes and projects (rolling project "
      "summaries with open follow-up items), stored locally on this computer. Read-only. Typical flow: "
      "search_meetings (or list_meetings by date) → get_meeting for details / a transcript time range; "
      "list_projects → get_project_summary; list_open_items for outstanding to-dos and issues. Cite meetings by "
      "title and date, and transcript moments by their hh:mm:ss time. The meetings are in the languages they were "
      "held in; the user's interface language is {}, and the notes of these tools are written in it. Answer in the "
      "user's language.",
      language_names[static_cast<std::size_t>(answer_language())]);
}

// A refusal at protocol level, without the id: handle_request doesn't know it, so handle_message
// adds it when it builds the reply.
struct RpcError {
  std::int64_t code;
  std::string message;
};

// Echoes the client's protocol version when it is a known one and otherwise offers the first of
// the list: "2025-03-26" is answered with itself, "2023-01-01" or absent params with "2025-06-18".
// A malformed request for a version is therefore never an error.
Json initialize_result(const Json* params) {
  static constexpr std::array<std::string_view, 3> known_versions = {"2025-06-18", "2025-03-26", "2024-11-05"};
  std::string version(known_versions[0]);
  if (params && params->is_object()) {
    auto requested = params->find("protocolVersion");
    if (requested != params->end() && requested->is_string()) {
      for (auto known : known_versions) {
        if (requested->get_ref<const std::string&>() == known) version = known;
      }
    }
  }
  return Json{{"protocolVersion", version},
              {"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"serverInfo", {{"name", "tovrinax"}, {"title", answer_text("server.title")}, {"version", server_version}}},
              {"instructions", instructions()}};
}

Json tool_result(std::string text, bool is_error) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", is_error}};
}

// The name is checked against the tool list before the database is touched, so a bad call costs no
// open and gets -32602.
std::expected<Json, RpcError> call_tool_request(ServerState& state, const Json* params) {
  const Json* name = nullptr;
  if (params && params->is_object()) {
    auto found = params->find("name");
    if (found != params->end()) name = &*found;
  }
  if (!name || !name->is_string()) return std::unexpected(RpcError{-32602, "Missing tool name"});
  const auto& tool = name->get_ref<const std::string&>();
  if (!json_list_has_name(build_tools_list(), tool)) return std::unexpected(RpcError{-32602, "Unknown tool: " + tool});

  Json arguments = nullptr;
  // A name was found, so params is known to be an object here. Absent arguments reach the tool as
  // JSON null.
  auto found = params->find("arguments");
  if (found != params->end()) arguments = *found;

  auto pool = database_pool(state);
  if (!pool) return tool_result(pool.error(), true);
  // The local shared pointer keeps the pool alive for the whole call, and the day is read afresh
  // each time, so a server running past midnight doesn't work with yesterday's date.
  ToolContext context{**pool, meeting_search::local_today()};
  auto outcome = call_tool(context, tool, std::move(arguments));
  if (!outcome) return tool_result(outcome.error(), true);
  return tool_result(tool_answer_text(*outcome), false);
}

std::expected<Json, RpcError> handle_request(ServerState& state, const std::string& method, const Json* params) {
  if (method == "initialize") return initialize_result(params);
  // A log level is acknowledged but not stored.
  if (method == "ping" || method == "logging/setLevel") return Json::object();
  if (method == "tools/list") return Json{{"tools", build_tools_list()}};
  if (method == "tools/call") return call_tool_request(state, params);
  if (method == "resources/list") return Json{{"resources", Json::array()}};
  if (method == "resources/templates/list") return Json{{"resourceTemplates", Json::array()}};
  if (method == "prompts/list") return Json{{"prompts", Json::array()}};
  return std::unexpected(RpcError{-32601, "Method not found: " + method});
}

}  // namespace

Json jsonrpc_error_response(Json id, std::int64_t code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", message}}}};
}

// Calls itself for each member of a batch, so members follow the same rules as single messages,
// and `run` sees the requests inside and not the batch.
std::optional<Json> handle_message(ServerState& state, const Json& message, const RequestRunner& run) {
  if (message.is_array()) {
    if (message.empty()) return jsonrpc_error_response(nullptr, -32600, "Invalid Request: empty batch");
    Json replies = Json::array();
    for (const auto& member : message) {
      if (auto reply = handle_message(state, member, run)) replies.push_back(std::move(*reply));
    }
    // A batch without any reply yields none, not an empty array.
    if (replies.empty()) return std::nullopt;
    return replies;
  }
  if (!message.is_object()) return jsonrpc_error_response(nullptr, -32600, "Invalid Request");

  auto id = message.find("id");
  // Presence alone counts: a message with "id": null is a request and is answered with a null id.
  bool has_id = id != message.end();
  auto method = message.find("method");
  bool has_method = method != message.end() && method->is_string();
  auto params_member = message.find("params");
  const Json* params = params_member != message.end() ? &*params_member : nullptr;

  if (has_method && !has_id) return std::nullopt;  // a notification: never dispatched
  if (has_method) {
    // The step refers to locals of this call and to the message, so a runner must use it before
    // returning and must not keep it.
    auto answer = [&]() -> Json {
      auto outcome = handle_request(state, method->get_ref<const std::string&>(), params);
      if (!outcome) return jsonrpc_error_response(*id, outcome.error().code, outcome.error().message);
      return Json{{"jsonrpc", "2.0"}, {"id", *id}, {"result", std::move(*outcome)}};
    };
    if (run) return run(*id, message, answer);
    return answer();
  }
  // No usable method from here on. Without an id even a "result" is refused; with one, a "result"
  // or "error" is taken for a response and dropped.
  if (!has_id) return jsonrpc_error_response(nullptr, -32600, "Invalid Request");
  if (message.contains("result") || message.contains("error")) return std::nullopt;  // the client's response
  return jsonrpc_error_response(*id, -32600, "Invalid Request");
}

std::expected<std::shared_ptr<Pool>, std::string> database_pool(ServerState& state) {
  std::lock_guard lock(state.pool_mutex);
  if (state.pool) return state.pool;
  // Tests whether a verdict exists, not what it is. It must fall before the open, since reading
  // can create these files, and it survives a failed open so that a retry doesn't judge files left
  // by the first attempt.
  if (!state.wal_files_ours)
    state.wal_files_ours = !wal_files_present(state.database_path) || wal_files_in_use_elsewhere(state.database_path);
  auto pool = open_readonly_pool(state.database_path, state.cancelled);
  if (!pool) return std::unexpected(pool.error());
  state.pool = *pool;
  return state.pool;
}

void close_database(ServerState& state) {
  std::lock_guard lock(state.pool_mutex);
  // The pool is closed explicitly because others may still hold the shared pointer, and before the
  // files beside the database are removed.
  if (state.pool) state.pool->close();
  state.pool.reset();
  // False as well when no verdict was ever made, so a server that never tried to open the database
  // removes nothing.
  if (state.wal_files_ours == true) remove_wal_files_of_reading(state.database_path);
}

}  // namespace tovrinax::mcp

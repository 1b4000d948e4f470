// The protocol core of tovrinax-mcp: JSON-RPC 2.0 requests, notifications, batches and stray
// responses; the eight MCP methods it knows; and tools/call, which opens the database read-only
// on first use and wraps a tool's answer as MCP tool content.
#pragma once

#include "db/database.hpp"
#include "server/json_text.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovrinax::mcp {

inline constexpr std::string_view server_version = "0.1.0";

// What every request shares: the database path chosen at start and the pool, empty until the
// first tools/call opens it.
struct ServerState {
  explicit ServerState(std::filesystem::path path) : database_path(std::move(path)) {}
  std::filesystem::path database_path;
  std::mutex pool_mutex;  // held only while the slot is checked or the pool opened
  std::shared_ptr<Pool> pool;
  // Raised when the client cancels the request being handled: the pool's statements stop as
  // interrupted. Lowered again before the next request.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // Whether the database's -wal and -shm files are the server's to take away as it ends: those that
  // were not there when it first went to open the database, and those another program used then,
  // whose removal as that program closes the server's reading keeps from it. None until then; no
  // for files left without a program (a crash's), which the desktop program recovers.
  std::optional<bool> wal_files_ours;
};

// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
Json jsonrpc_error_response(Json id, std::int64_t code, std::string_view message);

// How the loop runs one request of a message, a batch's members one by one: given the request's
// id, the request and the step that answers it, it answers its reply, or none for a request the
// client cancelled.
using RequestRunner =
    std::function<std::optional<Json>(const Json& id, const Json& request, const std::function<Json()>& answer)>;

// The reply to one message, or none (a notification, a client's response, a batch of those, a
// request `run` left unanswered). Without `run` each request is answered as it comes.
std::optional<Json> handle_message(ServerState& state, const Json& message, const RequestRunner& run = {});

// The cached read-only pool, opened on first use; the error is the tool result's text.
std::expected<std::shared_ptr<Pool>, std::string> database_pool(ServerState& state);

// As the server ends: the pool closed, and the files beside the database that its reading made
// taken away unless another program uses them now.
void close_database(ServerState& state);

}  // namespace tovrinax::mcp

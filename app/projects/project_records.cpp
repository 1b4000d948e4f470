/*
 * Turns item lists and progress updates into JSON text and back, with the read side reporting a
 * bad text as an error value instead of an exception.
 */
#include "projects/project_records.hpp"

namespace tovrinax::projects {
namespace {

template <class T>
std::expected<T, std::string> read_column(std::string_view text) {
  try {
    return read_json<T>(text);
  } catch (const RecordError& error) {
    // Copies the message out, because the exception ends with this handler; exceptions of other
    // types pass through.
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

std::string write_items_json(const std::vector<Item>& items) { return write_json(to_json_value(items)); }

std::string write_update_json(const ProgressUpdate& update) { return write_json(to_json_value(update)); }

std::expected<std::vector<Item>, std::string> read_items_json(std::string_view text) {
  return read_column<std::vector<Item>>(text);
}

std::expected<ProgressUpdate, std::string> read_update_json(std::string_view text) {
  return read_column<ProgressUpdate>(text);
}

}  // namespace tovrinax::projects

#include "server/stdio.hpp"

#include "records/text_basics.hpp"
#include "server/handler.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace tovrinax::mcp {
namespace {

constexpr std::size_t read_buffer_size = 8192;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

struct IoError {
  std::string text;
};

IoError os_error(int error) { return {std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"}; }

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed; none at the end of the input. Throws IoError.
  std::optional<std::string> next() {
    for (;;) {
      auto end = pending_.find('\n', scanned_);
      if (end != std::string::npos) return take(end, end + 1);
      scanned_ = pending_.size();
      if (eof_) {
        if (pending_.empty()) return std::nullopt;
        return take(pending_.size(), pending_.size());
      }
      fill();
    }
  }

 private:
  void fill() {
    char buffer[read_buffer_size];
    for (;;) {
      auto n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return;
      }
      if (n == 0) {
        eof_ = true;
        return;
      }
      if (errno != EINTR) throw os_error(errno);
    }
  }

  std::string take(std::size_t line_end, std::size_t next_start) {
    std::string line = pending_.substr(0, line_end);
    pending_.erase(0, next_start);
    scanned_ = 0;
    if (!is_valid_utf8(line)) throw IoError{"stream did not contain valid UTF-8"};
    if (next_start > line_end && line.ends_with('\r')) line.pop_back();
    return line;
  }

  int fd_;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  bool eof_ = false;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0) throw IoError{"write zero"};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The line as a JSON text: white space trimmed, then every leading byte-order mark removed.
std::string_view message_text(std::string_view line) {
  auto text = trim_whitespace(line);
  while (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  return text;
}

}  // namespace

void serve_stdio(const std::filesystem::path& database_path, StdioStreams streams) {
  ServerState state(database_path);
  LineReader reader(streams.input);
  try {
    while (auto line = reader.next()) {
      auto text = message_text(*line);
      if (text.empty()) continue;
      std::optional<Json> reply;
      Json message;
      try {
        message = read_json(text);
      } catch (const JsonSyntaxError& error) {
        reply = jsonrpc_error_response(nullptr, -32700, std::string("Parse error: ") + error.what());
      }
      if (!reply) reply = handle_message(state, message);
      if (!reply) continue;
      write_all(streams.output, write_compact(*reply) + "\n");
    }
  } catch (const IoError& error) {
    std::string message = "tovrinax-mcp: I/O error: " + error.text + "\n";
    (void)!::write(streams.errors, message.data(), message.size());
  }
  if (state.pool) state.pool->close();
}

}  // namespace tovrinax::mcp

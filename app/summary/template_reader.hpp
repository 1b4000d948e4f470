// The template texts' own JSON reader (template_reader.cpp): it keeps where each value started, so
// every problem of a template text can be named with its line and column, and it refuses repeated
// keys (a generic JSON library keeps the last one silently).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::summary::template_json {

struct Node {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  bool boolean = false;
  std::string text;  // string value, or the number's literal
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
  std::vector<std::pair<std::size_t, std::size_t>> key_positions;  // line, column of each key
  std::size_t line = 1;
  std::size_t column = 1;
};

struct ReadError {
  std::string message;
};

// The value the whole text holds; throws ReadError, naming the line and column, when it is not JSON.
Node read_document(std::string_view text);

}  // namespace tovrinax::summary::template_json

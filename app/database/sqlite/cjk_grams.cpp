#include "database/sqlite/cjk_grams.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovrinax::database {

namespace {

// Han (with its radicals, extensions and compatibility forms), kana, Bopomofo, Hangul, the CJK
// punctuation block and the full-width forms.
bool is_cjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// One character of the text: its bytes [start, end) and whether it is CJK. Bytes that are not
// well-formed UTF-8 count one character each and are never CJK, so text and query split alike.
struct Character {
  int start = 0;
  int end = 0;
  bool cjk = false;
};

std::vector<Character> split(const char* text, int length) {
  std::vector<Character> out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (int at = 0; at < length;) {
    unsigned char lead = bytes[at];
    int size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t c = size == 1 ? lead : size == 2 ? lead & 0x1F : size == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = size > 0 && at + size <= length;
    for (int i = 1; valid && i < size; ++i) {
      valid = (bytes[at + i] & 0xC0) == 0x80;
      c = (c << 6) | (bytes[at + i] & 0x3F);
    }
    if (!valid) {
      out.push_back({at, at + 1, false});
      ++at;
      continue;
    }
    out.push_back({at, at + size, is_cjk(c)});
    at += size;
  }
  return out;
}

void append_folded(std::string& token, const char* text, const Character& c) {
  for (int i = c.start; i < c.end; ++i) {
    char b = text[i];
    token += b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : b;
  }
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

int emit(void* context, TokenCallback callback, const char* text, const Character& first, const Character* second) {
  std::string token;
  append_folded(token, text, first);
  if (second) append_folded(token, text, *second);
  return callback(context, 0, token.data(), static_cast<int>(token.size()), first.start,
                  second ? second->end : first.end);
}

int create(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance = 0;  // the tokenizer keeps no state: every table shares this one
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int length, TokenCallback callback) {
  auto characters = split(text, length);
  // A phrase searched for is one token when it is one or two characters long, so that it finds its
  // own gram; longer phrases are never asked of this index.
  if ((flags & FTS5_TOKENIZE_QUERY) && !characters.empty() && characters.size() <= 2)
    return emit(context, callback, text, characters[0], characters.size() == 2 ? &characters[1] : nullptr);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto& c = characters[i];
    if (c.cjk)
      if (int rc = emit(context, callback, text, c, nullptr); rc != SQLITE_OK) return rc;
    if (i + 1 < characters.size() && (c.cjk || characters[i + 1].cjk))
      if (int rc = emit(context, callback, text, c, &characters[i + 1]); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

fts5_api* fts5_of(sqlite3* handle) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api;
}

}  // namespace

bool register_cjk_grams_tokenizer(sqlite3* handle) {
  auto* api = fts5_of(handle);
  if (!api) return false;
  static fts5_tokenizer tokenizer{create, destroy, tokenize};
  return api->xCreateTokenizer(api, cjk_grams_tokenizer.data(), nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

bool cjk_grams_can_find(std::string_view text) {
  // SQLite's LIKE reads malformed bytes as U+FFFD, which the tokenizer keeps as they are.
  if (text.find('\0') != std::string_view::npos || text.find("\xEF\xBF\xBD") != std::string_view::npos) return false;
  auto characters = split(text.data(), static_cast<int>(text.size()));
  if (characters.empty() || characters.size() > 2) return false;
  bool any_cjk = false;
  for (const auto& c : characters) {
    if (c.end - c.start == 1 && static_cast<unsigned char>(text[c.start]) >= 0x80) return false;  // malformed
    any_cjk = any_cjk || c.cjk;
  }
  return any_cjk;
}

}  // namespace tovrinax::database

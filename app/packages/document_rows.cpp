#include "packages/document_rows.hpp"

#include "records/json.hpp"

#include <cstddef>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovrinax::packages {

namespace {

using nlohmann::json;

constexpr std::size_t max_depth = 128;

// Follows the parser's events: the frames of the objects and arrays open at the moment, with what
// each is for; a value passed over is counted through without a frame.
class RowReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  RowReader(const PlaceOf& place, const RowSink& sink, RowBudget budget) : place_(place), sink_(sink), budget_(budget) {}

  bool null() { return scalar(json(nullptr), 4); }
  bool boolean(bool value) { return scalar(json(value), 5); }
  bool number_integer(number_integer_t value) { return scalar(json(value), 8); }
  bool number_unsigned(number_unsigned_t value) { return scalar(json(value), 8); }
  bool number_float(number_float_t value, const string_t& text) { return scalar(json(value), text.size()); }
  bool string(string_t& value) {
    if (passing_over()) return true;  // before the text is copied into a value
    auto bytes = value.size();
    return scalar(json(std::move(value)), bytes);
  }
  bool binary(binary_t&) { return scalar(json(nullptr), 0); }
  bool start_object(std::size_t) { return begin(true); }
  bool start_array(std::size_t) { return begin(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(string_t& name) {
    if (skipped_) return true;
    Frame& frame = frames_.back();
    bool matters = true;
    // A key seen before in a row or a value is one that object holds already; a container holds
    // no values, so it notes its keys.
    bool twice = false;
    if (frame.role == Role::container) {
      keys_.push_back(name);
      matters = place_(keys_).kind != RowPlace::Kind::skip;
      keys_.pop_back();
      twice = matters && !frame.seen.insert(name).second;
    } else if (frame.role == Role::row) {
      frame.key_kept = kept(frame.place, name);
      matters = frame.key_kept;
      twice = matters && row_.contains(name);
    } else {
      twice = frame.value->contains(name);
    }
    if (twice) return fail("duplicate field `" + name + "`", false);
    if (frame.role != Role::container && matters && !count(name.size())) return false;
    frame.key = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // Without the library's tag, so the refusal keeps its own code on its way to the page.
    if (!error_) error_ = DocumentError{false, json_fault_text(error.what())};
    return false;
  }

  const std::optional<DocumentError>& error() const { return error_; }
  bool ended_early() const { return ended_early_; }

 private:
  enum class Role { container, rows, row, value };
  struct Frame {
    Role role;
    bool object;
    RowPlace place;
    bool pushed_key = false;  // it entered `keys_` with the key it stands under
    std::string key;          // the object's current key
    bool key_kept = true;     // in a row: whether the current key is kept
    std::unordered_set<std::string> seen;  // a container's keys that matter
    json* value = nullptr;  // a value frame: the object or array being filled
  };

  // Whether a scalar here is passed over: inside a value passed over, outside any row, or under a
  // key of a row that it does not keep.
  bool passing_over() const {
    if (skipped_ || frames_.empty()) return true;
    const Frame& frame = frames_.back();
    return frame.role == Role::container || frame.role == Role::rows || (frame.role == Role::row && !frame.key_kept);
  }

  static bool kept(const RowPlace& place, const std::string& name) {
    if (!place.columns) return true;
    for (const auto& column : *place.columns)
      if (column == name) return true;
    return false;
  }

  bool fail(std::string text, bool too_large) {
    if (!error_) error_ = DocumentError{too_large, std::move(text)};
    return false;
  }

  // Counts kept bytes against the row's budget, and those of a nested value against its own.
  bool count(std::uint64_t bytes) {
    row_bytes_ += bytes;
    if (row_bytes_ > budget_.row) return fail("a row holds more than " + std::to_string(budget_.row) + " bytes", true);
    if (frames_.back().role == Role::value) {
      value_bytes_ += bytes;
      if (value_bytes_ > budget_.value) return fail("a value holds more than " + std::to_string(budget_.value) + " bytes", true);
    }
    return true;
  }

  void start_row(RowPlace place, bool pushed_key) {
    row_ = json::object();
    row_bytes_ = 0;
    frames_.push_back(Frame{Role::row, true, std::move(place), pushed_key});
  }

  bool begin(bool object) {
    if (++depth_ > max_depth) return fail("nested deeper than 128 levels", false);
    if (skipped_) {
      ++skipped_;
      return true;
    }
    if (frames_.empty()) {
      if (object) frames_.push_back(Frame{Role::container, true, RowPlace{RowPlace::Kind::descend, {}, nullptr}});
      else skipped_ = 1;
      return true;
    }
    Frame& parent = frames_.back();
    switch (parent.role) {
      case Role::container: {
        keys_.push_back(parent.key);
        RowPlace place = place_(keys_);
        if (place.kind == RowPlace::Kind::descend && object) {
          frames_.push_back(Frame{Role::container, true, std::move(place), true});
        } else if (place.kind == RowPlace::Kind::rows && !object) {
          frames_.push_back(Frame{Role::rows, false, std::move(place), true});
        } else if (place.kind == RowPlace::Kind::row && object) {
          start_row(std::move(place), true);
        } else {
          keys_.pop_back();
          skipped_ = 1;
        }
        return true;
      }
      case Role::rows:
        if (object) start_row(parent.place, false);
        else skipped_ = 1;
        return true;
      case Role::row: {
        if (!parent.key_kept) {
          skipped_ = 1;
          return true;
        }
        json& slot = row_[parent.key] = object ? json::object() : json::array();
        value_bytes_ = 0;
        frames_.push_back(Frame{Role::value, object, {}, false, {}, true, {}, &slot});
        return true;
      }
      case Role::value: {
        json& into = *parent.value;
        json* slot = nullptr;
        if (parent.object) {
          slot = &(into[parent.key] = object ? json::object() : json::array());
        } else {
          into.push_back(object ? json::object() : json::array());
          slot = &into.back();
        }
        frames_.push_back(Frame{Role::value, object, {}, false, {}, true, {}, slot});
        return true;
      }
    }
    return true;
  }

  bool end() {
    --depth_;
    if (skipped_) {
      --skipped_;
      return true;
    }
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.pushed_key) keys_.pop_back();
    if (frame.role == Role::row) sink_(frame.place.table, row_);
    // A row place's own end (a `row` frame under a container, or the `rows` array).
    if (frame.place.last && frame.pushed_key && (frame.role == Role::rows || frame.role == Role::row)) {
      ended_early_ = true;
      return false;
    }
    return true;
  }

  bool scalar(json value, std::uint64_t bytes) {
    if (skipped_ || frames_.empty()) return true;
    Frame& frame = frames_.back();
    switch (frame.role) {
      case Role::container:
      case Role::rows: return true;  // a row place that holds no object has no rows
      case Role::row:
        if (!frame.key_kept) return true;
        if (!count(bytes)) return false;
        row_[frame.key] = std::move(value);
        return true;
      case Role::value:
        if (!count(bytes)) return false;
        if (frame.object) (*frame.value)[frame.key] = std::move(value);
        else frame.value->push_back(std::move(value));
        return true;
    }
    return true;
  }

  const PlaceOf& place_;
  const RowSink& sink_;
  RowBudget budget_;
  std::vector<Frame> frames_;
  std::vector<std::string> keys_;  // the keys from the top to the innermost place
  std::size_t skipped_ = 0;        // the depth inside a value passed over
  std::size_t depth_ = 0;
  json row_;
  std::uint64_t row_bytes_ = 0;
  std::uint64_t value_bytes_ = 0;
  std::optional<DocumentError> error_;
  bool ended_early_ = false;
};

// The document's bytes for the parser, which takes them one at a time: through an
// istreambuf_iterator each one cost a look at the stream's buffer and its state, a seventh of an
// import's time; here it is a pointer compared with the end of a large read.
class ChunkedInput {
 public:
  explicit ChunkedInput(std::istream& input) : input_(input), buffer_(1u << 16) {}
  bool at_end() { return next_ == end_ && !refill(); }
  char current() const { return *next_; }
  void advance() { ++next_; }

 private:
  bool refill() {
    input_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    next_ = buffer_.data();
    end_ = next_ + input_.gcount();
    return next_ != end_;
  }
  std::istream& input_;
  std::vector<char> buffer_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
};

class ChunkedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ChunkedIterator() = default;
  explicit ChunkedIterator(ChunkedInput& input) : input_(&input) {}
  char operator*() const { return input_->current(); }
  ChunkedIterator& operator++() {
    input_->advance();
    return *this;
  }
  ChunkedIterator operator++(int) {
    ChunkedIterator before = *this;
    input_->advance();
    return before;
  }
  // Only the end is ever compared with: an iterator without input is the end.
  bool operator==(const ChunkedIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return !input_ || input_->at_end(); }
  ChunkedInput* input_ = nullptr;
};

}  // namespace

std::optional<DocumentError> read_document_rows(std::istream& input, const PlaceOf& place, const RowSink& sink,
                                               RowBudget budget) {
  RowReader reader(place, sink, budget);
  ChunkedInput chunks(input);
  bool read = json::sax_parse(ChunkedIterator(chunks), ChunkedIterator(), &reader, json::input_format_t::json, true);
  if (reader.error()) return reader.error();
  if (reader.ended_early()) return std::nullopt;
  if (!read) return DocumentError{false, "the document ends early"};
  return std::nullopt;
}

PlaceOf meeting_document_places(std::function<const std::vector<std::string>*(std::string_view table)> columns,
                                std::string_view last_table) {
  return [columns = std::move(columns), last = std::string(last_table)](const std::vector<std::string>& keys) -> RowPlace {
    if (keys.empty() || keys[0] != "tables") return {};
    if (keys.size() == 1) return {RowPlace::Kind::descend, {}, nullptr};
    if (keys.size() != 2) return {};
    if (const auto* kept = columns(keys[1])) return {RowPlace::Kind::rows, keys[1], kept, !last.empty() && keys[1] == last};
    return {};
  };
}

}  // namespace tovrinax::packages

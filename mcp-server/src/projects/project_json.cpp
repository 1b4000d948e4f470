/*
 * Turns the stored JSON of a project's items and of one meeting's update into records, and gives
 * item kinds and statuses their names. Both entry points go through read_whole, which puts one
 * Reader over the text and passes it down by reference, so nested records go on at the same
 * cursor. Reader::record matches keys or places to field numbers, and the caller's lambda reads
 * the value for each number. A fault at any depth is thrown and becomes read_whole's error string,
 * so no half-read record gets out.
 */
#include "projects/project_json.hpp"

#include "server/json_text.hpp"
#include "server/texts.hpp"

#include <array>
#include <functional>
#include <span>

namespace tovrinax::mcp {
namespace {

// Thrown for a value of the wrong shape and caught in read_whole. It has no base class, so a
// handler for std::exception would not catch it.
struct ReadFault {
  std::string message;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : in_(text) {}

  void finish() { in_.finish(); }

  // Reads the record at the cursor, calling `field(i)` for each field met.
  void record(std::span<const std::string_view> keys, std::span<const bool> may_be_absent, std::size_t array_required,
              const std::function<void(std::size_t)>& field) {
    // `may_be_absent` counts for the object form only, `array_required` for the array form only.
    // In both, `field(i)` has to take exactly one value, or the cursor is in the wrong place for
    // the next key or element.
    int token = in_.peek_token();
    if (token == '{') {
      in_.begin_object();
      std::vector<bool> seen(keys.size(), false);
      bool first = true;
      std::string key;
      while (in_.next_key(first, key)) {
        std::size_t i = 0;
        while (i < keys.size() && keys[i] != key) ++i;
        if (i == keys.size()) {
          in_.value(nullptr);  // a key of another version: checked and skipped
          continue;
        }
        // A repeat is refused even if both values agree; this check does not see repeats of an
        // unknown key.
        if (seen[i]) throw ReadFault{"duplicate field `" + key + "`"};
        seen[i] = true;
        field(i);
      }
      // A key that was allowed to be absent gets no call of `field`, so its member keeps its
      // initial value.
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!seen[i] && !may_be_absent[i]) throw ReadFault{"missing field `" + std::string(keys[i]) + "`"};
      }
    } else if (token == '[') {
      in_.begin_array();
      bool first = true;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // For an Item, with ten keys and 8 required, an array that ends after 7 values gives
        // "invalid length 7"; one that ends after 8 or 9 is taken.
        if (!in_.next_element(first)) {
          if (i < array_required) throw ReadFault{"invalid length " + std::to_string(i)};
          return;
        }
        field(i);
      }
      // When every key had a value, the loop has not yet asked for the end of the array; this call
      // does.
      if (in_.next_element(first)) throw ReadFault{"trailing elements in array"};
    } else {
      throw ReadFault{"expected a map or a sequence"};
    }
  }

  std::string text() {
    if (in_.peek_token() != '"') throw ReadFault{"expected a string"};
    return in_.string_value();
  }

  std::optional<std::string> optional_text() {
    // Only null means no value: an empty string is kept as a string.
    if (in_.take_null()) return std::nullopt;
    return text();
  }

  std::optional<std::uint64_t> optional_count() {
    if (in_.take_null()) return std::nullopt;
    int token = in_.peek_token();
    // The sign is let through so that the whole number is read first; -3 passes here and is
    // refused by the type check below, as is 1.5.
    if (token != '-' && !(token >= '0' && token <= '9')) throw ReadFault{"expected a count"};
    auto number = in_.number_value();
    if (!number.is_number_unsigned()) throw ReadFault{"expected a count"};
    return number.get<std::uint64_t>();
  }

  std::optional<double> optional_number() {
    if (in_.take_null()) return std::nullopt;
    int token = in_.peek_token();
    if (token != '-' && !(token >= '0' && token <= '9')) throw ReadFault{"expected a number"};
    return in_.number_value().get<double>();
  }

  template <class T>
  std::vector<T> list(const std::function<T()>& element) {
    // An empty array gives an empty list, but null is a fault.
    if (in_.peek_token() != '[') throw ReadFault{"expected a sequence"};
    in_.begin_array();
    std::vector<T> out;
    bool first = true;
    while (in_.next_element(first)) out.push_back(element());
    return out;
  }

  std::vector<std::string> text_list() { return list<std::string>([this] { return text(); }); }

  // A name of `names`, either as a string or as an object whose one member is that name with null.
  std::size_t enumeration(std::span<const std::string_view> names) {
    // Callers cast the index to an enum, so an unknown name throws instead of giving an index out
    // of range.
    auto index_of = [&](const std::string& name) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
      }
      throw ReadFault{"unknown variant `" + name + "`"};
    };
    int token = in_.peek_token();
    if (token == '"') return index_of(in_.string_value());
    if (token != '{') throw ReadFault{"expected a variant name"};
    in_.begin_object();
    bool first = true;
    std::string key;
    if (!in_.next_key(first, key)) throw ReadFault{"expected a variant name"};
    auto index = index_of(key);
    if (!in_.take_null()) throw ReadFault{"expected unit variant"};
    if (in_.next_key(first, key)) throw ReadFault{"expected a single variant"};
    return index;
  }

 private:
  JsonCursor in_;
};

// The keys of record R in its layout's order, which is also the order of its array form.
template <Record R>
constexpr auto keys_of() {
  // The readers below pick members by these places, so a reordered layout needs its cases
  // reordered too; their static_asserts compare only the counts.
  constexpr auto& fields = record_layout_of<R>.fields;
  std::array<std::string_view, fields.size()> keys{};
  for (std::size_t i = 0; i < fields.size(); ++i) keys[i] = fields[i].key;
  return keys;
}

// Which keys may be left out of the object form: the optional values, and the lists that default
// to empty (an Item's history, an update's warnings).
template <Record R>
constexpr auto absent_allowed_of() {
  constexpr auto& fields = record_layout_of<R>.fields;
  std::array<bool, fields.size()> allowed{};
  for (std::size_t i = 0; i < fields.size(); ++i) allowed[i] = fields[i].defaulted || fields[i].optional_kind;
  return allowed;
}

SourceRef read_source(Reader& in) {
  static constexpr auto keys = keys_of<SourceRef>();
  static constexpr auto optional = absent_allowed_of<SourceRef>();
  static_assert(keys.size() == 7, "one case below per field");
  SourceRef source;
  // The array form needs all seven places, with null for a value that is not there.
  in.record(keys, optional, 7, [&](std::size_t i) {
    switch (i) {
      case 0: source.meeting_id = in.text(); break;
      case 1: source.meeting_title = in.text(); break;
      case 2: source.meeting_date = in.text(); break;
      case 3: source.section = in.optional_text(); break;
      case 4: source.section_index = in.optional_count(); break;
      case 5: source.quote = in.optional_text(); break;
      case 6: source.start_time = in.optional_number(); break;
    }
  });
  return source;
}

ItemChange read_change(Reader& in) {
  static constexpr auto keys = keys_of<ItemChange>();
  static constexpr auto optional = absent_allowed_of<ItemChange>();
  static_assert(keys.size() == 4, "one member below per field");
  ItemChange change;
  in.record(keys, optional, 4, [&](std::size_t i) {
    // A field number picks its target by place. All are strings, so a wrong order would still
    // compile and mix up the members.
    std::string* fields[] = {&change.meeting_id, &change.meeting_date, &change.before, &change.after};
    *fields[i] = in.text();
  });
  return change;
}

Item read_item(Reader& in) {
  static constexpr auto keys = keys_of<Item>();
  static constexpr auto optional = absent_allowed_of<Item>();
  static_assert(keys.size() == 10, "one case below per field");
  Item item;
  // The array form may end before the history or after it, without the resolving meeting.
  in.record(keys, optional, 8, [&](std::size_t i) {
    switch (i) {
      case 0: item.id = in.text(); break;
      // The cast holds only while variant_names_of lists the names in the order of the enum's
      // values, counted from 0; the status below relies on the same.
      case 1: item.kind = static_cast<ItemKind>(in.enumeration(variant_names_of<ItemKind>)); break;
      case 2: item.text = in.text(); break;
      case 3: item.status = static_cast<ItemStatus>(in.enumeration(variant_names_of<ItemStatus>)); break;
      case 4: item.origin_meeting_id = in.text(); break;
      case 5: item.origin_meeting_title = in.text(); break;
      case 6: item.origin_meeting_date = in.text(); break;
      case 7: item.sources = in.list<SourceRef>([&] { return read_source(in); }); break;
      case 8: item.history = in.list<ItemChange>([&] { return read_change(in); }); break;
      case 9: item.resolved_meeting_id = in.optional_text(); break;
    }
  });
  return item;
}

ChangedEntry read_changed_entry(Reader& in) {
  static constexpr auto keys = keys_of<ChangedEntry>();
  static constexpr auto optional = absent_allowed_of<ChangedEntry>();
  static_assert(keys.size() == 3, "one member below per field");
  ChangedEntry entry;
  // The pointers follow the layout's order, as in read_change.
  in.record(keys, optional, 3, [&](std::size_t i) {
    std::string* fields[] = {&entry.item_id, &entry.before, &entry.after};
    *fields[i] = in.text();
  });
  return entry;
}

template <class T>
std::expected<T, std::string> read_whole(std::string_view text, const std::function<T(Reader&)>& read) {
  try {
    Reader in(text);
    auto value = read(in);
    // Inside the try, so a fault found at the end of the text gives an error in place of the value
    // already read.
    in.finish();
    return value;
  } catch (const ReadFault& fault) {
    return std::unexpected(fault.message);
  } catch (const JsonSyntaxError& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

std::expected<std::vector<Item>, std::string> read_project_items_mcp(std::string_view text) {
  return read_whole<std::vector<Item>>(text, [](Reader& in) { return in.list<Item>([&] { return read_item(in); }); });
}

std::expected<ProgressUpdate, std::string> read_progress_update_mcp(std::string_view text) {
  return read_whole<ProgressUpdate>(text, [](Reader& in) {
    static constexpr auto keys = keys_of<ProgressUpdate>();
    static constexpr auto optional = absent_allowed_of<ProgressUpdate>();
    static_assert(keys.size() == 5, "one case below per field");
    ProgressUpdate update;
    // An array of four values leaves the warnings empty; one of three gives "invalid length 3".
    in.record(keys, optional, 4, [&](std::size_t i) {
      switch (i) {
        case 0: update.added = in.text_list(); break;
        case 1: update.follow_up = in.text_list(); break;
        case 2: update.resolved = in.text_list(); break;
        case 3: update.changed = in.list<ChangedEntry>([&] { return read_changed_entry(in); }); break;
        case 4: update.warnings = in.text_list(); break;
      }
    });
    return update;
  });
}

std::string_view item_kind_name_mcp(ItemKind kind) { return variant_name(kind); }

std::string item_kind_answer_label(ItemKind kind) {
  // The kind's value is the index, so the labels keep the order of ItemKind and a kind added there
  // needs an entry here. The entries are keys that answer_text turns into wording.
  static constexpr std::array<std::string_view, 4> labels = {"kind.decision", "kind.todo", "kind.issue", "kind.info"};
  return answer_text(labels[static_cast<std::size_t>(kind)]);
}

std::string_view item_status_name(ItemStatus status) { return variant_name(status); }

}  // namespace tovrinax::mcp

/*
 * Turns request lines into Request values, builds the reply and event lines, writes lines to a
 * descriptor and reads job parameters with fallbacks. The three line builders end in
 * write_sorted_json, so the order in which they set members does not matter. Faults of a request
 * come back as text for the caller to report. Only SharedOutput keeps state, and its lock keeps
 * lines from different threads apart.
 */
#include "protocol.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kestrune {
namespace {

// Requests may nest arrays and objects this deep, the request object counting as the first level.
constexpr std::size_t max_request_depth = 127;

// A scalar counts 0 and an empty array or object 1, so {"params":{"a":[1]}} has depth 3.
std::size_t depth_of(const Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
  return deepest + 1;
}

// Rebuilds the value at every level, since an object nested in an array needs its keys ordered as
// well. The pointers in `members` refer into `value` and spare a copy of each element before its
// own sorting. The stable sort leaves equal keys in their source order.
Json sorted(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(sorted(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, const Json*>> members;
  for (const auto& [key, element] : value.items()) members.emplace_back(key, &element);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [key, element] : members) out[key] = sorted(*element);
  return out;
}

}  // namespace

std::string write_sorted_json(const Json& value) { return tovrinax::write_json(sorted(value)); }

std::variant<Request, std::string> parse_request(std::string_view text) {
  Json value;
  try {
    value = tovrinax::parse_json(text);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  if (!value.is_object()) return std::string("a request must be a JSON object");
  // Measured on the parsed value, before any field is looked at; a request nested 127 levels deep
  // passes and one of 128 is refused.
  if (depth_of(value) > max_request_depth) {
    return fmt::format("recursion limit exceeded: more than {} levels of nesting", max_request_depth);
  }

  Request request;
  bool seen_v = false, seen_id = false, seen_method = false, seen_params = false;
  // Fields are checked in the order of the object, so the fault reported is the first one met.
  // Unknown keys are ignored, `params` may be of any type, and only `method` must be present:
  // without `v` and `id` the request carries 0 and an empty id.
  for (const auto& [key, element] : value.items()) {
    if (key == "v") {
      if (seen_v) return std::string("duplicate field `v`");
      seen_v = true;
      // The type test comes first, so the value is read as unsigned only when it is one; -1 is
      // refused by type and 4294967296 by range.
      if (!element.is_number_unsigned() || element.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return fmt::format("invalid value for `v`: {}, expected u32", tovrinax::write_json(element));
      }
      request.v = static_cast<std::uint32_t>(element.get<std::uint64_t>());
    } else if (key == "id") {
      if (seen_id) return std::string("duplicate field `id`");
      seen_id = true;
      if (!element.is_string()) return fmt::format("invalid type for `id`: {}, expected a string", element.type_name());
      request.id = element.get<std::string>();
    } else if (key == "method") {
      if (seen_method) return std::string("duplicate field `method`");
      seen_method = true;
      if (!element.is_string()) {
        return fmt::format("invalid type for `method`: {}, expected a string", element.type_name());
      }
      request.method = element.get<std::string>();
    } else if (key == "params") {
      if (seen_params) return std::string("duplicate field `params`");
      seen_params = true;
      request.params = element;
    }
  }
  if (!seen_method) return std::string("missing field `method`");
  return request;
}

std::string ok_line(std::string_view id, const Json& result) {
  Json line = Json::object();
  line["id"] = id;
  line["ok"] = true;
  line["result"] = result;
  line["v"] = PROTOCOL_VERSION;
  return write_sorted_json(line);
}

std::string error_line(std::string_view id, std::string_view code, std::string_view message, bool retryable) {
  Json line = Json::object();
  line["error"] = {{"code", code}, {"message", message}, {"retryable", retryable}};
  line["id"] = id;
  line["ok"] = false;
  line["v"] = PROTOCOL_VERSION;
  return write_sorted_json(line);
}

std::string progress_line(std::string_view id, std::string_view stage, float fraction) {
  Json line = Json::object();
  line["data"] = {{"fraction", real(fraction)}, {"stage", stage}};
  line["event"] = "progress";
  line["id"] = id;
  line["v"] = PROTOCOL_VERSION;
  return write_sorted_json(line);
}

void SharedOutput::write_line(std::string_view line) {
  if (fd_ < 0) return;
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  // The line and its newline are joined before the lock is taken, which keeps the time under the
  // lock to the writing itself.
  std::lock_guard lock(mutex_);
  std::string_view rest = whole;
  while (!rest.empty()) {
    // The system may accept only part of the bytes. The loop goes on with the rest under the same
    // lock, so no other thread's line can land in the middle. An interrupted call is repeated; any
    // other failure drops what is left of the line.
    ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The pointer refers into `params` and is valid only as long as that value lives unchanged. Null
// stands both for an absent key and for `params` that is no object.
const Json* member(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto found = params.find(key);
  return found == params.end() ? nullptr : &*found;
}

const std::string* string_member(const Json& params, std::string_view key) {
  const Json* value = member(params, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::int32_t int_param_low32(const Json& params, std::string_view key, std::int32_t fallback) {
  const Json* value = member(params, key);
  if (!value) return fallback;
  // An unsigned number also counts as an integer, hence the second test. The cast through an
  // unsigned type cuts to the low 32 bits: -1 stays -1.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get<std::int64_t>()));
  }
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    // Beyond the signed 64-bit range the fallback applies; below it, 4294967297 is cut to 1 and
    // 2147483648 becomes -2147483648.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fallback;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
  }
  return fallback;
}

std::int32_t usable_processors() {
  cpu_set_t set;
  // The affinity mask comes first because a process may be confined to fewer processors than are
  // online. If the call fails, the online count is used, and 1 if that is unknown as well.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::int32_t>(std::min<long>(online, std::numeric_limits<std::int32_t>::max())) : 1;
}

std::int32_t thread_count_param(const Json& params) {
  std::int64_t wanted = 4;
  if (const Json* value = member(params, "num_threads"); value && value->is_number_integer()) {
    // An unsigned value is capped before its conversion; otherwise one above the signed range
    // would turn negative and be clamped to 1 instead of to the processor count.
    wanted = value->is_number_unsigned()
                 ? static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 1u << 30))
                 : value->get<std::int64_t>();
  }
  // With 8 usable processors 100 gives 8, and 0 or -3 gives 1. The default of 4 is clamped too, so
  // it becomes 2 where only 2 are usable.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, 1, usable_processors()));
}

}  // namespace kestrune

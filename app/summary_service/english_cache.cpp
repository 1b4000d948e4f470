/*
 * Builds the JSON result stored for a finished summary and later decides whether the English text
 * kept inside it can serve again. compose_summary_result cleans and checks both texts, then writes
 * the English one with the source it was made from. lookup_cached_english_summary takes that
 * stored text back through the readers and yields the English only when the source is equal and
 * another output language is wanted. Inside the readers a bad field is thrown as Missing, and each
 * public reader turns it into an error text.
 */
#include "summary_service/english_cache.hpp"

#include "core/log.hpp"
#include "database/summary_repository.hpp"
#include "net/url.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "summary_service/language.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tovrinax::summary {

namespace {

constexpr std::string_view cache_target = "app_lib::summary::service";

// NaN and infinity have no JSON form, so they are stored as null and read back as absent. Widening
// a finite float to double is exact, which lets optional_float narrow it to the same float for the
// source comparison.
Json float_json(const std::optional<float>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return static_cast<double>(*value);
}

// A record read from an object by key or from an array of values in declaration order.
class FieldReader {
 public:
  // Keeps a reference, and get hands out pointers into the same value, so the JSON must outlive
  // both the reader and those pointers.
  FieldReader(const Json& value, std::vector<std::string> order) : value_(value), order_(std::move(order)) {}
  // Checked before the first get, which treats whatever is not an object as an array.
  bool valid() const { return value_.is_object() || value_.is_array(); }
  const Json* get(std::string_view key) const {
    if (value_.is_object()) {
      auto it = value_.find(std::string(key));
      return it == value_.end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < order_.size(); ++i) {
      // A short array leaves its last fields absent: with two values for markdown, source and
      // output_language, the third gives nullptr. Values beyond the known order are ignored.
      if (order_[i] == key) return i < value_.size() ? &value_[i] : nullptr;
    }
    return nullptr;
  }

 private:
  const Json& value_;
  std::vector<std::string> order_;
};

// Thrown for a wrong type or an out-of-range number as well as for an absent field. It does not
// derive from std::exception, so a reader using the helpers below must catch it by this type.
struct Missing {
  std::string what;
};

// A null counts as present here and fails as an invalid type, unlike in the optional readers,
// where it means none.
std::string required_string(const FieldReader& r, std::string_view key) {
  auto v = r.get(key);
  if (!v) throw Missing{fmt::format("missing field `{}`", key)};
  if (!v->is_string()) throw Missing{fmt::format("invalid type for `{}`", key)};
  return v->get<std::string>();
}
std::uint64_t required_unsigned(const FieldReader& r, std::string_view key) {
  auto v = r.get(key);
  if (!v) throw Missing{fmt::format("missing field `{}`", key)};
  // A whole number may be held as signed or unsigned depending on how the JSON value was made, so
  // both are taken. -1 and 3.0 are refused.
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    throw Missing{fmt::format("invalid type for `{}`", key)};
  }
  return v->get<std::uint64_t>();
}
std::optional<std::string> optional_string(const FieldReader& r, std::string_view key) {
  auto v = r.get(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw Missing{fmt::format("invalid type for `{}`", key)};
  return v->get<std::string>();
}
std::optional<std::uint64_t> optional_unsigned(const FieldReader& r, std::string_view key) {
  auto v = r.get(key);
  if (!v || v->is_null()) return std::nullopt;
  // The field is known to be there by now, so this can fail only on its type or sign.
  return required_unsigned(r, key);
}
std::optional<float> optional_float(const FieldReader& r, std::string_view key) {
  auto v = r.get(key);
  if (!v || v->is_null()) return std::nullopt;
  // Whole numbers pass too: a temperature written as 1 reads as 1.0.
  if (!v->is_number()) throw Missing{fmt::format("invalid type for `{}`", key)};
  return static_cast<float>(v->get<double>());
}

}  // namespace

// 64-bit FNV-1a over the bytes, followed by the byte count, so two texts must agree in both to
// look the same. Empty text gives "cbf29ce484222325:0". Fingerprints are compared with stored
// ones, so a change to the hash or the format turns earlier caches into misses.
std::string text_fingerprint(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  // Bytes are taken as unsigned: a negative char would be sign-extended and flip the upper bits of
  // the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return fmt::format("{:016x}:{}", hash, text.size());
}

// Covers the skeleton and the instructions, so editing either one changes the result. The marker
// between them keeps text moved from the end of one to the start of the other from hashing the
// same.
std::string summary_template_fingerprint(const Template& t) {
  return text_fingerprint(summary_template_skeleton(t) + "\n---SECTION-INSTRUCTIONS---\n" +
                          summary_template_instructions(t));
}

Json write_context_info(const ContextInfo& info) {
  Json out = Json::object();
  out["mode"] = info.mode;
  out["chunks"] = info.chunks;
  out["tokens"] = info.tokens;
  out["context"] = info.context;
  out["source"] = info.source;
  // These three are left out when empty, where the cache source writes null instead; the readers
  // take both forms as none.
  if (info.kv) out["kv"] = *info.kv;
  if (info.reason) out["reason"] = *info.reason;
  if (info.needed) out["needed"] = *info.needed;
  out["incomplete"] = info.incomplete;
  return database::with_sorted_keys(out);
}

std::expected<ContextInfo, std::string> read_context_info_object(const Json& value) {
  // This order gives the meaning of each position in the array form, so a new field belongs at the
  // end. It is unrelated to the sorted keys of the written object.
  FieldReader r(value, {"mode", "chunks", "tokens", "context", "source", "kv", "reason", "needed", "incomplete"});
  if (!r.valid()) return std::unexpected(std::string("expected struct ContextInfo"));
  try {
    ContextInfo info;
    info.mode = required_string(r, "mode");
    info.chunks = required_unsigned(r, "chunks");
    info.tokens = required_unsigned(r, "tokens");
    info.context = required_unsigned(r, "context");
    info.source = required_string(r, "source");
    info.kv = optional_string(r, "kv");
    info.reason = optional_string(r, "reason");
    info.needed = optional_unsigned(r, "needed");
    // Absent or null leaves the default of ContextInfo in place, so a record without this field
    // still reads.
    if (auto v = r.get("incomplete"); v && !v->is_null()) {
      if (!v->is_boolean()) throw Missing{"invalid type for `incomplete`"};
      info.incomplete = v->get<bool>();
    }
    return info;
  } catch (const Missing& m) {
    return std::unexpected(m.what);
  }
}

Json write_summary_cache_source(const SummaryCacheSource& s) {
  Json out = Json::object();
  out["transcript_fingerprint"] = s.transcript_fingerprint;
  out["custom_prompt_fingerprint"] = s.custom_prompt_fingerprint;
  out["template_id"] = s.template_id;
  out["template_fingerprint"] = s.template_fingerprint;
  out["token_threshold"] = s.token_threshold;
  out["model_provider"] = s.model_provider;
  out["model_name"] = s.model_name;
  out["ollama_endpoint"] = to_json_value(s.ollama_endpoint);
  out["custom_openai_endpoint"] = to_json_value(s.custom_openai_endpoint);
  out["max_tokens"] = s.max_tokens ? Json(*s.max_tokens) : Json(nullptr);
  out["temperature"] = float_json(s.temperature);
  out["top_p"] = float_json(s.top_p);
  return database::with_sorted_keys(out);
}

std::expected<SummaryCacheSource, std::string> read_summary_cache_source_object(const Json& value) {
  FieldReader r(value, {"transcript_fingerprint", "custom_prompt_fingerprint", "template_id", "template_fingerprint",
                        "token_threshold", "model_provider", "model_name", "ollama_endpoint", "custom_openai_endpoint",
                        "max_tokens", "temperature", "top_p"});
  if (!r.valid()) return std::unexpected(std::string("expected struct SummaryCacheSource"));
  try {
    SummaryCacheSource s;
    s.transcript_fingerprint = required_string(r, "transcript_fingerprint");
    s.custom_prompt_fingerprint = required_string(r, "custom_prompt_fingerprint");
    s.template_id = required_string(r, "template_id");
    s.template_fingerprint = required_string(r, "template_fingerprint");
    s.token_threshold = required_unsigned(r, "token_threshold");
    s.model_provider = required_string(r, "model_provider");
    s.model_name = required_string(r, "model_name");
    s.ollama_endpoint = optional_string(r, "ollama_endpoint");
    s.custom_openai_endpoint = optional_string(r, "custom_openai_endpoint");
    if (auto max = optional_unsigned(r, "max_tokens")) {
      // Refused rather than narrowed: 4294967296 would become 0 in the cast and pass for a real
      // limit.
      if (*max > std::numeric_limits<std::uint32_t>::max()) throw Missing{"invalid value for `max_tokens`"};
      s.max_tokens = static_cast<std::uint32_t>(*max);
    }
    s.temperature = optional_float(r, "temperature");
    s.top_p = optional_float(r, "top_p");
    return s;
  } catch (const Missing& m) {
    return std::unexpected(m.what);
  }
}

Json write_english_summary_cache(const EnglishSummaryCache& cache) {
  Json out = Json::object();
  out["markdown"] = cache.markdown;
  out["source"] = write_summary_cache_source(cache.source);
  out["output_language"] = to_json_value(cache.output_language);
  return database::with_sorted_keys(out);
}

std::expected<EnglishSummaryCache, std::string> read_english_summary_cache_object(const Json& value) {
  FieldReader r(value, {"markdown", "source", "output_language"});
  if (!r.valid()) return std::unexpected(std::string("expected struct EnglishSummaryCache"));
  try {
    EnglishSummaryCache cache;
    cache.markdown = required_string(r, "markdown");
    auto source = r.get("source");
    if (!source) throw Missing{"missing field `source`"};
    // One unreadable field in the source makes the whole cache unreadable, with the inner message
    // passed on. A null source also ends here, since it is neither object nor array.
    auto read = read_summary_cache_source_object(*source);
    if (!read) throw Missing{read.error()};
    cache.source = *read;
    cache.output_language = optional_string(r, "output_language");
    return cache;
  } catch (const Missing& m) {
    return std::unexpected(m.what);
  }
}

// Has three outcomes: an error only when the stored text is not JSON, an empty optional when there
// is nothing to reuse, and otherwise the English markdown. The language checks come before
// parsing, so with no language, an unknown one or English, broken JSON goes unreported.
std::expected<std::optional<std::string>, std::string> find_reusable_english_summary(
    std::string_view stored, const SummaryCacheSource& source, const std::optional<std::string>& language) {
  if (!language) return std::optional<std::string>();
  auto instruction = summary_language_instruction(*language);
  if (!instruction) return std::optional<std::string>();
  std::string wording(trim_whitespace(*instruction));
  if (wording == "English") return std::optional<std::string>();
  Json parsed;
  try {
    parsed = Json::parse(stored);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!parsed.is_object()) return std::optional<std::string>();
  auto member = parsed.find("english_cache");
  if (member == parsed.end()) return std::optional<std::string>();
  auto cache = read_english_summary_cache_object(*member);
  // A cache that does not read is a plain miss, not an error, so the caller logs nothing for it.
  if (!cache) return std::optional<std::string>();
  if (!(cache->source == source)) return std::optional<std::string>();
  // Asking again for the language the stored summary already has does not reuse the English. With
  // "German" stored, a wanted "German" gives none and a wanted "French" gives the English text. A
  // cache without an output language passes this check.
  if (cache->output_language && *cache->output_language == wording) return std::optional<std::string>();
  if (trim_whitespace(cache->markdown).empty()) return std::optional<std::string>();
  return std::optional<std::string>(cache->markdown);
}

std::optional<std::string> lookup_cached_english_summary(const std::optional<std::string>& stored,
                                                         const SummaryCacheSource& source,
                                                         const std::optional<std::string>& language,
                                                         std::string_view meeting_id) {
  if (!stored) return std::nullopt;
  auto found = find_reusable_english_summary(*stored, source, language);
  if (!found) {
    LOG_WARN(cache_target, "Cached summary result for meeting_id={} is not valid JSON ({}); ignoring cache.",
             meeting_id, found.error());
    return std::nullopt;
  }
  // The inner optional may still be empty, which is the ordinary miss.
  return *found;
}

// Absent, not an object and unreadable all give none, so a caller cannot tell them apart.
std::optional<ContextInfo> read_stored_context_info(const std::optional<Json>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  auto member = value->find("context_info");
  if (member == value->end()) return std::nullopt;
  auto info = read_context_info_object(*member);
  if (!info) return std::nullopt;
  return *info;
}

std::expected<Json, std::string> compose_summary_result(SummaryResultParts parts) {
  auto cleaned = clean_summary_markdown(parts.markdown);
  // Checked while the title is still there; the visible-content check has to wait until the title
  // is gone.
  if (auto problem = summary_reply_problem("Final summary", cleaned.text)) return std::unexpected(*problem);
  std::string text = cleaned.text;
  // Only a level-one heading at the very start is dropped; "## " stays. A title with no line break
  // after it leaves nothing, which is reported below.
  if (text.starts_with("# ")) {
    auto newline = text.find('\n');
    if (newline == std::string::npos) {
      text.clear();
    } else {
      // Only the leading white space of the rest goes, the line break included.
      std::string rest = text.substr(newline);
      std::string_view trimmed = trim_whitespace(rest);
      // The trimmed view points into rest, so the pointer difference is the count of leading white
      // space. For "# Plan\n\n- Buy" rest is "\n\n- Buy", the offset is 2 and the text becomes "-
      // Buy". Trailing white space is kept.
      text = trimmed.empty() ? std::string() : rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
    }
  }
  if (trim_whitespace(text).empty()) {
    // Said to the user in the language of the page that shows it, with what to do.
    LOG_WARN(cache_target, "Final summary contains no visible content after title removal");
    return std::unexpected(stored_message({{.key = "summary.onlyTitle"}}));
  }
  auto english_cleaned = clean_summary_markdown(parts.english);
  if (auto problem = summary_reply_problem("English summary", english_cleaned.text)) return std::unexpected(*problem);
  EnglishSummaryCache cache;
  // The English text keeps its title, unlike the markdown shown as the summary.
  cache.markdown = english_cleaned.text;
  cache.source = std::move(parts.source);
  if (parts.language) {
    // Stored trimmed, just as find_reusable_english_summary trims the wanted wording; the two are
    // compared exactly. A language without an instruction leaves this empty.
    if (auto wording = summary_language_instruction(*parts.language)) cache.output_language = std::string(trim_whitespace(*wording));
  }
  Json out = Json::object();
  out["markdown"] = text;
  out["english_cache"] = write_english_summary_cache(cache);
  // True if reasoning was removed earlier or by either of the two cleanings here.
  out["reasoning_stripped"] = parts.reasoning_stripped || cleaned.reasoning_removed || english_cleaned.reasoning_removed;
  out["normalization_fallback"] = parts.normalization_fallback;
  out["context_info"] = write_context_info(parts.context);
  return database::with_sorted_keys(out);
}

bool is_loopback_endpoint(std::string_view endpoint) {
  std::string text(trim_whitespace(endpoint));
  // An address such as "localhost:8080" gets a scheme first, so that its host is not taken for
  // one.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = net::parse_url(text);
  if (!parsed) return false;
  return parsed->host == "localhost" || parsed->host == "127.0.0.1" || parsed->host == "[::1]";
}

bool summary_made_on_device(LlmProvider provider, std::string_view model, const std::optional<std::string>& ollama,
                            const std::optional<std::string>& openai_compatible) {
  switch (provider) {
    case LlmProvider::BuiltInAI: return true;
    case LlmProvider::Ollama: {
      std::string name = ascii_lowercase(trim_whitespace(model));
      // The model name outranks the endpoint: " Big:Cloud " becomes "big:cloud" and counts as made
      // elsewhere even when the endpoint is loopback.
      if (name.size() >= 5 && name.ends_with("cloud")) return false;
      // No endpoint, or a blank one, counts as this device, whereas LmStudio below needs an
      // explicit loopback address.
      if (!ollama || trim_whitespace(*ollama).empty()) return true;
      return is_loopback_endpoint(*ollama);
    }
    case LlmProvider::LmStudio: return openai_compatible && is_loopback_endpoint(*openai_compatible);
    // A provider added to the enum lands here and counts as made elsewhere until it gets its own
    // case.
    default: return false;
  }
}

}  // namespace tovrinax::summary

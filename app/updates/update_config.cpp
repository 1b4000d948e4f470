/*
 * Reads, checks and writes the stored update settings, and derives from them the record the
 * updater works with. Loading never fails: it falls back to the default record. Deriving replaces
 * stored values with built-in ones, so its result is for use and not for saving. Validation cleans
 * a record before it judges it, and callers save the cleaned copy it returns.
 */
#include "updates/update_config.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/kept_file.hpp"
#include "meeting_search/unicode_text.hpp"
#include "net/url.hpp"
#include "platform/paths.hpp"
#include "records/base64.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/whole_file.hpp"
#include "updates/minisign.hpp"
#include "text/messages.hpp"

#include <cstdlib>
#include <iterator>
#include <system_error>

namespace tovrinax::updates {

// Here the name is a macro set at build time; in `effective_update_config` the same name, in
// quotes, is an environment variable read at run time.
std::string_view default_update_endpoint() { return TOVRINAX_UPDATE_ENDPOINT; }
std::string_view default_update_pubkey() { return TOVRINAX_UPDATE_PUBKEY; }
std::string_view refused_upstream_pubkey() { return TOVRINAX_UPDATE_REFUSED_PUBKEY; }

UpdateConfig load_update_config(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  auto text = read_file(*folder / std::string(update_config_file_name));
  if (!text) return {};
  try {
    // All or nothing: one field of the wrong type discards the other fields too.
    return read_json<UpdateConfig>(*text);
  } catch (const RecordError&) {
    return {};
  }
}

UpdateConfig load_update_config(const App& app) {
  auto folder = app.data_dir();
  return load_update_config(folder ? std::optional(*folder) : std::nullopt);
}

UpdateConfig effective_update_config(UpdateConfig stored, bool release_candidate) {
  // The stored endpoint is overwritten in every build.
  stored.endpoint = std::string(default_update_endpoint());
  if (release_candidate) {
    // A release candidate is pointed at a test server this way, as its cloud addresses are.
    if (const char* endpoint = std::getenv("TOVRINAX_UPDATE_ENDPOINT"); endpoint && *endpoint)
      stored.endpoint = endpoint;
  } else {
    // The stored key counts in a release candidate only. The start-up check is derived from the
    // "off" flag, so a file that lacks the flag means the check is on.
    stored.pubkey = std::string(default_update_pubkey());
    stored.check_on_startup = !stored.startup_check_off;
  }
  // Runs after both branches, so it covers a built-in key as well as a stored one. An emptied key
  // makes `is_configured` false, which stops both the check and the install.
  if (trim_whitespace(stored.pubkey) == refused_upstream_pubkey()) stored.pubkey.clear();
  return stored;
}

namespace {

std::string trim_unicode(std::string_view text) {
  // Works on code points, so that white space of several bytes, such as U+3000, is cut as a whole.
  // Text of nothing but white space ends with begin == end and gives an empty string.
  auto chars = meeting_search::decode_utf8(text);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && meeting_search::is_white_space(chars[begin])) ++begin;
  while (end > begin && meeting_search::is_white_space(chars[end - 1])) --end;
  return meeting_search::encode_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

// Also drops white space inside the text, since a key copied from a file may be wrapped over
// several lines.
std::string without_white_space(std::string_view text) {
  std::u32string kept;
  for (char32_t c : meeting_search::decode_utf8(text))
    if (!meeting_search::is_white_space(c)) kept.push_back(c);
  return meeting_search::encode_utf8(kept);
}

}  // namespace

std::expected<UpdateConfig, std::string> validate_update_config(InterfaceLanguage language, const UpdateConfig& given) {
  UpdateConfig clean = given;
  clean.endpoint = trim_unicode(given.endpoint);
  clean.pubkey = without_white_space(given.pubkey);
  // An empty endpoint or key is valid and means "not set"; the endpoint is judged first, so its
  // fault is the one reported when both are wrong.
  if (!clean.endpoint.empty()) {
    auto url = net::parse_url(clean.endpoint);
    if (!url) return std::unexpected(lookup_message(language, "update.badSourceUrl"));
    if (url->scheme != "https") return std::unexpected(lookup_message(language, "update.needHttps"));
  }
  if (!clean.pubkey.empty()) {
    // Compared after cleaning, so line breaks inside the key cannot hide a match.
    if (clean.pubkey == refused_upstream_pubkey())
      return std::unexpected(lookup_message(language, "update.upstreamKey"));
    auto decoded = decode_base64(clean.pubkey);
    if (!decoded) return std::unexpected(lookup_message(language, "update.badKeyPub"));
    if (!valid_utf8(*decoded)) return std::unexpected(lookup_message(language, "update.badKey"));
    auto first_break = decoded->find('\n');
    // Something must follow the first line break: "untrusted comment:\n" has its break at 18 and a
    // size of 19, and 19 < 19 fails; one more byte makes it pass.
    bool two_lines = first_break != std::string::npos && first_break + 1 < decoded->size();
    if (decoded->size() < 18 || !decoded->starts_with("untrusted comment:") || !two_lines)
      return std::unexpected(lookup_message(language, "update.badKeyTool"));
  }
  return clean;
}

std::expected<void, std::string> save_update_config(const std::filesystem::path& folder, const UpdateConfig& config) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A folder that already exists is no error here.
  if (error) return std::unexpected(error.message());
  return write_file_kept(folder / std::string(update_config_file_name), write_json_pretty(to_json_value(config)));
}

std::expected<void, std::string> save_update_config(const App& app, const UpdateConfig& config) {
  auto folder = TRY(app.data_dir());
  return save_update_config(folder, config);
}

bool is_configured(const UpdateConfig& effective) {
  return !trim_whitespace(effective.endpoint).empty() && !trim_whitespace(effective.pubkey).empty();
}

}  // namespace tovrinax::updates

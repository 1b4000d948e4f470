/*
 * Turns the phone-link store into JSON and back, moves it between memory and disk, and keeps its
 * list of uploads bounded. Loading reads the file's text and passes it to the parser, which checks
 * each value's type; saving builds the JSON tree and hands the text to a file writer. The
 * functions hold no state of their own: callers own the store, and changes made to it reach the
 * disk only through a save. Upload order carries meaning, because new entries go to the end and
 * trimming starts from the front.
 */
#include "phone_link/store.hpp"

#include "core/kept_file.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <iterator>

namespace tovrinax::phone_link {
namespace {

// T selects the accepted JSON type: bool takes only true or false, std::string only strings, and
// anything else only unsigned integers. A quoted "8080", a negative number or a fraction therefore
// gives the fallback instead of an exception.
template <class T>
T value_or(const Json& object, const char* key, T fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return found->is_boolean() ? found->template get<bool>() : fallback;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return found->is_string() ? found->template get<std::string>() : fallback;
  } else {
    return found->is_number_unsigned() ? found->template get<T>() : fallback;
  }
}

// Keeps "no value" apart from an empty string: null, a missing key or another type gives nullopt,
// while "" comes back as a present, empty text.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

Json phone_link_store_json(const PhoneLinkStore& store) {
  Json out = Json::object();
  out["enabled"] = store.enabled;
  out["port"] = store.port;
  out["pc_id"] = store.pc_id;
  Json devices = Json::array();
  for (const auto& device : store.devices) {
    Json item = Json::object();
    item["id"] = device.device_id;
    item["name"] = device.name;
    item["key_sha256"] = device.key_sha256;
    item["paired_at"] = device.paired_at;
    // An unset optional is written as null, which optional_text reads back as unset, so the state
    // survives a round trip.
    item["last_seen"] = device.last_seen ? Json(*device.last_seen) : Json(nullptr);
    item["see_all"] = device.see_all;
    devices.push_back(std::move(item));
  }
  out["devices"] = std::move(devices);
  Json uploads = Json::array();
  for (const auto& upload : store.uploads) {
    Json item = Json::object();
    item["device_id"] = upload.device_id;
    item["recording_id"] = upload.recording_id;
    item["sha256"] = upload.sha256;
    item["meeting_id"] = upload.meeting_id;
    item["title"] = upload.title;
    item["started_at"] = upload.started_at;
    item["language"] = upload.language;
    item["duration_seconds"] = upload.duration_seconds;
    item["imported"] = upload.imported;
    item["failure"] = upload.failure ? Json(*upload.failure) : Json(nullptr);
    uploads.push_back(std::move(item));
  }
  out["uploads"] = std::move(uploads);
  out["auto_summary"] = store.auto_summary ? Json(*store.auto_summary) : Json(nullptr);
  out["summary_language"] = store.summary_language ? Json(*store.summary_language) : Json(nullptr);
  return out;
}

std::expected<PhoneLinkStore, std::string> parse_phone_link_store(std::string_view text) {
  Json root;
  try {
    root = parse_json(text);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!root.is_object()) return std::unexpected("the store is not a JSON object");
  PhoneLinkStore store;
  store.enabled = value_or(root, "enabled", false);
  // Read at 64 bits so that the range check sees the full number. Narrowed first, 70000 would wrap
  // to 4464 and pass as a port; here it becomes 0.
  auto port = value_or<std::uint64_t>(root, "port", 0);
  store.port = port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
  store.pc_id = value_or<std::string>(root, "pc_id", "");
  if (auto devices = root.find("devices"); devices != root.end() && devices->is_array()) {
    for (const auto& item : *devices) {
      // Entries that are not objects are dropped, but an object with missing keys is kept with
      // empty strings and defaults, so ids can be empty after a load.
      if (!item.is_object()) continue;
      store.devices.push_back(PairedDevice{value_or<std::string>(item, "id", ""), value_or<std::string>(item, "name", ""),
                                           value_or<std::string>(item, "key_sha256", ""),
                                           value_or<std::string>(item, "paired_at", ""), optional_text(item, "last_seen"),
                                           value_or(item, "see_all", false)});
    }
  }
  if (auto uploads = root.find("uploads"); uploads != root.end() && uploads->is_array()) {
    for (const auto& item : *uploads) {
      if (!item.is_object()) continue;
      store.uploads.push_back(PhoneUpload{
          value_or<std::string>(item, "device_id", ""), value_or<std::string>(item, "recording_id", ""),
          value_or<std::string>(item, "sha256", ""), value_or<std::string>(item, "meeting_id", ""),
          value_or<std::string>(item, "title", ""), value_or<std::string>(item, "started_at", ""),
          value_or<std::string>(item, "language", ""), value_or<std::uint64_t>(item, "duration_seconds", 0),
          value_or(item, "imported", false), optional_text(item, "failure")});
    }
  }
  // Tested by hand because three states matter: true, false and not set. value_or would need a
  // fallback and would turn "not set" into one of the other two.
  if (auto automatic = root.find("auto_summary"); automatic != root.end() && automatic->is_boolean())
    store.auto_summary = automatic->get<bool>();
  store.summary_language = optional_text(root, "summary_language");
  return store;
}

PhoneLinkStore load_phone_link_store(const std::filesystem::path& path,
                                     const std::function<void(const std::string&)>& warn) {
  auto text = platform::read_whole_file(path);
  if (!text) return {};
  auto parsed = parse_phone_link_store(*text);
  if (parsed) return std::move(*parsed);
  if (warn) warn("phone link: settings unreadable, starting over (" + parsed.error() + ")");
  auto bad = path;
  // Swaps only the extension, so the file stays in its folder. The rename's error is ignored: the
  // caller gets a default store either way.
  bad.replace_extension("bad");
  std::error_code ignored;
  std::filesystem::rename(path, bad, ignored);
  return {};
}

std::expected<void, std::string> save_phone_link_store(const std::filesystem::path& path, const PhoneLinkStore& store) {
  std::error_code error;
  // A folder that already exists is no error here, so this runs on every save.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  auto temporary = path;
  temporary.replace_extension("tmp");
  return write_file_kept(path, temporary, write_json_pretty(phone_link_store_json(store)));
}

void add_phone_upload(PhoneLinkStore& store, PhoneUpload upload) {
  // Runs before the trimming, so a repeated recording frees its own slot and costs no other entry.
  // The new version then goes to the end and counts as the newest.
  std::erase_if(store.uploads, [&](const PhoneUpload& old) {
    return old.device_id == upload.device_id && old.recording_id == upload.recording_id;
  });
  // Makes room before the append: with 5000 entries, one imported upload goes, 4999 stay and the
  // append brings back 5000.
  while (store.uploads.size() >= max_kept_uploads) {
    auto oldest = std::find_if(store.uploads.begin(), store.uploads.end(), [](const PhoneUpload& u) { return u.imported; });
    // Uploads not yet imported are never dropped for space. If all 5000 are still waiting, the
    // list grows to 5001 rather than losing one.
    if (oldest == store.uploads.end()) break;
    store.uploads.erase(oldest);
  }
  // The move comes last because the comparison above still reads the ids from `upload`.
  store.uploads.push_back(std::move(upload));
}

// Linear search on both ids, null when none match. The pointer refers into the store's vector, so
// add_phone_upload can leave it dangling; use it before changing the list.
const PhoneUpload* find_upload(const PhoneLinkStore& store, std::string_view device_id, std::string_view recording_id) {
  for (const auto& upload : store.uploads)
    if (upload.device_id == device_id && upload.recording_id == recording_id) return &upload;
  return nullptr;
}

}  // namespace tovrinax::phone_link

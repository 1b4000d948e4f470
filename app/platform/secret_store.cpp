#include "platform/secret_store.hpp"

#include "platform/paths.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tovrinax::platform {

namespace fs = std::filesystem;

// ---- memory ----------------------------------------------------------------------------------

std::expected<std::optional<std::string>, std::string> MemorySecretStore::read(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemorySecretStore::write(const std::string& target, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (!refusal_.empty()) return std::unexpected(refusal_);
  entries_[target] = secret;
  return {};
}

std::expected<void, std::string> MemorySecretStore::erase(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (!refusal_.empty()) return std::unexpected(refusal_);
  entries_.erase(target);
  return {};
}

void MemorySecretStore::refuse_writes(std::string error) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(error);
}

std::map<std::string, std::string> MemorySecretStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// ---- file ------------------------------------------------------------------------------------

namespace {

std::expected<Json, std::string> load_secret_file(const fs::path& file) {
  std::error_code error;
  auto status = fs::symlink_status(file, error);
  if (error || status.type() == fs::file_type::not_found) return Json::object();
  if (status.type() != fs::file_type::regular) return std::unexpected(file.string() + " is not a regular file");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::string text(std::istreambuf_iterator<char>(in), {});
  try {
    auto parsed = parse_json(text);
    if (!parsed.is_object()) return std::unexpected(file.string() + " does not hold a JSON object");
    for (const auto& [_, value] : parsed.items())
      if (!value.is_string()) return std::unexpected(file.string() + " holds an entry that is not text");
    return parsed;
  } catch (const RecordError& e) {
    return std::unexpected(file.string() + " is damaged: " + e.what());
  }
}

std::expected<void, std::string> save_secret_file(const fs::path& file, const Json& entries) {
  if (file.has_parent_path()) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  }
  return write_file_atomic(file, write_json(entries), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> FileSecretStore::read(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto entries = load_secret_file(file_);
  if (!entries) return std::unexpected(entries.error());
  auto it = entries->find(target);
  if (it == entries->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<void, std::string> FileSecretStore::write(const std::string& target, const std::string& secret) {
  std::lock_guard lock(mutex_);
  auto entries = load_secret_file(file_);
  if (!entries) return std::unexpected(entries.error());
  (*entries)[target] = secret;
  return save_secret_file(file_, *entries);
}

std::expected<void, std::string> FileSecretStore::erase(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto entries = load_secret_file(file_);
  if (!entries) return std::unexpected(entries.error());
  if (!entries->contains(target)) return {};
  entries->erase(target);
  return save_secret_file(file_, *entries);
}

// ---- Secret Service --------------------------------------------------------------------------

namespace {

// libsecret keeps a pointer to the schema, so each schema name gets one that lives forever.
const SecretSchema* schema_for(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<SecretSchema>> schemas;
  static std::map<std::string, std::string> names;
  std::lock_guard lock(mutex);
  auto& schema = schemas[name];
  if (!schema) {
    schema = std::make_unique<SecretSchema>();
    schema->name = names.emplace(name, name).first->second.c_str();
    schema->flags = SECRET_SCHEMA_NONE;
    schema->attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema->attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  return schema.get();
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> LibsecretStore::read(const std::string& target) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema_for(schema_name_), nullptr, &error, "target", target.c_str(),
                                              nullptr);
  if (error) return std::unexpected(take_error(error));
  if (!secret) return std::optional<std::string>();
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

std::expected<void, std::string> LibsecretStore::write(const std::string& target, const std::string& secret) {
  GError* error = nullptr;
  bool stored = secret_password_store_sync(schema_for(schema_name_), SECRET_COLLECTION_DEFAULT, target.c_str(),
                                           secret.c_str(), nullptr, &error, "target", target.c_str(), nullptr);
  if (error || !stored) return std::unexpected(take_error(error));
  return {};
}

std::expected<void, std::string> LibsecretStore::erase(const std::string& target) {
  GError* error = nullptr;
  secret_password_clear_sync(schema_for(schema_name_), nullptr, &error, "target", target.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error));
  return {};
}

std::shared_ptr<SecretStore> make_secret_store(const fs::path& data_folder, std::string_view schema_name,
                                               const SecretWarn& warn) {
  std::string reason;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    reason = "no session bus";
  } else {
    auto store = std::make_shared<LibsecretStore>(std::string(schema_name));
    // A lookup proves the service answers; without it libsecret would fail on every key.
    auto probe = store->read("probe");
    if (probe) return store;
    reason = probe.error();
  }
  auto file = data_folder / std::string(secret_file_name);
  if (warn)
    warn("Secret Service unavailable (" + reason + "); API keys are kept in " + file.string() +
         ", readable only by this user");
  return std::make_shared<FileSecretStore>(file);
}

// ---- credentials -----------------------------------------------------------------------------

std::string Credentials::target(std::string_view name) const { return product_ + "/" + std::string(name); }

std::optional<std::string> Credentials::read_secret(std::string_view name) const {
  auto secret = store_->read(target(name));
  if (!secret) return std::nullopt;
  return *secret;
}

std::expected<std::string, std::string> Credentials::write_secret(std::string_view name, std::string_view value) const {
  auto key = trim_whitespace(value);
  auto done = key.empty() ? store_->erase(target(name)) : store_->write(target(name), std::string(key));
  if (!done) {
    if (warn_) warn_("Could not store the API key of " + target(name) + ": " + done.error());
    return std::unexpected(done.error());
  }
  return key.empty() ? std::string() : std::string(stored_key_marker);
}

}  // namespace tovrinax::platform

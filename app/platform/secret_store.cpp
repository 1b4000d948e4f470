/*
 * Keeps named secrets in memory, in an owner-only JSON file or in the desktop keyring through
 * libsecret, and lays the program's credentials over whichever store is in use.
 * `make_secret_store` chooses by one trial lookup: a keyring that answers is paired with the file
 * store, whose leftovers move over as they are read; otherwise the file store serves alone. In
 * every read result an error means the store failed, while an empty optional means there is no
 * such entry. A locked keyring travels upward as the text `keyring_locked_error`, which callers
 * compare, so the layers between must pass it on unchanged.
 */
#include "platform/secret_store.hpp"

#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <iterator>

namespace tovrinax::platform {

namespace fs = std::filesystem;

// Applies the changes one at a time in the order given. The first failed write ends it, leaving
// the earlier changes in place and the later ones undone; a failed erase is passed over.
// `write_chunked_secret` relies on this order to have its count written after the parts.
std::expected<void, std::string> SecretStore::write_entries(const EntryChanges& changes) {
  for (const auto& [target, value] : changes) {
    if (value)
      TRY(write(target, *value));
    else
      (void)erase(target);
  }
  return {};
}

// ---- memory ----------------------------------------------------------------------------------

std::expected<std::optional<std::string>, std::string> MemorySecretStore::read(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemorySecretStore::write(const std::string& target, const std::string& secret) {
  std::lock_guard lock(mutex_);
  // An empty `refusal_` means nothing is refused, and an empty `refused_target_` makes the refusal
  // cover every target. After `refuse_writes("full", "app/key.1")`, writing "app/key.0" works and
  // writing "app/key.1" fails with "full".
  if (!refusal_.empty() && (refused_target_.empty() || refused_target_ == target)) return std::unexpected(refusal_);
  entries_[target] = secret;
  return {};
}

std::expected<void, std::string> MemorySecretStore::erase(const std::string& target) {
  std::lock_guard lock(mutex_);
  // A refusal set for one target does not stop erasing, not even of that target; only a refusal of
  // all targets does.
  if (!refusal_.empty() && refused_target_.empty()) return std::unexpected(refusal_);
  entries_.erase(target);
  return {};
}

// Calling this with an empty `error` lifts the refusal. Reads never consult it, so entries stored
// earlier stay readable.
void MemorySecretStore::refuse_writes(std::string error, std::string target) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(error);
  refused_target_ = std::move(target);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on writing.
std::map<std::string, std::string> MemorySecretStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// ---- file ------------------------------------------------------------------------------------

namespace {

// A file that does not exist reads as an empty object, so the first write creates it. Damaged or
// unreadable content is an error instead of an empty object, because callers save back what they
// loaded and would otherwise replace the whole file with their one new entry.
std::expected<Json, std::string> load_secret_file(const fs::path& file) {
  std::error_code error;
  // `symlink_status` does not follow links, so a symbolic link at this path is refused below even
  // if it points to a regular file.
  auto status = fs::symlink_status(file, error);
  if (error || status.type() == fs::file_type::not_found) return Json::object();
  if (status.type() != fs::file_type::regular) return std::unexpected(file.string() + " is not a regular file");
  auto text = read_whole_file(file);
  if (!text) return std::unexpected("cannot read " + file.string());
  try {
    auto parsed = parse_json(*text);
    if (!parsed.is_object()) return std::unexpected(file.string() + " does not hold a JSON object");
    // With every value checked here, `FileSecretStore::read` can call `get<std::string>()` without
    // meeting a value of another type, which would throw.
    for (const auto& [_, value] : parsed.items())
      if (!value.is_string()) return std::unexpected(file.string() + " holds an entry that is not text");
    return parsed;
  } catch (const RecordError& e) {
    return std::unexpected(file.string() + " is damaged: " + e.what());
  }
}

std::expected<void, std::string> save_secret_file(const fs::path& file, const Json& entries, const SecretWarn& warn) {
  if (file.has_parent_path()) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  }
  auto written = write_file_atomic_errno(file, write_json(entries), fs::perms::owner_read | fs::perms::owner_write);
  // `written` can carry an error although the new file already stands under its name. Only when it
  // does not is the save reported as failed; the other case ends in a warning and success.
  if (!stands_in_place(written)) return std::unexpected(std::move(written.error().text));
  // Whole under its name, the secrets are written: only the name may not outlive a power cut.
  if (!written && warn) warn(written.error().text + "; the secrets are kept");
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> FileSecretStore::read(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto entries = TRY(load_secret_file(file_));
  auto it = entries.find(target);
  if (it == entries.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

// The lock spans both load and save. If it were released between them, two threads could start
// from the same content and the later save would drop the earlier thread's entry. The file is
// loaded anew for each call, as no copy of the entries is kept.
std::expected<void, std::string> FileSecretStore::write(const std::string& target, const std::string& secret) {
  std::lock_guard lock(mutex_);
  auto entries = TRY(load_secret_file(file_));
  entries[target] = secret;
  return save_secret_file(file_, entries, warn_);
}

// All changes go into one loaded object and reach the disk in one save, so a load that fails
// leaves the file as it was. If a target appears twice, its last change counts.
std::expected<void, std::string> FileSecretStore::write_entries(const EntryChanges& changes) {
  std::lock_guard lock(mutex_);
  auto entries = TRY(load_secret_file(file_));
  for (const auto& [target, value] : changes) {
    if (value)
      entries[target] = *value;
    else
      entries.erase(target);
  }
  return save_secret_file(file_, entries, warn_);
}

std::expected<void, std::string> FileSecretStore::erase(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto entries = TRY(load_secret_file(file_));
  // An absent target needs no save, so erasing neither creates nor rewrites the file. This is the
  // usual case for `KeyringWithFileStore`, which calls here after each successful keyring write.
  if (!entries.contains(target)) return {};
  entries.erase(target);
  return save_secret_file(file_, entries, warn_);
}

// ---- Secret Service --------------------------------------------------------------------------

namespace {

// libsecret keeps a pointer to the schema, so each schema name gets one that lives forever.
const SecretSchema* schema_for(const std::string& name) {
  // The maps are shared by all stores and threads, hence the mutex. Nothing is ever removed from
  // them, which keeps the returned pointers valid.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<SecretSchema>> schemas;
  static std::map<std::string, std::string> names;
  std::lock_guard lock(mutex);
  // Indexing inserts a null pointer for a name not seen before, and that null is the sign that the
  // schema still has to be built.
  auto& schema = schemas[name];
  if (!schema) {
    schema = std::make_unique<SecretSchema>();
    // The schema holds only a pointer to its name, so the text needs an owner that stays put.
    // Nodes of a `std::map` do not move when others are inserted, so this `c_str()` remains valid.
    schema->name = names.emplace(name, name).first->second.c_str();
    // With this flag the schema name takes part in matching, so an entry with the same target
    // under another schema name is not found.
    schema->flags = SECRET_SCHEMA_NONE;
    schema->attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // An attribute without a name ends the list.
    schema->attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  return schema.get();
}

// libsecret is loaded on the first use of the Secret Service. Linked, it and the libraries only it
// needs (libgcrypt, libgpg-error) were mapped and relocated before every start could answer, also
// where no session bus exists and the file store serves.
struct SecretFunctions {
  decltype(&::secret_password_store_sync) store_sync;
  decltype(&::secret_password_clear_sync) clear_sync;
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_attributes_build) attributes_build;
  decltype(&::secret_service_search_sync) search_sync;
  decltype(&::secret_service_unlock_sync) unlock_sync;
  decltype(&::secret_item_get_locked) item_get_locked;
  decltype(&::secret_item_load_secret_sync) item_load_secret_sync;
  decltype(&::secret_item_get_secret) item_get_secret;
  decltype(&::secret_value_get_text) value_get_text;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_error_get_quark) error_quark;
  // GLib's and GObject's, found through libsecret, which the program does not link.
  decltype(&::g_error_free) error_free;
  decltype(&::g_list_free_full) list_free_full;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_object_unref) object_unref;
};

// The outcome is kept for the life of the process, failure included: a library that could not be
// loaded is not tried again. The pointer leads into the static result, so callers may keep it.
std::expected<const SecretFunctions*, std::string> secret_functions() {
  // A function-local static: the first caller loads, every other waits for it, once per process.
  static const auto loaded = []() -> std::expected<SecretFunctions, std::string> {
    auto library = open_shared_library("libsecret-1.so.0");
    if (!library) return std::unexpected("libsecret-1.so.0 could not be loaded: " + library.error());
    SecretFunctions f{};
    std::string error;
    resolve_function(*library, "libsecret", "secret_password_store_sync", f.store_sync, error);
    resolve_function(*library, "libsecret", "secret_password_clear_sync", f.clear_sync, error);
    resolve_function(*library, "libsecret", "secret_service_get_sync", f.service_get_sync, error);
    resolve_function(*library, "libsecret", "secret_attributes_build", f.attributes_build, error);
    resolve_function(*library, "libsecret", "secret_service_search_sync", f.search_sync, error);
    resolve_function(*library, "libsecret", "secret_service_unlock_sync", f.unlock_sync, error);
    resolve_function(*library, "libsecret", "secret_item_get_locked", f.item_get_locked, error);
    resolve_function(*library, "libsecret", "secret_item_load_secret_sync", f.item_load_secret_sync, error);
    resolve_function(*library, "libsecret", "secret_item_get_secret", f.item_get_secret, error);
    resolve_function(*library, "libsecret", "secret_value_get_text", f.value_get_text, error);
    resolve_function(*library, "libsecret", "secret_value_unref", f.value_unref, error);
    resolve_function(*library, "libsecret", "secret_error_get_quark", f.error_quark, error);
    resolve_function(*library, "libsecret", "g_error_free", f.error_free, error);
    resolve_function(*library, "libsecret", "g_list_free_full", f.list_free_full, error);
    resolve_function(*library, "libsecret", "g_hash_table_unref", f.hash_table_unref, error);
    resolve_function(*library, "libsecret", "g_object_unref", f.object_unref, error);
    // Tested once after the last lookup, so a single missing function refuses the whole table and
    // callers need not check individual pointers.
    if (!error.empty()) return std::unexpected(error);
    return f;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// A write refused because the collection stays locked (its unlock prompt dismissed) is
// `keyring_locked_error`, as a read of a locked entry is.
std::string take_error(const SecretFunctions& secret_service, GError* error) {
  // `error` may be null, which gives the general text. Otherwise it is freed before returning, and
  // the caller must not use it again.
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  // Error codes are unique only within their domain, so the domain has to match before the code
  // means anything.
  if (error && error->domain == secret_service.error_quark() && error->code == SECRET_ERROR_IS_LOCKED)
    text = keyring_locked_error;
  if (error) secret_service.error_free(error);
  return text;
}

}  // namespace

// May prompt even if the user dismissed an earlier prompt.
std::expected<std::optional<std::string>, std::string> LibsecretStore::read(const std::string& target) {
  return read_entry(target, UnlockPrompt::ask);
}

// Answers `keyring_locked_error` at once for a locked entry if the last prompt was dismissed or
// one is open now. An entry that is not locked is read as usual.
std::expected<std::optional<std::string>, std::string> LibsecretStore::read_unless_declined(const std::string& target) {
  return read_entry(target, UnlockPrompt::unless_declined);
}

// Forgets only the dismissal. While a prompt is open, `prompting_` still keeps
// `read_unless_declined` from opening a second one.
void LibsecretStore::allow_unlock_prompt() {
  std::lock_guard lock(mutex_);
  declined_ = false;
}

// The entry is looked up without unlocking anything; only an entry found locked is unlocked, by
// the service's prompt, when `prompt` allows it. libsecret's own lookup unlocks on every call and
// reads a dismissed prompt as no entry at all.
std::expected<std::optional<std::string>, std::string> LibsecretStore::read_entry(const std::string& target,
                                                                                  UnlockPrompt prompt) {
  auto secret_service = TRY(secret_functions());
  const auto& f = *secret_service;
  GError* error = nullptr;
  SecretService* service = f.service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return std::unexpected(take_error(f, error));
  const SecretSchema* schema = schema_for(schema_name_);
  GHashTable* attributes = f.attributes_build(schema, "target", target.c_str(), nullptr);
  // Without the unlock flag, a locked match comes back still locked and without its secret, and no
  // prompt appears.
  GList* items = f.search_sync(service, schema, attributes, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
  f.hash_table_unref(attributes);
  // From here on every return goes through `done`, which frees the list with its items and gives
  // back the service. `item` belongs to that list and is invalid afterwards.
  auto done = [&](std::expected<std::optional<std::string>, std::string> result) {
    if (items) f.list_free_full(items, f.object_unref);
    f.object_unref(service);
    return result;
  };
  // A null list is also the normal answer for no match, so the error has to be looked at first.
  if (error) return done(std::unexpected(take_error(f, error)));
  if (!items) return done(std::optional<std::string>());
  auto* item = static_cast<SecretItem*>(items->data);
  if (f.item_get_locked(item)) {
    {
      // Test and set happen under one lock, so two `unless_declined` reads cannot both open a
      // prompt. The lock is released before `unlock_sync`, which can wait for the user as long as
      // the prompt stays open; other readers and `allow_unlock_prompt` must not wait with it.
      std::lock_guard lock(mutex_);
      if (prompt == UnlockPrompt::unless_declined && (declined_ || prompting_))
        return done(std::unexpected(std::string(keyring_locked_error)));
      prompting_ = true;
    }
    // A one-element list on the stack, so that only this item is unlocked. It owns nothing and is
    // not freed.
    GList one{item, nullptr, nullptr};
    gint unlocked = f.unlock_sync(service, &one, nullptr, nullptr, &error);
    {
      std::lock_guard lock(mutex_);
      prompting_ = false;
      // Zero unlocked items without an error means the prompt was dismissed, and a successful
      // unlock clears an earlier dismissal. A failed call says nothing about the user's answer, so
      // the flag then keeps its value.
      if (!error) declined_ = unlocked == 0;
    }
    if (error) return done(std::unexpected(take_error(f, error)));
    if (unlocked == 0) return done(std::unexpected(std::string(keyring_locked_error)));
    // The search could not load the secret of a locked item, so it is fetched now that the item is
    // open.
    if (!f.item_load_secret_sync(item, nullptr, &error)) return done(std::unexpected(take_error(f, error)));
  }
  SecretValue* value = f.item_get_secret(item);
  // Reported as locked, not as missing: `KeyringWithFileStore` takes a missing entry as leave to
  // use the file's older copy.
  if (!value) return done(std::unexpected(std::string(keyring_locked_error)));
  const gchar* text = f.value_get_text(value);
  // The text belongs to `value`, so it is copied before the unref. A value that is not text gives
  // null and reads as no entry.
  std::optional<std::string> secret = text ? std::optional<std::string>(text) : std::nullopt;
  f.value_unref(value);
  return done(std::move(secret));
}

std::expected<void, std::string> LibsecretStore::write(const std::string& target, const std::string& secret) {
  auto secret_service = TRY(secret_functions());
  GError* error = nullptr;
  // The target serves twice: as the label shown in keyring programs and as the attribute that
  // `read_entry` searches by. An entry with the same attributes is replaced. The final null ends
  // the attribute list.
  bool stored = secret_service->store_sync(schema_for(schema_name_), SECRET_COLLECTION_DEFAULT, target.c_str(),
                                           secret.c_str(), nullptr, &error, "target", target.c_str(), nullptr);
  if (error || !stored) return std::unexpected(take_error(*secret_service, error));
  return {};
}

std::expected<void, std::string> LibsecretStore::erase(const std::string& target) {
  auto secret_service = TRY(secret_functions());
  GError* error = nullptr;
  secret_service->clear_sync(schema_for(schema_name_), nullptr, &error, "target", target.c_str(), nullptr);
  // `clear_sync` also returns false when nothing matched, so only `error` marks a failure, and
  // erasing an absent entry succeeds.
  if (error) return std::unexpected(take_error(*secret_service, error));
  return {};
}

// ---- keyring with the file store's leftovers -------------------------------------------------

std::expected<std::optional<std::string>, std::string> KeyringWithFileStore::read(const std::string& target) {
  // A keyring error returns here without a look at the file, so a locked keyring is never answered
  // with an older copy. A value in the keyring wins over one left in the file.
  auto kept = TRY(keyring_->read(target));
  if (kept) return kept;
  return take_from_file(target);
}

std::expected<std::optional<std::string>, std::string> KeyringWithFileStore::read_unless_declined(
    const std::string& target) {
  auto kept = TRY(keyring_->read_unless_declined(target));
  if (kept) return kept;
  return take_from_file(target);
}

std::expected<std::optional<std::string>, std::string> KeyringWithFileStore::take_from_file(const std::string& target) {
  // A damaged file holds nothing that can be moved; it is left for the user to mend.
  auto left = file_.read(target);
  // An unreadable file and an absent entry both end here as no entry, without a warning.
  if (!left || !*left) return std::optional<std::string>();
  // The file's copy goes only after the keyring has accepted the secret, so it exists in at least
  // one place throughout. If the keyring refuses, the caller still gets the value and the next
  // read tries the move again.
  if (auto moved = keyring_->write(target, **left); moved) {
    forget_in_file(target);
  } else if (warn_) {
    warn_("A secret kept in " + file_.file().string() + " could not be moved to the " + std::string(kind()) + ": " +
          moved.error());
  }
  return *left;
}

std::expected<void, std::string> KeyringWithFileStore::write(const std::string& target, const std::string& secret) {
  // If the keyring refuses, the file stays untouched. After a success the older copy has to go, or
  // it would come back on a read once the keyring entry is gone.
  TRY(keyring_->write(target, secret));
  forget_in_file(target);
  return {};
}

std::expected<void, std::string> KeyringWithFileStore::erase(const std::string& target) {
  // Both places must be cleared: with the keyring entry gone, the next read would move a leftover
  // from the file back into the keyring.
  TRY(keyring_->erase(target));
  forget_in_file(target);
  return {};
}

void KeyringWithFileStore::forget_in_file(const std::string& target) {
  // Only a warning, because the keyring has already taken the change and the caller's request
  // counts as done.
  if (auto erased = file_.erase(target); !erased && warn_)
    warn_("A secret could not be removed from " + file_.file().string() + ": " + erased.error());
}

std::shared_ptr<SecretStore> make_secret_store(const fs::path& data_folder, std::string_view schema_name,
                                               const SecretWarn& warn) {
  std::string reason;
  auto file = data_folder / std::string(secret_file_name);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A variable that is set but empty counts as no session bus, just like one that is not set.
  if (!bus || !*bus) {
    reason = "no session bus";
  } else {
    auto store = std::make_shared<LibsecretStore>(std::string(schema_name));
    // A lookup proves the service answers; without it libsecret would fail on every key.
    auto probe = store->read("probe");
    // Only whether the lookup succeeded matters; finding no such entry is a good answer. Any
    // error, a locked entry included, leads to the file store, and the choice holds for as long as
    // the returned store is used.
    if (probe) return std::make_shared<KeyringWithFileStore>(std::move(store), file, warn);
    reason = probe.error();
  }
  if (warn)
    warn("Secret Service unavailable (" + reason + "); API keys are kept in " + file.string() +
         ", readable only by this user");
  return std::make_shared<FileSecretStore>(file, warn);
}

// ---- credentials -----------------------------------------------------------------------------

namespace {

// An entry whose bytes are not UTF-8 counts as missing.
std::expected<std::optional<std::string>, std::string> read_text_entry(SecretStore& store, const std::string& target,
                                                                       UnlockPrompt prompt = UnlockPrompt::ask) {
  auto entry = prompt == UnlockPrompt::ask ? store.read(target) : store.read_unless_declined(target);
  if (!entry) return std::unexpected(entry.error());
  if (*entry && !valid_utf8(**entry)) return std::optional<std::string>();
  return entry;
}

// "+"? followed by one or more digits and nothing else; none otherwise.
std::optional<std::size_t> part_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The length limit keeps the sum below far from overflow. "+12" gives 12 and "007" gives 7,
  // while "+", "12a" and "12345" give none. "0" passes here and is turned down by
  // `read_chunked_secret`.
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::size_t count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  return count;
}

}  // namespace

// Product "app" and name "mail" give "app/mail". Stored entries are found only by this exact form,
// so changing it would orphan them.
std::string Credentials::target(std::string_view name) const { return product_ + "/" + std::string(name); }

// Every store error, a locked keyring included, reads as no secret here. A caller that must tell
// the two apart uses `read_secret_unless_locked`.
std::optional<std::string> Credentials::read_secret(std::string_view name) const {
  auto secret = read_text_entry(*store_, target(name));
  if (!secret) return std::nullopt;
  return *secret;
}

std::expected<std::optional<std::string>, std::string> Credentials::read_secret_unless_locked(
    std::string_view name, UnlockPrompt prompt) const {
  auto secret = read_text_entry(*store_, target(name), prompt);
  // Only the locked state is passed on as an error; other failures read as no secret.
  if (!secret && secret.error() == keyring_locked_error) return std::unexpected(secret.error());
  if (!secret) return std::optional<std::string>();
  return *secret;
}

// Surrounding whitespace is dropped, and a value with nothing else in it erases the entry. On
// success the caller gets `stored_key_marker` in place of the key, or an empty string after an
// erase.
std::expected<std::string, std::string> Credentials::write_secret(std::string_view name, std::string_view value) const {
  auto key = trim_whitespace(value);
  auto done = key.empty() ? store_->erase(target(name)) : store_->write(target(name), std::string(key));
  if (!done) {
    if (warn_) warn_("Could not store the API key of " + target(name) + ": " + done.error());
    return std::unexpected(done.error());
  }
  return key.empty() ? std::string() : std::string(stored_key_marker);
}

// Parts count from 0, so a secret "app/mail" in two parts lies in "app/mail.0" and "app/mail.1",
// with the text "2" under "app/mail" itself.
std::string Credentials::secret_part_target(std::string_view name, std::size_t n) const {
  return target(name) + "." + std::to_string(n);
}

std::expected<std::optional<std::string>, std::string> Credentials::read_chunked_secret(std::string_view name,
                                                                                       UnlockPrompt prompt) const {
  // Unlike `read_secret`, store errors go to the caller, here and for each part, so a locked
  // keyring is not taken for a missing secret.
  auto header = TRY(read_text_entry(*store_, target(name), prompt));
  if (!header) return std::optional<std::string>();
  auto count = part_count(*header);
  // A count that is not a number, is zero or exceeds `max_parts` makes the secret missing before
  // any part is read.
  if (!count || *count < 1 || *count > max_parts) return std::optional<std::string>();
  std::string joined;
  for (std::size_t n = 0; n < *count; ++n) {
    auto part = TRY(read_text_entry(*store_, secret_part_target(name, n), prompt));
    // Nothing partial: one missing part makes the whole secret missing.
    if (!part) return std::optional<std::string>();
    joined += *part;
  }
  return std::optional<std::string>(std::move(joined));
}

std::expected<void, std::string> Credentials::write_chunked_secret(std::string_view name, std::string_view value) const {
  if (value.empty()) return std::unexpected(std::string(chunked_refusal));
  std::vector<std::string_view> pieces;
  // Characters must stay whole because `read_text_entry` treats a part that is not valid UTF-8 as
  // missing, which would lose the whole secret. With a limit of 4 bytes, "abcé" (5 bytes) becomes
  // "abc" and "é".
  while (!value.empty()) {
    // A piece ends only where the next byte starts a character.
    std::size_t cut = utf8_head_bytes(value, max_part_bytes).size();
    // A cut of zero would never shorten `value` and the loop would not end, so a piece of full
    // size is taken instead.
    if (cut == 0) cut = std::min(value.size(), max_part_bytes);
    pieces.push_back(value.substr(0, cut));
    value.remove_prefix(cut);
  }
  // Refused before anything is written, so a secret stored earlier survives.
  if (pieces.size() > max_parts) return std::unexpected(std::string(chunked_refusal));
  // The count only after every part, so that no reader finds a new count naming parts not yet
  // written; the file store writes them all at once, where a kill between two parts left a record
  // of new and old parts.
  SecretStore::EntryChanges changes;
  for (std::size_t n = 0; n < pieces.size(); ++n) changes.emplace_back(secret_part_target(name, n), std::string(pieces[n]));
  changes.emplace_back(target(name), std::to_string(pieces.size()));
  // Clears what a longer earlier secret left behind: if five parts are replaced by two, parts 2 to
  // 4 go. The old count is not read, so every number up to `max_parts` is covered.
  for (std::size_t n = pieces.size(); n < max_parts; ++n) changes.emplace_back(secret_part_target(name, n), std::nullopt);
  if (auto written = store_->write_entries(changes); !written) {
    // Some parts may already be new while the old count still stands, and a reader would join them
    // with old ones. Removing the whole record makes the secret plainly missing, the earlier one
    // included.
    delete_chunked_secret(name);
    return std::unexpected(written.error());
  }
  return {};
}

void Credentials::delete_chunked_secret(std::string_view name) const {
  (void)store_->erase(target(name));
  // The count went first, so a reader already finds no secret while the parts are being erased.
  // All possible numbers are tried because the count may be absent or wrong; failures are ignored.
  for (std::size_t n = 0; n < max_parts; ++n) (void)store_->erase(secret_part_target(name, n));
}

}  // namespace tovrinax::platform

// Where API keys live instead of the database: the desktop's Secret Service (libsecret), or,
// without one, a file only the user can read in the data folder. `Credentials` names the entries
// ("Tovrinax/<provider>") and keeps the rules the settings rows rely on.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::platform {

// The error of a read that found its entry in a keyring that stays locked.
inline constexpr std::string_view keyring_locked_error = "The keyring is locked";

// How a read treats an entry in a locked keyring: `ask` shows the keyring's unlock prompt;
// `unless_declined` shows it only while the user has not dismissed one (reads that come back by
// themselves, such as a page's polling, must not ask again and again), else fails with
// `keyring_locked_error` until `allow_unlock_prompt`.
enum class UnlockPrompt : std::uint8_t { ask, unless_declined };

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // None when there is no entry; an error when the store cannot be read, `keyring_locked_error`
  // when the entry's keyring stays locked.
  virtual std::expected<std::optional<std::string>, std::string> read(const std::string& target) = 0;
  // As `read` with `UnlockPrompt::unless_declined`; a store that never locks reads as `read`.
  virtual std::expected<std::optional<std::string>, std::string> read_unless_declined(const std::string& target) {
    return read(target);
  }
  // The user asked for their secrets (signed in, opened the account): the next read may show the
  // unlock prompt again after a dismissed one.
  virtual void allow_unlock_prompt() {}
  // `keyring_locked_error` when the entry's keyring stays locked.
  virtual std::expected<void, std::string> write(const std::string& target, const std::string& secret) = 0;
  // A missing entry is no error.
  virtual std::expected<void, std::string> erase(const std::string& target) = 0;
  // Sets each entry to its value, in order, and erases those without one (an erase that fails is
  // ignored); stops at the first write that fails. A store that can (the file store) changes them
  // all at once, so that a kill midway leaves all of them or none.
  using EntryChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
  virtual std::expected<void, std::string> write_entries(const EntryChanges& changes);
  // "Secret Service", "file" or "memory": for the log.
  virtual std::string_view kind() const = 0;
};

// Entries kept in memory: for tests.
class MemorySecretStore : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(const std::string& target) override;
  std::expected<void, std::string> write(const std::string& target, const std::string& secret) override;
  std::expected<void, std::string> erase(const std::string& target) override;
  std::string_view kind() const override { return "memory"; }
  // Makes every later write fail with `error` (empty: writes succeed again); with `target`, only
  // the writes of that entry.
  void refuse_writes(std::string error, std::string target = {});
  std::map<std::string, std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::string refusal_;
  std::string refused_target_;
};

using SecretWarn = std::function<void(const std::string&)>;

// One JSON object {target: secret} in a file of mode 0600, rewritten atomically on every change.
// A file that cannot be parsed is never overwritten: reads and writes fail until it is mended.
// A rewrite that stands whole under the file's name, its folder alone not synced, is written;
// `warn` hears that its new name may not outlive a power cut.
class FileSecretStore : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path file, SecretWarn warn = {})
      : file_(std::move(file)), warn_(std::move(warn)) {}
  std::expected<std::optional<std::string>, std::string> read(const std::string& target) override;
  std::expected<void, std::string> write(const std::string& target, const std::string& secret) override;
  std::expected<void, std::string> erase(const std::string& target) override;
  // In one rewrite of the file.
  std::expected<void, std::string> write_entries(const EntryChanges& changes) override;
  std::string_view kind() const override { return "file"; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::mutex mutex_;
  std::filesystem::path file_;
  SecretWarn warn_;
};

// The desktop's Secret Service through libsecret; one item per target, found by the attribute
// "target" under the schema `schema_name`.
// An entry in a locked collection is unlocked through the service's prompt, at most one prompt of
// `unless_declined` reads at a time; a dismissed prompt is remembered for those reads.
class LibsecretStore : public SecretStore {
 public:
  explicit LibsecretStore(std::string schema_name) : schema_name_(std::move(schema_name)) {}
  std::expected<std::optional<std::string>, std::string> read(const std::string& target) override;
  std::expected<std::optional<std::string>, std::string> read_unless_declined(const std::string& target) override;
  void allow_unlock_prompt() override;
  std::expected<void, std::string> write(const std::string& target, const std::string& secret) override;
  std::expected<void, std::string> erase(const std::string& target) override;
  std::string_view kind() const override { return "Secret Service"; }

 private:
  std::expected<std::optional<std::string>, std::string> read_entry(const std::string& target, UnlockPrompt prompt);

  std::string schema_name_;
  std::mutex mutex_;
  bool declined_ = false;   // the last unlock prompt was dismissed
  bool prompting_ = false;  // an unlock prompt is open
};

// The Secret Service, with what a run without one left in the file store: an entry the keyring
// lacks is read from the file and moved into the keyring (it stays in the file while the keyring
// refuses it). A write or an erase drops the file's entry too, so an old value never comes back.
class KeyringWithFileStore : public SecretStore {
 public:
  KeyringWithFileStore(std::shared_ptr<SecretStore> keyring, std::filesystem::path file, SecretWarn warn = {})
      : keyring_(std::move(keyring)), file_(std::move(file), warn), warn_(std::move(warn)) {}
  std::expected<std::optional<std::string>, std::string> read(const std::string& target) override;
  std::expected<std::optional<std::string>, std::string> read_unless_declined(const std::string& target) override;
  void allow_unlock_prompt() override { keyring_->allow_unlock_prompt(); }
  std::expected<void, std::string> write(const std::string& target, const std::string& secret) override;
  std::expected<void, std::string> erase(const std::string& target) override;
  std::string_view kind() const override { return keyring_->kind(); }

 private:
  std::expected<std::optional<std::string>, std::string> take_from_file(const std::string& target);
  void forget_in_file(const std::string& target);

  std::shared_ptr<SecretStore> keyring_;
  FileSecretStore file_;
  SecretWarn warn_;
};

inline constexpr std::string_view secret_file_name = "secrets.json";

// The Secret Service when a session bus is set and it answers (with the entries of an earlier
// file store moved into it as they are read); otherwise the file store "secrets.json" in
// `data_folder`, with a warning through `warn`.
std::shared_ptr<SecretStore> make_secret_store(const std::filesystem::path& data_folder, std::string_view schema_name,
                                               const SecretWarn& warn);

// What a key column holds in place of a key that lives in the secret store. Readers compare it
// after trimming, so the text itself must never change.
inline constexpr std::string_view stored_key_marker = "@windows-credential-manager";

// The program's secrets by name ("openai", "custom-openai", ...): the entry of a name is
// "<product>/<name>", so a release candidate ("Tovrinax RC") never shares keys with the release.
// Secrets longer than one entry should hold (the saved sign-in record) are chunked: the entry of
// the name holds the number of parts, 1 to 16, and "<product>/<name>.<n>" holds part n, each at
// most 2400 bytes cut at a character boundary. Nothing here logs a secret.
class Credentials {
 public:
  static constexpr std::string_view state_name = "Credentials";

  Credentials(std::shared_ptr<SecretStore> store, std::string product, SecretWarn warn = {})
      : store_(std::move(store)), product_(std::move(product)), warn_(std::move(warn)) {}

  std::string target(std::string_view name) const;
  // The secret of `name`; none when missing, unreadable or not UTF-8 (never fails).
  std::optional<std::string> read_secret(std::string_view name) const;
  // As `read_secret`, except that a secret kept in a keyring that stays locked is
  // `keyring_locked_error`, never a missing one (`prompt` as for `read_chunked_secret`).
  std::expected<std::optional<std::string>, std::string> read_secret_unless_locked(std::string_view name,
                                                                                  UnlockPrompt prompt) const;
  // Trims `value`; a blank value deletes the entry and gives "", a stored one gives the marker.
  // A store that refuses gives its error (also handed to `warn`); the key is never handed back
  // for the database.
  std::expected<std::string, std::string> write_secret(std::string_view name, std::string_view value) const;
  SecretStore& store() const { return *store_; }

  static constexpr std::size_t max_part_bytes = 2400;
  static constexpr std::size_t max_parts = 16;
  static constexpr std::string_view chunked_refusal = "The secret is empty or too long for Credential Manager";

  // "<product>/<name>.<n>"
  std::string secret_part_target(std::string_view name, std::size_t n) const;
  // The joined parts; none when the count or a part is missing, malformed or not UTF-8; an error
  // only when the store cannot be read.
  std::expected<std::optional<std::string>, std::string> read_chunked_secret(
      std::string_view name, UnlockPrompt prompt = UnlockPrompt::ask) const;
  // Stores `value` unchanged: the parts first, then the count, then the parts an older, longer
  // value left behind are removed, all in one `write_entries`. A failed write leaves no secret
  // under `name`.
  std::expected<void, std::string> write_chunked_secret(std::string_view name, std::string_view value) const;
  // Removes the count and all sixteen parts; failures are ignored.
  void delete_chunked_secret(std::string_view name) const;

 private:
  std::shared_ptr<SecretStore> store_;
  std::string product_;
  SecretWarn warn_;
};

}  // namespace tovrinax::platform

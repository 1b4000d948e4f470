#include "platform/secret_store.hpp"

#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tovrinax::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The same behaviour is asked of every store.
void check_store(SecretStore& store) {
  EXPECT_EQ(store.read("Tovrinax/openai").value(), std::nullopt);
  ASSERT_TRUE(store.write("Tovrinax/openai", "sk-1"));
  ASSERT_TRUE(store.write("Tovrinax RC/openai", "sk-rc"));
  EXPECT_EQ(store.read("Tovrinax/openai").value(), "sk-1");
  ASSERT_TRUE(store.write("Tovrinax/openai", "sk-2 ünïcode"));
  EXPECT_EQ(store.read("Tovrinax/openai").value(), "sk-2 ünïcode");
  ASSERT_TRUE(store.erase("Tovrinax/openai"));
  EXPECT_EQ(store.read("Tovrinax/openai").value(), std::nullopt);
  EXPECT_TRUE(store.erase("Tovrinax/openai"));  // a missing entry is no error
  EXPECT_EQ(store.read("Tovrinax RC/openai").value(), "sk-rc");
  ASSERT_TRUE(store.erase("Tovrinax RC/openai"));
}

TEST(SecretStore, memory_store) {
  MemorySecretStore store;
  check_store(store);
}

TEST(SecretStore, file_store_is_private_to_the_user_and_survives_a_restart) {
  TempDir dir;
  auto file = dir / "data" / "secrets.json";
  {
    FileSecretStore store(file);
    check_store(store);
    ASSERT_TRUE(store.write("Tovrinax/claude", "sk-ant"));
  }
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  FileSecretStore again(file);
  EXPECT_EQ(again.read("Tovrinax/claude").value(), "sk-ant");
}

TEST(SecretStore, a_damaged_file_is_never_overwritten) {
  TempDir dir;
  auto file = dir / "secrets.json";
  std::ofstream(file) << "{\"Tovrinax/openai\": ";
  FileSecretStore store(file);
  EXPECT_FALSE(store.read("Tovrinax/openai"));
  EXPECT_FALSE(store.write("Tovrinax/openai", "sk"));
  EXPECT_EQ(testing::read_file(file), "{\"Tovrinax/openai\": ");
}

TEST(SecretStore, without_a_session_bus_the_file_store_is_used_with_a_warning) {
  TempDir dir;
  std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::vector<std::string> warnings;
  auto store = make_secret_store(dir.path(), "com.tovrinax.test", [&](const std::string& w) { warnings.push_back(w); });
  if (!saved.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  EXPECT_EQ(store->kind(), "file");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find((dir / "secrets.json").string()), std::string::npos) << warnings[0];
}

TEST(Credentials, trims_keys_names_entries_by_product_and_deletes_blank_keys) {
  auto store = std::make_shared<MemorySecretStore>();
  Credentials release(store, "Tovrinax");
  Credentials candidate(store, "Tovrinax RC");
  EXPECT_EQ(release.write_secret("openai", "  sk-1\n").value(), "@windows-credential-manager");
  EXPECT_EQ(candidate.read_secret("openai"), std::nullopt);
  EXPECT_EQ(release.read_secret("openai"), "sk-1");
  EXPECT_EQ(release.write_secret("openai", " \t ").value(), "");
  EXPECT_TRUE(store->entries().empty());

  std::vector<std::string> warnings;
  Credentials refusing(store, "Tovrinax", [&](const std::string& w) { warnings.push_back(w); });
  store->refuse_writes("keyring locked");
  EXPECT_EQ(refusing.write_secret("openai", "sk").error(), "keyring locked");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find("sk "), std::string::npos);  // the key itself is never in the warning
}

TEST(Credentials, chunked_secrets_are_cut_at_character_boundaries_into_at_most_sixteen_parts) {
  auto store = std::make_shared<MemorySecretStore>();
  Credentials credentials(store, "Tovrinax");
  struct Case {
    std::string value;
    std::optional<std::size_t> parts;  // none: refused
  };
  const std::string euro = "\xE2\x82\xAC";
  for (const Case& c : std::vector<Case>{{std::string(2400, 'a'), 1},
                                         {std::string(2401, 'a'), 2},
                                         {std::string(38400, 'a'), 16},
                                         {std::string(38401, 'a'), std::nullopt},
                                         {std::string(2399, 'a') + euro, 2},
                                         {"", std::nullopt}}) {
    auto written = credentials.write_chunked_secret("online-account", c.value);
    if (!c.parts) {
      ASSERT_FALSE(written) << c.value.size();
      EXPECT_EQ(written.error(), "The secret is empty or too long for Credential Manager");
      continue;
    }
    ASSERT_TRUE(written) << c.value.size();
    auto entries = store->entries();
    EXPECT_EQ(entries["Tovrinax/online-account"], std::to_string(*c.parts)) << c.value.size();
    for (std::size_t n = 0; n < Credentials::max_parts; ++n)
      EXPECT_EQ(entries.contains("Tovrinax/online-account." + std::to_string(n)), n < *c.parts) << n;
    EXPECT_EQ(credentials.read_chunked_secret("online-account").value(), c.value);
  }
  // The character that would straddle byte 2400 goes whole into the next part.
  EXPECT_EQ(store->entries()["Tovrinax/online-account.0"], std::string(2399, 'a'));
  EXPECT_EQ(store->entries()["Tovrinax/online-account.1"], euro);

  // A shorter value leaves no parts of the longer one behind.
  ASSERT_TRUE(credentials.write_chunked_secret("online-account", std::string(5 * 2400, 'b')));
  ASSERT_TRUE(credentials.write_chunked_secret("online-account", std::string(2 * 2400, 'c')));
  EXPECT_EQ(store->entries().size(), 3u);
  EXPECT_EQ(credentials.read_chunked_secret("online-account").value(), std::string(2 * 2400, 'c'));

  // A failed write leaves no secret at all, not even the one stored before.
  store->refuse_writes("store locked", "Tovrinax/online-account.1");
  EXPECT_EQ(credentials.write_chunked_secret("online-account", std::string(3 * 2400, 'd')).error(), "store locked");
  store->refuse_writes("");
  EXPECT_TRUE(store->entries().empty());
  EXPECT_EQ(credentials.read_chunked_secret("online-account").value(), std::nullopt);
  credentials.delete_chunked_secret("never-stored");
}

TEST(Credentials, a_malformed_count_a_missing_part_or_bytes_that_are_not_text_read_as_absent) {
  auto store = std::make_shared<MemorySecretStore>();
  Credentials credentials(store, "Tovrinax");
  auto with_header = [&](const std::string& header) {
    store->write("Tovrinax/k", header).value();
    for (int n = 0; n < 3; ++n) store->write("Tovrinax/k." + std::to_string(n), std::to_string(n)).value();
    return credentials.read_chunked_secret("k").value();
  };
  EXPECT_EQ(with_header("+3"), "012");
  EXPECT_EQ(with_header("2"), "01");
  for (std::string header : {"0", "17", "-1", " 3", "3 ", "", "3x", "99999999999999999999"})
    EXPECT_EQ(with_header(header), std::nullopt) << header;
  store->write("Tovrinax/k", "3").value();
  store->erase("Tovrinax/k.1").value();
  EXPECT_EQ(credentials.read_chunked_secret("k").value(), std::nullopt);

  store->write("Tovrinax/openai", "sk-\xFF\xFE").value();
  EXPECT_EQ(credentials.read_secret("openai"), std::nullopt);
  store->write("Tovrinax/k.1", "\xC0\xAF").value();
  store->write("Tovrinax/k", "3").value();
  EXPECT_EQ(credentials.read_chunked_secret("k").value(), std::nullopt);

  // A release candidate never sees the release's secrets.
  Credentials candidate(store, "Tovrinax RC");
  ASSERT_TRUE(credentials.write_chunked_secret("online-account", "record"));
  EXPECT_EQ(candidate.read_chunked_secret("online-account").value(), std::nullopt);
  EXPECT_EQ(candidate.secret_part_target("online-account", 15), "Tovrinax RC/online-account.15");
}

// The file store as a kill leaves it: every rewrite of the file after the first `budget` ones is
// never made (the process is gone).
struct Killed {};
class FileStoreKilledAfter : public FileSecretStore {
 public:
  FileStoreKilledAfter(fs::path file, int budget) : FileSecretStore(std::move(file)), budget_(budget) {}
  std::expected<void, std::string> write(const std::string& target, const std::string& secret) override {
    spend();
    return FileSecretStore::write(target, secret);
  }
  std::expected<void, std::string> erase(const std::string& target) override {
    spend();
    return FileSecretStore::erase(target);
  }
  std::expected<void, std::string> write_entries(const EntryChanges& changes) override {
    spend();
    return FileSecretStore::write_entries(changes);
  }

 private:
  void spend() {
    if (budget_-- <= 0) throw Killed{};
  }
  int budget_;
};

TEST(Credentials, a_long_record_in_the_file_store_cut_by_a_kill_reads_as_the_old_or_the_new_record) {
  // A signed-in account record of three parts, written again with a rotated token (three parts)
  // and once shorter (two parts) and once longer (five parts): wherever a kill cuts the write, the
  // next start finds one whole record, never a mix of the two read as no account at all.
  const std::string old_record = "{\"refresh_token\":\"" + std::string(3 * 2400 - 40, 'o') + "\"}";
  for (std::size_t new_parts : {2u, 3u, 5u}) {
    const std::string new_record = "{\"refresh_token\":\"" + std::string(new_parts * 2400 - 40, 'n') + "\"}";
    for (int budget = 0;; ++budget) {
      TempDir dir;
      auto file = dir / "secrets.json";
      ASSERT_TRUE(Credentials(std::make_shared<FileSecretStore>(file), "Tovrinax")
                      .write_chunked_secret("online-account", old_record));
      bool finished = false;
      try {
        finished = Credentials(std::make_shared<FileStoreKilledAfter>(file, budget), "Tovrinax")
                       .write_chunked_secret("online-account", new_record)
                       .has_value();
      } catch (const Killed&) {
      }
      auto read = Credentials(std::make_shared<FileSecretStore>(file), "Tovrinax").read_chunked_secret("online-account");
      ASSERT_TRUE(read) << read.error();
      ASSERT_TRUE(*read == old_record || *read == new_record)
          << new_parts << " parts, cut after " << budget << " rewrites: "
          << (*read ? read->value().size() : 0) << " bytes read";
      if (finished) {
        EXPECT_EQ(*read, new_record);
        break;
      }
    }
  }
}

// A Secret Service of our own: a private session bus with an unlocked gnome-keyring.
class SecretService {
 public:
  SecretService() {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) return;
    auto config = home_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (home_ / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>";
    address_ = "unix:path=" + (home_ / "bus").string();
    bus_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()});
    if (!testing::wait_until([&] { return fs::exists(home_ / "bus"); }, std::chrono::seconds(2))) return;
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    // The daemon forks itself and leaves when the bus goes away; the launcher ends at once.
    pid_t launcher = spawn({"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets"}, input[0]);
    ::close(input[0]);
    (void)!::write(input[1], "pw", 2);
    ::close(input[1]);
    ::waitpid(launcher, nullptr, 0);
    // Ready once a store answers.
    ready_ = testing::wait_until(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          setenv_bus();
          return LibsecretStore("com.tovrinax.test").write("probe", "1").has_value();
        },
        std::chrono::seconds(5));
  }
  ~SecretService() {
    if (bus_ > 0) {
      ::kill(bus_, SIGTERM);
      ::waitpid(bus_, nullptr, 0);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  bool ready() const { return ready_; }

 private:
  void setenv_bus() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "share").c_str(), 1);
  }
  pid_t spawn(std::vector<std::string> argv, int stdin_fd = -1) {
    setenv_bus();
    ::setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  TempDir home_;
  std::string address_;
  pid_t bus_ = -1;
  bool ready_ = false;
};

TEST(SecretStore, secret_service_store) {
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  {
    SecretService service;
    if (!service.ready()) GTEST_SKIP() << "no Secret Service could be started here";
    TempDir dir;
    auto store = make_secret_store(dir.path(), "com.tovrinax.test", {});
    ASSERT_EQ(store->kind(), "Secret Service");
    check_store(*store);
    EXPECT_FALSE(fs::exists(dir / "secrets.json"));
  }
  ::setenv("HOME", home.c_str(), 1);
  if (data.empty()) ::unsetenv("XDG_DATA_HOME"); else ::setenv("XDG_DATA_HOME", data.c_str(), 1);
}

// An account and a key saved while no Secret Service ran are found once one runs, and are moved
// into the keyring; what the user changes afterwards never brings the old file values back.
TEST(SecretStore, entries_of_the_file_store_are_found_and_moved_once_a_secret_service_runs) {
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  {
    TempDir dir;
    const std::string record = std::string(3000, 'r') + "\xE2\x82\xAC";
    {
      Credentials without_keyring(std::make_shared<FileSecretStore>(dir / "secrets.json"), "Tovrinax");
      ASSERT_TRUE(without_keyring.write_chunked_secret("online-account", record));
      ASSERT_TRUE(without_keyring.write_secret("openai", "sk-file"));
      ASSERT_TRUE(without_keyring.write_secret("groq", "gsk-file"));
      ASSERT_TRUE(without_keyring.write_secret("claude", "sk-ant-file"));
    }
    SecretService service;
    if (!service.ready()) GTEST_SKIP() << "no Secret Service could be started here";
    std::vector<std::string> warnings;
    auto store = make_secret_store(dir.path(), "com.tovrinax.test", [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_EQ(store->kind(), "Secret Service");
    Credentials credentials(store, "Tovrinax");
    EXPECT_EQ(credentials.read_chunked_secret("online-account").value(), record);
    EXPECT_EQ(credentials.read_secret("openai"), "sk-file");
    ASSERT_TRUE(credentials.write_secret("groq", "gsk-new"));
    ASSERT_TRUE(credentials.write_secret("claude", ""));

    // The keyring alone now holds what was read or written; the file keeps nothing of it.
    LibsecretStore keyring("com.tovrinax.test");
    EXPECT_EQ(keyring.read("Tovrinax/openai").value(), "sk-file");
    EXPECT_EQ(keyring.read("Tovrinax/online-account").value(), "2");
    EXPECT_EQ(keyring.read("Tovrinax/groq").value(), "gsk-new");
    FileSecretStore file(dir / "secrets.json");
    for (auto target : {"Tovrinax/openai", "Tovrinax/online-account", "Tovrinax/online-account.1", "Tovrinax/groq",
                        "Tovrinax/claude"})
      EXPECT_EQ(file.read(target).value(), std::nullopt) << target;
    EXPECT_EQ(credentials.read_secret("groq"), "gsk-new");
    EXPECT_EQ(credentials.read_secret("claude"), std::nullopt);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
  }
  ::setenv("HOME", home.c_str(), 1);
  if (data.empty()) ::unsetenv("XDG_DATA_HOME"); else ::setenv("XDG_DATA_HOME", data.c_str(), 1);
}

}  // namespace
}  // namespace tovrinax::platform

/*
 * Tests signature checks against the real minisign tool, the comparison of versions and the text
 * of release dates, and the install of archives packed by tar. Both tools are run from the PATH,
 * so the tests need them installed. Signatures are tried in both forms, prehashed and legacy, and
 * each accepted case stands beside ones that differ in the data or the key.
 */
#include "platform/process.hpp"
#include "records/base64.hpp"
#include "testing/archive_file.hpp"
#include "testing/temp_dir.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <utility>
#include <vector>

namespace tovrinax::updates {
namespace {

namespace fs = std::filesystem;

// Keys and signatures made by the minisign tool itself.
struct MinisignKeys {
  // Ties the two methods together: sign looks here for the secret key that make_key wrote under
  // the same name, so make_key must run first.
  tovrinax::testing::TempDir folder;

  std::string make_key(const std::string& name) {
    // -W makes a secret key without a password; otherwise the tool would ask for one.
    auto made = platform::run_program_on_path(
        "minisign", {"-G", "-W", "-p", (folder / fmt::format("{}.pub", name)).string(), "-s", (folder / fmt::format("{}.key", name)).string()});
    EXPECT_TRUE(made && made->status.success());
    return encode_base64(tovrinax::testing::read_file(folder / fmt::format("{}.pub", name)));
  }

  std::string sign(const std::string& key, std::string_view data, bool prehash) {
    auto file = folder / "data.bin";
    // The unnamed stream closes at the end of this statement, so the data is on file before the
    // tool reads it. Each call reuses data.bin and its signature file, which is why the signature
    // is returned as text.
    std::ofstream(file, std::ios::binary) << data;
    std::vector<std::string> arguments = {"-S", "-s", (folder / fmt::format("{}.key", key)).string(), "-m", file.string(), "-t", "release 2.0.0"};
    // -l asks for the legacy form, which signs the data itself and takes the mapped path in
    // verify_minisign_file.
    if (!prehash) arguments.push_back("-l");
    auto made = platform::run_program_on_path("minisign", arguments);
    EXPECT_TRUE(made && made->status.success());
    return encode_base64(tovrinax::testing::read_file(folder / "data.bin.minisig"));
  }
};

TEST(Minisign, signatures_of_the_tool_hold_only_for_their_key_and_data) {
  MinisignKeys keys;
  auto release_key = keys.make_key("release");
  auto other_key = keys.make_key("other");
  const std::string data = "the release archive";
  // A downloaded archive is checked in its file, read in blocks: its last byte counts too.
  const std::string large = std::string(300'000, 'r') + data;
  for (bool prehash : {true, false}) {
    auto signature = keys.sign("release", data, prehash);
    EXPECT_TRUE(verify_minisign(release_key, signature, data)) << prehash;
    EXPECT_FALSE(verify_minisign(release_key, signature, "the release archive!")) << prehash;
    EXPECT_FALSE(verify_minisign(other_key, signature, data)) << prehash;
    auto large_signature = keys.sign("release", large, prehash);
    // The memory file lives until the whole expression ends, so its descriptor is still open
    // during the check.
    EXPECT_TRUE(verify_minisign_file(release_key, large_signature, testing::memory_file(large).get())) << prehash;
    // The extra byte lies in the last, partly filled block: 300,019 bytes fill four of 65,536 and
    // leave 37,875. A reader that dropped the remainder would accept this file.
    EXPECT_FALSE(verify_minisign_file(release_key, large_signature, testing::memory_file(large + "!").get())) << prehash;
    EXPECT_FALSE(verify_minisign_file(release_key, large_signature, testing::memory_file(large.substr(1)).get())) << prehash;
    EXPECT_FALSE(verify_minisign_file(other_key, large_signature, testing::memory_file(large).get())) << prehash;
  }
  // A trusted comment changed after signing breaks the global signature.
  auto signature_file = *decode_base64(keys.sign("release", data, true));
  auto at = signature_file.find("release 2.0.0");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "release 2.0.0". The data and its own signature stay intact, so the
  // refusal has to come from the global signature.
  signature_file.replace(at, 13, "release 9.9.9");
  EXPECT_FALSE(verify_minisign(release_key, encode_base64(signature_file), data));
  EXPECT_FALSE(verify_minisign(release_key, "not base64!", data));
}

TEST(Updater, versions_and_release_dates) {
  EXPECT_GT(compare_versions("2.0.0", "1.9.9"), 0);
  // Parts compare as numbers: as text, "1.10.0" would come before "1.9.0". The same holds for rc.2
  // and rc.10 below.
  EXPECT_GT(compare_versions("1.10.0", "1.9.0"), 0);
  EXPECT_LT(compare_versions("2.0.0-rc.1", "2.0.0"), 0);
  EXPECT_LT(compare_versions("2.0.0-rc.2", "2.0.0-rc.10"), 0);
  // Neither a leading "v" nor build data after "+" makes a version differ.
  EXPECT_EQ(compare_versions("v1.2.3+build", "1.2.3"), 0);
  EXPECT_EQ(release_date_text("2025-03-14T09:30:00Z"), "2025-03-14 9:30:00.0 +00:00:00");
  // The time keeps its own offset and is not turned into UTC. The fraction loses its closing
  // zeros, .250 becoming .25, but keeps one digit when it is zero, as above; the hour has no
  // leading zero.
  EXPECT_EQ(release_date_text("2025-03-14T17:30:00.250+08:00"), "2025-03-14 17:30:00.25 +08:00:00");
  EXPECT_EQ(release_date_text("next Tuesday"), std::nullopt);
}

TEST(Updater, installs_only_a_complete_archive_and_refuses_build_trees_and_system_packages) {
  tovrinax::testing::TempDir folder;
  auto program = folder / "app";
  fs::create_directories(program / "lib");
  std::ofstream(program / "tovrinax") << "old";
  // A folder shared with another program (such as ~/.local/bin): its files are not the release's.
  std::ofstream(program / "lib" / "agenda-sync.so") << "theirs";
  fs::create_symlink("lib/agenda-sync.so", program / "agenda-sync");
  auto archive_of = [&](const std::string& name, const std::string& content) {
    auto source = folder / "source";
    // Starting from an empty folder keeps the file of an earlier call out of the next archive.
    fs::remove_all(source);
    fs::create_directories(source);
    std::ofstream(source / name) << content;
    // The program must be executable, or the install would be refused for that instead.
    fs::permissions(source / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    auto made = platform::run_program_on_path("tar", {"-czf", (folder / "release.tar.gz").string(), "-C", source.string(), "."});
    EXPECT_TRUE(made && made->status.success());
    return tovrinax::testing::read_file(folder / "release.tar.gz");
  };
  // An archive without the named program is refused, and the old program stays in place.
  EXPECT_FALSE(testing::install_archive_bytes(archive_of("other", "x"), program, "tovrinax"));
  EXPECT_EQ(tovrinax::testing::read_file(program / "tovrinax"), "old");
  ASSERT_TRUE(testing::install_archive_bytes(archive_of("tovrinax", "new"), program, "tovrinax"));
  EXPECT_EQ(tovrinax::testing::read_file(program / "tovrinax"), "new");
  EXPECT_EQ(tovrinax::testing::read_file(program / "lib" / "agenda-sync.so"), "theirs");
  // Reads the link itself: a copy of its target in its place would fail here.
  EXPECT_EQ(fs::read_symlink(program / "agenda-sync"), "lib/agenda-sync.so");
  // The names derive from the program's folder, "app", and lie beside it; neither may remain after
  // an install.
  EXPECT_FALSE(fs::exists(folder / ".app.update-new"));
  EXPECT_FALSE(fs::exists(folder / ".app.update-old"));

  // Lies one level above the program's folder, so the search for a build tree has to look further
  // up than that folder. It is written after the installs above, which ran without it.
  std::ofstream(folder / "CMakeCache.txt") << "";
  // Each refusal has its own kind, so that the user is told what to do instead.
  using Kind = InstallFailure::Kind;
  // No kind means that the install may go ahead: /usr/local and /opt are allowed, although
  // /usr/local lies below /usr.
  const std::vector<std::pair<fs::path, std::optional<Kind>>> cases = {
      {program / "tovrinax", Kind::build_tree},
      {"/usr/bin/tovrinax", Kind::system_package},
      {"/usr/lib/mirola/tovrinax", Kind::system_package},
      {"/snap/mirola/12/usr/bin/tovrinax", Kind::system_package},
      {"/usr/local/bin/tovrinax", std::nullopt},
      {"/opt/tovrinax/tovrinax", std::nullopt},
  };
  for (const auto& [path, kind] : cases) {
    auto refusal = install_refusal(path);
    EXPECT_EQ(refusal ? std::optional(refusal->kind) : std::nullopt, kind) << path;
  }
}

}  // namespace
}  // namespace tovrinax::updates

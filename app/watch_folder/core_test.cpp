/*
 * Checks the folder walk, the settle clock, the search for writers, the folder comparison and the
 * verified move against real files in temporary folders. Each test that touches the disk builds
 * its own tree, so none depends on another; the settle test uses invented clock values and the
 * name test needs no files. The move tests look at both ends afterwards: what lies at the
 * destination under which name, and whether the source is still there. Expected error texts are
 * rendered from the message catalogue and not spelled out.
 */
#include "models/model_hashes.hpp"
#include "records/text_basics.hpp"
#include "testing/temp_dir.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "watch_folder/core.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::watch_folder {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Makes the parent folders too, so tests can name deep paths directly. The stream is a temporary,
// closed at the end of the statement, so the content is in the file before the next line looks at
// it.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as empty text, so a comparison with expected content fails
// without a separate check.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WatchFolderFiles, candidates_are_audio_files_that_are_not_hidden_or_partial) {
  struct Case {
    const char* name;
    bool candidate;
  } cases[] = {{"Memo.M4A", true},          {"memo.webm", true},  {"voice.FLAC", true},      {".memo.m4a", false},
               {"~$memo.m4a", false},       {"memo.m4a.part", false}, {"memo.tmp", false}, {"memo.m4a.crdownload", false},
               {"memo.txt", false},         {"memo", false},      {"錄音.WAV", true}};
  // Nothing exists under "/in": the decision rests on the name alone.
  for (const auto& c : cases) EXPECT_EQ(is_candidate_recording(fs::path("/in") / c.name), c.candidate) << c.name;
}

TEST(WatchFolderFiles, the_walk_skips_links_the_destination_and_unasked_subfolders) {
  tovrinax::testing::TempDir root;
  const fs::path source = root / "source";
  // Written before "a.m4a", although the result must be sorted by path.
  write_file(source / "b.m4a", "b");
  write_file(source / "a.m4a", "a");
  write_file(source / "notes.txt", "n");
  write_file(source / "sub" / "c.wav", "c");
  write_file(source / "moved" / "d.wav", "d");
  write_file(root / "elsewhere" / "e.wav", "e");
  // Both links lead to an accepted recording, so following either one would add an entry to the
  // lists below.
  fs::create_directory_symlink(root / "elsewhere", source / "link");
  fs::create_symlink(root / "elsewhere" / "e.wav", source / "e-link.wav");

  EXPECT_EQ(walk_watch_folder(source, false, source / "moved"),
            (std::vector<fs::path>{source / "a.m4a", source / "b.m4a"}));
  // The trailing slash on the destination must not hide that it is the same folder; otherwise
  // "d.wav" would be listed.
  EXPECT_EQ(walk_watch_folder(source, true, source / "moved" / ""),
            (std::vector<fs::path>{source / "a.m4a", source / "b.m4a", source / "sub" / "c.wav"}));
  // A missing source gives an empty list and not an error.
  EXPECT_TRUE(walk_watch_folder(root / "missing", true, root.path()).empty());
}

TEST(WatchFolderFiles, a_file_settles_once_size_and_time_stay_put) {
  SettleTable table;
  const fs::path file = "/in/a.m4a";
  // The clock is an argument of `is_settled`, so the test steps through an hour without waiting.
  const auto start = std::chrono::steady_clock::time_point{} + seconds(1000);
  const FileTime written{seconds(5)};
  const auto settle = seconds(30);
  EXPECT_FALSE(is_settled(table, file, 10, written, start, settle));
  // One second short of the 30; the next call reaches the limit exactly, which is enough.
  EXPECT_FALSE(is_settled(table, file, 10, written, start + seconds(29), settle));
  EXPECT_TRUE(is_settled(table, file, 10, written, start + seconds(30), settle));
  // Growth restarts the clock; so does a time that appears.
  EXPECT_FALSE(is_settled(table, file, 11, written, start + seconds(31), settle));
  // The size changed at second 31, so only 29 seconds have passed here, and second 61 completes
  // the 30.
  EXPECT_FALSE(is_settled(table, file, 11, written, start + seconds(60), settle));
  EXPECT_TRUE(is_settled(table, file, 11, written, start + seconds(61), settle));
  // The size is unchanged, but a time that was known is now absent; that alone counts as a change.
  EXPECT_FALSE(is_settled(table, file, 11, std::nullopt, start + seconds(62), settle));
  // An empty file never settles.
  EXPECT_FALSE(is_settled(table, "/in/empty.m4a", 0, written, start, settle));
  EXPECT_FALSE(is_settled(table, "/in/empty.m4a", 0, written, start + seconds(3600), settle));
}

TEST(WatchFolderFiles, a_file_open_for_writing_is_seen_through_proc) {
  tovrinax::testing::TempDir root;
  const fs::path file = root / "syncing.m4a";
  write_file(file, "x");
  EXPECT_FALSE(is_open_for_writing(file));
  {
    // An open reader must not count: the access mode decides, not the mere presence of a
    // descriptor.
    std::ifstream reader(file);
    EXPECT_FALSE(is_open_for_writing(file));
  }
  {
    // Opened by the test's own process, which the search through /proc covers as well.
    std::ofstream writer(file, std::ios::app);
    EXPECT_TRUE(is_open_for_writing(file));
  }
  // The writer was closed at the end of its block, so the file is free again.
  EXPECT_FALSE(is_open_for_writing(file));
  EXPECT_FALSE(is_open_for_writing(root / "missing.m4a"));
}

TEST(WatchFolderFiles, folders_compare_by_their_resolved_paths) {
  tovrinax::testing::TempDir root;
  fs::create_directories(root / "Rec");
  fs::create_directory_symlink(root / "Rec", root / "alias");
  EXPECT_TRUE(is_same_folder(root / "Rec", root / "Rec" / ""));
  EXPECT_TRUE(is_same_folder(root / "alias", root / "Rec"));
  // Two missing levels: the path is resolved at "Rec", and both names are put back in order.
  EXPECT_EQ(normalize_folder_path(root / "Rec" / "not-yet" / "deeper"),
            normalize_folder_path(root / "Rec") + "/not-yet/deeper");
  // "Moved" does not exist; it is placed through its parent.
  EXPECT_TRUE(is_same_or_inside(root / "Rec" / "Moved", root / "Rec"));
  EXPECT_TRUE(is_same_or_inside(root / "Rec", root / "alias"));
  // The shared beginning "Rec" is not enough, since the comparison needs a slash after it.
  EXPECT_FALSE(is_same_or_inside(root / "Recordings", root / "Rec"));
  EXPECT_FALSE(is_same_folder(root / "rec", root / "Rec"));  // names are case-sensitive here
}

TEST(WatchFolderMove, the_copy_is_verified_before_the_source_goes) {
  tovrinax::testing::TempDir root;
  const fs::path source = root / "in" / "memo.m4a";
  // Larger than the copy's buffer of 65536 bytes: three full blocks leave 3392 bytes for a fourth,
  // so the copying loop has to go round several times.
  const std::string content(200000, 'm');
  write_file(source, content);
  // Both names are taken by other content, so the plain file is not adopted as the copy and the
  // first free number is 3.
  write_file(root / "out" / "memo.m4a", "older");
  write_file(root / "out" / "memo (2).m4a", "older too");

  auto moved = move_with_verification(source, root / "out", std::nullopt);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->target, root / "out" / "memo (3).m4a");
  EXPECT_EQ(moved->digest, models::sha256_hex(content));
  EXPECT_EQ(moved->size, content.size());
  EXPECT_EQ(read_file(moved->target), content);
  EXPECT_FALSE(fs::exists(source));
  // The ".part" name is gone because the copy was renamed, not copied again.
  EXPECT_FALSE(fs::exists(root / "out" / "memo (3).m4a.part"));

  // A destination that does not exist yet is made; a name without extension is numbered too.
  write_file(root / "in" / "memo", "x");
  // One byte, like the source, so the sizes agree and only the digest shows that this is another
  // recording.
  write_file(root / "deep" / "er" / "memo", "y");
  EXPECT_EQ(move_with_verification(root / "in" / "memo", root / "deep" / "er", std::nullopt)->target,
            root / "deep" / "er" / "memo (2)");
}

// A name that is not UTF-8 (Latin-1 from an old network share or archive) is given its text form
// at the destination: the found file and the import that follows name the moved file by its path as
// text, and must find it there.
TEST(WatchFolderMove, the_moved_file_lies_under_its_name_as_text) {
  tovrinax::testing::TempDir root;
  // In Latin-1 the "ü" is the single byte FC, which is not valid UTF-8 here. The text form puts
  // the three bytes EF BF BD (U+FFFD) in its place.
  const fs::path source = root / "in" / "Besprechung M\xfcller.wav";
  write_file(source, "latin-1");
  auto moved = move_with_verification(source, root / "out", std::nullopt);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->target, root / "out" / "Besprechung M\xef\xbf\xbdller.wav");
  // Goes through the text form of the path once more, which must lead to the same file.
  EXPECT_EQ(read_file(fs::path(utf8_lossy(moved->target.string()))), "latin-1");
  EXPECT_FALSE(fs::exists(source));
}

// A name near the file system's 255 bytes (83 Chinese characters, as a recorder names a file after
// a long meeting title) leaves no room for the copy's ".part" or a number: it is cut by whole
// characters, where the copy could not be made at all and the recording stayed in the folder.
TEST(WatchFolderMove, a_name_near_the_file_system_limit_is_cut_to_fit) {
  tovrinax::testing::TempDir root;
  auto chinese = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "會";
    return text;
  };
  const std::string name = chinese(83) + ".m4a";
  // 83 characters of three bytes are 249, and ".m4a" makes 253: allowed as a name, but 258 with
  // ".part".
  ASSERT_EQ(name.size(), 253u);
  // The stem may keep 239 bytes, so 79 characters (237 bytes) remain. The second file has the same
  // name but other content and gets a number, for which the cut left room.
  for (const auto& [content, expected] : {std::pair{"first", chinese(79) + ".m4a"}, std::pair{"second", chinese(79) + " (2).m4a"}}) {
    write_file(root / "in" / name, content);
    auto moved = move_with_verification(root / "in" / name, root / "out", std::nullopt);
    ASSERT_TRUE(moved) << render_stored_message(InterfaceLanguage::en, moved.error());
    EXPECT_EQ(moved->target, root / "out" / expected);
    EXPECT_EQ(read_file(moved->target), content);
    EXPECT_FALSE(fs::exists(root / "in" / name));
  }
}

TEST(WatchFolderMove, a_source_that_changed_or_a_refused_record_stays_where_it_is) {
  tovrinax::testing::TempDir root;
  const fs::path source = root / "in" / "memo.m4a";
  write_file(source, "changed since it was hashed");
  // The digest belongs to different content, as if the file had been rewritten after it was
  // hashed.
  auto refused = move_with_verification(source, root / "out", models::sha256_hex("what was hashed"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(render_stored_message(InterfaceLanguage::zh_tw, refused.error()), lookup_message(InterfaceLanguage::zh_tw, "watch.hashMismatch"));
  EXPECT_EQ(read_file(source), "changed since it was hashed");
  // The folder itself was created, but the rejected ".part" copy has been removed from it.
  EXPECT_TRUE(fs::is_empty(root / "out"));

  auto kept = move_with_verification(source, root / "out", std::nullopt,
                                     [](const MoveOutcome&) -> std::expected<void, std::string> {
                                       // Stands for a caller that could not record the move. Its
                                       // words must come back unchanged, not wrapped in a
                                       // catalogue message.
                                       return std::unexpected(std::string("database is locked"));
                                     });
  EXPECT_EQ(kept.error(), "database is locked");
  EXPECT_TRUE(fs::exists(source));
  // The copy left under the plain name is taken over by the next move, not copied a second time.
  auto again = move_with_verification(source, root / "out", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->target, root / "out" / "memo.m4a");
  // A single entry shows that neither a numbered copy nor a ".part" file was added.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(source));

  write_file(root / "in" / "locked" / "x.wav", "x");
  // Without write permission on the folder its file can be read and copied, but its entry cannot
  // be removed.
  fs::permissions(root / "in" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto undeletable = move_with_verification(root / "in" / "locked" / "x.wav", root / "out", std::nullopt);
  // Restored before the checks, so the folder can be cleared away even when one of them fails.
  fs::permissions(root / "in" / "locked", fs::perms::owner_all);
  // Root is not bound by these permission bits, so the delete would succeed and there would be no
  // error to compare.
  if (::geteuid() != 0) {
    ASSERT_FALSE(undeletable);
    EXPECT_EQ(render_stored_message(InterfaceLanguage::en, undeletable.error()),
              lookup_message(InterfaceLanguage::en, "watch.sourceNotDeleted",
                             {{"error", failure_sentence(InterfaceLanguage::en, FailureKind::no_permission)}}));
    // The finished copy stays when only the delete fails.
    EXPECT_TRUE(fs::exists(root / "out" / "x.wav"));
  }
}

// A move that cannot be made says why in the language of the moment it is shown: the step that
// failed and the kind of failure the system's error tells, never the system's own words.
TEST(WatchFolderMove, a_failed_step_reads_in_the_language_it_is_shown_in) {
  tovrinax::testing::TempDir root;
  write_file(root / "in" / "memo.m4a", "memo");
  // `create_directories` cannot go through a plain file, which gives the "not a folder" kind.
  write_file(root / "taken", "a file where the destination folder should be");
  // A folder stands where the copy is written first.
  fs::create_directories(root / "blocked" / "memo.m4a.part");
  struct Case {
    fs::path source;
    fs::path destination;
    std::string key;
    // Empty for a message that carries no "error" value.
    std::optional<FailureKind> kind;
  };
  const std::vector<Case> cases = {
      {root / "in" / "memo.m4a", root / "taken" / "out", "watch.cannotCreateDestination", FailureKind::not_a_folder},
      {root / "in" / "", root / "out", "watch.noFileName", std::nullopt},
      {root / "in" / "gone.m4a", root / "out", "watch.cannotReadSource", FailureKind::unexpected},
      {root / "in" / "memo.m4a", root / "blocked", "watch.copyFailed", FailureKind::unexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto moved = move_with_verification(c.source, c.destination, std::nullopt);
    ASSERT_FALSE(moved);
    // The same stored error is rendered three times: it holds a key and a kind, not a finished
    // sentence in one language.
    for (auto language : {InterfaceLanguage::de, InterfaceLanguage::ja, InterfaceLanguage::en}) {
      MessagePlaceholders values;
      if (c.kind) values.emplace_back("error", failure_sentence(language, *c.kind));
      EXPECT_EQ(render_stored_message(language, moved.error()), lookup_message(language, c.key, values));
    }
    EXPECT_EQ(moved.error().find("os error"), std::string::npos) << moved.error();
  }
  // Two of the cases use this file as their source, and neither failure may cost it.
  EXPECT_TRUE(fs::exists(root / "in" / "memo.m4a"));
}

}  // namespace
}  // namespace tovrinax::watch_folder

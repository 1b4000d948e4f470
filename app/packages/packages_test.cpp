#include "audio/decode/decoder.hpp"
#include "audio/decode/playable.hpp"
#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/recordings_folder.hpp"
#include "core/events.hpp"
#include "database/library_index.hpp"
#include "database/meeting_repository.hpp"
#include "database/transcript_search.hpp"
#include "meeting_search/index.hpp"
#include "packages/document_rows.hpp"
#include "packages/export.hpp"
#include "packages/import.hpp"
#include "packages/reader.hpp"
#include "packages/register.hpp"
#include "packages/tables.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "testing/database_log.hpp"
#include "testing/heard_events.hpp"
#include "testing/library_app.hpp"
#include "testing/reader_output.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_mount.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>

namespace tovrinax::packages {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tovrinax::testing::TempDir;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file and folder under `root` with its size, so a test sees any change a step made.
std::map<std::string, std::uintmax_t> tree_of(const fs::path& root) {
  std::map<std::string, std::uintmax_t> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::error_code error;
    auto size = entry.is_regular_file(error) ? entry.file_size(error) : 0;
    tree[fs::relative(entry.path(), root).string()] = size;
  }
  return tree;
}

void make_mp4(const fs::path& path, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  audio::FfmpegLocation ffmpeg;
  ASSERT_TRUE(audio::encode_samples_to_mp4(ffmpeg, samples, 48000, 1, path));
}

// One entry of a hand-made archive.
struct Entry {
  std::string name;
  std::string bytes;
  bool deflate = true;
  mode_t type = AE_IFREG;
};

// A ZIP archive written by libarchive with exactly these entries, encrypted with `password` when
// one is given.
std::string zip_of(const std::vector<Entry>& entries, const char* password = nullptr) {
  std::vector<char> buffer(8 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  if (password) {
    EXPECT_EQ(archive_write_set_options(writer, "zip:encryption=zipcrypt"), ARCHIVE_OK) << archive_error_string(writer);
    archive_write_set_passphrase(writer, password);
  }
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& item : entries) {
    if (item.deflate) archive_write_zip_set_compression_deflate(writer);
    else archive_write_zip_set_compression_store(writer);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, 0644);
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.bytes.c_str());
    else archive_entry_set_size(entry, static_cast<la_int64_t>(item.bytes.size()));
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    if (item.type == AE_IFREG) archive_write_data(writer, item.bytes.data(), item.bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// Rewrites the uncompressed size that the local header and the central directory declare for the
// entry `name` (the archive must not use ZIP64 fields for it).
std::string with_declared_size(std::string zip, std::string_view name, std::uint32_t size) {
  auto patch = [&](std::string_view signature, std::size_t name_at, std::size_t size_at) {
    for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
      if (zip.compare(at + name_at, name.size(), name) != 0) continue;
      for (int i = 0; i < 4; ++i) zip[at + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
  };
  patch(std::string_view("PK\x03\x04", 4), 30, 22);
  patch(std::string_view("PK\x01\x02", 4), 46, 24);
  return zip;
}

// `zip` with the name in the entry's own header changed to `renamed` (of the same length), the
// central directory's left as it was: a byte of the file damaged in transit or by hand.
std::string with_local_name(std::string zip, std::string_view name, std::string_view renamed) {
  const std::string_view signature("PK\x03\x04", 4);
  for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4))
    if (zip.compare(at + 30, name.size(), name) == 0) zip.replace(at + 30, renamed.size(), renamed);
  return zip;
}

// The four bytes at `at` as a ZIP header writes a number, least significant first.
std::uint64_t little_endian_at(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// `zip` with `comment` as the archive's comment, as a ZIP tool writes one after the end record.
std::string with_comment(std::string zip, std::string_view comment) {
  auto end = zip.rfind(std::string_view("PK\x05\x06", 4));
  zip[end + 20] = static_cast<char>(comment.size() & 0xff);
  zip[end + 21] = static_cast<char>(comment.size() >> 8);
  return zip.append(comment);
}

// One entry of an archive written byte by byte: its name's bytes, and whether the archive marks
// the name as UTF-8, exactly as another ZIP tool writes them.
struct RawEntry {
  std::string name;
  std::string bytes;
  bool utf8_mark = true;
  // When given: `bytes` are `unpacked` packed by this method, whose size and checksum the headers
  // declare.
  std::uint16_t method = 0;
  std::optional<std::string> unpacked;
};

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A ZIP archive of stored entries.
std::string raw_zip(const std::vector<RawEntry>& entries) {
  auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  std::string zip, directory;
  for (const auto& entry : entries) {
    const std::string& unpacked = entry.unpacked ? *entry.unpacked : entry.bytes;
    const std::uint32_t crc = crc32_of(unpacked);
    const std::uint64_t offset = zip.size();
    const unsigned flags = entry.utf8_mark ? 0x800 : 0;
    put(zip, 0x04034b50, 4), put(zip, 20, 2), put(zip, flags, 2), put(zip, entry.method, 2), put(zip, 0, 4);
    put(zip, crc, 4), put(zip, entry.bytes.size(), 4), put(zip, unpacked.size(), 4), put(zip, entry.name.size(), 2);
    put(zip, 0, 2);
    zip += entry.name + entry.bytes;
    put(directory, 0x02014b50, 4), put(directory, 0x031e, 2), put(directory, 20, 2), put(directory, flags, 2);
    put(directory, entry.method, 2), put(directory, 0, 4), put(directory, crc, 4), put(directory, entry.bytes.size(), 4);
    put(directory, unpacked.size(), 4), put(directory, entry.name.size(), 2), put(directory, 0, 6);
    put(directory, 0, 2), put(directory, 0100644u << 16, 4), put(directory, offset, 4);
    directory += entry.name;
  }
  const std::uint64_t directory_at = zip.size();
  zip += directory;
  put(zip, 0x06054b50, 4), put(zip, 0, 4), put(zip, entries.size(), 2), put(zip, entries.size(), 2);
  put(zip, directory.size(), 4), put(zip, directory_at, 4), put(zip, 0, 2);
  return zip;
}

// Each name of the archive's central directory and whether it is marked as UTF-8.
std::map<std::string, bool> utf8_marks(const std::string& zip) {
  std::map<std::string, bool> marks;
  auto number = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(zip[at + i]);
    return value;
  };
  for (auto at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
    marks[zip.substr(at + 46, number(at + 28, 2))] = (number(at + 8, 2) & 0x800) != 0;
  return marks;
}

std::string manifest_json(const std::string& meetings, const std::string& extra = {}) {
  return R"({"format":"qvpkg","format_version":1,"app":"Tovrinax","app_version":"1.2.3","exported_at":"x",)" + extra +
         R"("meetings":)" + meetings + "}";
}

constexpr std::string_view one_meeting_document =
    R"({"tables":{"meetings":[{"id":"m1","title":"One","created_at":"2026-01-01","updated_at":"2026-01-01"}]}})";

// ---- names -----------------------------------------------------------------------------------

TEST(PackageNames, audio_names_keep_the_last_part_and_refuse_what_could_leave_the_folder) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"audio.mp4", "audio.mp4"},        {"C:\\rec\\a.wav", "a.wav"},  {"x/y\\z.m4a", "z.m4a"},
      {"../../evil.wav", "evil.wav"},    {"", std::nullopt},           {".", std::nullopt},
      {"..", std::nullopt},              {"a/..", std::nullopt},       {"a/", std::nullopt},
      {"a:b.wav", std::nullopt},         {".hidden.wav", ".hidden.wav"}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(package_audio_name(name), expected) << name;
}

// An import keeps its file in the meeting's folder under the file's own extension ("audio.wma" from
// a WMA file): whatever the import takes is the meeting's audio, which a package with the audio
// carries.
TEST(PackageAudio, a_meeting_folder_lists_its_audio_of_every_kind_an_import_keeps) {
  for (const auto& extension : audio::supported_audio_extensions()) {
    TempDir dir;
    write_bytes(dir / ("audio." + extension), "x");
    write_bytes(dir / "transcripts.json", "[]");
    EXPECT_EQ(list_meeting_audio_files(dir.path()), std::vector<fs::path>{dir / ("audio." + extension)}) << extension;
  }
}

TEST(PackageNames, folder_names_are_safe_whatever_the_title) {
  auto when = std::chrono::system_clock::now();
  auto name = [&](std::string_view title) {
    auto full = imported_folder_name(title, when);
    EXPECT_TRUE(full.ends_with("_imported")) << full;
    return full.substr(0, full.size() - std::string_view("_YYYY-MM-DD_HH-MM-SS_imported").size());
  };
  EXPECT_EQ(name("Q3 review: budget"), "Q3 review_ budget");
  EXPECT_EQ(name("../../etc/passwd"), ".._.._etc_passwd");
  EXPECT_EQ(name("..."), "meeting");
  EXPECT_EQ(name(" \u3000 "), "meeting");
  EXPECT_EQ(name("ends with a space and a dot ."), "ends with a space and a dot ");
  EXPECT_EQ(name("tab\there"), "tab_here");
  std::string long_cjk;
  for (int i = 0; i < 100; ++i) long_cjk += "\xF0\x9F\x98\x80";  // four bytes each
  auto cut = name(long_cjk);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 4, 0u) << "cut between characters, never inside one";
  // Cut at sixty characters or 200 bytes, a letter goes whole with its marks, or not at all.
  std::string emoji;
  for (int i = 0; i < 49; ++i) emoji += "\U0001F600";
  EXPECT_EQ(name(std::string(59, 'a') + "e\u0301"), std::string(59, 'a'));
  EXPECT_EQ(name(emoji + "\u0915\u094D"), emoji);
  EXPECT_EQ(name(std::string(58, 'a') + "\u0915\u094D\u0937"), std::string(58, 'a'));
  EXPECT_EQ(name(std::string(59, 'a') + "\u200C\u0628"), std::string(59, 'a'));
  EXPECT_EQ(name(emoji + "\U0001F44D\U0001F3FD"), emoji);
  // A cut after a space or a point ends the name as an uncut one ends: without them.
  EXPECT_EQ(name(emoji + " \U0001F600"), emoji);
  EXPECT_EQ(name(emoji + ". \U0001F600"), emoji);
}

// ---- manifest --------------------------------------------------------------------------------

TEST(PackageManifest, decoding_follows_the_strict_rules) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {manifest_json("[]"), true},
      {manifest_json(R"([{"id":"a","title":"t","extra":{"deep":[1]}}])", R"("unknown":null,"workspace_id":null,)"), true},
      {manifest_json("[]", R"("projects":null,)"), false},
      {manifest_json(R"([{"id":"a","title":"t","audio":null}])"), false},
      {manifest_json(R"([{"id":"a","title":"t","title":"t"}])"), false},
      {manifest_json("[]", R"("app":"again",)"), false},
      {R"({"format":"qvpkg","app":"a","app_version":"1","exported_at":"x","meetings":[]})", false},
      {R"({"format":"qvpkg","format_version":1.0,"app":"a","app_version":"1","exported_at":"x","meetings":[]})", false},
      {R"({"format":"qvpkg","format_version":-1,"app":"a","app_version":"1","exported_at":"x","meetings":[]})", false},
      {manifest_json("[]") + " \n\t", true},
      {manifest_json("[]") + " x", false},
      {std::string(200, '[') + std::string(200, ']'), false},
      {manifest_json(R"([{"id":"a","title":"\xff"}])"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_manifest(c.text).has_value(), c.accepted) << c.text;
}

TEST(PackageManifest, the_format_is_checked_before_the_version) {
  TempDir dir;
  auto check = [&](std::string manifest) {
    write_bytes(dir / "p.qvpkg", zip_of({{"manifest.json", std::move(manifest)}}));
    auto package = PackageArchive::open(dir / "p.qvpkg");
    if (!package) return package.error();
    auto read = read_package_manifest(*package);
    return read ? std::string("ok") : read.error();
  };
  EXPECT_EQ(check(manifest_json("[]")), "ok");
  EXPECT_EQ(check(R"({"format":"qvpkg","format_version":0,"app":"a","app_version":"1","exported_at":"x","meetings":[]})"), "ok");
  EXPECT_EQ(check(R"({"format":"qvpkg","format_version":2,"app":"a","app_version":"7.0","exported_at":"x","meetings":[]})"),
            "too_new|7.0");
  EXPECT_EQ(check(R"({"format":"QVPKG","format_version":2,"app":"a","app_version":"7.0","exported_at":"x","meetings":[]})"),
            "bad_package|not an Mirola package");
  EXPECT_EQ(check(R"({"format":"other"})"), "bad_package|manifest.json: missing field `format_version`");
}

// An end record that claims a directory as large as the file (a sparse 1 GB package here): the
// check of the entries' own names reads the directory a record at a time, not all at once.
TEST(PackageArchive, a_directory_claimed_as_large_as_the_file_is_not_read_into_memory) {
  TempDir dir;
  std::string zip = zip_of({{"manifest.json", manifest_json("[]")}});
  const auto end = zip.rfind(std::string_view("PK\x05\x06", 4));
  const std::string end_record = zip.substr(end);
  const auto path = dir / "p.qvpkg";
  write_bytes(path, zip);
  constexpr std::uint64_t claimed = 1ull << 30;
  const std::uint64_t directory_at = little_endian_at(end_record, 16);
  {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY));
    ASSERT_TRUE(fd);
    std::string far_end = end_record;
    for (int i = 0; i < 4; ++i) far_end[12 + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
    const auto at = static_cast<off_t>(directory_at + claimed - far_end.size() + 1000);
    ASSERT_EQ(::pwrite(fd.get(), far_end.data(), far_end.size(), at), static_cast<ssize_t>(far_end.size()));
  }
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto package = PackageArchive::open(path);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_TRUE(package) << package.error();
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "KiB more at the peak";
}

// ---- rows ------------------------------------------------------------------------------------

TEST(PackageRows, values_are_bound_by_their_json_kind_and_unknown_columns_are_dropped) {
  database::testing::MigratedDatabase db;
  auto connection = db.pool().acquire();
  connection->execute("CREATE TABLE kinds (a, b, c, d, e, f)");
  std::vector<std::string> columns = {"a", "b", "c", "d", "e", "f"};
  auto row = nlohmann::json::parse(R"({"a":3,"b":3.0,"c":{"x":[1,true]},"d":true,"e":null,"f":18446744073709551615,"zz":1})");
  insert_package_row(*connection, "kinds", row, columns);
  insert_package_row(*connection, "kinds", nlohmann::json::parse(R"({"unknown":1})"), columns);
  auto stored = connection->query("SELECT typeof(a), typeof(b), c, d, typeof(e), typeof(f), COUNT(*) OVER () FROM kinds");
  ASSERT_TRUE(stored.step());
  EXPECT_EQ(stored.get<std::string>(0), "integer");
  EXPECT_EQ(stored.get<std::string>(1), "real");
  EXPECT_EQ(stored.get<std::string>(2), R"({"x":[1,true]})");
  EXPECT_EQ(stored.get<std::int64_t>(3), 1);
  EXPECT_EQ(stored.get<std::string>(4), "null");
  EXPECT_EQ(stored.get<std::string>(5), "real");
  EXPECT_EQ(stored.get<std::int64_t>(6), 1) << "a row without a known column writes nothing";
}

TEST(PackageRows, exported_rows_leave_out_blobs_and_the_columns_that_stay_here) {
  database::testing::MigratedDatabase db;
  auto connection = db.pool().acquire();
  connection->execute("CREATE TABLE sample (meeting_id TEXT, \"odd\"\"name\" REAL, whole INTEGER, data BLOB, secret TEXT)");
  connection->execute("INSERT INTO sample VALUES ('m', 1.0 / 3, 7, x'00ff', 'here only'), ('other', 2.5, 1, NULL, NULL)");
  static constexpr std::array<std::string_view, 1> left_out = {"secret"};
  auto rows = export_table_rows(*connection, {.table = "sample", .key = "meeting_id", .value = "m", .left_out = left_out});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().dump(), R"({"data":null,"meeting_id":"m","odd\"name":0.333333333333333,"whole":7})");
  auto missing = export_table_rows(*connection, {.table = "no_such_table", .key = "meeting_id", .value = "m"});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());
}

// ---- two data folders ------------------------------------------------------------------------

// Computer B: an application with its own data folder, recordings inside it, and the package
// commands; computer A: a database of its own with meetings to send.
// A document read row by row keeps only the rows of the places asked for, and of each row only its
// columns; what it passes over is never built, and what it keeps obeys the strict rules.
TEST(DocumentRows, rows_of_the_tables_asked_for_keep_their_columns_and_the_rest_is_passed_over) {
  const std::vector<std::string> columns = {"id", "title", "meta"};
  auto places = meeting_document_places([&](std::string_view table) -> const std::vector<std::string>* {
    return table == "meetings" || table == "transcripts" ? &columns : nullptr;
  });
  auto rows_of = [&](const std::string& text, RowBudget budget = {}) {
    std::istringstream input(text);
    std::vector<std::string> rows;
    auto failure = read_document_rows(
        input, places, [&](const std::string& table, nlohmann::json& row) { rows.push_back(table + ":" + row.dump()); },
        budget);
    if (failure) rows.push_back(std::string(failure->too_large ? "too large: " : "refused: ") + failure->text);
    return rows;
  };
  // Tables in any order, an unknown table, unknown keys holding large values, and elements that are no rows.
  EXPECT_EQ(rows_of(R"({"tables":{"transcripts":[{"id":"t1","unknown":{"deep":[1,2,[3]]}},7,[{"id":"x"}]],)"
                    R"("speakers":[{"id":"s"}],"meetings":[{"id":"m","title":"T","meta":{"a":[1,{"b":null}]}}]},)"
                    R"("other":{"tables":{"meetings":[{"id":"no"}]}}})"),
            (std::vector<std::string>{R"(transcripts:{"id":"t1"})", R"(meetings:{"id":"m","meta":{"a":[1,{"b":null}]},"title":"T"})"}));
  EXPECT_EQ(rows_of(R"([{"tables":{}}])"), std::vector<std::string>{}) << "a document that is no object has no rows";
  EXPECT_EQ(rows_of(R"({"tables":{"meetings":{"id":"m"}}})"), std::vector<std::string>{}) << "rows must be in an array";

  struct Case {
    std::string what, text, outcome;
    RowBudget budget = {};
  };
  const std::vector<Case> refused = {
      {"a key twice in a row", R"({"tables":{"meetings":[{"id":"a","id":"b"}]}})", "refused: duplicate field `id`"},
      {"a key twice in a kept value", R"({"tables":{"meetings":[{"meta":{"k":1,"k":2}}]}})", "refused: duplicate field `k`"},
      {"the tables twice", R"({"tables":{},"tables":{}})", "refused: duplicate field `tables`"},
      {"a row past its budget", R"({"tables":{"meetings":[{"id":"0123456789","title":"0123456789"}]}})",
       "too large: a row holds more than 20 bytes", {.row = 20}},
      {"a value past its budget", R"({"tables":{"meetings":[{"meta":["0123456789","0123456789"]}]}})",
       "too large: a value holds more than 15 bytes", {.value = 15}},
      {"nesting too deep", R"({"tables":{"meetings":[{"meta":)" + std::string(130, '[') + std::string(130, ']') + "}]}}",
       "refused: nested deeper than 128 levels"},
  };
  for (const auto& c : refused) {
    auto rows = rows_of(c.text, c.budget);
    ASSERT_FALSE(rows.empty()) << c.what;
    EXPECT_EQ(rows.back(), c.outcome) << c.what;
  }
  // Unknown keys repeated, or holding more than the budget, are passed over unread.
  EXPECT_EQ(rows_of(R"({"tables":{"meetings":[{"x":"0123456789012345678901234567890","x":1,"id":"m"}]}})", {.row = 20}),
            std::vector<std::string>{R"(meetings:{"id":"m"})"});
  auto broken = rows_of(R"({"tables":{"meetings":[{"id":"m"})");
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_THAT(broken[1], StartsWith("refused: parse error at line 1"));
  EXPECT_THAT(broken[1], ::testing::Not(HasSubstr("json.exception")));
}

// Each entry's date and time as Python's zipfile reads them from the directory, and as they stand
// in the entry's own header, both taken as UTC: [name, directory seconds, header seconds].
constexpr const char* read_entry_times = R"(
import calendar, json, struct, sys, zipfile
times = []
with zipfile.ZipFile(sys.argv[1]) as package, open(sys.argv[1], 'rb') as raw:
    for info in package.infolist():
        raw.seek(info.header_offset)
        signature, _, _, _, time, date = struct.unpack('<IHHHHH', raw.read(14))
        assert signature == 0x04034b50, info.filename
        header = ((date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2)
        times.append([info.filename, calendar.timegm(info.date_time + (0, 0, 0)), calendar.timegm(header + (0, 0, 0))])
print(json.dumps(times))
)";

// The entries' date and time fields hold the time of the export in UTC, in the directory and in
// each entry's header alike, whatever zone the computer is set to (ahead of UTC as in Taipei,
// behind it as in São Paulo, by hours and minutes as in Kathmandu): another computer reading the
// package sees when it was written, not the writer's clock face.
TEST(PackageEntries, carry_the_time_of_the_export_in_utc_whatever_the_local_zone) {
  database::testing::MigratedDatabase library;
  const fs::path folder = library.folder() / "m-one";
  fs::create_directories(folder);
  write_bytes(folder / "audio.mp4", "recorded sound");
  library.exec(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES "
                           "('m-one', 'Weekly sync', '2026-12-01T09:00:00+00:00', '2026-12-01T09:00:00+00:00', '{}');"
                           "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Budget', 'c', 'u');"
                           "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m-one', 'p1', 'a');",
                           folder.string()));
  const fs::path script = library.folder() / "times.py";
  write_bytes(script, read_entry_times);
  for (const char* zone : {"CST-8", "BRT3", "NPT-5:45"}) {
    const fs::path package = library.folder() / fmt::format("{}.qvpkg", zone);
    std::time_t before = 0, after = 0;
    {
      // The POSIX form of a zone needs no zone files.
      tovrinax::testing::ScopedEnv local("TZ", zone);
      ::tzset();
      before = std::time(nullptr);
      auto written = export_package(
          library.pool(), {.meeting_ids = {"m-one"}, .include_audio = true, .chosen = package, .app_version = "1.2.3"});
      after = std::time(nullptr);
      ASSERT_TRUE(written) << written.error();
    }
    ::tzset();
    auto times = Json::parse(tovrinax::testing::run_reader(fmt::format("/usr/bin/python3 '{}' '{}'", script.string(), package.string())));
    std::vector<std::string> names;
    for (const auto& entry : times) {
      names.push_back(entry[0].get<std::string>());
      const auto directory = entry[1].get<std::int64_t>();
      EXPECT_EQ(entry[2].get<std::int64_t>(), directory) << zone << " " << entry[0];
      // The fields count in two-second steps.
      EXPECT_GE(directory, before - 1) << zone << " " << entry[0];
      EXPECT_LE(directory, after) << zone << " " << entry[0];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"audio/m-one/audio.mp4", "meetings/m-one.json", "projects/p1.json", "manifest.json"}));
  }
}

class PackageTransfer : public database::testing::AppWithDataFolder {
 protected:
  PackageTransfer() {
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    register_packages(*app_);
    recordings_ = data_home_.path() / "recordings";
    audio::saved_recordings_folder(*app_)->set(recordings_);
    app_->events().listen("meetings-imported", [this](const Json& ids) { imported_events_.push_back(ids); });
  }

  database::ConnectionPool& pool() { return *app_->state().try_get<database::AppState>()->db_manager->pool(); }
  std::int64_t count(database::ConnectionPool& on, const std::string& sql) {
    auto connection = on.acquire();
    auto row = connection->query(sql);
    row.step();
    return row.get<std::int64_t>(0);
  }
  std::int64_t count(const std::string& sql) { return count(pool(), sql); }
  void exec_b(const std::string& sql) {
    auto connection = pool().acquire();
    connection->execute_script(sql);
  }

  // On A: a project with a glossary term; "m-one" with two recorded parts and their audio, and
  // "m-two" without audio, both in the project.
  void fill_computer_a() {
    a_folder_ = a_.folder() / "m-one";
    fs::create_directories(a_folder_);
    make_mp4(a_folder_ / "audio.mp4", 1.0);
    make_mp4(a_folder_ / "audio_part2.mp4", 1.0);
    write_bytes(a_folder_ / "audio_full.mp4", "joined here, never packaged");
    write_bytes(a_folder_ / ".audio_part2.mp4.playable.m4a", "the pages' copy, made here, never packaged");
    write_bytes(a_folder_ / "notes.txt", "not audio");
    a_.exec(fmt::format(
        "INSERT INTO projects (id, name, created_at, updated_at, last_error) VALUES ('p1', 'Budget', '2026-12-01T09:00:00+00:00', '2026-12-01T09:00:00+00:00', 'local');"
        "INSERT INTO glossary_terms (id, project_id, term, created_at, updated_at) VALUES ('g1', 'p1', 'Kestrel', '2026-12-01T09:00:00+00:00', '2026-12-01T09:00:00+00:00');"
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, server_meeting_id, share_level) VALUES "
        "('m-one', 'Weekly sync', '2026-12-01T09:00:00+00:00', '2026-12-01T09:00:00+00:00', '{}', 'srv-1', 3),"
        "('m-two', 'Retro', '2026-12-02T09:00:00+00:00', '2026-12-02T09:00:00+00:00', NULL, NULL, 1);"
        "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m-one', 'p1', '2026-12-01T09:00:00+00:00'), ('m-two', 'p1', '2026-12-01T09:00:00+00:00');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
        "('t1', 'm-one', 'hello', '00:00', 0, 0.5), ('t2', 'm-one', 'again', '00:01', 1.2, 1.8);"
        "UPDATE transcripts SET split_from = 't1' WHERE id = 't2';"
        "INSERT INTO recording_parts (meeting_id, part_index, audio_file, offset_seconds, duration_seconds, started_at, "
        "origin, created_at) VALUES ('m-one', 1, 'audio.mp4', 0, 1, '2026-12-01T09:00:00+00:00', 'record', '2026-12-01T09:00:00+00:00'), "
        "('m-one', 2, 'audio_part2.mp4', 1, 1, '2026-12-01T09:00:00+00:00', 'resume', '2026-12-01T09:00:00+00:00');"
        "INSERT INTO meeting_participants (id, meeting_id, display_name, created_at) VALUES ('pa1', 'm-one', 'Ann', '2026-12-01T09:00:00+00:00');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t3', 'm-two', 'retro line', '00:00');",
        a_folder_.string()));
  }

  fs::path export_from_a(bool with_audio) {
    auto path = a_.folder() / "out.qvpkg";
    auto written = export_package(
        a_.pool(), {.meeting_ids = {"m-one", "m-two"}, .include_audio = with_audio, .chosen = path, .app_version = "1.2.3"});
    EXPECT_TRUE(written) << written.error();
    if (written) {
      EXPECT_EQ(written->meetings, 2u);
      EXPECT_EQ(written->audio_files, with_audio ? 2u : 0u);
      EXPECT_EQ(written->bytes, fs::file_size(path));
    }
    return path;
  }

  CommandResult pick(const fs::path& path) {
    chooser_->set_next_answer(path);
    return call("qvpkg_pick");
  }
  CommandResult import(const fs::path& path, const std::string& policy) {
    return call("qvpkg_import", {{"path", path.string()}, {"policy", policy}});
  }

  database::testing::MigratedDatabase a_;
  fs::path a_folder_;
  fs::path recordings_;
  std::vector<Json> imported_events_;
};

TEST_F(PackageTransfer, meetings_travel_with_project_glossary_and_audio_and_the_policies_decide_on_existing_ones) {
  fill_computer_a();
  auto package = export_from_a(true);
  EXPECT_FALSE(fs::exists(partial_path_for(package)));

  auto preview = pick(package);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ((*preview)["app_version"], "1.2.3");
  EXPECT_EQ((*preview)["meetings"].dump(),
            R"([{"id":"m-one","title":"Weekly sync","exists":false,"has_audio":true,"in_trash":false},)"
            R"({"id":"m-two","title":"Retro","exists":false,"has_audio":false,"in_trash":false}])");

  tovrinax::testing::HeardEvents people(app_->events(), "people-changed");
  auto first = import(package, "copy");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->dump(),
            R"({"stopped":false,"imported":2,"overwritten":0,"copied":0,"skipped":0,"skipped_in_trash":0,"audio_files":2,"meeting_ids":["m-one","m-two"],"repairs":[],"project_notices":[],"recording_notices":[]})");
  ASSERT_EQ(imported_events_.size(), 1u);
  EXPECT_EQ(imported_events_[0].dump(), R"(["m-one","m-two"])");
  EXPECT_EQ(people.taken(), (std::vector<Json>{Json{{"moved", Json::array()}}}))
      << "the speakers' names came along: every people page reads them again";

  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id = 'p1' AND name = 'Budget' AND last_error IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM glossary_terms WHERE id = 'g1' AND term = 'Kestrel'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_meetings WHERE project_id = 'p1'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm-one' AND split_from IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE id = 't2' AND split_from = 't1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE meeting_id = 'm-one'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'm-one' AND server_meeting_id IS NULL AND share_level = 1"), 1)
      << "sharing state stays on the computer that had it";
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'm-two' AND folder_path IS NULL"), 1);
  EXPECT_GE(count("SELECT COUNT(*) FROM search_dirty WHERE meeting_id IN ('m-one', 'm-two')"), 2);

  std::string folder;
  {
    auto connection = pool().acquire();
    auto row = connection->query("SELECT folder_path FROM meetings WHERE id = 'm-one'");
    ASSERT_TRUE(row.step());
    folder = row.get<std::string>(0);
  }
  EXPECT_EQ(fs::path(folder).parent_path(), recordings_);
  EXPECT_THAT(fs::path(folder).filename().string(), StartsWith("Weekly sync_"));
  EXPECT_EQ(file_bytes(fs::path(folder) / "audio.mp4"), file_bytes(a_folder_ / "audio.mp4"));
  EXPECT_EQ(file_bytes(fs::path(folder) / "audio_part2.mp4"), file_bytes(a_folder_ / "audio_part2.mp4"));
  EXPECT_TRUE(fs::exists(fs::path(folder) / "audio_full.mp4")) << "the combined audio is rebuilt from the parts";
  EXPECT_NE(file_bytes(fs::path(folder) / "audio_full.mp4"), "joined here, never packaged");
  EXPECT_FALSE(fs::exists(fs::path(folder) / "notes.txt"));

  // A skip keeps what is in the library, also a meeting that is here only in the trash: the
  // preview and the answer say so, and it stays there.
  exec_b("UPDATE meetings SET deleted_at = '2026-12-20T09:00:00+00:00' WHERE id = 'm-two'");
  auto again = pick(package);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["meetings"][0]["exists"], true);
  EXPECT_EQ((*again)["meetings"][0]["in_trash"], false);
  EXPECT_EQ((*again)["meetings"][1]["exists"], true);
  EXPECT_EQ((*again)["meetings"][1]["in_trash"], true);

  auto skipped = import(package, "skip");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->dump(),
            R"({"stopped":false,"imported":0,"overwritten":0,"copied":0,"skipped":2,"skipped_in_trash":1,"audio_files":0,"meeting_ids":[],"repairs":[],"project_notices":[],"recording_notices":[]})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'm-two' AND deleted_at IS NOT NULL"), 1);
  exec_b("UPDATE meetings SET deleted_at = NULL WHERE id = 'm-two'");

  auto tree_before_copies = tree_of(recordings_).size();
  std::vector<std::string> copy_ids;
  for (int round = 0; round < 2; ++round) {
    auto copied = import(package, "copy");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ((*copied)["copied"], 2);
    for (const auto& id : (*copied)["meeting_ids"]) {
      EXPECT_THAT(id.get<std::string>(), StartsWith("meeting-"));
      copy_ids.push_back(id.get<std::string>());
    }
  }
  EXPECT_EQ(std::set<std::string>(copy_ids.begin(), copy_ids.end()).size(), 4u) << "every copy has an id of its own";
  EXPECT_GT(tree_of(recordings_).size(), tree_before_copies) << "each copy with audio gets a folder of its own";
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE title = 'Weekly sync (2)'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm-one'"), 2) << "the original is untouched";
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_participants WHERE id = 'pa1' AND meeting_id = 'm-one'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_participants"), 3);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM transcripts a JOIN transcripts b ON b.split_from = a.id "
                              "WHERE a.meeting_id = '{0}' AND b.meeting_id = '{0}' AND a.id LIKE 'transcript-%'",
                              copy_ids[0])),
            1)
      << "a copied line split from another follows that line to its new id";
}

// The same word in the same project, entered on each computer: the package's term has an id of
// its own, and a project holds each word once. Whatever the policy, the term here keeps the forms
// and the note given here; the package's other words are added.
TEST_F(PackageTransfer, a_glossary_word_this_library_holds_already_keeps_what_was_entered_here) {
  fill_computer_a();
  a_.exec("INSERT INTO glossary_terms (id, project_id, term, misheard, created_at, updated_at) VALUES "
          "('g2', 'p1', 'Tovrinax', '[\"Tofrinax\"]', '2026-12-01T09:00:00+00:00', '2026-12-01T09:00:00+00:00');");
  auto package = export_from_a(false);
  exec_b("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Budget', 'c', 'u');"
         "INSERT INTO glossary_terms (id, project_id, term, misheard, note, created_at, updated_at) VALUES "
         "('g-here', 'p1', 'Kestrel', '[\"Kestral\",\"Kessel\"]', 'as the client says it', 'c', 'u');");
  for (const char* policy : {"skip", "copy", "overwrite"}) {
    auto result = import(package, policy);
    ASSERT_TRUE(result) << policy << ": " << result.error();
    EXPECT_EQ(count("SELECT COUNT(*) FROM glossary_terms WHERE id = 'g-here' AND term = 'Kestrel' AND "
                    "misheard = '[\"Kestral\",\"Kessel\"]' AND note = 'as the client says it'"),
              1)
        << policy;
    EXPECT_EQ(count("SELECT COUNT(*) FROM glossary_terms WHERE project_id = 'p1'"), 2) << policy;
    EXPECT_EQ(count("SELECT COUNT(*) FROM glossary_terms WHERE id = 'g2' AND misheard = '[\"Tofrinax\"]'"), 1) << policy;
  }
}

TEST_F(PackageTransfer, an_overwrite_keeps_only_the_sharing_state_that_names_the_server) {
  fill_computer_a();
  auto package = export_from_a(false);
  exec_b("INSERT INTO meetings (id, title, created_at, updated_at, folder_path, server_meeting_id, share_level, "
         "share_link) VALUES ('m-one', 'Local', 'c', 'u', '/keep/me', 'srv-9', 4, 'https://x/l');"
         "INSERT INTO meetings (id, title, created_at, updated_at, share_issue, share_level, share_link) VALUES "
         "('m-two', 'Local two', 'c', 'u', 'upload_unknown', 5, 'https://x/2');"
         "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('local', 'm-one', 'gone', '0');"
         // The user's own to-dos, bookmarks, clips and tags: no package carries them, so an overwrite
         // keeps them.
         "INSERT INTO action_items (id, meeting_id, text, status, created_at, updated_at) VALUES "
         "('todo', 'm-one', 'Send the quote', 'done', 'c', 'u');"
         "INSERT INTO bookmarks (id, meeting_id, start_ms, label, created_at) VALUES ('mark', 'm-one', 1200, 'price', 'c');"
         "INSERT INTO clips (id, meeting_id, start_ms, end_ms, title, status, audio_path, created_at) VALUES "
         "('clip', 'm-one', 1000, 4000, 'The price', 'ready', '/keep/me/clip.m4a', 'c');"
         "INSERT INTO tags (id, name, created_at) VALUES ('tag', 'customer', 'c');"
         "INSERT INTO meeting_tags (meeting_id, tag_id, source) VALUES ('m-one', 'tag', 'manual'), ('m-two', 'tag', 'auto');");
  auto result = import(package, "overwrite");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["overwritten"], 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'm-one' AND title = 'Weekly sync' AND folder_path = "
                  "'/keep/me' AND server_meeting_id = 'srv-9' AND share_level = 4 AND share_link = 'https://x/l'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'm-two' AND share_issue = 'upload_unknown' AND "
                  "share_level = 1 AND share_link IS NULL"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE id = 'local'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_items WHERE id = 'todo' AND meeting_id = 'm-one' AND status = 'done'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks WHERE id = 'mark' AND meeting_id = 'm-one' AND start_ms = 1200"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clips WHERE id = 'clip' AND meeting_id = 'm-one' AND audio_path = '/keep/me/clip.m4a'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_tags WHERE tag_id = 'tag' AND meeting_id IN ('m-one', 'm-two')"), 2);
}

// The voiceprint a speaker was matched with here travels with no package: an overwrite keeps it
// for the package's speaker of the same key and name, the same person; a speaker the package names
// otherwise is someone else and takes none of it.
TEST_F(PackageTransfer, an_overwrite_keeps_the_voiceprints_matched_here_for_the_speakers_it_names_alike) {
  fill_computer_a();
  a_.exec("INSERT INTO speakers (meeting_id, speaker_key, display_name, speech_seconds) VALUES "
          "('m-one', 'mic', 'Ann', 12.5), ('m-one', 'system:1', 'Bo', 3), ('m-one', 'system:2', NULL, 1);");
  auto package = export_from_a(false);
  exec_b("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-one', 'Local', 'c', 'u');"
         "INSERT INTO voiceprints (id, display_name) VALUES ('vp-ann', 'Ann'), ('vp-cy', 'Cy');"
         "INSERT INTO speakers (meeting_id, speaker_key, display_name, voiceprint_id, centroid, embedding_model, "
         "match_state, suggested_voiceprint_id, suggested_score) VALUES "
         "('m-one', 'mic', 'Ann', 'vp-ann', x'0102', 'campplus', 'confirmed', NULL, NULL),"
         "('m-one', 'system:1', 'Cy', 'vp-cy', x'0304', 'campplus', 'confirmed', NULL, NULL),"
         "('m-one', 'system:2', NULL, NULL, x'0506', 'campplus', 'suggested', 'vp-cy', 0.81);");
  auto result = import(package, "overwrite");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM speakers WHERE meeting_id = 'm-one' AND speaker_key = 'mic' AND display_name = 'Ann' "
                  "AND speech_seconds = 12.5 AND voiceprint_id = 'vp-ann' AND centroid = x'0102' AND "
                  "embedding_model = 'campplus' AND match_state = 'confirmed'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM speakers WHERE meeting_id = 'm-one' AND speaker_key = 'system:1' AND display_name = 'Bo' "
                  "AND voiceprint_id IS NULL AND centroid IS NULL AND match_state IS NULL"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM speakers WHERE meeting_id = 'm-one' AND speaker_key = 'system:2' AND display_name IS NULL "
                  "AND centroid = x'0506' AND suggested_voiceprint_id = 'vp-cy' AND suggested_score = 0.81"),
            1);
}

// Every full-text index of the library agrees with what it indexes: a stale entry is what makes
// a later delete report the library as malformed.
void expect_text_indexes_sound(database::ConnectionPool& pool, const std::string& step) {
  auto connection = pool.acquire();
  // The transcript indexes hold no copy of the lines: the check with rank 1 compares them with
  // the lines themselves.
  for (const char* check : {"INSERT INTO search_fts (search_fts) VALUES ('integrity-check')",
                            "INSERT INTO search_chars (search_chars) VALUES ('integrity-check')",
                            "INSERT INTO transcript_trigrams (transcript_trigrams, rank) VALUES ('integrity-check', 1)",
                            "INSERT INTO transcript_grams (transcript_grams, rank) VALUES ('integrity-check', 1)"}) {
    try {
      connection->execute(check);
    } catch (const database::DatabaseError& error) {
      ADD_FAILURE() << check << " after " << step << ": " << error.what();
    }
  }
}

TEST_F(PackageTransfer, overwrites_again_and_again_keep_the_search_indexes_sound) {
  fill_computer_a();
  a_.exec("INSERT INTO summary_processes (meeting_id, status, result, created_at, updated_at) VALUES "
          "('m-one', 'completed', '{\"markdown\":\"Budget agreed\"}', 'c', 'u')");
  // One meeting alone: its lines, written again, take the row numbers the ones they replace had.
  auto package = a_.folder() / "one.qvpkg";
  auto written = export_package(a_.pool(), {.meeting_ids = {"m-one"}, .include_audio = false, .chosen = package, .app_version = "1.2.3"});
  ASSERT_TRUE(written) << written.error();
  const std::vector<std::string> steps = {"skip", "overwrite", "overwrite", "overwrite", "copy", "overwrite"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto step = fmt::format("import {} ({})", i + 1, steps[i]);
    auto imported = import(package, steps[i]);
    ASSERT_TRUE(imported) << step << ": " << imported.error();
    expect_text_indexes_sound(pool(), step);
    auto synced = meeting_search::sync_index(pool());
    ASSERT_TRUE(synced) << step << ": " << synced.error();
    expect_text_indexes_sound(pool(), step + " and the search sync");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm-one'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_chunks WHERE meeting_id = 'm-one' AND text LIKE '%again%'"), 1);
}

// A library an earlier version's imports left with a transcript index out of step with the lines:
// the overwrite's delete fails inside the index, which is not the package's fault, and the indexes
// are set aside to be built again, by the builder at once, so the import tried again succeeds.
// The lines of a meeting name different columns, one after another (the first two as many columns
// as each other): each is stored as the package has it, with nothing of the line before it. A line
// whose id a line of another meeting holds here takes an id of its own, and the indexes follow.
TEST_F(PackageTransfer, an_imported_meeting_holds_the_rows_of_its_package) {
  exec_b("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-other', 'Other', 'c', 'u');"
         "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('l2', 'm-other', 'zebra words', '00:00'),"
         "('k1', 'm-other', 'kept here', '00:01');");
  const std::string document =
      R"({"tables":{"meetings":[{"id":"m-rows","title":"Rows","created_at":"2026-01-01T00:00:00+00:00",)"
      R"("updated_at":"2026-01-01T00:00:00+00:00"}],"transcripts":[)"
      R"({"id":"l1","meeting_id":"m-rows","transcript":"first \"quoted\" 預算","timestamp":"00:00","speaker":"Ann",)"
      R"("audio_start_time":0,"audio_end_time":1.5},)"
      R"({"id":"l4","meeting_id":"m-rows","transcript":"times again","timestamp":"00:04","language":"zh","duration":1,)"
      R"("split_from":"l1"},)"
      R"({"timestamp":"00:02","transcript":"no times, no speaker","id":"l2","meeting_id":"m-rows"},)"
      R"({"id":"l3","meeting_id":"m-rows","transcript":"a speaker only","timestamp":"00:03","speaker":"Bo",)"
      R"("part_index":2,"unknown":"x"},)"
      R"({"id":"l5","meeting_id":"m-rows","transcript":"","timestamp":"00:05","summary":"said twice"}]}})";
  auto package = data_home_.path() / "rows.qvpkg";
  write_bytes(package, zip_of({{"meetings/m-rows.json", document},
                               {"manifest.json", manifest_json(R"([{"id":"m-rows","title":"Rows"}])")}}));
  auto imported = import(package, "copy");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["imported"], 1);

  // Quoted, so that a number stored as text or a value left from another row shows.
  std::vector<std::string> stored;
  {
    auto connection = pool().acquire();
    auto row = connection->query(
        "SELECT (CASE WHEN id GLOB 'transcript-*' THEN 'own' ELSE quote(id) END) || ' ' || quote(transcript) || ' ' || quote(timestamp) || ' ' || quote(speaker) || ' ' || "
        "quote(audio_start_time) || ' ' || quote(audio_end_time) || ' ' || quote(duration) || ' ' || quote(language) || "
        "' ' || quote(part_index) || ' ' || quote(split_from) || ' ' || quote(summary) "
        "FROM transcripts WHERE meeting_id = 'm-rows' ORDER BY rowid");
    while (row.step()) stored.push_back(row.get<std::string>(0));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{
                        "'l1' 'first \"quoted\" 預算' '00:00' 'Ann' 0.0 1.5 NULL NULL NULL NULL NULL",
                        "'l4' 'times again' '00:04' NULL NULL NULL 1.0 'zh' NULL 'l1' NULL",
                        "own 'no times, no speaker' '00:02' NULL NULL NULL NULL NULL NULL NULL NULL",
                        "'l3' 'a speaker only' '00:03' 'Bo' NULL NULL NULL NULL 2 NULL NULL",
                        "'l5' '' '00:05' NULL NULL NULL NULL NULL NULL NULL 'said twice'",
                    }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm-other'"), 2);
  {
    auto connection = pool().acquire();
    EXPECT_EQ(database::search_transcripts(*connection, "zebra", nullptr).size(), 1u);
    EXPECT_EQ(database::search_transcripts(*connection, "twice", nullptr).size(), 0u) << "a summary is not a line";
    EXPECT_EQ(database::search_transcripts(*connection, "speaker", nullptr).size(), 2u);
    // A short word: the search first brings the short-word index up to date with its log.
    EXPECT_EQ(database::search_transcripts(*connection, "預算", nullptr).size(), 1u);
  }
  expect_text_indexes_sound(pool(), "the import");
}

// A meeting sent again after it was merged into another (whose lines keep their ids) brings rows
// under ids that the meeting sent before holds here. Whatever the policy, that meeting keeps its
// rows; the package's take ids of their own, a line split from one of them follows it in either
// order, and an overwrite still replaces the meeting's own rows.
TEST_F(PackageTransfer, rows_under_ids_another_meeting_holds_leave_that_meetings_rows) {
  a_.exec(
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-n', 'Merged', 'c', 'u');"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t-mine', 'm-n', 'own line', '00:00'), "
      "('t-same', 'm-n', 'moved first', '00:01'), ('t-child', 'm-n', 'split after', '00:02'), "
      "('t-parent', 'm-n', 'split before', '00:03'), ('t-late', 'm-n', 'moved late', '00:04');"
      "UPDATE transcripts SET split_from = 't-same' WHERE id = 't-child';"
      "UPDATE transcripts SET split_from = 't-late' WHERE id = 't-parent';"
      "INSERT INTO meeting_participants (id, meeting_id, display_name, created_at) VALUES ('pa-same', 'm-n', 'Nora', 'c');"
      "INSERT INTO meeting_prior_summaries (id, meeting_id, reason, summary_json, created_at) VALUES "
      "('ps-same', 'm-n', 'merge', '{\"markdown\":\"from N\"}', 'c');");
  auto package = a_.folder() / "merged.qvpkg";
  auto written = export_package(a_.pool(), {.meeting_ids = {"m-n"}, .include_audio = false, .chosen = package, .app_version = "1.2.3"});
  ASSERT_TRUE(written) << written.error();

  const std::string sent_before =
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-m', 'Sent before', 'c', 'u');"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t-same', 'm-m', 'held first', '00:00'), "
      "('t-late', 'm-m', 'held late', '00:01');"
      "INSERT INTO meeting_participants (id, meeting_id, display_name, created_at) VALUES ('pa-same', 'm-m', 'Max', 'c');"
      "INSERT INTO meeting_prior_summaries (id, meeting_id, reason, summary_json, created_at) VALUES "
      "('ps-same', 'm-m', 'merge', '{\"markdown\":\"from M\"}', 'c');";
  const std::string n_here_before =
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-n', 'Merged', 'c', 'u');"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t-old', 'm-n', 'old line', '00:00'), "
      "('t-mine', 'm-n', 'own line before', '00:01');";
  struct Case {
    const char* name;
    bool n_here;
    const char* policy;
  };
  for (const Case& c : {Case{"new here", false, "overwrite"}, Case{"new here", false, "copy"},
                        Case{"overwritten", true, "overwrite"}, Case{"copied", true, "copy"}}) {
    SCOPED_TRACE(fmt::format("{} ({})", c.name, c.policy));
    exec_b("DELETE FROM transcripts; DELETE FROM meeting_participants; DELETE FROM meeting_prior_summaries; DELETE FROM meetings;" +
           sent_before + (c.n_here ? n_here_before : std::string()));
    // Twice: an import that lands again on what the first one wrote changes nothing more.
    std::string target;
    for (int round = 0; round < 2; ++round) {
      auto imported = import(package, round == 0 ? c.policy : "overwrite");
      ASSERT_TRUE(imported) << imported.error();
      if (round == 0) target = (*imported)["meeting_ids"][0].get<std::string>();
      if (round == 1 && target != "m-n") break;

      EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm-m' AND "
                      "((id = 't-same' AND transcript = 'held first') OR (id = 't-late' AND transcript = 'held late'))"),
                2);
      EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_participants WHERE id = 'pa-same' AND meeting_id = 'm-m' AND display_name = 'Max'"), 1);
      EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_prior_summaries WHERE id = 'ps-same' AND meeting_id = 'm-m' AND summary_json LIKE '%from M%'"), 1);

      const std::string in_target = fmt::format("meeting_id = '{}'", target);
      EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE " + in_target), 5);
      EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE " + in_target + " AND transcript IN ('own line', 'moved first', "
                      "'split after', 'split before', 'moved late')"),
                5)
          << "the meeting's own lines are replaced";
      EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM transcripts child JOIN transcripts parent ON parent.id = child.split_from "
                                  "WHERE child.meeting_id = '{0}' AND parent.meeting_id = '{0}' AND "
                                  "((child.transcript = 'split after' AND parent.transcript = 'moved first') OR "
                                  "(child.transcript = 'split before' AND parent.transcript = 'moved late'))",
                                  target)),
                2);
      EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_participants WHERE " + in_target + " AND display_name = 'Nora'"), 1);
      EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_prior_summaries WHERE " + in_target + " AND summary_json LIKE '%from N%'"), 1);
      {
        auto connection = pool().acquire();
        EXPECT_EQ(database::search_transcripts(*connection, "held", nullptr).size(), 2u);
        EXPECT_EQ(database::search_transcripts(*connection, "moved", nullptr).size(), 2u);
      }
      expect_text_indexes_sound(pool(), fmt::format("round {}", round + 1));
    }
  }
}

// Every value of every column a package carries, read back on the other computer as it was
// written, stored with its kind: names in any script, times to the nanosecond in each form the
// library holds, reals with all their digits, JSON texts. A column that holds no value on A would
// prove nothing, so each one holds one, and a column added later must be given one here too.
TEST_F(PackageTransfer, every_carried_value_comes_back_exactly_on_another_computer) {
  a_.exec(
      "INSERT INTO projects (id, name, created_at, updated_at, next_item_seq, last_error, deleted_at, workspace_id) VALUES "
      "('p-rt', 'Проект «Бюджет» 預算', '2026-12-01T09:00:00.5+00:00', '2026-12-01 09:05', 7, 'stays here', "
      "'2026-12-09T00:00:00+00:00', 'ws-1');"
      "INSERT INTO glossary_terms (id, project_id, term, misheard, category, note, pinned, source, created_at, updated_at, "
      "deleted_at) VALUES ('g-rt', 'p-rt', 'Kestrel 鷹', '[\"kestral\",\"カストレル\"]', 'product', 'ノート', 1, 'edit', "
      "'2026-12-01T09:00:00.250+00:00', '2026-12-01T09:00:00.250001+00:00', '2026-12-02T00:00:00Z');"
      "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, meeting_mode, expected_speakers_min, "
      "expected_speakers_max, deleted_at, trashed_project_id, keep_short, title_source, workspace_id, visibility, "
      "share_level, share_emails, synced_at, server_meeting_id, server_owner, server_emails, share_confirmed, share_issue, "
      "share_link, share_link_expires, summary_server_id, summary_synced_hash, summary_synced_local) VALUES "
      "('m-rt', '週會：預算 — Zoë, Привет 🎙', '2026-12-01T09:30:00.123456789+00:00', '2026-12-01 09:31:02', '/a/m-rt', "
      "'in_person', 2, 4, '2026-12-20T10:00:00+00:00', 'p-rt', 1, 'user', 'ws-1', 'private', 3, 'a@x', 'x', 'srv', 'o', "
      "'e', 1, 'i', 'l', 'x', 'sum-1', 'hash-1', '2026-12-02T10:00:00.000000001+00:00');"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, summary, action_items, key_points, audio_start_time, "
      "audio_end_time, duration, speaker, speaker_origin, speaker_conf, language, created_at, updated_at, deleted_at, "
      "part_index, split_from) VALUES "
      "('t-a', 'm-rt', '予算は承認されました', '01:02:05', 'の要約', '[\"送る\"]', 'キー', 3725.123456789, 3727.5, "
      "2.376543210987, 'SPEAKER_01', 'diarization', 0.875, 'ja', '2026-12-01T10:02:05.500+00:00', '2026-12-01T10:02:05Z', "
      "'2026-12-03T08:00:00+00:00', 1, 't-b'),"
      "('t-b', 'm-rt', '다음 주에 봐요', '01:02:08', 's', '[]', 'k', 3728, 3730.25, 2.25, 'SPEAKER_02', 'manual', 1.0, "
      "'ko', '2026-12-01 10:02:08', '2026-12-01 10:02:08.125', NULL, 2, NULL);"
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, error, result, start_time, end_time, "
      "chunk_count, processing_time, metadata, result_backup, result_backup_timestamp, result_other) VALUES "
      "('m-rt', 'completed', '2026-12-01T10:00:00+00:00', '2026-12-01T10:00:42.250+00:00', 'a warning', "
      "'{\"markdown\":\"# 預算\"}', '2026-12-01T10:00:00+00:00', '2026-12-01T10:00:42.250+00:00', 3, 42.25, "
      "'{\"model\":\"m\"}', '{\"markdown\":\"old\"}', '2026-12-01T09:59:00+00:00', '{\"markdown\":\"другой\"}');"
      "INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at) VALUES "
      "('m-rt', '- 決定した', '{\"blocks\":[1]}', '2026-12-01T09:30:00+00:00', '2026-12-01T11:00:00.000001+00:00');"
      "INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES "
      "('m-rt', '{\"cards\":[{\"q\":\"Что дальше?\"}]}', '2026-12-01T10:30:00+00:00');"
      "INSERT INTO meeting_notes_enrichment (meeting_id, status, data_json, markdown, error, updated_at) VALUES "
      "('m-rt', 'done', '{\"links\":[]}', '## 補足', 'none', '2026-12-01T10:31:00+00:00');"
      "INSERT INTO summary_translations (meeting_id, language, content, notes_content, status, error, source_hash, edited, "
      "created_at, updated_at) VALUES ('m-rt', 'ko', '요약', '노트', 'done', 'e', 'abc', 1, "
      "'2026-12-01T10:40:00+00:00', '2026-12-01T10:41:00+00:00');"
      "INSERT INTO speakers (meeting_id, speaker_key, display_name, voiceprint_id, created_at, updated_at, centroid, "
      "embedding_model, speech_seconds, match_state, suggested_voiceprint_id, suggested_score) VALUES "
      "('m-rt', 'SPEAKER_01', 'Zoë 山田', 'vp-1', '2026-12-01 10:00:00', '2026-12-01 10:05:00', x'0102', 'model', 61.5, "
      "'manual', 'vp-2', 0.5), ('m-rt', 'SPEAKER_02', '김민준', NULL, '2026-12-01 10:00:00', '2026-12-01 10:00:00', NULL, "
      "NULL, 12.125, NULL, NULL, NULL);"
      "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m-rt', 'p-rt', '2026-12-01T09:45:00+00:00');"
      "INSERT INTO meeting_participants (id, meeting_id, email, display_name, source, send_summary, created_at) VALUES "
      "('pa-rt', 'm-rt', 'zoe@example.org', 'Zoë 山田', 'calendar', 1, '2026-12-01T09:00:00+00:00');"
      "INSERT INTO recording_parts (meeting_id, part_index, audio_file, sources_file, offset_seconds, duration_seconds, "
      "started_at, origin, source_meeting_id, created_at) VALUES "
      "('m-rt', 1, 'audio.mp4', 'sources.m4a', 0.0, 3600.5, '2026-12-01T09:30:00.123456789+00:00', 'record', 'm-old', "
      "'2026-12-01T09:30:00+00:00');"
      "INSERT INTO meeting_prior_summaries (id, meeting_id, reason, source_meeting_id, source_title, summary_json, "
      "created_at) VALUES ('ps-rt', 'm-rt', 'merge', 'm-old', 'Старое совещание', '{\"markdown\":\"前\"}', "
      "'2026-12-01T09:10:00+00:00');");
  auto package = a_.folder() / "round.qvpkg";
  auto written =
      export_package(a_.pool(), {.meeting_ids = {"m-rt"}, .include_audio = false, .chosen = package, .app_version = "1.2.3"});
  ASSERT_TRUE(written) << written.error();
  auto imported = import(package, "copy");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["imported"], 1);
  EXPECT_EQ((*imported)["repairs"], Json::array());

  // Each row of a table as its quoted values and their kinds, column by column.
  auto rows_of = [](database::ConnectionPool& on, const std::string& table, const std::string& key,
                    const std::vector<std::string>& columns) {
    std::string select;
    for (const auto& column : columns)
      select += fmt::format("{}'{}=' || quote(\"{}\") || ':' || typeof(\"{}\")", select.empty() ? "" : " || ' ' || ",
                            column, column, column);
    std::vector<std::string> rows;
    auto connection = on.acquire();
    auto row = connection->query(fmt::format("SELECT {} FROM {} WHERE {} = ? ORDER BY rowid", select, table, key),
                                 table == "projects" || table == "glossary_terms" ? "p-rt" : "m-rt");
    while (row.step()) rows.push_back(row.get<std::string>(0));
    return rows;
  };
  std::vector<std::tuple<std::string, std::string, std::vector<std::string_view>>> tables;
  for (const auto& table : PACKAGE_TABLES)
    tables.emplace_back(std::string(table.name), std::string(table.key),
                        std::vector<std::string_view>(table.left_out.begin(), table.left_out.end()));
  tables.emplace_back("projects", "id", std::vector<std::string_view>{"last_error"});
  tables.emplace_back("glossary_terms", "project_id", std::vector<std::string_view>{});
  for (const auto& [table, key, left_out] : tables) {
    std::vector<std::string> columns;
    {
      auto connection = a_.pool().acquire();
      auto info = connection->query(fmt::format("PRAGMA table_info({})", table));
      while (info.step())
        if (auto name = info.get<std::string>("name"); std::ranges::find(left_out, name) == left_out.end())
          columns.push_back(name);
    }
    for (const auto& column : columns)
      EXPECT_EQ(count(a_.pool(), fmt::format("SELECT COUNT(*) FROM {} WHERE \"{}\" IS NULL AND {} IN ('m-rt', 'p-rt') "
                                             "AND rowid = (SELECT MIN(rowid) FROM {} WHERE {} IN ('m-rt', 'p-rt'))",
                                             table, column, key, table, key)),
                0)
          << table << "." << column << " holds no value in the first row on A, so the test proves nothing of it";
    auto on_a = rows_of(a_.pool(), table, key, columns);
    EXPECT_FALSE(on_a.empty()) << table;
    EXPECT_EQ(rows_of(pool(), table, key, columns), on_a) << table;
  }
}

TEST_F(PackageTransfer, an_overwrite_that_meets_an_index_out_of_step_blames_no_package_and_succeeds_when_tried_again) {
  fill_computer_a();
  auto package = a_.folder() / "one.qvpkg";
  auto written = export_package(a_.pool(), {.meeting_ids = {"m-one"}, .include_audio = false, .chosen = package, .app_version = "1.2.3"});
  ASSERT_TRUE(written) << written.error();
  auto first = import(package, "overwrite");
  ASSERT_TRUE(first) << first.error();
  // Lines changed behind the trigram index's back: it holds the words of the lines before.
  exec_b("DROP TRIGGER transcript_trigrams_upd;"
         "UPDATE transcripts SET transcript = 'words the index never had' WHERE meeting_id = 'm-one'");
  auto failed = import(package, "overwrite");
  ASSERT_FALSE(failed) << "the fixture must make the delete fail";
  EXPECT_TRUE(failed.error().starts_with("libraryFailed|")) << failed.error();
  // Not at the next start: the builder, done with its work since the open, takes them up now.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] {
    auto connection = pool().acquire();
    return database::transcript_index_ready(*connection) && database::short_word_index_ready(*connection);
  }));
  auto again = import(package, "overwrite");
  ASSERT_TRUE(again) << again.error();
  expect_text_indexes_sound(pool(), "the import tried again");
}

// Text indexes put aside beside complete ones: as an earlier version leaves a library whose
// indexes this one set aside at its open, building new ones from the lines and knowing nothing of
// the old. A failed import has the builder, done with its work since the start, drop the old ones
// now rather than leave them in the library's file until the next start.
TEST_F(PackageTransfer, a_failed_import_has_the_builder_drop_indexes_put_aside_beside_complete_ones) {
  exec_b("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('b1', 'Here', 'c', 'u');"
         "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'b1', 'the budget review', ''),"
         "('t2', 'b1', '台中開會', '')");
  auto set_aside = [&] {
    auto connection = pool().acquire();
    return database::text_indexes_set_aside(*connection);
  };
  {
    auto connection = pool().acquire();
    database::rebuild_text_indexes(*connection);
    connection->execute_script(
        "INSERT INTO transcript_trigrams (transcript_trigrams) VALUES ('rebuild');"
        "INSERT INTO transcript_grams (transcript_grams) VALUES ('rebuild');"
        "UPDATE transcript_index_progress SET indexed_through = 9223372036854775807;"
        "UPDATE transcript_gram_progress SET indexed_through = 9223372036854775807;");
    ASSERT_TRUE(database::transcript_index_ready(*connection) && database::short_word_index_ready(*connection));
  }
  ASSERT_TRUE(set_aside());
  write_bytes(data_home_.path() / "broken.qvpkg", "no package");
  ASSERT_FALSE(import(data_home_.path() / "broken.qvpkg", "copy"));
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return !set_aside(); }));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name LIKE '%aside%'"), 0);
}

TEST_F(PackageTransfer, the_export_command_writes_through_the_save_dialog_and_refuses_an_empty_choice) {
  exec_b("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('b1', 'Here', 'c', 'u')");
  auto target = data_home_.path() / "chosen";
  // An export killed before it ended left its partial file, larger than the new package: the
  // next export to the same name is not held back by it, and takes it away.
  write_bytes(partial_path_for(target), std::string(1 << 20, 'k'));
  chooser_->set_next_answer(target);
  auto written = call("qvpkg_export", {{"meetingIds", {"b1", "nowhere"}}, {"includeAudio", false}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(fs::exists(partial_path_for(target)));
  EXPECT_LT(fs::file_size(target), 1u << 20);
  EXPECT_EQ((*written)["meetings"], 1);
  EXPECT_EQ((*written)["path"], target.string());
  ASSERT_FALSE(chooser_->shown().empty());
  EXPECT_TRUE(chooser_->shown().back().save);
  EXPECT_THAT(chooser_->shown().back().suggested_name, StartsWith("Mirola_"));

  auto package = PackageArchive::open(target);
  ASSERT_TRUE(package) << package.error();
  std::vector<std::string> names;
  for (const auto& entry : package->entries()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"meetings/b1.json", "manifest.json"}));
  auto manifest = package->read_all("manifest.json", max_manifest_bytes);
  ASSERT_TRUE(manifest);
  EXPECT_THAT(*manifest, StartsWith("{\n  \"format\": \"qvpkg\",\n  \"format_version\": 1,\n  \"app\": \"Tovrinax\","));
  EXPECT_THAT(*manifest, HasSubstr("\"audio\": []"));
  auto document = package->read_all("meetings/b1.json", max_document_bytes);
  ASSERT_TRUE(document);
  EXPECT_THAT(*document, StartsWith(R"({"tables":{"meeting_copilot":[],"meeting_notes":[])"));
  EXPECT_THAT(*document, ::testing::Not(HasSubstr("share_level")));
  EXPECT_THAT(*document, ::testing::Not(HasSubstr("folder_path")));

  auto cancelled = call("qvpkg_export", {{"meetingIds", {"b1"}}, {"includeAudio", true}});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  chooser_->set_next_answer(data_home_.path() / "none.qvpkg");
  write_bytes(data_home_.path() / "none.qvpkg.partial", "left by a kill");
  auto none = call("qvpkg_export", {{"meetingIds", {"nowhere"}}, {"includeAudio", false}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no_meetings");
  EXPECT_FALSE(fs::exists(data_home_.path() / "none.qvpkg.partial"));
  EXPECT_FALSE(fs::exists(data_home_.path() / "none.qvpkg"));
  auto policy = import(target, "replace");
  ASSERT_FALSE(policy);
  EXPECT_THAT(policy.error(), HasSubstr("policy"));
}

// A folder's name typed into the save prompt is no file a package can take the place of: the user
// is told, in the interface language and under the disk's code the page reads, that it is a folder
// and to give a file name, where the page showed the system's English "Is a directory". The folder
// and what it holds stay, and no partial file is left beside it.
TEST_F(PackageTransfer, a_folder_chosen_as_the_package_file_is_told_as_a_folder_in_the_interface_language) {
  exec_b("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('b1', 'Here', 'c', 'u')");
  const fs::path folder = data_home_.path() / "Müller & Söhne.qvpkg";
  fs::create_directories(folder / "inside");
  for (auto language : {InterfaceLanguage::de, InterfaceLanguage::zh_tw, InterfaceLanguage::ko}) {
    set_interface_language(*app_, language);
    chooser_->set_next_answer(folder);
    auto answer = call("qvpkg_export", {{"meetingIds", {"b1"}}, {"includeAudio", false}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "disk|" + lookup_message(language, "export.targetIsFolder", {{"path", folder.string()}}));
  }
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_FALSE(fs::exists(partial_path_for(folder)));
}

// Values the local columns cannot take are repaired with a reason (or their row is left out), so
// that the library's readers never meet them: the list of meetings reads afterwards.
TEST_F(PackageTransfer, values_the_columns_cannot_take_are_repaired_and_reported) {
  exec_b("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
         "('here', 'Already here', '2026-12-01T08:00:00+00:00', '2026-12-01T08:00:00+00:00')");
  const std::string document =
      R"({"tables":{"meetings":[{"id":"m1","title":"Bad dates","created_at":"yesterday","updated_at":"2026"}],)"
      R"("transcripts":[{"id":"t1","meeting_id":"m1","transcript":"kept","timestamp":"0","audio_start_time":"soon"},)"
      R"({"meeting_id":"m1","transcript":"no id","timestamp":"1"}]}})";
  auto path = data_home_.path() / "bad-dates.qvpkg";
  write_bytes(path, zip_of({{"meetings/m1.json", document},
                            {"manifest.json", manifest_json(R"([{"id":"m1","title":"Bad dates"}])")}}));
  auto result = import(path, "copy");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["imported"], 1);
  std::vector<std::string> reported;
  for (const auto& repair : (*result)["repairs"]) {
    EXPECT_EQ(repair["meeting_id"], "m1");
    EXPECT_EQ(repair["meeting_title"], "Bad dates");
    reported.push_back(repair["table"].get<std::string>() + "." + repair["column"].get<std::string>() + " " +
                       repair["problem"].get<std::string>() + " " + repair["given"].get<std::string>());
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"meetings.created_at not_a_time yesterday",
                                                "meetings.updated_at not_a_time 2026",
                                                "transcripts.audio_start_time not_a_number soon",
                                                "transcripts.id row_refused "}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm1'"), 1);

  std::vector<std::string> listed;
  auto connection = pool().acquire();
  database::for_each_meeting_list_row(*connection, [&](const database::MeetingListRow& row) { listed.emplace_back(row.id); });
  EXPECT_EQ(listed.size(), 2u);
}

// What a package may unpack to is bounded by what it really holds: a text value longer than any
// column is refused while the document is read, and audio that would unpack far beyond the
// package's size is refused before a byte of it is written.
TEST_F(PackageTransfer, texts_and_audio_are_bounded_by_what_the_package_holds) {
  fs::create_directories(recordings_);
  std::string huge_title(max_text_bytes + 1, 'a');
  const std::string long_document =
      R"({"tables":{"meetings":[{"id":"m1","title":")" + huge_title + R"(","created_at":"x","updated_at":"x"}]}})";
  huge_title.clear();
  auto title_package = data_home_.path() / "title.qvpkg";
  write_bytes(title_package, zip_of({{"meetings/m1.json", long_document},
                                     {"manifest.json", manifest_json(R"([{"id":"m1","title":"One"}])")}}));
  EXPECT_LT(fs::file_size(title_package), 100u << 10);
  auto title = import(title_package, "copy");
  ASSERT_FALSE(title);
  // The meeting is told by its title, not by the package's entry, which holds its id.
  EXPECT_THAT(title.error(), ::testing::StartsWith("too_large|"));
  EXPECT_THAT(title.error(), ::testing::HasSubstr("One"));
  EXPECT_THAT(title.error(), ::testing::Not(::testing::HasSubstr("m1")));

  const std::string zeros(40u << 20, '\0');
  auto bomb_package = data_home_.path() / "bomb.qvpkg";
  write_bytes(bomb_package, zip_of({{"audio/m1/a.wav", zeros},
                                    {"meetings/m1.json", std::string(one_meeting_document)},
                                    {"manifest.json", manifest_json(R"([{"id":"m1","title":"One","audio":["a.wav"]}])")}}));
  auto before = tree_of(data_home_.path());
  auto bomb = import(bomb_package, "copy");
  ASSERT_FALSE(bomb);
  EXPECT_THAT(bomb.error(), StartsWith("bad_package|the audio entries declare 41943040 bytes"));
  EXPECT_EQ(tree_of(data_home_.path()), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
}

// A recordings folder on a read-only disk: the import says so in the language it is given, in place
// of the system's own words (which go to the log), and leaves nothing behind.
TEST_F(PackageTransfer, a_recordings_disk_that_cannot_be_written_is_told_by_its_kind) {
  fs::create_directories(recordings_);
  auto disk = tovrinax::testing::mount_tmpfs(recordings_, "ro,size=100m");
  if (!disk) GTEST_SKIP() << "mounting a read-only disk needs root";
  auto package = data_home_.path() / "one.qvpkg";
  write_bytes(package, zip_of({{"audio/m1/a.wav", "RIFF"},
                               {"meetings/m1.json", std::string(one_meeting_document)},
                               {"manifest.json", manifest_json(R"([{"id":"m1","title":"One","audio":["a.wav"]}])")}}));
  // Straight to the folder: the command would pick a folder it can write to.
  const auto language = InterfaceLanguage::fr;
  auto refused = import_package(*audio::playable_copies(*app_), *audio::ffmpeg_location(*app_), pool(), recordings_, package, ConflictPolicy::copy,
                                {.language = language});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "disk|" + failure_text(language, FailureKind::read_only));
  EXPECT_THAT(refused.error(), ::testing::Not(HasSubstr("Read-only file system")));
  EXPECT_TRUE(fs::is_empty(recordings_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
}

// Another program that shares the recordings folder (a release candidate beside the release)
// starts while an import reads its package: the folders that imports running there stage their
// files in stay (also one still being made, its lock held), and only what imports a kill ended left
// there goes, of this version (its lock held by no one), of an earlier one (no lock), and one killed
// while its folder was being made (before its lock was made, or before it took its own name).
TEST_F(PackageTransfer, a_start_beside_a_running_import_removes_only_the_staging_left_by_killed_ones) {
  const fs::path killed = recordings_ / ".qvpkg-import-0b7c3f6e-8d1a-4c2e-9f4b-5a6d7e8f9a0b";
  const fs::path older = recordings_ / ".qvpkg-import-1c8d4a7f-9e2b-4d3f-8a5c-6b7e8f9a0b1c";
  const fs::path killed_before_lock = recordings_ / ".qvpkg-import-2d9e5b8a-af3c-4e4a-9b6d-7c8f9a0b1c2d.new";
  const fs::path killed_before_name = recordings_ / ".qvpkg-import-3eaf6c9b-b04d-4f5b-8c7e-8d9a0b1c2d3e.new";
  const fs::path being_made = recordings_ / ".qvpkg-import-4fb07dac-c15e-4a6c-9d8f-9eab1c2d3e4f.new";
  for (const auto& folder : {killed, older, killed_before_lock, killed_before_name, being_made}) fs::create_directories(folder);
  write_bytes(killed / ".lock", "");
  write_bytes(killed / "1.audio", "RIFF");
  write_bytes(older / "1.audio", "RIFF");
  write_bytes(killed_before_name / ".lock", "");
  write_bytes(being_made / ".lock", "");
  platform::UniqueFd held(::open((being_made / ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  auto package = data_home_.path() / "one.qvpkg";
  write_bytes(package, zip_of({{"audio/m1/a.wav", "RIFF"},
                               {"meetings/m1.json", std::string(one_meeting_document)},
                               {"manifest.json", manifest_json(R"([{"id":"m1","title":"One","audio":["a.wav"]}])")}}));
  // The staged files are read, and not yet put into the meeting's folder.
  bool started_beside = false;
  app_->events().listen("qvpkg-import-progress", [&](const Json& progress) {
    if (started_beside || progress.at("stage") != "check") return;
    started_beside = true;
    remove_left_import_staging(recordings_);
  });
  auto imported = import(package, "copy");
  ASSERT_TRUE(imported) << imported.error();
  ASSERT_TRUE(started_beside);
  EXPECT_EQ((*imported)["audio_files"], 1);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(killed_before_lock));
  EXPECT_FALSE(fs::exists(killed_before_name));
  EXPECT_TRUE(fs::exists(being_made / ".lock"));
  fs::remove_all(being_made);
  std::string folder;
  {
    auto connection = pool().acquire();
    auto row = connection->query("SELECT folder_path FROM meetings WHERE id = 'm1'");
    ASSERT_TRUE(row.step());
    folder = row.get<std::string>(0);
  }
  EXPECT_EQ(file_bytes(fs::path(folder) / "a.wav"), "RIFF");
  // The import's own staging went when it ended.
  EXPECT_EQ(std::distance(fs::directory_iterator(recordings_), fs::directory_iterator()), 1);
}

// A package unzipped and zipped again by another tool keeps every entry whatever letters its
// names hold and however the tool writes them: marked as UTF-8 (7-Zip, Python, Java, bsdtar),
// unmarked UTF-8 (Info-ZIP on Unix) or unmarked in the old DOS code page (Windows' compressed
// folders), and whatever locale the program runs in. The program's own packages mark such names,
// so that those tools read them as written.
TEST_F(PackageTransfer, entry_names_are_read_as_any_zip_tool_writes_them_and_written_as_all_of_them_read_them) {
  fs::create_directories(recordings_);
  const std::string utf8_id = "r\xc3\xa9union-\xc3\xbc", dos_id = "r\x82union-\x81";
  const std::string utf8_audio = "M\xc3\xbcller.wav", dos_audio = "M\x81ller.wav";
  const std::string manifest = manifest_json(
      fmt::format(R"([{{"id":"{}","title":"R\u00e9union","audio":["{}"]}}])", utf8_id, utf8_audio));
  const std::string document = R"({"tables":{"meetings":[{"id":"x","title":"R\u00e9union","created_at":"2026-01-01",)"
                               R"("updated_at":"2026-01-01"}],"transcripts":[{"id":"t","transcript":"gr\u00fc\u00df"}]}})";
  struct Case {
    std::string what, id, audio;
    bool utf8_mark;
  };
  const std::vector<Case> cases = {
      {"marked as UTF-8", utf8_id, utf8_audio, true},
      {"UTF-8 without the mark", utf8_id, utf8_audio, false},
      {"the DOS code page without the mark", dos_id, dos_audio, false},
  };
  locale_t c_locale = ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  locale_t utf8_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_TRUE(c_locale && utf8_locale);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = data_home_.path() / "again.qvpkg";
    write_bytes(path, raw_zip({{"audio/" + c.id + "/" + c.audio, "RIFF", c.utf8_mark},
                               {"meetings/" + c.id + ".json", document, c.utf8_mark},
                               {"manifest.json", manifest, c.utf8_mark}}));
    for (locale_t locale : {c_locale, utf8_locale}) {
      locale_t before = ::uselocale(locale);
      auto package = PackageArchive::open(path);
      ::uselocale(before);
      ASSERT_TRUE(package) << package.error();
      auto audio = package->read_all("audio/" + utf8_id + "/" + utf8_audio, 100);
      ASSERT_TRUE(audio) << audio.error().text;
      EXPECT_EQ(*audio, "RIFF");
    }
    auto imported = import(path, "copy");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["audio_files"], 1);
    auto connection = pool().acquire();
    auto row = connection->query("SELECT folder_path FROM meetings WHERE id = ?", (*imported)["meeting_ids"][0].get<std::string>());
    ASSERT_TRUE(row.step());
    EXPECT_EQ(file_bytes(fs::path(row.get<std::string>(0)) / utf8_audio), "RIFF");
  }
  ::freelocale(c_locale);
  ::freelocale(utf8_locale);

  a_.exec(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES "
                      "('{}', 'R\xc3\xa9union', '2026-12-03T09:00:00+00:00', '2026-12-03T09:00:00+00:00', '{}')",
                      utf8_id, (a_.folder() / "held").string()));
  fs::create_directories(a_.folder() / "held");
  write_bytes(a_.folder() / "held" / utf8_audio, "RIFF");
  auto exported = a_.folder() / "out.qvpkg";
  auto written = export_package(a_.pool(), {.meeting_ids = {utf8_id}, .include_audio = true, .chosen = exported, .app_version = "1"});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(utf8_marks(file_bytes(exported)),
            (std::map<std::string, bool>{{"audio/" + utf8_id + "/" + utf8_audio, true},
                                         {"meetings/" + utf8_id + ".json", true},
                                         {"manifest.json", false}}));
}

// Windows' compressed folders write a name, unmarked, in the code page of the system they run on
// where it can be written there: a Japanese system in Shift_JIS, a Taiwanese one in Big5. Such a
// package is taken in whole: its meeting, whose id is in that writing, and its recording, where the
// recording was passed over and the import said it had succeeded.
TEST_F(PackageTransfer, names_written_in_a_windows_code_page_are_found_by_the_names_the_manifest_gives) {
  fs::create_directories(recordings_);
  struct Case {
    std::string what, id, audio, written_id, written_audio;
  };
  const std::vector<Case> cases = {
      {"Shift_JIS", "\xe4\xbc\x9a\xe8\xad\xb0\x2d\x31", "\xe9\x8c\xb2\xe9\x9f\xb3\x2e\x77\x61\x76",
       "\x89\xef\x8b\x63\x2d\x31", "\x98\x5e\x89\xb9\x2e\x77\x61\x76"},
      {"Big5", "\xe6\x9c\x83\xe8\xad\xb0\x2d\x31", "\xe9\x8c\x84\xe9\x9f\xb3\x2e\x77\x61\x76",
       "\xb7\x7c\xc4\xb3\x2d\x31", "\xbf\xfd\xad\xb5\x2e\x77\x61\x76"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = data_home_.path() / "windows.qvpkg";
    write_bytes(path, raw_zip({{"audio/" + c.written_id + "/" + c.written_audio, "RIFF", false},
                               {"meetings/" + c.written_id + ".json", std::string(one_meeting_document), false},
                               {"manifest.json", manifest_json(fmt::format(R"([{{"id":"{}","title":"T","audio":["{}"]}}])", c.id, c.audio)), false}}));
    auto imported = import(path, "copy");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["meeting_ids"], Json::array({c.id}));
    EXPECT_EQ((*imported)["audio_files"], 1);
    auto connection = pool().acquire();
    auto row = connection->query("SELECT folder_path FROM meetings WHERE id = ?", c.id);
    ASSERT_TRUE(row.step());
    EXPECT_EQ(file_bytes(fs::path(row.get<std::string>(0)) / c.audio), "RIFF");
  }
}

// An entry whose bytes cannot be taken out of the archive (another ZIP tool packed it with
// Deflate64, which the reader lacks, or the package is damaged) refuses the package in the user's
// language with what to do next, not in the ZIP reader's English words, and for an audio file not
// as a disk that could not be written; a meeting's document or recording is told by the meeting's
// title and the recording's file name, never by the entry's name, which holds the meeting's id;
// nothing is written.
TEST_F(PackageTransfer, entries_that_cannot_be_unpacked_are_told_in_the_users_language_with_what_to_do) {
  fs::create_directories(recordings_);
  // The title and the file's name hold each other's placeholder: each reads as written.
  const std::string id = "meeting-7f3e9c2a-55d1-4b8e-9a0c-3c1d2e4f5a6b", title = "Budget — Séoul {file}", file = "a {meeting}.wav";
  const std::string manifest =
      manifest_json(fmt::format(R"([{{"id":"{}","title":"{}","audio":["{}"]}}])", id, title, file));
  const std::string document(one_meeting_document);
  const std::string garbage = "\xff\xff\xff\xff\xff\xff\xff\xff";
  const std::string audio = "audio/" + id + "/" + file, meeting = "meetings/" + id + ".json";
  constexpr std::uint16_t deflate = 8, deflate64 = 9;
  struct Case {
    std::string what;
    std::vector<RawEntry> entries;
    std::string key;
    MessagePlaceholders args;
    bool previewed;
    FailureKind kind = FailureKind::file_damaged;
  };
  const MessagePlaceholders of_manifest = {{"entry", "manifest.json"}}, of_meeting = {{"meeting", title}},
                 of_recording = {{"meeting", title}, {"file", file}};
  const std::vector<Case> cases = {
      {"a manifest packed with Deflate64",
       {{"manifest.json", garbage, true, deflate64, manifest}}, "qvpkg.unreadable.method", of_manifest, false,
       FailureKind::file_unreadable},
      {"audio packed with Deflate64",
       {{audio, garbage, true, deflate64, "RIFF"}, {meeting, document}, {"manifest.json", manifest}},
       "qvpkg.unreadable.recordingMethod", of_recording, true, FailureKind::file_unreadable},
      {"a damaged manifest", {{"manifest.json", garbage, true, deflate, manifest}}, "qvpkg.unreadable.damaged",
       of_manifest, false},
      {"a meeting document packed with Deflate64",
       {{audio, "RIFF"}, {meeting, garbage, true, deflate64, document}, {"manifest.json", manifest}},
       "qvpkg.unreadable.meetingMethod", of_meeting, true, FailureKind::file_unreadable},
      {"a damaged meeting document",
       {{audio, "RIFF"}, {meeting, garbage, true, deflate, document}, {"manifest.json", manifest}},
       "qvpkg.unreadable.meetingDamaged", of_meeting, true},
      {"audio whose checksum does not match",
       {{audio, "RIFF", true, 0, "RIFX"}, {meeting, document}, {"manifest.json", manifest}},
       "qvpkg.unreadable.recordingDamaged", of_recording, true},
  };
  for (const auto language : {InterfaceLanguage::fr, InterfaceLanguage::ja, InterfaceLanguage::ko}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto path = data_home_.path() / "unreadable.qvpkg";
      write_bytes(path, raw_zip(c.entries));
      // Under its kind's code, which the page shows as a sentence of its own.
      const std::string said = failure_text_with(c.kind, lookup_message(language, c.key, {}, c.args));
      auto preview = preview_package(pool(), path, language);
      if (c.previewed) EXPECT_TRUE(preview) << preview.error();
      else EXPECT_EQ(preview ? std::string("previewed") : preview.error(), said);
      auto before = tree_of(data_home_.path());
      auto imported = import_package(*audio::playable_copies(*app_), *audio::ffmpeg_location(*app_), pool(), recordings_, path, ConflictPolicy::copy,
                                     {.language = language});
      const std::string refused = imported ? std::string("imported") : imported.error();
      EXPECT_EQ(refused, said);
      EXPECT_EQ(refused.find(id), std::string::npos) << refused;
      if (c.previewed) {
        EXPECT_NE(refused.find(title), std::string::npos) << refused;
        if (c.args.size() == 2) {
          EXPECT_NE(refused.find(file), std::string::npos) << refused;
        }
      }
      EXPECT_EQ(tree_of(data_home_.path()), before);
      EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
    }
  }
}

// A package unzipped and zipped again with its folder (the folder compressed, not its files, as
// Windows' "Send to" and macOS' "Compress" do), with "./" before every name, or with a password,
// has no manifest it can open at its root: it is refused, saying which folder holds the files, that
// the names begin with "./", or that a password locks them, and what to zip instead.
TEST_F(PackageTransfer, a_package_zipped_with_its_folder_or_a_password_is_refused_with_what_to_zip_instead) {
  fs::create_directories(recordings_);
  const std::string manifest = manifest_json(R"([{"id":"m1","title":"One"}])");
  const std::string document(one_meeting_document);
  const std::vector<std::vector<Entry>> packages = {
      {{"Weekly sync/meetings/m1.json", document}, {"Weekly sync/manifest.json", manifest}},
      {{"__MACOSX/Weekly sync/._manifest.json", "AppleDouble"}, {"Weekly sync/manifest.json", manifest},
       {"Weekly sync/meetings/m1.json", document}, {"Weekly sync/.DS_Store", "Mac"}},
  };
  const auto language = InterfaceLanguage::fr;
  auto refused = [&](std::string_view key, const MessagePlaceholders& values = {}) {
    return failure_text_with(FailureKind::file_unreadable, lookup_message(language, key, values));
  };
  const std::string said = refused("qvpkg.inFolder", {{"folder", "Weekly sync"}});
  for (const auto& entries : packages) {
    auto path = data_home_.path() / "folder.qvpkg";
    write_bytes(path, zip_of(entries));
    auto preview = preview_package(pool(), path, language);
    EXPECT_EQ(preview ? std::string("previewed") : preview.error(), said);
    auto before = tree_of(data_home_.path());
    auto imported = import_package(*audio::playable_copies(*app_), *audio::ffmpeg_location(*app_), pool(), recordings_, path, ConflictPolicy::copy,
                                   {.language = language});
    EXPECT_EQ(imported ? std::string("imported") : imported.error(), said);
    EXPECT_EQ(tree_of(data_home_.path()), before);
  }
  // bsdtar, asked for the folder's files from inside it ("."), names them "./manifest.json".
  write_bytes(data_home_.path() / "dot.qvpkg", zip_of({{"./", "", true, AE_IFDIR}, {"./meetings/m1.json", document}, {"./manifest.json", manifest}}));
  auto dot = preview_package(pool(), data_home_.path() / "dot.qvpkg", language);
  EXPECT_EQ(dot ? std::string("previewed") : dot.error(), refused("qvpkg.dotNames"));
  write_bytes(data_home_.path() / "locked.qvpkg", zip_of({{"meetings/m1.json", document}, {"manifest.json", manifest}}, "secret"));
  auto locked = preview_package(pool(), data_home_.path() / "locked.qvpkg", language);
  EXPECT_EQ(locked ? std::string("previewed") : locked.error(), refused("qvpkg.encrypted"));
  write_bytes(data_home_.path() / "none.qvpkg", zip_of({{"meetings/m1.json", document}}));
  auto without = preview_package(pool(), data_home_.path() / "none.qvpkg", language);
  EXPECT_EQ(without ? std::string("previewed") : without.error(), "bad_package|manifest.json missing");
}

// A project document that cannot be unpacked or read is passed over as a missing one is, also when a
// tool that zipped the package again put it before the meetings: those still come, with their
// recordings, and the answer tells the user, in the interface language, that the project could not
// be read, by its name where the library holds it already, where it was left out without a word;
// how many meetings came is the answer's counts, which a skipped meeting leaves at none.
// Rows the library's tables refuse (a glossary term of a project neither the package nor the
// library holds) are the package's fault: trying again cannot help, so the import refuses the
// package as damaged, with SQLite's words in the log only, and leaves none of the package's rows.
TEST_F(PackageTransfer, rows_the_library_refuses_are_told_as_a_damaged_package_and_leave_nothing) {
  fs::create_directories(recordings_);
  const std::string manifest = manifest_json(R"([{"id":"m1","title":"One","audio":[]}])", R"("projects":["p9"],)");
  const std::string project =
      R"({"project":{"id":"p9","name":"Budget","created_at":"2026-12-01T09:00:00+00:00","updated_at":"2026-12-01T09:00:00+00:00"},)"
      R"("glossary_terms":[{"id":"g9","project_id":"nowhere","term":"Kestrel","created_at":"2026-12-01T09:00:00+00:00",)"
      R"("updated_at":"2026-12-01T09:00:00+00:00"}]})";
  const fs::path package = data_home_.path() / "refused.qvpkg";
  write_bytes(package, zip_of({{"meetings/m1.json", std::string(one_meeting_document)},
                               {"projects/p9.json", project},
                               {"manifest.json", manifest}}));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    tovrinax::testing::CapturedLog log;
    auto refused = import(package, "copy");
    ASSERT_FALSE(refused) << attempt;
    EXPECT_TRUE(refused.error().starts_with("bad_package|")) << refused.error();
    EXPECT_EQ(refused.error().find("constraint"), std::string::npos) << refused.error();
    EXPECT_NE(log.text().find("FOREIGN KEY constraint failed"), std::string::npos) << log.text();
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0) << attempt;
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0) << attempt;
  }
}

TEST_F(PackageTransfer, a_project_document_that_cannot_be_read_is_passed_over_and_told) {
  fs::create_directories(recordings_);
  const std::string manifest = manifest_json(R"([{"id":"m1","title":"One","audio":["a.wav"]}])", R"("projects":["p1"],)");
  const std::string project = R"({"glossary_terms":[],"project":{"id":"p1","name":"Budget","created_at":"x","updated_at":"x"}})";
  std::string altered = project;
  altered[altered.find('B')] = 'C';
  const RawEntry damaged[] = {{"projects/p1.json", "\xff\xff\xff\xff", true, 8, project},
                              {"projects/p1.json", project, true, 0, altered},
                              {"projects/p1.json", "{\"glossary_terms\":[", true}};
  struct Told {
    InterfaceLanguage language;
    std::string unnamed;
    std::string named;
  };
  const Told told[] = {
      {InterfaceLanguage::de,
       "Ein Projekt in diesem Paket konnte nicht gelesen werden und wurde daher nicht importiert. Um das Projekt zu "
       "übernehmen, laden oder kopieren Sie das Paket erneut, oder lassen Sie es sich noch einmal schicken.",
       "Das Projekt „Plan Q3“ in diesem Paket konnte nicht gelesen werden und wurde daher nicht importiert. Um das "
       "Projekt zu übernehmen, laden oder kopieren Sie das Paket erneut, oder lassen Sie es sich noch einmal schicken."},
      {InterfaceLanguage::ja,
       "このパッケージのプロジェクト 1 件を読み込めなかったため、取り込みませんでした。プロジェクトを取り込むには、パッケージを"
       "もう一度ダウンロードまたはコピーするか、送り直してもらってください。",
       "このパッケージのプロジェクト「Plan Q3」を読み込めなかったため、取り込みませんでした。プロジェクトを取り込むには、パッケージを"
       "もう一度ダウンロードまたはコピーするか、送り直してもらってください。"},
  };
  // The entry passed over is gone through all the same: the read and the check still end at their totals.
  std::map<std::string, Json> last_report;
  app_->events().listen("qvpkg-import-progress", [&](const Json& progress) { last_report[progress.at("stage")] = progress; });
  auto expect_stages_ended = [&] {
    for (const std::string stage : {"read", "check"}) {
      ASSERT_TRUE(last_report.contains(stage)) << stage;
      EXPECT_EQ(last_report[stage].at("done"), last_report[stage].at("total")) << last_report[stage].dump();
    }
    last_report.clear();
  };
  for (const Told& t : told) {
    set_interface_language(*app_, t.language);
    for (const RawEntry& entry : damaged) {
      for (bool known : {false, true}) {
        SCOPED_TRACE(fmt::format("{} {} {}", interface_language_code(t.language), entry.bytes.substr(0, 4), known));
        exec_b("DELETE FROM project_meetings; DELETE FROM meetings; DELETE FROM projects;");
        if (known)
          exec_b("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Plan Q3', 'x', 'x')");
        auto path = data_home_.path() / "project.qvpkg";
        write_bytes(path, raw_zip({{"manifest.json", manifest}, entry, {"meetings/m1.json", std::string(one_meeting_document)},
                                   {"audio/m1/a.wav", "RIFF"}}));
        auto imported = import(path, "copy");
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ((*imported)["imported"], 1);
        EXPECT_EQ((*imported)["audio_files"], 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), known ? 1 : 0);
        EXPECT_EQ((*imported)["project_notices"], Json::array({known ? t.named : t.unnamed}));
        expect_stages_ended();
        // The same package again, its meeting skipped: the notice says nothing of meetings imported,
        // where none was.
        auto again = import(path, "skip");
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)["imported"], 0);
        EXPECT_EQ((*again)["skipped"], 1);
        EXPECT_EQ((*again)["project_notices"], Json::array({known ? t.named : t.unnamed}));
      }
    }
  }
  // A package whose projects all read says nothing of them.
  exec_b("DELETE FROM project_meetings; DELETE FROM meetings; DELETE FROM projects;");
  auto path = data_home_.path() / "project.qvpkg";
  write_bytes(path, raw_zip({{"manifest.json", manifest}, {"projects/p1.json", project},
                             {"meetings/m1.json", std::string(one_meeting_document)}, {"audio/m1/a.wav", "RIFF"}}));
  auto imported = import(path, "copy");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
  EXPECT_EQ((*imported)["project_notices"], Json::array());
}

// A recording the manifest lists and the archive does not hold (a tool left it out, or its name
// was damaged on the way): the meeting comes without it, and the answer says which recording of
// which meeting is missing and what to do, in the interface language; the one it holds arrives.
TEST_F(PackageTransfer, a_listed_recording_the_package_lacks_is_told_by_its_name_and_meeting) {
  fs::create_directories(recordings_);
  set_interface_language(*app_, InterfaceLanguage::ko);
  auto path = data_home_.path() / "lacking.qvpkg";
  write_bytes(path, raw_zip({{"audio/m1/a.wav", "RIFF"}, {"meetings/m1.json", std::string(one_meeting_document)},
                             {"manifest.json", manifest_json(R"([{"id":"m1","title":"주간 회의","audio":["a.wav","녹음 2.wav"]}])")}}));
  auto imported = import(path, "copy");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["imported"], 1);
  EXPECT_EQ((*imported)["audio_files"], 1);
  EXPECT_EQ((*imported)["recording_notices"],
            Json::array({"이 패키지에는 회의 “주간 회의”의 녹음 녹음 2.wav이(가) 없어 녹음 없이 가져왔습니다. 녹음을 "
                         "가져오려면 패키지를 다시 다운로드하거나 복사하거나, 다시 보내 달라고 요청하세요."}));

  // Written again with every recording it lists, it tells of none.
  write_bytes(path, raw_zip({{"audio/m1/a.wav", "RIFF"}, {"meetings/m1.json", std::string(one_meeting_document)},
                             {"manifest.json", manifest_json(R"([{"id":"m1","title":"주간 회의","audio":["a.wav"]}])")}}));
  auto whole = import(path, "copy");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["recording_notices"], Json::array());
}

// A hostile or broken package is refused before anything is written: the data folder, with the
// recordings inside it, looks the same afterwards.
TEST_F(PackageTransfer, hostile_packages_are_refused_and_change_nothing) {
  exec_b("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('keep', 'Keep', 'c', 'u')");
  fs::create_directories(recordings_);
  const std::string doc(one_meeting_document);
  const std::string good_manifest = manifest_json(R"([{"id":"m1","title":"One","audio":["a.wav"]}])");
  std::string zeros(4 << 20, '\0');
  struct Case {
    std::string what;
    std::string bytes;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"not a zip", "just text", "bad_package|"},
      {"an empty file", "", "bad_package|"},
      {"no manifest", zip_of({{"meetings/m1.json", doc}}), "bad_package|manifest.json missing"},
      {"too new", zip_of({{"manifest.json", R"({"format":"qvpkg","format_version":2,"app":"a","app_version":"9.9",)"
                                            R"("exported_at":"x","meetings":[]})"}}),
       "too_new|9.9"},
      {"climbing entry name", zip_of({{"../../x", "boo"}, {"manifest.json", manifest_json("[]")}}),
       "bad_package|unsafe entry name ../../x"},
      {"absolute entry name", zip_of({{"/tmp/x", "boo"}, {"manifest.json", manifest_json("[]")}}),
       "bad_package|unsafe entry name"},
      {"audio name climbing inside the entry",
       zip_of({{"audio/m1/../../../x.wav", "RIFF"}, {"meetings/m1.json", doc}, {"manifest.json", good_manifest}}),
       "bad_package|unsafe entry name"},
      {"link entry", zip_of({{"audio/m1/a.wav", "/etc/passwd", true, AE_IFLNK}, {"manifest.json", good_manifest}}),
       "bad_package|audio/m1/a.wav is not a plain file"},
      {"duplicate names", zip_of({{"manifest.json", manifest_json("[]")}, {"manifest.json", manifest_json("[]")}}),
       "bad_package|manifest.json appears twice"},
      {"huge declared size",
       with_declared_size(zip_of({{"manifest.json", manifest_json("[]"), false}}), "manifest.json", 0xfffffff0u),
       "bad_package|manifest.json declares more bytes"},
      {"audio bigger than declared",
       with_declared_size(zip_of({{"audio/m1/a.wav", zeros}, {"meetings/m1.json", doc}, {"manifest.json", good_manifest}}),
                          "audio/m1/a.wav", 1000),
       ""},
      {"audio whose own header names it other than the directory does",
       with_local_name(zip_of({{"audio/m1/a.wav", "RIFF"}, {"meetings/m1.json", doc}, {"manifest.json", good_manifest}}),
                       "audio/m1/a.wav", "audio/m1/b.wav"),
       "bad_package|"},
      // The comment holds the end record's signature, as an archive that describes ZIP files may.
      {"audio named otherwise in its own header, the archive's comment about ZIP",
       with_comment(with_local_name(zip_of({{"audio/m1/a.wav", "RIFF"}, {"meetings/m1.json", doc},
                                            {"manifest.json", good_manifest}}),
                                    "audio/m1/a.wav", "audio/m1/b.wav"),
                    std::string("A directory ends with PK\x05\x06 and 18 bytes.", 40)),
       "bad_package|audio/m1/a.wav "},
      {"document missing after a good meeting",
       zip_of({{"meetings/m1.json", doc},
               {"manifest.json", manifest_json(R"([{"id":"m1","title":"One"},{"id":"m2","title":"Two"}])")}}),
       "bad_package|meetings/m2.json missing"},
      {"document that is no JSON",
       zip_of({{"meetings/m1.json", "{\"tables\":"}, {"manifest.json", manifest_json(R"([{"id":"m1","title":"One"}])")}}),
       "bad_package|meetings/m1.json: "},
      {"document without a meeting row",
       zip_of({{"meetings/m1.json", R"({"tables":{"transcripts":[{"id":"t"}]}})"},
               {"manifest.json", manifest_json(R"([{"id":"m1","title":"One"}])")}}),
       "bad_package|meetings/m1.json holds no meeting row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = data_home_.path() / "hostile.qvpkg";
    write_bytes(path, c.bytes);
    auto before = tree_of(data_home_.path());
    auto meetings_before = count("SELECT COUNT(*) FROM meetings");
    auto result = import(path, "copy");
    ASSERT_FALSE(result) << result->dump();
    EXPECT_THAT(result.error(), StartsWith(c.error_start));
    EXPECT_EQ(tree_of(data_home_.path()), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), meetings_before);
  }
  auto missing = import(data_home_.path() / "no-such.qvpkg", "copy");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("open_failed|"));
  EXPECT_TRUE(imported_events_.empty());
}


// An import says how far it is; a stop ends it after the meeting being written: the meetings
// committed before stay whole, none of the rest is written and nothing is left beside the
// recordings, and the answer still names the package's project that could not be read (the kept
// meetings came without it); the same package imported again with "skip" brings the rest.
// A meeting whose recording the pages' players cannot play as it is (a Windows Media file) arrives
// with the copy they play, made inside the import's progress as the file import makes it: its
// first opening then plays at once. A recording they play as it is gets no copy.
TEST_F(PackageTransfer, a_recording_the_players_cannot_play_arrives_with_the_copy_they_play) {
  TempDir sources;
  auto ffmpeg = audio::find_ffmpeg();
  ASSERT_TRUE(ffmpeg);
  struct Case {
    std::string id;
    std::string file;
    std::vector<std::string> codec;
    bool copied;
  };
  const std::vector<Case> cases = {{"m-wma", "audio.wma", {"-c:a", "wmav2"}, true},
                                   {"m-m4a", "audio.m4a", {"-c:a", "aac"}, false},
                                   {"m-ac3", "audio.mkv", {"-c:a", "ac3"}, true}};
  std::vector<Entry> entries;
  std::string listed = "[";
  for (const auto& c : cases) {
    const fs::path made = sources / c.file;
    std::vector<std::string> arguments{"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
    arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
    arguments.push_back(made.string());
    auto encoded = platform::run_process({*ffmpeg, arguments});
    ASSERT_TRUE(encoded && encoded->status.success()) << c.file;
    entries.push_back({fmt::format("audio/{}/{}", c.id, c.file), file_bytes(made), false});
    entries.push_back({fmt::format("meetings/{}.json", c.id),
                       fmt::format(R"({{"tables":{{"meetings":[{{"id":"{}","title":"{}","created_at":"2026-01-01T00:00:00Z",)"
                                   R"("updated_at":"2026-01-01T00:00:00Z"}}]}}}})",
                                   c.id, c.id)});
    listed += fmt::format(R"({}{{"id":"{}","title":"{}","audio":["{}"]}})", listed.size() > 1 ? "," : "", c.id, c.id, c.file);
  }
  entries.push_back({"manifest.json", manifest_json(listed + "]")});
  const fs::path package = sources / "arriving.qvpkg";
  write_bytes(package, zip_of(entries));

  std::vector<Json> playable_progress;
  app_->events().listen("qvpkg-import-progress", [&](const Json& progress) {
    if (progress.at("stage") == "playable") playable_progress.push_back(progress);
  });
  auto imported = import(package, "copy");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["imported"], 3);
  for (const auto& c : cases) {
    std::string folder;
    {
      auto connection = pool().acquire();
      auto row = connection->query("SELECT folder_path FROM meetings WHERE id = ?", c.id);
      ASSERT_TRUE(row.step()) << c.id;
      folder = row.get<std::string>(0);
    }
    const fs::path file = fs::path(folder) / c.file;
    const fs::path copy = audio::playable_copy_path(file);
    EXPECT_EQ(fs::exists(copy), c.copied) << c.file;
    if (c.copied) {
      EXPECT_EQ(audio::playable_audio_file(*audio::playable_copies(*app_), *audio::ffmpeg_location(*app_), file), copy)
          << "the pages play the copy the import made";
    }
  }
  ASSERT_FALSE(playable_progress.empty()) << "the copies are made inside the import's progress";
  EXPECT_EQ(playable_progress.front().dump(), R"({"stage":"playable","done":0,"total":2})");
  EXPECT_EQ(playable_progress.back().dump(), R"({"stage":"playable","done":2,"total":2})");
}

// A stop while the copies are made keeps every meeting written and says the import was stopped:
// the copies not made yet are made when their meetings are first opened, and no half-made copy is
// left beside the recording. That holds for a stop before the copies start and for one that comes
// while FFmpeg makes the last of them (after which no later check would see the stop). A stop that
// comes once the last copy is made stops nothing: the import says it completed.
TEST_F(PackageTransfer, a_stop_while_the_copies_are_made_keeps_the_meetings_and_leaves_the_copies_to_their_openings) {
  TempDir sources;
  auto ffmpeg = audio::find_ffmpeg();
  ASSERT_TRUE(ffmpeg);
  // The last recording is long enough that its copy takes seconds, in which the stop comes.
  const std::vector<std::pair<std::string, int>> recordings = {{"short", 2}, {"long", 600}};
  for (const auto& [name, seconds] : recordings) {
    auto encoded = platform::run_process(
        {*ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("sine=frequency=440:sample_rate=16000:duration={}", seconds),
                   "-c:a", "wmav2", "-b:a", "32k", (sources / (name + ".wma")).string()}});
    ASSERT_TRUE(encoded && encoded->status.success()) << name;
  }
  auto folder_of = [&](const std::string& id) {
    auto connection = pool().acquire();
    auto row = connection->query("SELECT folder_path FROM meetings WHERE id = ?", id);
    return row.step() ? fs::path(row.get<std::string>(0)) : fs::path();
  };
  // A copy being made is a working file beside the recording, renamed into place when FFmpeg is done.
  auto being_made = [](const fs::path& folder) {
    const fs::path copy = audio::playable_copy_path(folder / "audio.wma");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.path() != copy && entry.path().filename().string().starts_with(copy.stem().stem().string())) return true;
    return false;
  };

  struct Case {
    std::string name;
    std::uint64_t stop_after;  // the copies made when the stop is asked for
    bool while_making;         // asked for while FFmpeg makes the next copy
    std::vector<bool> copied;
    bool stopped = true;
  };
  const std::vector<Case> cases = {{"before the copies start", 0, false, {false, false}},
                                   {"while the last copy is made", 1, true, {true, false}},
                                   {"after the last copy is made", 2, false, {true, true}, false}};
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    std::vector<Entry> entries;
    std::string listed = "[";
    for (const auto& [name, seconds] : recordings) {
      const std::string id = fmt::format("m{}-{}", n, name);
      ids.push_back(id);
      entries.push_back({fmt::format("audio/{}/audio.wma", id), file_bytes(sources / (name + ".wma")), false});
      entries.push_back({fmt::format("meetings/{}.json", id), fmt::format(R"({{"tables":{{"meetings":[{{"id":"{}","title":"{}"}}]}}}})", id, id)});
      listed += fmt::format(R"({}{{"id":"{}","title":"{}","audio":["audio.wma"]}})", listed.size() > 1 ? "," : "", id, id);
    }
    entries.push_back({"manifest.json", manifest_json(listed + "]")});
    const fs::path package = sources / fmt::format("case-{}.qvpkg", n);
    write_bytes(package, zip_of(entries));

    std::jthread stopper;
    auto listening = app_->events().listen("qvpkg-import-progress", [&](const Json& progress) {
      if (progress.at("stage") != "playable" || progress.at("done") != c.stop_after) return;
      if (!c.while_making) {
        EXPECT_EQ(call("qvpkg_import_stop").value(), true);
        return;
      }
      stopper = std::jthread([&, folder = folder_of(ids[c.stop_after])] {
        EXPECT_TRUE(tovrinax::testing::wait_until([&] { return being_made(folder); }, std::chrono::seconds(60)));
        EXPECT_EQ(call("qvpkg_import_stop").value(), true);
      });
    });
    auto stopped = import(package, "copy");
    stopper = {};
    app_->events().unlisten(listening);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ((*stopped)["stopped"], c.stopped) << "the answer says whether the import was stopped or completed";
    EXPECT_EQ((*stopped)["imported"], ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const fs::path folder = folder_of(ids[i]);
      ASSERT_FALSE(folder.empty()) << ids[i] << " is kept";
      EXPECT_EQ(fs::exists(audio::playable_copy_path(folder / "audio.wma")), c.copied[i]) << ids[i];
      EXPECT_FALSE(being_made(folder)) << ids[i] << ": no half-made copy is left";
    }
    const fs::path first = folder_of(ids.front()) / "audio.wma";
    EXPECT_EQ(audio::playable_audio_file(*audio::playable_copies(*app_), *audio::ffmpeg_location(*app_), first),
              audio::playable_copy_path(first))
        << "its first opening makes the copy, or plays the one made";
  }
}

TEST_F(PackageTransfer, an_import_reports_its_progress_and_a_stop_keeps_what_it_wrote_before) {
  constexpr int meetings = 1500;
  std::vector<Entry> entries;
  std::string listed = "[";
  for (int i = 0; i < meetings; ++i) {
    auto id = fmt::format("m{}", i);
    entries.push_back({fmt::format("meetings/{}.json", id),
                       fmt::format(R"({{"tables":{{"transcripts":[{{"id":"t{}","transcript":"line {}"}}],)"
                                   R"("meetings":[{{"id":"{}","title":"Meeting {}","created_at":"2026-01-01T00:00:00Z",)"
                                   R"("updated_at":"2026-01-01T00:00:00Z"}}]}}}})",
                                   i, i, id, i)});
    listed += fmt::format(R"({}{{"id":"{}","title":"Meeting {}"}})", i ? "," : "", id, i);
  }
  entries.push_back({"manifest.json", manifest_json(listed + "]", R"("projects":["p-gone"],)")});
  auto path = data_home_.path() / "many.qvpkg";
  write_bytes(path, zip_of(entries));
  fs::create_directories(recordings_);

  // Stopped once the first meetings are committed, as the page's button does while it shows them.
  std::vector<std::string> stages;
  std::map<std::string, std::vector<Json>> reports;
  std::int64_t written_when_stopped = -1;
  app_->events().listen("qvpkg-import-progress", [&](const Json& progress) {
    auto stage = progress.at("stage").get<std::string>();
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    reports[stage].push_back(progress);
    if (stage == "write" && progress.at("done").get<std::int64_t>() > 0 && written_when_stopped < 0) {
      written_when_stopped = progress.at("done").get<std::int64_t>();
      EXPECT_EQ(call("qvpkg_import_stop").value(), true) << "the stop found the import running";
    }
  });
  auto stopped = import(path, "skip");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stages, (std::vector<std::string>{"read", "check", "write"}));
  // Each stage the import went through tells nothing done at its start and all of it at its end.
  for (const std::string stage : {"read", "check"}) {
    SCOPED_TRACE(stage);
    const auto& told = reports[stage];
    ASSERT_FALSE(told.empty());
    const auto total = told.front().at("total").get<std::int64_t>();
    EXPECT_GT(total, stage == "check" ? meetings - 1 : 0);
    EXPECT_EQ(told.front().at("done"), 0);
    EXPECT_EQ(told.back().at("done"), total) << told.back().dump();
  }
  EXPECT_EQ((*stopped)["stopped"], true);
  auto kept = (*stopped)["imported"].get<std::int64_t>();
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept, written_when_stopped);
  EXPECT_EQ((*stopped)["project_notices"].size(), 1u) << stopped->dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), kept);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), kept) << "each meeting kept is whole";
  EXPECT_EQ(tree_of(recordings_), (std::map<std::string, std::uintmax_t>{})) << "the staging folder is gone";
  EXPECT_EQ(call("qvpkg_import_stop").value(), false) << "nothing runs any more";

  // The rest, to its end: each stage ends at its total, told once.
  reports.clear();
  std::vector<Json> told_in_turn;
  app_->events().listen("qvpkg-import-progress", [&](const Json& progress) { told_in_turn.push_back(progress); });
  auto rest = import(path, "skip");
  ASSERT_TRUE(rest) << rest.error();
  ASSERT_FALSE(told_in_turn.empty());
  EXPECT_EQ(told_in_turn.back().dump(), fmt::format(R"({{"stage":"write","done":{},"total":{}}})", meetings, meetings));
  for (std::size_t i = 1; i < told_in_turn.size(); ++i)
    EXPECT_NE(told_in_turn[i].dump(), told_in_turn[i - 1].dump()) << "report " << i << " repeats the one before it";
  EXPECT_EQ((*rest)["stopped"], false);
  EXPECT_EQ((*rest)["skipped"].get<std::int64_t>(), kept);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), meetings);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE transcript = 'line 1499'"), 1);
}

}  // namespace
}  // namespace tovrinax::packages

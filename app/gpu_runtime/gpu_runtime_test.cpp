#include "gpu_runtime/commands.hpp"
#include "gpu_runtime/download.hpp"
#include "text/failure.hpp"
#include "gpu_runtime/status.hpp"

#include "gpu_state/gpu_state.hpp"
#include "provider_stand_in.hpp"
#include "platform/desktop/dialogs.hpp"
#include "testing/captured_log.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "records/text_basics.hpp"
#include "text/ui_language.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace tovrinax::gpu_runtime {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The stand-in nvidia-smi first on PATH with one 8 GB card, or without the driver.
struct Cards {
  explicit Cards(bool card)
      : path("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))),
        cards("NVIDIA_SMI_STAND_IN_CARDS", card ? std::optional<std::string>("NVIDIA GeForce RTX 4060,8188,7000") : std::nullopt) {}
  // Both settings hold only while this object lives, so a test keeps it in a local for as long as
  // the probe may run.
  ScopedEnv path, cards;
};

struct Entry {
  // The path as it stands in the archive; it may contain folders or "..".
  std::string name;
  std::string content;
};

// A ZIP archive of `entries`, stored or deflated.
void write_zip(const fs::path& path, const std::vector<Entry>& entries, bool deflate = false) {
  // The fatal assertion below needs a function that returns void, and it ends only this helper,
  // not the test that called it.
  struct archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  if (deflate)
    archive_write_zip_set_compression_deflate(writer);
  else
    archive_write_zip_set_compression_store(writer);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const auto& entry : entries) {
    struct archive_entry* header = archive_entry_new();
    archive_entry_set_pathname(header, entry.name.c_str());
    // The size belongs to the entry's header, so it is set before the header and the data are
    // written.
    archive_entry_set_size(header, static_cast<la_int64_t>(entry.content.size()));
    archive_entry_set_filetype(header, AE_IFREG);
    // Without any execute bit, so that a later check for owner_exec shows the installer set it and
    // did not copy it from the archive.
    archive_entry_set_perm(header, 0644);
    archive_write_header(writer, header);
    archive_write_data(writer, entry.content.data(), entry.content.size());
    archive_entry_free(header);
  }
  // Closing writes the ZIP's central directory at the end of the file; before that the archive is
  // not complete.
  archive_write_close(writer);
  archive_write_free(writer);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The parent folder must exist already, as the stream does not create it.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A pack of five small files (two of them a few MiB, so that progress events come) and its manifest.
struct TestPack {
  std::vector<Entry> files;
  Requirements manifest;

  // With the default size the pack is 10,488,805 bytes: enough to pass the 8 MiB at which the
  // first install event is expected, and two download steps of 4 MiB.
  explicit TestPack(std::size_t large = 5 * 1024 * 1024) {
    files = {{"libcudart.so.13", stand_in::file_content(3000, "CUDART")},
             {"libcublas.so.13", stand_in::file_content(large, "CUBLAS")},
             {"libcublasLt.so.13", stand_in::file_content(large, "CUBLASLT")},
             {"ossory-cuda", "#!/bin/sh\necho ossory\n"},
             {"brindle-cuda", "#!/bin/sh\necho brindle\n"}};
    manifest.id = "gpu-pack-test-r1";
    manifest.revision = 1;
    manifest.zip_name = "Tovrinax_gpu-pack-test-r1.zip";
    // Names, sizes, digests and the total are derived from the contents, so an unchanged TestPack
    // agrees with its own manifest.
    for (const auto& file : files) {
      manifest.files.push_back({file.name, file.content.size(), stand_in::sha256_hex(file.content)});
      manifest.total_bytes += file.content.size();
    }
  }
  // The same text that use() parses; the install test expects it byte for byte in the installed
  // manifest.json.
  std::string text() const { return write_json(to_json_value(manifest)); }
  // Goes through the real parser. A test that edits `manifest` must call this again, or the state
  // keeps the earlier requirements.
  void use(GpuPackState& state) const { use_pack_manifest(state, parse_pack_manifest(text())); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(file.name);
    return out;
  }
  void place_in(const fs::path& folder) const {
    fs::create_directories(folder);
    for (const auto& file : files) write_file(folder / file.name, file.content);
  }
};

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override { pack.use(*gpu_pack); }
  // A check still running in the background reads files under `root`, so it has to finish before
  // the temporary folder is removed.
  void TearDown() override { ASSERT_TRUE(gpu_pack->wait_for_pack_checks(std::chrono::seconds(30))); }

  fs::path folder() const { return root.path() / pack.manifest.id; }

  // Declared before gpu_pack, whose initializer reads its path; members are destroyed in reverse,
  // so the folder also outlives the fixture's hold on the state.
  TempDir root;
  // Unset, so that a value in the developer's own environment cannot replace the address under
  // test.
  ScopedEnv url_env{"TOVRINAX_GPU_RUNTIME_URL", std::nullopt};
  TestPack pack;
  // Made without a start-up: each test runs `pack_startup` itself.
  std::shared_ptr<GpuPackState> gpu_pack = std::make_shared<GpuPackState>(root.path());
};

TEST(PackManifest, the_built_in_manifest_names_the_linux_files_and_refuses_trailing_text) {
  auto manifest = parse_pack_manifest(builtin_manifest_text()).requirements;
  EXPECT_EQ(manifest.id, "gpu-pack-cuda13-r1");
  EXPECT_EQ(manifest.zip_name, "Tovrinax_gpu-pack-cuda13-r1.zip");
  EXPECT_TRUE(manifest.download_url.ends_with("/releases/gpu-pack/gpu-pack-cuda13-r1/Tovrinax_gpu-pack-cuda13-r1.zip"));
  std::vector<std::string> names;
  std::uint64_t sum = 0;
  for (const auto& file : manifest.files) {
    names.push_back(file.name);
    sum += file.bytes;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"libcudart.so.13", "libcublas.so.13", "libcublasLt.so.13", "ossory-cuda",
                                             "brindle-cuda"}));
  // Guards the hand-kept total against the listed sizes; the size in MiB below is rounded down by
  // integer division.
  EXPECT_EQ(sum, manifest.total_bytes);
  EXPECT_EQ(manifest.total_bytes / (1024 * 1024), 869u);

  std::string text(builtin_manifest_text());
  // Anything but blanks after the JSON is refused. The refusals below are a negative size and a
  // file name containing a path.
  EXPECT_THROW(parse_pack_manifest(text + " x"), RecordError);
  EXPECT_NO_THROW(parse_pack_manifest(text + " \n"));
  EXPECT_THROW(parse_pack_manifest(R"({"id":"x","revision":1,"zip_name":"z","total_bytes":-1,"files":[]})"), RecordError);
  EXPECT_THROW(parse_pack_manifest(R"({"id":"x","revision":1,"zip_name":"z","total_bytes":1,"files":[{"name":"../x","bytes":1,"sha256":""}]})"),
               RecordError) << "a file name may not leave the pack folder";
  auto minimal = parse_pack_manifest(R"({"id":"x","revision":1,"zip_name":"z","total_bytes":0,"files":[],"more":1})");
  EXPECT_EQ(minimal.requirements.download_url, "") << "an absent address is empty; unknown keys are ignored";
}

TEST(PackManifest, only_a_release_candidate_takes_a_manifest_file) {
  TempDir folder;
  TestPack pack;
  write_file(folder / "manifest.json", pack.text());
  ScopedEnv variable("TOVRINAX_GPU_PACK_MANIFEST", (folder / "manifest.json").string());
  // Two states, because a manifest belongs to one App's pack: loading a file into the first must
  // not reach the second.
  GpuPackState state, other;
  // The variable is set and the file is valid, yet without the release-candidate flag neither
  // counts.
  EXPECT_EQ(load_release_candidate_manifest(state, false), std::nullopt);
  EXPECT_EQ(pack_manifest(state)->requirements.id, "gpu-pack-cuda13-r1");
  EXPECT_EQ(load_release_candidate_manifest(state, true), "Speed-up pack manifest from " + (folder / "manifest.json").string());
  EXPECT_EQ(pack_manifest(state)->requirements.id, "gpu-pack-test-r1");
  EXPECT_EQ(pack_manifest(state)->text, pack.text());
  EXPECT_EQ(pack_manifest(other)->requirements.id, "gpu-pack-cuda13-r1") << "another App keeps the built-in one";
  write_file(folder / "manifest.json", "{");
  EXPECT_TRUE(load_release_candidate_manifest(state, true)->ends_with("the built-in one stays"));
  EXPECT_EQ(pack_manifest(state)->requirements.id, "gpu-pack-test-r1") << "a manifest that does not parse changes nothing";
}

TEST(PackFolders, download_addresses_allowed) {
  struct Case {
    std::string_view address;
    bool allowed;
  };
  // The host has to match as a whole, and it ends at a colon, slash, question mark, hash sign or
  // the end of the text. Two of the refused hosts merely begin with an allowed one, so a
  // comparison of prefixes would let them through.
  const Case cases[] = {
      {"https://download.tovrinax.com/pack.zip", true},
      {"HTTPS://Download.Example/pack.zip", true},
      {"http://127.0.0.1:8080/pack.zip", true},
      {"http://localhost/pack.zip", true},
      {"http://localhost?x", true},
      {"http://LOCALHOST#x", true},
      {"http://127.0.0.1", true},
      {"http://localhost.example.com/pack.zip", false},
      {"http://127.0.0.10/pack.zip", false},
      {"http://192.168.1.2/pack.zip", false},
      {"ftp://example.com/pack.zip", false},
      {"https:/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_download_url(c.address), c.allowed) << c.address;
}

TEST_F(PackTest, the_download_address_comes_from_the_variable_the_file_or_the_manifest) {
  pack.manifest.download_url = "https://download.example/pack.zip";
  pack.use(*gpu_pack);
  EXPECT_EQ(resolve_pack_download_url(*gpu_pack), "https://download.example/pack.zip");
  // Leading blanks and a Windows line end, as a text editor may leave them, must not become part
  // of the address.
  write_file(root / "download-url.txt", " http://127.0.0.1:9/from-file.zip\r\n");
  EXPECT_EQ(resolve_pack_download_url(*gpu_pack), "http://127.0.0.1:9/from-file.zip");
  {
    ScopedEnv blanks("TOVRINAX_GPU_RUNTIME_URL", "   ");
    EXPECT_EQ(resolve_pack_download_url(*gpu_pack), "http://127.0.0.1:9/from-file.zip") << "a variable of blanks is ignored";
  }
  // The variable is set while the file still exists, so the order is variable, then file, then
  // manifest.
  ScopedEnv variable("TOVRINAX_GPU_RUNTIME_URL", " https://mirror.example/pack.zip ");
  EXPECT_EQ(resolve_pack_download_url(*gpu_pack), "https://mirror.example/pack.zip");
}

TEST_F(PackTest, older_packs_are_the_gpu_runtime_folders_and_their_removal_keeps_the_rest) {
  // Made out of order on purpose: the list expected below is sorted by name. The plain file and
  // the ".partial" folder share the prefix and must be neither listed nor removed.
  fs::create_directories(root / "gpu-runtime-cuda12-r3");
  fs::create_directories(root / "gpu-runtime-cuda11-r1");
  fs::create_directories(root / "gpu-runtime-cuda12-r4.partial");
  write_file(root / "gpu-runtime-notes.txt", "a file");
  fs::create_directories(folder());
  EXPECT_EQ(list_old_pack_folders(root.path(), pack.manifest),
            (std::vector<std::string>{"gpu-runtime-cuda11-r1", "gpu-runtime-cuda12-r3"}));
  testing::CapturedLog log;
  remove_old_pack_folders(root.path(), pack.manifest);
  EXPECT_TRUE(list_old_pack_folders(root.path(), pack.manifest).empty());
  EXPECT_EQ(log.count("INFO", "app_lib::gpu_runtime", "已刪除舊的 GPU 元件包 gpu-runtime-cuda11-r1"), 1u);
  EXPECT_TRUE(fs::exists(folder()));
  EXPECT_TRUE(fs::exists(root / "gpu-runtime-cuda12-r4.partial"));
}

TEST(PackState, the_busy_mark_admits_one_at_a_time) {
  GpuPackState pack, other;
  EXPECT_TRUE(try_set_pack_busy(pack, true));
  EXPECT_FALSE(try_set_pack_busy(pack, true));
  EXPECT_TRUE(read_pack_state(pack).busy);
  EXPECT_TRUE(try_set_pack_busy(other, true)) << "another App's pack has its own mark";
  // Releasing the mark answers true as well; only a claim on a mark already held is refused.
  EXPECT_TRUE(try_set_pack_busy(pack, false));
  EXPECT_TRUE(try_set_pack_busy(pack, true));
}

// The pack's folder that cannot be made (a file in its way) or that no program can show (no
// xdg-open on the PATH): said in the interface language with the way round it, not in the system's
// or the launcher's English.
TEST(PackFolders, a_pack_folder_that_cannot_be_shown_is_told_with_the_way_round_it) {
  TempDir root, no_programs;
  { std::ofstream(root.path() / "plain") << "a file where the folder should go"; }
  // PATH is an empty folder, so xdg-open cannot be found and the second case fails at the opener,
  // after the folder itself was accepted.
  ScopedEnv path("PATH", no_programs.path().string());
  const auto language = InterfaceLanguage::pt_br;
  // The first root lies below a plain file, so creating it fails with "not a directory". The
  // second exists, so creation passes and only showing it fails.
  const std::pair<fs::path, std::string> cases[] = {
      {root.path() / "plain" / "pack",
       failure_text_with(FailureKind::not_a_folder,
                         lookup_message(language, "folder.createFailed", {{"error", failure_sentence(language, FailureKind::not_a_folder)}}))},
      {root.path(), "Não foi possível abrir a pasta “" + root.path().string() + "” no gerenciador de arquivos. Abra-a você mesmo."},
  };
  for (const auto& [folder, told] : cases) {
    auto app = testing::make_test_app();
    // Placed before the command runs, so that pack_of finds this state with the case's root.
    app->state().manage(std::make_shared<GpuPackState>(folder));
    app->state().manage<platform::Opener>(std::make_shared<platform::XdgOpener>());
    register_gpu_runtime_commands(app->commands());
    set_interface_language(*app, language);
    auto opened = testing::call(*app, "gpu_runtime_open_folder");
    ASSERT_FALSE(opened) << folder;
    EXPECT_EQ(opened.error(), told) << folder;
    app->runtime().stop();
  }
}

TEST(PackFolders, the_older_layout_is_a_library_beside_the_program) {
  TempDir program;
  // Either sign is enough: the library directly beside the program, or the provider library in the
  // kestrune folder.
  EXPECT_FALSE(legacy_gpu_files_present_in(program.path()));
  write_file(program / "libcublas.so.13", "");
  EXPECT_TRUE(legacy_gpu_files_present_in(program.path())) << "even an empty file";
  TempDir other;
  fs::create_directories(other / "kestrune");
  write_file(other.path() / "kestrune" / "libonnxruntime_providers_cuda.so", "x");
  EXPECT_TRUE(legacy_gpu_files_present_in(other.path()));
}

TEST_F(PackTest, the_verified_record_matches_only_the_files_it_describes) {
  pack.place_in(folder());
  EXPECT_FALSE(verified_cache_matches(folder(), pack.manifest)) << "no record yet";
  write_verified_cache(folder(), pack.manifest);
  auto record = parse_json(read_file(folder() / ".verified.json"));
  // The record keeps the order in which its keys were written; sorted by name, "files" would come
  // before "id".
  EXPECT_EQ(record.begin().key(), "id");
  EXPECT_EQ(record["files"].size(), 5u);
  EXPECT_TRUE(verified_cache_matches(folder(), pack.manifest));

  // Each changed record starts from the intact one and differs in one way: an entry too few, an
  // entry too many, another id. The files stay as they are.
  auto fewer = record;
  fewer["files"].erase("ossory-cuda");
  write_file(folder() / ".verified.json", write_json(fewer));
  EXPECT_FALSE(verified_cache_matches(folder(), pack.manifest));
  auto more = record;
  more["files"]["extra"] = Json::array({1, 1});
  write_file(folder() / ".verified.json", write_json(more));
  EXPECT_FALSE(verified_cache_matches(folder(), pack.manifest));
  auto other_id = record;
  other_id["id"] = "gpu-pack-other";
  write_file(folder() / ".verified.json", write_json(other_id));
  EXPECT_FALSE(verified_cache_matches(folder(), pack.manifest));

  // With the original record back the match returns, so the refusals above came from the records
  // and not from the files.
  write_file(folder() / ".verified.json", write_json(record));
  EXPECT_TRUE(verified_cache_matches(folder(), pack.manifest));
  // Size and content stay the same; a new modification time alone makes the record stale, which
  // forces a full check.
  fs::last_write_time(folder() / "ossory-cuda", fs::last_write_time(folder() / "ossory-cuda") + std::chrono::hours(1));
  EXPECT_FALSE(verified_cache_matches(folder(), pack.manifest)) << "a touched file makes it stale";
}

TEST_F(PackTest, the_full_check_reads_every_digest) {
  // Only the spelling of the digest changes, so this fails if digests are compared as plain text.
  pack.manifest.files[3].sha256 = ascii_uppercase(pack.manifest.files[3].sha256);
  pack.use(*gpu_pack);
  pack.place_in(folder());
  EXPECT_EQ(verify_pack_files(*gpu_pack), PackHealth::Ready) << "a digest in capitals matches";
  EXPECT_TRUE(gpu_pack->ready.load());
  EXPECT_TRUE(verified_cache_matches(folder(), pack.manifest));

  // Other bytes of the same size: only the digest tells.
  auto damaged = pack.files[1].content;
  // One flipped bit keeps the size. The quick check therefore still finds nothing wrong, and only
  // reading the whole file reveals the damage.
  damaged[100] ^= 1;
  write_file(folder() / pack.files[1].name, damaged);
  EXPECT_TRUE(find_unready_pack_files(folder(), pack.manifest).empty());
  // Captured from here on, so the count covers this one failing check.
  testing::CapturedLog log;
  EXPECT_EQ(verify_pack_files(*gpu_pack), PackHealth::Broken);
  EXPECT_EQ(read_pack_state(*gpu_pack).bad_files, std::vector<std::string>{"libcublas.so.13"});
  EXPECT_FALSE(gpu_pack->ready.load());
  EXPECT_EQ(log.count("WARN", "app_lib::gpu_runtime", "GPU 元件包檢查失敗：libcublas.so.13"), 1u);

  // The first file is repaired before another is taken away, so the next result names only the
  // missing one.
  fs::remove(folder() / pack.files[1].name);
  write_file(folder() / pack.files[1].name, pack.files[1].content);
  fs::remove(folder() / "brindle-cuda");
  EXPECT_EQ(verify_pack_files(*gpu_pack), PackHealth::Broken);
  EXPECT_EQ(read_pack_state(*gpu_pack).bad_files, std::vector<std::string>{"brindle-cuda"});
  // Without the folder the pack is missing, not broken, and the required files are all listed as
  // bad.
  fs::remove_all(folder());
  EXPECT_EQ(verify_pack_files(*gpu_pack), PackHealth::Missing);
  EXPECT_EQ(read_pack_state(*gpu_pack).bad_files, pack.names());
}

TEST_F(PackTest, installs_check_every_file_while_they_are_extracted) {
  TempDir work;
  // Changes a copy, so each case starts from an intact pack.
  auto with = [&](std::function<void(std::vector<Entry>&)> change) {
    auto entries = pack.files;
    change(entries);
    return entries;
  };
  // The expected error is compared in full, code and file names together.
  struct Case {
    std::string what;
    std::vector<Entry> entries;
    std::string error;  // empty: installs
  };
  std::vector<Case> cases = {
      {"files inside a folder, one climbing out",
       with([](auto& e) {
         // Folders in entry names are ignored: "pack/bin/ossory-cuda" lands in the pack folder as
         // "ossory-cuda". The entry with ".." also ends up there, and a check below makes sure
         // nothing appeared beside the root.
         for (auto& entry : e) entry.name = "pack/bin/" + entry.name;
         e[0].name = "../../../libcudart.so.13";
         e.push_back({"pack/NVIDIA-CUDA-LICENSE.txt", "licence"});
         e.push_back({"pack/readme.html", "not extracted"});
       }),
       ""},
      {"one byte short", with([](auto& e) { e[2].content.pop_back(); }), "hash_mismatch|libcublasLt.so.13"},
      {"one byte longer", with([](auto& e) { e[4].content += "x"; }), "hash_mismatch|brindle-cuda"},
      {"other bytes", with([](auto& e) { e[3].content[0] = '@'; }), "hash_mismatch|ossory-cuda"},
      {"without brindle-cuda", with([](auto& e) { e.pop_back(); }), "missing_files|brindle-cuda"},
      {"none of the files", {{"readme.txt", "x"}},
       "missing_files|libcudart.so.13, libcublas.so.13, libcublasLt.so.13, ossory-cuda, brindle-cuda"},
  };
  for (const auto& c : cases) {
    auto archive = work / "pack.zip";
    // Deflated here, while the fixtures elsewhere store their entries, so both forms of ZIP are
    // read.
    write_zip(archive, c.entries, true);
    // Removed before each case, or files from an earlier install could pass for the result of this
    // one.
    fs::remove_all(folder());
    auto placed = place_pack_from_zip(*gpu_pack, archive, {});
    if (c.error.empty()) {
      ASSERT_TRUE(placed) << c.what << ": " << placed.error();
      EXPECT_EQ(*placed, InstallOutcome::Installed);
      EXPECT_TRUE(find_unready_pack_files(folder(), pack.manifest).empty());
      EXPECT_TRUE(fs::exists(folder() / "NVIDIA-CUDA-LICENSE.txt"));
      EXPECT_FALSE(fs::exists(folder() / "readme.html")) << "other entries are not extracted";
      EXPECT_FALSE(fs::exists(root.path().parent_path() / "libcudart.so.13"));
      EXPECT_FALSE(fs::exists(folder() / ".complete"));
      EXPECT_EQ(read_file(folder() / "manifest.json"), pack.text());
      EXPECT_TRUE(verified_cache_matches(folder(), pack.manifest));
      EXPECT_TRUE(fs::status(folder() / "ossory-cuda").permissions() != fs::perms::none);
      EXPECT_NE(fs::status(folder() / "ossory-cuda").permissions() & fs::perms::owner_exec, fs::perms::none)
          << "the helper programs can be started";
    } else {
      ASSERT_FALSE(placed) << c.what;
      EXPECT_EQ(placed.error(), c.error) << c.what;
      EXPECT_FALSE(fs::exists(root / (pack.manifest.id + ".partial"))) << c.what << ": no staging folder is left";
    }
  }
}

TEST_F(PackTest, an_install_refuses_what_is_no_archive_and_reports_its_progress) {
  TempDir work;
  write_file(work / "text.zip", "this is not a zip archive at all");
  auto not_zip = place_pack_from_zip(*gpu_pack, work / "text.zip", {});
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().starts_with("bad_zip|")) << not_zip.error();
  auto missing = place_pack_from_zip(*gpu_pack, work / "nothing.zip", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open_failed|No such file or directory");

  // A damaged entry is caught by the archive's own checksum.
  write_zip(work / "pack.zip", pack.files);
  auto bytes = read_file(work / "pack.zip");
  // The search is by capitals, so it finds the content and not the entry name "libcublasLt.so.13".
  // The changed byte lies 5,000 further on, well inside the 5 MiB file, and leaves the ZIP
  // structure whole.
  auto at = bytes.find("CUBLASLT");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5000] ^= 0x20;
  write_file(work / "damaged.zip", bytes);
  auto damaged = place_pack_from_zip(*gpu_pack, work / "damaged.zip", {});
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("bad_zip|libcublasLt.so.13: ZIP bad CRC")) << damaged.error();
  EXPECT_FALSE(gpu_pack->ready.load()) << "a failed install changes nothing";

  std::vector<PackProgress> events;
  // Stands for an open download request; a successful install has to remove it.
  write_file(root / "download-requested", "");
  auto placed = place_pack_from_zip(*gpu_pack, work / "pack.zip", [&](const PackProgress& p) { events.push_back(p); });
  ASSERT_TRUE(placed) << placed.error();
  ASSERT_GE(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.phase, "install");
    EXPECT_EQ(event.total, pack.manifest.total_bytes);
  }
  // At about 10 MiB in total, one event comes after the first 8 MiB and the last one reports the
  // full size.
  EXPECT_GE(events[0].done, 8u * 1024 * 1024);
  EXPECT_EQ(events.back().done, pack.manifest.total_bytes);
  auto state = read_pack_state(*gpu_pack);
  EXPECT_EQ(state.health, PackHealth::Ready);
  EXPECT_TRUE(state.restart_recommended);
  EXPECT_TRUE(gpu_pack->ready.load());
  EXPECT_FALSE(fs::exists(root / "download-requested")) << "the request is answered";
}

TEST_F(PackTest, a_pack_that_cannot_move_in_waits_for_the_next_start) {
  TempDir work;
  write_zip(work / "pack.zip", pack.files);
  // Same id and file names but much smaller contents, so reading one library tells which of the
  // two packs is in place.
  TestPack old_pack(1000);
  old_pack.place_in(folder());
  // The old folder cannot be set aside while its name for that is taken.
  auto aside = root / fmt::format("{}.old-{}", pack.manifest.id, ::getpid());
  // The subfolder matters: a rename may replace an empty folder but not one with content. With the
  // name blocked the old pack cannot step aside, and the new one stays staged.
  fs::create_directories(aside / "in-use");
  auto placed = place_pack_from_zip(*gpu_pack, work / "pack.zip", {});
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, InstallOutcome::PendingRestart);
  // The marker tells the next start that the staging folder is whole; a half-extracted one has
  // none.
  EXPECT_TRUE(fs::exists(root / (pack.manifest.id + ".partial") / ".complete"));
  auto status = build_gpu_runtime_status(*gpu_pack);
  EXPECT_EQ(status.health, PackHealth::PendingRestart);
  EXPECT_TRUE(status.restart_recommended);
  EXPECT_EQ(read_file(folder() / "libcublas.so.13"), old_pack.files[1].content) << "the old pack stays";

  // With the name free again, the start-up below can set the old pack aside and finish the move.
  // Nothing is extracted a second time.
  fs::remove_all(aside);
  Cards card(true);
  pack_startup(*gpu_pack);
  EXPECT_EQ(read_file(folder() / "libcublas.so.13"), pack.files[1].content);
  EXPECT_FALSE(fs::exists(folder() / ".complete"));
  EXPECT_FALSE(fs::exists(root / (pack.manifest.id + ".partial")));
  // Ready at once and without a background check, because the staged folder already contained its
  // verified record.
  EXPECT_EQ(read_pack_state(*gpu_pack).health, PackHealth::Ready) << "its record came with it";
}

TEST_F(PackTest, the_start_decides_the_first_health) {
  struct Case {
    std::string what;
    bool card;
    // Files are placed in manifest order: with 2, the first two libraries exist and the other
    // three are expected as bad.
    std::size_t files;  // of the pack placed
    bool record;
    PackHealth health;
    std::vector<std::string> bad;
  };
  const std::vector<Case> cases = {
      {"no card, no pack", false, 0, false, PackHealth::NotNeeded, {}},
      {"a card, no pack", true, 0, false, PackHealth::Missing, {}},
      {"a card, two of five files", true, 2, false, PackHealth::Broken, {"libcublasLt.so.13", "ossory-cuda", "brindle-cuda"}},
      {"a complete pack with its record", false, 5, true, PackHealth::Ready, {}},
  };
  for (const auto& c : cases) {
    // Folder, cards and ready flag are reset for each case because one pack state serves them all.
    fs::remove_all(folder());
    Cards cards(c.card);
    (void)recompute_gpu_state(*gpu_pack);  // the probe sees this case's cards
    if (c.files > 0) {
      fs::create_directories(folder());
      for (std::size_t i = 0; i < c.files; ++i) write_file(folder() / pack.files[i].name, pack.files[i].content);
    }
    // The record must be written after the files, as it describes their sizes and times as they
    // are on disk.
    if (c.record) write_verified_cache(folder(), pack.manifest);
    gpu_pack->ready = false;
    pack_startup(*gpu_pack);
    auto status = build_gpu_runtime_status(*gpu_pack);
    EXPECT_EQ(status.health, c.health) << c.what;
    EXPECT_EQ(status.bad_files, c.bad) << c.what;
    EXPECT_EQ(status.nvidia, c.card) << c.what;
    // Only the complete pack may be marked ready. It is ready even without a card, since health
    // speaks of the files and not of the hardware.
    EXPECT_EQ(gpu_pack->ready.load(), c.files == 5) << c.what;
  }
}

TEST_F(PackTest, a_complete_pack_without_its_record_is_checked_in_the_background) {
  Cards card(true);
  // Complete but without the record, so the start can confirm names and sizes while the digests
  // are still unchecked.
  pack.place_in(folder());
  pack_startup(*gpu_pack);
  EXPECT_TRUE(gpu_pack->ready.load()) << "usable while its digests are checked";
  ASSERT_TRUE(gpu_pack->wait_for_pack_checks(std::chrono::seconds(30)));
  EXPECT_EQ(read_pack_state(*gpu_pack).health, PackHealth::Ready);
  EXPECT_TRUE(fs::exists(folder() / ".verified.json"));

  // A damaged file found by the background check withdraws the pack.
  fs::remove(folder() / ".verified.json");
  auto damaged = pack.files[0].content;
  // Keeps the size, so the quick check at the start still passes and only the background check can
  // find it.
  damaged[0] = 'X';
  write_file(folder() / pack.files[0].name, damaged);
  pack_startup(*gpu_pack);
  ASSERT_TRUE(gpu_pack->wait_for_pack_checks(std::chrono::seconds(30)));
  EXPECT_EQ(read_pack_state(*gpu_pack).health, PackHealth::Broken);
  EXPECT_FALSE(gpu_pack->ready.load());
}

TEST_F(PackTest, a_staged_install_moves_in_at_the_start) {
  // A complete staging folder without an old pack folder moves in.
  pack.place_in(root / (pack.manifest.id + ".partial"));
  write_file(root / (pack.manifest.id + ".partial") / ".complete", pack.manifest.id);
  // Carries another process's number, as if an earlier run had set its old pack aside and not
  // cleaned up.
  fs::create_directories(root / (pack.manifest.id + ".old-1234"));
  Cards no_card(false);
  testing::CapturedLog log;
  pack_startup(*gpu_pack);
  EXPECT_TRUE(fs::exists(folder() / "ossory-cuda"));
  EXPECT_FALSE(fs::exists(folder() / ".complete"));
  EXPECT_FALSE(fs::exists(root / (pack.manifest.id + ".old-1234"))) << "set-aside folders of earlier runs go";
  EXPECT_EQ(log.count("INFO", "app_lib::gpu_runtime", "GPU 元件包：完成上次待重新啟動的安裝"), 1u);
  EXPECT_EQ(read_pack_state(*gpu_pack).health, PackHealth::Verifying) << "the health comes from the checks";
}

TEST_F(PackTest, helpers_get_the_folder_only_while_the_pack_is_ready_and_the_gpu_usable) {
  Cards card(true);
  pack.place_in(folder());
  write_verified_cache(folder(), pack.manifest);
  pack_startup(*gpu_pack);
  ASSERT_TRUE(gpu_pack->ready.load());
  (void)recompute_gpu_state(*gpu_pack);
  // No value means nothing was found missing; a list of names means the pack was withdrawn.
  EXPECT_EQ(recheck_ready_pack(*gpu_pack), std::nullopt);
  EXPECT_EQ(usable_gpu_pack_dir(*gpu_pack), folder());
  {
    // The pack stays complete and ready here; the simulated verdict alone withholds the folder.
    ScopedEnv old_driver("TOVRINAX_GPU_SIMULATE", "driver_old");
    (void)recompute_gpu_state(*gpu_pack);
    EXPECT_EQ(usable_gpu_pack_dir(*gpu_pack), std::nullopt) << "a verdict that is not usable";
  }
  (void)recompute_gpu_state(*gpu_pack);
  // The verdict was recomputed as usable just above, so from here on the missing file is the sole
  // reason for withholding the folder.
  fs::remove(folder() / "libcudart.so.13");
  testing::CapturedLog log;
  EXPECT_EQ(recheck_ready_pack(*gpu_pack), std::vector<std::string>{"libcudart.so.13"});
  EXPECT_EQ(build_gpu_runtime_status(*gpu_pack).health, PackHealth::Broken);
  EXPECT_EQ(usable_gpu_pack_dir(*gpu_pack), std::nullopt);
  EXPECT_EQ(recheck_ready_pack(*gpu_pack), std::nullopt) << "a pack that is not ready is not checked again";
  EXPECT_EQ(log.count("WARN", "app_lib::gpu_runtime", "GPU 元件包缺檔：libcudart.so.13"), 1u);
}

TEST_F(PackTest, the_status_record) {
  // One byte less than 1 MiB, to show which way size_mb rounds.
  pack.manifest.total_bytes = 1048575;
  pack.use(*gpu_pack);
  write_file(root / "download-requested", "");
  fs::create_directories(root / "gpu-runtime-cuda12-r2");
  auto json = to_json_value(build_gpu_runtime_status(*gpu_pack));
  std::vector<std::string> keys;
  // The keys are compared as an ordered list, so a renamed, added or moved field fails here.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "health", "pack_dir", "bad_files", "nvidia", "whisper_gpu", "size_mb",
                                            "download_url", "download_requested", "other_packs", "restart_recommended",
                                            "busy"}));
  EXPECT_EQ(json["size_mb"], 0) << "1,048,575 bytes round down";
  EXPECT_EQ(json["pack_dir"], folder().string());
  EXPECT_EQ(json["download_requested"], true);
  EXPECT_EQ(json["other_packs"], Json::array({"gpu-runtime-cuda12-r2"}));
  EXPECT_EQ(json["whisper_gpu"], false);
}

// ---- the download ----------------------------------------------------------------------------

class PackDownloadTest : public PackTest {
 protected:
  void SetUp() override {
    // The base class installs the manifest first. The archive is then written and read back, so
    // that its exact size is known to the tests.
    PackTest::SetUp();
    write_zip(archive_path, pack.files);
    archive = read_file(archive_path);
  }
  // A caller sets only how the server misbehaves; the content is filled in here.
  void serve(stand_in::ServedFile file) {
    file.content = archive;
    stand_in.serve_file("/pack.zip", std::move(file));
  }
  std::expected<GpuRuntimeStatus, std::string> download(std::chrono::milliseconds idle = std::chrono::seconds(30)) {
    // Cleared for each attempt, so the events belong to the latest one.
    events.clear();
    return download_gpu_pack(InterfaceLanguage::zh_tw, std::make_shared<net::NetModeChannel>(), *gpu_pack, [this](const PackProgress& p) { events.push_back(p); }, {.idle = idle});
  }
  // Drops the install events, whose totals count the extracted files instead of the archive.
  std::vector<PackProgress> download_events() const {
    std::vector<PackProgress> out;
    for (const auto& event : events)
      if (event.phase == "download") out.push_back(event);
    return out;
  }
  std::vector<stand_in::LoggedRequest> pack_requests() const {
    std::vector<stand_in::LoggedRequest> out;
    for (const auto& request : stand_in.requests())
      if (request.path == "/pack.zip") out.push_back(request);
    return out;
  }
  // Spells out the name the download uses, so tests can place a part there beforehand or look for
  // what was left.
  fs::path partial() const { return root / (pack.manifest.id + ".zip.download"); }

  TempDir work;
  fs::path archive_path = work / "pack.zip";
  std::string archive;
  stand_in::ProviderStandIn stand_in;
  // Members of the base class are made first, so this replaces the unset variable from PackTest.
  ScopedEnv address{"TOVRINAX_GPU_RUNTIME_URL", stand_in.url("/pack.zip")};
  std::vector<PackProgress> events;
};

TEST_F(PackDownloadTest, a_download_reports_its_progress_and_installs) {
  Cards card(true);
  // An older pack from the start, so that the empty list in the answer proves it was removed.
  fs::create_directories(root / "gpu-runtime-cuda12-r2");
  serve({});
  auto status = download();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->health, PackHealth::Ready);
  EXPECT_TRUE(status->other_packs.empty()) << "older packs go after a download";
  EXPECT_FALSE(status->busy);
  EXPECT_FALSE(fs::exists(partial()));
  auto downloads = download_events();
  // The archive is a little over 10 MiB: at least one event comes from the 4 MiB step and one
  // marks the end.
  ASSERT_GE(downloads.size(), 2u);
  EXPECT_GE(downloads[0].done, 4u * 1024 * 1024);
  for (const auto& event : downloads) EXPECT_EQ(event.total, archive.size());
  EXPECT_EQ(downloads.back().done, archive.size());
  EXPECT_EQ(events.back().phase, "install");
  ASSERT_EQ(pack_requests().size(), 1u);
  EXPECT_EQ(pack_requests()[0].header("range"), "") << "nothing to continue";
}

TEST_F(PackDownloadTest, a_dropped_download_keeps_its_part_and_the_next_one_continues_it) {
  // The server breaks the connection after 6 MiB, past the first progress step and before the end
  // of the archive.
  serve({.drop_at = 6 * 1024 * 1024});
  testing::CapturedLog log;
  auto dropped = download();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::connection_lost)) << "the drop told as such, curl's words logged";
  EXPECT_EQ(log.count("WARN", "app_lib::gpu_runtime", " broke off: Http("), 1u);
  ASSERT_TRUE(fs::exists(partial()));
  // Bytes sent just before the drop may not reach the file, so the size is read instead of
  // assumed; the range of the next request must begin exactly there.
  auto kept = fs::file_size(partial());
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 6u * 1024 * 1024);
  EXPECT_FALSE(read_pack_state(*gpu_pack).busy) << "the busy mark is released";

  auto resumed = download();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->health, PackHealth::Ready);
  auto requests = pack_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), fmt::format("bytes={}-", kept));
  auto downloads = download_events();
  ASSERT_FALSE(downloads.empty());
  EXPECT_GE(downloads[0].done, kept) << "the bytes of the first attempt count";
  EXPECT_EQ(downloads[0].total, archive.size());
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(PackDownloadTest, a_server_that_ignores_the_range_starts_over) {
  serve({.ignore_range = true});
  // The part is 1,000 real bytes plus 29 wrong ones, hence the range from 1029. If the full answer
  // were added to them instead of replacing them, the install would fail.
  write_file(partial(), archive.substr(0, 1000) + "garbage the server never sent");
  auto status = download();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->health, PackHealth::Ready);
  EXPECT_EQ(pack_requests()[0].header("range"), "bytes=1029-");
}

TEST_F(PackDownloadTest, a_stalled_server_is_given_up_after_the_idle_limit) {
  serve({.stall_at = 5 * 1024 * 1024, .stall_for = std::chrono::minutes(5)});
  // The limit of 300 ms against a stall of five minutes: the test ends quickly only if the idle
  // limit works.
  auto stalled = download(std::chrono::milliseconds(300));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::connection_lost));
  EXPECT_TRUE(fs::exists(partial()));
  EXPECT_FALSE(read_pack_state(*gpu_pack).busy);
}

TEST_F(PackDownloadTest, server_answers_and_refusals) {
  auto fail_with = [&](int status) {
    stand_in.on("GET", "/pack.zip", [status](const httplib::Request& request, httplib::Response& response) {
      // The server library would answer the range of a short error body with a 416 of its own.
      const_cast<httplib::Request&>(request).ranges.clear();
      response.status = status;
      response.set_content("no", "text/plain");
    });
  };
  // A part that exists beforehand makes the request carry a range, and shows which answers keep
  // it.
  write_file(partial(), "kept");
  fail_with(404);
  // The settings page reads the code, the download queue the kind before it.
  EXPECT_EQ(download().error(), "serverError:404|http|404");
  EXPECT_TRUE(fs::exists(partial())) << "a 404 keeps the part";
  // The range lies beyond what the server has, so continuing can never succeed with this part.
  fail_with(416);
  EXPECT_EQ(download().error(), "serverError:416|http|416");
  EXPECT_FALSE(fs::exists(partial())) << "a whole part is dropped, so the next attempt starts over";

  // Plain HTTP to another computer: refused by the address check before any request is made.
  ScopedEnv elsewhere("TOVRINAX_GPU_RUNTIME_URL", "http://192.0.2.1/pack.zip");
  EXPECT_EQ(download().error(), "no_url|");
  // The bad address is still set, yet the answer is "busy|", because the mark is claimed before
  // anything else is looked at.
  ASSERT_TRUE(try_set_pack_busy(*gpu_pack, true));
  EXPECT_EQ(download().error(), "busy|");
  EXPECT_TRUE(read_pack_state(*gpu_pack).busy) << "the other operation keeps its mark";
  try_set_pack_busy(*gpu_pack, false);
}

TEST_F(PackDownloadTest, an_archive_that_fails_its_check_is_not_kept) {
  // Only the manifest changes. The archive arrives whole, so the failure comes from the install's
  // digest check and not from the transfer.
  pack.manifest.files[4].sha256 = std::string(64, '0');
  pack.use(*gpu_pack);
  serve({});
  EXPECT_EQ(download().error(), "hash_mismatch|brindle-cuda");
  // A kept archive would be continued by the next attempt and fail in the same way. The pack
  // folder is not created either, as staging failed before the move.
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace tovrinax::gpu_runtime

/*
 * Runs real downloads against a local server that stands in for the model hub and checks the file,
 * the model's status, the error text and the requests made. The fixture builds an engine on
 * temporary folders, and its helper serves a file and writes the matching digest into a catalogue
 * file. The tests go from a plain success through dropped connections, wrong digests, short files
 * and refusals to a cancel from another thread. Many also check that no partial file remains and
 * that the registry is empty, since a leftover entry would block the next download of that model.
 */
#include "whisper_engine/model_download.hpp"
#include "text/failure.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "models/model_hashes.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "testing/captured_log.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"
#include "testing/whisper_model_file.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tovrinax;
using namespace tovrinax::whisper;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

namespace {

using tovrinax::whisper::test_files::mib;
// Must equal the whisper.cpp revision in the download table; otherwise the served files lie where
// no request goes.
const std::string revision_path = "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";

// The loopback stand-in plays the model hub; the maintainer's catalogue file pins the digests.
class WhisperDownloadTest : public ::testing::Test {
 protected:
  // The test's own network switch.
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();
  // The members are built before this body runs, so the folders, the variable and the server exist
  // already. Clients are pointed at the server and the network switched on before any test can
  // download. Discovery comes last, as it needs the engine.
  WhisperDownloadTest() {
    server.point_clients_here();
    mode_->set(true);
    engine = new_whisper_engine(models.path(), default_machine_services()).value();
    discover_whisper_models(*engine);
  }

  // Serves `content` as the model's file; pins `digest` (the content's own by default).
  void offer(const std::string& id, const std::string& content, std::optional<std::string> digest = {},
             stand_in::ServedFile faults = {}) {
    // Pins add up over a test: a second offer keeps the first model's pin, and the file is written
    // anew with the whole set. A digest passed in replaces the content's own, which is how a
    // mismatch is staged.
    pins[whisper_model_download_url(id).value()] = digest.value_or(stand_in::sha256_hex(content));
    faults.content = content;
    // The path holds the whisper.cpp revision, so this helper suits models from that repository
    // and not the Breeze ones.
    server.serve_file(revision_path + "ggml-" + id + ".bin", std::move(faults));
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a download reads it.
    std::ofstream(config / "catalogue.json", std::ios::trunc) << write_json(Json{{"pins", pins}});
  }
  WhisperModelStatus status(const std::string& id) {
    // Read under the table lock, because a download on another thread may be writing. The status
    // is returned as a copy, and at() throws for an id the table lacks.
    std::shared_lock lock(engine->model_table_lock);
    return engine->model_table.at(id).status;
  }
  fs::path target(const std::string& id) { return models / "whisper.cpp" / ("ggml-" + id + ".bin"); }

  CapturedLog log;
  // The order of the members matters: config must stand before catalogue, whose value is built
  // from it. The engine stands last and is therefore destroyed first, while the server and the
  // folders still exist.
  TempDir models, config;
  ScopedEnv catalogue{model_catalogue_variable, (config / "catalogue.json").string()};
  stand_in::ProviderStandIn server;
  Json pins = Json::object();
  EngineHandle engine;
};

TEST_F(WhisperDownloadTest, ADownloadReportsWholePercentsAndEndsAvailable) {
  // The model must pass the size check to become available, so 28 MiB is served here where failing
  // cases make do with 1 MiB. The content begins with the bytes the header check accepts.
  std::string content = stand_in::file_content(28 * mib, "lmgg");
  offer("tiny-q5_1", content);
  std::vector<int> reported;
  auto done = download_whisper_model(mode_, *engine, "tiny-q5_1", [&](std::uint8_t p) { reported.push_back(p); });
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(fs::file_size(target("tiny-q5_1")), content.size());
  EXPECT_TRUE(std::holds_alternative<ModelAvailable>(status("tiny-q5_1")));
  ASSERT_FALSE(reported.empty());
  // The first report is 0 and the last 100. Between them values may repeat, as a report also goes
  // out after 2 s or again at 100, so the test asks for sorted values and not strictly rising
  // ones.
  EXPECT_EQ(reported.front(), 0);
  EXPECT_EQ(reported.back(), 100);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  for (const auto& request : server.requests()) {
    if (request.method == "GET") {
      EXPECT_EQ(request.header("user-agent"), "Tovrinax/2.1.9");
    }
  }
  EXPECT_TRUE(engine->active_downloads.empty());
}

// A whisper model is fetched whole or not at all: a connection that drops ends the download, and
// the bytes that came are removed rather than kept for a later attempt.
TEST_F(WhisperDownloadTest, ADroppedConnectionEndsTheDownloadAndLeavesNothing) {
  // The server breaks off after 10 of 28 MiB, so a partial file has been started when the error
  // comes.
  offer("tiny-q5_1", stand_in::file_content(28 * mib, "lmgg"), std::nullopt, stand_in::ServedFile{.drop_at = 10 * mib});
  auto done = download_whisper_model(mode_, *engine, "tiny-q5_1");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, failure_text(InterfaceLanguage::zh_tw, FailureKind::connection_lost));
  EXPECT_FALSE(fs::exists(target("tiny-q5_1")));
  // += adds to the file name itself, while / would make ".part" an entry inside a folder.
  EXPECT_FALSE(fs::exists(fs::path(target("tiny-q5_1")) += ".part"));
  EXPECT_TRUE(std::holds_alternative<ModelMissing>(status("tiny-q5_1")));
  EXPECT_EQ(server.count("GET", revision_path + "ggml-tiny-q5_1.bin"), 1u) << "the rest is not asked for";

  // The next attempt fetches the file from its first byte.
  ASSERT_TRUE(download_whisper_model(mode_, *engine, "tiny-q5_1"));
  // The log holds the requests of both attempts, so neither may ask for a range.
  for (const auto& request : server.requests()) {
    if (request.method == "GET") {
      EXPECT_EQ(request.header("range"), "");
    }
  }
  EXPECT_TRUE(engine->active_downloads.empty());
}

TEST_F(WhisperDownloadTest, FailuresDeleteTheFileAndLeaveTheModelMissing) {
  struct Case {
    std::string id;
    std::string content;
    std::optional<std::string> digest;
    bool served;
    std::string error;
  };
  // 1 MiB with a valid beginning: enough for the digest and header checks, far below the size
  // limit.
  const std::string small = stand_in::file_content(mib, "lmgg");
  // The cases stop at different checks, in the order the download makes them. The wrong digest
  // ends the transfer; the right digest with 1048576 bytes fails the limit of 162 MiB, or
  // 169869312 bytes. The file of "z" is just as small but fails on its header first, 122 being the
  // ASCII code of "z". The last one is not on the server at all.
  const Case cases[] = {
      {"base-q5_1", small, std::string(64, 'a'), true, "digestMismatch|hash_mismatch|ggml-base-q5_1.bin"},
      {"small-q5_1", small, std::nullopt, true,
       "fileDamaged|Downloaded model file is too small: 1048576 bytes (expected at least 169869312 bytes)"},
      {"large-v3-q5_0", stand_in::file_content(mib, "zzzz"), std::nullopt, true,
       "fileDamaged|Invalid model file: missing GGML/GGUF magic number. Found: [122, 122, 122, 122]"},
      {"tiny", small, std::nullopt, false,
       failure_text_with(FailureKind::server_error,
                         failure_sentence(InterfaceLanguage::zh_tw, FailureKind::server_error, {{"status", "404"}}), "404")},
  };
  for (const Case& c : cases) {
    if (c.served) {
      offer(c.id, c.content, c.digest);
    } else {
      // The pin is written although no file is served, so that the download gets past the question
      // of a digest and meets the server's 404.
      pins[whisper_model_download_url(c.id).value()] = std::string(64, 'b');
      std::ofstream(config / "catalogue.json", std::ios::trunc) << write_json(Json{{"pins", pins}});
    }
    auto done = download_whisper_model(mode_, *engine, c.id);
    ASSERT_FALSE(done) << c.id;
    EXPECT_EQ(done.error().message, c.error) << c.id;
    EXPECT_FALSE(fs::exists(target(c.id))) << c.id;
    EXPECT_TRUE(std::holds_alternative<ModelMissing>(status(c.id))) << c.id;
  }
  EXPECT_TRUE(engine->active_downloads.empty());
}

TEST_F(WhisperDownloadTest, ASha1PinIsCheckedAsSha1) {
  // The whisper.cpp project publishes SHA-1 digests: a 40-digit pin is checked as one.
  std::string content = stand_in::file_content(67 * mib, "lmgg");
  // The digest function reads a file, so the bytes go through a temporary one, which is closed
  // before it is read and removed with its folder.
  auto sha1 = [](const std::string& bytes) {
    TempDir dir;
    std::ofstream(dir / "file", std::ios::binary) << bytes;
    return models::sha1_file(dir / "file").value();
  };
  offer("tiny", content, sha1(content));
  auto done = download_whisper_model(mode_, *engine, "tiny");
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(fs::file_size(target("tiny")), content.size());
  EXPECT_TRUE(std::holds_alternative<ModelAvailable>(status("tiny")));

  std::string changed = content;
  // One flipped bit in the middle leaves size and header as they were, so nothing but the digest
  // can refuse the file.
  changed[changed.size() / 2] ^= 1;
  // Without this the file from the first download would still be there and the last check would
  // fail for the wrong reason.
  fs::remove(target("tiny"));
  // Serves the changed bytes under the digest of the unchanged ones.
  offer("tiny", changed, sha1(content));
  done = download_whisper_model(mode_, *engine, "tiny");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "digestMismatch|hash_mismatch|ggml-tiny.bin");
  EXPECT_FALSE(fs::exists(target("tiny")));
}

// A model without a pin of its own: the size and SHA-256 the hub publishes decide, and its bytes
// come from the commit the hub names; a file the hub publishes no digest for is not fetched.
TEST_F(WhisperDownloadTest, WithoutAPinTheHubsPublishedDigestAndSizeDecide) {
  // Differs from the revision in the address, so the path of the request shows which of the two
  // the bytes were fetched from.
  const std::string moved_commit = "1111111111111111111111111111111111111111";
  const std::string content = stand_in::file_content(28 * mib, "lmgg");
  const std::string refusal = "notOffered:noChecksum|" + lookup_message(UiLanguage::zh_tw, "models.noChecksum");
  struct Case {
    std::string id;
    stand_in::HubAnswer answer;
    std::optional<std::string> error;
  };
  // No pins are written for these cases. The first answer fits the content and passes. The second
  // names a wrong digest, and the third a size one byte short; both end in the same error. The
  // fourth offers no digest, so the download is refused before the file is asked for.
  const Case cases[] = {
      {"tiny-q5_1", {.commit = moved_commit}, std::nullopt},
      {"base-q5_1", {.commit = moved_commit, .sha256 = std::string(64, 'a')}, "digestMismatch|hash_mismatch|ggml-base-q5_1.bin"},
      {"small-q5_1", {.commit = moved_commit, .size = content.size() - 1}, "digestMismatch|hash_mismatch|ggml-small-q5_1.bin"},
      {"medium-q5_0", {.large_file = false, .commit = moved_commit}, refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The log is emptied so that the paths gathered below belong to this case alone.
    server.clear_log();
    server.serve_file(revision_path + "ggml-" + c.id + ".bin", {.content = content, .hub = c.answer});
    auto done = download_whisper_model(mode_, *engine, c.id);
    std::vector<std::string> fetched;
    // Other methods are left out: asking the hub about a file is allowed even where fetching it is
    // not.
    for (const auto& request : server.requests())
      if (request.method == "GET") fetched.push_back(request.path);
    EXPECT_EQ(done ? std::nullopt : std::optional(done.error().message), c.error);
    EXPECT_EQ(fs::exists(target(c.id)), !c.error);
    EXPECT_FALSE(fs::exists(fs::path(target(c.id)) += ".part"));
    if (c.error == refusal) {
      EXPECT_TRUE(fetched.empty());
      EXPECT_TRUE(std::holds_alternative<ModelMissing>(status(c.id)));
    } else {
      // Exactly one fetch, from the commit the hub named, also where the digest or size then turns
      // out wrong: that shows after the bytes have come.
      EXPECT_EQ(fetched, std::vector<std::string>{"/ggerganov/whisper.cpp/resolve/" + moved_commit + "/ggml-" + c.id + ".bin"});
    }
  }
  // A pin decides over the published digest (the whisper.cpp project's own SHA-1 digests among them).
  offer("tiny-q5_1", content);
  // Serves the same path again, now with a published digest that does not fit. The pin written by
  // the offer before still does, so the download must pass.
  server.serve_file(revision_path + "ggml-tiny-q5_1.bin", {.content = content, .hub = {.sha256 = std::string(64, 'a')}});
  auto pinned = download_whisper_model(mode_, *engine, "tiny-q5_1");
  EXPECT_TRUE(pinned) << pinned.error().full();
  EXPECT_TRUE(engine->active_downloads.empty());
}

TEST_F(WhisperDownloadTest, RefusedBeforeAnyRequest) {
  EXPECT_EQ(download_whisper_model(mode_, *engine, "huge").error().message, "Unsupported model: huge");
  EXPECT_EQ(server.requests().size(), 0u);
  // A handle put in by hand stands for a running download. No worker will ever mark it done, so
  // cancelling "base" here would wait 5 s and answer "pending"; the cancel below therefore uses an
  // id that is not registered.
  engine->active_downloads["base"] = std::make_shared<WhisperDownloadHandle>();
  EXPECT_EQ(download_whisper_model(mode_, *engine, "base").error().message, "Download already in progress for model: base");
  EXPECT_EQ(cancel_whisper_download(*engine, "nothing-running"), std::string("cancelled"));
}

// A model file already in place (put there by hand, or by an earlier download) stays as it was
// whichever way a new download of it ends without success; only a download that passed every check
// replaces it, and no partial file is left beside it.
TEST_F(WhisperDownloadTest, AModelAlreadyInPlaceOutlivesADownloadThatDoesNotFinish) {
  // 2 MiB against the 1 MiB served in the failing cases, so the two contents differ and an
  // overwritten file cannot pass for the old one.
  const std::string placed = stand_in::file_content(2 * mib, "lmgg");
  auto place = [&](const std::string& id) {
    fs::create_directories(target(id).parent_path());
    std::ofstream(target(id), std::ios::binary | std::ios::trunc) << placed;
  };
  // Compares the whole content and not just the size, and also looks for a leftover partial file.
  auto untouched = [&](const std::string& id) {
    std::ifstream in(target(id), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content == placed && !fs::exists(fs::path(target(id)) += ".part");
  };
  const std::string served = stand_in::file_content(mib, "lmgg");

  place("medium-q5_0");  // no digest published for it, and no pin: refused before its bytes are asked for
  server.serve_file(revision_path + "ggml-medium-q5_0.bin", {.content = served, .hub = {.large_file = false}});
  EXPECT_TRUE(download_whisper_model(mode_, *engine, "medium-q5_0").error().message.starts_with("notOffered:noChecksum|"));
  EXPECT_TRUE(untouched("medium-q5_0"));

  place("tiny");  // offline
  offer("tiny", served);
  // The file is offered and pinned, so being offline is the one thing that can stop this download.
  // The switch is set back before the next case, which needs the server.
  mode_->set(false);
  EXPECT_EQ(download_whisper_model(mode_, *engine, "tiny").error().message, failure_text(InterfaceLanguage::zh_tw, FailureKind::offline));
  mode_->set(true);
  EXPECT_TRUE(untouched("tiny"));

  place("base-q5_1");  // the body arrives with another digest
  offer("base-q5_1", served, std::string(64, 'a'));
  EXPECT_EQ(download_whisper_model(mode_, *engine, "base-q5_1").error().message, "digestMismatch|hash_mismatch|ggml-base-q5_1.bin");
  EXPECT_TRUE(untouched("base-q5_1"));

  place("small-q5_1");  // the body arrives whole but too small
  // The pin is the content's own digest, so the file passes that check and fails later, on its
  // size, just before it would be moved into place.
  offer("small-q5_1", served);
  EXPECT_TRUE(download_whisper_model(mode_, *engine, "small-q5_1").error().message.starts_with("fileDamaged|Downloaded model file is too small"));
  EXPECT_TRUE(untouched("small-q5_1"));

  place("tiny-q5_1");  // a download that passes replaces the file
  std::string good = stand_in::file_content(28 * mib, "lmgg");
  offer("tiny-q5_1", good);
  ASSERT_TRUE(download_whisper_model(mode_, *engine, "tiny-q5_1"));
  // The size grows from 2 to 28 MiB, which shows that the old file was really replaced.
  EXPECT_EQ(fs::file_size(target("tiny-q5_1")), good.size());
  EXPECT_FALSE(fs::exists(fs::path(target("tiny-q5_1")) += ".part"));
  EXPECT_TRUE(engine->active_downloads.empty());
}

TEST_F(WhisperDownloadTest, CancelWhileChunksFlow) {
  // The server sends 1 of 2 MiB and then holds still for 20 s. The canceller waits at most 5 s, so
  // the test passes only if the stop breaks into the stalled transfer.
  offer("base", stand_in::file_content(2 * mib, "lmgg"), std::nullopt,
        stand_in::ServedFile{.stall_at = mib, .stall_for = std::chrono::seconds(20)});
  // Atomic because the progress callback runs on the download's thread. The result needs no such
  // care, as it is read after the join.
  std::atomic<bool> started{false};
  EngineResult<void> done;
  std::thread download([&] {
    done = download_whisper_model(mode_, *engine, "base", [&](std::uint8_t) { started = true; });
  });
  // The first report means the handle is registered and the transfer under way; an earlier cancel
  // could find nothing to stop. The check must not leave the test on failure, since destroying a
  // thread that was not joined ends the program.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return started.load(); }, std::chrono::seconds(5)));
  // Gives the bytes before the stall time to arrive, so that the cancel meets a partly written
  // file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // "cancelled" comes after the download has cleaned up, while "pending" would mean the stop took
  // longer than the wait.
  EXPECT_EQ(cancel_whisper_download(*engine, "base"), std::string("cancelled"));
  download.join();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().cancelled_download);
  EXPECT_EQ(done.error().message, "Download cancelled by user");
  EXPECT_FALSE(fs::exists(target("base")));
  EXPECT_FALSE(fs::exists(fs::path(target("base")) += ".part"));
  EXPECT_TRUE(std::holds_alternative<ModelMissing>(status("base")));
  EXPECT_TRUE(engine->active_downloads.empty());
}

}  // namespace

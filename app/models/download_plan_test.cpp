#include "models/download_plan.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "models/model_hashes.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace tovrinax::models {
namespace {

namespace fs = std::filesystem;
using stand_in::HubAnswer;
using stand_in::ServedFile;
using testing::ScopedEnv;
using testing::TempDir;

const std::string hub_address = "https://huggingface.co";
const std::string revision_path = "/owner/model-GGUF/resolve/main/model.gguf";
// Well formed as a commit, yet set by hand, so a plan that carries it can have it only from the
// hub's header.
const std::string moved_commit = "00000000000000000000000000000000000000aa";

// The temporary stream closes at the end of the statement, so the content is on disk before the
// next line reads it.
void put_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// The stand-in plays the hub; a catalogue file holds the pins a case needs.
class DownloadPlan : public ::testing::Test {
 protected:
  // The test's own network switch.
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();
  DownloadPlan() {
    // The clients are built after this redirection, in the order the unreachable case below also
    // keeps with its own variable.
    server_.point_clients_here();
    clients_ = net::build_http_client_pair(mode_).value();
    // The clients share this switch, so a test can take them offline later without building them
    // anew.
    mode_->set(true);
  }
  // Writes {"pins": {"<url>": "<digest>"}} over the whole catalogue, so one pin exists at a time.
  // Neither text is escaped, so both must be free of quotes and backslashes.
  void pin(const std::string& url, const std::string& digest) {
    put_file(config_ / "catalogue.json", R"({"pins": {")" + url + R"(": ")" + digest + R"("}})");
  }
  // The query only views `url`, which is enough: the plan holds its own copy of the address.
  std::expected<ModelDownloadPlan, ModelDownloadPlanError> plan(const std::string& url) {
    return plan_model_download(clients_, {.url = url, .language = language_});
  }
  std::vector<stand_in::LoggedRequest> requests(const std::string& method) const {
    std::vector<stand_in::LoggedRequest> found;
    for (const auto& request : server_.requests())
      if (request.method == method) found.push_back(request);
    return found;
  }

  InterfaceLanguage language_ = InterfaceLanguage::en;  // of the refusals
  TempDir config_;
  // Members are initialised in the order they are declared: the folder must come before the
  // variable that names a file in it.
  ScopedEnv catalogue_env_{model_catalogue_variable, (config_ / "catalogue.json").string()};
  stand_in::ProviderStandIn server_;
  net::HttpClientPair clients_;
  std::string content_ = stand_in::file_content(4096);
  // Hashed from `content_`, so it has to stay below it.
  std::string sha256_ = stand_in::sha256_hex(content_);
};

TEST_F(DownloadPlan, a_hub_file_is_fetched_from_its_commit_and_checked_against_what_the_hub_publishes) {
  auto commit = server_.serve_file(revision_path, {.content = content_});
  auto planned = plan(hub_address + revision_path);
  // Both texts are printed because an error fills one or the other according to its kind.
  ASSERT_TRUE(planned) << planned.error().text << planned.error().network.text;
  EXPECT_EQ(planned->fetch_url, hub_address + "/owner/model-GGUF/resolve/" + *commit + "/model.gguf");
  EXPECT_EQ(planned->digest, sha256_);
  EXPECT_EQ(planned->size, content_.size());
  // One HEAD of the address itself: the redirect to the storage was not followed, no byte fetched.
  auto heads = requests("HEAD");
  // Asserted rather than expected, since the lines below index the first request.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].path, revision_path);
  EXPECT_EQ(heads[0].host, "huggingface.co");
  EXPECT_TRUE(requests("GET").empty());
}

TEST_F(DownloadPlan, what_the_hub_answers_decides_the_plan_unless_a_pin_does) {
  // A valid SHA-256 form that is not the content's digest: a plan showing it took the hub's word
  // and computed nothing.
  const std::string other_sha256(64, 'e');
  struct Case {
    std::string name;
    HubAnswer answer;
    std::optional<std::string> pin;
    std::optional<std::string> digest;  // none: refused
    std::optional<std::uint64_t> size;
    // Left empty in the refused cases, which end before it is compared.
    std::string fetched_revision;
  };
  // 4096 is the length of the served content, 5000 a size given to the hub's answer to differ from
  // it. The pins are repeated digits of either length, 40 or 64, so that the expected digest tells
  // at once whether the pin or the hub decided.
  const std::vector<Case> cases = {
      {"a published digest", {.commit = moved_commit}, std::nullopt, sha256_, 4096, moved_commit},
      {"a pin wins over the published digest",
       {.commit = moved_commit, .sha256 = other_sha256, .size = 5000}, std::string(40, 'c'), std::string(40, 'c'), 5000,
       moved_commit},
      {"a pin in capitals", {.commit = moved_commit}, std::string(64, 'D'), std::string(64, 'd'), 4096, moved_commit},
      // The hub answering the file itself, as a mirror of it does: its ETag and length.
      {"an answered file", {.redirected = false, .commit = moved_commit}, std::nullopt, sha256_, 4096, moved_commit},
      {"an answered file's other digest and size",
       {.redirected = false, .commit = moved_commit, .sha256 = other_sha256, .size = 5000}, std::nullopt,
       other_sha256, 5000, moved_commit},
      {"a plain file has no published digest", {.large_file = false, .commit = moved_commit}, std::nullopt, std::nullopt,
       std::nullopt, ""},
      {"a plain file with a pin", {.large_file = false, .commit = moved_commit}, std::string(64, 'b'),
       std::string(64, 'b'), std::nullopt, moved_commit},
      {"a digest that is no SHA-256 is none", {.commit = moved_commit, .sha256 = "abc"}, std::nullopt, std::nullopt,
       std::nullopt, ""},
      // An answer without a commit one can use: the address as it is.
      {"a commit that is not 40 digits", {.commit = "main"}, std::nullopt, sha256_, 4096, "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServedFile file{.content = content_};
    file.hub = c.answer;
    // Serves the same path again, so the answer of this case takes the place of the last one's.
    server_.serve_file(revision_path, std::move(file));
    // A case without a pin writes an empty catalogue; otherwise the pin of the case before would
    // still apply and turn a refusal into a plan.
    if (c.pin) pin(hub_address + revision_path, *c.pin);
    else put_file(config_ / "catalogue.json", "{}");
    auto planned = plan(hub_address + revision_path);
    if (!c.digest) {
      ASSERT_FALSE(planned);
      EXPECT_EQ(planned.error().kind, ModelDownloadFailure::refused);
      EXPECT_EQ(planned.error().text, "notOffered:noChecksum|" + lookup_message(UiLanguage::en, "models.noChecksum"));
      continue;
    }
    ASSERT_TRUE(planned) << planned.error().text << planned.error().network.text;
    EXPECT_EQ(planned->digest, *c.digest);
    // The pinned plain file expects no size although its length is known to the server, because no
    // SHA-256 came with it.
    EXPECT_EQ(planned->size, c.size);
    EXPECT_EQ(planned->fetch_url, hub_address + "/owner/model-GGUF/resolve/" + c.fetched_revision + "/model.gguf");
  }
  EXPECT_TRUE(requests("GET").empty());
}

TEST_F(DownloadPlan, a_file_off_the_hub_goes_by_its_pin_alone_and_without_one_is_refused_unasked) {
  const std::string elsewhere = "https://github.com/owner/models/releases/download/v1/model.onnx";
  // The digest comes with the query here, as from a caller's own catalogue, and the catalogue file
  // is not written at all.
  auto pinned = plan_model_download(clients_, {.url = elsewhere, .pinned_digest = sha256_});
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->fetch_url, elsewhere);
  EXPECT_EQ(pinned->digest, sha256_);
  EXPECT_EQ(pinned->size, std::nullopt);

  // Another language than the fixture's English, to show that the refusal follows the query.
  language_ = InterfaceLanguage::fr;
  // Three ways not to be a hub file: another host, the hub without https, and a repository's page,
  // which has no "resolve" part.
  for (const std::string& url : {elsewhere, "http://huggingface.co" + revision_path, hub_address + "/owner/model-GGUF"}) {
    auto refused = plan(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().kind, ModelDownloadFailure::refused) << url;
    EXPECT_EQ(refused.error().text, "notOffered:noChecksum|" + lookup_message(UiLanguage::fr, "models.noChecksum")) << url;
    EXPECT_FALSE(model_download_offered(url)) << url;
  }
  // Covers the pinned plan as well as the three refusals: none of them sent a request.
  EXPECT_TRUE(server_.requests().empty());
  // Nothing is served at this address, so the answer rests on its form alone.
  EXPECT_TRUE(model_download_offered(hub_address + revision_path));
  EXPECT_TRUE(model_download_offered(hub_address + "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-tiny.bin"));
}

// A hub that cannot be asked is a failure of the network (the download may be tried again), not a
// refusal; a file the hub does not have is its answer.
TEST_F(DownloadPlan, an_unreachable_hub_is_a_network_failure_and_a_missing_file_a_status) {
  auto missing = plan(hub_address + revision_path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ModelDownloadFailure::status);
  EXPECT_EQ(missing.error().status, 404);

  // The file is there now, so the switch alone can explain the failure that follows.
  server_.serve_file(revision_path, {.content = content_});
  mode_->set(false);
  auto offline = plan(hub_address + revision_path);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind, ModelDownloadFailure::network);
  EXPECT_EQ(offline.error().network.kind, net::NetErrorKind::offline);
  // Back on, so that the next failure comes from the connection and not from the switch.
  mode_->set(true);

  // A port nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the system choose a free one at the bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reads back the port that was chosen. The socket never listens and is closed next, which leaves
  // a port number where a connection should be refused.
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  ScopedEnv refused_env("TOVRINAX_HTTP_CONNECT_TO",
                        "huggingface.co:443:127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  auto unreachable = plan_model_download(net::build_http_client_pair(mode_).value(), {.url = hub_address + revision_path});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, ModelDownloadFailure::network);
  EXPECT_TRUE(unreachable.error().network.is_connect()) << unreachable.error().network.text;
}

TEST(ModelDownloadCheck, the_size_and_then_the_digest_decide_and_a_mismatch_is_removed) {
  const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string abc_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  // The same digest in capitals, to show that the check does not depend on the case of the
  // letters.
  std::string upper = abc_sha256;
  // The cast to unsigned char keeps the argument in the range std::toupper is defined for.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string content;
    std::string digest;
    std::optional<std::uint64_t> size;
    std::optional<std::string> error;  // none: passes and the file stays
  };
  // "abd" has the length of "abc", so its size of 3 passes and the digest has to catch it. In the
  // last case it is the other way round: the digest fits and the size of 4 fails.
  const std::vector<Case> cases = {
      {"abc", abc_sha256, 3, std::nullopt},
      {"abc", abc_sha256, std::nullopt, std::nullopt},
      {"abc", abc_sha1, 3, std::nullopt},
      {"abc", upper, std::nullopt, std::nullopt},
      {"abd", abc_sha256, 3, "hash_mismatch|model.gguf"},
      {"abd", abc_sha1, std::nullopt, "hash_mismatch|model.gguf"},
      // The right bytes, but not as many as published (the hub's size and a pin's digest).
      {"abc", abc_sha256, 4, "hash_mismatch|model.gguf"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + " " + c.digest);
    // Both names must give the same error text, which shows that ".part" is cut from the reported
    // name.
    for (const std::string name : {"model.gguf", "model.gguf.part"}) {
      // Written anew for every check, since a mismatch removes the file.
      put_file(dir / name, c.content);
      auto checked = verify_model_download(dir / name, {"https://x", c.digest, c.size});
      // Turns the result into an optional error, so that passing and failing cases share one
      // comparison.
      EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error()), c.error);
      // The file must be there exactly when no error is expected.
      EXPECT_EQ(fs::exists(dir / name), !c.error);
    }
  }
  EXPECT_EQ(verify_model_download(dir / "missing.gguf", {"https://x", abc_sha256, std::nullopt}).error(),
            "disk|No such file or directory");
  // With a size the file's length is looked at first; a missing file must still be a disk error
  // and not a size mismatch.
  EXPECT_EQ(verify_model_download(dir / "missing.gguf", {"https://x", abc_sha256, 3}).error(),
            "disk|No such file or directory");
}

TEST(PartialDownload, continues_only_from_the_address_its_bytes_came_from) {
  TempDir dir;
  // A name without ".part": the record is named after whatever file is given.
  const fs::path partial = dir / "model.gguf";
  put_file(partial, "GGUF");
  const std::string catalogue = "https://huggingface.co/o/r/resolve/main/model.gguf";
  // The digest and the size stay empty because continuing compares addresses only. The two commits
  // differ just in their repeated digit.
  const ModelDownloadPlan first{"https://huggingface.co/o/r/resolve/" + std::string(40, '1') + "/model.gguf", "", {}};
  const ModelDownloadPlan moved{"https://huggingface.co/o/r/resolve/" + std::string(40, '2') + "/model.gguf", "", {}};
  const ModelDownloadPlan as_listed{catalogue, "", {}};

  // Without a record the bytes came from the catalogue's address.
  EXPECT_TRUE(partial_download_continues(partial, catalogue, as_listed));
  // The plan now points to a commit, and bytes from the catalogue's address may belong to another
  // one.
  EXPECT_FALSE(partial_download_continues(partial, catalogue, first));

  remember_partial_download(partial, first);
  EXPECT_TRUE(partial_download_continues(partial, catalogue, first));
  EXPECT_FALSE(partial_download_continues(partial, catalogue, moved));
  // The catalogue's address was accepted above for want of a record; now that one exists, it is
  // refused.
  EXPECT_FALSE(partial_download_continues(partial, catalogue, as_listed));
  // Replaces the first record, so the partial file belongs to the second commit from here on.
  remember_partial_download(partial, moved);
  EXPECT_TRUE(partial_download_continues(partial, catalogue, moved));

  forget_partial_download(partial);
  EXPECT_FALSE(fs::exists(dir / "model.gguf.source"));
  // With the record gone, the rule for files without one applies again.
  EXPECT_TRUE(partial_download_continues(partial, catalogue, as_listed));
}

}  // namespace
}  // namespace tovrinax::models

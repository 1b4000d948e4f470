#include "models/downloader.hpp"

#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "records/failure_kind.hpp"
#include "testing/slowdown.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

namespace tovrinax::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stand_in::ServedFile;
using testing::TempDir;

constexpr std::size_t mib = 1048576;
const std::string file_path = "/files/model.bin";

// The stand-in serves the file on this computer; a case that needs an outside address uses one of
// the names it answers for.
class Downloader : public ::testing::Test {
 protected:
  // The clients are built on this shared channel, so a case that turns the switch later reaches
  // clients that already exist.
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();
  Downloader() {
    server_.point_clients_here();
    mode_->set(true);
    clients_ = net::build_http_client_pair(mode_).value();
  }

  // A case names just the trouble it wants, such as `drop_at`; empty content is filled with the
  // fixture's file, so the digest in `download()` still fits.
  void serve(ServedFile file = {}) {
    if (file.content.empty()) file.content = content_;
    server_.serve_file(file_path, std::move(file));
  }
  // The plan carries the true digest and size, so an unchanged request passes its check. No idle
  // limit and no size limit are set: a case that needs one adds it.
  FileDownload download(ResumeRule resume = ResumeRule::start_over) const {
    return {.plan = {server_.url(file_path), stand_in::sha256_hex(content_), content_.size()}, .file = partial(), .resume = resume};
  }
  fs::path partial() const { return dir_ / "model.bin.part"; }
  // One entry for each GET of the file, in order; a request without a range header gives an empty
  // string.
  std::vector<std::string> ranges() const {
    std::vector<std::string> asked;
    for (const auto& request : server_.requests())
      if (request.method == "GET" && request.path == file_path) asked.push_back(request.header("range"));
    return asked;
  }

  TempDir dir_;
  stand_in::ProviderStandIn server_;
  net::HttpClientPair clients_;
  // At 3 MiB the file stays below the downloader's 8 MiB write buffer, so its bytes reach the disk
  // by a flush and not while they stream in.
  std::string content_ = stand_in::file_content(3 * mib);
};

// The stream is a temporary and closes at the end of the statement, so the bytes can be read back
// by the next one.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }

// Every way a transfer fails comes back as the kind the user is told, and as the text the pages
// read that kind from, with its figures where the kind carries some.
TEST_F(Downloader, each_failure_comes_back_as_its_kind) {
  struct Case {
    std::string name;
    std::function<void(FileDownload&)> arrange;
    DownloadFault fault;
    FailureKind kind;
    std::string figures;
    bool file_left;  // what arrived stays in the partial file
  };
  const std::vector<Case> cases = {
      {"the connection drops", [&](FileDownload&) { serve({.drop_at = mib}); }, DownloadFault::broke_off,
       FailureKind::connection_lost, "", true},
      {"the server goes silent",
       [&](FileDownload& d) {
         serve({.stall_at = mib, .stall_for = 30s});
         // Far below the 30 s of silence, so the idle limit ends the download and not the server
         // going on.
         d.idle = testing::scaled(500ms);
       },
       DownloadFault::idle, FailureKind::connection_lost, "", true},
      {"the file is another one",
       [&](FileDownload& d) {
         serve();
         // As long as a real digest, and the size still fits: the digest itself has to tell the
         // files apart.
         d.plan.digest = std::string(64, 'a');
       },
       DownloadFault::mismatch, FailureKind::digest_mismatch, "", false},
      {"the server refuses it",
       [&](FileDownload&) {
         serve();
         // The status is looked at before the partial file is opened, so no file is left because
         // none was created.
         server_.fail_next("GET", file_path, 1, 403);
       },
       DownloadFault::refused, FailureKind::server_error, "403", false},
      {"the server does not have it", [&](FileDownload& d) { d.plan.fetch_url = server_.url("/files/none.bin"); },
       DownloadFault::refused, FailureKind::server_error, "404", false},
      {"a redirect the program does not follow", [&](FileDownload& d) { d.plan.fetch_url = server_.url("/hops/11"); },
       DownloadFault::not_sent, FailureKind::redirect_refused, "", false},
      {"the switch is offline",
       [&](FileDownload& d) {
         mode_->set(false);
         d.plan.fetch_url = "https://outside.example/model.bin";
       },
       DownloadFault::not_sent, FailureKind::offline, "", false},
      // Every write into the full device fails with ENOSPC, as on a full disk.
      {"the disk is full",
       [&](FileDownload&) {
         serve();
         // The space check asks about the temporary folder, which has room, so the failure comes
         // from the write, here the flush after the last byte.
         fs::create_symlink("/dev/full", partial());
       },
       DownloadFault::not_written, FailureKind::disk_full, "", true},
      {"a folder on the way is missing",
       [&](FileDownload& d) {
         serve();
         d.file = dir_ / "gone" / "model.bin.part";
       },
       DownloadFault::not_opened, FailureKind::folder_missing, "", false},
      {"more than the file may be",
       [&](FileDownload& d) {
         serve();
         // 3 MiB against a limit of 1 MiB: whether the size is caught as announced or while the
         // bytes arrive, the partial file is removed.
         d.most_bytes = mib;
       },
       DownloadFault::oversized,
       FailureKind::file_damaged, std::string(oversized_figures), false},
      {"the room's own look refuses it",
       [&](FileDownload& d) {
         serve();
         d.inspect = [](const fs::path&) {
           return std::optional(DownloadFailure{FailureKind::file_damaged, DownloadFault::rejected, "no model"});
         };
       },
       DownloadFault::rejected, FailureKind::file_damaged, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_log();
    // The offline case leaves the switch off; without this the cases after it would fail as
    // offline too.
    mode_->set(true);
    // Clears what the case before left. For the full disk that is the link, which is removed
    // without touching the device behind it.
    fs::remove(partial());
    FileDownload d = download();
    // Comes after the clean-up and after the request is made, so the case can place its own file
    // and change any field.
    c.arrange(d);
    auto done = download_model_file(clients_, d);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().fault, c.fault) << done.error().detail;
    EXPECT_EQ(done.error().kind, c.kind) << done.error().detail;
    auto text = download_failure_text(InterfaceLanguage::en, done.error());
    auto told = read_failure_text(text);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->kind, c.kind);
    EXPECT_EQ(told->detail, c.figures);
    // Looks at the entry itself without following a link, and at `d.file`, since one case
    // downloads to another path.
    EXPECT_EQ(fs::exists(fs::symlink_status(d.file)), c.file_left);
  }
}

// Bytes an earlier attempt left are continued only where the rule says so, only from the address
// they came from, and not at all once the server refuses the range.
TEST_F(Downloader, kept_bytes_are_continued_where_the_rule_says_so) {
  serve({.drop_at = mib});
  ASSERT_FALSE(download_model_file(clients_, download(ResumeRule::continue_kept)));
  auto kept = fs::file_size(partial());
  ASSERT_GT(kept, 0u);
  EXPECT_TRUE(is_unfinished_download(partial())) << "the address the bytes came from is kept beside them";
  std::vector<DownloadCount> counts;
  auto continued = download(ResumeRule::continue_kept);
  continued.progress = [&](const DownloadCount& count) { counts.push_back(count); };
  auto done = download_model_file(clients_, continued);
  ASSERT_TRUE(done) << done.error().detail;
  EXPECT_EQ(done->continued_from, kept);
  EXPECT_EQ(testing::read_file(partial()), content_);
  EXPECT_FALSE(is_unfinished_download(partial())) << "a complete file has nothing to continue";
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front().done, kept) << "the kept bytes count from the first report";
  EXPECT_EQ(counts.back().done, content_.size());
  // The total counts the kept bytes in: with 1 MiB kept, the server announces 2 MiB for the rest
  // and the report says 3 MiB.
  EXPECT_EQ(counts.back().total, content_.size());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));

  struct Case {
    std::string name;
    ResumeRule rule;
    std::function<void()> arrange;
    std::string range;
  };
  // The first 1 MiB of the 3 MiB file, so these bytes are a true beginning that could be
  // continued.
  const std::string half = content_.substr(0, mib);
  const std::vector<Case> cases = {
      {"written over from the start", ResumeRule::start_over, [] {}, ""},
      {"begun on another address", ResumeRule::continue_kept,
       [&] { put(partial().string() + ".source", "https://elsewhere.example/model.bin"); }, ""},
      {"a server that ignores the range", ResumeRule::continue_kept, [&] { serve({.ignore_range = true}); },
       "bytes=1048576-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_log();
    serve();
    // No address record lies beside these bytes unless the case writes one, as the finished
    // download before dropped its own. Bytes without a record count as coming from the plan's
    // address, so the last case does ask for a range.
    put(partial(), half);
    c.arrange();
    ASSERT_TRUE(download_model_file(clients_, download(c.rule)));
    EXPECT_EQ(ranges(), std::vector<std::string>{c.range});
    // Had the whole body been appended to the kept 1 MiB, the file would be 4 MiB and fail its
    // digest.
    EXPECT_EQ(testing::read_file(partial()), content_) << "no byte of the old file is left in it";
  }

  // Kept bytes the server will not continue (the whole file, or more) go: the next attempt starts over.
  server_.on("GET", file_path, [](const httplib::Request& request, httplib::Response& response) {
    const_cast<httplib::Request&>(request).ranges.clear();  // else the server library answers the range itself
    response.status = 416;
  });
  // Four bytes past the end, 3145732 in all, so the range asked for starts beyond the file.
  put(partial(), content_ + "more");
  auto refused = download_model_file(clients_, download(ResumeRule::continue_kept));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 416) << refused.error().detail;
  // If the file stayed, the next attempt would ask for the same range and be refused again.
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(is_unfinished_download(partial()));
}

TEST_F(Downloader, a_cancel_ends_it_at_once_while_the_server_is_silent_and_keeps_what_arrived) {
  serve({.stall_at = mib, .stall_for = 30s});
  std::stop_source cancel;
  // Written by the download's thread and read by the test's.
  std::atomic<std::uint64_t> arrived = 0;
  auto d = download(ResumeRule::continue_kept);
  d.cancel = cancel.get_token();
  d.progress = [&](const DownloadCount& count) { arrived = count.done; };
  auto running = std::async(std::launch::async, [&] { return download_model_file(clients_, d); });
  // The cancel must wait for the whole first 1 MiB, or the size checked at the end could be
  // smaller.
  ASSERT_TRUE(testing::wait_until([&] { return arrived >= mib; }, testing::scaled(10s)));
  cancel.request_stop();
  // No idle limit is set and the server is silent for 30 s, so an end this early comes from the
  // cancel.
  ASSERT_EQ(running.wait_for(testing::scaled(5s)), std::future_status::ready);
  auto done = running.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().fault, DownloadFault::cancelled);
  EXPECT_EQ(fs::file_size(partial()), mib) << "what arrived is flushed into the file";
}

// A room's own words travel with the kind before them; a text that names the kind already keeps
// its sentence and gets the figures.
TEST(ToldDownloadFailure, puts_the_kind_and_its_figures_before_the_rooms_words) {
  // "hash_mismatch" is not read as the name of this kind, so the whole text stays behind the kind.
  EXPECT_EQ(told_download_failure(FailureKind::digest_mismatch, "hash_mismatch|model.gguf"), "digestMismatch|hash_mismatch|model.gguf");
  EXPECT_EQ(told_download_failure(FailureKind::server_error, "serverError|Refused (HTTP 404).", "404"), "serverError:404|Refused (HTTP 404).");
  // Empty figures do not wipe out those the text already carries.
  EXPECT_EQ(told_download_failure(FailureKind::server_error, "serverError:404|Refused.", ""), "serverError:404|Refused.");
  // The text names another kind than the failure's, so it is kept whole as plain words and the
  // failure's own kind goes first.
  EXPECT_EQ(told_download_failure(FailureKind::disk_full, "connectionLost|Broke off."), "diskFull|connectionLost|Broke off.");
}

}  // namespace
}  // namespace tovrinax::models

#include "sherpa_engine/connection.hpp"

#include "testing/captured_log.hpp"
#include "testing/speech_helper_fixture.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovrinax::sherpa {
namespace {

using testing::HelperFixture;

TEST(HelperRequestLine, members_in_byte_order_at_every_depth_and_compact) {
  Json params = Json::object();
  params["zeta"] = 1;
  params["Alpha"] = Json{{"b", true}, {"a", "x\ny"}};
  params["\xE4\xB8\xAD"] = "中";
  EXPECT_EQ(helper_request_line("r1", "hello", Json::object()), R"({"id":"r1","method":"hello","params":{},"v":1})");
  EXPECT_EQ(helper_request_line("r7", "asr.load", params),
            "{\"id\":\"r7\",\"method\":\"asr.load\",\"params\":{\"Alpha\":{\"a\":\"x\\ny\",\"b\":true},\"zeta\":1,"
            "\"\xE4\xB8\xAD\":\"\xE4\xB8\xAD\"},\"v\":1}");
}

class Channel : public HelperFixture {};

TEST_F(Channel, ids_count_per_process_and_start_again_at_r1_after_a_restart) {
  use_stand_in();
  auto supervisor = manager();
  auto first = supervisor->start_speech_helper();
  ASSERT_TRUE(first) << first.error().message;
  // The hello exchange was r1.
  auto sent = (*first)->send_helper_request("echo", Json{{"n", 2}});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->first, "r2");
  EXPECT_EQ(await_helper_reply(sent->first, sent->second).value(), (Json{{"n", 2}}));
  EXPECT_EQ((*first)->send_helper_request("echo", Json::object())->first, "r3");

  EXPECT_EQ((*first)->call_helper_method("exit", Json{{"code", 1}}).error(), helper_crashed_error());
  auto second = supervisor->start_speech_helper();
  ASSERT_TRUE(second);
  EXPECT_NE(second->get(), first->get());
  EXPECT_EQ((*second)->send_helper_request("echo", Json::object())->first, "r2");
}

TEST_F(Channel, replies_in_another_order_reach_their_own_callers) {
  use_stand_in();
  auto supervisor = manager();
  auto connection = supervisor->start_speech_helper().value();
  // The helper holds the first request's answer until it has answered the second one, so the
  // answers come back in the other order however busy the machine is.
  HelperOutcome slow_outcome;
  std::thread slow([&] { slow_outcome = connection->call_helper_method("held", Json{{"tag", "slow"}}); });
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return connection->pending_helper_requests() == 1; }));
  auto fast_outcome = connection->call_helper_method("release", Json{{"tag", "fast"}});
  slow.join();
  ASSERT_TRUE(fast_outcome);
  ASSERT_TRUE(slow_outcome);
  EXPECT_EQ((*fast_outcome)["tag"], "fast");
  EXPECT_EQ((*slow_outcome)["tag"], "slow");
  EXPECT_EQ(connection->pending_helper_requests(), 0u);
}

// Lines the helper writes on its own decide what each waiting request gets.
TEST_F(Channel, routing_of_odd_lines_and_the_end_of_the_output) {
  tovrinax::testing::CapturedLog log(true);
  use_stand_in();
  auto supervisor = manager();
  auto connection = supervisor->start_speech_helper().value();

  auto r2 = connection->send_helper_request("hang", Json::object()).value();
  auto [progress_in, progress_out] = make_channel<HelperProgress>();
  auto r3 = connection->send_helper_request("hang", Json::object(), std::move(progress_in)).value();
  auto r4 = connection->send_helper_request("hang", Json::object()).value();
  auto r5 = connection->send_helper_request("hang", Json::object()).value();
  ASSERT_EQ(r2.first, "r2");
  ASSERT_EQ(r5.first, "r5");
  auto r6 = connection->send_helper_request("hang", Json::object()).value();

  Json lines = Json::array({
      "this is not JSON",
      R"({"data":{"fraction":1,"stage":"decode"},"event":"progress","id":"r3"})",
      R"({"data":{},"event":"progress","id":"r3"})",
      R"({"data":{"fraction":0.5,"stage":"x"},"event":"progress","id":"r2"})",
      R"({"data":{"fraction":0.5,"stage":"x"},"event":"progress","id":"r99"})",
      R"({"id":"r4","ok":false,"v":1})",
      R"({"id":"r5","ok":true,"v":1})",
      R"({"id":"r2","ok":"true","result":1,"v":1})",
      R"({"id":7,"ok":true,"result":1})",
      R"({"id":"r5","ok":true,"result":"late duplicate"})",
  });
  auto emitted = connection->send_helper_request("emit", Json{{"lines", lines}}).value();

  EXPECT_EQ(await_helper_reply(r4.first, r4.second).error(), (HelperError{"error", "", false}));
  EXPECT_EQ(await_helper_reply(r5.first, r5.second).value(), Json(nullptr));
  auto first = progress_out.recv_for(tovrinax::testing::scaled(std::chrono::seconds(5)));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->stage, "decode");
  EXPECT_EQ(first->fraction, 1.0f);
  auto second = progress_out.recv_for(tovrinax::testing::scaled(std::chrono::seconds(5)));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->stage, "");
  EXPECT_EQ(second->fraction, 0.0f);
  // Replies come in order, so once this one is in, every emitted line has been read.
  EXPECT_TRUE(connection->call_helper_method("echo", Json::object()));
  // r2's reply with "ok" as text was not a reply: r2, r3, r6 and the emit request still wait.
  EXPECT_EQ(connection->pending_helper_requests(), 4u);
  EXPECT_EQ(log.count("DEBUG", "app_lib::sherpa_engine::connection", "kestrune: ignoring non-JSON stdout line"), 1u);

  // The helper ends: every waiting request fails once, the progress channel closes, and a new
  // request fails at once.
  auto exiting = connection->send_helper_request("exit", Json{{"code", 3}});
  ASSERT_TRUE(exiting);
  for (auto* waiting : {&r2, &r3, &r6, &emitted, &*exiting})
    EXPECT_EQ(await_helper_reply(waiting->first, waiting->second).error(), helper_crashed_error());
  EXPECT_FALSE(progress_out.recv_for(std::chrono::seconds(5)));
  EXPECT_TRUE(progress_out.closed());
  EXPECT_FALSE(connection->alive());
  EXPECT_EQ(connection->pending_helper_requests(), 0u);
  auto after = connection->send_helper_request("echo", Json::object());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), helper_crashed_error());
  // Nothing more arrives on the answered requests' channels.
  EXPECT_FALSE(r4.second.try_recv());
}

TEST_F(Channel, a_helper_that_crashes_mid_work_fails_each_waiting_request_exactly_once) {
  use_stand_in("ok", "2");  // the third request after hello ends it
  auto supervisor = manager();
  auto connection = supervisor->start_speech_helper().value();
  auto first = connection->send_helper_request("later", Json{{"ms", 5000}}).value();
  auto second = connection->send_helper_request("hang", Json::object()).value();
  auto third = connection->send_helper_request("echo", Json::object()).value();
  for (auto* request : {&first, &second, &third}) {
    EXPECT_EQ(await_helper_reply(request->first, request->second).error(), helper_crashed_error());
    // The channel closes without a second outcome.
    EXPECT_FALSE(request->second.recv_for(std::chrono::seconds(5)));
    EXPECT_TRUE(request->second.closed());
  }
  // The next request starts a new helper, whose requests are counted afresh.
  EXPECT_EQ(supervisor->request_speech_helper("echo", Json{{"again", 1}}).value(), (Json{{"again", 1}}));
}

TEST_F(Channel, a_caller_that_stopped_waiting_leaves_its_late_reply_to_be_dropped) {
  use_stand_in();
  auto supervisor = manager();
  auto connection = supervisor->start_speech_helper().value();
  auto asked = std::chrono::steady_clock::now();
  bool answered = connection->call_helper_method_within("later", Json{{"ms", 1000}}, std::chrono::milliseconds(50)).has_value();
  auto pending = connection->pending_helper_requests();
  // A busy machine can wake the caller after the answer came; only a look taken in time proves it was left behind.
  if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(1000)) {
    EXPECT_FALSE(answered);
    EXPECT_EQ(pending, 1u);
  }
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return connection->pending_helper_requests() == 0; }));
  EXPECT_EQ(connection->call_helper_method("echo", Json{{"still", "fine"}}).value(), (Json{{"still", "fine"}}));
}

// The helper's input refuses the line (it died), while its output has not been seen to end yet.
class BrokenInput final : public HelperInput {
 public:
  bool write_line(std::string_view) override { return false; }
  void close() override {}
};

TEST(HelperConnectionWrite, a_line_the_helper_cannot_take_ends_the_connection) {
  HelperConnection connection(new_connection_core(), std::make_unique<BrokenInput>());
  ASSERT_TRUE(connection.alive());
  EXPECT_EQ(connection.call_helper_method("echo", Json::object()).error(), helper_crashed_error());
  EXPECT_FALSE(connection.alive());
  EXPECT_EQ(connection.pending_helper_requests(), 0u);
}

}  // namespace
}  // namespace tovrinax::sherpa

#include "summary_service/online_pieces.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tovrinax::summary {
namespace {

database::TranscriptRow row(std::string text, std::optional<std::string> speaker, std::optional<double> start = {},
                            std::optional<double> end = {}, std::optional<double> duration = {}) {
  database::TranscriptRow r;
  r.transcript = std::move(text);
  r.speaker = std::move(speaker);
  r.audio_start_time = start;
  r.audio_end_time = end;
  r.duration = duration;
  return r;
}

TEST(OnlineSummaryPieces, one_online_summary_per_meeting) {
  auto runs = std::make_shared<SummaryInFlight>();
  auto first = claim_summary_in_flight(runs, "m1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(claim_summary_in_flight(runs, "m1"));
  EXPECT_TRUE(claim_summary_in_flight(runs, "M1"));
  EXPECT_TRUE(claim_summary_in_flight(std::make_shared<SummaryInFlight>(), "m1")) << "another App's runs are its own";
  runs->release("never-claimed");
  first.reset();
  EXPECT_TRUE(claim_summary_in_flight(runs, "m1"));
}

TEST(OnlineSummaryPieces, speaker_tags_and_times) {
  auto [segments, table] = tag_online_summary_speakers(
      {row("a", "A", 5, 8), row("b", "B", {}, {}, 2), row(" c ", "A", std::numeric_limits<double>::quiet_NaN(), 20),
       row("d", "C", 30, 25), row("  ", "D"), row("e", "")});
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2], (SpeakerTag{"SPK3", "C"}));
  ASSERT_EQ(segments.size(), 5u);
  EXPECT_EQ(segments[0], (OnlineSummarySegment{"a", "SPK1", 5, 8}));
  EXPECT_EQ(segments[1], (OnlineSummarySegment{"b", "SPK2", 8, 10}));
  EXPECT_EQ(segments[2], (OnlineSummarySegment{"c", "SPK1", 10, 20}));
  EXPECT_EQ(segments[3], (OnlineSummarySegment{"d", "SPK3", 30, 30}));
  EXPECT_EQ(segments[4].speaker, "");

  auto single = tag_online_summary_speakers({row("x", "A", -3, 4), row(" ", "B"), row("y", "A")});
  EXPECT_TRUE(single.second.empty());
  EXPECT_EQ(single.first[0], (OnlineSummarySegment{"x", "", 0, 4}));

  EXPECT_EQ(build_online_summary_segments(segments, table, {{"A", "  Alice "}}),
            "Alice: a\nSpeaker 2: b\nAlice: c\nSpeaker 3: d\ne");
  EXPECT_EQ(build_online_summary_segments(single.first, single.second, {}), "x\ny");
}

TEST(OnlineSummaryPieces, instructions_language_errors_and_addresses) {
  EXPECT_EQ(build_online_summary_instructions(std::nullopt, "  mine  "), "mine");
  EXPECT_EQ(build_online_summary_instructions(Template{.name = "n", .prompt = " p "}, " mine "), "mine\n\np");
  Template sections{.name = "n", .description = "d", .sections = {{"A", "a", "list"}, {"B", "b", "list"}}, .rules = " r "};
  EXPECT_EQ(build_online_summary_instructions(sections, ""), "## A\na\n## B\nb\nr");
  EXPECT_EQ(build_online_summary_instructions(std::nullopt, ""), std::nullopt);
  std::string zh;
  for (int i = 0; i < 4100; ++i) zh += "字";
  EXPECT_EQ(build_online_summary_instructions(std::nullopt, zh)->size(), 12000u);

  EXPECT_EQ(resolve_summary_language_code(std::string(" ZH-TW "), std::nullopt, InterfaceLanguage::english), "zh-tw");
  EXPECT_EQ(resolve_summary_language_code(std::string("zh"), std::nullopt, InterfaceLanguage::traditional_chinese), "zh");
  EXPECT_EQ(resolve_summary_language_code(std::nullopt, std::string("zh"), InterfaceLanguage::traditional_chinese), "zh-tw");
  EXPECT_EQ(resolve_summary_language_code(std::nullopt, std::string("zh"), InterfaceLanguage::english), "zh");
  EXPECT_EQ(resolve_summary_language_code(std::string(" "), std::nullopt, InterfaceLanguage::simplified_chinese), "zh-cn");

  EXPECT_EQ(parse_online_summary_error_code(403, R"({"error":"terms_required"})"), "cloud.terms");
  EXPECT_EQ(parse_online_summary_error_code(410, ""), "cloud.deleted");
  EXPECT_EQ(parse_online_summary_error_code(426, R"({"error":"other"})"), "cloud.update");
  EXPECT_EQ(parse_online_summary_error_code(500, "<html></html>"), "cloud.server");

  EXPECT_EQ(accept_service_url("https://tovrinax.com/upgrade"), "https://tovrinax.com/upgrade");
  EXPECT_EQ(accept_service_url("https://Pay.Tovrinax.com:443/x"), "https://pay.tovrinax.com/x");
  EXPECT_FALSE(accept_service_url("http://tovrinax.com/x"));
  EXPECT_FALSE(accept_service_url("https://user:pw@tovrinax.com/x"));
  EXPECT_FALSE(accept_service_url("https://tovrinax.com:8443/x"));
  EXPECT_FALSE(accept_service_url("https://eviltovrinax.com/x"));
}

}  // namespace
}  // namespace tovrinax::summary

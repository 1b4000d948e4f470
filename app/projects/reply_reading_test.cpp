#include "projects/project_merge.hpp"
#include "projects/project_prompt.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

namespace tovrinax::projects {
namespace {

TEST(ExtractLlmJson, finds_and_repairs_the_first_object) {
  struct Case {
    const char* reply;
    std::optional<std::string> json;
  } cases[] = {
      {"<think>{\"no\":1}</think>\n```json\n{\"a\": 1}\n```", "{\"a\": 1}"},
      {"{\"a\":1} <think>unclosed", "{\"a\":1}"},
      {"<think>{\"a\":1}", std::nullopt},
      {"{\"a\":1}{\"b\":2}", "{\"a\":1}"},
      {"{\"a\": [1, 2,], \"b\": 3, }", "{\"a\": [1, 2], \"b\": 3}"},
      {"{\u201Ca\u201D: \u201Csay \"hi\"\u201D}", "{\"a\": \"say \\\"hi\\\"\"}"},
      {"{\"a\": \"line\nnext\ttab\r\"}", "{\"a\": \"line\\nnext\\ttab\"}"},
      {"{\"new\": [{\"text\": \"cut off", "{\"new\": [{\"text\": \"cut off\"}]}"},
      {"{\"new\": [{\"kind\": \"todo\", \"te", "{\"new\": [{\"kind\": \"todo\"}]}"},
      {"{\"a\": \"end\\", "{\"a\": \"end\"}"},
      {"no object here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_llm_json(c.reply), c.json) << c.reply;
}

TEST(ParseItemKind, takes_the_first_group_whose_word_occurs) {
  struct Case {
    const char* word;
    std::optional<ItemKind> kind;
  } cases[] = {{"To-Do", ItemKind::todo},       {"undecided", ItemKind::decision},
               {"action decision", ItemKind::decision}, {"risk note", ItemKind::issue},
               {"  ", std::nullopt},            {"風險", ItemKind::issue}};
  for (const auto& c : cases) EXPECT_EQ(parse_item_kind(c.word), c.kind) << c.word;
  EXPECT_EQ(normalize_item_text("Launch: March 3!"), normalize_item_text("launch march 3"));
}

TEST(SummarySections, split_number_and_render_within_the_budget) {
  auto sections = split_summary_sections("intro\n## A\n## B\ntext\n### **Budget**\nmoney\n####### not\n#x\n");
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].title, "");
  EXPECT_EQ(sections[0].body, "intro");
  EXPECT_EQ(sections[1].title, "B");
  EXPECT_EQ(sections[2].title, "Budget");
  EXPECT_EQ(sections[2].body, "money\n####### not\n#x");
  EXPECT_EQ(render_sections_for_prompt(sections, 8000), "[S1]\nintro\n\n[S2] B\ntext\n\n[S3] Budget\nmoney\n####### not\n#x\n\n");
  std::vector<SummarySection> long_one = {{"T", std::string(500, 'x'), 1}, {"U", "later", 2}};
  EXPECT_EQ(render_sections_for_prompt(long_one, 300), "[S1] T\n" + std::string(293, 'x') + "…（以下省略）\n");
  EXPECT_EQ(render_sections_for_prompt(long_one, 150), "…（以下省略）\n");
}

TEST(SectionReferences, resolve_labels_numbers_and_titles) {
  std::vector<SummarySection> sections = {{"Plan 3", "a", 1}, {"Budget", "b", 2}, {"Risks", "c", 3}};
  struct Case {
    Json ref;
    std::optional<std::size_t> index;
  } cases[] = {{"s3", 3},          {"[S3]", 3},          {"S3 Risks", 3},      {3, 3},      {"3", 3},
               {"[3]", 1},         {0, std::nullopt},    {-1, std::nullopt},   {2.5, std::nullopt},
               {"S0", std::nullopt}, {"Budget", 2},       {"S9", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(resolve_section_ref(c.ref, sections), c.index) << c.ref.dump();
}

Item make_item(std::string id, ItemKind kind, ItemStatus status, std::string text) {
  return Item{.id = std::move(id), .kind = kind, .text = std::move(text), .status = status, .origin_meeting_id = "m1"};
}

class Merge : public ::testing::Test {
 protected:
  std::vector<Item> items = {make_item("i1", ItemKind::todo, ItemStatus::open, "Send the deck"),
                             make_item("i2", ItemKind::issue, ItemStatus::resolved, "Server is slow"),
                             make_item("i3", ItemKind::decision, ItemStatus::noted, "Launch in March")};
  std::vector<SummarySection> sections = split_summary_sections("# Plan\nwe plan\n# Risks\nmany");
  MergeMeeting meeting{"m2", "Weekly", "2026-02-01T10:00:00+00:00"};
};

TEST_F(Merge, reads_a_lenient_reply_with_its_warnings) {
  auto reply = parse_project_reply(
      "Here you go:\n```json\n{\"changes\": [{\"id\": 1, \"status\": \"done\"}, {\"id\": \"[i1]\", \"action\": "
      "\"still open\"}, {\"id\": \"i99\", \"action\": \"done\"}, {\"action\": \"done\"}, {\"id\": \"i3\", \"action\": "
      "\"??\"}, \"x\", {\"id\": \"I2\", \"action\": \"reopened\", \"quote\": \"slow again\"}],\n \"新增\": [{\"類型\": "
      "\"action item\", \"內容\": \"Book a room\", \"段落\": \"S2\"}, \"book a room!\", {\"text\": \" \"}, {\"text\": "
      "\"...\"}, {\"text\": \"launch in march\"}, \"A fact\",]}\n```",
      items, sections);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // Kept as message keys, read in the language in force when shown.
  std::vector<std::string> warnings;
  for (const auto& warning : reply->warnings) warnings.push_back(render_stored_message(UiLanguage::zh_tw, warning));
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"模型回傳的 JSON 格式有誤，已自動修正", "略過不存在的事項 id「i99」",
                                      "略過一筆沒有 id 的更新", "略過動作不明的更新（i3）", "略過一筆空白的新增事項"}));
  ASSERT_EQ(reply->updates.size(), 3u);
  EXPECT_EQ(reply->updates[0].item_id, "i1");
  EXPECT_EQ(reply->updates[0].action, UpdateAction::resolved);
  EXPECT_EQ(reply->updates[1].action, UpdateAction::reopened);
  EXPECT_EQ(reply->updates[2].item_id, "i3");  // a new item that repeats an existing one
  EXPECT_EQ(reply->updates[2].action, UpdateAction::continued);
  ASSERT_EQ(reply->added.size(), 2u);
  EXPECT_EQ(reply->added[0].kind, ItemKind::todo);
  EXPECT_EQ(reply->added[0].section_index, 2u);
  EXPECT_EQ(reply->added[1].kind, ItemKind::info);
  EXPECT_EQ(render_stored_message(UiLanguage::zh_tw, parse_project_reply("nothing", items, sections).error()), "模型沒有回傳 JSON");
  EXPECT_EQ(render_stored_message(UiLanguage::en, reply->warnings[1]), "An update of the unknown item id “i99” was skipped");
  EXPECT_EQ(parse_project_reply("{\"a\":1}", items, sections)->warnings.size(), 0u);
}

TEST_F(Merge, applies_a_reply_and_gives_earlier_ids_back_on_recomputation) {
  auto reply = parse_project_reply(
      R"({"updates":[{"id":"i1","action":"resolved","section":"S1"},{"id":"i2","action":"reopen"},)"
      R"({"id":"i3","action":"changed","text":"Launch in April"}],"new":[{"kind":"todo","text":"Hire a tester","quote":"hire"}]})",
      items, sections);
  ASSERT_TRUE(reply.has_value());
  Item earlier = make_item("i7", ItemKind::todo, ItemStatus::open, "Hire a tester!");
  earlier.origin_meeting_id = "m2";
  auto allocator = build_item_id_allocator(9, {earlier}, items);
  auto merged = apply_project_reply(items, *reply, meeting, sections, allocator);
  ASSERT_EQ(merged.items.size(), 4u);
  EXPECT_EQ(merged.items[0].status, ItemStatus::resolved);
  EXPECT_EQ(merged.items[0].resolved_meeting_id, "m2");
  EXPECT_EQ(merged.items[0].sources.at(0).section, "Plan");
  EXPECT_EQ(merged.items[1].status, ItemStatus::open);
  EXPECT_EQ(merged.items[2].text, "Launch in April");
  EXPECT_EQ(merged.items[2].history.at(0).before, "Launch in March");
  EXPECT_EQ(merged.items[3].id, "i7");
  EXPECT_EQ(merged.update.added, std::vector<std::string>{"i7"});
  EXPECT_EQ(merged.update.resolved, std::vector<std::string>{"i1"});
  EXPECT_EQ(merged.update.follow_up, (std::vector<std::string>{"i2", "i7"}));
  ASSERT_EQ(merged.update.changed.size(), 2u);
  EXPECT_EQ(render_stored_message(UiLanguage::zh_tw, merged.update.changed[0].before), "已解決");
  EXPECT_EQ(assign_item_id(allocator, "m2", "Something else"), "i9");
  EXPECT_EQ(allocator.next_seq, 10u);
}

TEST_F(Merge, takes_the_answer_forms_examples_written_back_for_nothing) {
  // The form the user text shows, written back whole as a small model does, beside what the
  // meeting said: the example item is no item, the example update (of "i3", an id the list has)
  // changes nothing, and the example quote and wording are no quote and no wording.
  ProjectMeetingSummary summary{.id = "m2", .title = "Weekly", .created_at = "2026-02-01T10:00:00+00:00"};
  const auto prompt = build_project_update_prompt(items, summary, sections);
  const auto from = prompt.find("輸出 JSON：\n") + std::string_view("輸出 JSON：\n").size();
  const auto form = Json::parse(prompt.substr(from, prompt.find("\n規則：") - from));
  ASSERT_EQ(form["new"].size(), 1u);
  auto written_back = form;
  written_back["new"].push_back({{"kind", "todo"}, {"text", "Book a room"}, {"quote", form["new"][0]["quote"]}});
  written_back["updates"].push_back(
      {{"id", "i3"}, {"action", "changed"}, {"text", form["updates"][0]["text"]}, {"quote", "Launch stays"}});
  written_back["updates"].push_back({{"id", "i1"}, {"action", "done"}, {"quote", form["updates"][0]["quote"]}});

  auto reply = parse_project_reply(written_back.dump(), items, sections);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->warnings.empty());
  ASSERT_EQ(reply->added.size(), 1u);
  EXPECT_EQ(reply->added[0].text, "Book a room");
  EXPECT_EQ(reply->added[0].quote, std::nullopt);
  ASSERT_EQ(reply->updates.size(), 2u);
  EXPECT_EQ(reply->updates[0].item_id, "i3");
  EXPECT_EQ(reply->updates[0].action, UpdateAction::continued) << "the example wording changes no wording";
  EXPECT_EQ(reply->updates[0].new_text, std::nullopt);
  EXPECT_EQ(reply->updates[0].quote, "Launch stays");
  EXPECT_EQ(reply->updates[1].item_id, "i1");
  EXPECT_EQ(reply->updates[1].action, UpdateAction::resolved);
  EXPECT_EQ(reply->updates[1].quote, std::nullopt);

  // The form alone answered nothing, which is not said by an empty reply that the model means.
  auto bare = parse_project_reply(form.dump(), items, sections);
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(render_stored_message(UiLanguage::en, bare.error()),
            "The model wrote the answer form’s examples back instead of anything from the meeting; choose a larger "
            "model in Settings");
  auto nothing = parse_project_reply(R"({"new":[],"updates":[]})", items, sections);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->added.empty() && nothing->updates.empty());

  // The same words in a reply of the model's own are its own.
  auto own = parse_project_reply(R"({"new":[{"kind":"info","text":"一句話描述 of the release"}],)"
                                 R"("updates":[{"id":"i1","action":"resolved|changed"}]})",
                                 items, sections);
  ASSERT_TRUE(own.has_value());
  ASSERT_EQ(own->added.size(), 1u);
  ASSERT_EQ(own->updates.size(), 1u);
  EXPECT_EQ(own->updates[0].action, UpdateAction::resolved);
}

TEST(ProjectPrompt, lists_items_then_the_meeting_then_the_task) {
  ProjectMeetingSummary meeting{.id = "m1", .title = "Kickoff", .created_at = "not a date at all"};
  auto empty = build_project_update_prompt({}, meeting, split_summary_sections("# A\nbody"));
  EXPECT_TRUE(empty.starts_with("## 專案目前的事項清單（上一版）\n（還沒有任何事項，這是專案的第一場會議）\n\n## 最新會議摘要：Kickoff（not a date）\n[S1] A\nbody\n\n\n## 任務\n"));
  EXPECT_TRUE(empty.ends_with("- 沒有就給空陣列。只輸出 JSON。\n"));
  std::vector<Item> items;
  for (int i = 0; i < 30; ++i) items.push_back(make_item("o" + std::to_string(i), ItemKind::todo, ItemStatus::open, "x"));
  for (int i = 0; i < 60; ++i) items.push_back(make_item("n" + std::to_string(i), ItemKind::info, ItemStatus::noted, "x"));
  for (int i = 0; i < 40; ++i) items.push_back(make_item("r" + std::to_string(i), ItemKind::todo, ItemStatus::resolved, "x"));
  auto chosen = select_items_for_prompt(items);
  ASSERT_EQ(chosen.size(), 80u);
  EXPECT_EQ(chosen[30]->id, "n27");
  EXPECT_EQ(chosen[63]->id, "r23");
  EXPECT_EQ(build_project_retry_prompt("P", "模型沒有回傳 JSON"), "P\n\n（上一次的輸出無法使用：模型沒有回傳 JSON。請重新輸出，只能有一個 JSON 物件。）");
}

}  // namespace
}  // namespace tovrinax::projects

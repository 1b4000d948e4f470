/*
 * Checks the parts of the translator that work without a running App or a model: language choice,
 * settings, queue, saved records, caption lines, reply cleaning, prompts and window placement.
 * Several tests walk a table of inputs and expected results and print the input that failed. The
 * queue gets the current time as an argument, so ages such as 91 s are exact and nothing has to
 * sleep. The settings file and saved record tests write to temporary folders named after the
 * process id and remove them at the end.
 */
#include "translator/language.hpp"
#include "translator/prompt.hpp"
#include "translator/queue.hpp"
#include "translator/settings.hpp"
#include "translator/translator.hpp"

#include "platform/desktop/windows.hpp"
#include "saved_translations/saved.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <fstream>

namespace tovrinax::translator {
namespace {

TEST(TranslatorLanguages, codes_parse_exactly_after_trimming) {
  // parsed holds the code the language reports, which can differ from the one given: "zh" and
  // "zh-Hant" both come out as "zh-TW". nullopt is a refusal: matching is case-sensitive, so "JA"
  // fails, and "auto" is a setting, not a language.
  struct Case {
    std::string_view code;
    std::optional<std::string_view> parsed;
  } cases[] = {{" ja ", "ja"},      {"zh", "zh-TW"},        {"zh-Hant", "zh-TW"}, {"zh-TW", "zh-TW"},
               {"zh-Hans", "zh-CN"}, {"zh-CN", "zh-CN"},     {"yue", "yue"},       {"JA", std::nullopt},
               {"zh-tw", std::nullopt}, {"auto", std::nullopt}, {"en-US", std::nullopt}};
  for (const auto& c : cases) {
    auto parsed = parse_translation_language(c.code);
    // ASSERT leaves the test on a mismatch, and the check below skips refused codes, so parsed is
    // not read while empty.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.code;
    if (parsed) {
      EXPECT_EQ(language_code(*parsed), *c.parsed) << c.code;
    }
  }
  // This name is wording for the model: the prompt test below looks for the same text in the
  // Cantonese prompt.
  EXPECT_EQ(language_name(*parse_translation_language("yue")), "Cantonese (粵語, written in Traditional Chinese characters)");
  EXPECT_EQ(language_name(*parse_translation_language("tl")), "Filipino");
}

TEST(TranslatorLanguages, the_script_and_language_of_a_text_decide_whether_and_where_it_goes) {
  // A single character does not decide the script: 2 Han characters beside 10 Latin letters leave
  // the text at other_letters, while 1 beside 2 makes it Chinese. Kana together with Han
  // characters reads as Japanese, and digits with punctuation count as no letters.
  struct Script {
    std::string_view text;
    TextScript script;
  } scripts[] = {{"", TextScript::no_letters},          {"12, 34 !?", TextScript::no_letters},
                 {"會議 hello world", TextScript::other_letters}, {"會ab", TextScript::chinese},
                 {"あいうえお会議", TextScript::japanese}, {"안녕하세요ab", TextScript::korean},
                 {"Guten Tag, wie geht's?", TextScript::other_letters}};
  for (const auto& c : scripts) EXPECT_EQ(classify_text_script(c.text), c.script) << c.text;

  // code is the language to translate into, and nullopt means the line stays as said. Under "auto"
  // the target follows the interface language, with "pt-BR" becoming "pt". A Chinese line under a
  // Chinese interface goes into English instead: "大家早安" with "zh-TW" gives "en".
  struct Target {
    std::string_view text, target, interface_language;
    std::optional<std::string_view> code;
  } targets[] = {{"Good morning everyone", "auto", "zh-TW", "zh-TW"},
                 {"Good morning everyone", "auto", "zh-CN", "zh-CN"},
                 {"Good morning everyone", " auto", "zh-CN", "zh-CN"},
                 // A line already in the interface language stays as it is; one in another language
                 // written in the same letters goes into it.
                 {"Good morning everyone", "auto", "en", std::nullopt},
                 {"Guten Morgen zusammen", "auto", "de", std::nullopt},
                 {"O orçamento aprovado é de R$ 12.500,00 até sexta-feira, 15/01.", "auto", "pt-BR", std::nullopt},
                 {"We need to review the Salesforce contract before the launch.", "auto", "pt-BR", "pt"},
                 {"Vamos marcar a próxima reunião para terça-feira às 14h30.", "auto", "en", "en"},
                 // A short line in which no language is found is taken to be in it, not read as English.
                 {"Comparto mi pantalla", "auto", "es", std::nullopt},
                 {"Muy bien, gracias", "auto", "es", std::nullopt},
                 {"Good morning everyone", "auto", "ja", "ja"},
                 {"大家早安", "auto", "zh-TW", "en"},
                 {"大家早安", "auto", "en", "en"},
                 {"大家早安", "auto", "de", "de"},
                 {"大家早安", "auto", "pt-BR", "pt"},
                 {"おはようございます", "auto", "ja", std::nullopt},
                 // Into English: a line in English stays, a Portuguese or French one is translated,
                 // and one too short to tell (a name, a word) is taken to be English, as it is written so.
                 {"Good morning everyone, thank you for joining.", "en", "pt-BR", std::nullopt},
                 {"Perfeito. A Mariana vai enviar o relatório financeiro até sexta-feira.", "en", "pt-BR", "en"},
                 {"Bonjour à tous, merci d'être venus à la réunion.", "en", "zh-TW", "en"},
                 {"Salesforce", "en", "pt-BR", std::nullopt},
                 {"大家早安", "zh-CN", "en", "zh-CN"},
                 {"大家早安", "zh-TW", "en", std::nullopt},
                 {"我们今天讨论这个季度的预算和下周五之前要完成的报告，请大家准时参加。", "zh-TW", "en", std::nullopt},
                 {"今日は今四半期の予算と金曜日までに終わらせる報告書について話し合います。", "ja", "en", std::nullopt},
                 {"12345", "fr", "en", std::nullopt},
                 {"Good morning", "ja", "en", "ja"}};
  // With a chosen target the two written forms of Chinese are not treated alike: "大家早安" is sent
  // into "zh-CN" but stays for "zh-TW", and so does the line written in Simplified characters.
  for (const auto& c : targets) {
    auto language = translation_target_for_text(c.text, c.target, c.interface_language);
    ASSERT_EQ(language.has_value(), c.code.has_value()) << c.text << " / " << c.target << " / " << c.interface_language;
    if (language) {
      EXPECT_EQ(language_code(*language), *c.code);
    }
  }
}

// The process id in the folder name keeps test processes running side by side from sharing a
// settings file.
class TranslatorSettingsFile : public ::testing::Test {
 protected:
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 fmt::format("translator-settings-{}", ::getpid());
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }
  TranslatorSettings load(std::string_view text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Opening truncates, so a second load in the same test sees its own
    // text alone.
    std::ofstream(folder / translator_settings_file) << text;
    return load_translator_settings(folder);
  }
};

TEST_F(TranslatorSettingsFile, loading_upgrades_old_files_and_always_starts_on_the_summary_model) {
  // Without "defaultsRev" the record counts as revision 0, so "zh-TW" becomes "auto"; the same
  // target with revision 1 is kept below. The stored provider and model are replaced in any case,
  // while enabled survives.
  auto old = load(R"({"enabled": true, "target": "zh-TW", "provider": "ollama", "model": "qwen3"})");
  EXPECT_TRUE(old.enabled);
  EXPECT_EQ(old.target, "auto");
  EXPECT_EQ(old.defaults_rev, 1u);
  EXPECT_EQ(old.provider, "summary");
  EXPECT_EQ(old.model, "");
  EXPECT_EQ(load(R"({"target": "zh-TW", "defaultsRev": 1})").target, "zh-TW");
  // Positional arrays, clamping, and records that do not read.
  auto array = load(R"([true, "ja", "summary", "", 5, 1.7, false])");
  // The array gives seven of the ten fields by position, and the rest take their defaults. 5 is
  // raised to 12 and 1.7 lowered to 1.0; the missing revision triggers the upgrade, which leaves
  // "ja" alone.
  EXPECT_EQ(array.target, "ja");
  EXPECT_EQ(array.font_size, 12u);
  EXPECT_EQ(array.opacity, 1.0f);
  EXPECT_FALSE(array.show_original);
  // One field of the wrong type discards the whole record: enabled is true in the text, yet the
  // result equals the defaults, where it is false. Broken JSON and a repeated key end the same
  // way.
  EXPECT_EQ(load(R"({"fontSize": "26", "enabled": true})"), TranslatorSettings{});
  EXPECT_EQ(load("not json"), TranslatorSettings{});
  EXPECT_EQ(load(R"({"enabled": true, "enabled": false})"), TranslatorSettings{});
  // 1e39 is beyond the largest float, about 3.4e38, and ends as 0.75, not as the upper limit 1.
  EXPECT_EQ(load(R"({"opacity": 1e39, "fontSize": 100})").opacity, 0.75f);
  EXPECT_EQ(load(R"({"opacity": -0.2, "fontSize": 100})").font_size, 72u);
  // The bounds may be an array inside an object, and y may be negative, as on a screen above the
  // primary one.
  auto bounds = load(R"({"bounds": [10, -20, 800, 200], "unknown": 1})").bounds;
  ASSERT_TRUE(bounds);
  EXPECT_EQ(*bounds, (CaptionBounds{10, -20, 800, 200}));
}

TEST(TranslatorSettingsText, the_file_keeps_the_key_order_and_reads_back) {
  TranslatorSettings settings;
  // Set so that the optional field takes part in the round trip and in the key order check.
  settings.bounds = CaptionBounds{1, 2, 300, 400};
  auto text = translator_settings_text(settings);
  // Index 4 follows from the layout: the brace at 0, the line feed at 1 and two spaces at 2 and 3.
  EXPECT_EQ(text.find("\"enabled\""), 4u);
  EXPECT_LT(text.find("\"bounds\""), text.find("\"defaultsRev\""));
  EXPECT_EQ(read_translator_settings_text(text).value(), settings);
}

// The id also sets the audio times, from id to id + 1, so a batch ending with id 3 has an
// audio_end of 4. The default speaker and language let segments merge unless a test changes them.
QueuedSegment segment(std::uint64_t id, std::string text, Clock::time_point at,
                      std::optional<std::string> speaker = "mic", TranslationLanguage language = zh_tw_language) {
  return QueuedSegment{std::move(text), std::move(speaker), at, id, double(id), double(id) + 1, language};
}

TEST(TranslatorQueue, batches_join_one_speaker_and_language_within_the_limits) {
  auto now = Clock::now();
  TranslationQueue queue;
  // Four segments that could merge meet a limit of three for a head that has not waited: 1 to 3
  // form the batch and 4 stays queued.
  for (std::uint64_t id = 1; id <= 4; ++id) (void)queue_push(queue, segment(id, "hello", now));
  auto [dropped, batch] = take_batch(queue, now);
  EXPECT_TRUE(dropped.empty());
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->ids, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(batch->text, "hello hello hello");
  EXPECT_EQ(batch->audio_end, 4);
  EXPECT_EQ(queue.segments.size(), 1u);

  // Another speaker, no speaker, or another language starts a new batch.
  TranslationQueue mixed;
  (void)queue_push(mixed, segment(1, "a", now));
  (void)queue_push(mixed, segment(2, "b", now, std::nullopt));
  (void)queue_push(mixed, segment(3, "c", now, std::nullopt, ja_language));
  // Each take yields one segment: 1 and 2 differ in speaker, while 2 and 3 both have none and
  // differ in language.
  for (std::uint64_t id = 1; id <= 3; ++id) EXPECT_EQ(take_batch(mixed, now).second->ids.size(), 1u);

  // A head that waited over 15 s lets eight segments merge; one over 90 s is dropped.
  TranslationQueue lagging;
  (void)queue_push(lagging, segment(1, "old", now - std::chrono::seconds(91)));
  (void)queue_push(lagging, segment(2, "still", now - std::chrono::seconds(90)));
  // At 91 s the first segment is dropped, while exactly 90 s is still kept. That leaves ids 2 to
  // 11, ten candidates, and the age of head 2 raises the limit to eight, so 2 to 9 merge.
  for (std::uint64_t id = 3; id <= 11; ++id) (void)queue_push(lagging, segment(id, "x", now - std::chrono::seconds(16)));
  auto [stale, caught_up] = take_batch(lagging, now);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].sequence_id, 1u);
  EXPECT_EQ(caught_up->ids.size(), 8u);

  // The character limit counts characters, the joining space included.
  TranslationQueue long_texts;
  (void)queue_push(long_texts, segment(1, std::string(200, 'a'), now));
  (void)queue_push(long_texts, segment(2, std::string(159, 'b'), now));
  (void)queue_push(long_texts, segment(3, "c", now));
  // 200 + 1 + 159 makes 360 characters and fits; another space and "c" would make 362. A third
  // segment is still within the count limit of three, so it is the length that keeps it out.
  EXPECT_EQ(take_batch(long_texts, now).second->ids.size(), 2u);
  EXPECT_EQ(take_batch(long_texts, now).second->ids, (std::vector<std::uint64_t>{3}));
}

TEST(TranslatorQueue, a_full_queue_pushes_out_its_oldest_segment) {
  auto now = Clock::now();
  TranslationQueue queue;
  // The queue holds 32 segments. The one returned by the 33rd push matters to
  // queue_live_translation, which closes its caption as "skipped".
  for (std::uint64_t id = 1; id <= 32; ++id) EXPECT_FALSE(queue_push(queue, segment(id, "t", now)));
  auto out = queue_push(queue, segment(33, "t", now));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->sequence_id, 1u);
  EXPECT_EQ(queue.segments.size(), 32u);
}

TEST(TranslatorQueue, texts_join_without_a_space_at_a_cjk_seam) {
  EXPECT_EQ(join_segment_texts("hello", "world"), "hello world");
  EXPECT_EQ(join_segment_texts("你好", "世界"), "你好世界");
  // Korean puts spaces between its words, as the captions must.
  EXPECT_EQ(join_segment_texts("안녕하세요", "반갑습니다"), "안녕하세요 반갑습니다");
  // CJK on one side of the seam is enough to drop the space, and the full stop "。" counts as CJK
  // even after a Latin word. An empty left side adds no leading space.
  EXPECT_EQ(join_segment_texts("你好", "world"), "你好world");
  EXPECT_EQ(join_segment_texts("done。", "Next"), "done。Next");
  EXPECT_EQ(join_segment_texts("", "b"), "b");
}

// A meeting's saved translations after a crash or a full disk cut their last line: the next line
// appended is read back whole, as is every whole line before it.
TEST(TranslatorSavedRecords, a_line_appended_after_a_cut_one_is_read_back) {
  auto folder = std::filesystem::temp_directory_path() / fmt::format("translator-saved-{}", ::getpid());
  std::filesystem::create_directories(folder);
  struct Case {
    const char* name;
    // nullopt means there is no file at all, while an empty string creates an empty one.
    std::optional<std::string> before;
    // The translations expected back in file order; a record that was cut short does not appear.
    std::vector<std::string> read;
  };
  const std::string kept = R"({"translation":"kept"})";
  const std::vector<Case> cases = {
      {"no file yet", std::nullopt, {"new"}},
      {"an empty file", "", {"new"}},
      {"whole lines", kept + "\n", {"kept", "new"}},
      {"a last line cut short", kept + "\n" + R"({"translation":"cu)", {"kept", "new"}},
      {"a last line without its line feed", kept, {"kept", "new"}},
  };
  for (const auto& c : cases) {
    auto file = folder / "translations.jsonl";
    std::filesystem::remove(file);
    if (c.before) std::ofstream(file, std::ios::binary) << *c.before;
    // The record is passed without a line feed, and append_saved_record ends the line itself.
    // After a cut line it also has to begin a new one, or the new record would be glued to the
    // remains and be unreadable with them.
    ASSERT_TRUE(append_saved_record(file, R"({"translation":"new"})")) << c.name;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> read;
    for (const auto& record : saved_translations::read_saved_records(text)) read.push_back(record.translation);
    EXPECT_EQ(read, c.read) << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with("{\"translation\":\"new\"}\n")) << c.name;
  }
  std::filesystem::remove_all(folder);
}

TEST(TranslatorCaptions, a_batch_line_takes_the_place_of_its_pending_lines) {
  std::vector<CaptionLine> lines;
  for (std::uint64_t id = 1; id <= 4; ++id)
    merge_caption_line(lines, CaptionLine{.ids = {id}, .source = "s", .status = "pending"}, 5000);
  // The line for 1 to 3 takes the position of the three it replaces, ahead of 4, so four lines
  // become two and the spoken order is kept.
  merge_caption_line(lines, CaptionLine{.ids = {1, 2, 3}, .source = "s", .translation = "t", .status = "done"}, 5000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, "done");
  EXPECT_EQ(lines[1].ids, (std::vector<std::uint64_t>{4}));
  // With a limit of 2, the third line pushes out the oldest, the batch of 1 to 3, and 4 moves to
  // the front.
  merge_caption_line(lines, CaptionLine{.ids = {5}}, 2);
  EXPECT_EQ(lines.front().ids, (std::vector<std::uint64_t>{4}));
  // Unset optional fields keep their key and are written as null, so a reader of the event finds
  // the same keys whether or not they are set.
  auto json = to_json_value(lines.back());
  EXPECT_EQ(json.dump(),
            R"({"ids":[5],"source":"","translation":null,"status":"","target":null,"speakerKey":null,"audioStart":0.0})");
}

TEST(TranslatorReplies, answers_are_cleaned_of_reasoning_labels_and_quotes) {
  // An unclosed "<think>" leaves nothing. Labels are matched by case, so "TRANSLATION:" stays.
  // Outer quotes stay when the same mark also occurs inside, as around He said "hi", and so does a
  // lone quote mark.
  struct Case {
    std::string_view answer, cleaned;
  } cases[] = {
      {"<think>hmm</think>  Translation: 「早安」", "早安"},
      {"<think>still thinking", ""},
      {"\"He said \"hi\"\"", "\"He said \"hi\"\""},
      {"'a'", "a"},
      {"'", "'"},
      {"line one\n\n   line two", "line one line two"},
      {"TRANSLATION: x", "TRANSLATION: x"},
      {"譯文：  “你好”", "你好"},
      // A model prompted in a chat format it writes as text, or going on into the next turns.
      {"早安，各位。<|im_end|>\n<|im_start|>user\nGood morning", "早安，各位。"},
      {"<|im_start|>assistant\n早安，各位。<|im_end|>", "早安，各位。"},
      {"<start_of_turn>model\nBonjour à tous.<end_of_turn>\n<start_of_turn>user", "Bonjour à tous."},
      {"<|start_header_id|>assistant<|end_header_id|>\n\nGuten Morgen.<|eot_id|>", "Guten Morgen."},
      {"<think>x</think><|im_start|>assistant\nTranslation: 「早安」<|im_end|>", "早安"},
      {"Das Modell<|im_end|>", "Das Modell"},
      {"<|im_end|>", ""},
      {"<|im_start|>model railway<|im_end|>", "model railway"},
      // A small model writing back the sentence before, which the prompt gave it as context.
      {"<previous>アメリカのレッスンは続きです。</previous>", ""},
      {"<previous>Thanks for having me.</previous>.", ""},
      {"<previous>Thanks for having me.</previous> 我想從發佈時程開始。", "我想從發佈時程開始。"},
      {"我想從發佈時程開始。</previous>", "我想從發佈時程開始。"},
      {"早安 <previous>Thanks", "早安"},
      {"<previous>One hundred.</previous> 100。", "100。"},
      {"<previous>2027</previous>２０２７", "２０２７"},
      {"。", "。"},
      // Markdown around the whole answer.
      {"**早安，各位。**", "早安，各位。"},
      {"```\n早安，各位。\n```", "早安，各位。"},
      {"```text\nGuten Morgen.\n```", "Guten Morgen."},
      {"```早安```", "早安"},
      {"**早安**，各位**好**", "**早安**，各位**好**"},
      // A small model looping over one sentence to its token limit.
      {"お願いします。ありがとうございました。ありがとうございました。ありがとうございました。ありがと",
       "お願いします。ありがとうございました。"},
      {"We agree. We agree.  We agree. We ag", "We agree."},
      {"Yes. No. Yes.", "Yes. No. Yes."},
      // Twice is the speaker's own, unless the limit cut a third copy off.
      {"Thank you. Thank you.", "Thank you. Thank you."},
      {"ありがとう。ありがとう。", "ありがとう。ありがとう。"},
      {"No. No. No. No.", "No."},
      {"Okay. Okay. Oka", "Okay."},
      {"Bonjour. Bonjour à tous", "Bonjour. Bonjour à tous"},
      {"Wait... what?", "Wait... what?"},
      // Angle brackets and bars of the speech itself are no markers.
      {"a <| b |> c", "a <| b |> c"},
      {"x < y > z", "x < y > z"},
  };
  // Three copies of a sentence in a row shrink to one, and so do two followed by the start of a
  // third, like "Okay. Okay. Oka". Repeats that are not adjacent stay. CaptionStream cleans the
  // answer while it grows, so rows with unfinished markers also cover what streaming captions
  // show.
  for (const auto& c : cases) EXPECT_EQ(clean_translation_reply(c.answer), c.cleaned) << c.answer;
}

TEST(TranslatorPrompts, prompts_budgets_and_previews) {
  EXPECT_NE(translation_system_prompt(zh_tw_language).find("never Simplified Chinese."), std::string::npos);
  // Cantonese also uses Traditional characters, but the Taiwan wording of the "zh-TW" prompt must
  // not leak into it.
  auto yue = translation_system_prompt(yue_language);
  EXPECT_NE(yue.find("Cantonese (粵語, written in Traditional Chinese characters)"), std::string::npos);
  EXPECT_EQ(yue.find("Taiwan vocabulary"), std::string::npos);
  // The previous line is quoted whole and as said, trimmed, its last 160 characters when longer:
  // its opening words are the ones a glossary has just corrected.
  struct Context {
    std::string previous, quoted;
  };
  // The last row is 200 characters long: the 40 "a" go and the 160 "b" remain. The row opening
  // with U+3000 shows that the ideographic space is trimmed like an ASCII one.
  const std::vector<Context> contexts = {
      {"Good morning, the Quillon X3 shipment leaves on Friday.", "Good morning, the Quillon X3 shipment leaves on Friday."},
      {"  Brevane pricing is ready.\n", "Brevane pricing is ready."},
      {"Le contrat Brevane est signé, et le Tessaly Hub arrive lundi.", "Le contrat Brevane est signé, et le Tessaly Hub arrive lundi."},
      {"\u3000来週の金曜日に出荷します。", "来週の金曜日に出荷します。"},
      {std::string(40, 'a') + std::string(160, 'b'), std::string(160, 'b')},
  };
  for (const auto& c : contexts) {
    auto with_context = translation_system_prompt_with_context(en_language, c.previous);
    EXPECT_NE(with_context.find(fmt::format("<previous>{}</previous>", c.quoted)), std::string::npos) << with_context;
  }
  // A blank previous line has to give the plain prompt, not an empty pair of tags.
  EXPECT_EQ(translation_system_prompt_with_context(en_language, "   "), translation_system_prompt(en_language));
  // The instruction to the dedicated model is in Chinese for the Chinese target and in English for
  // the English one. The text to translate comes last, after a blank line.
  EXPECT_TRUE(dedicated_model_prompt(zh_tw_language, "hi").starts_with("将以下文本翻译为 繁体中文，"));
  EXPECT_TRUE(dedicated_model_prompt(en_language, "你好").starts_with("Translate the following text into English."));
  EXPECT_TRUE(dedicated_model_prompt(en_language, "你好").ends_with("\n\n你好"));

  // translate_text passes this budget as max_tokens: 10 characters get 64, 100 get 332, and 200
  // with reasoning get 2560, since reasoning uses up tokens as well.
  EXPECT_EQ(translation_answer_budget(std::string(10, 'a'), false), 64u);
  EXPECT_EQ(translation_answer_budget(std::string(100, 'a'), false), 332u);
  EXPECT_EQ(translation_answer_budget(std::string(200, 'a'), true), 2560u);

  EXPECT_EQ(one_line_preview("  a\n\n b  c "), "a b c");
  auto long_preview = one_line_preview(std::string(200, 'x'));
  // The cut keeps 160 characters and adds the ellipsis, so this preview is 161 characters long.
  // handle_batch puts such a preview into the log and the status.
  EXPECT_EQ(long_preview, fmt::format("{}…", std::string(160, 'x')));
}

TEST(TranslatorPrompts, two_live_features_share_a_label_only_on_one_local_model) {
  using R = std::optional<LiveRoute>;
  // With no model named on either side, the label is built from the provider.
  EXPECT_EQ(shared_model_label(R{{"lmstudio", ""}}, R{{"lmstudio", ""}}), "lmstudio (loaded)");
  // Provider and model are compared without regard to case, and the label keeps the first route's
  // spelling, trimmed. Spaces are trimmed from the model but not from the provider, so "ollama "
  // does not match "ollama" in the next check.
  EXPECT_EQ(shared_model_label(R{{"Ollama", " Qwen3 "}}, R{{"ollama", "qwen3"}}), "Qwen3");
  EXPECT_EQ(shared_model_label(R{{"ollama ", "q"}}, R{{"ollama", "q"}}), std::nullopt);
  // The built-in provider gets no shared label, even with the same model on both sides.
  EXPECT_EQ(shared_model_label(R{{"builtin-ai", "m"}}, R{{"builtin-ai", "m"}}), std::nullopt);
  EXPECT_EQ(shared_model_label(std::nullopt, R{{"ollama", "q"}}), std::nullopt);
}

TEST(TranslatorCaptionWindow, placement_uses_saved_bounds_only_on_a_screen) {
  std::vector<std::array<std::int32_t, 4>> screens{{0, 0, 1920, 1080}};
  EXPECT_TRUE(saved_caption_bounds_usable({100, 100, 800, 200}, screens));
  // The position is the one accepted above; a width of 90 is what rules these bounds out.
  EXPECT_FALSE(saved_caption_bounds_usable({100, 100, 90, 200}, screens));
  EXPECT_FALSE(saved_caption_bounds_usable({1880, 100, 800, 200}, screens));  // x + 40 is the right edge
  // The expected place fits a window 760 wide whose top lies 280 above the lower edge: (1920 -
  // 760) / 2 = 580 and 1080 - 280 = 800.
  auto one = default_caption_place({.bounds = {0, 0, 1920, 1080}, .scale = 1.0});
  EXPECT_EQ(one.x, 580);
  EXPECT_EQ(one.y, 800);
  // Both measures grow with the scale: 760 * 1.5 = 1140 gives (2880 - 1140) / 2 = 870, and 280 *
  // 1.5 = 420 gives 1620 - 420 = 1200.
  auto scaled = default_caption_place({.bounds = {0, 0, 2880, 1620}, .scale = 1.5});
  EXPECT_EQ(scaled.x, 870);
  EXPECT_EQ(scaled.y, 1200);
  // 50 + 200 - 280 is -30, above the top of this low screen, so y is held at the screen's own 50.
  EXPECT_EQ(default_caption_place({.bounds = {0, 50, 800, 200}, .scale = 1.0}).y, 50);
}

}  // namespace
}  // namespace tovrinax::translator

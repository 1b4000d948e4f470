/*
 * Pins the exact wording the Chinese conversions give and what is left of a transcript after an
 * echoed prompt is taken off. The tables hold pairs of input and expected text and go through the
 * public functions. The conversions share converters that live as long as the process, so the
 * first case to use one pays for loading its dictionaries. OpenCC and its tables must be there at
 * run time: without them the functions return their input, and the rows whose text should change
 * fail.
 */
#include "text/chinese.hpp"

#include "testing/captured_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

// The protected phrases and the compounds that begin like them are tested together, since the
// choice hangs on the character that follows. In 文件通过了 both phrases are written in fixed form and
// only 了 reaches the converter; in 文件夹 the 夹 lifts the protection, so the whole word is converted
// to 資料夾.
TEST(ChineseConversion, converts_to_taiwan_usage_around_the_protected_phrases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"文件夹", "資料夾"},
      {"通过", "通過"},
      {"文件名", "檔名"},
      {"文件夾", "資料夾"},
      {"文件通过了", "文件通過了"},
      {"我们通过软件打开文件", "我們通過軟體開啟文件"},
      {"这份文件", "這份文件"},
      {"信息", "資訊"},
      {"", ""},
      {"Budget review", "Budget review"},
  };
  // A failed row prints its input, and the rows after it still run.
  for (const auto& [simplified, traditional] : cases)
    EXPECT_EQ(convert_to_traditional_chinese(simplified), traditional) << simplified;
}

// Whole sentences as speech models and assistants write them, in Simplified and in Traditional
// characters: the conversion must give each the way a Taiwanese reader writes it.
void expect_taiwan_forms(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [text, taiwan] : cases) EXPECT_EQ(convert_to_traditional_chinese(text), taiwan) << text;
}

// Simplified 只 stands both for "only" (只) and for the measure word (隻), and 多只 can be either. The
// pigeon sentence has both readings at once: 许多只鸽子 must become 許多隻鴿子, while 很多只有 keeps its 只. Rows
// in Traditional characters check that right text is not spoiled, though 這台 still comes out as 這臺.
TEST(ChineseConversion, only_stays_only_and_the_measure_word_stays_a_measure_word) {
  expect_taiwan_forms({
      {"这个方案最多只能让五个人同时登录。", "這個方案最多只能讓五個人同時登入。"},
      {"這個方案最多只能讓五個人同時登入。", "這個方案最多只能讓五個人同時登入。"},
      {"这台 server 最多只能跑 8 个 container。", "這臺 server 最多只能跑 8 個 container。"},
      {"這台 server 最多只能跑 8 個 container。", "這臺 server 最多只能跑 8 個 container。"},
      {"很多只是小问题，不影响上线。", "很多只是小問題，不影響上線。"},
      {"客戶大多只是觀望，還沒下單。", "客戶大多只是觀望，還沒下單。"},
      {"许多只会用旧版的客户还没升级。", "許多只會用舊版的客戶還沒升級。"},
      {"我们是只卖软件，还是也卖硬件？", "我們是只賣軟體，還是也賣硬體？"},
      {"我们不是只做代工。", "我們不是只做代工。"},
      {"这只能等下个版本再修。", "這只能等下個版本再修。"},
      {"那只會讓客戶更不滿。", "那只會讓客戶更不滿。"},
      {"会议室里有一只猫跑进来了。", "會議室裡有一隻貓跑進來了。"},
      {"他两只手都拿着样品。", "他兩隻手都拿著樣品。"},
      {"這隻狗是客戶養的。", "這隻狗是客戶養的。"},
      {"展场旁边的农场养了三十多只羊。", "展場旁邊的農場養了三十多隻羊。"},
      {"农场养了很多只鸡。", "農場養了很多隻雞。"},
      {"展场外面有许多只鸽子，很多只有脚环。", "展場外面有許多隻鴿子，很多只有腳環。"},
      {"許多只會開會的人不寫紀錄。", "許多只會開會的人不寫紀錄。"},
  });
}

// Many rows set a word that must stay beside one that must change, so a phrase added for one can
// be seen to harm the other. 業務窗口 is a contact person and stays, while 這個窗口 in the same sentence
// becomes 視窗. Likewise 复 has three results here: 回覆, 恢復 and 複製.
TEST(ChineseConversion, keeps_right_taiwan_words_and_converts_mainland_ones) {
  expect_taiwan_forms({
      {"公司不准在机房里吃东西。", "公司不准在機房裡吃東西。"},
      {"会议不准迟到，也不准带食物。", "會議不准遲到，也不准帶食物。"},
      {"报价的数字不准确，天气预报也不准。", "報價的數字不準確，天氣預報也不準。"},
      {"里長會來參加說明會，這是鄰里的活動。", "里長會來參加說明會，這是鄰里的活動。"},
      {"范经理明天会来开会。", "范經理明天會來開會。"},
      {"范先生說規範先寫好。", "范先生說規範先寫好。"},
      {"先去冲一杯咖啡再开会。", "先去沖一杯咖啡再開會。"},
      {"有问题请跟业务窗口联系。", "有問題請跟業務窗口聯絡。"},
      {"有問題請跟業務窗口聯絡，或關掉這個窗口。", "有問題請跟業務窗口聯絡，或關掉這個視窗。"},
      {"我们的目标对象是中小企业。", "我們的目標對象是中小企業。"},
      {"合作對象下週來開會，銷售對象主要是學校。", "合作對象下週來開會，銷售對象主要是學校。"},
      {"图像识别的准确率提高了。", "圖像識別的準確率提高了。"},
      {"新品发布会在下周三。", "新品發佈會在下週三。"},
      {"公司禁止發佈行事曆。", "公司禁止發佈行事曆。"},
      {"没有权限修改这个类型的参数。", "沒有權限修改這個類型的參數。"},
      {"Mirola 沒有錄音權限，請選擇會議類型。", "Mirola 沒有錄音權限，請選擇會議類型。"},
      {"其他會議在线上同步开放时会上传。", "其他會議在線上同步開放時會上傳。"},
      {"其他等級的會議，在線上同步開放時會上傳。", "其他等級的會議，在線上同步開放時會上傳。"},
      {"請檢查伺服器的連接埠。", "請檢查伺服器的連接埠。"},
      {"用完先卸载模型，再加项目符号。", "用完先卸載模型，再加項目符號。"},
      {"这个软件的信息要存到数据库里。", "這個軟體的資訊要存到資料庫裡。"},
      {"這個軟件的信息要存到數據庫裡。", "這個軟體的資訊要存到資料庫裡。"},
      {"请回复邮件，周五前回复客户。", "請回覆郵件，週五前回覆客戶。"},
      {"请回复邮件，会后回复也可以。", "請回覆郵件，會後回覆也可以。"},
      {"请大家系好安全带，恢复原状后再复制。", "請大家繫好安全帶，恢復原狀後再複製。"},
      {"視頻會議的網絡很不穩定，默認設置不用改。", "視訊會議的網路很不穩定，預設設定不用改。"},
      {"视频会议的网络很不稳定，默认设置不用改。", "視訊會議的網路很不穩定，預設設定不用改。"},
  });
}

// Hong Kong keeps its own words and character forms (軟件, 裏, 聯繫); the characters that both
// Traditional conversions read wrongly from Simplified text are read as in Taiwan.
TEST(ChineseConversion, converts_to_hong_kong_usage) {
  // 登录 becomes 登錄 here, where the Taiwan test wants 登入, and 信息 stays as it is. A change to the
  // shared phrases must therefore satisfy both tables.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"软件", "軟件"},
      {"这个方案最多只能让五个人同时登录。", "這個方案最多只能讓五個人同時登錄。"},
      {"这只能等下个版本再修，我们不是只做代工。", "這只能等下個版本再修，我們不是只做代工。"},
      {"会议室里有一只猫，农场养了很多只鸡。", "會議室裏有一隻貓，農場養了很多隻雞。"},
      {"公司不准在机房里吃东西，天气预报也不准。", "公司不准在機房裏吃東西，天氣預報也不準。"},
      {"范经理先去冲一杯咖啡。", "范經理先去沖一杯咖啡。"},
      {"请大家系好安全带，周五前回复客户。", "請大家繫好安全帶，週五前回覆客户。"},
      {"有问题请跟业务窗口联系，软件的信息在线上。", "有問題請跟業務窗口聯繫，軟件的信息在線上。"},
  };
  for (const auto& [simplified, hong_kong] : cases)
    EXPECT_EQ(convert_to_hong_kong_chinese(simplified), hong_kong) << simplified;
}

// Trimming does not depend on the language: with "en" or no language the blanks go, but the
// characters stay Simplified.
TEST(ChineseConversion, converts_only_for_zh_tw_and_always_trims) {
  EXPECT_EQ(to_traditional_if_chinese("  软件  ", "zh-TW"), "軟體");
  EXPECT_EQ(to_traditional_if_chinese("  软件  ", "en"), "软件");
  EXPECT_EQ(to_traditional_if_chinese("  软件  ", std::nullopt), "软件");
}

// Case, outer blanks and "_" are evened out before the comparison, which is then with the whole
// code. So "zh-Hant" is refused although it is Traditional, and "zh-tw-x" is refused because a
// matching start is not enough.
TEST(ChineseConversion, recognizes_only_the_taiwan_code) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {" zh_TW ", true}, {"zh-tw ", true}, {"ZH-TW", true}, {"zh-Hant", false},
      {"zh", false},     {std::nullopt, false}, {"", false}, {"zh-tw-x", false},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(is_zh_tw_language(code), expected) << code.value_or("(none)");
}

// Creation is put off until the first convert, so the log is captured before that call. The two
// calls after it find the attempt already made and add no second message, hence the count of one.
TEST(ChineseConversion, an_unavailable_converter_returns_its_input_and_logs_once) {
  testing::CapturedLog log;
  ChineseConverter broken("no-such-configuration.json", "s2xx");
  EXPECT_EQ(broken.convert("软件"), "软件");
  EXPECT_EQ(broken.convert("信息"), "信息");
  EXPECT_FALSE(broken.available());
  EXPECT_EQ(log.count("ERROR", "app_lib::text::chinese", "Failed to initialise OpenCC s2xx converter: "), 1u);
}

// This prompt gives three candidates: the whole, the part before the label, and the part from the
// label on. 這是產品會議 lacks the full stop of its candidate, yet equals it once trailing stops are
// ignored, so nothing is left. With 詞彙：Mirola、澄岫。 the candidate is a true prefix, so it alone is
// cut and the 。 remains.
TEST(PromptEcho, strips_an_echoed_prompt_from_the_start) {
  const std::string prompt = "這是產品會議。詞彙：Mirola、澄岫";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"這是產品會議。詞彙：Mirola、澄岫 接下來談預算", "接下來談預算"},
      {"詞彙：Mirola、澄岫", ""},
      {"這是產品會議", ""},
      {"詞彙：Mirola、澄岫。", "。"},
      {"  大家好  ", "大家好"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(strip_prompt_echo(text, prompt), expected) << text;
  // An empty prompt yields no candidates, so only the trimming shows.
  EXPECT_EQ(strip_prompt_echo("  hello  ", ""), "hello");
  // Either label splits the prompt; the part from the label on is a candidate of its own.
  EXPECT_EQ(strip_prompt_echo("Glossary: Mirola, Pip. And then", "Budget review. Glossary: Mirola, Pip."), "And then");
  EXPECT_EQ(strip_prompt_echo("Budget review", "Budget review. Glossary: Mirola, Pip."), "");
  // At most three rounds over the candidates.
  EXPECT_EQ(strip_prompt_echo("Mirola. Mirola. Mirola. Mirola. rest", "Mirola."), "Mirola. rest");
}

}  // namespace
}  // namespace tovrinax

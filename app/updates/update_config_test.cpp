/*
 * Checks how the stored update settings are read, turned into the effective record and validated.
 * The file tests go through a temporary folder and compare whole records as JSON, so a field that
 * keeps a wrong value shows up. The validation tests compare the exact message for the user, which
 * also fixes the order in which faults are reported.
 */
#include "core/config.hpp"
#include "records/base64.hpp"
#include "records/json.hpp"
#include "testing/temp_dir.hpp"
#include "updates/update_config.hpp"
#include "updates/minisign.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

namespace tovrinax::updates {
namespace {

TEST(UpdateConfig, file_is_read_whole_or_falls_back_to_the_default_record) {
  tovrinax::testing::TempDir folder;
  // What both readable forms below must give: the unknown member "other" is dropped, and the array
  // form fills the fields in the order of the record's layout.
  const Json stored = {{"endpoint", "https://example.test/x.json"}, {"pubkey", "k"}, {"checkOnStartup", true}, {"startupCheckOff", true}};
  // The refused texts are a repeated member, a wrong type, a null, a trailing comma, text after
  // the object, a byte order mark and an array with one value too many. Each must give the default
  // record, with nothing kept from the fields that could be read.
  struct Case {
    const char* text;
    bool read;
  } cases[] = {
      {R"({"endpoint": "https://example.test/x.json", "pubkey": "k", "checkOnStartup": true, "startupCheckOff": true, "other": 1}  )", true},
      {R"(["https://example.test/x.json", "k", true, true])", true},
      {R"({"endpoint": "a", "endpoint": "b"})", false},
      {R"({"endpoint": 5})", false},
      {R"({"checkOnStartup": null})", false},
      {R"({"endpoint": "a",})", false},
      {R"({"endpoint": "a"} x)", false},
      {"\xEF\xBB\xBF{}", false},
      {R"(["a", "b", true, true, 5])", false},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is loaded.
    std::ofstream(folder / "update_config.json", std::ios::trunc) << c.text;
    auto loaded = to_json_value(load_update_config(folder.path()));
    EXPECT_EQ(loaded, c.read ? stored : to_json_value(UpdateConfig{})) << c.text;
  }
  // A file with a single member is loaded and saved again: the missing members come back with
  // their defaults, in layout order, indented by two spaces and without a final line break.
  std::ofstream(folder / "update_config.json", std::ios::trunc) << R"({"startupCheckOff": true})";
  ASSERT_TRUE(save_update_config(folder.path(), load_update_config(folder.path())));
  std::ifstream written(folder / "update_config.json");
  std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n  \"endpoint\": \"\",\n  \"pubkey\": \"\",\n  \"checkOnStartup\": false,\n  \"startupCheckOff\": true\n}");
}

TEST(UpdateConfig, the_effective_record_names_the_built_in_source_and_never_the_upstream_key) {
  // The white space around the key shows that it is trimmed before the comparison. The two
  // start-up flags contradict each other, so the result tells which one a build follows.
  UpdateConfig stored{.endpoint = "https://elsewhere.test/", .pubkey = fmt::format(" {}\n", refused_upstream_pubkey()),
                      .check_on_startup = true, .startup_check_off = true};
  for (bool release_candidate : {false, true}) {
    auto effective = effective_update_config(stored, release_candidate);
    // For the release candidate this holds only while TOVRINAX_UPDATE_ENDPOINT is unset, empty or
    // the same address in the environment of the test.
    EXPECT_EQ(effective.endpoint, default_update_endpoint());
    EXPECT_TRUE(effective.startup_check_off);
    if (release_candidate) {
      // A release candidate keeps the stored key, so here the upstream key is met and emptied, and
      // no usable source is left.
      EXPECT_EQ(effective.pubkey, "");
      EXPECT_TRUE(effective.check_on_startup);
      EXPECT_FALSE(is_configured(effective));
    } else {
      // An ordinary build has already replaced the stored key with its own, and the "off" flag
      // wins over the stored `check_on_startup`.
      EXPECT_EQ(effective.pubkey, default_update_pubkey());
      EXPECT_FALSE(effective.check_on_startup);
      EXPECT_TRUE(is_configured(effective));
    }
  }
}

TEST(UpdateConfig, validation_cleans_the_source_or_names_the_first_fault) {
  // 24 bytes, so the base64 text has 32 characters and no padding; the case that cuts off the last
  // one leaves 31, which cannot be decoded.
  const std::string good_key = encode_base64("untrusted comment: x\nRWQ");
  const std::string_view refused = refused_upstream_pubkey();
  // White space is put in after characters 40 and 100, so the key is recognised only if it is
  // removed from the inside as well. `substr(100)` throws if the key is shorter than 100
  // characters.
  const std::string broken_refused =
      fmt::format("{}\n {}\t{}", refused.substr(0, 40), refused.substr(40, 60), refused.substr(100));
  // The row with two faults expects the endpoint's message. "YR==" has the right length, but its
  // last character carries bits beyond the one byte it encodes, and the decoder must refuse that.
  // The rows after it decode well and fail on the content: a byte that is not UTF-8, nothing after
  // the first line, and a capital letter in the prefix.
  struct Case {
    std::string endpoint, pubkey;
    std::string outcome;  // the message, or "ok"
  } cases[] = {
      {" https://example.test/latest.json\u3000", fmt::format("{}\n {}", good_key.substr(0, 10), good_key.substr(10)), "ok"},
      {"", "", "ok"},
      {"http://example.test/latest.json", "", "更新來源必須是 https:// 網址"},
      {"not a url", "%%%", "更新來源網址格式不正確"},
      {"", broken_refused, "這是上游開源專案的公鑰，不能用；請用你自己產生的公鑰（見 docs/development.md 的「Your own update key」）"},
      {"", good_key.substr(0, good_key.size() - 1), "公鑰格式不正確（應該是 .pub 檔的內容）"},
      {"", "YR==", "公鑰格式不正確（應該是 .pub 檔的內容）"},
      {"", encode_base64("untrusted comment:\xff\n1"), "公鑰格式不正確"},
      {"", encode_base64("untrusted comment:\n"), "公鑰格式不正確（應該是更新簽章工具產生的 .pub 檔內容）"},
      {"", encode_base64("Untrusted comment:\nx"), "公鑰格式不正確（應該是更新簽章工具產生的 .pub 檔內容）"},
      {"", encode_base64("untrusted comment:\nx"), "ok"},
  };
  for (const auto& c : cases) {
    auto valid = validate_update_config(InterfaceLanguage::zh_tw, {.endpoint = c.endpoint, .pubkey = c.pubkey});
    EXPECT_EQ(valid ? std::string("ok") : valid.error(), c.outcome) << c.endpoint << " | " << c.pubkey;
  }
  // The refusal of the upstream key is worded in the language asked for, like the others.
  auto upstream_en = validate_update_config(InterfaceLanguage::en, {.pubkey = std::string(refused)});
  ASSERT_FALSE(upstream_en);
  EXPECT_TRUE(upstream_en.error().starts_with("This is the upstream open-source project")) << upstream_en.error();
  // The table above sees only whether a record passes; this one looks at the cleaned values that
  // are handed back.
  auto cleaned = validate_update_config(InterfaceLanguage::zh_tw, {.endpoint = " https://example.test/latest.json ", .pubkey = fmt::format(" {} ", good_key)});
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->endpoint, "https://example.test/latest.json");
  EXPECT_EQ(cleaned->pubkey, good_key);
}

}  // namespace
}  // namespace tovrinax::updates

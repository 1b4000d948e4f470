#include "text/chinese.hpp"

#include "core/log.hpp"
#include "platform/shared_library.hpp"
#include "platform/unique_fd.hpp"
#include "records/text_basics.hpp"
#include "text/language_tag.hpp"
#include "text/output_language.hpp"
#include "text/replace_all.hpp"

#include <opencc/opencc.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <expected>
#include <map>
#include <mutex>
#include <vector>

namespace tovrinax {
namespace {

constexpr std::string_view log_target = "app_lib::text::chinese";

// OpenCC's functions, from the library mapped at the first conversion: linked, the library and
// the ones it needs were read in at every start, before the first answer, for a conversion most
// runs never make.
struct OpenccFunctions {
  decltype(&::opencc_open) open;
  decltype(&::opencc_close) close;
  decltype(&::opencc_convert_utf8) convert_utf8;
  decltype(&::opencc_convert_utf8_free) convert_utf8_free;
  decltype(&::opencc_error) error;
};

const std::expected<OpenccFunctions, std::string>& opencc() {
  static const auto loaded = []() -> std::expected<OpenccFunctions, std::string> {
    auto handle = platform::open_shared_library(TOVRINAX_OPENCC_LIBRARY);
    if (!handle) return std::unexpected(std::string(TOVRINAX_OPENCC_LIBRARY) + " could not be loaded: " + handle.error());
    OpenccFunctions f{};
    std::string error;
    platform::resolve_function(*handle, "libopencc", "opencc_open", f.open, error);
    platform::resolve_function(*handle, "libopencc", "opencc_close", f.close, error);
    platform::resolve_function(*handle, "libopencc", "opencc_convert_utf8", f.convert_utf8, error);
    platform::resolve_function(*handle, "libopencc", "opencc_convert_utf8_free", f.convert_utf8_free, error);
    platform::resolve_function(*handle, "libopencc", "opencc_error", f.error, error);
    if (!error.empty()) return std::unexpected(error);
    return f;
  }();
  return loaded;
}

std::size_t utf8_length_at(std::string_view text, std::size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size() - at);
}

// Never destroyed: a conversion still running on another thread while the program exits must
// not meet a closed converter.
ChineseConverter& taiwan_converter() {
  static auto* converter = new ChineseConverter(
      "s2twp.json", "s2twp", std::string(traditional_phrases_source()) + '\n' + std::string(taiwan_phrases_source()));
  return *converter;
}

ChineseConverter& mainland_converter() {
  static auto* converter = new ChineseConverter("tw2sp.json", "tw2sp");
  return *converter;
}

ChineseConverter& simplified_characters_converter() {
  static auto* converter = new ChineseConverter("t2s.json", "t2s");
  return *converter;
}

ChineseConverter& hong_kong_converter() {
  static auto* converter = new ChineseConverter("s2hk.json", "s2hk", traditional_phrases_source());
  return *converter;
}

// Characters after 文件 that make it a compound the Taiwan tables should convert whole (名, 夹, 夾).
bool starts_compound_after_document(std::string_view rest) {
  return rest.starts_with("名") || rest.starts_with("夹") || rest.starts_with("夾");
}

// Our phrases as an OpenCC text dictionary: "phrase<TAB>form" lines in byte order, with each form
// also a phrase of its own, so that the stages after the first keep the form they are given.
std::string opencc_dictionary(std::string_view own_phrases) {
  std::map<std::string, std::string, std::less<>> forms;
  std::size_t at = 0;
  while (at < own_phrases.size()) {
    auto end = std::min(own_phrases.find('\n', at), own_phrases.size());
    std::string_view line = own_phrases.substr(at, end - at);
    at = end + 1;
    auto tab = line.find('\t');
    if (line.empty() || line.starts_with('#') || tab == std::string_view::npos) continue;
    forms.insert_or_assign(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  for (const auto& [phrase, form] : std::map(forms)) forms.try_emplace(form, form);
  std::string dictionary;
  for (const auto& [phrase, form] : forms) dictionary += phrase + '\t' + form + '\n';
  return dictionary;
}

auto dictionary_file(const char* type, const std::string& name) {
  return nlohmann::json{{"type", type}, {"file", name}};
}

auto dictionary_group(nlohmann::json dicts) { return nlohmann::json{{"type", "group"}, {"dicts", std::move(dicts)}}; }

// OpenCC's s2twp.json with our phrases put first in the segmentation's dictionary and in the two
// phrase stages. In a group OpenCC takes the first dictionary that holds a phrase starting at the
// place it reads, so ours win there, while a longer phrase of OpenCC's that starts earlier in the
// text still takes its characters first.
std::string taiwan_configuration(const std::string& own_dictionary) {
  nlohmann::json ours = dictionary_file("text", own_dictionary);
  return nlohmann::json{
      {"name", "Simplified Chinese to Traditional Chinese (Taiwan standard, with phrases), with our phrases"},
      {"segmentation", {{"type", "mmseg"}, {"dict", dictionary_group({ours, dictionary_file("ocd2", "STPhrases.ocd2")})}}},
      {"conversion_chain",
       {{{"dict", dictionary_group({ours, dictionary_file("ocd2", "STPhrases.ocd2"),
                                    dictionary_file("ocd2", "STCharacters.ocd2")})}},
        {{"dict", dictionary_group({ours, dictionary_file("ocd2", "TWPhrases.ocd2")})}},
        {{"dict", dictionary_file("ocd2", "TWVariants.ocd2")}}}}}
      .dump();
}

// OpenCC's s2hk.json with our phrases put first in the segmentation's dictionary and in the stage
// from Simplified characters; the Hong Kong character forms are then taken for ours too (裏, 綫).
std::string hong_kong_configuration(const std::string& own_dictionary) {
  nlohmann::json ours = dictionary_file("text", own_dictionary);
  return nlohmann::json{
      {"name", "Simplified Chinese to Traditional Chinese (Hong Kong variant), with our phrases"},
      {"segmentation", {{"type", "mmseg"}, {"dict", dictionary_group({ours, dictionary_file("ocd2", "STPhrases.ocd2")})}}},
      {"conversion_chain",
       {{{"dict", dictionary_group({ours, dictionary_file("ocd2", "STPhrases.ocd2"),
                                    dictionary_file("ocd2", "STCharacters.ocd2")})}},
        {{"dict", dictionary_file("ocd2", "HKVariants.ocd2")}}}}}
      .dump();
}

std::string memory_file_path(const platform::UniqueFd& file) { return "/proc/self/fd/" + std::to_string(file.get()); }

// Opens the Taiwan or Hong Kong configuration with our phrases; OpenCC reads both by path, from
// memory.
std::expected<opencc_t, std::string> open_with_own_phrases(const OpenccFunctions& library, const std::string& config,
                                                           std::string_view own_phrases) {
  auto configure = config == "s2twp.json" ? taiwan_configuration
                   : config == "s2hk.json" ? hong_kong_configuration
                                           : nullptr;
  if (!configure) return std::unexpected("phrases of ours go only with s2twp.json and s2hk.json, not " + config);
  auto dictionary = platform::memory_file("chinese-phrases", opencc_dictionary(own_phrases));
  if (!dictionary) return std::unexpected(std::string("our phrases could not be put in memory"));
  auto configuration = platform::memory_file("chinese-configuration", configure(memory_file_path(dictionary)));
  if (!configuration) return std::unexpected(std::string("the " + config + " configuration could not be put in memory"));
  // OpenCC reads the dictionaries in whole while it opens, so the files can go afterwards.
  auto handle = library.open(memory_file_path(configuration).c_str());
  if (handle == reinterpret_cast<opencc_t>(-1)) return std::unexpected(std::string(library.error()));
  return handle;
}

}  // namespace

struct ChineseConverter::State {
  std::string config;
  std::string name;
  std::string own_phrases;
  std::once_flag created;
  opencc_t handle = reinterpret_cast<opencc_t>(-1);
};

ChineseConverter::ChineseConverter(std::string config, std::string name, std::string_view own_phrases)
    : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
  state_->name = std::move(name);
  state_->own_phrases = std::string(own_phrases);
}

ChineseConverter::~ChineseConverter() {
  if (state_->handle != reinterpret_cast<opencc_t>(-1)) opencc()->close(state_->handle);
}

bool ChineseConverter::available() {
  std::call_once(state_->created, [this] {
    const auto& library = opencc();
    if (!library) {
      LOG_ERROR(log_target, "Failed to initialise OpenCC {} converter: {}", state_->name, library.error());
      return;
    }
    if (!state_->own_phrases.empty()) {
      auto handle = open_with_own_phrases(*library, state_->config, state_->own_phrases);
      if (handle) {
        state_->handle = *handle;
        return;
      }
      // OpenCC's tables alone still convert nearly every text right.
      LOG_WARN(log_target, "OpenCC {} converter without our phrases: {}", state_->name, handle.error());
    }
    state_->handle = library->open(state_->config.c_str());
    if (state_->handle == reinterpret_cast<opencc_t>(-1))
      LOG_ERROR(log_target, "Failed to initialise OpenCC {} converter: {}", state_->name, library->error());
  });
  return state_->handle != reinterpret_cast<opencc_t>(-1);
}

std::string ChineseConverter::convert(std::string_view text) {
  if (text.empty() || !available()) return std::string(text);
  char* converted = opencc()->convert_utf8(state_->handle, text.data(), text.size());
  if (!converted) return std::string(text);
  std::string result(converted);
  opencc()->convert_utf8_free(converted);
  return result;
}

bool is_zh_tw_language(const std::optional<std::string>& code) {
  if (!code) return false;
  std::string text = ascii_lowercase(trim_whitespace(*code));
  for (char& c : text)
    if (c == '_') c = '-';
  return text == "zh-tw";
}

std::string convert_to_traditional_chinese(std::string_view text) {
  if (text.empty()) return {};
  auto& converter = taiwan_converter();
  if (!converter.available()) return std::string(text);
  // The Taiwan phrase tables would turn 通過 into 透過 and 文件 into 檔案; those phrases are kept
  // out of the converter and written in their fixed form.
  std::string result;
  std::size_t span = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string_view rest = text.substr(at);
    std::string_view fixed;
    if (rest.starts_with("通过") || rest.starts_with("通過")) {
      fixed = "通過";
    } else if (rest.starts_with("文件") && !starts_compound_after_document(rest.substr(6))) {
      fixed = "文件";
    }
    if (fixed.empty()) {
      at += utf8_length_at(text, at);
      continue;
    }
    result += converter.convert(text.substr(span, at - span));
    result += fixed;
    at += 6;
    span = at;
  }
  result += converter.convert(text.substr(span));
  return result;
}

void prepare_traditional_chinese_converter() { (void)taiwan_converter().available(); }

std::string convert_to_simplified_chinese(std::string_view text) {
  // OpenCC leaves punctuation alone: Taiwan's corner brackets would stay in a mainland text.
  std::string converted = mainland_converter().convert(text);
  for (auto [taiwan, mainland] : {std::pair{"「", "“"}, {"」", "”"}, {"『", "‘"}, {"』", "’"}})
    converted = replace_all(converted, taiwan, mainland);
  return converted;
}

std::string convert_to_simplified_characters(std::string_view text) {
  return simplified_characters_converter().convert(text);
}

bool is_mainland_chinese_language(const std::optional<std::string>& code) {
  if (!code) return false;
  std::string text = fold_language_tag(*code);
  return text == "zh" || is_simplified_chinese_code(text);
}

std::string convert_to_hong_kong_chinese(std::string_view text) { return hong_kong_converter().convert(text); }

std::string to_traditional_if_chinese(std::string_view text, const std::optional<std::string>& language) {
  std::string_view trimmed = trim_whitespace(text);
  return is_zh_tw_language(language) ? convert_to_traditional_chinese(trimmed) : std::string(trimmed);
}

std::string strip_prompt_echo(std::string_view text, std::string_view prompt) {
  std::vector<std::string_view> candidates;
  auto add = [&](std::string_view candidate) {
    candidate = trim_whitespace(candidate);
    if (!candidate.empty()) candidates.push_back(candidate);
  };
  add(prompt);
  for (std::string_view label : {std::string_view("詞彙："), std::string_view("Glossary:")}) {
    auto at = prompt.find(label);
    if (at == std::string_view::npos) continue;
    add(prompt.substr(0, at));
    add(prompt.substr(at));
  }
  auto without_trailing_stops = [](std::string_view s) {
    for (;;) {
      if (s.ends_with(" ") || s.ends_with(".")) {
        s.remove_suffix(1);
      } else if (s.ends_with("。")) {
        s.remove_suffix(std::string_view("。").size());
      } else {
        return s;
      }
    }
  };
  std::string_view result = trim_whitespace(text);
  for (int round = 0; round < 3; ++round) {
    std::string_view before = result;
    for (auto candidate : candidates) {
      if (result.starts_with(candidate)) {
        result = trim_whitespace(result.substr(candidate.size()));
      } else if (without_trailing_stops(result) == without_trailing_stops(candidate)) {
        result = result.substr(result.size());
      }
    }
    if (result == before) break;
  }
  return std::string(result);
}

}  // namespace tovrinax

/*
 * Gathers summary templates from the user's folder, the folder installed with the program and a
 * table compiled in here, and turns a chosen one into text for the summary prompt. Sources are
 * tried in that order, and the built-in rows are first written out as JSON, so a template from any
 * source goes through the same parser. A loaded template is meant to pass through
 * prepare_summary_template, which settles its language, before its section titles and instructions
 * are rendered. The later functions list, create, change and delete the user's own prompts, each
 * kept as one JSON file whose name is its id. Apart from the built-in data, which is built once on
 * first use, nothing is cached here: each lookup reads the folders again.
 */
#include "summary/template_store.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/whole_file.hpp"
#include "summary/template_reader.hpp"
#include "summary/templates.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"
#include "records/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>

namespace tovrinax::summary {

namespace fs = std::filesystem;

namespace {

// The target under which this file's log lines are written, so loading can be followed as one
// stream.
constexpr std::string_view loader_target = "app_lib::summary::templates::loader";

// ---------------------------------------------------------------------------------------------
// The built-in templates.

constexpr std::string_view rules_en =
    "Use only what was said in the transcript; never invent names, numbers, dates or decisions. Leave out a "
    "section (write \"Not mentioned\") when the meeting did not cover it. Owners are the speakers' names as they "
    "appear in the transcript. Give a due date only when one was said. Keep numbers, dates and amounts exactly as "
    "spoken. Add the time of the transcript segment (e.g. [12:34]) where a point comes from.";
// Replaces rules_en whole when the Chinese texts are chosen; it is not added to it. A rule changed
// in one has to be changed in the other. This one also asks for Traditional Chinese with Taiwan
// usage, which has no counterpart in English.
constexpr std::string_view rules_zh =
    "只能根據逐字稿裡真的說過的內容，不可以編造人名、數字、日期或決議。會議沒談到的段落就省略，或寫「未提及」。負責人用逐字稿裡的說話者名字；期限只寫會議中真的說到的。數字、日期、金額照原話寫。使用台灣用語、繁體中文。重點後面加上出處的逐字稿時間（例如 [12:34]），方便點回去播放。";
// Only a Markdown header and its separator row. It becomes a section's item_format, which
// summary_template_instructions quotes as the format its items should follow.
constexpr std::string_view action_table_en = "| Owner | Task | Due | Time |\n| --- | --- | --- | --- |";
// Same four columns in the same order as the English table, so both languages ask for the same
// facts.
constexpr std::string_view action_table_zh = "| 負責人 | 事項 | 期限 | 出處時間 |\n| --- | --- | --- | --- |";

// One section in both languages. The views point at string literals, which live as long as the
// program, so rows can be copied freely. The format is given once because it is a keyword that
// validation compares, not text to translate.
struct SectionRow {
  std::string_view title, instruction, format, zh_title, zh_instruction;
  // Set as the last value of a row to give the section the Owner/Task/Due/Time table. It does not
  // depend on the title: "Next Steps" and "Agreed Actions" use it with wording of their own.
  bool action_table = false;
};

// One built-in template. The id is also a file name without ".json": a file of that name in the
// user's or the installed folder is used instead of the row, so respelling an id detaches such a
// file from it.
struct BuiltinRow {
  std::string_view id, name, description, zh_name, zh_description;
  std::vector<SectionRow> sections;
  // Keeps the template out of list_templates; load_template still finds it by its id.
  bool hidden = false;
};

// The action section is the same in several templates, so its four texts are kept once and those
// rows cannot drift apart.
constexpr std::string_view action_title = "Action Items";
constexpr std::string_view action_instruction =
    "Every task that was assigned or promised, with owner, due date (only if said) and the transcript time";
constexpr std::string_view action_zh_title = "待辦事項";
constexpr std::string_view action_zh_instruction = "列出所有被指派或答應要做的事，寫出負責人、期限（有說到才寫）和出處時間";

// The table is built on the first call and then lives until the program ends, so the returned
// reference stays valid. As a local static its construction is also guarded when several threads
// make the first call.
const std::vector<BuiltinRow>& builtin_rows() {
  static const std::vector<BuiltinRow> rows = {
      {"daily_standup",
       "Daily standup",
       "Short daily team update: done, next, blockers.",
       "每日站會",
       "團隊每日簡短同步：做完的、接下來要做的、卡住的。",
       {{"Attendees", "Names of the people who spoke", "string", "出席", "有發言的人"},
        {"Done", "Per person: what was finished since last time", "list", "已完成", "每個人：上次之後完成了什麼"},
        {"Next", "Per person: what they will do next", "list", "接下來", "每個人：接下來要做什麼"},
        {"Blockers", "Anything blocking someone, and who can help", "list", "卡住的地方", "卡住的事情，以及誰可以幫忙"},
        {"Notes", "Other announcements or decisions", "list", "其他", "其他宣布事項或決定"}}},
      {"standard_meeting",
       "General meeting",
       "For most meetings: key points, decisions, action items and discussion by topic.",
       "一般會議",
       "適合大多數會議：重點摘要、決議、待辦和依議題整理的討論。",
       {{"Key Points", "3 to 5 sentences: the purpose of the meeting, the main conclusions and what happens next",
         "paragraph", "重點摘要", "用 3～5 句話說明：這場會議的目的、主要結論、接下來要做什麼"},
        {"Decisions", "Each decision that was actually made: what was decided, by whom, and any conditions", "list",
         "決議事項", "每一項真的做出的決定：決定了什麼、由誰決定、有沒有附帶條件"},
        {action_title, action_instruction, "list", action_zh_title, action_zh_instruction, true},
        {"Discussion by Topic",
         "For each topic discussed: background, the different views, and the conclusion or what is still open", "list",
         "討論重點（依議題）", "每個議題各一段：背景、各方意見、結論或還沒決定的部分"},
        {"Open Questions & Follow-ups", "Questions left unanswered and things someone must check or follow up", "list",
         "未決問題與追蹤", "還沒有答案的問題、需要有人確認或追蹤的事情"},
        {"Risks & Concerns", "Only if raised: risks, worries or blockers mentioned", "list", "風險與疑慮",
         "有提到才寫：會議中提出的風險、擔心的事或卡住的地方"}}},
      {"project_sync",
       "Project status",
       "Weekly / regular project sync: overall status, progress, milestones, risks and who needs help.",
       "專案進度",
       "專案週會、進度會議：整體狀態、各項進度、里程碑、風險與需要的協助。",
       {{"Overall Status", "One line: on track / at risk / behind, and why", "string", "整體狀態",
         "一句話：順利／有風險／落後，以及原因"},
        {"Progress by Workstream", "For each workstream or person: what was done, what is next", "list", "各項進度",
         "每個工作項目或負責人：完成了什麼、下一步是什麼"},
        {"Milestones", "Milestones and dates mentioned, and whether they are still realistic", "list", "里程碑",
         "提到的里程碑和日期，以及是否還趕得上"},
        {"Risks & Blockers", "Risks, delays and blockers, with their impact", "list", "風險與阻礙",
         "風險、延誤和卡住的地方，以及會造成什麼影響"},
        {"Help Needed", "Who needs what from whom", "list", "需要誰協助", "誰需要誰提供什麼協助"},
        {action_title, action_instruction, "list", action_zh_title, action_zh_instruction, true}}},
      {"sales_marketing_client_call",
       "Client / sales meeting",
       "Client needs, pain points, our proposal, pricing terms, commitments and next steps.",
       "客戶／業務會議",
       "客戶需求、痛點、我方提案、報價條件、雙方承諾與下一步。",
       {{"Client & Context", "Who the client is, who attended, and the reason for this meeting", "paragraph",
         "客戶與背景", "客戶是誰、誰出席、這次會議的原因"},
        {"Client Needs", "What the client wants to achieve", "list", "客戶需求", "客戶想達成什麼"},
        {"Pain Points", "Problems and frustrations the client described", "list", "痛點", "客戶描述的問題和困擾"},
        {"Our Proposal", "What we proposed or demonstrated, and how the client reacted", "list", "我方提案",
         "我們提出或展示了什麼，客戶的反應如何"},
        {"Pricing & Terms", "Prices, quantities, delivery dates and conditions exactly as said", "list", "報價與條件",
         "價格、數量、交期和條件，照原話寫"},
        {"Commitments", "What each side promised", "list", "雙方承諾", "雙方各自答應了什麼"},
        {"Next Steps", "Next actions with owners and dates", "list", "下一步", "接下來的行動、負責人和日期", true}}},
      {"event_planning",
       "Event planning",
       "Planning an event or activity: details, roles, timeline, budget, supplies and open items.",
       "活動籌備",
       "活動、營隊、聚會的籌備會議：活動資訊、分工、時程、預算物資、待確認事項。",
       {{"Event Details", "Name, date and time, place, audience and expected number of people", "list", "活動資訊",
         "活動名稱、日期時間、地點、對象、預計人數"},
        {"Roles", "Who is responsible for what", "list", "分工", "誰負責哪一部分"},
        {"Timeline", "Preparation steps and deadlines in date order", "list", "時程", "依日期排列的準備步驟和截止日"},
        {"Budget & Supplies", "Costs, budget and things to buy or borrow", "list", "預算與物資",
         "費用、預算、要買或要借的東西"},
        {"To Be Confirmed", "Details still to confirm and who will confirm them", "list", "待確認事項",
         "還要確認的細節、由誰確認"},
        {action_title, action_instruction, "list", action_zh_title, action_zh_instruction, true}}},
      {"one_on_one",
       "One-on-one",
       "1:1 conversation: updates, feedback, concerns, support needed and agreed actions.",
       "一對一面談",
       "主管與同仁、導師與學員的一對一談話：近況、回饋、困難、需要的支持和約定事項。",
       {{"Updates", "What each person shared about their work or situation", "list", "近況", "雙方分享的工作或生活近況"},
        {"Feedback", "Feedback given in either direction", "list", "回饋", "雙方給彼此的回饋"},
        {"Concerns & Challenges", "Difficulties, worries or blockers raised", "list", "困難與擔心",
         "提到的困難、擔心或卡住的地方"},
        {"Support Needed", "What support or resources were asked for", "list", "需要的支持", "需要的協助或資源"},
        {"Agreed Actions", "What was agreed, with owner and date", "list", "約定事項", "雙方約定要做的事、負責人和日期",
         true}}},
      {"lecture_notes",
       "Lecture / course notes",
       "Talks, classes and workshops: topic, key points, examples, quotes and Q&A.",
       "講座／課程筆記",
       "演講、上課、工作坊：主題、重點、例子與金句、問答。",
       {{"Topic", "The topic and the speaker, in one or two sentences", "paragraph", "主題", "用一兩句話說明主題和講者"},
        {"Key Points", "The main points in the order they were taught", "list", "重點", "依講述順序列出主要重點"},
        {"Examples & Quotes", "Memorable examples, stories and quotes (quote exactly)", "list", "例子與金句",
         "印象深刻的例子、故事和金句（金句照原話）"},
        {"Q&A", "Questions from the audience and the answers", "list", "問答", "聽眾的提問和回答"},
        {"Takeaways", "What to remember or try afterwards", "list", "可以帶走的事", "之後可以記住或嘗試的事"}}},
      {"retrospective",
       "Retrospective",
       "Look back on a period or project: what went well, what to improve, and actions.",
       "檢討會",
       "回顧一段期間或一個專案：做得好的、需要改進的、改進行動。",
       {{"Period / Project", "Which period or project is reviewed", "string", "檢討範圍", "檢討的是哪段期間或哪個專案"},
        {"Went Well", "What went well and should continue", "list", "做得好的", "做得好、應該繼續的"},
        {"To Improve", "What did not go well and why", "list", "需要改進的", "不順利的地方和原因"},
        {"Ideas", "Ideas suggested to do differently", "list", "改進想法", "提出的改進做法"},
        {action_title, action_instruction, "list", action_zh_title, action_zh_instruction, true}}},
      {"psychatric_session",
       "Counselling session note",
       "SOAP-style session note for counselling / psychiatric sessions (hidden by default; sensitive).",
       "心理諮商紀錄",
       "SOAP 格式的心理諮商／精神科會談紀錄（預設隱藏；內容敏感）。",
       {{"Subjective (S)", "What the client reported, in their own words where possible", "paragraph", "主觀資料（S）",
         "個案自述的內容，盡量用個案的話"},
        {"Objective (O)", "Observed behaviour, affect and presentation", "paragraph", "客觀觀察（O）",
         "觀察到的行為、情緒和表現"},
        {"Assessment (A)", "The clinician's assessment as stated in the session", "paragraph", "評估（A）",
         "會談中治療者提到的評估"},
        {"Plan (P)", "Agreed plan, homework and next steps", "list", "計畫（P）", "約定的計畫、作業和下一步"},
        {"Safety", "Any risk or safety topics discussed (only if discussed)", "list", "安全評估",
         "有談到才寫：風險或安全相關內容"},
        {"Next Appointment", "Next appointment if mentioned", "string", "下次會談", "有提到才寫：下次會談時間"}},
       true},
  };
  return rows;
}

// Turns a row into the same Template a file would give. Both section lists are filled in one loop,
// so they have equal length and matching order, which prepare_summary_template needs before it
// translates sections by index.
Template builtin_template(const BuiltinRow& row) {
  Template t;
  t.name = row.name;
  t.description = row.description;
  t.rules = std::string(rules_en);
  t.hidden = row.hidden;
  TemplateLocale zh;
  zh.name = row.zh_name;
  zh.description = row.zh_description;
  zh.rules = std::string(rules_zh);
  for (const auto& s : row.sections) {
    TemplateSection section{std::string(s.title), std::string(s.instruction), std::string(s.format), std::nullopt,
                            std::nullopt};
    LocaleSection local{std::string(s.zh_title), std::string(s.zh_instruction), std::nullopt};
    // Without the flag both formats stay unset, and the instructions then say nothing about how
    // items should look.
    if (s.action_table) {
      section.item_format = std::string(action_table_en);
      local.item_format = std::string(action_table_zh);
    }
    t.sections.push_back(std::move(section));
    zh.sections.push_back(std::move(local));
  }
  t.zh = std::move(zh);
  return t;
}

// ---------------------------------------------------------------------------------------------


// An id names a file only when it is one plain file name.
bool is_plain_file_name(std::string_view id) {
  // The id is joined to a folder and gets ".json" appended, so a separator in it would lead to
  // another folder: "../x" must not reach a path. The backslash is refused on every platform, and
  // a zero character because system calls end the path there.
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// Answers the file's bytes, or nothing with the reason in error; error is left untouched on
// success. The bytes are not checked for UTF-8 here: read_custom_template_file does that for
// itself.
std::optional<std::string> read_text_file(const fs::path& path, std::string& error) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    // A path that exists but is no regular file, such as a directory, can give false without an
    // error code, so a fixed text stands in for the missing reason.
    error = ec ? ec.message() : "No such file or directory (os error 2)";
    return std::nullopt;
  }
  auto text = read_file(path);
  if (!text) {
    error = text.error().message();
    return std::nullopt;
  }
  // A file saved by an editor that marks UTF-8 (Notepad does) begins with the byte-order mark,
  // which is no part of the template's JSON.
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  // The mark is three bytes long. Left in place, it would stand before the opening brace and the
  // text would not parse as JSON.
  if (text->starts_with(byte_order_mark)) text->erase(0, byte_order_mark.size());
  return std::move(*text);
}

// Adds the id of each ".json" name in the folder to ids, without opening the files, so a listed id
// may still fail to load. The warning is a format text with one {} for the reason; it arrives as
// an argument, which is why it needs fmt::runtime.
void add_folder_ids(const fs::path& folder, std::set<std::string>& ids, std::string_view warning) {
  std::error_code ec;
  // Taking the error code keeps a missing folder from throwing: it is logged, and the ids from the
  // other sources still count.
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LOG_WARN(loader_target, "{}", fmt::format(fmt::runtime(warning), ec.message()));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the listing, but the names gathered so far are kept.
    if (ec) break;
    std::string name = it->path().filename().string();
    // Cuts the five characters of ".json": "weekly.json" has 11, so the first 6 remain and the id
    // is "weekly".
    if (name.size() > 4 && name.ends_with(".json")) ids.insert(name.substr(0, name.size() - 5));
  }
}

}  // namespace


// Answers the first rule the template breaks, or nothing when it is valid. broken_template_rule
// repeats these tests with translatable messages, so a rule added, removed or moved here has to
// change there as well.
std::optional<std::string> validate_summary_template(const Template& t) {
  if (trim_whitespace(t.name).empty()) return "Template name cannot be empty";
  // A template with a prompt is judged by its name and prompt alone: it may lack a description and
  // sections. The length limits apply only to this kind; a template made of sections may have a
  // name of any length.
  if (t.prompt) {
    // Counts characters, not bytes, so a Chinese name gets as many characters as an English one
    // although each takes three bytes in UTF-8. Spaces around the name count too, since only the
    // test for emptiness trims.
    if (utf8_char_count(t.name) > custom_template_name_limit) {
      return fmt::format("Template name too long (max {} chars)", custom_template_name_limit);
    }
    if (trim_whitespace(*t.prompt).empty()) return "Template prompt cannot be empty";
    if (utf8_char_count(*t.prompt) > custom_template_prompt_limit) {
      return fmt::format("Template prompt too long (max {} chars)", custom_template_prompt_limit);
    }
    return std::nullopt;
  }
  // Unlike the name, the description is not trimmed: one that holds a single space passes.
  if (t.description.empty()) return "Template description cannot be empty";
  if (t.sections.empty()) return "Template must have at least one section";
  for (std::size_t i = 0; i < t.sections.size(); ++i) {
    const auto& s = t.sections[i];
    if (s.title.empty()) return fmt::format("Section {} has empty title", i);
    if (s.instruction.empty()) return fmt::format("Section '{}' has empty instruction", s.title);
    // The comparison is exact, so "List" or "list " is refused.
    if (s.format != "paragraph" && s.format != "list" && s.format != "string") {
      return fmt::format("Section '{}' has invalid format '{}'. Must be 'paragraph', 'list', or 'string'", s.title,
                         s.format);
    }
  }
  return std::nullopt;
}

// The form in which templates are stored, used for the user's files and for the built-in texts
// alike. Optional values are written only when set, so an absent value stays different from an
// empty one when the text is read back.
Json summary_template_to_json(const Template& t) {
  Json out = Json::object();
  out["name"] = t.name;
  out["description"] = t.description;
  Json sections = Json::array();
  for (const auto& s : t.sections) {
    Json section = Json::object();
    section["title"] = s.title;
    section["instruction"] = s.instruction;
    section["format"] = s.format;
    if (s.item_format) section["item_format"] = *s.item_format;
    if (s.example_item_format) section["example_item_format"] = *s.example_item_format;
    sections.push_back(std::move(section));
  }
  out["sections"] = std::move(sections);
  if (t.prompt) out["prompt"] = *t.prompt;
  if (t.rules) out["rules"] = *t.rules;
  if (t.zh) {
    Json zh = Json::object();
    zh["name"] = t.zh->name;
    zh["description"] = t.zh->description;
    if (t.zh->rules) zh["rules"] = *t.zh->rules;
    Json zs = Json::array();
    // A translated section holds no format or example_item_format; those remain with the base
    // section at the same index.
    for (const auto& s : t.zh->sections) {
      Json section = Json::object();
      section["title"] = s.title;
      section["instruction"] = s.instruction;
      if (s.item_format) section["item_format"] = *s.item_format;
      zs.push_back(std::move(section));
    }
    zh["sections"] = std::move(zs);
    out["zh"] = std::move(zh);
  }
  // Written only when true, so the files of ordinary templates do not carry the key.
  if (t.hidden) out["hidden"] = true;
  return out;
}

// Answers a copy in one language, leaving the argument as it was. The copy never carries zh, so
// later steps have a single set of texts to read and need not know about languages.
Template prepare_summary_template(const Template& t, bool chinese) {
  Template copy = t;
  copy.zh.reset();
  if (!chinese || !t.zh) return copy;
  const auto& zh = *t.zh;
  copy.name = zh.name;
  // An empty translated description keeps the base one; the translated name is taken as it is.
  if (!zh.description.empty()) copy.description = zh.description;
  if (zh.rules) copy.rules = zh.rules;
  // Sections are matched by index alone, so they are translated only when both lists are equally
  // long. With 5 base sections and 4 translated ones, all 5 keep their base texts, although the
  // name, description and rules are already translated; pairing them anyway could put a title on
  // the wrong section.
  if (zh.sections.size() == copy.sections.size()) {
    for (std::size_t i = 0; i < copy.sections.size(); ++i) {
      copy.sections[i].title = zh.sections[i].title;
      copy.sections[i].instruction = zh.sections[i].instruction;
      // A translated section without its own item format keeps the base one, whatever its
      // language.
      if (zh.sections[i].item_format) {
        copy.sections[i].item_format = zh.sections[i].item_format;
        // The example belongs to the base language, so it is dropped once a translated format
        // takes its place.
        copy.sections[i].example_item_format.reset();
      }
    }
  }
  return copy;
}

// The empty outline the summary fills in. Sections "Done" and "Next" give the title line, then
// **Done** and **Next**, each followed by a blank line; a template without sections gives the
// title line alone. The titles are used as they stand, so the language must be settled first.
std::string summary_template_skeleton(const Template& t) {
  std::string out = "# <Add Title here>\n\n";
  for (const auto& s : t.sections) out += "**" + s.title + "**\n\n";
  return out;
}

// The guidance that goes with the outline: one entry for the title, then either the user's prompt
// or an entry per section followed by the common rules. It reads t.zh nowhere, so it needs a
// template already prepared for its language.
std::string summary_template_instructions(const Template& t) {
  std::string out =
      "- **For the main title (`# [AI-Generated Title]`):** Analyze the entire transcript and create a concise, "
      "descriptive title for the meeting.\n";
  // A prompt replaces everything below: with the early return, any sections and rules the template
  // also has are left out.
  if (t.prompt) {
    out += "- **User-defined summary instructions (follow them exactly; they replace any default section "
           "structure):**\n";
    out += std::string(trim_whitespace(*t.prompt));
    out += "\n";
    return out;
  }
  for (const auto& s : t.sections) {
    // The full stop is added here, which is why the instructions in the built-in table end without
    // one.
    out += fmt::format("- **For the '{}' section:** {}.\n", s.title, s.instruction);
    // item_format wins when both are set; the example is used only in its absence.
    const auto& item = s.item_format ? s.item_format : s.example_item_format;
    if (item) out += fmt::format("  - Items in this section should follow the format: `{}`.\n", *item);
  }
  // Rules made of blanks count as none, so no heading appears with nothing after it.
  if (t.rules && !trim_whitespace(*t.rules).empty()) {
    out += fmt::format("- **Rules for every section:** {}\n", trim_whitespace(*t.rules));
  }
  return out;
}

// The override is used only when it is present and flag is false. An override that is present but
// empty still counts and gives an empty text, not the fallback.
std::string pick_override_text(std::string_view fallback, const std::optional<std::string>& override_text,
                               bool flag) {
  if (override_text && !flag) return *override_text;
  return std::string(fallback);
}

// Ids in the order of the table, hidden ones included. list_template_ids sorts them again, so this
// order does not reach its callers.
const std::vector<std::string>& builtin_template_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& row : builtin_rows()) out.emplace_back(row.id);
    return out;
  }();
  return ids;
}

// All rows are turned into JSON on the first call and kept, so later calls only look up and copy a
// text. std::less<> lets find compare a string_view directly, without building a std::string for
// each search.
std::optional<std::string> builtin_template_json(std::string_view id) {
  static const std::map<std::string, std::string, std::less<>> texts = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& row : builtin_rows()) out[std::string(row.id)] = write_json(summary_template_to_json(builtin_template(row)));
    return out;
  }();
  auto it = texts.find(id);
  if (it == texts.end()) return std::nullopt;
  return it->second;
}

void set_bundled_templates_dir(App& app, const fs::path& folder) { set_templates_dir(app, folder); }

// A release candidate gets a data folder of its own, so its templates do not mix with those of the
// regular program. The folder is only named here, not created; save_custom_template creates it.
std::expected<fs::path, std::string> custom_templates_dir(const App& app) {
  auto base = platform::app_data_dir(is_release_candidate(app.config()) ? "Tovrinax RC" : "Tovrinax");
  if (!base) return std::unexpected(std::string("Cannot resolve application data directory"));
  return *base / "templates";
}

// Accepts "custom-" followed by at least one lower-case letter, digit or hyphen, up to 80
// characters in all. Dots, slashes and capitals are refused, so an accepted id stays a plain file
// name. Ids made by create_custom_template have to fit this too, or list_custom_templates would
// pass over their files: the prefix's 7 characters and a UUID's 36 make 43.
bool is_custom_template_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 80 || !id.starts_with("custom-")) return false;
  return std::ranges::all_of(id.substr(7), [](char c) { return c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

namespace {

// The text of the template `id`: the user's own file first, then the one installed with the
// program, then the built-in one; nothing when none holds it.
std::optional<std::string> find_template_text(App& app, std::string_view id) {
  // The search stops at the first file that can be read, whatever is in it. A readable file with
  // broken JSON therefore still hides the built-in template of the same id and fails later in
  // parsing, while a file that cannot be read lets the next source answer.
  std::optional<std::string> found;
  // Without a data folder this step is skipped and the other two sources still serve.
  if (auto custom = custom_templates_dir(app); custom && is_plain_file_name(id)) {
    auto path = *custom / (std::string(id) + ".json");
    LOG_DEBUG(loader_target, "Checking for custom template at: {}", path.string());
    std::string error;
    if (auto text = read_text_file(path, error)) {
      LOG_INFO(loader_target, "Loaded custom template '{}' from {}", id, path.string());
      LOG_DEBUG(loader_target, "Using custom template for '{}'", id);
      found = std::move(text);
    } else {
      LOG_DEBUG(loader_target, "No custom template '{}' found: {}", id, error);
    }
  }
  if (!found && is_plain_file_name(id)) {
    if (auto bundled = templates_dir(app)) {
      auto path = *bundled / (std::string(id) + ".json");
      LOG_DEBUG(loader_target, "Checking for bundled template at: {}", path.string());
      std::string error;
      if (auto text = read_text_file(path, error)) {
        LOG_INFO(loader_target, "Loaded bundled template '{}' from {}", id, path.string());
        LOG_DEBUG(loader_target, "Using bundled template for '{}'", id);
        found = std::move(text);
      } else {
        LOG_DEBUG(loader_target, "No bundled template '{}' found: {}", id, error);
      }
    }
  }
  // The id needs no file name test here, since it is only compared with the table's ids.
  if (!found) {
    if (auto text = builtin_template_json(id)) {
      LOG_DEBUG(loader_target, "Using built-in template for '{}'", id);
      found = std::move(text);
    }
  }
  return found;
}

}  // namespace

// Finds the text by id and parses it, answering the parser's own error for a text that was found
// but is refused. Every call reads the files again, so an edit on disk shows at the next load.
std::expected<Template, std::string> load_template(App& app, std::string_view id) {
  LOG_INFO(loader_target, "Loading template: {}", id);
  auto found = find_template_text(app, id);
  if (!found) {
    // The names offered come from file names and the table alone, so they can include hidden
    // templates and files that would not load.
    auto ids = list_template_ids(app);
    std::string joined;
    for (const auto& each : ids) joined += (joined.empty() ? "" : ", ") + each;
    return std::unexpected(fmt::format("Template '{}' not found. Available templates: {}", id, joined));
  }
  return parse_template_json(*found);
}

namespace {

// The rule of template files that a template read from one breaks, as a stored message; none for a
// valid one. The same rules, in the same order, as validate_summary_template, whose English texts
// the validation command answers; a section is counted from 1 here, as the user counts.
std::optional<std::string> broken_template_rule(const Template& t) {
  // Puts the common prefix before each key: "nameEmpty" becomes "summary.templateRule.nameEmpty".
  // What is answered is a stored message with its values, not finished text in one language.
  auto rule = [](std::string key, MessagePlaceholders values = {}, MessagePlaceholders texts = {}) {
    return stored_message({{"summary.templateRule." + key, std::move(values), {}, std::move(texts)}});
  };
  const auto limit = [](std::size_t n) { return MessagePlaceholders{{"n", std::to_string(n)}}; };
  if (trim_whitespace(t.name).empty()) return rule("nameEmpty");
  if (t.prompt) {
    if (utf8_char_count(t.name) > custom_template_name_limit) return rule("nameTooLong", limit(custom_template_name_limit));
    if (trim_whitespace(*t.prompt).empty()) return rule("promptEmpty");
    if (utf8_char_count(*t.prompt) > custom_template_prompt_limit)
      return rule("promptTooLong", limit(custom_template_prompt_limit));
    return std::nullopt;
  }
  if (t.description.empty()) return rule("descriptionEmpty");
  if (t.sections.empty()) return rule("noSections");
  for (std::size_t i = 0; i < t.sections.size(); ++i) {
    const auto& s = t.sections[i];
    // The first section has i = 0 and is named as 1.
    if (s.title.empty()) return rule("sectionNoTitle", {{"n", std::to_string(i + 1)}});
    if (s.instruction.empty()) return rule("sectionNoInstruction", {{"title", s.title}});
    if (s.format != "paragraph" && s.format != "list" && s.format != "string")
      return rule("sectionBadFormat", {}, {{"format", s.format}, {"title", s.title}});
  }
  return std::nullopt;
}

}  // namespace

// Explains why a template could not be used: it is gone, its JSON cannot be read, or it breaks a
// rule. The text is fetched once and used for both the name and the reason, so the two describe
// the same state of the file.
std::string template_failure_message(App& app, std::string_view id) {
  auto found = find_template_text(app, id);
  if (!found) return stored_message({{"summary.templateDeleted", {}, {}}});
  std::string name;
  try {
    template_json::Node root = template_json::read_document(*found);
    // The name is taken from the raw JSON tree, not from a finished Template, so a file that is
    // valid JSON but no valid template can still be named. When the root is no object, members is
    // empty and the name stays empty.
    for (const auto& [key, value] : root.members)
      if (key == "name" && value.kind == template_json::Node::Kind::string) name = trim_whitespace(value.text);
  } catch (const template_json::ReadError&) {
    // The text is unreadable, which is what this message says: it then names no template.
  }
  // Which rule the file breaks, so that a template edited by hand can be put right: the reader's
  // problem with its line and column, or the rule of template files that fails.
  std::optional<std::string> rule;
  // The rules need a Template to look at, so they are tested only when reading succeeded;
  // otherwise the reader's error is the reason.
  if (auto read = read_template_json(*found); !read)
    rule = stored_message({{"summary.templateRule.unreadable", {{"detail", read.error()}}, {}}});
  else
    rule = broken_template_rule(*read);
  // The text was fetched anew, so it may pass every test although an earlier load failed, for
  // instance when the file was mended in between. Then there is no rule to report, and the message
  // says only that the template could not be read.
  if (!rule) {
    if (name.empty()) return stored_message({{"summary.templateUnreadable", {}, {}}});
    return stored_message({{"summary.templateUnreadableNamed", {{"name", name}}, {}}});
  }
  if (name.empty()) return stored_message({{"summary.templateBroken", {{"rule", *rule}}, {}}});
  return stored_message({{"summary.templateBrokenNamed", {}, {}, {{"rule", *rule}, {"name", name}}}});
}

// The set removes duplicates and sorts: an id that is built in and also has a file in both folders
// appears once. Which of the three is used is decided on loading. The user's folder may not exist
// before the first prompt is saved, and a listing then logs a warning and goes on.
std::vector<std::string> list_template_ids(App& app) {
  std::set<std::string> ids(builtin_template_ids().begin(), builtin_template_ids().end());
  if (auto bundled = templates_dir(app)) add_folder_ids(*bundled, ids, "Failed to read bundled templates directory: {}");
  if (auto custom = custom_templates_dir(app)) add_folder_ids(*custom, ids, "Failed to read custom templates directory: {}");
  return {ids.begin(), ids.end()};
}

// Loads each template in full, because its name, description and hidden mark are inside the text.
// One broken file costs only its own entry and a log line.
std::vector<TemplateListEntry> list_templates(App& app) {
  bool chinese = is_chinese_language_code(get_output_language(app));
  std::vector<TemplateListEntry> out;
  for (const auto& id : list_template_ids(app)) {
    auto t = load_template(app, id);
    if (!t) {
      LOG_WARN(loader_target, "Failed to load template '{}': {}", id, t.error());
      continue;
    }
    if (t->hidden) continue;
    // Only the name and description are shown, but they must come from the prepared copy to follow
    // the output language.
    auto working = prepare_summary_template(*t, chinese);
    out.push_back({id, working.name, working.description});
  }
  return out;
}

namespace {

// A custom template's file, read and parsed; nothing when it cannot be read, is not UTF-8 or holds
// no template.
std::optional<Template> read_custom_template_file(const fs::path& path) {
  std::string error;
  auto text = read_text_file(path, error);
  // Checked before parsing, so names and prompts taken from this file are valid UTF-8.
  if (!text || !valid_utf8(*text)) return std::nullopt;
  auto parsed = parse_template_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

// Only the user's prompts, not the other templates that may lie in the same folder. Files that do
// not fit are passed over without a message, and a missing folder gives an empty list, which is
// the normal state before the first prompt is saved.
std::vector<CustomTemplate> list_custom_templates(const App& app) {
  std::vector<CustomTemplate> out;
  auto folder = custom_templates_dir(app);
  if (!folder) return out;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    std::string id = path.stem().string();
    if (!is_custom_template_id(id)) continue;
    auto t = read_custom_template_file(path);
    // A template made of sections has no prompt to edit, so it is left out here even when its id
    // has the custom form.
    if (!t || !t->prompt) continue;
    out.push_back({id, t->name, *t->prompt});
  }
  // Directory order is unspecified, so the list is sorted by name. The id decides between equal
  // names, which are allowed, and keeps their order the same from call to call.
  std::ranges::sort(out, [](const CustomTemplate& a, const CustomTemplate& b) {
    return std::tie(a.name, a.id) < std::tie(b.name, b.id);
  });
  return out;
}

// Builds the template from what the user typed, without touching the disk. Name and prompt are
// trimmed first, so the limits count only what will be stored: spaces around a name of exactly the
// permitted length do not make it too long.
std::expected<Template, std::string> build_custom_template(InterfaceLanguage language, std::string_view name,
                                                           std::string_view prompt) {
  Template t;
  t.name = std::string(trim_whitespace(name));
  t.description = std::string(custom_template_description);
  t.prompt = std::string(trim_whitespace(prompt));
  // What the user typed is refused in their language; the template files' own checks follow.
  auto limit = [](std::size_t n) { return MessagePlaceholders{{"n", std::to_string(n)}}; };
  if (t.name.empty()) return std::unexpected(lookup_message(language, "recipe.nameEmpty"));
  if (utf8_char_count(t.name) > custom_template_name_limit)
    return std::unexpected(lookup_message(language, "recipe.nameTooLong", limit(custom_template_name_limit)));
  if (t.prompt->empty()) return std::unexpected(lookup_message(language, "recipe.promptEmpty"));
  if (utf8_char_count(*t.prompt) > custom_template_prompt_limit)
    return std::unexpected(lookup_message(language, "recipe.promptTooLong", limit(custom_template_prompt_limit)));
  // Repeats the tests under the stored-template rules, whose messages are in English; the checks
  // above come first so that the user reads their own language.
  if (auto problem = validate_summary_template(t)) return std::unexpected(*problem);
  return t;
}

// Writes the template as <id>.json, replacing an earlier file of that id. The id goes into the
// path as given, so a caller must have tested it with is_custom_template_id or made it itself.
std::expected<void, std::string> save_custom_template(const fs::path& folder, std::string_view id, const Template& t) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("Failed to create templates directory: " + ec.message());
  std::string text;
  try {
    // The whole text is made before the file is touched, so a template that cannot be written as
    // JSON leaves an existing file as it was. The exception becomes an ordinary error answer, as
    // for the other failures here.
    text = summary_template_to_json(t).dump(2);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // A failed write removes its temporary file, so a full disk keeps no piece of the prompt.
  if (auto saved = write_file_kept(folder / (std::string(id) + ".json"), text); !saved)
    return std::unexpected("Failed to save template: " + saved.error());
  return {};
}

// The input is checked before an id is made and saved, so a refused name or prompt writes nothing.
// The answer holds the trimmed texts, which can differ from what was passed in.
std::expected<CustomTemplate, std::string> create_custom_template(const App& app, std::string_view name, std::string_view prompt) {
  auto folder = TRY(custom_templates_dir(app));
  auto t = TRY(build_custom_template(interface_language(app), name, prompt));
  std::string id = "custom-" + new_uuid_v4();
  TRY(save_custom_template(folder, id, t));
  return CustomTemplate{id, t.name, *t.prompt};
}

// Changes a prompt in place and keeps its id, so whatever refers to the id still finds it.
std::expected<CustomTemplate, std::string> update_custom_template(const App& app, std::string_view id, std::string_view name,
                                                                  std::string_view prompt) {
  auto folder = TRY(custom_templates_dir(app));
  // Tested before the id becomes part of a path.
  if (!is_custom_template_id(id)) return std::unexpected("Invalid custom template id");
  std::error_code ec;
  // Saving would create the file, so without this test an edit would bring a deleted prompt back.
  if (!fs::is_regular_file(folder / (std::string(id) + ".json"), ec)) {
    // Deleted meanwhile, in another window perhaps: the prompt is named as the editor shows it.
    const auto shown = trim_whitespace(name);
    if (shown.empty()) return std::unexpected(app_text(app, "template.promptGoneUnnamed"));
    return std::unexpected(app_text(app, "template.promptGone", {{"name", std::string(shown)}}));
  }
  auto t = TRY(build_custom_template(interface_language(app), name, prompt));
  TRY(save_custom_template(folder, id, t));
  return CustomTemplate{std::string(id), t.name, *t.prompt};
}

// Deletes the file of one prompt. Only ids of the custom form are accepted, so a file that
// replaces a built-in template, such as "daily_standup.json", cannot be removed this way.
std::expected<void, std::string> delete_custom_template(const App& app, std::string_view id) {
  auto folder = TRY(custom_templates_dir(app));
  if (!is_custom_template_id(id)) return std::unexpected("Invalid custom template id");
  const auto path = folder / (std::string(id) + ".json");
  // Read before it goes, so that a refusal can name it.
  std::optional<std::string> name;
  // A file that cannot be read or parsed can still be deleted; it only leaves the name unset.
  if (auto t = read_custom_template_file(path)) name = t->name;
  std::error_code ec;
  // remove answers false without an error when there was no file, so only ec is looked at, not the
  // returned value.
  fs::remove(path, ec);
  // A prompt already deleted (in another window perhaps) is what the user asked for.
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  const auto language = interface_language(app);
  const auto kind = failure_of_errno(ec.value());
  LOG_WARN(loader_target, "The custom template {} could not be deleted: {}", path.string(), ec.message());
  MessagePlaceholders values{{"error", failure_sentence(language, kind)}};
  if (name) values.emplace_back("name", *name);
  // The key has to match the values: the message with a name is chosen only when a name was added
  // above.
  const auto key = name ? "template.promptNotDeleted" : "template.promptNotDeletedUnnamed";
  return std::unexpected(failure_text_with(kind, lookup_message(language, key, values)));
}

}  // namespace tovrinax::summary

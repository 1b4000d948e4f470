// Two steps of the work after a stored summary: a title the model writes in place of one the
// program made, and up to three automatic tags that replace the meeting's earlier automatic ones.
#include "classify/command_support.hpp"
#include "classify/rules.hpp"

#include "assistant/llm.hpp"
#include "auto_title/title_rules.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "projects/project_membership.hpp"
#include "database/sqlite/pool.hpp"
#include "summary_service/language.hpp"
#include "text/output_language.hpp"

namespace tovrinax::classify {

// Checks the title's source, asks the model, checks again and only then writes and announces. Each
// way out before the write leaves the stored title as it is.
void automatic_title(App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  auto context = classify_context(app);
  // A fresh lookup on each call, not a value kept from the first one; a title that cannot be read
  // counts as not replaceable.
  auto replaceable = [&] {
    auto info = load_meeting_title_info(context.services.language, pool, meeting_id);
    return info && (info->source == TitleSource::default_title || info->source == TitleSource::auto_title);
  };
  // A title the user typed or the calendar gave is never replaced, so the model is not asked.
  if (!replaceable()) return;
  auto title = generate_meeting_title(context, pool, meeting_id);
  if (!title) {
    LOG_WARN("app_lib::auto_title", "auto title failed: {}", title.error());
    return;
  }
  // The model gave no title: no failure, and nothing to write.
  if (!*title) return;
  // Read after the model answered: the user may have typed a title meanwhile.
  if (!replaceable()) return;
  if (!write_meeting_title(pool, meeting_id, **title, TitleSource::auto_title)) return;
  LOG_INFO("app_lib::auto_title", "auto title: set for meeting {}", meeting_id);
  emit_meeting_title_updated(app, meeting_id, **title);
}

// Only a failed write of the tags comes back as an error. With tagging off, no finished summary,
// no model or a failed request, it returns success and the earlier automatic tags stay.
std::expected<void, std::string> automatic_tags(App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  auto context = classify_context(app);
  auto settings = load_classify_settings(context.data_dir);
  if (!settings.auto_tags) return {};
  auto summary = load_finished_summary_text(pool, meeting_id);
  if (!summary || !*summary) return {};
  // If the names cannot be read, the request goes on with an empty list.
  auto existing = store_call(context.services.language, [&] {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT name FROM tags ORDER BY name");
    std::vector<std::string> names;
    while (rows.step()) names.push_back(rows.get<std::string>(0));
    return names;
  }).value_or(std::vector<std::string>{});
  auto llm = meeting_search::resolve_llm_target(pool, {.config_dir = context.data_dir, .services = context.services});
  if (!llm) return {};
  // The language is worked out from the summary and the output language, and picks both the system
  // prompt and the form of the user prompt.
  auto language = summary::prompt_language_of_text(**summary, context.output_language);
  auto system = pick_prompt_for_output_language(language, tag_system_prompt_zh, tag_system_prompt_en);
  auto reply = meeting_search::ask_llm_with_timeout(std::chrono::seconds(120), *llm,
                                                    {.system = system,
                                                     .user = build_tag_prompt(**summary, existing,
                                                                              is_chinese_language_code(language)),
                                                     .max_tokens = 200,
                                                     .task = meeting_search::AssistantTask::Classify});
  if (!reply) {
    // Logs the length of the error, not its text.
    LOG_WARN("app_lib::classify", "classify: tag request failed ({} chars of error)", utf8_char_count(reply.error()));
    return {};
  }
  auto names = parse_tag_reply(*reply, existing, settings.only_existing_tags);
  auto stored = store_call(context.services.language, [&] {
    auto connection = pool.acquire();
    // Delete and inserts are one transaction, so a failure midway keeps the earlier tags. Only
    // rows marked 'auto' go, so tags from another source stay.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute("DELETE FROM meeting_tags WHERE meeting_id = ? AND source = 'auto'", meeting_id);
    // With no names the loop does nothing and the meeting ends without automatic tags. OR IGNORE
    // passes over a row that would break a uniqueness constraint instead of failing the rest.
    for (const auto& name : names)
      connection->execute("INSERT OR IGNORE INTO meeting_tags (meeting_id, tag_id, source) VALUES (?, ?, 'auto')",
                          meeting_id, ensure_tag(context.services.language, *connection, name));
    transaction.commit();
  });
  if (!stored) return stored;
  emit_classify_updated(app, meeting_id);
  return {};
}

}  // namespace tovrinax::classify

#include "bilingual/register.hpp"

#include "bilingual/bilingual.hpp"
#include "core/app.hpp"
#include "summary_service/service.hpp"

namespace tovrinax::bilingual {

void register_bilingual(App& app) {
  register_bilingual_commands(app.commands());
  summary::add_after_summary_work(
      [](App& app, std::string meeting_id) { auto_translate_summary(app, std::move(meeting_id)); });
}

}  // namespace tovrinax::bilingual

#include "core/failure.hpp"

#include "core/app.hpp"
#include "core/log.hpp"

namespace tovrinax {

std::string shown_failure(App& app, std::string_view command, std::string text) {
  auto wording = app.state().try_get<FailureWording>();
  if (!wording || !wording->text || !wording->library_kind || read_failure_text(text)) return text;
  auto kind = wording->library_kind(text);
  if (!kind) return text;
  LOG_WARN("app_lib::bridge", "Command `{}` failed: {}", command, text);
  return wording->text(*kind);
}

}  // namespace tovrinax

// The glossary pass over a saved meeting: the meeting's transcript brought in line with the
// glossary of its project, first by exact replacement, then (when allowed) by the language
// model's proofreading of proper nouns. Every change goes through `correct_transcript_line` with a
// correction row. Passes never overlap: one process-wide lock is held for a whole pass, model
// requests included. Blocking.
#pragma once

#include "glossary/corrections.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::glossary {

struct ProofreadRequest {
  std::optional<std::filesystem::path> config_dir;
  std::string meeting_id;
  std::string project_id;
  const std::vector<GlossaryTerm>& terms;
  const ExceptionSet& exceptions;
};

struct ProofreadOutcome {
  std::optional<std::string> target_error;  // no model could be chosen: nothing was asked
  std::size_t corrections = 0;              // correction rows written
  std::size_t failed_windows = 0;
  std::string last_error;  // of the last window whose request failed
};

// The language-model step, as the room that reaches the assistant model (above this one) places
// it in the App's state. A storage error ends the pass with its text.
struct Proofreader {
  std::function<std::expected<ProofreadOutcome, std::string>(database::ConnectionPool&, const ProofreadRequest&)>
      proofread;
};

struct PassOptions {
  std::optional<std::filesystem::path> config_dir;  // the folder of "llm_options.json"
  bool allow_llm = false;
  bool force = false;  // run even when the stored state is current
  // The model step; without it a pass that wants the model records that proofreading is not
  // available. The passes below take the App's.
  std::shared_ptr<const Proofreader> proofreader;
  // Held for the whole pass, so that one pass runs at a time: the App's; none is held without.
  std::shared_ptr<std::mutex> one_at_a_time;
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // of the texts the pass writes
};

// None when the meeting belongs to no project; otherwise the state the pass saved last (the
// stored one when there was nothing to do); the first failed storage step's error text.
std::expected<std::optional<GlossaryMeetingState>, std::string> run_glossary_pass(database::ConnectionPool& pool,
                                                                                  const std::string& meeting_id,
                                                                                  const PassOptions& options);

// The pass before a summary (model allowed, not forced); never fails: a failure is logged and
// gives none. Emits "glossary-applied" when the pass ran.
std::optional<GlossaryMeetingState> apply_glossary_before_summary(App& app, const std::string& meeting_id);
// In the background: the forced pass of the re-apply button, and the pass after the meeting moved
// to another project; both report through "glossary-applied".
void spawn_glossary_reapply(App& app, std::string meeting_id);
void spawn_glossary_after_project_change(App& app, std::string meeting_id);

}  // namespace tovrinax::glossary

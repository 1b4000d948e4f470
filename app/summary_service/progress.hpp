// Where a summary run is, for the meeting page's progress line: the stage of the generation and,
// while a long transcript is summarised piece by piece, which piece of how many.
#pragma once

#include "records/record.hpp"
#include "summary/summary_engine/model_wait.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax::summary {

struct SummaryProgress {
  // "sections" (piece `piece` of `pieces`), "combining" (the pieces' summaries into one),
  // "report" (the summary in the template), "translating" (into the summary language) or
  // "english" (the English copy kept for other languages); "waiting" while the model serves other
  // work (another request, or a recording that holds it) and "loading" while the built-in model is
  // loaded, until the model works on the stage's call.
  std::string stage;
  std::uint64_t piece = 0;
  std::uint64_t pieces = 0;
  // The model's context overflowed and the run started again in smaller pieces: the pieces are
  // counted anew, and the page says why.
  bool again = false;
  bool operator==(const SummaryProgress&) const = default;
};
constexpr auto record_layout(std::type_identity<SummaryProgress>) {
  using P = SummaryProgress;
  return record<P>("SummaryProgress", field<&P::stage>("stage"), field<&P::piece>("piece"),
                   field<&P::pieces>("pieces"), field<&P::again>("again"));
}

// What the progress line says while the model call of `during` waits: "waiting" or "loading", with
// the piece it waits for when the call summarises one, so a long run still reads "part n of N";
// none once the model works on the call, whose own stage (if any) is said then.
inline std::optional<SummaryProgress> waiting_progress(ModelWait wait, const SummaryProgress& during = {}) {
  SummaryProgress said = during.stage == "sections" ? during : SummaryProgress{};
  switch (wait) {
    case ModelWait::waiting: said.stage = "waiting"; return said;
    case ModelWait::loading: said.stage = "loading"; return said;
    case ModelWait::working: break;
  }
  return std::nullopt;
}

}  // namespace tovrinax::summary

// The live assistant's settings, kept in "live_copilot.json" and exchanged with the settings page.
// Every field has a default, so any leading subset of the fields reads.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

struct CopilotSettings {
  bool enabled = false;
  bool notes_enabled = true;
  std::uint32_t notes_interval_sec = 300;
  bool follow_up = false;
  bool risk = false;
  bool lookup = false;
  bool actions = false;
  std::uint32_t suggest_interval_sec = 180;
  std::uint32_t max_concurrent = 1;
  bool show_in_caption = false;
  bool qa_include_past = false;
  std::string provider = "summary";  // "summary": the provider chosen for summaries
  bool online_ack = false;
  std::string model;  // empty: the provider's choice
  bool merge_suggestions = true;
  std::uint32_t defaults_version = 0;
};

constexpr auto record_layout(std::type_identity<CopilotSettings>) {
  using C = CopilotSettings;
  return record<C>(
      "CopilotSettings", field<&C::enabled>("enabled").defaulted(),
      field<&C::notes_enabled>("notesEnabled").defaulted(),
      field<&C::notes_interval_sec>("notesIntervalSec").defaulted(), field<&C::follow_up>("followUp").defaulted(),
      field<&C::risk>("risk").defaulted(), field<&C::lookup>("lookup").defaulted(),
      field<&C::actions>("actions").defaulted(), field<&C::suggest_interval_sec>("suggestIntervalSec").defaulted(),
      field<&C::max_concurrent>("maxConcurrent").defaulted(),
      field<&C::show_in_caption>("showInCaption").defaulted(),
      field<&C::qa_include_past>("qaIncludePast").defaulted(), field<&C::provider>("provider").defaulted(),
      field<&C::online_ack>("onlineAck").defaulted(), field<&C::model>("model").defaulted(),
      field<&C::merge_suggestions>("mergeSuggestions").defaulted(),
      field<&C::defaults_version>("defaultsVersion").defaulted());
}

}  // namespace tovrinax

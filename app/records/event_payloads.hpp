// The payloads that events of several rooms share: an event that tells only that something
// happened, or which meeting or model it concerns. Which event carries which is stated in
// core/event_payloads.hpp.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {

// An empty object: the event alone is the news.
struct NoDetails {};
constexpr auto record_layout(std::type_identity<NoDetails>) { return record<NoDetails>("NoDetails"); }

struct MeetingRef {
  std::string meeting_id;
};
constexpr auto record_layout(std::type_identity<MeetingRef>) {
  return record<MeetingRef>("MeetingRef", field<&MeetingRef::meeting_id>("meetingId"));
}

// A change of the people (a rename, a merge, a voice named or enrolled): the people whose key it
// moved, from the key they went by to the one they go by now, so that a window showing one of
// them by the old key follows it to the new.
struct PersonKeyMove {
  std::string from_key;
  std::string to_key;
};
constexpr auto record_layout(std::type_identity<PersonKeyMove>) {
  return record<PersonKeyMove>("PersonKeyMove", field<&PersonKeyMove::from_key>("fromKey"),
                               field<&PersonKeyMove::to_key>("toKey"));
}
struct PeopleChange {
  std::vector<PersonKeyMove> moved;
};
constexpr auto record_layout(std::type_identity<PeopleChange>) {
  return record<PeopleChange>("PeopleChange", field<&PeopleChange::moved>("moved"));
}

// A line for the log and the developer's console, in English.
struct MessageNote {
  std::string message;
};
constexpr auto record_layout(std::type_identity<MessageNote>) {
  return record<MessageNote>("MessageNote", field<&MessageNote::message>("message"));
}

struct ModelRef {
  std::string model_name;
};
constexpr auto record_layout(std::type_identity<ModelRef>) {
  return record<ModelRef>("ModelRef", field<&ModelRef::model_name>("modelName"));
}

struct ModelProgress {
  std::string model_name;
  std::uint8_t progress = 0;  // percent
};
constexpr auto record_layout(std::type_identity<ModelProgress>) {
  using M = ModelProgress;
  return record<M>("ModelProgress", field<&M::model_name>("modelName"), field<&M::progress>("progress"));
}

// A model's download that failed: its sentence, and beside it the failure's kind and figures
// where it has a known kind.
struct ModelFailure {
  std::string model_name;
  std::string error;
  std::optional<std::string> kind;
  std::optional<std::string> detail;
};
constexpr auto record_layout(std::type_identity<ModelFailure>) {
  using M = ModelFailure;
  return record<M>("ModelFailure", field<&M::model_name>("modelName"), field<&M::error>("error"),
                   field<&M::kind>("kind").omitted_when_absent(), field<&M::detail>("detail").omitted_when_absent());
}

// Why live transcription cannot start or go on: the engine's own text, and the sentence for the
// user in the interface language. `actionable`: the user can do something about it (pick or load
// a model); `phase` is "startup" or "active".
struct TranscriptionFailure {
  std::string error;
  std::string user_message;
  bool actionable = false;
  std::string phase;
};
constexpr auto record_layout(std::type_identity<TranscriptionFailure>) {
  using T = TranscriptionFailure;
  return record<T>("TranscriptionFailure", field<&T::error>("error"), field<&T::user_message>("userMessage"),
                   field<&T::actionable>("actionable"), field<&T::phase>("phase"));
}

}  // namespace tovrinax

// The pure pieces of a merge: joining the live assistant's record and the user's note lines with a
// time offset, the new speaker keys of the appended meeting, and the narrowest sharing of two
// meetings. Nothing here touches the database.
#pragma once

#include "records/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::meeting_merge {

// Note items ({"text", "t"}) with every present time moved by `offset`.
Json shift_note_items(const Json& items, double offset);

// The user's note lines ({"text", "time_sec"}) of `second` appended behind `first`: blank lines at
// the end of `first` are dropped, then the separator line when one is given. A `second` of blank
// lines only leaves `first` as it is.
Json merge_my_notes(const Json& first, const Json& second, double offset, const std::optional<std::string>& separator);

// Appends the assistant record `second` to `first` in place, every time of `second` moved by
// `offset`; ids of suggestions and questions already used in `first` get "-b".
void merge_meeting_content_with_offset(Json& first, const Json& second, double offset,
                                       const std::optional<std::string>& separator);

// "mic:12" -> {"mic", 12}; keys without a plain number after the first colon give none.
std::optional<std::pair<std::string, std::uint32_t>> split_numbered_speaker_key(const std::string& key);

struct SpeakerRef {
  std::string key;
  std::optional<std::string> voiceprint_id;
  std::optional<std::string> display_name;
};

// The key every speaker of the appended meeting gets in the receiving one: the same voiceprint,
// or else the same name as the people page counts it, joins that speaker; numbered keys are
// numbered on behind the receiving meeting's highest number; other keys stay, unless the receiving
// meeting's speaker of that key carries another name: then the speaker is numbered on as well, so
// that neither person's lines go under the other's name.
std::map<std::string, std::string> build_speaker_map(const std::vector<SpeakerRef>& primary,
                                                     const std::vector<SpeakerRef>& secondary);

struct ShareState {
  std::int64_t level = 1;
  std::vector<std::string> emails;
  friend bool operator==(const ShareState&, const ShareState&) = default;
};

// What both meetings allow: the lower level, with the addresses both lists hold.
ShareState combine_share_states(const ShareState& target, const ShareState& other);

}  // namespace tovrinax::meeting_merge

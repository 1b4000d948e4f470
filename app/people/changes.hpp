// Changes to people: renaming a person in every meeting, making one person part of another, and
// deleting a person's voiceprint. A voiceprint's change (through the voiceprint library) and the
// renaming of the loose named speakers commit in one transaction.
#pragma once

#include "database/sqlite/pool.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::people {

using SpeakerTarget = std::pair<std::string, std::string>;  // meeting id, speaker key

// The speakers named like `name` (trimmed, lower-cased) that are linked to no existing voiceprint.
std::vector<SpeakerTarget> find_loose_speakers_by_name(database::Connection& connection, std::string_view name);

// Each answers the key the person goes by afterwards: a voiceprint person keeps its key, a name
// person's follows the name; two merged people go by the voiceprint's key where one has one.
std::expected<std::string, std::string> rename_person(InterfaceLanguage language, database::ConnectionPool& pool,
                                                      std::string_view key, std::string_view name);
std::expected<std::string, std::string> merge_people(InterfaceLanguage language, database::ConnectionPool& pool,
                                                     std::string_view from_key, std::string_view into_key);
std::expected<void, std::string> delete_person_voiceprint(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view key);

}  // namespace tovrinax::people

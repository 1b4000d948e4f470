// Joining one meeting (the secondary) onto the end of another (the primary) in the database, in
// one transaction: the undo snapshot first, then the speakers, lines, parts, summaries, assistant
// record, notes and every other meeting table by its rule, the secondary into the trash and the
// merge record. A failure leaves the database as it was.
#pragma once

#include "audio/copy_into_meeting.hpp"
#include "audio/meeting_files.hpp"
#include "database/sqlite/pool.hpp"
#include "meeting_merge/content.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::meeting_merge {

struct MergeCall {
  std::optional<std::string> translations_backup;
  std::string merge_id;
  std::string primary_id;
  std::string secondary_id;
  std::string secondary_title;
  std::vector<audio::RecordingPartRow> secondary_parts;  // as before the merge, in part order
  std::vector<audio::CopiedPart> new_parts;               // the secondary's parts as parts of the primary
  std::vector<std::string> files_created;
  double offset = 0.0;
  std::uint64_t sequence_base = 0;
};

// Throws database::DatabaseError or MergeError; nothing stays of a failed call.
void merge_meeting_into_primary(database::ConnectionPool& pool, const MergeCall& call);

// Gives the secondary's speakers their keys in the primary and moves them over; answers the map.
// Runs on the merge's transaction.
std::map<std::string, std::string> remap_merge_speakers(database::Connection& connection, const std::string& primary_id,
                                                        const std::string& secondary_id);

// Narrows the target's sharing to what both meetings allow; a change is stored unconfirmed and waits
// for the sharing sync.
void combine_meeting_sharing(database::Connection& connection, const std::string& target_id,
                             const std::string& other_id);

}  // namespace tovrinax::meeting_merge

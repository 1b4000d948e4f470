// Merging meetings as the pages ask for it: the preview, the merge of every later meeting into the
// oldest one (files first, then the database), the merge records with their lookup and expiry,
// and the undo. Blocking; refusals throw MergeError with a message key, database failures
// database::DatabaseError.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::audio {
class FfmpegLocation;
}

namespace tovrinax::meeting_merge {

struct PreviewItem {
  std::string id;
  std::string title;
  std::string created_at;
  double duration_seconds = 0.0;
  std::optional<std::string> project_name;
  bool has_audio = false;
  // A merge appends to the earlier meeting's folder: one without it cannot take another meeting.
  bool has_folder = false;
  // Saved with a recording folder, which may be gone now; false for a meeting saved without one.
  bool has_recording = false;
};
constexpr auto record_layout(std::type_identity<PreviewItem>) {
  using P = PreviewItem;
  return record<P>("MergePreviewItem", field<&P::id>("id"), field<&P::title>("title"), field<&P::created_at>("createdAt"),
                   field<&P::duration_seconds>("durationSeconds"), field<&P::project_name>("projectName"),
                   field<&P::has_audio>("hasAudio"), field<&P::has_folder>("hasFolder"),
                   field<&P::has_recording>("hasRecording"));
}

// The meetings in merge order: oldest first, equal times in the given order.
std::vector<PreviewItem> merge_preview(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                                       const std::vector<std::string>& meeting_ids);
// The length a merge counts: the end of the last part, else the audio of the meeting's `folder`
// measured, else the end of the last timed line, else 0.
double meeting_duration_for_merge(audio::FfmpegLocation& ffmpeg_at, database::Connection& connection, const std::string& meeting_id,
                                  const std::optional<std::filesystem::path>& folder);

struct MergeResult {
  std::string merge_id;
  std::string primary_id;
  std::string secondary_id;
  double offset_seconds = 0.0;
};
constexpr auto record_layout(std::type_identity<MergeResult>) {
  using M = MergeResult;
  return record<M>("MergeResult", field<&M::merge_id>("mergeId"), field<&M::primary_id>("primaryId"),
                   field<&M::secondary_id>("secondaryId"), field<&M::offset_seconds>("offsetSeconds"));
}

// `recording`: reads whether any recording runs now, once per appended meeting. A failure to copy
// the audio is worded in `language`.
//
// `notes`: the folder where a merge or undo notes the files it works on in a meeting's folder until
// that work is done (none: not noted), so that the work of one cut off by a kill is finished or
// taken back at the next start (finish_cut_off_merge_work).
MergeResult merge_meetings(InterfaceLanguage language, audio::FfmpegLocation& ffmpeg_at,
                           database::ConnectionPool& pool, const std::vector<std::string>& meeting_ids,
                           const std::function<bool()>& recording, const std::optional<std::filesystem::path>& notes);

struct MergeInfo {
  std::string merge_id;
  std::string primary_id;
  std::string secondary_id;
  std::string secondary_title;
  std::string created_at;
  std::string expires_at;
  bool can_undo = false;
  // What was done to either meeting after the merge and an undo would take back.
  std::vector<std::string> changed_since;
};
constexpr auto record_layout(std::type_identity<MergeInfo>) {
  using M = MergeInfo;
  return record<M>("MergeInfo", field<&M::merge_id>("mergeId"), field<&M::primary_id>("primaryId"),
                   field<&M::secondary_id>("secondaryId"), field<&M::secondary_title>("secondaryTitle"),
                   field<&M::created_at>("createdAt"), field<&M::expires_at>("expiresAt"), field<&M::can_undo>("canUndo"),
                   field<&M::changed_since>("changedSince"));
}

// Closes every merge whose undo window has passed and deletes its shadow rows.
void expire_old_merges(database::ConnectionPool& pool);
// The newest merge in force whose primary is the meeting, after the expiry sweep.
std::optional<MergeInfo> find_latest_merge(database::ConnectionPool& pool, const std::string& meeting_id);
// Whether the meeting is the appended meeting of a merge that can still be undone.
bool is_undoable_merge_secondary(database::ConnectionPool& pool, const std::string& meeting_id);

// Takes the merge back: both meetings' rows from the snapshot, the secondary out of the trash, the
// merge's files out of the primary's folder. Work done on either meeting after the merge is lost
// with it, so such an undo is refused ("merge.lostWork:<kinds>") unless `accept_losing_changes`.
// Answers the ids of the two meetings, the primary first.
std::vector<std::string> undo_meeting_merge(audio::FfmpegLocation& ffmpeg_at,
                        database::ConnectionPool& pool, const std::string& merge_id, bool accept_losing_changes,
                        const std::optional<std::filesystem::path>& notes);

// The folder work of merges and undos cut off by a kill, from their notes: a merge whose database
// part never ended has its copies deleted and the first meeting's translations put back; an undo
// whose database part ended has the merge's files taken out of the first meeting's folder; either
// that ended gets its combined audio and parts list rebuilt. Answers the number of notes taken up.
std::size_t finish_cut_off_merge_work(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                                      const std::filesystem::path& notes);

}  // namespace tovrinax::meeting_merge

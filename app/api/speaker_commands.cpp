// The speakers of a meeting and its speaker settings (in person or online, expected head count).
#include "api/command_support.hpp"
#include "core/or_fail.hpp"
#include "database/speaker_repository.hpp"
#include "text/messages.hpp"

namespace tovrinax::api {
namespace {

using database::DatabaseError;

// The speakers and the meeting's speaker settings, the settings twice: the speaker panel reads
// them under `settings`, other readers at the top level.
struct MeetingSpeakersAnswer {
  std::vector<database::MeetingSpeaker> speakers;
  // This and the next two repeat what settings holds. get_meeting_speakers copies them from there,
  // so a new setting that both kinds of reader need has to be added in both places.
  std::optional<std::string> meeting_mode;
  std::optional<std::int64_t> expected_speakers_min;
  std::optional<std::int64_t> expected_speakers_max;
  database::MeetingSpeakerSettings settings;
};

// The argument carries no data; its type alone selects this overload. The strings are the names
// readers see, so a member can be renamed freely as long as its string stays.
constexpr auto record_layout(std::type_identity<MeetingSpeakersAnswer>) {
  using A = MeetingSpeakersAnswer;
  return record<A>("MeetingSpeakersAnswer", field<&A::speakers>("speakers"), field<&A::meeting_mode>("meeting_mode"),
                   field<&A::expected_speakers_min>("expected_speakers_min"),
                   field<&A::expected_speakers_max>("expected_speakers_max"), field<&A::settings>("settings"));
}

MeetingSpeakersAnswer get_meeting_speakers(CommandContext& ctx, Arg<"meetingId", std::string> given) {
  auto pool = database_pool(ctx);
  const auto& meeting_id = *given;
  // The lambda captures locals by reference, which works because blocking hands back the lambda's
  // result and so returns only after it has run.
  return blocking(ctx, [&] {
    MeetingSpeakersAnswer answer;
    // Each query has its own try block, so the error names the step that failed; a failure in
    // either one discards the whole answer.
    try {
      answer.speakers = database::list_meeting_speakers(*pool, meeting_id);
    } catch (const DatabaseError& error) {
      throw CommandError(database::failure_under("Failed to load speakers", error));
    }
    try {
      answer.settings = database::get_meeting_speaker_settings(*pool, meeting_id);
    } catch (const DatabaseError& error) {
      throw CommandError(database::failure_under("Failed to load speaker settings", error));
    }
    answer.meeting_mode = answer.settings.meeting_mode;
    answer.expected_speakers_min = answer.settings.expected_speakers_min;
    answer.expected_speakers_max = answer.settings.expected_speakers_max;
    return answer;
  });
}

void rename_speaker(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id_arg,
                    Arg<"speakerKey", std::string> speaker_key_arg, Arg<"displayName", std::string> display_name_arg) {
  auto& meeting_id = meeting_id_arg.value;
  auto& speaker_key = speaker_key_arg.value;
  auto& display_name = display_name_arg.value;
  auto pool = database_pool(ctx);
  // Read before the database work starts, because the rename needs it to word its refusals;
  // or_fail then turns a refusal into the command's error.
  const auto language = interface_language(ctx.app());
  blocking(ctx, [&] { or_fail(database::rename_meeting_speaker(language, *pool, meeting_id, speaker_key, display_name)); });
}

void set_meeting_speaker_settings(CommandContext& ctx, Arg<"meetingId", std::string> given,
                                  Arg<"meetingMode", std::optional<std::string>> meeting_mode,
                                  Arg<"expectedSpeakersMin", std::optional<std::int64_t>> expected_min,
                                  Arg<"expectedSpeakersMax", std::optional<std::int64_t>> expected_max) {
  auto pool = database_pool(ctx);
  const auto& meeting_id = *given;
  // Validation comes before the blocking part, so refused values never reach the database.
  auto settings = or_fail(database::validate_meeting_speaker_settings(interface_language(ctx.app()), *meeting_mode,
                                                                      *expected_min, *expected_max));
  blocking(ctx, [&] {
    std::int64_t changed = 0;
    try {
      auto connection = pool->acquire();
      // All three columns are written on every call, so this replaces the settings as a whole. A
      // caller that wants to change one value must send the other two again.
      changed = connection->execute(
          "UPDATE meetings SET meeting_mode = ?, expected_speakers_min = ?, expected_speakers_max = ? WHERE id = ?",
          settings.meeting_mode, settings.expected_speakers_min, settings.expected_speakers_max, meeting_id);
    } catch (const DatabaseError& error) {
      throw CommandError(database::failure_under("Failed to save speaker settings", error));
    }
    // The update selects by id alone, so zero changed rows means that no meeting has this id.
    // Without the check, a save for a deleted meeting would look successful.
    if (changed == 0) throw CommandError(app_text(ctx.app(), "meeting.missing"));
  });
}

}  // namespace

// The handlers are local to this file, so this table is the way to reach them. The strings are the
// names callers use and must stay in step with them.
void register_speaker_commands(CommandTable& table) {
  table.add("api_get_meeting_speakers", RunMode::task, get_meeting_speakers);
  table.add("api_rename_speaker", RunMode::task, rename_speaker);
  table.add("api_set_meeting_speaker_settings", RunMode::task, set_meeting_speaker_settings);
}

}  // namespace tovrinax::api

/*
 * Merges one meeting's recording files into another's folder, part by part, and then its
 * translation lines. Each row gets the next part number, and its audio, sources and transcript
 * files are copied under names built from that number. Names go into a shared list as files are
 * made, and the failure path walks that list to undo the call, so the list has to match what is on
 * disk. The two shift functions do the time and sequence arithmetic on parsed JSON and touch no
 * files. Translations come last, because they alone change a file the target may already have.
 */
#include "audio/copy_into_meeting.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "database/summary_repository.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace tovrinax::audio {
namespace fs = std::filesystem;
constexpr std::string_view copy_into_meeting_log = "app_lib::audio::copy_into_meeting";

namespace {

// Only the extension of the source name survives: "Talk.WAV" with n = 3 gives "audio_part3.wav". A
// name without an extension, or ending in a bare dot, counts as mp4.
std::string copied_audio_name(const std::string& source_name, std::uint32_t n) {
  auto extension = fs::path(source_name).extension().string();
  std::string lowered = extension.size() > 1 ? ascii_lowercase(extension.substr(1)) : "mp4";
  if (lowered == "mp4") return part_audio_file_name(n);
  return "audio_part" + std::to_string(n) + "." + lowered;
}

void shift_time(Json& object, const char* key, double offset) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return;
  // The sum is stored as a floating-point number even if the old value was whole: 12 moved by 600
  // becomes 612.0. JSON has no infinity, so a sum that overflows is stored as null.
  double moved = it->get<double>() + offset;
  *it = std::isfinite(moved) ? Json(moved) : Json(nullptr);
}

// A non-negative whole number as JSON holds it; none for anything else.
std::optional<std::uint64_t> sequence_number(const Json& value) {
  // Tested first because a value above the signed 64-bit range would come out negative if read as
  // signed below.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Copies `from` to `to` in the target folder through a temporary file; a file already at `to` is
// never replaced.
std::expected<void, std::string> copy_without_overwriting(const fs::path& from, const fs::path& to) {
  // The link below also refuses a taken name; checking here avoids copying a whole recording
  // first.
  if (platform::entry_exists(to)) return std::unexpected(platform::os_error_text(EEXIST) + ": " + to.string());
  // The copy sits beside the target because hard links and renames work only within one file
  // system.
  auto temporary = to.parent_path() / ("." + to.filename().string() + ".copying");
  std::error_code error = platform::copy_file_contents(from, temporary);
  bool renamed = false;  // the temporary file itself became the target
  if (!error) {
    // A hard link fails when the name is taken, so nothing there can be replaced. File systems
    // without hard links (FAT, exFAT) get a check and a rename instead.
    if (::link(temporary.c_str(), to.c_str()) == 0) {
      // the target now holds the copy; the temporary name goes below
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      // A rename replaces an existing file, so a name taken while the copy ran has to be caught
      // here.
      if (platform::entry_exists(to)) {
        error = std::error_code(EEXIST, std::generic_category());
      } else {
        fs::rename(temporary, to, error);
        renamed = !error;
      }
    } else {
      error = std::error_code(errno, std::generic_category());
    }
  }
  std::error_code ignored;
  // After a link both names refer to the same data, so removing this one leaves the target whole.
  // After a failure it removes whatever part was copied.
  if (!renamed) fs::remove(temporary, ignored);
  if (error) return std::unexpected(error.message());
  return {};
}

}  // namespace

void shift_transcript_json(Json& value, double offset, std::uint64_t sequence_offset) {
  if (!value.is_object()) return;
  auto segments = value.find("segments");
  if (segments == value.end() || !segments->is_array()) return;
  for (auto& segment : *segments) {
    if (!segment.is_object()) continue;
    shift_time(segment, "audio_start_time", offset);
    shift_time(segment, "audio_end_time", offset);
    auto sequence = segment.find("sequence_id");
    // The times have moved by now, but a segment without a sequence number keeps its id.
    if (sequence == segment.end()) continue;
    if (auto number = sequence_number(*sequence)) {
      // With an offset of 100, sequence 7 becomes 107 and the id is rewritten, or added, as
      // "seg_107".
      std::uint64_t moved = *number + sequence_offset;
      *sequence = moved;
      segment["id"] = "seg_" + std::to_string(moved);
    }
  }
}

std::optional<std::string> shift_translation_line(std::string_view line, double offset, std::uint64_t sequence_offset) {
  Json value;
  try {
    value = database::with_sorted_keys(parse_json(line));
  } catch (const RecordError&) {
    // The caller drops such a line and goes on with the rest, so one bad line does not stop the
    // merge.
    return std::nullopt;
  }
  if (value.is_object()) {
    shift_time(value, "audioStart", offset);
    shift_time(value, "audioEnd", offset);
    auto ids = value.find("sequenceIds");
    if (ids != value.end() && ids->is_array()) {
      // Entries that are not whole numbers stay as they are: with an offset of 100, [3, "x", 4]
      // becomes [103, "x", 104].
      for (auto& id : *ids)
        if (auto number = sequence_number(id)) id = *number + sequence_offset;
    }
  }
  return write_json(database::with_sorted_keys(value));
}

std::expected<CopyIntoMeetingResult, std::string> copy_recording_into_meeting(
    InterfaceLanguage language, const fs::path& target_folder, const std::optional<fs::path>& source_folder,
    const std::vector<RecordingPartRow>& parts, const CopyShift& shift) {
  // These names bind by position, so reordering the fields of CopyShift would silently swap their
  // meaning.
  const auto [first_part_index, offset, sequence_offset] = shift;
  CopyIntoMeetingResult result;
  // Undoes this call: the target's translation file comes back from its backup before the backup
  // goes, and every file this call created is deleted.
  auto fail = [&](std::string text) -> std::expected<CopyIntoMeetingResult, std::string> {
    std::error_code ignored;
    if (result.translations_backup)
      fs::rename(target_folder / *result.translations_backup, target_folder / "translations.jsonl", ignored);
    for (const auto& name : result.files_created) {
      // If the rename above failed, the backup is still the copy of the target's earlier
      // translations, so it must not be deleted with the rest.
      if (result.translations_backup && name == *result.translations_backup) continue;
      fs::remove(target_folder / name, ignored);
    }
    return std::unexpected(std::move(text));
  };
  // A file the disk could not take, said in the interface language with the system's words.
  auto no_space = [&](const std::string& error) {
    return fail(lookup_message(language, "audio.copyFailedSpace", {{"error", error}}));
  };

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& row = parts[i];
    // The number follows the row's position, whether or not its files exist: with a first index of
    // 4, the third row becomes part 6.
    auto n = first_part_index + static_cast<std::uint32_t>(i);
    CopiedPart copied{row.started_at, std::nullopt, std::nullopt, n, row.offset_seconds + offset, row.duration_seconds};
    if (source_folder) {
      if (row.audio_file && platform::entry_exists(*source_folder / *row.audio_file)) {
        auto name = copied_audio_name(*row.audio_file, n);
        if (auto done = copy_without_overwriting(*source_folder / *row.audio_file, target_folder / name); !done)
          return no_space(done.error());
        // Listed only after the copy succeeded. If the name was already taken, listing it would
        // make the undo delete the target's own file.
        result.files_created.push_back(name);
        copied.audio_file = name;
      }
      if (row.sources_file && platform::entry_exists(*source_folder / *row.sources_file)) {
        auto name = part_sources_file_name(n);
        if (auto done = copy_without_overwriting(*source_folder / *row.sources_file, target_folder / name); !done)
          return fail(lookup_message(language, "audio.copyFailed", {{"error", done.error()}}));
        result.files_created.push_back(name);
        copied.sources_file = name;
      }
      // Clamped before narrowing, so that -1 becomes 0 instead of wrapping to 4294967295.
      auto source_part = static_cast<std::uint32_t>(std::clamp<std::int64_t>(row.part_index, 0, UINT32_MAX));
      if (auto text = platform::read_whole_file(*source_folder / transcript_file_name(source_part))) {
        std::optional<Json> transcript;
        try {
          transcript = database::with_sorted_keys(parse_json(*text));
        } catch (const RecordError& error) {
          LOG_WARN(copy_into_meeting_log, "A transcript file of the source meeting does not read and is not copied: {}",
                   error.what());
        }
        if (transcript) {
          shift_transcript_json(*transcript, offset, sequence_offset);
          auto name = transcript_file_name(n);
          // The name is not in the list yet, so this failure leaves the existing transcript alone.
          if (platform::entry_exists(target_folder / name))
            return fail(platform::os_error_text(EEXIST) + ": " + (target_folder / name).string());
          if (auto written = write_parts_metadata(target_folder / name, database::with_sorted_keys(*transcript));
              !written) {
            std::error_code ignored;
            // The undo does not know this name yet, so a partly written file is removed here. The
            // check above established that it was not the target's.
            fs::remove(target_folder / name, ignored);
            return no_space(written.error());
          }
          result.files_created.push_back(name);
        }
      }
    }
    result.parts.push_back(std::move(copied));
  }

  if (!source_folder) return result;
  auto source_lines = platform::read_whole_file(*source_folder / "translations.jsonl");
  if (!source_lines) return result;
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start < source_lines->size()) {
    auto end = source_lines->find('\n', start);
    if (end == std::string::npos) end = source_lines->size();
    std::string_view line(source_lines->data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto shifted = shift_translation_line(line, offset, sequence_offset)) kept.push_back(std::move(*shifted));
    // Without a final newline this steps past the end and stops the loop: in "a\nb" the last line
    // ends at 3 and start becomes 4.
    start = end + 1;
  }
  // With nothing to add, the target's translations are neither backed up nor rewritten.
  if (kept.empty()) return result;

  auto translations = target_folder / "translations.jsonl";
  bool had_translations = platform::entry_exists(translations);
  if (!had_translations) {
    // Listed before it is written, so that a failed write is undone as well.
    result.files_created.push_back("translations.jsonl");
  } else {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A merge earlier in the same second (the next meeting of one merge of three) or one cut off
    // by a kill left its backup under this second's name: this one takes the next free name.
    auto backup = ".translations.before-merge-" + std::to_string(seconds) + ".jsonl";
    for (int n = 2; platform::entry_exists(target_folder / backup); ++n)
      backup = ".translations.before-merge-" + std::to_string(seconds) + "-" + std::to_string(n) + ".jsonl";
    std::error_code error;
    // A copy rather than a rename, so the target keeps its translation file in place until the
    // merged one is written.
    fs::copy_file(translations, target_folder / backup, fs::copy_options::none, error);
    if (error) {
      // The part copied of it (the name was free) would keep the full disk full.
      std::error_code ignored;
      fs::remove(target_folder / backup, ignored);
      return no_space(error.message());
    }
    result.files_created.push_back(backup);
    // From here on a failure restores the translations from this backup.
    result.translations_backup = backup;
  }
  std::string merged = had_translations ? platform::read_whole_file(translations).value_or("") : "";
  // Otherwise the first added line would run on from an unfinished last line, and the two would no
  // longer parse as separate records.
  if (!merged.empty() && !merged.ends_with('\n')) merged += '\n';
  for (const auto& line : kept) merged += line + "\n";
  const auto temporary = target_folder / ".translations.jsonl.tmp";
  if (auto written = write_file_kept(translations, temporary, merged); !written)
    return no_space(written.error());
  return result;
}

}  // namespace tovrinax::audio

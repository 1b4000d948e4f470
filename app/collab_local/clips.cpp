/*
 * Cuts a titled stretch out of a meeting's recording and keeps it as a database row with the
 * transcript lines it covers, plus an audio file and a text file when there is audio. Creation
 * checks the span and title, gathers the text, picks the audio source, cuts, and stores the row
 * last, so the row carries the final status. A failed cut is a stored status rather than an error
 * to the caller. Revealing and deleting start from the audio path in the row, and the text file is
 * found by swapping that path's extension.
 */
#include "collab_local/clips.hpp"

#include "audio/audio_clip.hpp"
#include "audio/combined_audio.hpp"
#include "audio/decode/decoder.hpp"
#include "collab_local/common.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_parts/parts.hpp"
#include "meeting_search/unicode_text.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/word_cut.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <locale.h>
#include <wctype.h>

namespace tovrinax::collab_local {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view clips_target = "app_lib::collab_local";
// Both limits are inclusive: 1000 ms and 1,800,000 ms are accepted, 999 and 1,800,001 are refused.
constexpr std::int64_t min_clip_ms = 1000;
constexpr std::int64_t max_clip_ms = 30 * 60 * 1000;
constexpr std::size_t max_clip_title_chars = 120;
// Counted in decoded characters, not bytes, so a stem of forty ideographs takes 120 bytes in
// UTF-8.
constexpr std::size_t max_stem_chars = 40;

// Letters of any script, ideographs and numerals, by the classes of the UTF-8 character tables.
bool is_letter_or_digit(char32_t c) {
  // Opened once, on the first call, and kept for the life of the process. Naming the locale here
  // makes the answer independent of the one the program runs under.
  static const locale_t tables = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Without the tables, everything beyond ASCII except white space counts as a letter, so names in
  // other scripts survive at the price of keeping their punctuation too.
  if (!tables) return !meeting_search::is_white_space(c);
  return iswalnum_l(static_cast<wint_t>(c), tables) != 0;
}

// Columns are read by position, so the SELECT in list_clips must keep this order: id, meeting,
// start, end, title, status, audio path, text, creation time.
Clip read_clip(const database::Statement& row) {
  return {row.get<std::string>(0), row.get<std::string>(1), row.get<std::int64_t>(2),
          row.get<std::int64_t>(3), row.get<std::string>(4), row.get<std::string>(5),
          row.get<std::optional<std::string>>(6), row.get<std::string>(7), row.get<std::string>(8)};
}

// Works byte by byte, so "é" becomes %C3%A9. An apostrophe becomes %27, which matters because
// show_in_file_manager puts the result between single quotes.
std::string percent_encoded_path(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The file manager's ShowItems, asked through gdbus; fails when no file manager answers.
bool show_in_file_manager(const std::string& path) {
  platform::RunOptions options;
  // The caller waits for this call, so a file manager that does not answer may hold it up for five
  // seconds at most.
  options.timeout = std::chrono::seconds(5);
  auto result = platform::run_program_on_path(
      "gdbus",
      {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
       "--method", "org.freedesktop.FileManager1.ShowItems", fmt::format("['file://{}']", percent_encoded_path(path)),
       ""},
      options);
  return result && result->status.success();
}

}  // namespace

// The maximum is shown in minutes, worked out from the limit itself: 1,800,000 / 60,000 gives 30.
std::string clip_length_text(InterfaceLanguage language) { return lookup_message(language, "clip.badLength", {{"max", std::to_string(max_clip_ms / 60000)}}); }

// Turns a title into a file name stem: "Q3 預算/計畫?" becomes "Q3_預算_計畫", the space and slash
// replaced and the underscore left by the question mark trimmed off the end.
std::string clip_file_stem(std::string_view title) {
  auto characters = meeting_search::decode_utf8(title);
  // The cut comes before the replacing and falls back to the end of a whole letter: 39 letters
  // followed by "e" and two combining accents are cut to the 39.
  characters.resize(whole_letters_end(characters, max_stem_chars));
  std::string stem;
  // A combining mark (a virama, a tone mark, an accent typed after its letter) belongs to the
  // character before it: it stays with a kept one and is replaced with a replaced one. A joiner
  // shapes the kept characters on both sides of it.
  auto keeps = [](char32_t c) { return c == '-' || is_letter_or_digit(c); };
  // Carries the fate of the previous character to the next, so a run of marks follows its base
  // letter. It starts false, so a mark at the very start is replaced.
  bool kept = false;
  for (std::size_t at = 0; at < characters.size(); ++at) {
    char32_t c = characters[at];
    kept = keeps(c) || (kept && is_mark(c)) ||
           (kept && is_joiner(c) && at + 1 < characters.size() && keeps(characters[at + 1]));
    if (kept)
      append_utf8(stem, c);
    else
      stem.push_back('_');
  }
  // Trimming by bytes cannot split a character, as an underscore byte does not occur inside a
  // longer UTF-8 sequence. A title with nothing to keep, such as "!!!", is all underscores here
  // and gets the fixed name.
  auto first = stem.find_first_not_of('_');
  if (first == std::string::npos) return "clip";
  return stem.substr(first, stem.find_last_not_of('_') - first + 1);
}

std::expected<std::string, std::string> gather_clip_text(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id,
                                                         std::int64_t start_ms, std::int64_t end_ms) {
  return with_database(language, [&] {
    auto connection = pool.acquire();
    // Both comparisons are strict, so a line that ends exactly where the clip starts is left out:
    // one from 2 s to 5 s is not in a clip from 5000 ms. A line without an end counts as a moment
    // at its start, and rowid settles equal starts.
    auto rows = connection->query(
        "SELECT audio_start_time, audio_end_time, transcript FROM transcripts WHERE meeting_id = ? AND "
        "audio_start_time IS NOT NULL AND audio_start_time * 1000.0 < ? AND "
        "coalesce(audio_end_time, audio_start_time) * 1000.0 > ? ORDER BY audio_start_time, rowid",
        std::string(meeting_id), static_cast<double>(end_ms), static_cast<double>(start_ms));
    std::string text;
    while (rows.step()) {
      // Fractions are dropped and minutes do not roll over into hours: 65.7 s reads 01:05 and 3725
      // s reads 62:05.
      auto seconds = static_cast<std::int64_t>(std::trunc(rows.get<double>(0)));
      text += fmt::format("[{:02}:{:02}] {}\n", seconds / 60, seconds % 60,
                          trim_whitespace(rows.get<std::optional<std::string>>(2).value_or("")));
    }
    return text;
  });
}

namespace {

// A meeting recorded in parts whose combined audio does not match its parts (being rebuilt after a
// part was added, or its rebuild failed): the stretch is cut from each part it crosses, a part
// without audio or a gap between parts as silence, and the pieces joined, so that the clip keeps
// its whole length instead of ending with the first part.
std::expected<void, std::string> cut_clip_from_parts(audio::FfmpegLocation& ffmpeg_at, const fs::path& folder,
                                                     const std::vector<audio::RecordingPartRow>& parts, const fs::path& output,
                                                     std::int64_t start_ms, std::int64_t end_ms) {
  const double start = static_cast<double>(start_ms) / 1000.0;
  const double end = static_cast<double>(end_ms) / 1000.0;
  // What the join gets, in playing order: silence names and cut files. The second list holds just
  // the files on disk, which have to be removed again.
  std::vector<std::string> pieces;
  std::vector<fs::path> cut_files;
  auto remove_cut_files = [&] {
    for (const auto& file : cut_files) platform::remove_file_quietly(file);
  };
  // The point on the meeting's time line up to which the clip is covered. The parts must come in
  // order of offset, since each one can only add what lies after it. With parts at 0–4 s, 4–6 s
  // (no audio) and 6–9 s, a clip from 2 s to 8 s becomes 2 s of audio, 2 s of silence and 2 s of
  // audio.
  double cursor = start;
  bool heard = false;
  for (const auto& part : parts) {
    double from = std::max(cursor, part.offset_seconds);
    double to = std::min(end, part.offset_seconds + part.duration_seconds);
    // Skips a part that lies wholly before or after the stretch. Nothing is added after the last
    // part, so a clip reaching past it ends there.
    if (to <= from) continue;
    if (from > cursor) pieces.push_back(audio::silence_part_name(from - cursor));
    std::error_code error;
    if (part.audio_file && fs::is_regular_file(folder / *part.audio_file, error)) {
      // A working file of this process: one that a stopped program leaves goes at the next start.
      auto piece = platform::working_file_path(output.parent_path(), output.stem().string(), "m4a");
      // From the meeting's time line to the part's own: second 8 in a part that starts at 6 is
      // 2000 ms into its file.
      auto local = [&](double seconds) { return static_cast<std::int64_t>(std::llround((seconds - part.offset_seconds) * 1000.0)); };
      // Listed before the cut runs, so that whatever a failed cut leaves behind is removed as
      // well.
      cut_files.push_back(piece);
      const fs::path part_audio = folder / *part.audio_file;
      if (auto cut = audio::cut_audio_clip(ffmpeg_at, part_audio, piece, local(from), local(to), audio::decoded_track_index(part_audio));
          !cut) {
        remove_cut_files();
        return cut;
      }
      // Relative to the meeting's folder, which the join is given along with the pieces.
      pieces.push_back(fs::relative(piece, folder).string());
      heard = true;
    } else {
      pieces.push_back(audio::silence_part_name(to - from));
    }
    cursor = to;
  }
  // A stretch made of silence alone is refused too, not just one beyond the last part.
  if (!heard) {
    remove_cut_files();
    return std::unexpected(std::string("The clip lies past the end of the audio"));
  }
  // A single piece needs no join and is put in place as it is. Something was heard by now, so that
  // one piece is a cut file and the list of files is not empty.
  auto joined = pieces.size() == 1 ? [&]() -> std::expected<void, std::string> {
    auto placed = platform::place_written_file(cut_files.front(), output);
    // An error here does not always mean the clip is missing: if the file stands under its final
    // name, as when only its folder could not be synced, the clip counts as made and the error is
    // just logged.
    if (!platform::stands_in_place(placed)) return std::unexpected(placed.error().text);
    if (!placed) LOG_WARN(clips_target, "{}; the clip is kept", placed.error().text);
    return {};
  }()
                                   : audio::join_part_audio_files(ffmpeg_at, folder, pieces, output);
  remove_cut_files();
  return joined;
}

}  // namespace

std::expected<Clip, std::string> create_clip(InterfaceLanguage language, audio::FfmpegLocation& ffmpeg_at,
                                             database::ConnectionPool& pool, const NewClip& request) {
  auto length = request.end_ms - request.start_ms;
  if (request.start_ms < 0 || request.end_ms < request.start_ms || length < min_clip_ms || length > max_clip_ms)
    return std::unexpected(clip_length_text(language));
  auto title = trim_and_cut(request.title, max_clip_title_chars);
  if (title.empty()) return std::unexpected(empty_clip_title_text(language));
  // An unknown meeting and one without a folder look the same from here on: no folder, hence no
  // audio to cut.
  auto folder = TRY(with_database(language, [&]() -> std::optional<std::string> {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT folder_path FROM meetings WHERE id = ?", request.meeting_id);
    if (!row.step()) return std::nullopt;
    return row.get<std::optional<std::string>>(0);
  }));
  auto text = TRY(gather_clip_text(language, pool, request.meeting_id, request.start_ms, request.end_ms));

  // The status stays "text_only" unless there is audio to cut; the cut then makes it "ready" or
  // "failed".
  Clip clip{new_uuid_v4(), request.meeting_id, request.start_ms, request.end_ms, title, "text_only", std::nullopt,
            text,         now_utc_seconds()};
  auto source = folder ? audio::find_meeting_audio_file(fs::path(*folder)) : std::nullopt;
  // Without a combined file that matches them, the parts are the meeting's audio: the folder's own
  // file is only the first part's, and a first part without audio leaves none, while a later part
  // has its own.
  auto parts = TRY(with_database(language, [&] {
    bool combined = source && source->filename() == "audio_full.mp4";
    if (!folder || combined) return std::vector<audio::RecordingPartRow>();
    auto connection = pool.acquire();
    return meeting_parts::load_recording_parts(*connection, request.meeting_id);
  }));
  // A single part has nothing to be joined with, so the folder's own file is cut directly.
  if (parts.size() < 2) parts.clear();
  bool parts_heard = std::ranges::any_of(parts, [&](const audio::RecordingPartRow& part) {
    std::error_code error;
    return part.audio_file && fs::is_regular_file(fs::path(*folder) / *part.audio_file, error);
  });
  if (source || parts_heard) {
    // The start of the clip's id keeps clips with the same title apart in the folder.
    auto output = fs::path(*folder) / "clips" /
                  fmt::format("{}_{}.m4a", clip_file_stem(title), std::string_view(clip.id).substr(0, 8));
    // With no parts, this branch is reached only through a found source, so dereferencing it
    // holds. The folder is set in both cases, as source and parts are looked up only when there is
    // one.
    auto cut = !parts.empty()
                   ? cut_clip_from_parts(ffmpeg_at, fs::path(*folder), parts, output, request.start_ms, request.end_ms)
                   : audio::cut_audio_clip(ffmpeg_at, *source, output, request.start_ms, request.end_ms,
                                           audio::decoded_track_index(*source));
    if (cut) {
      auto text_file = output;
      text_file.replace_extension(".txt");
      // Whole or not at all: a clip stopped while its text is written leaves a temporary file that
      // the next start removes, never half a text under the clip's name.
      if (auto written = write_file_kept(text_file, title + "\n\n" + clip.text); !written)
        LOG_WARN(clips_target, "clip text not written: {}", written.error());
      clip.status = "ready";
      clip.audio_path = utf8_lossy(output.string());
    } else {
      LOG_WARN(clips_target, "clip cut failed: {}", cut.error());
      // The audio path stays empty, and the row is still stored with its text, so the caller gets
      // a clip and has to look at its status.
      clip.status = "failed";
    }
  }
  TRY(with_database(language, [&] {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO clips (id, meeting_id, start_ms, end_ms, title, status, audio_path, text, created_at) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?)",
        clip.id, clip.meeting_id, clip.start_ms, clip.end_ms, clip.title, clip.status, clip.audio_path, clip.text,
        clip.created_at);
  }));
  return clip;
}

std::expected<std::vector<Clip>, std::string> list_clips(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id) {
  return with_database(language, [&] {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT id, meeting_id, start_ms, end_ms, title, status, audio_path, text, created_at FROM clips "
        "WHERE meeting_id = ? ORDER BY start_ms, created_at",
        std::string(meeting_id));
    std::vector<Clip> clips;
    while (rows.step()) clips.push_back(read_clip(rows));
    return clips;
  });
}

namespace {

// Empty both for an unknown id and for a clip without audio; neither is an error here.
std::expected<std::optional<std::string>, std::string> clip_audio_path(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                       std::string_view id) {
  return with_database(language, [&]() -> std::optional<std::string> {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT audio_path FROM clips WHERE id = ?", std::string(id));
    if (!row.step()) return std::nullopt;
    return row.get<std::optional<std::string>>(0);
  });
}

}  // namespace

std::expected<void, std::string> delete_clip(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id) {
  // Read before the row goes, since the row is where the path is kept.
  auto path = TRY(clip_audio_path(language, pool, id));
  if (path) {
    // A file that is already gone, or cannot be removed, does not stop the row from being deleted.
    // An unknown id has no path and matches no row, so deleting it succeeds.
    std::error_code ignored;
    fs::path audio(*path);
    fs::remove(audio, ignored);
    fs::remove(fs::path(audio).replace_extension(".txt"), ignored);
  }
  return with_database(language, [&] {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM clips WHERE id = ?", std::string(id));
  });
}

std::expected<void, std::string> reveal_clip(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id,
                                             platform::Opener& opener) {
  auto path = TRY(clip_audio_path(language, pool, id));
  if (!path) return std::unexpected(no_clip_audio_text(language));
  // The file manager is asked first because it can point at the clip itself; opening the folder is
  // the fallback, and only its failure reaches the user.
  if (show_in_file_manager(*path)) return {};
  const auto folder = fs::path(*path).parent_path();
  if (auto opened = opener.open_folder(folder); !opened)
    return std::unexpected(folder_open_failure(language, clips_target, folder.string(), opened.error()));
  return {};
}

}  // namespace tovrinax::collab_local

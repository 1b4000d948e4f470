/*
 * Runs the export code against real files: titles become file stems, stems become free paths, and
 * contents, notes and settings are written to temporary folders and read back. Each test builds
 * its own folder and removes it on leaving, so tests share only the folder counter and
 * process-wide state such as the umask and PATH. Expected texts are spelt out or looked up in the
 * message catalogue, which ties the tests to the wording of each interface language. Languages are
 * passed as numbers, where 0 gives Traditional Chinese and 1 English.
 */
#include "export/build.hpp"
#include "export/commands.hpp"
#include "export/files.hpp"
#include "export/settings.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/paths.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include "records/json.hpp"
#include "records/record.hpp"
#include "records/utf8.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace tovrinax::export_docs {
namespace {

namespace fs = std::filesystem;

// Counted up before use, so the first folder ends in 1. Together with the process id it keeps
// apart folders of one run and those of test processes running side by side.
int folder_count = 0;

// Owns one folder on disk for the length of a test. The destructor does the removal, so a failed
// ASSERT, which returns from the test at once, still clears the folder and what was written in it.
struct TempFolder {
  fs::path path = fs::temp_directory_path() / fmt::format("export-test-{}-{}", getpid(), ++folder_count);
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

// Repeats whole strings rather than single chars, which a std::string constructor cannot do for an
// emoji of four bytes. Zero or fewer times gives an empty string.
std::string repeated(std::string_view text, int times) {
  std::string out;
  while (times-- > 0) out += text;
  return out;
}

// Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. A file that
// cannot be opened gives the same empty string as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The hundred characters are counted on the cleaned title without the date. In the last case the
// leading ".." goes and the slashes and line break become "_", leaving 23 characters up to "two",
// so 77 of the x's fit after the 11 of "2024-05-01 ". The case of 57 party emoji has only 79
// characters with its date, so there the length in bytes cuts: 11 + 57 × 4 = 239. A title that
// already holds a date gets no second one in front.
TEST(ExportFileStem, makes_safe_dated_names) {
  std::string long_title(150, 'a');
  // Field order is that of the braces below: date, title, language, expected stem. An empty title
  // falls back to the word for a meeting in the given language.
  struct Case {
    std::string_view date;
    std::string title;
    unsigned language;
    std::string stem;
  } cases[] = {
      {"2024-05-01", "Weekly: sync/plan?", 1, "2024-05-01 Weekly_ sync_plan_"},
      {"", "  ..Notes..  ", 0, "Notes"},
      {"2024-05-01", "", 1, "2024-05-01 Meeting"},
      {"", "", 0, "會議"},
      {"2024-05-01", "Retro 2024-04-30", 1, "Retro 2024-04-30"},
      {"2024-05-01", "Kickoff 3-Jan-2024", 1, "Kickoff 3-Jan-2024"},
      {"", "con", 1, "_con"},
      {"", "COM2", 1, "COM2"},
      {"", long_title, 1, std::string(100, 'a')},
      // Cut at a hundred characters, a letter goes whole with its accents or virama, or not at all.
      {"", std::string(99, 'a') + "e\u0301\u0301", 1, std::string(99, 'a')},
      {"", std::string(99, 'a') + "\u0915\u094D\u0937", 1, std::string(99, 'a')},
      {"", std::string(98, 'a') + "\u0915\u094D\u0937", 1, std::string(98, 'a')},
      {"", std::string(100, 'a') + "\u0301", 1, std::string(99, 'a')},
      {"", std::string(99, 'a') + "\u200D\U0001F469", 1, std::string(99, 'a')},
      // Hangul spelt letter by letter ("회의" as ᄒ, ᅬ, ᄋ, ᅴ) keeps each syllable whole.
      {"", std::string(99, 'a') + "\u1112\u116C\u110B\u1174", 1, std::string(99, 'a')},
      // An emoji goes whole with its skin tone, and a flag with both its letters or all its tags.
      {"", std::string(99, 'a') + "\U0001F44D\U0001F3FD", 1, std::string(99, 'a')},
      {"", std::string(99, 'a') + "\U0001F1EF\U0001F1F5", 1, std::string(99, 'a')},
      {"", std::string(97, 'a') + "\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7", 1, std::string(97, 'a') + "\U0001F1EF\U0001F1F5"},
      {"", std::string(98, 'a') + "\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7", 1, std::string(98, 'a') + "\U0001F1EF\U0001F1F5"},
      // Emoji joined by a zero-width joiner are one: "👩‍💻" cut before the joiner would be "👩".
      {"", std::string(98, 'a') + "\U0001F469\u200D\U0001F4BB", 1, std::string(98, 'a')},
      {"", std::string(97, 'a') + "\U0001F3F3\uFE0F\u200D\U0001F308", 1, std::string(97, 'a')},
      {"", std::string(98, 'a') + "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", 1, std::string(98, 'a')},
      // A cut after a space or a point ends the name as an uncut one ends: without them.
      {"", std::string(99, 'a') + "\u3000\tb", 1, std::string(99, 'a')},
      {"", std::string(99, 'a') + ".b", 1, std::string(99, 'a')},
      {"2024-05-01", repeated("\U0001F389", 57) + " " + repeated("\U0001F389", 10), 1,
       "2024-05-01 " + repeated("\U0001F389", 57)},
      // Slashes, parent references, line breaks and length together stay one name in the folder.
      {"2024-05-01", "../../etc/passwd\nline two" + std::string(300, 'x'), 1,
       "2024-05-01 _.._etc_passwd_line two" + std::string(77, 'x')},
  };
  // The title is printed on failure because many rows differ only in their last characters.
  for (const auto& c : cases) EXPECT_EQ(export_file_stem(c.date, c.title, c.language), c.stem) << c.title;
}

// File systems commonly limit a name to 255 bytes, not characters. The Chinese title has 120
// characters in 360 bytes and the emoji one 120 in 480, so both must be cut by bytes, with room
// left for the number and the extension. Writing real files lets the file system itself judge the
// names.
TEST(ExportFileStem, a_long_title_in_characters_of_several_bytes_still_names_a_file_that_can_be_written) {
  TempFolder folder;
  std::string chinese, emoji;
  for (int i = 0; i < 20; ++i) chinese += "季度規劃會議";
  for (int i = 0; i < 120; ++i) emoji += "🎉";
  for (const auto& title : {chinese, emoji}) {
    auto stem = export_file_stem("2024-05-01", title, 0);
    EXPECT_TRUE(stem.starts_with("2024-05-01 季度規劃會議") || stem.starts_with("2024-05-01 🎉")) << stem;
    EXPECT_GT(stem.size(), 200u) << stem;  // cut by whole characters, only as far as needed
    EXPECT_TRUE(valid_utf8(stem)) << stem;
    // Stands for the names in use, since the predicate asks this set and not the disk. The first
    // round writes the plain name, the second must take the longer numbered one, and that has to
    // fit as well.
    std::set<std::string> taken;
    for (int n = 0; n < 2; ++n) {
      auto path = free_export_path(folder.path, stem, "docx", [&](const fs::path& p) { return taken.contains(p.filename().string()); });
      ASSERT_TRUE(path.has_value());
      ASSERT_TRUE(write_export_file(*path, "x", 0).has_value()) << path->filename();
      taken.insert(path->filename().string());
    }
  }
  // A short title in such characters is kept whole.
  EXPECT_EQ(export_file_stem("2024-05-01", "季度規劃會議", 0), "2024-05-01 季度規劃會議");
}

// The title mixes parent references, a line break, a slash and excess length. The predicate
// reports nothing as taken, so the first candidate comes back, and its parent being the chosen
// folder shows that no part of the title was read as a path.
TEST(ExportFileStem, a_hostile_title_stays_inside_the_chosen_folder) {
  TempFolder folder;
  std::string title = "../..\n/" + std::string(300, 'y');
  auto stem = export_file_stem("2024-05-01", title, 0);
  auto path = free_export_path(folder.path, stem, "docx", [](const fs::path&) { return false; });
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path(), folder.path);
  EXPECT_EQ(stem.find('/'), std::string::npos);
  EXPECT_EQ(stem.find('\n'), std::string::npos);
  ASSERT_TRUE(write_export_file(*path, "x", 0).has_value());
  EXPECT_TRUE(fs::exists(*path));
}

// What is taken is decided by the predicate alone; nothing is created at /f here. Numbering starts
// at 2, so with "note.md" and "note (2).md" in use the answer is "note (3).md". A predicate that
// refuses every name must end in nullopt, which means the search has to be bounded.
TEST(FreeExportPath, numbers_taken_names) {
  std::set<std::string> taken = {"note.md", "note (2).md"};
  auto path = free_export_path("/f", "note", "md", [&](const fs::path& p) { return taken.contains(p.filename().string()); });
  EXPECT_EQ(path, fs::path("/f/note (3).md"));
  EXPECT_EQ(free_export_path("/f", "note", "md", [](const fs::path&) { return true; }), std::nullopt);
}

// The first write also has to create "deep". The second writes nothing over "old", so any remains
// of the earlier contents would show, and an empty export must count as a success.
TEST(WriteExportFile, replaces_through_a_temporary_sibling) {
  TempFolder folder;
  fs::path target = folder.path / "deep" / "report.docx";
  ASSERT_TRUE(write_export_file(target, "old", 0).has_value());
  ASSERT_TRUE(write_export_file(target, "", 0).has_value());
  EXPECT_EQ(read_file(target), "");
  EXPECT_FALSE(fs::exists(folder.path / "deep" / "report.qv-tmp"));
}

// The page's save prompt takes a typed path, and a folder's name typed there is no file another
// program holds open, nor one a second try writes: the user is told it is a folder and to give a
// file name. The folder and what is in it stay as they were, and no temporary file is left.
TEST(WriteExportFile, a_folder_given_as_the_file_is_told_as_a_folder_in_the_interface_language) {
  TempFolder folder;
  const fs::path target = folder.path / "Müller & Söhne.docx";
  // The inner folder makes the target a folder with contents, so the check after the loop can tell
  // that a refused write neither replaced nor emptied it.
  fs::create_directories(target / "inside");
  for (auto language : {InterfaceLanguage::zh_tw, InterfaceLanguage::de, InterfaceLanguage::en}) {
    auto failed = write_export_file(target, "x", static_cast<Language>(language));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), lookup_message(language, "export.targetIsFolder", {{"path", target.string()}}));
    // The check before this one would pass even if the message had no place for the path, since
    // both sides come from the same lookup. Comparing with an empty path proves that the name is
    // really printed.
    EXPECT_NE(failed.error(), lookup_message(language, "export.targetIsFolder", {{"path", ""}})) << "the folder is named";
  }
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // Counts the direct entries of the outer folder. The target is the only one, so a temporary
  // sibling left by any of the three attempts would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1) << "no temporary file is left";
}

// "plain" is an ordinary file, so making "plain/notes" below it must fail. The error is a failure
// text that carries a kind along with its sentence, and the sentence holds the reason in German
// too.
TEST(WriteExportFile, a_folder_that_cannot_be_made_is_told_in_the_interface_language) {
  TempFolder folder;
  { std::ofstream(folder.path / "plain") << "a file where the folder should go"; }
  const auto german = static_cast<Language>(InterfaceLanguage::de);
  auto failed = write_export_file(folder.path / "plain" / "notes" / "report.md", "x", german);
  ASSERT_FALSE(failed.has_value());
  auto told = read_failure_text(failed.error());
  ASSERT_TRUE(told) << failed.error();
  EXPECT_EQ(told->kind, FailureKind::not_a_folder);
  EXPECT_EQ(told->sentence, lookup_message(InterfaceLanguage::de, "export.folderNotMade",
                                           {{"error", failure_sentence(InterfaceLanguage::de, FailureKind::not_a_folder)}}));
  // Searches the whole error and not just the sentence, so the system's "Not a directory" may not
  // travel in another part of it either.
  EXPECT_EQ(failed.error().find("directory"), std::string::npos) << "the system's English words stay in the log";
}

// A desktop with no program to show folders with (no xdg-open on its PATH): the folder of the
// written file is named in the interface language with the way round it, not the launcher's English.
TEST(ExportOpenFolder, a_folder_no_program_can_show_is_told_with_the_way_round_it) {
  // The second folder stays empty and becomes the entire PATH below, so no launcher can be found
  // whatever the machine has installed.
  TempFolder folder, no_programs;
  { std::ofstream(folder.path / "report.md") << "# Notes"; }
  testing::ScopedEnv path("PATH", no_programs.path.string());
  auto app = testing::make_test_app();
  app->state().manage<platform::Opener>(std::make_shared<platform::XdgOpener>());
  register_export_commands(app->commands());
  set_interface_language(*app, InterfaceLanguage::es);
  // A folder and a file inside it must give the same message: for the file, its parent is the
  // folder that is named.
  for (const auto& given : {folder.path, folder.path / "report.md"}) {
    auto opened = testing::call(*app, "export_open_folder", {{"path", given.string()}});
    ASSERT_FALSE(opened) << given;
    EXPECT_EQ(opened.error(), "No se pudo abrir la carpeta «" + folder.path.string() +
                                  "» en el administrador de archivos. Ábrela tú mismo.") << given;
  }
  app->runtime().stop();
}

// A new file asks for 0666 and a new folder for 0777, and the umask takes bits away. With 027 that
// leaves 0640 and 0750 for exports; with the narrowed 077 it leaves 0600 for the program's own
// data.
TEST(WriteExportFile, follows_the_users_umask_while_the_data_folder_stays_private) {
  TempFolder folder;
  // umask returns the mask it replaces, kept here to be put back at the end because it holds for
  // the whole process. It has to be set before the call below, which remembers the mask it finds.
  auto before = ::umask(027);
  // As the program starts: the user's umask is remembered, the process's own narrowed to 077.
  platform::keep_new_files_private();
  auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  fs::path target = folder.path / "exports" / "report.md";
  ASSERT_TRUE(write_export_file(target, "x", 0).has_value());
  EXPECT_EQ(mode(target), static_cast<fs::perms>(0640));
  EXPECT_EQ(mode(target.parent_path()), static_cast<fs::perms>(0750));
  ASSERT_TRUE(platform::write_file_atomic(folder.path / "private.json", "{}").has_value());
  EXPECT_EQ(mode(folder.path / "private.json"), static_cast<fs::perms>(0600));
  ::umask(before);
}

// Values are picked for their awkward characters: quotes and a backslash that need escaping in the
// front matter, "|" and "#" that have a meaning inside a wiki link, a speaker without a real name,
// and tags that repeat another tag or have nothing left once cleaned.
MeetingExportData sample_meeting() {
  MeetingExportData meeting;
  meeting.meeting_id = "m-1";
  meeting.title = "Say \"hi\"\\ now";
  meeting.created_at = "2024-05-01T06:30:00";
  meeting.project_name = "A|B#1";
  meeting.participants = {{"Ana", true}, {"Speaker 2", false}};
  meeting.tags = {"Meeting", "q3 plan", "#,", "a|b#1"};
  meeting.summary_markdown = "## Points\n- one\n";
  return meeting;
}

TEST(MeetingNote, front_matter_carries_id_hash_and_tags) {
  auto note = render_meeting_markdown(sample_meeting(), ContentOptions{}, true, 1);
  // The time is cut to minutes. Of the tags, "q3 plan" gets a hyphen, "#," vanishes, and "a|b#1"
  // equals the project's "A|B1" once "#" is dropped and case ignored, so it is not listed twice.
  EXPECT_TRUE(note.starts_with("---\ntitle: \"Say \\\"hi\\\"\\\\ now\"\ndate: 2024-05-01T06:30\nproject: \"[[A|B#1]]\"\n"
                               "attendees:\n  - \"Ana\"\n  - \"Speaker 2\"\ntags:\n  - meeting\n  - \"A|B1\"\n  - \"q3-plan\"\n"
                               "tovrinax_id: \"m-1\"\n"))
      << note;
  // The body link drops "|" and "#" from the project name, while the front matter above keeps
  // them. Ana is linked as a named participant; "Speaker 2" stays plain text.
  EXPECT_NE(note.find("- **Project**: [[AB1]]"), std::string::npos);
  EXPECT_NE(note.find("- **Attendees**: [[Ana]], Speaker 2"), std::string::npos);
  auto parsed = parse_note_front_matter(note);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->id, "m-1");
  // The stored hash covers the body below the front matter. Hashing the parsed body again must
  // give the same value, or a fresh note would count as edited.
  EXPECT_EQ(parsed->hash, note_body_hash(parsed->body));
  EXPECT_FALSE(exported_note_edited(note));
  // Pins the hash of an empty body, lower case included. Notes already in a vault carry hashes, so
  // a changed result would make them look edited.
  EXPECT_EQ(note_body_hash(""), "cbf29ce484222325");
}

// The translation's language is named in the language of the export, not in its own: "zh-TW" is
// "Traditional Chinese" under language 1, and "en" is "英文" in full-width brackets under language
// 3.
TEST(MeetingNote, names_the_summarys_translation_in_the_exports_language) {
  auto meeting = sample_meeting();
  meeting.summary_translation = "## 重點\n- 一\n";
  meeting.summary_translation_language = "zh-TW";
  ContentOptions both;
  both.summary_lang = SummaryLang::both;
  auto english = render_meeting_markdown(meeting, both, true, 1);
  EXPECT_NE(english.find("(Traditional Chinese)"), std::string::npos) << english;
  EXPECT_EQ(english.find("繁體中文"), std::string::npos) << english;
  meeting.summary_translation_language = "en";
  auto chinese = render_meeting_markdown(meeting, both, true, 3);
  EXPECT_NE(chinese.find("（英文）"), std::string::npos) << chinese;
}

TEST(MeetingNote, labels_and_punctuation_follow_each_interface_language) {
  auto meeting = sample_meeting();
  meeting.summary_translation = "## Points\n- one\n";
  meeting.summary_translation_language = "en";
  ContentOptions both;
  both.summary_lang = SummaryLang::both;
  struct Case {
    Language language;
    std::vector<std::string_view> present;
  };
  for (const auto& [language, present] :
       {Case{7, {"- **Projekt**: [[AB1]]", "- **Teilnehmende**: [[Ana]], ", "Zusammenfassung (Englisch)"}},
        Case{4, {"- **Proyecto**: [[AB1]]", "- **Asistentes**: [[Ana]], ", "Resumen (inglés)"}},
        // A label in kana alone takes the full-width colon as the kanji ones beside it do; Hangul the ASCII one.
        Case{6, {"- **プロジェクト**：[[AB1]]", "- **出席者**：[[Ana]]、", "要約（英語）"}},
        Case{3, {"- **项目**：[[AB1]]", "- **与会者**：[[Ana]]、"}},
        Case{8, {"- **프로젝트**: [[AB1]]"}},
        Case{9, {"- **प्रोजेक्ट**: [[AB1]]", "सारांश (अंग्रेज़ी)"}}}) {
    auto note = render_meeting_markdown(meeting, both, true, language);
    for (auto text : present) EXPECT_NE(note.find(text), std::string::npos) << language << ": " << text << "\n" << note;
    // Languages 6 and 3 are left out because they share characters with the words below: the
    // Japanese text expected above has the full-width bracket itself. In the others, such a word
    // would mean a label that did not follow the language.
    if (language != 6 && language != 3) {
      for (std::string_view chinese : {"專案", "與會者", "摘要", "（"})
        EXPECT_EQ(note.find(chinese), std::string::npos) << language << ": " << chinese;
    }
  }
}

// Follows one note through its states: written, found unchanged, refused because its owner edited
// it, and replaced on request. The path must stay the same throughout, as a second file for the
// same meeting would split the note.
TEST(ObsidianNotes, unchanged_conflict_and_overwrite) {
  TempFolder vault;
  auto meeting = sample_meeting();
  auto note = render_meeting_markdown(meeting, ContentOptions{}, true, 1);
  auto first = write_exported_note(vault.path, meeting, {.text = note, .language = 1});
  ASSERT_TRUE(std::holds_alternative<NoteWritten>(first));
  fs::path path = std::get<NoteWritten>(first).path;
  EXPECT_EQ(path.parent_path(), vault.path);
  auto written_at = fs::last_write_time(path);

  // Saved by an editor with CR LF line ends: still the same note, not rewritten.
  std::string crlf;
  for (char c : note) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  { std::ofstream(path, std::ios::binary) << crlf; }
  // Read again after the CR LF copy is on disk, so that only a write by the export itself could
  // move the time.
  written_at = fs::last_write_time(path);
  auto again = write_exported_note(vault.path, meeting, {.text = note, .language = 1});
  ASSERT_TRUE(std::holds_alternative<NoteWritten>(again));
  EXPECT_EQ(std::get<NoteWritten>(again).path, path);
  EXPECT_EQ(fs::last_write_time(path), written_at);

  { std::ofstream(path, std::ios::binary) << note << "my own line\n"; }
  // The meeting changes as well, so the new text differs from the file in more than the added line
  // and there is something to write.
  meeting.summary_markdown = "## Points\n- two\n";
  auto changed = render_meeting_markdown(meeting, ContentOptions{}, true, 1);
  auto conflict = write_exported_note(vault.path, meeting, {.text = changed, .language = 1});
  ASSERT_TRUE(std::holds_alternative<ExportConflict>(conflict));
  // The added line makes the body's hash differ from the one stored in the front matter, which is
  // how an edit is recognised.
  EXPECT_TRUE(std::get<ExportConflict>(conflict).edited);
  EXPECT_EQ(std::get<ExportConflict>(conflict).path, path_text(path));

  auto replaced = write_exported_note(vault.path, meeting, {.text = changed, .overwrite = true, .language = 1});
  ASSERT_TRUE(std::holds_alternative<NoteWritten>(replaced));
  EXPECT_EQ(std::get<NoteWritten>(replaced).path, path);
  EXPECT_EQ(read_file(path), changed);
}

// A note is found by the id in its front matter, under either the quorvane_ or the tovrinax_ key.
// The extension must be lower-case ".md", and the key must start its line: one leading space is
// enough for "m-3" to be missed.
TEST(ObsidianNotes, older_keys_are_found_and_other_files_ignored) {
  TempFolder vault;
  { std::ofstream(vault.path / "old.md") << "---\nquorvane_id: \"m-1\"\nquorvane_hash: \"x\"\n---\n\nbody\n"; }
  { std::ofstream(vault.path / "NOTE.MD") << "---\ntovrinax_id: \"m-2\"\n---\n\nbody\n"; }
  { std::ofstream(vault.path / "spaced.md") << "---\n tovrinax_id: \"m-3\"\n---\n\nbody\n"; }
  EXPECT_EQ(find_exported_note(vault.path, "m-1"), vault.path / "old.md");
  EXPECT_EQ(find_exported_note(vault.path, "m-2"), std::nullopt);
  EXPECT_EQ(find_exported_note(vault.path, "m-3"), std::nullopt);
  // The body is empty and the digits are those of an empty body, yet upper case counts as edited:
  // the hash is compared as exact text.
  EXPECT_TRUE(exported_note_edited("---\ntovrinax_id: m\ntovrinax_hash: CBF29CE484222325\n---\n"));
}

TEST(VaultFolder, checks_vault_and_subfolder) {
  TempFolder vault;
  std::string root = vault.path.string();
  // Spaces, slashes and backslashes are trimmed from both ends, so a leading "/" does not make the
  // subfolder absolute. Work/Meetings is not created here, so only the vault itself has to exist.
  EXPECT_EQ(resolve_vault_folder(root, " /Work/Meetings\\ ", 0), vault.path / "Work/Meetings");
  // ".." is refused as a whole path part; the next check shows that a name merely starting with
  // two points is accepted.
  EXPECT_EQ(resolve_vault_folder(root, "a/../b", 0).error(), "儲存庫子資料夾不能包含 ..");
  EXPECT_TRUE(resolve_vault_folder(root, "a/..b", 0).has_value());
  EXPECT_EQ(resolve_vault_folder(root + "/gone", "", 0).error(), "找不到設定的 Obsidian 儲存庫資料夾");
  EXPECT_EQ(resolve_vault_folder(root + "/gone", "", 1).error(), "The Obsidian vault folder that is set could not be found");
  EXPECT_EQ(resolve_vault_folder(std::nullopt, "", 1).error(),
            "No Obsidian vault folder is set (Settings → Privacy & data → Export)");
}

TEST(ExportSettingsFile, reads_whole_records_or_defaults) {
  TempFolder folder;
  fs::path file = folder.path / "export_settings.json";
  // Writes the text, reads it as settings and turns the result back into JSON, so one string
  // comparison covers the whole record. The inner braces close the stream before the file is read.
  auto read = [&](std::string_view text) {
    { std::ofstream(file, std::ios::binary) << text; }
    return write_json(to_json_value(read_export_settings_file(file)));
  };
  std::string defaults = write_json(to_json_value(ExportSettings{}));
  EXPECT_EQ(read("{}"), defaults);
  // One bad field rejects the whole record: the valid "docx" is given up along with the null
  // subfolder. The same goes for a format in the wrong case, a repeated key, a byte order mark and
  // text after the closing brace.
  EXPECT_EQ(read(R"({"format":"docx","obsidian":{"subfolder":null}})"), defaults);
  EXPECT_EQ(read(R"({"format":"PDF"})"), defaults);
  EXPECT_EQ(read(R"({"format":"docx","format":"docx"})"), defaults);
  EXPECT_EQ(read("\xEF\xBB\xBF{}"), defaults);
  EXPECT_EQ(read(R"({} x)"), defaults);
  auto vault = read_export_settings_file(file);
  { std::ofstream(file) << R"({"obsidian":{"vault":"/v"},"unknown":1})"; }
  vault = read_export_settings_file(file);
  EXPECT_EQ(vault.obsidian.vault, "/v");
  // A missing field takes its default, unlike one with a bad value, and an unknown key does no
  // harm.
  EXPECT_EQ(vault.obsidian.subfolder, "Tovrinax");
  // The folder "new" does not exist yet, so writing the settings has to create it.
  ASSERT_TRUE(write_export_settings_file(folder.path / "new" / "export_settings.json", vault).has_value());
  auto text = read_file(folder.path / "new" / "export_settings.json");
  // Fixes the indentation and the order of the keys. The unknown key is not carried over, and an
  // unset lastDir is written as null instead of being left out.
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"pdf\",\n  \"options\": {\n    \"info\": true,")) << text;
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_NE(text.find("\"lastDir\": null"), std::string::npos);
}

}  // namespace
}  // namespace tovrinax::export_docs

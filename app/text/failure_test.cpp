// The one road from a failure to what the user reads: the kinds' sentences in every interface
// language, the libraries' messages sorted into kinds, and a command's answer at the edge.
#include "text/failure.hpp"
#include "text/numbers.hpp"

#include "core/commands.hpp"
#include "testing/captured_log.hpp"
#include "testing/headless_app.hpp"
#include "text/ui_dictionaries.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <cerrno>

namespace tovrinax {
namespace {

// Follows a failure through its forms: the kind, the coded text "<code>|<sentence>" that travels,
// and the JSON answer a page receives. The early cases build texts from kinds and read them back,
// the number cases check the figures inside them, and the table cases go the other way, from a
// library's message or an errno to a kind. The last case throws inside commands on a headless App,
// which needs the wording registered and the language set before the first call. Cases that count
// log lines create their CapturedLog before the call that logs. This list is kept by hand, so a
// new kind is untested until it is added here.
constexpr FailureKind all_kinds[] = {
    FailureKind::offline,        FailureKind::no_network,      FailureKind::name_not_resolved, FailureKind::refused,
    FailureKind::connection_lost, FailureKind::server_error,   FailureKind::not_offered,       FailureKind::disk_full,
    FailureKind::no_permission,  FailureKind::read_only,       FailureKind::folder_missing,    FailureKind::not_a_folder,
    FailureKind::digest_mismatch, FailureKind::file_damaged,   FailureKind::busy_library,
    FailureKind::library_failed, FailureKind::not_audio,       FailureKind::too_long,          FailureKind::bad_value,
    FailureKind::meeting_missing, FailureKind::ffmpeg_missing, FailureKind::no_summary, FailureKind::unexpected,  FailureKind::redirect_refused,
    FailureKind::not_chat,       FailureKind::speaker_model_missing, FailureKind::disk_failed, FailureKind::file_unreadable,
};

TEST(Failures, every_kind_has_a_sentence_in_every_language_the_pages_say_alike) {
  // The cast in the loop relies on the languages being numbered from 0 without gaps up to
  // interface_language_count.
  for (std::uint8_t n = 0; n < interface_language_count; ++n) {
    auto language = static_cast<InterfaceLanguage>(n);
    for (auto kind : all_kinds) {
      auto code = failure_code(kind);
      // The round trip also catches two kinds sharing one code: the code can lead back to just one
      // of them, so the other fails here.
      EXPECT_EQ(failure_kind_of_code(code), kind) << code;
      auto sentence = failure_sentence(language, kind, {{"status", "503"}, {"limit", "512"}});
      EXPECT_FALSE(sentence.empty());
      // Every kind gets both values whether its sentence uses them or not, so a brace still
      // standing is a placeholder neither value filled, such as a name misspelt in one
      // translation.
      EXPECT_EQ(sentence.find('{'), std::string::npos) << interface_language_code(language) << " " << code << ": " << sentence;
    }
    // The page's own sentence for the Offline mode is the catalogue's.
    EXPECT_EQ(lookup_ui_text(language, "failure.offline"), failure_sentence(language, FailureKind::offline))
        << interface_language_code(language);
  }
  EXPECT_NE(failure_sentence(InterfaceLanguage::en, FailureKind::too_long, {{"limit", "512"}}).find("512"), std::string::npos);
  // With no values given, the sentence must come from the separate plain text, not from the usual
  // one with a bare "{status}" left in it.
  EXPECT_EQ(failure_sentence(InterfaceLanguage::en, FailureKind::server_error), lookup_ui_text(InterfaceLanguage::en, "failure.serverErrorPlain"))
      << "a refusal without its status says none";
}

// The back end's sentences write a count as the pages beside them do: grouped by the language's own
// sign and rule (a narrow space in French, none below 10,000 in Spanish, lakhs in Hindi).
TEST(Failures, a_model_limit_is_written_as_the_interface_language_writes_numbers) {
  struct Case {
    InterfaceLanguage language;
    std::int64_t value;
    std::string written;
  };
  // The French sign is U+202F, the narrow no-break space, so an ordinary space in its place fails.
  // The escape takes exactly four hex digits, which is why the digits 096 can follow it directly
  // in the literal.
  for (const Case& c : {Case{InterfaceLanguage::ko, 4096, "4,096"}, Case{InterfaceLanguage::fr, 4096, "4\u202f096"},
                        Case{InterfaceLanguage::es, 4096, "4096"}, Case{InterfaceLanguage::es, 40960, "40.960"},
                        Case{InterfaceLanguage::de, 4096, "4.096"}, Case{InterfaceLanguage::zh_tw, 1234567, "1,234,567"},
                        Case{InterfaceLanguage::hi, 1234567, "12,34,567"}, Case{InterfaceLanguage::en, 512, "512"}}) {
    SCOPED_TRACE(std::string(interface_language_code(c.language)));
    // The number is checked alone first and inside the sentence after that, so a failure shows
    // whether the grouping or the filling of the sentence broke.
    EXPECT_EQ(written_number(c.language, c.value), c.written);
    auto sentence = read_failure_text(prompt_too_long_failure(c.language, c.value + 1, c.value))->sentence;
    EXPECT_NE(sentence.find(c.written), std::string_view::npos) << sentence;
  }
}

// A count is written whole whatever the width the caller holds it in: above the largest signed
// figure it was written negative.
TEST(Failures, a_count_of_any_width_is_written_whole) {
  struct Case {
    InterfaceLanguage language;
    std::string written;  // of the largest 64-bit count
  };
  // The value is 2^64 - 1, twenty digits, which a signed 64-bit integer would hold as -1. Hindi
  // splits off the last three digits and then goes on in pairs: 615, then 51, 95, 70, and so on up
  // to the single leading 1.
  for (const Case& c : {Case{InterfaceLanguage::de, "18.446.744.073.709.551.615"},
                        Case{InterfaceLanguage::fr, "18\u202f446\u202f744\u202f073\u202f709\u202f551\u202f615"},
                        Case{InterfaceLanguage::hi, "1,84,46,74,40,73,70,95,51,615"},
                        Case{InterfaceLanguage::ko, "18,446,744,073,709,551,615"}}) {
    SCOPED_TRACE(std::string(interface_language_code(c.language)));
    EXPECT_EQ(written_number(c.language, std::numeric_limits<std::uint64_t>::max()), c.written);
    // Zero from a narrower type is the other end of the range: code that peels off digits until
    // nothing is left would write an empty text here.
    EXPECT_EQ(written_number(c.language, std::uint32_t{0}), "0");
  }
}

TEST(Failures, a_failure_text_carries_its_kind_and_figures_and_nothing_else_is_one) {
  auto text = failure_text(InterfaceLanguage::de, FailureKind::busy_library);
  auto read = read_failure_text(text);
  // An assertion and not an expectation, because the lines below dereference the optional.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, FailureKind::busy_library);
  EXPECT_EQ(read->sentence, lookup_ui_text(InterfaceLanguage::de, "failure.busyLibrary"));

  auto long_prompt = prompt_too_long_failure(InterfaceLanguage::de, 5798, 4096);
  // The figures before the bar stay plain digits in every language so they can be parsed back;
  // just the sentence after it groups them, as 4.096 in German.
  EXPECT_TRUE(long_prompt.starts_with("tooLong:5798/4096|")) << long_prompt;
  ASSERT_TRUE(read_prompt_overflow(long_prompt));
  EXPECT_EQ(read_prompt_overflow(long_prompt)->prompt_tokens, 5798u);
  EXPECT_EQ(read_prompt_overflow(long_prompt)->context, 4096u);
  EXPECT_NE(read_failure_text(long_prompt)->sentence.find("4.096"), std::string_view::npos) << "the limit as German writes it";

  // Each text misses something the reader needs: the first has another code, the second no code at
  // all, the third the right code without figures, and the last a figure that is not a number. The
  // code tooLong alone is therefore not enough.
  for (std::string_view other : {"hash_mismatch|model.gguf", "Enter a title first.", "tooLong|no figures", "tooLong:x/1|x"})
    EXPECT_FALSE(read_prompt_overflow(other)) << other;
  // This has the outer shape of "<code>:<figures>|<sentence>", but "Note" is no known code, so a
  // colon and a bar in ordinary text do not make it a failure.
  EXPECT_FALSE(read_failure_text("Note: a|b"));

  // As the pages are given it: the sentence, with the kind's code and figures beside it.
  auto said = said_failure(long_prompt);
  EXPECT_EQ(said.sentence, read_failure_text(long_prompt)->sentence);
  EXPECT_EQ(said.kind, "tooLong");
  EXPECT_EQ(said.detail, "5798/4096");
  said = said_failure(text);
  EXPECT_EQ(said.kind, "busyLibrary");
  // A kind without figures gives no detail at all, not an empty one.
  EXPECT_EQ(said.detail, std::nullopt);
  said = said_failure("Note: a|b");
  // Text without a known code is passed on whole, including the part in front of its bar.
  EXPECT_EQ(said.sentence, "Note: a|b");
  EXPECT_EQ(said.kind, std::nullopt);
}

TEST(Failures, library_messages_are_sorted_into_their_kinds) {
  struct Case {
    std::string_view text;
    std::optional<FailureKind> kind;
  };
  // The words alone cannot decide the SQLite rows, since equal words stand beside different codes.
  // An extended code holds its primary code in the low byte: 1034 is 4*256 + 10 and 778 is 3*256 +
  // 10, both input/output errors, while 1811 is 7*256 + 19, a constraint. The low byte is not the
  // whole rule either: 267 is 256 + 11, a virtual table's corruption, and counts as library_failed
  // where plain 11 is file_damaged. Several rows carry a prefix, so a message must be recognised
  // in the middle of a text too.
  const Case cases[] = {
      {"Failed to start download: error sending request: Could not resolve host: huggingface.co", FailureKind::name_not_resolved},
      {"error sending request: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", FailureKind::refused},
      {"error reading a body from connection: Operation timed out after 30000 milliseconds", FailureKind::connection_lost},
      {"error following redirect: too many redirects", FailureKind::redirect_refused},
      {"error returned from database: (code: 5) database is locked", FailureKind::busy_library},
      {"Failed to import database: error returned from database: (code: 26) file is not a database", FailureKind::file_damaged},
      {"error returned from database: (code: 1) no such table: meetings", FailureKind::library_failed},
      {"error returned from database: (code: 11) database disk image is malformed", FailureKind::file_damaged},
      {"error returned from database: (code: 267) database disk image is malformed", FailureKind::library_failed},
      // SQLite's input/output errors are the disk's: a flush and a write refused, and a trigger's
      // abort that only reads like one is the library's.
      {"error returned from database: (code: 1034) disk I/O error", FailureKind::disk_failed},
      {"error returned from database: (code: 778) disk I/O error", FailureKind::disk_failed},
      {"error returned from database: (code: 1811) disk I/O error", FailureKind::library_failed},
      {"Could not open the file: Invalid data found when processing input", FailureKind::not_audio},
      {"Unknown sample rate", FailureKind::not_audio},
      {"[json.exception.out_of_range.406] number overflow parsing '1e400'", FailureKind::bad_value},
      {"Error writing to file: No space left on device", FailureKind::disk_full},
      {"Failed to save store to disk: Read-only file system (os error 30)", FailureKind::read_only},
      {"cannot create /home/u/plain/x: Not a directory", FailureKind::not_a_folder},
      {"cannot write /home/u/.local/share/x/settings.json: Input/output error", FailureKind::disk_failed},
      {"Input/output error (os error 5)", FailureKind::disk_failed},
      {"Enter a title first.", std::nullopt},
      // A failure of a known kind is no library message, whatever its sentence holds.
      {"busyLibrary|The library is locked, wait a moment.", std::nullopt},
  };
  // The optionals are compared whole, so a row with nullopt demands that no kind is found.
  for (const auto& c : cases) EXPECT_EQ(library_failure_kind(c.text), c.kind) << c.text;
}

TEST(Failures, a_refused_folder_is_told_by_the_reason_the_system_gave_in_the_users_words) {
  // `read`: a file the user chose that could not be read, where an input/output error is that
  // file's disk or share, not this computer's disk failing under a write of ours. `inside`: a file
  // or folder made in a folder that is there, where "no such file" is a file system that takes no
  // new entries (/proc).
  struct Case {
    int error;
    // The rows are filled by position and all four share one type, so swapped columns would still
    // compile. Mind that `read` comes before `inside`.
    FailureKind file, folder, read, inside;
  };
  // The four readings part on ENOENT, ENOTDIR, EEXIST and EIO alone. ENOENT shows it best:
  // unexpected for a plain file operation or a read, folder_missing on the way to a folder,
  // no_permission for a new entry in a folder that is there. EINVAL stands for numbers with no
  // meaning of their own, which fall through to unexpected.
  const Case cases[] = {
      {ENOSPC, FailureKind::disk_full, FailureKind::disk_full, FailureKind::disk_full, FailureKind::disk_full},
      {EDQUOT, FailureKind::disk_full, FailureKind::disk_full, FailureKind::disk_full, FailureKind::disk_full},
      {EACCES, FailureKind::no_permission, FailureKind::no_permission, FailureKind::no_permission, FailureKind::no_permission},
      {EPERM, FailureKind::no_permission, FailureKind::no_permission, FailureKind::no_permission, FailureKind::no_permission},
      {EROFS, FailureKind::read_only, FailureKind::read_only, FailureKind::read_only, FailureKind::read_only},
      {ENOENT, FailureKind::unexpected, FailureKind::folder_missing, FailureKind::unexpected, FailureKind::no_permission},
      {ENOTDIR, FailureKind::unexpected, FailureKind::not_a_folder, FailureKind::unexpected, FailureKind::not_a_folder},
      {EEXIST, FailureKind::unexpected, FailureKind::not_a_folder, FailureKind::unexpected, FailureKind::not_a_folder},
      {EIO, FailureKind::disk_failed, FailureKind::disk_failed, FailureKind::file_unreadable, FailureKind::disk_failed},
      {EINVAL, FailureKind::unexpected, FailureKind::unexpected, FailureKind::unexpected, FailureKind::unexpected},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of_errno(c.error), c.file) << c.error;
    EXPECT_EQ(folder_failure_of_errno(c.error), c.folder) << c.error;
    EXPECT_EQ(read_failure_of_errno(c.error), c.read) << c.error;
    EXPECT_EQ(new_entry_failure_of_errno(c.error), c.inside) << c.error;
  }

  testing::CapturedLog log;
  // The caller passes just the path; the "{error}" part is filled from the kind that EROFS gives.
  auto text = folder_failure_text(InterfaceLanguage::de, "app_lib::test", "folder.notMade", {{"path", "/media/stick/rec"}}, EROFS);
  auto told = read_failure_text(text);
  ASSERT_TRUE(told) << text;
  EXPECT_EQ(told->kind, FailureKind::read_only);
  // The outer German sentence is spelled out here while the inner one is looked up, so rewording
  // "folder.notMade" in German means changing this line as well.
  EXPECT_EQ(told->sentence, "Der Ordner konnte nicht erstellt werden: /media/stick/rec (" +
                                failure_sentence(InterfaceLanguage::de, FailureKind::read_only) + ")");
  // The log line is English although German was asked for, and it must appear exactly once.
  EXPECT_EQ(log.count("WARN", "app_lib::test", "The folder could not be created: /media/stick/rec (Read-only file system (os error 30))"), 1u)
      << "the system's own words go to the log";
}

TEST(Failures, a_command_answers_a_library_message_by_its_kind_and_logs_the_message) {
  auto app = testing::make_test_app();
  register_failure_wording(*app);
  set_interface_language(*app, InterfaceLanguage::en);
  app->commands().add("locked", RunMode::at_once, [](CommandContext&) -> Json {
    throw CommandError("error returned from database: (code: 5) database is locked");
  });
  app->commands().add("refused", RunMode::at_once, [](CommandContext&) -> Json { throw CommandError("Enter a title first."); });
  // An int is not a std::exception, so a handler for that type would let it through; the answer
  // below needs one that catches everything.
  app->commands().add("broken", RunMode::at_once, [](CommandContext&) -> Json { throw 42; });
  testing::CapturedLog log;

  auto locked = testing::call(*app, "locked");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), failure_text(InterfaceLanguage::en, FailureKind::busy_library));
  EXPECT_EQ(call_answer(locked), (Json{{"ok", false},
                                       {"error", failure_sentence(InterfaceLanguage::en, FailureKind::busy_library)},
                                       {"kind", "busyLibrary"}}))
      << "the page is given the sentence, and the kind beside it";
  EXPECT_EQ(log.count("WARN", "app_lib::bridge", "Command `locked` failed: error returned from database: (code: 5) database is locked"), 1u);

  // The text built here is "serverError:404|Refused (HTTP 404)."; the answer splits it into kind,
  // detail and error, so neither code nor bar reaches the page's sentence.
  EXPECT_EQ(call_answer(std::unexpected(failure_text_with(FailureKind::server_error, "Refused (HTTP 404).", "404"))),
            (Json{{"ok", false}, {"error", "Refused (HTTP 404)."}, {"kind", "serverError"}, {"detail", "404"}}))
      << "the figures a kind carries go beside it, not in its sentence";
  // A command's own sentence goes out unchanged and without a "kind" entry, which tells it apart
  // from a sorted failure.
  EXPECT_EQ(call_answer(testing::call(*app, "refused")), (Json{{"ok", false}, {"error", "Enter a title first."}}));
  EXPECT_EQ(testing::call(*app, "broken").error(), failure_text(InterfaceLanguage::en, FailureKind::unexpected))
      << "a fault says so, not its words";
  set_interface_language(*app, InterfaceLanguage::zh_tw);
}

}  // namespace
}  // namespace tovrinax

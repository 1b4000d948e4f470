/*
 * Runs the built program's `cli` commands as child processes and checks them from outside: exit
 * status, standard output, standard error and the files they write. Each test hands its arguments
 * to run_cli_process, which returns once the process has ended, so output files can be read
 * straight after it. Status 2 stands for an unusable command line, status 1 for a command that
 * failed later. Real models and recordings come from the fixtures folder, and what a test writes
 * goes to a temporary path of its own.
 */
#include "helper_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kestrune {
namespace {

using testing::fixture;
using testing::run_cli_process;
using ::testing::HasSubstr;

const char* usage = "usage: kestrune cli diarize|embed ... (see src/cli)\n";

// A file that cannot be opened gives an empty text, so a missing output fails the check of its
// content instead of throwing here.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Command names are case-sensitive ("ASR" gets the usage text), and an option at the end without
// its value counts as absent. The "need" line names the required options in full, even those that
// were given: `embed` with only --embedding still gets "need --embedding --out".
TEST(Cli, refuses_unusable_arguments_with_status_2) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, usage},
      {{"foo"}, usage},
      {{"ASR"}, usage},
      {{"asr"}, "need --engine --model-dir --audio\n"},
      {{"asr", "--engine", "sense_voice", "--model-dir", "D", "--audio"}, "need --engine --model-dir --audio\n"},
      {{"diarize", "--audio", "a.wav"}, "need --audio --segmentation --embedding\n"},
      {{"embed", "--embedding", "m.onnx"}, "need --embedding --out\n"},
  };
  for (const auto& c : cases) {
    auto run = run_cli_process(c.args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
    // Messages belong on standard error; a refused command leaves standard output empty.
    EXPECT_EQ(run.out, "");
  }
}

TEST(Cli, asr_prints_the_text_and_on_request_the_raw_text) {
  auto run = run_cli_process({"asr", "--engine", "fire_red_asr_ctc", "--model-dir", fixture("ctc"), "--audio",
                              fixture("male_1.wav"), "--raw"});
  EXPECT_EQ(run.status, 0) << run.err;
  // MatchesRegex must match the whole output, so the raw line comes first, the text second, and
  // nothing may follow.
  EXPECT_THAT(run.out, ::testing::MatchesRegex("raw: A+\nA+\n"));

  // The options come in another order here. Silence gives an empty text, which is still printed as
  // a line of its own.
  auto plain = run_cli_process({"asr", "--audio", fixture("silence.wav"), "--engine", "fire_red_asr_ctc",
                                "--model-dir", fixture("ctc")});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "\n");

  // The command line is complete, so this is status 1 and not 2, and the message is about the
  // engine, not about the folder D or the file a.wav.
  auto unknown = run_cli_process({"asr", "--engine", "whisper", "--model-dir", "D", "--audio", "a.wav"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "error bad_params: unknown engine: whisper\n");

  // The recording exists but has 44100 samples a second; the command refuses it instead of
  // resampling.
  auto missing = run_cli_process({"asr", "--engine", "fire_red_asr_ctc", "--model-dir", fixture("ctc"), "--audio",
                                  fixture("speech_44k.wav")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error bad_audio: expected 16 kHz mono wav, got 44100 Hz\n");
}

TEST(Cli, diarize_writes_turns_and_json) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() / ("kestrune-cli-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto turns = folder / "turns.txt";
  auto json = folder / "result.json";
  auto run = run_cli_process({"diarize", "--audio", fixture("meeting.wav"), "--segmentation",
                              fixture("segmentation.onnx"), "--embedding", fixture("embedding.onnx"), "--threshold",
                              "0.5", "--threads", "x", "--num-speakers", "2-", "--out", turns.string(), "--json",
                              json.string(), "--model-id", "m1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The timings differ from run to run, so only their keys and digits are matched.
  EXPECT_THAT(run.err, ::testing::ContainsRegex("clusters=2 passes=1 timing_ms=\\{\"centroids\":[0-9]+,"
                                                "\"diarize\":[0-9]+,\"load\":[0-9]+\\}\n"));
  // Exactly four lines of start, end and speaker label, with three decimals and labels from S1.
  // Groups and {4} need GoogleTest's full regular expressions; its simple built-in syntax has
  // neither.
  EXPECT_THAT(read_file(turns), ::testing::MatchesRegex("([0-9]+\\.[0-9]{3} [0-9]+\\.[0-9]{3} S[12]\n){4}"));
  Json result = tovrinax::parse_json(read_file(json));
  EXPECT_EQ(result["num_clusters"], 2);
  EXPECT_EQ(result["embedding_model_id"], "m1");

  // The summary line is still reported when the turns cannot be written, and the command does not
  // create the absent folder.
  auto unwritable = run_cli_process({"diarize", "--audio", fixture("meeting.wav"), "--segmentation",
                                     fixture("segmentation.onnx"), "--embedding", fixture("embedding.onnx"), "--out",
                                     "/nonexistent/turns.txt", "--num-speakers", "2"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_THAT(unwritable.err, HasSubstr("clusters=2 passes=1"));
  EXPECT_THAT(unwritable.err, HasSubstr("cannot write /nonexistent/turns.txt\n"));
  std::filesystem::remove_all(folder);
}

// Common number readers accept "nan" and "inf", and would take 0.2 from "0.2x"; here the whole
// text has to be a plain number. Silence holds no speaker, hence clusters=0 with status 0.
TEST(Cli, diarize_sends_no_number_that_does_not_read) {
  // Values that are not plain decimal numbers leave the setting at its default, so the diarizer is
  // still created.
  for (const char* shift : {"nan", "inf", "-inf", "+-0.2", "0.2x"}) {
    auto run = run_cli_process({"diarize", "--audio", fixture("silence.wav"), "--segmentation",
                                fixture("segmentation.onnx"), "--embedding", fixture("embedding.onnx"), "--shift",
                                shift, "--threshold", shift});
    EXPECT_EQ(run.status, 0) << shift << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr("clusters=0 passes=1")) << shift;
  }
}

TEST(Cli, embed_writes_one_vector_per_readable_file) {
  auto out = std::filesystem::temp_directory_path() / ("kestrune-embed-" + std::to_string(::getpid()) + ".json");
  // The option between the recordings shows that files and options may be mixed. The 44.1 kHz file
  // is reported and left out, and the command still ends with status 0.
  auto run = run_cli_process({"embed", "--embedding", fixture("embedding.onnx"), "--out", out.string(),
                              fixture("male_1.wav"), "--provider", "cpu", fixture("speech_44k.wav"),
                              fixture("female_1.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, fixture("speech_44k.wav") + ": expected 16 kHz mono wav, got 44100 Hz\n");
  Json result = tovrinax::parse_json(read_file(out));
  // ASSERT stops here on a wrong count; the lookups below use the paths exactly as given on the
  // command line.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[fixture("male_1.wav")].size(), 160u);
  EXPECT_EQ(result[fixture("female_1.wav")].size(), 160u);

  // No recordings is not an error: the earlier result in the same file is replaced by an empty
  // object.
  auto none = run_cli_process({"embed", "--embedding", fixture("embedding.onnx"), "--out", out.string()});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(read_file(out), "{}");

  // The model is loaded even when there is nothing to embed, so a bad model path fails here too.
  auto broken = run_cli_process({"embed", "--embedding", fixture("missing.onnx"), "--out", out.string()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_THAT(broken.err, HasSubstr("error model_load_failed: cannot load embedding model (cpu): "));
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace kestrune

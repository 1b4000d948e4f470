// Recognition, embedding and diarization jobs through the server, on the synthetic models and
// espeak recordings of scripts/fixtures/make_speech_fixtures.
#include "asr.hpp"
#include "helper_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

namespace kestrune {
namespace {

using testing::fixture;
using testing::HelperProcess;
using testing::request;
using ::testing::HasSubstr;

// Sends one request and blocks until the reply with the same id arrives, handing progress events
// to `progress` when given. Jobs started this way run one after the other. Tests that must act
// while a job runs, such as the cancelling ones, use helper.send directly.
Json call(HelperProcess& helper, const std::string& id, const std::string& method, const Json& params,
          std::vector<Json>* progress = nullptr) {
  helper.send(request(id, method, params));
  return helper.read_reply(id, progress);
}

// Encodes the raw 32-bit float bytes in the machine's own byte order. One sample is 4 bytes and
// gives 8 characters ending in "=="; two samples are 8 bytes and give 12 characters ending in "=".
// Copying bits and not values lets NaN and infinity through unchanged.
std::string base64_of_floats(const std::vector<float>& samples) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes(samples.size() * 4, '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // char may be signed, so a byte from 0x80 up would be sign-extended and set the higher bits of
    // the group. The cast to an unsigned byte prevents that.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    // Bytes past the end stay zero in the group, and the two conditions below write "=" in place
    // of the characters that would stand for them.
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

// The samples of a 16-bit mono WAV file written by sox (44-byte header).
std::vector<float> wav_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(44);
  // Dividing by 32768 maps the 16-bit range to -1 up to just under 1, so 16384 becomes 0.5 and
  // -32768 becomes -1. A single odd byte at the end fails the two-byte read and is dropped.
  std::vector<float> samples;
  std::int16_t value;
  while (in.read(reinterpret_cast<char*>(&value), 2)) samples.push_back(value / 32768.0f);
  return samples;
}

// Loads the synthetic model under the next free handle. In a fresh helper the first successful
// load is a1, and the tests below rely on that.
Json load_ctc(HelperProcess& helper, const std::string& id, std::vector<Json>* progress = nullptr) {
  return call(helper, id, "asr.load", {{"engine", "fire_red_asr_ctc"}, {"model_dir", fixture("ctc")}}, progress);
}

// One helper serves the whole test, so the steps depend on each other: the handles a1, a2 and a3
// follow from the order of the successful loads, and the last checks need a1 to be loaded first
// and unloaded once.
TEST(Recognition, loads_and_transcribes_with_the_synthetic_ctc_model) {
  HelperProcess helper;
  std::vector<Json> progress;
  Json loaded = load_ctc(helper, "l1", &progress);
  ASSERT_EQ(loaded["ok"], true) << loaded;
  EXPECT_EQ(loaded["result"]["handle"], "a1");
  EXPECT_EQ(loaded["result"]["engine"], "fire_red_asr_ctc");
  EXPECT_EQ(loaded["result"]["provider"], "cpu");
  EXPECT_TRUE(loaded["result"]["load_ms"].is_number_integer());
  // A load reports just one event, at fraction 0, because there is no measure of how far the
  // library has got.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["data"], Json::parse(R"({"fraction":0.0,"stage":"loading"})"));

  Json silence = call(helper, "t1", "asr.transcribe", {{"handle", "a1"}, {"audio", fixture("silence.wav")}});
  EXPECT_EQ(silence["result"]["text"], "");
  EXPECT_EQ(silence["result"]["duration_s"], 3.0);

  Json speech = call(helper, "t2", "asr.transcribe", {{"handle", "a1"}, {"audio", fixture("male_1.wav")}});
  const Json& result = speech["result"];
  // The synthetic model can only be expected to say a row of the letter A. As each A is one byte
  // and one token, the number of timestamps equals the length of the text.
  EXPECT_THAT(result["text"].get<std::string>(), ::testing::MatchesRegex("A+"));
  EXPECT_EQ(result["raw_text"], result["text"]);
  EXPECT_EQ(result["timestamps"].size(), result["text"].get<std::string>().size());
  EXPECT_TRUE(result["decode_ms"].is_number_integer());

  // The same audio inline gives the same text; white space around the base64 is accepted.
  auto samples = wav_samples(fixture("male_1.wav"));
  // The request names the silent file as well. Since the text matches the spoken one, inline
  // samples win over a path when both are given.
  Json inline_speech = call(helper, "t3", "asr.transcribe",
                            {{"handle", "a1"}, {"samples_b64", " " + base64_of_floats(samples) + "\n"},
                             {"audio", fixture("silence.wav")}});
  EXPECT_EQ(inline_speech["result"]["text"], result["text"]);
  EXPECT_EQ(inline_speech["result"]["duration_s"], samples.size() / 16000.0);

  // 32000 samples at 16 kHz are 2 seconds. The duration thus comes from the sample count, not from
  // any file.
  Json two_seconds = call(helper, "t4", "asr.transcribe",
                          {{"handle", "a1"}, {"samples_b64", base64_of_floats(std::vector<float>(32000, 0.0f))}});
  EXPECT_EQ(two_seconds["result"]["duration_s"], 2.0);
  EXPECT_EQ(two_seconds["result"]["text"], "");

  Json mandarin = call(helper, "t5", "asr.transcribe", {{"handle", "a1"}, {"audio", fixture("mandarin.wav")}});
  EXPECT_NE(mandarin["result"]["text"], "");

  // A failed load takes no handle number.
  EXPECT_EQ(call(helper, "l2", "asr.load", {{"engine", "sense_voice"}, {"model_dir", "/nonexistent"}})["ok"], false);
  EXPECT_EQ(load_ctc(helper, "l3")["result"]["handle"], "a2");
  // Metadata the library does without is not asked for.
  Json without_vocab_size = call(helper, "l4", "asr.load",
                                 {{"engine", "fire_red_asr_ctc"}, {"model_dir", fixture("ctc_without_vocab_size")}});
  EXPECT_EQ(without_vocab_size["result"]["handle"], "a3") << without_vocab_size;

  // Unloading is safe to repeat: the second call is answered with false and not with an error. A
  // transcription with the old handle, however, fails as unknown.
  EXPECT_EQ(call(helper, "u1", "unload", {{"handle", "a1"}})["result"], Json::parse(R"({"unloaded":true})"));
  EXPECT_EQ(call(helper, "u2", "unload", {{"handle", "a1"}})["result"], Json::parse(R"({"unloaded":false})"));
  EXPECT_EQ(call(helper, "t6", "asr.transcribe", {{"handle", "a1"}, {"audio", fixture("male_1.wav")}})["error"]["code"],
            "unknown_handle");
}

TEST(Recognition, refuses_bad_transcription_requests) {
  HelperProcess helper;
  ASSERT_EQ(load_ctc(helper, "l1")["ok"], true);
  // `message` needs to be only part of the reply's message, so entries such as "samples_b64: " pin
  // the beginning and leave the decoder's own wording open.
  struct Case {
    Json params;
    const char* code;
    const char* message;
  };
  // A samples_b64 of the wrong type counts as absent. "AAAAAAA=" is valid base64 for 5 bytes,
  // which is no whole number of 4-byte floats. A line break inside the text is refused, although
  // white space around it is accepted.
  const Case cases[] = {
      {Json::object(), "bad_params", "missing handle"},
      {{{"handle", "a1"}}, "bad_params", "need audio or samples_b64"},
      {{{"handle", "a1"}, {"samples_b64", 5}}, "bad_params", "need audio or samples_b64"},
      {{{"handle", "a1"}, {"samples_b64", "AAAAAAA="}}, "bad_params", "samples_b64 length is not a multiple of 4 bytes"},
      {{{"handle", "a1"}, {"samples_b64", "AAAA\nAAAA"}}, "bad_params", "samples_b64: "},
      {{{"handle", "a1"}, {"audio", fixture("speech_44k.wav")}}, "bad_audio", "expected 16 kHz mono wav, got 44100 Hz"},
      {{{"handle", "a1"}, {"audio", fixture("missing.wav")}}, "audio_unreadable", "cannot read audio: "},
      {{{"handle", "a9"}, {"audio", fixture("male_1.wav")}}, "unknown_handle", "no such handle: a9 (helper restarted?)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json reply = call(helper, "t" + std::to_string(n++), "asr.transcribe", c.params);
    EXPECT_EQ(reply["error"]["code"], c.code) << c.params;
    EXPECT_THAT(reply["error"]["message"].get<std::string>(), HasSubstr(c.message)) << c.params;
  }
  Json empty = call(helper, "e", "asr.transcribe", {{"handle", "a1"}, {"samples_b64", ""}});
  EXPECT_EQ(empty["result"], Json::parse(R"({"duration_s":0.0,"text":""})"));
}

// WAV files as a damaged or hostile writer leaves them: a 16 kHz mono header, then `data`.
std::string wav_file(const std::filesystem::path& dir, const std::string& name, std::uint16_t format,
                     std::uint16_t bits, const std::string& data, std::optional<std::uint32_t> declared = {}) {
  // Writes the lowest byte first, as WAV wants it, whatever the machine's own order: le(16000, 4)
  // gives 80 3E 00 00.
  auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // Bytes per sample of the single channel. For 16 bits it is 2, which makes the byte rate 16000 *
  // 2 = 32000.
  std::uint32_t block = bits / 8;
  // The 36 counts the bytes after the size field that are not samples: 4 for "WAVE", 24 for the
  // format chunk and 8 for the data header. `declared` changes only the size in the data header,
  // so the RIFF size stays true to the file.
  std::string bytes = "RIFF" + le(36 + static_cast<std::uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4) +
                      le(format, 2) + le(1, 2) + le(16000, 4) + le(16000 * block, 4) + le(block, 2) + le(bits, 2) +
                      "data" + le(declared.value_or(static_cast<std::uint32_t>(data.size())), 4) + data;
  auto path = dir / name;
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the path is handed to the helper.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// The same byte copy as in base64_of_floats, here for the data chunk of a float WAV.
std::string float_bytes(const std::vector<float>& samples) {
  std::string out(samples.size() * 4, '\0');
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

TEST(Recognition, audio_no_recording_has_gets_a_clear_error_that_is_not_worth_retrying) {
  auto dir = std::filesystem::temp_directory_path() / ("kestrune-bad-audio-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const float nan = std::nanf(""), inf = INFINITY;
  // 3200 zero bytes are 1600 samples of 16 bits, or 0.1 s. That is well above the minimum length,
  // so only the false size in the header can be the reason for refusing huge.wav.
  auto pcm = std::string(3200, '\0');
  // Format 1 is PCM and format 3 is IEEE float, which goes with the 32 bits used below.
  auto huge = wav_file(dir, "huge.wav", 1, 16, pcm, 2'000'000'000u);
  auto float_nan = wav_file(dir, "nan.wav", 3, 32, float_bytes(std::vector<float>(1600, nan)));
  auto float_inf = wav_file(dir, "inf.wav", 3, 32, float_bytes(std::vector<float>(1600, inf)));
  // The length is given because the second byte is zero, and a string built from the literal alone
  // would end there. The file then holds one sample of value 16.
  auto one_sample = wav_file(dir, "one.wav", 1, 16, std::string("\x10\x00", 2));
  auto float_ok = wav_file(dir, "float.wav", 3, 32, float_bytes(std::vector<float>(1600, 0.01f)));
  HelperProcess helper;
  ASSERT_EQ(load_ctc(helper, "l1")["ok"], true);
  struct Case {
    Json params;
    const char* code;
    std::string message;
  };
  // Samples are counted from 0, so a NaN in third place is reported as sample 2. The minimum of
  // 400 samples is 25 ms at 16 kHz. The path with the NUL needs its length of 7 spelled out for
  // the same reason as one.wav.
  const Case cases[] = {
      {{{"audio", huge}}, "audio_unreadable", "its data chunk declares 2000000000 bytes, the file holds 3200"},
      {{{"audio", float_nan}}, "bad_audio", float_nan + ": sample 0 is not a finite number"},
      {{{"audio", float_inf}}, "bad_audio", ": sample 0 is not a finite number"},
      {{{"samples_b64", base64_of_floats({0.1f, 0.2f, nan, 0.3f})}}, "bad_audio",
       "samples_b64: sample 2 is not a finite number"},
      {{{"samples_b64", base64_of_floats(std::vector<float>(800, -inf))}}, "bad_audio", "samples_b64: sample 0 is"},
      {{{"audio", one_sample}}, "bad_audio", "audio too short to recognise: 1 samples, at least 400 (25 ms) are needed"},
      {{{"samples_b64", base64_of_floats({0.1f})}}, "bad_audio", "audio too short to recognise: 1 samples"},
      {{{"audio", std::string("a\0b.wav", 7)}}, "bad_params", "the audio path holds a NUL character"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases are const and leave out the handle, which is the same for all of them and is added
    // to this copy.
    Json params = c.params;
    params["handle"] = "a1";
    Json reply = call(helper, "t" + std::to_string(n++), "asr.transcribe", params);
    EXPECT_EQ(reply["error"]["code"], c.code) << c.params;
    // The same audio would fail the same way again, so the caller must not be told to retry.
    EXPECT_EQ(reply["error"]["retryable"], false) << c.params;
    EXPECT_THAT(reply["error"]["message"].get<std::string>(), HasSubstr(c.message)) << c.params;
  }
  // A float WAV of real samples, and a buffer one frame long, are recognised.
  EXPECT_EQ(call(helper, "f", "asr.transcribe", {{"handle", "a1"}, {"audio", float_ok}})["ok"], true);
  // Exactly 400 samples, the smallest length accepted, so the limit itself counts as long enough.
  EXPECT_EQ(call(helper, "s", "asr.transcribe", {{"handle", "a1"}, {"samples_b64", base64_of_floats(std::vector<float>(400, 0.01f))}})["ok"], true);

  // The speaker jobs read audio the same way.
  Json embed = call(helper, "e", "embed", {{"audio", float_nan}, {"embedding_model", fixture("embedding.onnx")}});
  EXPECT_EQ(embed["error"]["code"], "bad_audio") << embed;
  Json diarize = call(helper, "d", "diarize", {{"audio", huge}, {"segmentation_model", fixture("segmentation.onnx")},
                                              {"embedding_model", fixture("embedding.onnx")}});
  EXPECT_EQ(diarize["error"]["code"], "audio_unreadable") << diarize;
  std::filesystem::remove_all(dir);
}

TEST(Recognition, thread_counts_stay_within_the_processors) {
  // Linux shows one entry per thread under /proc/<pid>/task, so counting the entries counts the
  // threads.
  auto threads_of = [](pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
      ++count;
    return count;
  };
  HelperProcess helper;
  Json loaded = call(helper, "l1", "asr.load",
                     {{"engine", "fire_red_asr_ctc"}, {"model_dir", fixture("ctc")}, {"num_threads", 100000}});
  ASSERT_EQ(loaded["ok"], true) << loaded;
  // The request asks for 100000 threads. On a machine with 8 usable processors the bound is 2 * 8
  // + 8 = 24, so the requested number has to be cut down before it reaches the library.
  EXPECT_LE(threads_of(helper.pid()), static_cast<std::size_t>(2 * usable_processors() + 8));
  EXPECT_EQ(call(helper, "t1", "asr.transcribe", {{"handle", "a1"}, {"audio", fixture("male_1.wav")}})["ok"], true);

  // The largest 32-bit integer, a negative number, zero and a number beyond the signed 64-bit
  // range. None is refused; each has to be brought into range and still yield an embedding.
  for (Json count : {Json(2147483647), Json(-5), Json(0), Json(std::numeric_limits<std::uint64_t>::max())}) {
    Json embedded = call(helper, "e" + count.dump(), "embed",
                         {{"audio", fixture("male_1.wav")}, {"embedding_model", fixture("embedding.onnx")},
                          {"groups", {{{0, 2}}}}, {"num_threads", count}});
    EXPECT_EQ(embedded["result"]["dim"], 160) << count << embedded;
  }
  helper.close_input();
  EXPECT_EQ(helper.wait(), 0);
}

TEST(Recognition, load_names_what_is_missing_before_touching_the_library) {
  testing::HelperProcess helper;
  auto dir = std::filesystem::temp_directory_path() / ("kestrune-models-" + std::to_string(::getpid()));
  // copy_file fails when its target exists, so a folder left from an earlier process with the same
  // pid has to go first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "fire_red");
  std::filesystem::create_directories(dir / "sense" / "model.int8.onnx");  // a folder does not count
  // This folder gets an encoder and nothing else, so the decoder is the first thing found missing.
  // The encoder carries the int8 name and still counts.
  std::filesystem::copy_file(fixture("ctc/model.onnx"), dir / "fire_red" / "encoder.int8.onnx");
  // Here the model is present and the token list is not. The same folder serves the qwen3_asr
  // case, which looks for other file names.
  std::filesystem::copy_file(fixture("ctc/model.onnx"), dir / "sense" / "model.onnx");
  std::filesystem::create_directories(dir / "broken");
  // With a token list beside it, the garbage file passes the search for files and fails only when
  // its content is looked at.
  std::filesystem::copy_file(fixture("garbage.onnx"), dir / "broken" / "model.onnx");
  std::filesystem::copy_file(fixture("ctc/tokens.txt"), dir / "broken" / "tokens.txt");
  std::filesystem::create_directories(dir / "fire_red_bare");
  // The files bear the right names for this family but are copies of the CTC model, so they are
  // ONNX models without the metadata the family needs.
  for (const char* name : {"encoder.onnx", "decoder.onnx"}) {
    std::filesystem::copy_file(fixture("ctc/model.onnx"), dir / "fire_red_bare" / name);
  }
  std::filesystem::copy_file(fixture("ctc/tokens.txt"), dir / "fire_red_bare" / "tokens.txt");
  std::filesystem::create_directories(dir / "wrong_kind");
  // A real ONNX model of another kind. Its expected message stops at the opening quote, so the
  // test does not pin which key is reported first.
  std::filesystem::copy_file(fixture("embedding.onnx"), dir / "wrong_kind" / "model.onnx");
  std::filesystem::copy_file(fixture("ctc/tokens.txt"), dir / "wrong_kind" / "tokens.txt");
  auto in = [&](const char* name) { return (dir / name).string(); };

  struct Case {
    Json params;
    const char* code;
    std::string message;
  };
  // The cases follow the order of the checks: engine, model folder, files, then file content. The
  // provider "CUDA" in capitals is reported as cpu, so it is not taken for "cuda", which the
  // embedding tests see reported under its own name.
  const Case cases[] = {
      {Json::object(), "bad_params", "missing engine"},
      {{{"engine", "SenseVoice"}, {"model_dir", "/x"}}, "bad_params", "unknown engine: SenseVoice"},
      {{{"engine", "sense_voice"}}, "bad_params", "missing model_dir"},
      {{{"engine", "fire_red_asr_ctc"}, {"model_dir", "/no/such/folder"}}, "model_missing",
       "model.onnx not found in /no/such/folder"},
      {{{"engine", "fire_red_asr"}, {"model_dir", in("fire_red")}}, "model_missing",
       "decoder.onnx not found in " + in("fire_red")},
      {{{"engine", "sense_voice"}, {"model_dir", in("sense")}}, "model_missing",
       "model file not found: " + in("sense") + "/tokens.txt"},
      {{{"engine", "qwen3_asr"}, {"model_dir", in("sense")}}, "model_missing", "conv_frontend.onnx not found in "},
      {{{"engine", "fire_red_asr_ctc"}, {"model_dir", in("broken")}, {"provider", "CUDA"}}, "model_load_failed",
       "cannot load fire_red_asr_ctc (cpu) from " + in("broken") + ": " + in("broken") +
           "/model.onnx is not an ONNX model"},
      {{{"engine", "fire_red_asr_ctc"}, {"model_dir", in("wrong_kind")}}, "model_load_failed",
       in("wrong_kind") + "/model.onnx lacks the model metadata \""},
      // The library would end the process on these: models without the metadata of their family.
      {{{"engine", "fire_red_asr_ctc"}, {"model_dir", fixture("ctc_without_cmvn_mean")}}, "model_load_failed",
       "lacks the model metadata \"cmvn_mean\""},
      {{{"engine", "sense_voice"}, {"model_dir", fixture("ctc")}}, "model_load_failed",
       "/model.onnx lacks the model metadata \"lfr_window_size\""},
      {{{"engine", "fire_red_asr"}, {"model_dir", in("fire_red_bare")}}, "model_load_failed",
       "/encoder.onnx lacks the model metadata \"num_decoder_layers\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<Json> progress;
    Json reply = call(helper, "l" + std::to_string(n++), "asr.load", c.params, &progress);
    EXPECT_EQ(reply["error"]["code"], c.code) << c.params;
    EXPECT_THAT(reply["error"]["message"].get<std::string>(), HasSubstr(c.message)) << c.params;
    // The loading event may be sent only once parameters and files have been accepted. For the
    // earlier failures an event would show that the load had begun too soon.
    if (std::string(c.code) != "model_load_failed") {
      EXPECT_TRUE(progress.empty()) << c.params;
    }
  }
  // Still serving: none of these reached the library's fatal paths.
  EXPECT_EQ(call(helper, "h", "hello", Json::object())["ok"], true);
  std::filesystem::remove_all(dir);
}

TEST(Recognition, loads_each_family_from_its_own_files) {
  // Folders with the files and metadata of SenseVoice and FireRedASR (they recognise nothing):
  // the load succeeds only when every path and option reaches the library's field for it.
  HelperProcess helper;
  struct Case {
    Json params;
  } cases[] = {
      {{{"engine", "sense_voice"}, {"model_dir", fixture("shells/sense_voice")}}},
      {{{"engine", "sense_voice"},
        {"model_dir", fixture("shells/sense_voice")},
        {"options", {{"language", "zh"}, {"use_itn", false}}},
        {"num_threads", 1}}},
      {{{"engine", "fire_red_asr"}, {"model_dir", fixture("shells/fire_red_asr")}}},
  };
  // n is raised while the request id is built, so after the call it equals the number of loads so
  // far: request l0 must return handle a1. A failed load would take no number and break the
  // sequence.
  int n = 0;
  for (const auto& c : cases) {
    Json reply = call(helper, "l" + std::to_string(n++), "asr.load", c.params);
    EXPECT_EQ(reply["result"]["handle"], "a" + std::to_string(n)) << reply;
    EXPECT_EQ(reply["result"]["engine"], c.params["engine"]);
  }
}

TEST(Recognition, model_files_prefer_the_quantised_variant) {
  auto dir = std::filesystem::temp_directory_path() / ("kestrune-resolve-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "decoder.int8.onnx");  // a folder does not count
  // One byte in each file is enough, because the function under test goes by names and file types
  // and does not read the content.
  for (const char* name : {"model.onnx", "model.int8.onnx", "encoder.onnx", "decoder.onnx"}) {
    std::ofstream(dir / name).put('x');
  }
  // model exists in both forms and the int8 one wins; encoder exists only in the plain form. For
  // decoder the int8 name is a folder and is passed over, and joiner has no file, so there is no
  // result.
  EXPECT_EQ(resolve_model_file(dir, "model"), dir / "model.int8.onnx");
  EXPECT_EQ(resolve_model_file(dir, "encoder"), dir / "encoder.onnx");
  EXPECT_EQ(resolve_model_file(dir, "decoder"), dir / "decoder.onnx");
  EXPECT_EQ(resolve_model_file(dir, "joiner"), std::nullopt);
  std::filesystem::remove_all(dir);
}

// The plain dot product equals the cosine only for vectors of length one. The loop runs over the
// length of a, so b must have at least as many elements.
double cosine(const Json& a, const Json& b) {
  double dot = 0;
  for (std::size_t i = 0; i < a.size(); ++i) dot += a[i].get<double>() * b[i].get<double>();
  return dot;  // both unit length
}

TEST(Embeddings, tell_a_male_voice_from_a_female_one) {
  HelperProcess helper;
  auto truth = std::ifstream(fixture("meeting_truth.txt"));
  std::vector<std::pair<float, float>> turns;
  std::string speaker;
  // Each line holds start, end and speaker. The speaker is not used here but has to be read, or
  // the next start would be looked for in the wrong place.
  for (float start, end; truth >> start >> end >> speaker;) turns.emplace_back(start, end);
  ASSERT_EQ(turns.size(), 4u);
  // Makes a group with one span, [[start, end]]. A group is a list of spans, and so needs two
  // levels of brackets even for a single turn.
  auto span = [&](int i) { return Json::array({Json::array({turns[i].first, turns[i].second})}); };

  std::vector<Json> progress;
  // Groups 0 and 1 are the same turn, group 2 is another turn of the same voice and group 3 is the
  // other voice. The comparisons below depend on this order.
  Json reply = call(helper, "e1", "embed",
                    {{"audio", fixture("meeting.wav")},
                     {"embedding_model", fixture("embedding.onnx")},
                     {"groups", {span(0), span(0), span(2), span(1),
                                 Json::array({Json::array({5, 2}), Json::array({100, 200})})}}},
                    &progress);
  ASSERT_EQ(reply["ok"], true) << reply;
  const Json& result = reply["result"];
  EXPECT_EQ(result["dim"], 160);
  const Json& e = result["embeddings"];
  ASSERT_EQ(e.size(), 5u);
  double same_twice = cosine(e[0]["embedding"], e[1]["embedding"]);
  double same_voice = cosine(e[0]["embedding"], e[2]["embedding"]);
  double male_female = cosine(e[0]["embedding"], e[3]["embedding"]);
  EXPECT_NEAR(same_twice, 1.0, 1e-5);
  // The different voices must stay below a fixed limit, while the same voice in another turn only
  // has to beat them by a margin of 0.15.
  EXPECT_LT(male_female, 0.7);
  EXPECT_GT(same_voice, male_female + 0.15);
  // The seconds reported are those of the audio used, here the length of the turn to within 10 ms.
  EXPECT_NEAR(e[0]["seconds"].get<double>(), turns[0].second - turns[0].first, 0.01);
  // The unusable group still takes its place in the list as null, so results can be matched to
  // groups by position.
  EXPECT_TRUE(e[4].is_null());  // spans reversed or past the end give nothing
  // One event per group, sent with the share done before it: the last of five carries 4/5, not 1.
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[4]["data"]["fraction"], static_cast<double>(4.0f / 5.0f));
}

TEST(Embeddings, report_bad_requests_in_order) {
  HelperProcess helper;
  struct Case {
    Json params;
    const char* code;
    std::string message;
  };
  Json good_audio = fixture("male_1.wav");
  Json model = fixture("embedding.onnx");
  // The 8 kHz case has no model either and still reports the audio, so audio is checked before
  // embedding_model. In the groups cases audio and model are good, which leaves null, a span of
  // three numbers and an object in place of a list as the only reasons to fail.
  const Case cases[] = {
      {{{"embedding_model", model}}, "bad_params", "missing audio"},
      {{{"audio", fixture("speech_8k.wav")}}, "bad_audio", "expected 16 kHz mono wav, got 8000 Hz"},
      {{{"audio", good_audio}}, "bad_params", "missing embedding_model"},
      {{{"audio", good_audio}, {"embedding_model", fixture("nothing.onnx")}}, "model_missing",
       "embedding_model not found: " + fixture("nothing.onnx")},
      {{{"audio", good_audio}, {"embedding_model", fixture("embedding_without_metadata.onnx")}}, "model_load_failed",
       "cannot load embedding model (cpu): " + fixture("embedding_without_metadata.onnx")},
      {{{"audio", good_audio}, {"embedding_model", fixture("embedding_without_language.onnx")}, {"provider", "cuda"}},
       "model_load_failed", "cannot load embedding model (cuda): "},
      // The library would crash on the first and end the process on the second.
      {{{"audio", good_audio}, {"embedding_model", fixture("embedding_unknown_framework.onnx")}}, "model_load_failed",
       "model metadata framework=\"other\", expected wespeaker, 3d-speaker or nemo"},
      {{{"audio", good_audio}, {"embedding_model", fixture("embedding_nemo_without_feat_dim.onnx")}},
       "model_load_failed", "lacks the model metadata \"feat_dim\""},
      {{{"audio", good_audio}, {"embedding_model", model}, {"groups", nullptr}}, "bad_params", "groups: "},
      {{{"audio", good_audio}, {"embedding_model", model}, {"groups", {{{0, 1, 2}}}}}, "bad_params", "groups: "},
      {{{"audio", good_audio}, {"embedding_model", model}, {"groups", {{"a", 1}}}}, "bad_params", "groups: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json reply = call(helper, "e" + std::to_string(n++), "embed", c.params);
    EXPECT_EQ(reply["error"]["code"], c.code) << c.params;
    EXPECT_THAT(reply["error"]["message"].get<std::string>(), HasSubstr(c.message)) << c.params;
  }
  // Leaving groups out is allowed and gives the dimension with an empty list, whereas an explicit
  // null is refused above.
  Json no_groups = call(helper, "g", "embed", {{"audio", good_audio}, {"embedding_model", model}});
  EXPECT_EQ(no_groups["result"], Json::parse(R"({"dim":160,"embeddings":[]})"));
}

TEST(Embeddings, a_cancel_stops_before_the_next_group) {
  HelperProcess helper;
  Json groups = Json::array();
  for (int i = 0; i < 100; ++i) groups.push_back(Json::array({Json::array({0, 18})}));  // about 2 s in all
  helper.send(request("e1", "embed",
                      {{"audio", fixture("meeting.wav")}, {"embedding_model", fixture("embedding.onnx")},
                       {"groups", groups}}));
  // After three events the job is certainly in the middle of its groups, so the cancel has
  // something to stop.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(helper.read_json()["event"], "progress");
  helper.send(request("c1", "cancel", {{"target", "e1"}}));
  std::vector<Json> progress;
  // Events that arrive before this reply are not collected, so `progress` counts only those read
  // afterwards. The reply has no "hard" field, which marks embedding as a job that stops by
  // itself.
  EXPECT_EQ(helper.read_reply("c1")["result"], Json::parse(R"({"found":true})"));
  Json reply = helper.read_reply("e1", &progress);
  EXPECT_EQ(reply["error"], Json::parse(R"({"code":"cancelled","message":"cancelled","retryable":false})"));
  // The full run sends 100 events. Fewer than 90 after the cancel shows that the remaining groups
  // were skipped and not worked through.
  EXPECT_LT(progress.size(), 90u);
  helper.close_input();
  EXPECT_EQ(helper.wait(), 0);  // the helper lives on after a soft cancel
}

TEST(Diarization, finds_two_speakers_in_four_turns) {
  HelperProcess helper;
  std::ifstream truth_file(fixture("meeting_truth.txt"));
  struct Turn {
    float start, end;
    std::string speaker;
  };
  std::vector<Turn> truth;
  // Extraction fails at the end of the file and ends the loop before an incomplete turn is stored.
  for (Turn t; truth_file >> t.start >> t.end >> t.speaker;) truth.push_back(t);

  std::vector<Json> progress;
  Json reply = call(helper, "d1", "diarize",
                    {{"audio", fixture("meeting.wav")},
                     {"segmentation_model", fixture("segmentation.onnx")},
                     {"embedding_model", fixture("embedding.onnx")},
                     {"embedding_model_id", "synthetic"},
                     {"threshold", 0.5}},
                    &progress);
  ASSERT_EQ(reply["ok"], true) << reply;
  const Json& result = reply["result"];
  EXPECT_EQ(result["num_clusters"], 2);
  EXPECT_EQ(result["passes"], 1);
  EXPECT_EQ(result["embedding_dim"], 160);
  EXPECT_EQ(result["embedding_model_id"], "synthetic");
  EXPECT_EQ(result["sample_rate"], 16000);
  EXPECT_EQ(result["provider"], "cpu");
  ASSERT_EQ(result["turns"].size(), 4u);
  // The boundaries may be off by half a second, but the number and order of turns must be exact.
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& turn = result["turns"][i];
    EXPECT_NEAR(turn["start"].get<double>(), truth[i].start, 0.5) << i;
    EXPECT_NEAR(turn["end"].get<double>(), truth[i].end, 0.5) << i;
    // Clusters are numbered from 1 in the order they are first heard. The speakers alternate, so
    // turns 0 and 2 belong to cluster 1 and turns 1 and 3 to cluster 2.
    EXPECT_EQ(turn["cluster"], i % 2 == 0 ? 1 : 2) << i;
  }
  ASSERT_EQ(result["clusters"].size(), 2u);
  for (const auto& cluster : result["clusters"]) {
    // Four alternating turns give two for each speaker, and the centroid has the same 160 values
    // as an embedding of the same model.
    EXPECT_EQ(cluster["turns"], 2);
    EXPECT_EQ(cluster["centroid"].size(), 160u);
    EXPECT_GT(cluster["centroid_seconds"].get<double>(), 3.0);
  }
  // Centroids are compared by the same cosine and held to the same 0.7 limit as the two voices in
  // the embedding test.
  EXPECT_LT(cosine(result["clusters"][0]["centroid"], result["clusters"][1]["centroid"]), 0.7);
  EXPECT_TRUE(result["timing_ms"].contains("load") && result["timing_ms"].contains("diarize") &&
              result["timing_ms"].contains("centroids"));
  // The number of events is not fixed, so the test only requires that both stages occur at some
  // point.
  bool saw_diarizing = false, saw_centroids = false;
  for (const auto& event : progress) {
    saw_diarizing |= event["data"]["stage"] == "diarizing";
    saw_centroids |= event["data"]["stage"] == "centroids";
  }
  EXPECT_TRUE(saw_diarizing && saw_centroids);

  // A lone lower bound asks the library again for exactly that many speakers.
  Json bounded = call(helper, "d2", "diarize",
                      {{"audio", fixture("meeting.wav")},
                       {"segmentation_model", fixture("segmentation.onnx")},
                       {"embedding_model", fixture("embedding.onnx")},
                       {"min_speakers", 2}});
  EXPECT_EQ(bounded["result"]["passes"], 2);
  EXPECT_EQ(bounded["result"]["num_clusters"], 2);
}

TEST(Diarization, silence_and_bad_requests) {
  HelperProcess helper;
  // The two model paths are shared by the silence check and by every bad request below; only the
  // audio and the changes differ.
  Json base = {{"segmentation_model", fixture("segmentation.onnx")}, {"embedding_model", fixture("embedding.onnx")}};
  Json silence = base;
  silence["audio"] = fixture("silence.wav");
  Json reply = call(helper, "d1", "diarize", silence);
  // Silence is a successful result with empty lists and not an error. The embedding dimension is
  // still reported, so it does not depend on any speech being found.
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["result"]["turns"], Json::array());
  EXPECT_EQ(reply["result"]["clusters"], Json::array());
  EXPECT_EQ(reply["result"]["num_clusters"], 0);
  EXPECT_EQ(reply["result"]["passes"], 1);
  EXPECT_EQ(reply["result"]["embedding_dim"], 160);

  struct Case {
    // Applied on top of a valid request: null removes the key and any other value replaces it, so
    // a case names only what is wrong with it.
    Json change;
    const char* code;
    std::string message;
  };
  // In the second case the segmentation model is missing too and the audio is still what gets
  // reported, so audio is checked first. fixture("ctc") is a folder, which does not count as a
  // model file. The embedding model in the place of the segmentation model exists and fails only
  // when the diarizer is created.
  const Case cases[] = {
      {{{"audio", nullptr}}, "bad_params", "missing audio"},
      {{{"audio", fixture("speech_44k.wav")}, {"segmentation_model", nullptr}}, "bad_audio",
       "expected 16 kHz mono wav, got 44100 Hz"},
      {{{"segmentation_model", 3}}, "bad_params", "missing segmentation_model"},
      {{{"embedding_model", fixture("ctc")}}, "model_missing", "embedding_model not found: " + fixture("ctc")},
      {{{"segmentation_model", fixture("embedding.onnx")}, {"provider", "cuda"}}, "model_load_failed",
       "cannot create diarizer (cuda): "},
      {{{"embedding_model", fixture("embedding_without_metadata.onnx")}}, "model_load_failed",
       "cannot create diarizer (cpu): "},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Starts from a fresh copy each time, so that a key removed by one case is present again for
    // the next.
    Json params = base;
    params["audio"] = fixture("male_1.wav");
    for (const auto& [key, value] : c.change.items()) {
      if (value.is_null()) {
        params.erase(key);
      } else {
        params[key] = value;
      }
    }
    Json failed = call(helper, "e" + std::to_string(n++), "diarize", params);
    EXPECT_EQ(failed["error"]["code"], c.code) << c.change;
    EXPECT_THAT(failed["error"]["message"].get<std::string>(), HasSubstr(c.message)) << c.change;
  }
}

TEST(Diarization, cancelling_it_ends_the_helper) {
  HelperProcess helper;
  helper.send(request("d1", "diarize",
                      {{"audio", fixture("meeting.wav")},
                       {"segmentation_model", fixture("segmentation.onnx")},
                       {"embedding_model", fixture("embedding.onnx")}}));
  // Sent right behind the job without waiting for progress, and input is closed at once. Both
  // replies must still come out before the helper ends.
  helper.send(request("c1", "cancel", {{"target", "d1"}}));
  helper.close_input();
  std::vector<Json> replies;
  while (auto line = helper.read_line(std::chrono::seconds(10))) {
    Json parsed = tovrinax::parse_json(*line);
    if (!parsed.contains("event")) replies.push_back(parsed);
  }
  EXPECT_EQ(helper.wait(), 0);
  // The cancel is read long before the diarization (about a second) can finish.
  ASSERT_EQ(replies.size(), 2u);
  // The replies are parsed and written again with sorted keys, so the comparison does not depend
  // on key order within a line. The order of the two replies does count: first the cancelled job,
  // then the cancel.
  EXPECT_EQ(write_sorted_json(replies[0]),
            R"({"error":{"code":"cancelled","message":"cancelled","retryable":false},"id":"d1","ok":false,"v":1})");
  EXPECT_EQ(write_sorted_json(replies[1]), R"({"id":"c1","ok":true,"result":{"found":true,"hard":true},"v":1})");
}

}  // namespace
}  // namespace kestrune

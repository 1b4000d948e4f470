#include "audio/recording/recording_session.hpp"
#include "transcription/engine.hpp"
#include "transcription/live_worker.hpp"
#include "transcription/sherpa_provider.hpp"
#include "transcription/task.hpp"

#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "models/models_path.hpp"
#include "platform/store.hpp"
#include "sherpa_engine/catalog.hpp"
#include "testing/audio_tools.hpp"
#include "testing/headless_app.hpp"
#include "testing/speech_helper_fixture.hpp"
#include "whisper_engine/gpu_helper.hpp"
#include "whisper_engine/text_filters.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include "records/caught.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

namespace tovrinax::transcription {
namespace {

namespace fs = std::filesystem;
using sherpa::testing::HelperFixture;
using sherpa::testing::install_placeholder_model;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;
using Kind = TranscriptionError::Kind;

std::vector<float> samples(std::size_t count) { return std::vector<float>(count, 0.25f); }

using tovrinax::testing::wait_until;

// The synthetic recogniser of the kestrune fixtures as the catalogue's "firered2-ctc-int8": the
// files have the catalogue's sizes, so the model counts as downloaded. The model file ends in one
// unknown field of zeros, which the ONNX reader skips; the token file's last line ends in spaces.
void install_synthetic_ctc_model(const fs::path& root) {
  // The lookup gives a pointer that is dereferenced unchecked, so the id has to be one the
  // catalogue holds.
  const sherpa::AsrCatalogEntry& entry = *sherpa::find_sherpa_asr_model("firered2-ctc-int8");
  fs::path folder = root / std::string(entry.folder);
  fs::create_directories(folder);
  fs::path fixtures = KESTRUNE_FIXTURES_DIR;
  // Two kinds of file are told apart: "tokens.txt" is padded as text, and whatever else the entry
  // lists gets the ONNX fixture. An entry with further kinds of file would need a branch of its
  // own.
  for (const auto& file : entry.files) {
    fs::path path = folder / std::string(file.name);
    if (file.name == "tokens.txt") {
      std::ifstream in(fixtures / "ctc" / "tokens.txt");
      // The trailing newlines are taken off the text next, so that the padding joins the last
      // token's line instead of starting a line of its own.
      std::string tokens((std::istreambuf_iterator<char>(in)), {});
      while (!tokens.empty() && tokens.back() == '\n') tokens.pop_back();
      // Keeps the unsigned subtraction below from wrapping. A failed ASSERT here leaves only this
      // function; the calling test goes on.
      ASSERT_LT(tokens.size() + 1, file.size);
      // Leaves one byte for the newline written next: 100 bytes of tokens in a 120-byte file get
      // 19 spaces and "\n", which makes 120.
      tokens.append(file.size - tokens.size() - 1, ' ');
      std::ofstream(path, std::ios::binary) << tokens << '\n';
    } else {
      std::ifstream in(fixtures / "ctc" / "model.onnx", std::ios::binary);
      std::string model((std::istreambuf_iterator<char>(in)), {});
      // An unreadable fixture gives an empty string rather than an exception, and the padding
      // alone would still bring the file to the right size.
      ASSERT_FALSE(model.empty());
      // Field 1000, length-delimited: the tag takes 2 bytes and the length 5.
      const std::uint64_t length = file.size - model.size() - 7;
      // The tag as a varint: (1000 << 3) | 2 is 8002; its low seven bits, 0x42, with the
      // continuation bit give 0xC2, and 8002 >> 7 gives 0x3E.
      model += static_cast<char>(0xC2);
      model += static_cast<char>(0x3E);
      // The length is always spread over five bytes, with the continuation bit on the first four
      // even when the rest is zero, so the header stays at the 7 bytes subtracted above. A length
      // of 300 becomes AC 82 80 80 00.
      for (int i = 0; i < 5; ++i) model += static_cast<char>(((length >> (7 * i)) & 0x7F) | (i < 4 ? 0x80 : 0));
      std::ofstream(path, std::ios::binary) << model;
      // Growing the file fills it with zeros, and these are the field's content: model, 7 header
      // bytes and `length` zeros add up to the catalogue's size.
      fs::resize_file(path, file.size);
    }
    ASSERT_EQ(fs::file_size(path), file.size) << path;
  }
  // Asks the same completeness check that decides whether a model counts as downloaded, so a wrong
  // size shows here and not later as a refused load.
  ASSERT_TRUE(sherpa::asr_model_files_complete(root, entry));
}

// ---- what needs no helper -------------------------------------------------------------------

TEST(TranscriptionErrorText, each_kind_with_its_data) {
  EXPECT_EQ(format_transcription_error(TranscriptionError::model_not_loaded()), "No transcription model is loaded");
  // 1599 is the largest count that is refused; 1600 samples pass.
  EXPECT_EQ(format_transcription_error(TranscriptionError::audio_too_short(1599, 1600)),
            "Audio too short: 1599 samples (minimum 1600)");
  EXPECT_EQ(format_transcription_error(TranscriptionError::engine_failed("boom")), "Transcription engine failed: boom");
  EXPECT_EQ(format_transcription_error(TranscriptionError::unsupported_language("xx")),
            "Language 'xx' is not supported by this provider");
}

// The sentence the user reads writes its counts as the interface language writes numbers, in the
// singular for one sample (and for none where the language says so); the text the log and the
// callers read keeps plain figures.
TEST(TranscriptionErrorText, the_user_reads_the_counts_of_a_short_chunk_in_the_interface_language) {
  struct Case {
    InterfaceLanguage language;
    std::uint64_t samples;
    std::string said;
  };
  // Spanish leaves four-digit numbers ungrouped while the other languages here group them. The
  // French separator is the narrow no-break space U+202F, written as an escape because it can't be
  // told from a plain space in the source.
  const Case cases[] = {
      {InterfaceLanguage::en, 1000, "Audio too short: 1,000 samples (minimum 1,600)"},
      {InterfaceLanguage::en, 1, "Audio too short: 1 sample (minimum 1,600)"},
      {InterfaceLanguage::en, 0, "Audio too short: 0 samples (minimum 1,600)"},
      {InterfaceLanguage::de, 1000, "Die Aufnahme ist zu kurz: 1.000 Abtastwerte (mindestens 1.600)"},
      {InterfaceLanguage::de, 1, "Die Aufnahme ist zu kurz: 1 Abtastwert (mindestens 1.600)"},
      {InterfaceLanguage::fr, 1000, "Audio trop court : 1\u202f000 échantillons (minimum 1\u202f600)"},
      {InterfaceLanguage::fr, 0, "Audio trop court : 0 échantillon (minimum 1\u202f600)"},
      {InterfaceLanguage::es, 1000, "Audio demasiado corto: 1000 muestras (mínimo 1600)"},
      {InterfaceLanguage::es, 1, "Audio demasiado corto: 1 muestra (mínimo 1600)"},
      {InterfaceLanguage::pt_br, 1, "Áudio curto demais: 1 amostra (mínimo 1.600)"},
      {InterfaceLanguage::zh_tw, 1000, "音訊太短：1,000 個樣本（至少 1,600 個）"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_transcription_error(c.language, TranscriptionError::audio_too_short(c.samples, 1600)), c.said)
        << interface_language_code(c.language);
  // The overload without a language: no grouping, but the singular for one sample still applies,
  // as the next check shows.
  EXPECT_EQ(format_transcription_error(TranscriptionError::audio_too_short(1000, 1600)),
            "Audio too short: 1000 samples (minimum 1600)");
  EXPECT_EQ(format_transcription_error(TranscriptionError::audio_too_short(1, 1600)),
            "Audio too short: 1 sample (minimum 1600)");
}

TEST(MergeAsrHotwords, user_lines_first_then_new_hint_terms_each_once_at_most_200) {
  // Trimming takes off the "\r" of CRLF lines and the ideographic space U+3000 as well as plain
  // blanks. The first term's second line is dropped as a repeat, 預算 from the hint is dropped
  // because the user's lines already gave it, and 季度 is taken once.
  EXPECT_EQ(merge_asr_hotwords(std::string(" Mirola \r\n\r\n會議\nMirola\n\u3000預算\u3000\r\n"), {"預算", "季度", "季度"}),
            "Mirola\n會議\n預算\n季度");
  EXPECT_EQ(merge_asr_hotwords(std::nullopt, {"a", "b"}), "a\nb");
  // Lines that are blank after trimming leave no terms, and the result is then no value rather
  // than an empty string.
  EXPECT_EQ(merge_asr_hotwords(std::string(" \n\r\n"), {}), std::nullopt);
  EXPECT_EQ(merge_asr_hotwords(std::nullopt, {}), std::nullopt);
  EXPECT_EQ(merge_asr_hotwords(std::string("Case\ncase"), {"CASE"}), "Case\ncase\nCASE");  // exact comparison

  std::string many;
  std::vector<std::string> hint;
  // Each term ends in a newline, so the text closes with an empty line, which must not use up one
  // of the 200 places.
  for (int i = 0; i < 150; ++i) many += "u" + std::to_string(i) + "\n";
  for (int i = 0; i < 100; ++i) hint.push_back("h" + std::to_string(i));
  auto merged = merge_asr_hotwords(many, hint);
  ASSERT_TRUE(merged);
  // 150 user terms and 100 hint terms are all different, so the limit leaves room for 50 of the
  // hint's, h0 to h49. 200 terms are joined by 199 newlines.
  EXPECT_EQ(std::count(merged->begin(), merged->end(), '\n'), 199);
  EXPECT_TRUE(merged->ends_with("\nh49"));
}

// A refusal or a notice names the helper's models as the settings' labels do, never by their ids,
// except to tell apart two of one family that share a name in the interface language.
TEST(ModelsNamedForTheUser, helper_models_by_their_names_and_twins_with_their_ids) {
  // The last value of a ModelPair is true in the rows about helper models; in the last row it is
  // false and both names come back as given. The firered2 pair appears twice on purpose: its zh_tw
  // labels differ and stand alone, while in English both have one label and get their ids in
  // brackets. An id that is not in the catalogue stands for itself.
  struct Case {
    InterfaceLanguage language;
    ModelPair models;
    std::string current, chosen;
  } cases[] = {
      {InterfaceLanguage::en, {"firered2-ctc-int8", "sensevoice-int8", true}, "Ostrel Ear · Simplified Chinese",
       "Ostrel Ear · Multilingual (Fast)"},
      {InterfaceLanguage::de, {"qwen3-asr-int8", "firered2-ctc-int8", true}, "Ostrel Ear · Multilingual (Light)",
       "Ostrel Ear · Simplified Chinese"},
      {InterfaceLanguage::fr, {"sensevoice-int8", "qwen3-asr-int8", true}, "Oreille d'ostrel · multilingue (rapide)",
       "Oreille d'ostrel · multilingue (léger)"},
      {InterfaceLanguage::zh_tw, {"firered2-ctc-int8", "firered2-aed-int8", true}, "Ostrel耳・簡中（小，一般）",
       "Ostrel耳・簡中（小）"},
      {InterfaceLanguage::en, {"firered2-ctc-int8", "firered2-aed-int8", true},
       "Ostrel Ear · Simplified Chinese (firered2-ctc-int8)", "Ostrel Ear · Simplified Chinese (firered2-aed-int8)"},
      {InterfaceLanguage::en, {"sensevoice-int8", "retired-model", true}, "Ostrel Ear · Multilingual (Fast)", "retired-model"},
      {InterfaceLanguage::en, {"base", "large-v3-turbo", false}, "base", "large-v3-turbo"},
  };
  for (const auto& c : cases) {
    auto named = named_for_user(c.language, c.models);
    EXPECT_EQ(named.current, c.current) << c.models.current << " / " << c.models.chosen;
    EXPECT_EQ(named.chosen, c.chosen) << c.models.current << " / " << c.models.chosen;
  }
}

// The placeholders only need the right names and sizes, because building the description does not
// open a model; it compares the files with the catalogue.
TEST(BuildSherpaModelSpec, needs_every_file_of_its_size_and_keeps_hotwords_for_qwen3_only) {
  TempDir root;
  const auto& sense = *sherpa::find_sherpa_asr_model("sensevoice-int8");
  const auto& qwen = *sherpa::find_sherpa_asr_model("qwen3-asr-int8");
  install_placeholder_model(root.path(), sense);
  install_placeholder_model(root.path(), qwen);
  // Raw text as a user may type it, with blanks, CRLF ends and an empty line, so that the qwen3
  // case also shows the clean-up.
  const std::optional<std::string> hotwords = " Mirola \r\n\r\n會議";

  auto spec = build_sherpa_model_spec(InterfaceLanguage::zh_tw, sense, root.path(), hotwords);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->model_id, "sensevoice-int8");
  EXPECT_EQ(spec->model_dir, root.path() / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17");
  EXPECT_EQ(spec->engine, "sense_voice");
  EXPECT_EQ(spec->provider, "cpu");
  // The same hotwords were passed in, but this engine does not take them, so they are dropped
  // instead of kept unused. The provider comparison relies on that: a change of hotwords then
  // leaves this model's description equal.
  EXPECT_EQ(spec->hotwords, std::nullopt);

  spec = build_sherpa_model_spec(InterfaceLanguage::zh_tw, qwen, root.path(), hotwords);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->engine, "qwen3_asr");
  EXPECT_EQ(spec->hotwords, "Mirola\n會議");

  // One byte short of the catalogue's size is enough to count the whole model as not downloaded.
  fs::resize_file(root / std::string(sense.folder) / "tokens.txt", 315894 - 1);
  EXPECT_EQ(build_sherpa_model_spec(InterfaceLanguage::zh_tw, sense, root.path(), std::nullopt).error(),
            "尚未下載辨識模型「Ostrel耳・多語（快速，小）」，請到設定 → 錄音與轉錄 下載");
  // Files in a subfolder of the model count like those beside it, so losing the tokenizer folder
  // refuses the model too.
  fs::remove_all(root / std::string(qwen.folder) / "tokenizer");
  EXPECT_FALSE(build_sherpa_model_spec(InterfaceLanguage::zh_tw, qwen, root.path(), std::nullopt));
}

// ---- the provider against the stand-in helper -----------------------------------------------

class SherpaProviderTest : public HelperFixture {
 protected:
  void SetUp() override { use_stand_in(); }

  // Fills the description by hand instead of through build_sherpa_model_spec, so no model files
  // have to exist. Providers made in one test share `manager_` and thereby one helper process,
  // until the test resets it.
  std::shared_ptr<SherpaProvider> provider(std::string engine = "sense_voice",
                                           std::optional<std::string> hotwords = std::nullopt) {
    SherpaModelSpec spec;
    spec.model_id = "test-model";
    spec.model_dir = dir_ / "model";
    spec.engine = std::move(engine);
    spec.hotwords = std::move(hotwords);
    // Made at first use, or again after a test has reset it. Creating the manager starts no
    // process.
    if (!manager_) manager_ = manager();
    return std::make_shared<SherpaProvider>(std::move(spec), manager_, hints_);
  }
  // Shared with each provider made here, so a glossary set between two chunks reaches a provider
  // that already exists.
  std::shared_ptr<whisper::RecognitionHints> hints_ = std::make_shared<whisper::RecognitionHints>();
  // The params of every request of `method` the stand-in received, in order.
  std::vector<Json> sent(std::string_view method) const {
    // A file that does not exist yet reads as empty text: rfind gives npos, npos + 1 wraps to 0,
    // and the result is an empty list. Tests can therefore ask before the first request was sent.
    std::vector<Json> params;
    std::ifstream in(requests_file_);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Only whole lines: the helper may be writing the next one.
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
      Json request = parse_json(line);
      // Keeps the order of arrival across helper restarts, as long as the test does not remove the
      // file in between.
      if (request["method"] == method) params.push_back(request["params"]);
    }
    return params;
  }

  // Has to be declared before `requests_env_`, whose initialiser reads it.
  fs::path requests_file_ = dir_ / "requests";
  ScopedEnv requests_env_{"KESTRUNE_STAND_IN_REQUESTS", requests_file_.string()};
  // Empty unless a test fills them. They are read by the helper process, so a new value reaches
  // only a helper started after it was set.
  std::optional<ScopedEnv> script_env_, load_env_, load_ms_env_;
  // Declared last, so the fixture gives up its share of the manager before the variables above are
  // taken back.
  std::shared_ptr<sherpa::SherpaManager> manager_;
};

TEST_F(SherpaProviderTest, the_first_chunk_loads_the_model_and_later_chunks_only_transcribe) {
  auto speech = provider();
  EXPECT_FALSE(speech->is_model_loaded());
  EXPECT_EQ(speech->engine_name(), "sherpa-onnx");
  EXPECT_EQ(speech->model_id(), "test-model");

  auto chunk = samples(1600);
  // Outside the usual range of -1 to 1: the request below has to carry the sample as it is, not
  // clipped.
  chunk[0] = -1.5f;
  auto first = speech->transcribe(chunk, std::nullopt);
  ASSERT_TRUE(first) << format_transcription_error(first.error());
  EXPECT_EQ(first->text, "heard 1600 samples");
  EXPECT_EQ(first->confidence, std::nullopt);
  EXPECT_FALSE(first->is_partial);
  EXPECT_TRUE(speech->is_model_loaded());
  ASSERT_TRUE(speech->transcribe(samples(32000), std::string("zh")));

  ASSERT_EQ(sent("asr.load").size(), 1u);
  // Compared as text, so the key order and the presence of an empty "options" object are checked
  // as well as the values.
  EXPECT_EQ(write_json(sent("asr.load")[0]),
            R"({"engine":"sense_voice","model_dir":)" + write_json(Json((dir_ / "model").string())) +
                R"(,"num_threads":)" + std::to_string(whisper::inference_thread_count()) +
                R"(,"options":{},"provider":"cpu"})");
  auto transcribes = sent("asr.transcribe");
  ASSERT_EQ(transcribes.size(), 2u);
  // Without a language the key is left out of the request rather than sent as null; the exact text
  // would show either.
  EXPECT_EQ(write_json(transcribes[0]),
            R"({"handle":"s1","samples_b64":")" + whisper::encode_samples_base64(chunk) + R"("})");
  EXPECT_EQ(transcribes[1]["language"], "zh");
  EXPECT_EQ(transcribes[1]["handle"], "s1");
  EXPECT_FALSE(transcribes[1].contains("hotwords"));
}

TEST_F(SherpaProviderTest, a_chunk_under_a_tenth_of_a_second_is_refused_before_any_request) {
  auto speech = provider();
  // Compares the whole error, so the given count and the minimum are checked along with the kind.
  EXPECT_EQ(speech->transcribe(samples(1599), std::nullopt).error(), TranscriptionError::audio_too_short(1599, 1600));
  EXPECT_EQ(speech->transcribe({}, std::nullopt).error(), TranscriptionError::audio_too_short(0, 1600));
  EXPECT_FALSE(fs::exists(requests_file_));
  // The length check comes before the model is ensured, so a chunk that is too short does not even
  // start the helper.
  EXPECT_EQ(starts(), 0u);
}

// The script gives one entry for each transcribe request, and requests after its end are answered
// normally. With "forget" the first request is refused, the model is loaded again and the second
// one is heard: 2 loads, 2 transcribes. "busy" does not say that the handle is lost, so it costs
// no reload and no retry: 1 and 1. With "forget,busy" the retry's own failure is the result.
TEST_F(SherpaProviderTest, a_lost_handle_is_reloaded_and_the_chunk_sent_once_more) {
  const std::string refused = "語音辨識程式無法轉錄這段音訊，請再試一次；若再發生，請重新啟動 Mirola";
  struct Case {
    std::string script;
    std::optional<std::string> text;   // none: the error below
    std::string error;
    std::size_t loads, transcribes;
  };
  const Case cases[] = {
      {"forget", "heard 1600 samples", "", 2, 2},
      // The helper's own English stays in the log: the user reads the interface language.
      {"forget,forget", std::nullopt, "Transcription engine failed: " + refused, 2, 2},
      {"busy", std::nullopt, "Transcription engine failed: " + refused, 1, 1},
      {"forget,busy", std::nullopt, "Transcription engine failed: " + refused, 2, 2},
      {"notext", "", "", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Starts the counts at zero for each case; removing a file that is not there is no error.
    fs::remove(requests_file_);
    script_env_.reset();
    script_env_.emplace("KESTRUNE_STAND_IN_ASR_SCRIPT", c.script);
    manager_.reset();  // a fresh helper that reads the script
    auto speech = provider();
    auto outcome = speech->transcribe(samples(1600), std::nullopt);
    // An empty text is still a success: "notext" gives "" and no error, which is why the expected
    // text is optional and not tested for being empty.
    if (c.text) {
      ASSERT_TRUE(outcome) << format_transcription_error(outcome.error());
      EXPECT_EQ(outcome->text, *c.text);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, Kind::engine_failed);
      EXPECT_EQ(format_transcription_error(outcome.error()), c.error);
    }
    EXPECT_EQ(sent("asr.load").size(), c.loads);
    EXPECT_EQ(sent("asr.transcribe").size(), c.transcribes);
  }
}

// Unlike a lost handle, a crash also needs a new process. The script's "crash" is used up by the
// first try, so the restarted helper hears the second.
TEST_F(SherpaProviderTest, a_helper_that_crashes_on_a_chunk_is_restarted_and_the_model_loaded_again) {
  script_env_.emplace("KESTRUNE_STAND_IN_ASR_SCRIPT", "crash");
  auto speech = provider();
  auto outcome = speech->transcribe(samples(4000), std::nullopt);
  ASSERT_TRUE(outcome) << format_transcription_error(outcome.error());
  EXPECT_EQ(outcome->text, "heard 4000 samples");
  EXPECT_EQ(starts(), 2u);
  EXPECT_EQ(sent("asr.load").size(), 2u);
  EXPECT_EQ(sent("asr.transcribe").size(), 2u);

  // Crashing on the retry as well: the chunk fails, with no third attempt.
  fs::remove(requests_file_);
  // Two entries, one for the first try and one for the retry; with a single one the retry would
  // succeed as above.
  script_env_.reset();
  script_env_.emplace("KESTRUNE_STAND_IN_ASR_SCRIPT", "crash,crash");
  // Only the fixture's share is dropped. `speech` still holds the old manager, so the next
  // provider gets a second manager with its own helper.
  manager_.reset();
  auto again = provider()->transcribe(samples(4000), std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(format_transcription_error(again.error()), "Transcription engine failed: 語音辨識程式意外結束，請再試一次");
  EXPECT_EQ(sent("asr.transcribe").size(), 2u);
}

TEST_F(SherpaProviderTest, the_helper_killed_while_a_chunk_waits_is_restarted_and_the_chunk_retried_once) {
  script_env_.emplace("KESTRUNE_STAND_IN_ASR_SCRIPT", "hang");
  auto speech = provider();
  // Needs a thread of its own, because the call blocks until the helper answers or ends, and the
  // kill below has to come from here meanwhile.
  auto pending = std::async(std::launch::async, [&] { return speech->transcribe(samples(8000), std::nullopt); });
  // Should the test stop early, the hanging helper is ended so the pending call returns and the
  // future can be destroyed.
  struct EndHelper {
    // A reference, so that the manager is looked up when the guard runs and not when it is made.
    std::shared_ptr<sherpa::SherpaManager>& manager;
    // Locals are destroyed in reverse order, and the destructor of a std::async future waits for
    // its call. The guard therefore has to be declared after `pending`, or a failed ASSERT would
    // wait for a helper that never answers.
    ~EndHelper() {
      if (auto pid = manager ? manager->helper_pid() : std::nullopt) ::kill(*pid, SIGKILL);
    }
  } end_helper{manager_};
  // Waits until the helper has the chunk. A kill before that would test a start with no helper
  // instead of one lost in the middle of a request.
  ASSERT_TRUE(wait_until([&] { return sent("asr.transcribe").size() == 1; }));
  auto pid = manager_->helper_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  // A bounded wait, so that a retry that hangs fails the test instead of blocking it in get().
  ASSERT_EQ(pending.wait_for(tovrinax::testing::scaled(std::chrono::seconds(20))), std::future_status::ready);
  auto outcome = pending.get();
  ASSERT_TRUE(outcome) << format_transcription_error(outcome.error());
  EXPECT_EQ(outcome->text, "heard 8000 samples");
  // `pid` is still the killed process's number, so a different one shows that a new helper
  // answered.
  EXPECT_NE(manager_->helper_pid(), pid);
  EXPECT_EQ(sent("asr.load").size(), 2u);
  EXPECT_EQ(sent("asr.load")[1]["model_dir"], (dir_ / "model").string());
}

TEST_F(SherpaProviderTest, a_failed_load_leaves_no_handle_and_the_next_use_tries_again) {
  struct Case {
    std::string load;
    InterfaceLanguage language;
    std::string error;
  };
  // The folder is part of the expected text in the "error" case, since the message names it to the
  // user.
  const std::string folder = (dir_ / "model").string();
  const Case cases[] = {
      // The helper's own English stays in the log: the user reads the folder and what to do.
      {"error", InterfaceLanguage::zh_tw, "無法載入 " + folder + " 中的辨識模型，檔案可能已損毀。請到設定 → 錄音與轉錄 重新下載模型"},
      {"nohandle", InterfaceLanguage::zh_tw, "語音辨識程式沒有備妥模型，請再試一次；若再發生，請重新啟動 Mirola"},
      {"numeric", InterfaceLanguage::zh_tw, "語音辨識程式沒有備妥模型，請再試一次；若再發生，請重新啟動 Mirola"},
      {"nohandle", InterfaceLanguage::en,
       "The speech recognition program did not get the model ready; try again, and restart Mirola if it happens again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load + " " + std::string(interface_language_code(c.language)));
    fs::remove(requests_file_);
    load_env_.reset();
    load_env_.emplace("KESTRUNE_STAND_IN_ASR_LOAD", c.load);
    // Each case gets a manager with its own language setting. It is stored in `manager_` before
    // provider() is called, which then uses it instead of creating the default one.
    auto language = std::make_shared<InterfaceLanguageSetting>();
    language->set(c.language);
    manager_ = sherpa::SherpaManager::create(runtime_, language, {});
    auto speech = provider();
    // The first of two attempts to load. The failure must not be remembered as a loaded model, nor
    // keep the next call from trying.
    EXPECT_EQ(ensure_loaded(*speech).error(), TranscriptionError::engine_failed(c.error));
    EXPECT_FALSE(speech->is_model_loaded());
    // A chunk meets the load's failure as it is, and nothing is sent for it.
    auto outcome = speech->transcribe(samples(1600), std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(format_transcription_error(outcome.error()), "Transcription engine failed: " + c.error);
    // One load from ensure_loaded and one from transcribe. A load that the helper answers with a
    // failure is not repeated within one call, unlike one during which the helper ends.
    EXPECT_EQ(sent("asr.load").size(), 2u);
    EXPECT_EQ(sent("asr.transcribe").size(), 0u);
  }
}

TEST_F(SherpaProviderTest, a_helper_that_ends_while_it_loads_the_model_is_started_again_and_loads_it_once_more) {
  struct Case {
    std::string load;
    std::optional<std::string> text;  // none: the error below
    std::string error;
  };
  const Case cases[] = {
      {"crash", "heard 1600 samples", ""},
      // Ending at each load: the chunk fails in the interface language, after one more load only.
      {"crash-always", std::nullopt, "Transcription engine failed: 語音辨識程式意外結束，請再試一次"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load);
    fs::remove(requests_file_);
    // starts() counts from this file, so it is cleared with the requests to make the numbers below
    // belong to one case.
    fs::remove(starts_file_);
    load_env_.reset();
    load_env_.emplace("KESTRUNE_STAND_IN_ASR_LOAD", c.load);
    manager_.reset();
    auto outcome = provider()->transcribe(samples(1600), std::nullopt);
    if (c.text) {
      ASSERT_TRUE(outcome) << format_transcription_error(outcome.error());
      EXPECT_EQ(outcome->text, *c.text);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(format_transcription_error(outcome.error()), c.error);
    }
    // Both cases come to two starts and two loads: the first try and a single repeat. With
    // "crash-always" the repeat fails as well, so no chunk is sent and the transcribe count stays
    // at 0.
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(sent("asr.load").size(), 2u);
    EXPECT_EQ(sent("asr.transcribe").size(), c.text ? 1u : 0u);
  }
}

TEST_F(SherpaProviderTest, a_model_folder_that_is_no_text_fails_the_load_without_a_request) {
  SherpaModelSpec spec;
  spec.model_id = "odd";
  // The byte 0xFF does not occur in valid UTF-8, so this path cannot be written as a JSON string.
  // The failure arises while the request is being made, before anything is sent.
  spec.model_dir = dir_ / "model-\xff";
  spec.engine = "sense_voice";
  // Built directly because provider() sets a fixed folder.
  SherpaProvider speech(std::move(spec), manager());
  auto loaded = ensure_loaded(speech);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, Kind::engine_failed);
  EXPECT_TRUE(loaded.error().text.starts_with("無法載入辨識模型："));
  EXPECT_TRUE(sent("asr.load").empty());
}

TEST_F(SherpaProviderTest, concurrent_first_chunks_send_one_load) {
  // Makes the load last 300 ms, so that the other chunks arrive while it is still running. With an
  // instant load they could find the handle there already, and the test would say nothing about
  // the lock.
  load_ms_env_.emplace("KESTRUNE_STAND_IN_ASR_LOAD_MS", "300");
  auto speech = provider();
  std::vector<std::future<TranscriptionOutcome>> chunks;
  for (int i = 0; i < 3; ++i)
    chunks.push_back(std::async(std::launch::async, [&] { return speech->transcribe(samples(1600), std::nullopt); }));
  for (auto& chunk : chunks) EXPECT_TRUE(chunk.get());
  EXPECT_EQ(sent("asr.load").size(), 1u);
  // Sharing the load does not merge the chunks: each one is still sent by itself.
  EXPECT_EQ(sent("asr.transcribe").size(), 3u);
}

// Hotwords travel in two places: the provider's own go once with the load, and the merged list
// goes with each chunk, so a glossary that changes later needs no reload.
TEST_F(SherpaProviderTest, qwen3_sends_its_hotwords_on_load_and_joins_the_glossary_per_chunk) {
  auto glossary = std::make_shared<whisper::ActiveGlossary>();
  glossary->terms = {"會議", "預算"};
  hints_->set_active_glossary(glossary);
  auto qwen = provider("qwen3_asr", "Mirola\n會議");
  ASSERT_TRUE(qwen->transcribe(samples(1600), std::nullopt));
  // Clearing the glossary between the chunks shows that the hints are read anew for each one.
  hints_->set_active_glossary(nullptr);
  ASSERT_TRUE(qwen->transcribe(samples(1600), std::nullopt));

  EXPECT_EQ(sent("asr.load")[0]["options"], (Json{{"hotwords", "Mirola\n會議"}}));
  auto transcribes = sent("asr.transcribe");
  ASSERT_EQ(transcribes.size(), 2u);
  // The provider's two terms come first; of the glossary's, 會議 is a repeat and only 預算 is added.
  EXPECT_EQ(transcribes[0]["hotwords"], "Mirola\n會議\n預算");
  EXPECT_EQ(transcribes[1]["hotwords"], "Mirola\n會議");

  // Another engine sends no hotwords, whatever the glossary holds.
  hints_->set_active_glossary(glossary);
  ASSERT_TRUE(provider("sense_voice")->transcribe(samples(1600), std::nullopt));
  hints_->set_active_glossary(nullptr);
  EXPECT_FALSE(sent("asr.transcribe").back().contains("hotwords"));
  // The options stay an empty object for this engine, not a missing key.
  EXPECT_EQ(sent("asr.load").back()["options"], Json::object());
}

TEST_F(SherpaProviderTest, unloading_tells_the_helper_once_and_the_next_chunk_loads_again) {
  auto speech = provider();
  unload_provider_model(*speech);  // nothing loaded: nothing sent
  EXPECT_TRUE(sent("unload").empty());
  ASSERT_TRUE(speech->transcribe(samples(1600), std::nullopt));
  unload_provider_model(*speech);
  unload_provider_model(*speech);
  EXPECT_FALSE(speech->is_model_loaded());
  // Three calls to unload, one request: the first finds no handle yet, the second sends "s1" and
  // drops it, and the third finds none again.
  ASSERT_EQ(sent("unload").size(), 1u);
  EXPECT_EQ(sent("unload")[0], (Json{{"handle", "s1"}}));
  ASSERT_TRUE(speech->transcribe(samples(1600), std::nullopt));
  EXPECT_EQ(sent("asr.transcribe").back()["handle"], "s2");
}

// ---- the process's provider ------------------------------------------------------------------

class SharedSherpaProvider : public SherpaProviderTest {
 protected:
  void SetUp() override {
    SherpaProviderTest::SetUp();
    app_ = tovrinax::testing::make_test_app();
    app_->state().manage(sherpa::SherpaManager::create(*app_));
  }
  void TearDown() override {
    // Unloading sends a request to the helper, so it comes before the runtime is stopped.
    unload_sherpa_asr_model(*app_);
    app_->runtime().stop();
  }
  // Replaces the whole stored record, not just the hotwords. load_sherpa_asr_model reads it at
  // each call, so the change counts from the next call on, while a provider already made keeps its
  // own.
  void store_hotwords(std::optional<std::string> hotwords) {
    Json record = {{"save_folder", (dir_ / "recordings").string()},
                   {"auto_save", true},
                   {"file_format", "mp4"},
                   {"device_selection_version", {1, 1}},
                   {"sherpa_hotwords", hotwords ? Json(*hotwords) : Json(nullptr)}};
    auto store = app_->stores().value()->open("recording_preferences.json").value();
    ASSERT_TRUE(store->set("preferences", std::move(record)));
  }
  // Installs only these two models; any other catalogue entry still counts as not downloaded.
  void set_models_root() {
    models::set_current_models_root(*app_, models_.path());
    install_placeholder_model(models_.path(), *sherpa::find_sherpa_asr_model("sensevoice-int8"));
    install_placeholder_model(models_.path(), *sherpa::find_sherpa_asr_model("qwen3-asr-int8"));
  }

  // Both variables are set while the fixture is constructed, before SetUp makes the App, so its
  // stores are opened below the temporary folder and not in the user's own.
  ScopedEnv data_env_{"XDG_DATA_HOME", (dir_ / "data").string()};
  ScopedEnv home_env_{"HOME", dir_.path().string()};
  TempDir models_;
  std::shared_ptr<App> app_;
  tovrinax::testing::CapturedLog log_;
};

TEST_F(SharedSherpaProvider, refuses_unknown_models_a_missing_root_and_missing_files) {
  // No models folder is set yet either, so this answer shows that the id is checked before the
  // folder. Setting the folder then uncovers the last refusal, the missing files.
  EXPECT_EQ(load_sherpa_asr_model(*app_, "nope").error(), "未知的辨識模型：nope");
  EXPECT_EQ(load_sherpa_asr_model(*app_, "sensevoice-int8").error(), "尚未設定模型資料夾");
  models::set_current_models_root(*app_, models_.path());
  EXPECT_EQ(load_sherpa_asr_model(*app_, "sensevoice-int8").error(),
            "尚未下載辨識模型「Ostrel耳・多語（快速，小）」，請到設定 → 錄音與轉錄 下載");
  EXPECT_EQ(starts(), 1u);  // the helper runs before the files are looked at
}

TEST_F(SharedSherpaProvider, a_helper_that_cannot_start_is_logged_and_refused_with_a_hint_for_the_user) {
  use_stand_in("protocol2");
  set_models_root();
  // The user gets a general hint in the interface language, while the technical reason goes to the
  // log checked next.
  EXPECT_EQ(load_sherpa_asr_model(*app_, "sensevoice-int8").error(),
            "聽寫元件無法啟動，請重新啟動 Mirola；仍然不行請重新安裝。");
  EXPECT_NE(log_.text().find("kestrune unavailable: unsupported_version: kestrune protocol 2, app expects 1"),
            std::string::npos)
      << log_.text();
}

TEST_F(SharedSherpaProvider, one_provider_per_model_and_hotwords_and_a_replaced_one_is_unloaded) {
  set_models_root();
  store_hotwords("Mirola");
  auto first = load_sherpa_asr_model(*app_, "qwen3-asr-int8");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(sent("asr.load").empty());  // getting the provider loads nothing
  ASSERT_TRUE(ensure_loaded(**first));
  auto same = load_sherpa_asr_model(*app_, "qwen3-asr-int8");
  ASSERT_TRUE(same);
  // placeholder
  EXPECT_EQ(same->get(), first->get());
  ASSERT_TRUE(ensure_loaded(**same));
  // The second ensure_loaded finds the handle held by the shared provider and sends nothing.
  ASSERT_EQ(sent("asr.load").size(), 1u);
  EXPECT_EQ(sent("asr.load")[0]["options"], (Json{{"hotwords", "Mirola"}}));
  EXPECT_EQ(sent("asr.load")[0]["model_dir"], (models_ / "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25").string());

  // Other hotwords: another provider, and the old one's model is unloaded.
  store_hotwords("Mirola\n會議");
  auto second = load_sherpa_asr_model(*app_, "qwen3-asr-int8");
  ASSERT_TRUE(second);
  EXPECT_NE(second->get(), first->get());
  // The unload has been sent by the time the new provider is returned, so the helper does not go
  // on holding both models.
  EXPECT_EQ(sent("unload"), std::vector<Json>{(Json{{"handle", "s1"}})});
  // The test's own pointer keeps the replaced provider alive, but without its handle: a chunk sent
  // through it would load its model again.
  EXPECT_FALSE((*first)->is_model_loaded());
  EXPECT_EQ((*second)->spec().hotwords, "Mirola\n會議");

  // Hotwords do not matter to another engine: changing them keeps its provider.
  auto sense = load_sherpa_asr_model(*app_, "sensevoice-int8");
  store_hotwords("else");
  // The description for this engine holds no hotwords, so it compares equal whatever the
  // preferences say.
  EXPECT_EQ(load_sherpa_asr_model(*app_, "sensevoice-int8")->get(), sense->get());

  // Emptying the slot unloads the model of what was in it; the next call builds anew.
  ASSERT_TRUE(ensure_loaded(**sense));
  unload_sherpa_asr_model(*app_);
  // One for the first qwen3 provider and one for this one. The second qwen3 provider was replaced
  // before it loaded anything and so added no request.
  EXPECT_EQ(sent("unload").size(), 2u);
  EXPECT_FALSE((*sense)->is_model_loaded());
  // `sense` is still held here, so its address can't be reused and differing pointers do mean
  // differing providers.
  EXPECT_NE(load_sherpa_asr_model(*app_, "sensevoice-int8")->get(), sense->get());
  unload_sherpa_asr_model(*app_);
  unload_sherpa_asr_model(*app_);
  EXPECT_EQ(sent("unload").size(), 2u);  // nothing was loaded
}

TEST_F(SharedSherpaProvider, the_model_setting_comes_from_the_request_then_the_stored_sherpa_choice) {
  EXPECT_EQ(read_transcript_model_setting(*app_, std::string("  sensevoice \t")), "sensevoice");
  // A requested id is passed on unchecked; whether it exists is found out when the model is
  // loaded.
  EXPECT_EQ(read_transcript_model_setting(*app_, std::string("not-in-the-catalogue")), "not-in-the-catalogue");
  EXPECT_EQ(read_transcript_model_setting(*app_, std::nullopt), "firered2-ctc-fp32");  // no database

  auto manager = database::create_database_manager(dir_ / "db.sqlite", dir_ / "legacy.sqlite");
  // Added only now, because the check above needs an App without a database.
  app_->state().manage(std::make_shared<database::AppState>(database::AppState{manager}));
  struct Case {
    std::string provider, model;
    std::optional<std::string> requested;
    std::string expected;
  };
  // A requested id of blanks or nothing counts as none and leaves the choice to the stored
  // settings. These count only when the provider is exactly "sherpa", so "Sherpa" gives the
  // default, as does a stored model that the catalogue doesn't have.
  const Case cases[] = {
      {"sherpa", "qwen3-asr-int8", std::nullopt, "qwen3-asr-int8"},
      {"sherpa", "qwen3-asr-int8", "   ", "qwen3-asr-int8"},
      {"sherpa", "qwen3-asr-int8", "sensevoice", "sensevoice"},
      {"localWhisper", "sensevoice", std::nullopt, "firered2-ctc-fp32"},
      {"sherpa", "parakeet-tdt", "", "firered2-ctc-fp32"},
      {"Sherpa", "sensevoice", std::nullopt, "firered2-ctc-fp32"},
  };
  for (const Case& c : cases) {
    database::save_transcript_settings(*manager->pool(), c.provider, c.model);
    EXPECT_EQ(read_transcript_model_setting(*app_, c.requested), c.expected) << c.provider << " " << c.model;
  }
  manager->cleanup_database();
}

// ---- the speech engine of a recording ------------------------------------------------------

class RecordingEngineStart : public SharedSherpaProvider {
 protected:
  // What the program hands the starts: the given configuration, the helper's provider made ready
  // for the recording start's check, the models root and the App's whisper engine.
  whisper::EngineStartServices services(std::expected<std::optional<whisper::TranscriptSettings>, std::string> config) {
    whisper::EngineStartServices services;
    // Holds its own copy of the configuration, because the parameter is gone by the time the
    // engine start calls this.
    services.load_transcript_config = [config] { return config; };
    services.ensure_sherpa_model = [this](const std::string& model) -> std::expected<void, std::string> {
      // Only the failure is passed on; the provider itself stays in the App's slot, where the
      // engine start finds it.
      TRY(ready_sherpa_provider(*app_, model));
      return {};
    };
    // Captures the shared root and not the folder, so a folder set after services() was called is
    // still seen.
    services.models_root = [root = models::models_root(*app_)] { return root->current(); };
    services.engine_slot = whisper::whisper_engine_slot(*app_);
    return services;
  }
};

TEST_F(RecordingEngineStart, the_helper_provider_by_default_with_its_model_loaded) {
  set_models_root();
  using Config = std::expected<std::optional<whisper::TranscriptSettings>, std::string>;
  // No stored settings and settings that can't be read both lead to the same model, so a locked
  // database does not keep a recording from starting.
  const Config defaults[] = {std::optional<whisper::TranscriptSettings>(),
                             std::unexpected(std::string("database is locked"))};
  for (const Config& config : defaults) {
    // The recording start's check loads the model; the engine start then finds it loaded.
    ASSERT_TRUE(whisper::init_local_transcription_engine(services(config)));
    auto engine = initialize_transcription_engine(*app_, services(config));
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_NE(engine->provider, nullptr);
    EXPECT_EQ(engine->whisper, nullptr);
    EXPECT_EQ(engine->provider->model_id(), "sensevoice-int8");
    EXPECT_EQ(engine->provider->engine_name(), "sherpa-onnx");
    EXPECT_TRUE(engine->provider->is_model_loaded());
  }
  // Four starts, two for each configuration, share a single load, because they all get the
  // provider in the App's slot.
  EXPECT_EQ(sent("asr.load").size(), 1u);
  // Twice because the check and the engine start each read the configuration, and only the second
  // configuration fails to be read.
  EXPECT_EQ(log_.count("WARN", "app_lib::audio::transcription::engine",
                       "⚠️ Failed to get transcript config: database is locked, defaulting to SenseVoice"),
            2u);
  EXPECT_EQ(whisper::current_whisper_engine(*app_), nullptr);  // never the whisper engine
}

TEST_F(RecordingEngineStart, helper_failures_are_the_start_error_and_never_fall_back_to_whisper) {
  auto sherpa = [](std::string model) { return std::optional<whisper::TranscriptSettings>({"sherpa", std::move(model)}); };
  load_env_.emplace("KESTRUNE_STAND_IN_ASR_LOAD", "nohandle");  // read when the helper starts
  // The folder is set but still empty, so the missing files are the first thing to fail.
  models::set_current_models_root(*app_, models_.path());
  auto missing = initialize_transcription_engine(*app_, services(sherpa("sensevoice-int8")));
  EXPECT_EQ(missing.error(), "尚未下載辨識模型「Ostrel耳・多語（快速，小）」，請到設定 → 錄音與轉錄 下載");
  // The recording's check and the engine start have to refuse with the same text, since either may
  // be the one the user sees.
  EXPECT_EQ(whisper::init_local_transcription_engine(services(sherpa("sensevoice-int8"))).error(), missing.error());

  set_models_root();
  // Said in the interface language, as the recording's start shows it.
  EXPECT_EQ(initialize_transcription_engine(*app_, services(sherpa("sensevoice-int8"))).error(),
            "轉錄引擎失敗：語音辨識程式沒有備妥模型，請再試一次；若再發生，請重新啟動 Mirola");
  EXPECT_EQ(whisper::init_local_transcription_engine(services(sherpa("sensevoice-int8"))).error(),
            "轉錄引擎失敗：語音辨識程式沒有備妥模型，請再試一次；若再發生，請重新啟動 Mirola");
  // The slot is still empty after four failures, so none of them created the other engine as a
  // substitute.
  EXPECT_EQ(whisper::current_whisper_engine(*app_), nullptr);
}

// A helper model that fails to load (a damaged download) leaves the model loaded before it loaded
// and in use, where the helper was left with none and the next recording had to load again.
TEST_F(RecordingEngineStart, a_model_that_fails_to_load_leaves_the_one_loaded_before) {
  load_env_.emplace("KESTRUNE_STAND_IN_ASR_LOAD", "error-for:qwen3");  // read when the helper starts
  set_models_root();
  ASSERT_TRUE(ready_sherpa_provider(*app_, "sensevoice-int8"));
  // Trying the new model first replaces the loaded provider and unloads its model, so keeping the
  // old one takes a step back: its provider returns to the slot and its model is loaded again.
  auto failed = ready_sherpa_provider(*app_, "qwen3-asr-int8");
  ASSERT_FALSE(failed);
  // Gives a provider only while a model is held for it, so a non-null result shows the reload and
  // not just the refilled slot.
  auto kept = loaded_sherpa_provider(*app_);
  ASSERT_NE(kept, nullptr) << "no helper model is loaded";
  EXPECT_EQ(kept->model_id(), "sensevoice-int8");
  auto engine = initialize_transcription_engine(
      *app_, services(std::optional<whisper::TranscriptSettings>({"sherpa", "sensevoice-int8"})));
  ASSERT_TRUE(engine) << engine.error();
  // The same object, so the recording uses the restored provider and does not build another.
  EXPECT_EQ(engine->provider, kept);
}

TEST_F(RecordingEngineStart, other_providers_take_the_whisper_engine_without_the_helper) {
  models::set_current_models_root(*app_, models_.path());
  auto engine = initialize_transcription_engine(*app_, services(whisper::TranscriptSettings{"localWhisper", "small"}));
  EXPECT_EQ(engine.error(), "Model 'small' is not downloaded. Please download it first from the settings.");
  EXPECT_NE(whisper::current_whisper_engine(*app_), nullptr);  // created and kept
  // The provider's name is compared exactly: with a capital letter it is not the helper's, so it
  // goes to the whisper side and is refused there.
  EXPECT_EQ(initialize_transcription_engine(*app_, services(whisper::TranscriptSettings{"Sherpa", "sensevoice-int8"})).error(),
            "Cannot initialize the speech engine: Config uses 'Sherpa' provider. This is a bug in the transcription task "
            "initialization.");
  // Neither configuration concerns the helper, so its process is not started at all.
  EXPECT_EQ(starts(), 0u);
}

// ---- the real helper on the synthetic recogniser ---------------------------------------------

class RealHelperProvider : public SharedSherpaProvider {
 protected:
  void SetUp() override {
    use_real_helper();
    app_ = tovrinax::testing::make_test_app();
    app_->state().manage(sherpa::SherpaManager::create(*app_));
  }
};

TEST_F(RealHelperProvider, speech_gives_text_silence_none_and_a_killed_helper_costs_one_reload) {
  install_synthetic_ctc_model(models_.path());
  models::set_current_models_root(*app_, models_.path());
  auto provider = load_sherpa_asr_model(*app_, "firered2-ctc-int8");
  ASSERT_TRUE(provider) << provider.error();
  auto speech = audio::testing::read_wav_samples(fs::path(KESTRUNE_FIXTURES_DIR) / "male_1.wav");
  auto silence = audio::testing::read_wav_samples(fs::path(KESTRUNE_FIXTURES_DIR) / "silence.wav");
  // More than a second of audio at 16 kHz, well above the 1600 samples below which a chunk is
  // refused.
  ASSERT_GT(speech.size(), 16000u);

  auto heard = (*provider)->transcribe(speech, std::nullopt);
  ASSERT_TRUE(heard) << format_transcription_error(heard.error());
  // The recogniser is synthetic, so its words mean nothing here; what counts is that there are
  // some, and that the same audio gives them again below.
  EXPECT_FALSE(heard->text.empty());
  auto quiet = (*provider)->transcribe(silence, std::string("en"));
  ASSERT_TRUE(quiet) << format_transcription_error(quiet.error());
  // Silence is a success with an empty text, not an error.
  EXPECT_EQ(quiet->text, "");

  // Killed between two chunks: the next chunk starts a new helper, which no longer knows the
  // handle; the model is loaded again and the chunk recognised.
  auto& manager = (*provider)->helper();
  auto pid = manager.helper_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  // Signal 0 only asks whether the process exists. A dead child that its parent has not yet waited
  // for still counts as existing, so this turns true only once the manager has noticed the end.
  ASSERT_TRUE(wait_until([&] { return ::kill(*pid, 0) != 0; }));  // gone and reaped
  auto again = (*provider)->transcribe(speech, std::nullopt);
  ASSERT_TRUE(again) << format_transcription_error(again.error());
  EXPECT_EQ(again->text, heard->text);
  EXPECT_NE(manager.helper_pid(), pid);
  EXPECT_TRUE((*provider)->is_model_loaded());
}

// The recording's road on the real helper: speech chunks through the task and the live worker.
TEST_F(RealHelperProvider, a_recordings_speech_chunks_become_transcript_updates) {
  install_synthetic_ctc_model(models_.path());
  models::set_current_models_root(*app_, models_.path());
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  // Failures and lost chunks are listened for as well, so that they show up in the exact list of
  // events compared below.
  for (EventName name : std::initializer_list<EventName>{"transcript-update", "speech-detected", "transcription-error",
                                                       "transcript-chunk-loss-detected"})
    app_->events().listen(name, [&, name](const Json& payload) {
      // The events come from the transcription's threads while the test waits, so the list is
      // guarded.
      std::lock_guard lock(mutex);
      events.emplace_back(name.str(), payload);
    });
  // Cleared so that this recording announces its first speech; the list below expects that event
  // once for two chunks.
  audio::recording_session(*app_).speech_detected_emitted = false;

  auto speech = audio::testing::read_wav_samples(fs::path(KESTRUNE_FIXTURES_DIR) / "male_1.wav");
  // The sender is moved into a block of its own after the two sends and destroyed there. That
  // closes the channel, which lets the worker finish once it has taken both chunks.
  auto [sender, receiver] = make_channel<audio::SpeechChunk>();
  for (int i = 0; i < 2; ++i) {
    audio::SpeechChunk chunk;
    chunk.samples = speech;
    // The chunks start at 0 and 10 seconds, so their updates can be told apart although they hold
    // the same audio.
    chunk.time = 10.0 * i;
    sender.send(std::move(chunk));
  }
  { auto closed = std::move(sender); }
  // Only the configuration and the models root are filled in, which is enough for the helper's
  // path through the engine start.
  whisper::EngineStartServices services;
  services.load_transcript_config = [] {
    return std::expected<std::optional<whisper::TranscriptSettings>, std::string>(
        whisper::TranscriptSettings{"sherpa", "firered2-ctc-int8"});
  };
  services.models_root = [root = models::models_root(*app_)] { return root->current(); };
  auto task = start_transcription_task(
      *app_, std::move(receiver), [services](App& app) { return initialize_transcription_engine(app, services); },
      run_transcription_worker);
  // `ended` becomes ready when the task is over, so no event can still be on its way when the list
  // is read. The limit also covers loading the model.
  ASSERT_EQ(task.ended.wait_for(tovrinax::testing::scaled(std::chrono::seconds(60))), std::future_status::ready);

  std::lock_guard lock(mutex);
  std::vector<std::string> names;
  for (const auto& [name, payload] : events) names.push_back(name);
  ASSERT_EQ(names, (std::vector<std::string>{"speech-detected", "transcript-update", "transcript-update"}));
  // The length in seconds at 16 kHz; an update's end is its chunk's start plus this.
  double seconds = static_cast<double>(speech.size()) / 16000.0;
  for (int i = 0; i < 2; ++i) {
    // Index 0 is the speech-detected event, so the updates are at 1 and 2, in the order the chunks
    // were sent.
    const Json& update = events[1 + i].second;
    EXPECT_FALSE(update["text"].get<std::string>().empty());
    EXPECT_EQ(update["speaker_key"], "mic");
    EXPECT_EQ(update["audio_start_time"].get<double>(), 10.0 * i);
    EXPECT_EQ(update["audio_end_time"].get<double>(), 10.0 * i + seconds);
  }
  // Equal audio gives equal text, so nothing of the first chunk is carried over into the second.
  EXPECT_EQ(events[1].second["text"], events[2].second["text"]);
}

}  // namespace
}  // namespace tovrinax::transcription

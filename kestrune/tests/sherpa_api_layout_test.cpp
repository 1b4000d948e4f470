// Proves our declarations of the library's configuration structures against the library itself:
// every field gets a distinct value, the library (with debug on) prints the configuration it read,
// and each value must come back in the field of the same name. A field at a wrong offset shows
// up as a value in the wrong place, or as garbage.
#include "library_search.hpp"
#include "sherpa_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace kestrune {
namespace {

using ::testing::HasSubstr;

// Each test calls this first, so load_sherpa has to bear repeated calls within one process. An
// empty string means it succeeded. EXPECT_EQ only records a failure, and the caller then goes on
// with whatever loaded_sherpa returns.
const SherpaApi& library() {
  std::string failure = load_sherpa({KESTRUNE_LIBRARY_DIR});
  EXPECT_EQ(failure, "");
  return loaded_sherpa();
}

// Runs `call` with standard error going to a file and returns what was written there.
template <class Call>
std::string captured_stderr(Call call) {
  // Flushing before the switch keeps earlier text out of the file. The flush after the call brings
  // the library's text into it while descriptor 2 still points there.
  std::fflush(stderr);
  // mkstemp writes the real name over the X characters, so this has to be a writable array and not
  // a pointer to a literal.
  char name[] = "/tmp/kestrune-layout-XXXXXX";
  int file = ::mkstemp(name);
  // The library writes to the process's descriptor 2 directly, so the switch is made at descriptor
  // level. This duplicate is the only way back to the original standard error.
  int saved = ::dup(2);
  ::dup2(file, 2);
  call();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  // A fresh stream starts at the beginning of the file, whereas `file` would stand at its end. The
  // text is in memory before the file is removed.
  std::ifstream in(name);
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::remove(name);
  return text;
}

// The structure layouts checked below hold for this one library version. When the version moves,
// the declarations have to be compared again, and the hello reply in the server tests names the
// same two versions.
TEST(SherpaApiLayout, the_library_is_the_pinned_version) {
  const SherpaApi& api = library();
  EXPECT_STREQ(api.GetVersionStr(), "2.0.3");
  EXPECT_STREQ(api.GetOnnxruntimeVersionStr(), "1.28.2");
}

TEST(SherpaApiLayout, recognizer_configuration_reads_back_field_by_field) {
  const SherpaApi& api = library();
  // The braces below fill fields by position in our declarations, while the library prints them by
  // name. A field that is missing, added or swapped on our side therefore moves a value under
  // another name.
  sherpa::Padded<sherpa::OfflineRecognizerConfig> padded;
  auto& c = padded.value;
  // Both numbers are one off the usual 16000 and 80, so a library default cannot pass for a value
  // read from the structure.
  c.feat_config = {16001, 81};
  auto& m = c.model_config;
  m.transducer = {"/nx/t_enc", "/nx/t_dec", "/nx/t_join"};
  m.paraformer.model = "/nx/para";
  m.nemo_ctc.model = "/nx/nemo";
  m.whisper = {"/nx/w_enc", "/nx/w_dec", "w_lang", "w_task", 7, 1, 1};
  m.tdnn.model = "/nx/tdnn";
  m.tokens = "/nx/tokens";
  m.num_threads = 3;
  // This flag makes the library print the configuration. Without it the captured text would lack
  // the fields and every comparison below would fail.
  m.debug = 1;
  m.provider = "prov_x";
  m.model_type = "mt_x";
  m.modeling_unit = "mu_x";
  m.bpe_vocab = "/nx/bpe";
  m.telespeech_ctc = "/nx/tele";
  m.sense_voice = {"/nx/sv", "sv_lang", 1};
  m.moonshine = {"/nx/m_pre", "/nx/m_enc", "/nx/m_unc", "/nx/m_cac", "/nx/m_mrg"};
  m.fire_red_asr = {"/nx/fr_enc", "/nx/fr_dec"};
  m.dolphin.model = "/nx/dolphin";
  m.zipformer_ctc.model = "/nx/zctc";
  m.canary = {"/nx/c_enc", "/nx/c_dec", "c_src", "c_tgt", 1};
  m.wenet_ctc.model = "/nx/wenet";
  m.omnilingual.model = "/nx/omni";
  m.medasr.model = "/nx/medasr";
  // The fractions in this test are sums of powers of two, such as 0.25 and 0.625, so they are
  // exact as floats and print without rounding digits.
  m.funasr_nano = {"/nx/fn_ad", "/nx/fn_llm", "/nx/fn_emb", "/nx/fn_tok", "fn_sys", "fn_user",
                   111, 0.25f, 0.5f, 13, "fn_lang", 1, "fn_hot"};
  m.fire_red_asr_ctc.model = "/nx/frctc";
  // The order here is that of the declaration, with the hotwords last. The library prints them
  // right after the tokenizer, so the expected text below follows the printing order instead.
  m.qwen3_asr = {"/nx/q_conv", "/nx/q_enc", "/nx/q_dec", "/nx/q_tok", 222, 77, 0.125f, 0.75f, 17, "q_hot"};
  m.cohere_transcribe = {"/nx/co_enc", "/nx/co_dec", "co_lang", 1, 1};
  c.lm_config = {"/nx/lm", 0.375f};
  c.decoding_method = "dm_x";
  c.max_active_paths = 9;
  c.hotwords_file = "/nx/hotwords";
  c.hotwords_score = 2.5f;
  c.rule_fsts = "/nx/rule_fsts";
  c.rule_fars = "/nx/rule_fars";
  c.blank_penalty = 0.625f;
  // The first path has no expected text of its own. It still matters: the lexicon and rule paths
  // read back correctly only when the field before them has the right size.
  c.hr = {"/nx/hr_dict", "/nx/hr_lex", "/nx/hr_rule"};
  c.ctc_fst_decoder_config = {"/nx/graph", 4321};

  // None of the files exist, so creation has to fail with a null pointer. The configuration is
  // printed all the same, and that text is what the test needs.
  std::string printed = captured_stderr([&] { EXPECT_EQ(api.CreateOfflineRecognizer(&c), nullptr); });
  // Each entry covers a run of neighbouring fields, so a mismatch points to one structure. The
  // language model entry stops after the scale and leaves whatever follows it unchecked.
  for (const char* expected : {
           "sampling_rate=16001", "feature_dim=81",
           "encoder_filename=\"/nx/t_enc\"", "decoder_filename=\"/nx/t_dec\"", "joiner_filename=\"/nx/t_join\"",
           "OfflineParaformerModelConfig(model=\"/nx/para\")", "OfflineNemoEncDecCtcModelConfig(model=\"/nx/nemo\")",
           "encoder=\"/nx/w_enc\", decoder=\"/nx/w_dec\", language=\"w_lang\", task=\"w_task\", tail_paddings=7, "
           "enable_token_timestamps=True, enable_segment_timestamps=True",
           "OfflineTdnnModelConfig(model=\"/nx/tdnn\")",
           "tokens=\"/nx/tokens\", num_threads=3, debug=True, provider=\"prov_x\", model_type=\"mt_x\", "
           "modeling_unit=\"mu_x\", bpe_vocab=\"/nx/bpe\"",
           "telespeech_ctc=\"/nx/tele\"",
           "OfflineSenseVoiceModelConfig(model=\"/nx/sv\", language=\"sv_lang\", use_itn=True)",
           "preprocessor=\"/nx/m_pre\", encoder=\"/nx/m_enc\", uncached_decoder=\"/nx/m_unc\", "
           "cached_decoder=\"/nx/m_cac\", merged_decoder=\"/nx/m_mrg\"",
           "OfflineFireRedAsrModelConfig(encoder=\"/nx/fr_enc\", decoder=\"/nx/fr_dec\")",
           "OfflineDolphinModelConfig(model=\"/nx/dolphin\")", "OfflineZipformerCtcModelConfig(model=\"/nx/zctc\")",
           "encoder=\"/nx/c_enc\", decoder=\"/nx/c_dec\", src_lang=\"c_src\", tgt_lang=\"c_tgt\", use_pnc=True",
           "OfflineWenetCtcModelConfig(model=\"/nx/wenet\")", "OfflineOmnilingualAsrCtcModelConfig(model=\"/nx/omni\")",
           "OfflineMedAsrCtcModelConfig(model=\"/nx/medasr\")",
           "encoder_adaptor=\"/nx/fn_ad\", llm=\"/nx/fn_llm\", embedding=\"/nx/fn_emb\", tokenizer=\"/nx/fn_tok\", "
           "system_prompt=\"fn_sys\", user_prompt=\"fn_user\", max_new_tokens=111, temperature=0.25, top_p=0.5, "
           "seed=13, language=\"fn_lang\", itn=True, hotwords=\"fn_hot\"",
           "OfflineFireRedAsrCtcModelConfig(model=\"/nx/frctc\")",
           "conv_frontend=\"/nx/q_conv\", encoder=\"/nx/q_enc\", decoder=\"/nx/q_dec\", tokenizer=\"/nx/q_tok\", "
           "hotwords=\"q_hot\", max_total_len=222, max_new_tokens=77, temperature=0.125, top_p=0.75, seed=17",
           "encoder=\"/nx/co_enc\", decoder=\"/nx/co_dec\", language=\"co_lang\", use_punct=True, use_itn=True",
           "OfflineLMConfig(model=\"/nx/lm\", scale=0.375",
           "OfflineCtcFstDecoderConfig(graph=\"/nx/graph\", max_active=4321)",
           "decoding_method=\"dm_x\", max_active_paths=9, hotwords_file=\"/nx/hotwords\", hotwords_score=2.5, "
           "blank_penalty=0.625, rule_fsts=\"/nx/rule_fsts\", rule_fars=\"/nx/rule_fars\"",
           "lexicon=\"/nx/hr_lex\", rule_fsts=\"/nx/hr_rule\"",
       }) {
    EXPECT_THAT(printed, HasSubstr(expected));
  }
}

TEST(SherpaApiLayout, speaker_configurations_read_back_field_by_field) {
  const SherpaApi& api = library();
  sherpa::Padded<sherpa::SpeakerEmbeddingExtractorConfig> extractor;
  // The values stand for model, num_threads, debug and provider, in this order, as the expected
  // text shows.
  extractor.value = {"/nx/embedding_only", 5, 1, "prov_e"};
  std::string printed =
      captured_stderr([&] { EXPECT_EQ(api.CreateSpeakerEmbeddingExtractor(&extractor.value), nullptr); });
  EXPECT_THAT(printed, HasSubstr("model=\"/nx/embedding_only\", num_threads=5, debug=True, provider=\"prov_e\""));

  sherpa::Padded<sherpa::OfflineSpeakerDiarizationConfig> diarization;
  auto& d = diarization.value;
  // The inner braces hold the model path and the window shift ratio; thread count, debug flag and
  // provider follow. Six threads and "prov_s" here against seven and "prov_d" below tell the two
  // model sections apart.
  d.segmentation = {{"/nx/pyannote", 0.375f}, 6, 1, "prov_s"};
  d.embedding = {"/nx/embedding", 7, 1, "prov_d"};
  // Cluster count, threshold and the confidence flag. The two durations set next are checked in
  // the same expected string, which ties the end of this structure to the fields behind it.
  d.clustering = {3, 0.625f, 1};
  d.min_duration_on = 0.25f;
  d.min_duration_off = 0.75f;
  printed = captured_stderr([&] { EXPECT_EQ(api.CreateOfflineSpeakerDiarization(&d), nullptr); });
  EXPECT_THAT(printed, HasSubstr("pyannote=OfflineSpeakerSegmentationPyannoteModelConfig(model=\"/nx/pyannote\", "
                                  "window_shift_ratio=0.375), num_threads=6, debug=True, provider=\"prov_s\")"));
  EXPECT_THAT(printed, HasSubstr("model=\"/nx/embedding\", num_threads=7, debug=True, provider=\"prov_d\""));
  EXPECT_THAT(printed, HasSubstr("FastClusteringConfig(num_clusters=3, threshold=0.625, compute_confidence=True), "
                                 "min_duration_on=0.25, min_duration_off=0.75"));
}

}  // namespace
}  // namespace kestrune

/*
 * Runs two speaker jobs on a 16 kHz recording: run_embed gives one averaged voice embedding per
 * group of time spans, and run_diarize splits the recording into speaker turns and describes each
 * cluster. Both load the audio first, have the model files checked before the speech library opens
 * them, and get embeddings through create_embedding_extractor, embed_spans and embed_span.
 * Diarization makes one pass, sometimes a second with other clustering settings, then passes the
 * clusters through merge_short_clusters and renumbers, so that turns and clusters use the same
 * ids. Bad parameters and failed loads come back as HelperError values, while a span that cannot
 * be embedded is left out.
 */
#include "diarize.hpp"

#include "asr.hpp"
#include "library_search.hpp"
#include "model_check.hpp"
#include "sherpa_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <set>

namespace kestrune {
namespace {

using Clock = std::chrono::steady_clock;
constexpr float sample_rate = 16000.0f;

Json embedding_json(const Embedding& embedding) {
  Json out = Json::array();
  for (float x : embedding) out.push_back(real(x));
  return out;
}

// groups: an array of groups, a group an array of spans, a span an array of exactly two numbers.
std::variant<std::vector<std::vector<Span>>, std::string> read_groups(const Json& params) {
  std::vector<std::vector<Span>> groups;
  const Json* value = member(params, "groups");
  // Absent groups are no fault: the list stays empty and run_embed answers with an empty
  // embeddings array.
  if (!value) return groups;
  // Names the JSON type found and the shape wanted; run_embed puts the parameter name in front. A
  // group given as a string yields "groups: invalid type: string, expected a sequence of spans".
  auto type_fault = [](const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found.type_name(), expected);
  };
  if (!value->is_array()) return type_fault(*value, "a sequence of groups");
  for (const auto& group : *value) {
    if (!group.is_array()) return type_fault(group, "a sequence of spans");
    std::vector<Span> spans;
    for (const auto& span : group) {
      if (!span.is_array()) return type_fault(span, "a span [start, end]");
      // Has to come before the bounds are read by index, since reading past the end of a const
      // JSON array is undefined. The span [2.5] stops here with "invalid length 1, expected a span
      // of 2 numbers".
      if (span.size() != 2) return fmt::format("invalid length {}, expected a span of 2 numbers", span.size());
      for (const auto& bound : span)
        if (!bound.is_number()) return type_fault(bound, "a number");
      // Order and range are not checked here: embed_spans raises a negative start to 0, cuts an
      // end that lies beyond the recording and skips a span left with no samples.
      spans.push_back({span[0].get<float>(), span[1].get<float>()});
    }
    groups.push_back(std::move(spans));
  }
  return groups;
}

// Only an integer stored as unsigned counts, so -1, 2.0 and "2" read as not given, while 0 is a
// given value. run_diarize relies on that difference between absent and 0.
std::optional<std::int32_t> non_negative_int(const Json& params, std::string_view key) {
  const Json* value = member(params, key);
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get<std::uint64_t>()));
}

// Accepts whole numbers as well as fractions. A wrong type reads as absent, so the caller falls
// back on its default and the job goes on.
std::optional<float> number_param(const Json& params, std::string_view key) {
  const Json* value = member(params, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<float>();
}

// Owns the texts the diarizer configuration points to, for as long as the diarizer lives.
struct DiarizerSettings {
  // A deque leaves its elements in place when it grows at the end. Pointers handed out for the
  // first configuration therefore stay valid when a second pass calls config() and adds four more
  // texts; a vector could move its strings and leave those pointers dangling.
  std::deque<std::string> texts;
  std::string segmentation_model, embedding_model, provider;
  float window_shift_ratio = 0.2f;
  std::int32_t num_threads = 4;

  // Builds the configuration of one pass. The clustering count and threshold are the only values
  // that vary between passes; the others are constants or come from the members, which must be
  // filled in before the first call. The returned struct points into texts and must not be used
  // after this object is gone.
  sherpa::Padded<sherpa::OfflineSpeakerDiarizationConfig> config(std::int32_t num_clusters, float threshold) {
    auto keep = [&](const std::string& text) { return c_text(texts.emplace_back(text)); };
    sherpa::Padded<sherpa::OfflineSpeakerDiarizationConfig> padded;
    auto& c = padded.value;
    c.segmentation.pyannote.model = keep(segmentation_model);
    c.segmentation.pyannote.window_shift_ratio = window_shift_ratio;
    c.segmentation.num_threads = num_threads;
    c.segmentation.debug = 0;
    c.segmentation.provider = keep(provider);
    c.embedding.model = keep(embedding_model);
    c.embedding.num_threads = num_threads;
    c.embedding.debug = 0;
    c.embedding.provider = keep(provider);
    // A positive count fixes the number of clusters; with -1 the threshold decides how many there
    // are.
    c.clustering.num_clusters = num_clusters;
    c.clustering.threshold = threshold;
    c.clustering.compute_confidence = 0;
    c.min_duration_on = 0.3f;
    c.min_duration_off = 0.5f;
    return padded;
  }
};

int32_t report_diarizing(int32_t processed, int32_t total, void* arg) {
  const auto* context = static_cast<const JobContext*>(arg);
  // Keeps the division defined when the total is 0. With 3 of 4 processed the progress is 0.75.
  float denominator = total < 2 ? 1.0f : static_cast<float>(total);
  context->send_progress("diarizing", static_cast<float>(processed) / denominator);
  return 0;
}

// One library run; nothing when the library gives no result.
std::optional<std::vector<Segment>> diarize_once(const sherpa::OfflineSpeakerDiarization* diarizer,
                                                 const std::vector<float>& samples, const JobContext& context) {
  const SherpaApi& api = loaded_sherpa();
  // The callback argument is a plain void pointer, hence the const_cast; report_diarizing turns it
  // back into a pointer to const and changes nothing through it.
  const auto* result = api.OfflineSpeakerDiarizationProcessWithCallback(
      diarizer, samples.data(), static_cast<std::int32_t>(samples.size()), report_diarizing,
      const_cast<JobContext*>(&context));
  if (!result) return std::nullopt;
  std::vector<Segment> segments;
  std::int32_t count = api.OfflineSpeakerDiarizationResultGetNumSegments(result);
  // A result without segments is a valid outcome and returns an empty list. Only a null result
  // returns nothing, which run_diarize reports as diarize_failed.
  if (count > 0) {
    if (const sherpa::DiarizationSegment* sorted = api.OfflineSpeakerDiarizationResultSortByStartTime(result)) {
      // The values are copied because the library owns the sorted array, which is released right
      // after the loop, followed by the result itself.
      for (std::int32_t i = 0; i < count; ++i) segments.push_back({sorted[i].start, sorted[i].end, sorted[i].speaker});
      api.OfflineSpeakerDiarizationDestroySegment(sorted);
    }
  }
  api.OfflineSpeakerDiarizationDestroyResult(result);
  return segments;
}

// The recording named by `audio`, the first thing both speaker jobs read.
std::variant<std::vector<float>, HelperError> load_audio_param(const Json& params) {
  const std::string* audio = string_member(params, "audio");
  if (!audio) return bad_params("missing audio");
  return load_audio_16k(*audio);
}

}  // namespace

// The library is already loaded at this point, because create_embedding_extractor fetches it
// before it makes the handle.
EmbeddingExtractor::~EmbeddingExtractor() { loaded_sherpa().DestroySpeakerEmbeddingExtractor(handle_); }

std::variant<std::string, HelperError> require_model_file(const Json& params, std::string_view name) {
  const std::string* path = string_member(params, name);
  if (!path) return bad_params(fmt::format("missing {}", name));
  // A path that names no file gets its own code, model_missing, which sets it apart from a request
  // that lacks the parameter.
  if (!is_file(*path)) return HelperError{"model_missing", fmt::format("{} not found: {}", name, *path), false};
  return *path;
}

std::string parse_provider(const Json& params) {
  const std::string* provider = string_member(params, "provider");
  // Other names raise no error. A caller can see which provider was chosen in the "provider" field
  // of the diarize result.
  return provider && *provider == "cuda" ? "cuda" : "cpu";
}

std::variant<std::unique_ptr<EmbeddingExtractor>, HelperError> create_embedding_extractor(const std::string& model,
                                                                                           const std::string& provider,
                                                                                           std::int32_t threads) {
  // Shared by both ways a load can fail. The model check supplies a reason, which is appended
  // after the path; a null handle from the library has none, so the message ends with the path.
  auto failed = [&](std::optional<std::string> reason) {
    std::string message = fmt::format("cannot load embedding model ({}): {}", provider, model);
    if (reason) message += fmt::format(": {}", *reason);
    return HelperError{"model_load_failed", std::move(message), false};
  };
  // Must run before the library opens the file: a framework it does not know would end the whole
  // process instead of giving a null handle.
  if (auto fault = check_speaker_embedding_model(model)) return failed(fault);
  const SherpaApi& api = sherpa_or_exit();
  sherpa::Padded<sherpa::SpeakerEmbeddingExtractorConfig> padded;
  padded.value.model = c_text(model);
  padded.value.num_threads = threads;
  padded.value.debug = 0;
  padded.value.provider = c_text(provider);
  const auto* handle = api.CreateSpeakerEmbeddingExtractor(&padded.value);
  if (!handle) return failed(std::nullopt);
  // The new object takes over the handle and stores the dimension, so later calls to dim() need no
  // library call.
  return std::make_unique<EmbeddingExtractor>(handle, api.SpeakerEmbeddingExtractorDim(handle));
}

std::optional<Embedding> embed_span(const EmbeddingExtractor& extractor, const float* samples, std::size_t count) {
  const SherpaApi& api = loaded_sherpa();
  const sherpa::OnlineStream* stream = api.SpeakerEmbeddingExtractorCreateStream(extractor.handle());
  if (!stream) return std::nullopt;
  // Releases the stream on every return below, including those where no embedding could be made.
  std::unique_ptr<const sherpa::OnlineStream, void (*)(const sherpa::OnlineStream*)> owned(stream,
                                                                                          api.DestroyOnlineStream);
  api.OnlineStreamAcceptWaveform(stream, 16000, samples, static_cast<std::int32_t>(count));
  // The end of input has to be announced after the last samples and before readiness is asked,
  // since the slice is complete and no more audio will follow.
  api.OnlineStreamInputFinished(stream);
  if (api.SpeakerEmbeddingExtractorIsReady(extractor.handle(), stream) != 1) return std::nullopt;
  const float* values = api.SpeakerEmbeddingExtractorComputeEmbedding(extractor.handle(), stream);
  if (!values) return std::nullopt;
  // Copies the values before the library's array is destroyed on the next line. The lower bound of
  // 0 keeps a negative dimension from forming a reversed range.
  Embedding embedding(values, values + std::max(extractor.dim(), 0));
  api.SpeakerEmbeddingExtractorDestroyEmbedding(values);
  l2_normalize(embedding);
  return embedding;
}

std::int64_t sample_index(float seconds) {
  // Computed in double, since a float holds whole numbers exactly only up to 16,777,216, which is
  // about 17.5 minutes of samples. 1.5 seconds gives 24000.
  double index = static_cast<double>(seconds) * sample_rate;
  if (std::isnan(index) || index <= 0) return 0;
  // The limit lies just below 2^63, about 9.223e18. Converting a larger double to a 64-bit integer
  // would be undefined, so such values become the maximum, which embed_spans then cuts to the
  // recording length.
  if (index >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(index);
}

std::optional<SpansEmbedding> embed_spans(const EmbeddingExtractor& extractor, const std::vector<float>& samples,
                                          const std::vector<Span>& spans) {
  auto n = static_cast<std::int64_t>(samples.size());
  std::vector<WeightedEmbedding> kept;
  float seconds = 0;
  for (const auto& span : spans) {
    // The range is half open, from s up to but not including e. In a recording of 16000 samples
    // the span [-1, 2] becomes 0 to 16000, while [3, 4] becomes 48000 to 16000 and is skipped.
    std::int64_t s = sample_index(std::max(span.start, 0.0f));
    std::int64_t e = std::min(sample_index(span.end), n);
    if (s >= e) continue;
    auto embedding = embed_span(extractor, samples.data() + s, static_cast<std::size_t>(e - s));
    if (!embedding) continue;
    // The weight is the length after cutting, not the length asked for, so the span [-1, 2] above
    // counts as 1 second. Skipped or failed spans add neither weight nor seconds.
    float weight = static_cast<float>(e - s) / sample_rate;
    kept.push_back({std::move(*embedding), weight});
    seconds += weight;
  }
  auto mean = weighted_mean_embedding(kept);
  if (!mean) return std::nullopt;
  return SpansEmbedding{std::move(*mean), seconds};
}

JobOutcome run_embed(const Json& params, const JobContext& context) {
  auto loaded = load_audio_param(params);
  if (auto* error = std::get_if<HelperError>(&loaded)) return *error;
  const auto& samples = std::get<std::vector<float>>(loaded);

  auto model = require_model_file(params, "embedding_model");
  if (auto* error = std::get_if<HelperError>(&model)) return *error;
  std::int32_t threads = thread_count_param(params);
  std::string provider = parse_provider(params);
  auto created = create_embedding_extractor(std::get<std::string>(model), provider, threads);
  if (auto* error = std::get_if<HelperError>(&created)) return *error;
  const auto& extractor = *std::get<std::unique_ptr<EmbeddingExtractor>>(created);

  auto groups = read_groups(params);
  if (auto* fault = std::get_if<std::string>(&groups)) return bad_params(fmt::format("groups: {}", *fault));
  const auto& group_list = std::get<std::vector<std::vector<Span>>>(groups);

  Json embeddings = Json::array();
  // The lower bound of 1 keeps the divisor from being 0. Progress is sent before each group, so
  // four groups report 0, 0.25, 0.5 and 0.75.
  auto group_count = static_cast<float>(std::max<std::size_t>(group_list.size(), 1));
  for (std::size_t i = 0; i < group_list.size(); ++i) {
    // Cancellation is looked at between groups, so a group already begun is finished first, and
    // the embeddings gathered so far are dropped.
    if (context.is_cancelled()) return HelperError{"cancelled", "cancelled", false};
    context.send_progress("embedding", static_cast<float>(i) / group_count);
    if (auto mean = embed_spans(extractor, samples, group_list[i])) {
      embeddings.push_back({{"embedding", embedding_json(mean->embedding)}, {"seconds", real(mean->seconds)}});
    } else {
      // A null holds the place of a group without an embedding, so that entry i of the answer
      // still belongs to group i of the request.
      embeddings.push_back(nullptr);
    }
  }
  Json result = Json::object();
  result["dim"] = extractor.dim();
  result["embeddings"] = std::move(embeddings);
  return result;
}

JobOutcome run_diarize(const Json& params, const JobContext& context) {
  auto loaded = load_audio_param(params);
  if (auto* error = std::get_if<HelperError>(&loaded)) return *error;
  const auto& samples = std::get<std::vector<float>>(loaded);

  // Declared before the diarizer's owner below and so destroyed after it, which keeps the texts
  // alive as long as the diarizer.
  DiarizerSettings settings;
  auto segmentation = require_model_file(params, "segmentation_model");
  if (auto* error = std::get_if<HelperError>(&segmentation)) return *error;
  auto embedding = require_model_file(params, "embedding_model");
  if (auto* error = std::get_if<HelperError>(&embedding)) return *error;
  settings.segmentation_model = std::get<std::string>(segmentation);
  settings.embedding_model = std::get<std::string>(embedding);
  settings.provider = parse_provider(params);
  settings.num_threads = thread_count_param(params);
  std::int32_t num_clusters = -1;
  // Zero, negative and non-integer values leave -1 in place, meaning the number of speakers is
  // unknown; this is also what permits a second pass further down.
  if (const Json* value = member(params, "num_clusters"); value && value->is_number_integer()) {
    std::int32_t requested = int_param_low32(params, "num_clusters", -1);
    if (requested > 0) num_clusters = requested;
  }
  // Whether a threshold was given matters apart from its value: an explicit 0.9 equals the
  // default, yet it rules out the retry at 0.8 below.
  std::optional<float> threshold_given = number_param(params, "threshold");
  float threshold = threshold_given.value_or(0.9f);
  std::optional<std::int32_t> min_speakers = non_negative_int(params, "min_speakers");
  std::optional<std::int32_t> max_speakers = non_negative_int(params, "max_speakers");
  const std::string* model_id_member = string_member(params, "embedding_model_id");
  std::string model_id = model_id_member ? *model_id_member : "";
  // Values outside 0.05 to 0.5 are pulled to the nearer limit, so 0.9 becomes 0.5.
  settings.window_shift_ratio = std::clamp(number_param(params, "window_shift_ratio").value_or(0.2f), 0.05f, 0.5f);

  const std::string& provider = settings.provider;
  auto load_started = Clock::now();
  // Both checks run before the loop body is entered, and a segmentation fault is reported first
  // when both models have one.
  for (auto fault : {check_segmentation_model(settings.segmentation_model),
                     check_speaker_embedding_model(settings.embedding_model)}) {
    if (fault) {
      return HelperError{"model_load_failed", fmt::format("cannot create diarizer ({}): {}", provider, *fault), false};
    }
  }
  const SherpaApi& api = sherpa_or_exit();
  auto first_config = settings.config(num_clusters, threshold);
  const auto* diarizer = api.CreateOfflineSpeakerDiarization(&first_config.value);
  if (!diarizer) return HelperError{"model_load_failed", fmt::format("cannot create diarizer ({})", provider), false};
  std::unique_ptr<const sherpa::OfflineSpeakerDiarization, void (*)(const sherpa::OfflineSpeakerDiarization*)> owned(
      diarizer, api.DestroyOfflineSpeakerDiarization);
  std::int64_t load_ms = elapsed_ms(load_started);

  auto diarize_started = Clock::now();
  const HelperError no_result{"diarize_failed", "diarization returned no result", false};
  auto first = diarize_once(diarizer, samples, context);
  if (!first) return no_result;
  std::vector<Segment> segments = std::move(*first);
  int passes = 1;
  // A cluster count set by the caller is final, so the first pass stands and the speaker limits
  // are not consulted.
  if (num_clusters <= 0) {
    auto rerun = [&](std::int32_t clusters, float run_threshold) {
      // Reconfigures the existing diarizer instead of creating another one, then runs over the
      // same samples. The local configuration stays alive through the whole run.
      auto config = settings.config(clusters, run_threshold);
      api.OfflineSpeakerDiarizationSetConfig(diarizer, &config.value);
      passes = 2;
      return diarize_once(diarizer, samples, context);
    };
    // The limits are weighed against the number of speakers the first pass found. When a target
    // comes back, the second pass uses it as a fixed cluster count and its segments replace the
    // first ones without further tests.
    auto target = speaker_count_target(count_distinct_speakers(segments), min_speakers, max_speakers);
    if (target) {
      auto second = rerun(*target, threshold);
      if (!second) return no_result;
      segments = std::move(*second);
    } else if (!min_speakers && !max_speakers && !threshold_given && is_single_dominant(segments)) {
      // One voice swallowing a long recording: try a lower threshold, keep it only when it found
      // two clear speakers.
      auto second = rerun(-1, 0.8f);
      if (!second) return no_result;
      if (second_pass_acceptable(*second)) segments = std::move(*second);
    }
  }
  std::int64_t diarize_ms = elapsed_ms(diarize_started);
  // Done before the centroids, so that the records built below carry the same numbers as the
  // segments.
  renumber_speakers(segments);

  auto centroids_started = Clock::now();
  auto created = create_embedding_extractor(settings.embedding_model, provider, settings.num_threads);
  if (auto* error = std::get_if<HelperError>(&created)) return *error;
  const auto& extractor = *std::get<std::unique_ptr<EmbeddingExtractor>>(created);

  // Removes duplicates and sorts: turns of speakers 1, 0 and 1 give 0 and 1, hence one record per
  // speaker in ascending order.
  std::set<std::int32_t> speakers;
  for (const auto& segment : segments) speakers.insert(segment.speaker);
  std::vector<SpeakerCentroid> records;
  std::size_t i = 0;
  for (std::int32_t speaker : speakers) {
    context.send_progress("centroids", static_cast<float>(i++) / static_cast<float>(speakers.size()));
    // Starts without a centroid and with 0 seconds, and stays so when none of the speaker's spans
    // can be embedded; the cluster is then reported with a null centroid.
    SpeakerCentroid record{std::nullopt, speaker, 0.0f};
    if (auto mean = embed_spans(extractor, samples, centroid_spans(segments, speaker))) {
      record.centroid = std::move(mean->embedding);
      record.centroid_seconds = mean->seconds;
    }
    records.push_back(std::move(record));
  }
  merge_short_clusters(records, segments);
  // Merging can change which speaker numbers are in use, so the segments are numbered again. The
  // mapping leads from old to new numbers and brings the records in line with the turns.
  auto mapping = renumber_speakers(segments);
  for (auto& record : records) {
    if (auto found = mapping.find(record.speaker); found != mapping.end()) record.speaker = found->second;
  }
  // New numbers need not follow the order in which the records were built, so they are sorted
  // again by id.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.speaker < b.speaker; });
  std::int64_t centroids_ms = elapsed_ms(centroids_started);

  Json turns = Json::array();
  for (const auto& segment : segments) {
    turns.push_back({{"cluster", segment.speaker}, {"end", real(segment.end)}, {"start", real(segment.start)}});
  }
  Json clusters = Json::array();
  for (const auto& record : records) {
    // Summed from the final segments, so these totals cover whole turns after merging, whereas
    // centroid_seconds counts just the audio that went into the centroid.
    float speech = 0;
    int turn_count = 0;
    for (const auto& segment : segments) {
      if (segment.speaker != record.speaker) continue;
      speech += segment_duration(segment);
      ++turn_count;
    }
    clusters.push_back({{"centroid", record.centroid ? embedding_json(*record.centroid) : Json(nullptr)},
                        {"centroid_seconds", real(record.centroid_seconds)},
                        {"id", record.speaker},
                        {"speech_seconds", real(speech)},
                        {"turns", turn_count}});
  }
  Json result = Json::object();
  result["clusters"] = std::move(clusters);
  result["duration_s"] = real(static_cast<float>(samples.size()) / sample_rate);
  result["embedding_dim"] = extractor.dim();
  result["embedding_model_id"] = model_id;
  result["num_clusters"] = records.size();
  result["passes"] = passes;
  result["provider"] = provider;
  result["sample_rate"] = 16000;
  // "load" covers the model checks and the creation of the diarizer but not reading the audio,
  // "diarize" covers both passes, and "centroids" includes loading the extractor.
  result["timing_ms"] = {{"centroids", centroids_ms}, {"diarize", diarize_ms}, {"load", load_ms}};
  result["turns"] = std::move(turns);
  return result;
}

}  // namespace kestrune

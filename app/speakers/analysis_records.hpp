// What one speaker analysis asks the speech helper and what it makes of the answer: the "diarize"
// params, the parsed turns and clusters, the folding of clusters with too little speech, the
// execution plan with its stored settings, and the summary of a stored run.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"
#include "speakers/vectors.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <type_traits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::speakers {

struct DiarizationTurn {
  double start = 0;
  double end = 0;
  std::uint32_t cluster = 0;
  friend bool operator==(const DiarizationTurn&, const DiarizationTurn&) = default;
};

struct DiarizationCluster {
  std::uint32_t id = 0;
  double speech_seconds = 0;
  std::optional<Embedding> centroid;
};

struct DiarizationReply {
  std::vector<DiarizationTurn> turns;
  std::vector<DiarizationCluster> clusters;
};

// IEEE-754's total order (NaN included), which the stable sorts and score comparisons follow.
template <class F>
bool total_less(F a, F b) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::int32_t, std::int64_t>;
  using Unsigned = std::make_unsigned_t<Bits>;
  auto key = [](F x) {
    Bits bits;
    std::memcpy(&bits, &x, sizeof(F));
    return bits ^ static_cast<Bits>(static_cast<Unsigned>(bits >> (sizeof(F) * 8 - 1)) >> 1);
  };
  return key(a) < key(b);
}

inline constexpr const char* malformed_reply_key = "speakers.badReply";

// ---- settings and plan ----

struct DiarizationSettings {
  bool use_cpu = false;
  std::uint32_t threads = 0;  // 0: automatic
  friend bool operator==(const DiarizationSettings&, const DiarizationSettings&) = default;
};

constexpr auto record_layout(std::type_identity<DiarizationSettings>) {
  using S = DiarizationSettings;
  return record<S>("DiarizationSettings", field<&S::use_cpu>("useCpu"), field<&S::threads>("threads"));
}

struct AnalysisPlan {
  std::string provider = "cpu";
  std::uint32_t threads = 1;
  std::string label;
  std::optional<std::string> note;
};
constexpr auto record_layout(std::type_identity<AnalysisPlan>) {
  using P = AnalysisPlan;
  return record<P>("AnalysisPlan", field<&P::provider>("provider"), field<&P::threads>("threads"),
                   field<&P::label>("label"), field<&P::note>("note"));
}

inline constexpr const char* diarization_settings_file = "diarization_settings.json";

// The whole value must be one object with at most "useCpu" (bool) and "threads" (0..2^32-1), each once.
std::optional<DiarizationSettings> read_diarization_settings(const Json& value);
// The same for a command's argument, which names a value that breaks the rules.
std::expected<DiarizationSettings, std::string> read_diarization_settings_argument(const Json& value);
// Defaults for a missing folder or file and for any text that breaks the reading rules.
DiarizationSettings load_diarization_settings(const std::optional<std::filesystem::path>& folder);
// Pretty-printed (four lines), through a temporary file and a rename.
std::expected<void, std::string> save_diarization_settings(const std::filesystem::path& folder,
                                                           const DiarizationSettings& settings);
Json to_json(const DiarizationSettings& settings);

// min(max(physical cores - 1, 2), 8), limited by the processors this process may use; computed once.
std::uint32_t default_analysis_threads();
std::uint32_t default_analysis_threads_for(std::uint32_t physical_cores, std::optional<std::uint32_t> allowed);
std::uint32_t analysis_threads(const DiarizationSettings& settings);
// The label names the threads in `language`.
AnalysisPlan cpu_analysis_plan(InterfaceLanguage language, std::uint32_t threads,
                               std::optional<std::string> note = std::nullopt);

// ---- the helper's request and reply ----

Json build_diarize_params(const std::filesystem::path& audio, const std::filesystem::path& segmentation_model,
                          const std::filesystem::path& embedding_model, const AnalysisPlan& plan);
// A reply that breaks the rules is refused with the malformed-reply text in `language`.
std::expected<DiarizationReply, std::string> parse_diarization_reply(InterfaceLanguage language, const Json& result);

// ---- short clusters ----

inline constexpr double SHORT_CLUSTER_MAX_SECONDS = 5.0;

struct ClusterCentroid {
  std::uint32_t cluster = 0;
  std::optional<Embedding> centroid;
};

// Relabels the turns of every cluster with at most 5 s of speech to its nearest longer cluster
// (by centroid, else by time); the folded numbers, ascending. Nothing is folded without a long cluster.
std::vector<std::uint32_t> fold_short_clusters(std::vector<DiarizationTurn>& turns,
                                               const std::vector<ClusterCentroid>& centroids);
void remove_folded_clusters(std::vector<DiarizationCluster>& clusters, const std::vector<std::uint32_t>& folded);

// ---- the summary of a run ----

struct RunSummary {
  std::uint64_t num_clusters = 0;
  std::uint64_t rows_labelled = 0;
  std::uint64_t rows_unlabelled = 0;
  std::vector<std::string> dropped_names;
  std::uint64_t auto_named = 0;
  std::uint64_t suggested = 0;
  std::optional<std::string> match_warning;
  std::optional<std::string> device;
  std::optional<std::string> device_note;
  std::optional<double> analysis_seconds;
  std::optional<std::pair<std::int64_t, std::int64_t>> count_mismatch;
};
constexpr auto record_layout(std::type_identity<RunSummary>) {
  using R = RunSummary;
  return record<R>("DiarizationSummary", field<&R::num_clusters>("num_clusters"),
                   field<&R::rows_labelled>("rows_labelled"), field<&R::rows_unlabelled>("rows_unlabelled"),
                   field<&R::dropped_names>("dropped_names"), field<&R::auto_named>("auto_named"),
                   field<&R::suggested>("suggested"), field<&R::match_warning>("match_warning"),
                   field<&R::device>("device"), field<&R::device_note>("device_note"),
                   field<&R::analysis_seconds>("analysis_seconds"), field<&R::count_mismatch>("count_mismatch"));
}

Json run_summary_to_json(const RunSummary& summary);

// The expected range when `found` (above 0) lies outside it; a single bound is an exact count.
std::optional<std::pair<std::int64_t, std::int64_t>> count_mismatch(std::uint64_t found,
                                                                    std::optional<std::int64_t> expected_min,
                                                                    std::optional<std::int64_t> expected_max);

}  // namespace tovrinax::speakers

namespace tovrinax {
template <>
struct JsonKind<speakers::DiarizationSettings>
    : ReaderRecordKind<speakers::DiarizationSettings, speakers::read_diarization_settings_argument> {};
}  // namespace tovrinax

/*
 * Carries one speaker analysis from its settings to its tidied result without touching the
 * database. Settings read from JSON give a thread count, which goes into a plan and from there
 * into the request parameters; the reply comes back as JSON and is checked before it becomes turns
 * and clusters. Folding then relabels the turns in place and returns the folded numbers, which
 * remove_folded_clusters needs to drop the matching cluster entries. The one value kept between
 * calls is the automatic thread count.
 */
#include "speakers/analysis_records.hpp"

#include "core/kept_file.hpp"
#include "platform/paths.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>

namespace tovrinax::speakers {

// ---- settings and plan ----

std::optional<DiarizationSettings> read_diarization_settings(const Json& value) {
  // An absent member keeps its default, so an empty object is valid, while a present member of the
  // wrong type refuses the whole object. Other members are not looked at.
  if (!value.is_object()) return std::nullopt;
  DiarizationSettings settings;
  if (auto found = value.find("useCpu"); found != value.end()) {
    if (!found->is_boolean()) return std::nullopt;
    settings.use_cpu = found->get<bool>();
  }
  if (auto found = value.find("threads"); found != value.end()) {
    if (found->is_number_unsigned()) {
      auto threads = found->get<std::uint64_t>();
      // Checked before narrowing: 4294967296 would otherwise turn into 0, which means automatic.
      if (threads > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      settings.threads = static_cast<std::uint32_t>(threads);
    } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
      settings.threads = static_cast<std::uint32_t>(found->get<std::int64_t>());
    } else {
      // Negative numbers, strings and anything with a fraction end here, even 2.0, because the
      // parser stores that as a floating-point number.
      return std::nullopt;
    }
  }
  return settings;
}

std::expected<DiarizationSettings, std::string> read_diarization_settings_argument(const Json& value) {
  auto settings = read_diarization_settings(value);
  if (!settings) return std::unexpected(std::string("not a speaker analysis settings object"));
  return *settings;
}

DiarizationSettings load_diarization_settings(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  auto text = platform::read_whole_file(*folder / diarization_settings_file);
  if (!text) return {};
  // A member written twice makes the file unreadable, which the parser alone would not notice.
  bool repeated = false;
  std::set<std::string> seen;
  Json value = Json::parse(
      *text,
      [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Members of the outermost object are reported at depth 1, so a name repeated inside a
        // nested object does not count. The insert fails on the second sighting of a name.
        if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
          repeated = true;
        // The callback only watches; returning false would drop the value from the parsed result.
        return true;
      },
      false);
  // With exceptions turned off in the parse call, broken text arrives as a discarded value and is
  // handled like a repeated member.
  if (value.is_discarded() || repeated) return {};
  return read_diarization_settings(value).value_or(DiarizationSettings{});
}

Json to_json(const DiarizationSettings& settings) { return to_json_value(settings); }

std::expected<void, std::string> save_diarization_settings(const std::filesystem::path& folder,
                                                           const DiarizationSettings& settings) {
  std::error_code error;
  // A folder that already exists is not an error, so this works for the first save and for later
  // ones.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return write_file_kept(folder / diarization_settings_file, to_json(settings).dump(2));
}

std::uint32_t default_analysis_threads_for(std::uint32_t physical_cores, std::optional<std::uint32_t> allowed) {
  // The zero case is handled apart because the unsigned subtraction would wrap to a huge number
  // and be clamped to 8 instead of 2. One core gives 2, 6 cores give 5 and 16 cores give 8.
  std::uint32_t threads = physical_cores == 0 ? 0 : physical_cores - 1;
  threads = std::clamp<std::uint32_t>(threads, 2, 8);
  // Applied after the clamp, so a process confined to one processor gets 1 despite the lower bound
  // of 2. An allowance of 0 is ignored.
  if (allowed && *allowed > 0) threads = std::min(threads, *allowed);
  return threads;
}

namespace {

// Counts distinct pairs of package and core number, so two hardware threads of one core count once
// and equal core numbers on two packages count twice. It relies on "physical id" coming before
// "core id" in each processor's block. An unreadable file or one without core numbers gives
// nothing.
std::optional<std::uint32_t> physical_core_count() {
  std::ifstream in("/proc/cpuinfo");
  std::set<std::pair<std::string, std::string>> cores;
  std::string line, package;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Strips the blanks between name and colon, so a line "core id", tab, ": 3" yields the key
    // "core id" and the value "3".
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    // The min keeps substr within range when the line ends right at the colon.
    std::string value = line.substr(std::min(line.size(), colon + 2));
    if (key == "physical id") package = value;
    if (key == "core id") cores.emplace(package, value);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<std::uint32_t>(cores.size());
}

}  // namespace

std::uint32_t default_analysis_threads() {
  static const std::uint32_t threads = [] {
    auto physical = physical_core_count();
    if (!physical) {
      // The fallback assumes two logical processors per core: 8 logical give 4 cores and then 3
      // threads. An unknown count of 0 is taken as 4.
      unsigned logical = std::thread::hardware_concurrency();
      physical = (logical == 0 ? 4u : logical) / 2;
    }
    std::optional<std::uint32_t> allowed;
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the call fails, no limit is applied. The result is kept for the life of the process, so a
    // later change of affinity has no effect.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) allowed = static_cast<std::uint32_t>(CPU_COUNT(&set));
    return default_analysis_threads_for(*physical, allowed);
  }();
  return threads;
}

std::uint32_t analysis_threads(const DiarizationSettings& settings) {
  // An explicit count is used as given, without the bounds of the automatic choice.
  if (settings.threads != 0) return settings.threads;
  return std::max<std::uint32_t>(default_analysis_threads(), 1);
}

AnalysisPlan cpu_analysis_plan(InterfaceLanguage language, std::uint32_t threads, std::optional<std::string> note) {
  return AnalysisPlan{.provider = "cpu",
                      .threads = threads,
                      .label = lookup_message(language, "speakers.cpuThreads", {{"n", std::to_string(threads)}}),
                      .note = std::move(note)};
}

// ---- the helper's request and reply ----

Json build_diarize_params(const std::filesystem::path& audio, const std::filesystem::path& segmentation_model,
                          const std::filesystem::path& embedding_model, const AnalysisPlan& plan) {
  // Only the provider and thread count of the plan are sent; its label and note stay on this side.
  return Json{{"audio", audio.string()},
              {"embedding_model", embedding_model.string()},
              {"embedding_model_id", EMBEDDING_MODEL_ID},
              {"num_threads", plan.threads},
              {"provider", plan.provider},
              {"segmentation_model", segmentation_model.string()}};
}

namespace {

// A JSON integer written without sign, fraction or exponent, kept as its low 32 bits.
std::optional<std::uint32_t> cluster_number(const Json* value) {
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

// The pointer refers into the object and is valid only as long as that object is. A member holding
// JSON null gives a non-null pointer, so callers still check the type.
const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

// Strict about what labelling needs and lenient about the rest: one bad turn or cluster number
// refuses the whole reply, while missing speech seconds or a missing centroid is accepted.
std::expected<DiarizationReply, std::string> parse_diarization_reply(InterfaceLanguage language, const Json& result) {
  auto fail = [language] { return std::unexpected(lookup_message(language, malformed_reply_key)); };
  if (!result.is_object()) return fail();
  const Json* turns = member(result, "turns");
  if (!turns || !turns->is_array()) return fail();
  DiarizationReply reply;
  for (const auto& item : *turns) {
    if (!item.is_object()) return fail();
    const Json* start = member(item, "start");
    const Json* end = member(item, "end");
    auto cluster = cluster_number(member(item, "cluster"));
    if (!start || !start->is_number() || !end || !end->is_number() || !cluster) return fail();
    reply.turns.push_back({start->get<double>(), end->get<double>(), *cluster});
  }
  const Json* clusters = member(result, "clusters");
  if (!clusters || !clusters->is_array()) return fail();
  for (const auto& item : *clusters) {
    if (!item.is_object()) return fail();
    auto id = cluster_number(member(item, "id"));
    if (!id) return fail();
    DiarizationCluster cluster{.id = *id};
    // Without a usable number the seconds stay 0.
    if (const Json* seconds = member(item, "speech_seconds"); seconds && seconds->is_number())
      cluster.speech_seconds = seconds->get<double>();
    if (const Json* centroid = member(item, "centroid"); centroid && centroid->is_array()) {
      // From here the centroid counts as present, even if the array is empty.
      cluster.centroid.emplace();
      for (const auto& value : *centroid)
        if (value.is_number()) cluster.centroid->push_back(static_cast<float>(value.get<double>()));
    }
    reply.clusters.push_back(std::move(cluster));
  }
  return reply;
}

// ---- short clusters ----

namespace {

const ClusterCentroid* centroid_entry(const std::vector<ClusterCentroid>& centroids, std::uint32_t cluster) {
  for (const auto& entry : centroids)
    if (entry.cluster == cluster) return &entry;
  return nullptr;
}

// Prefers the long cluster whose centroid is most similar; when the short cluster or all
// candidates lack one, it takes the long cluster whose turn lies closest in time.
std::optional<std::uint32_t> find_fold_target(std::uint32_t short_cluster, const std::vector<ClusterCentroid>& centroids,
                                              const std::vector<std::uint32_t>& long_clusters,
                                              const std::vector<DiarizationTurn>& turns) {
  const ClusterCentroid* own = centroid_entry(centroids, short_cluster);
  if (own && own->centroid) {
    std::optional<std::pair<float, std::uint32_t>> best;
    for (auto candidate : long_clusters) {
      const ClusterCentroid* entry = centroid_entry(centroids, candidate);
      if (!entry || !entry->centroid) continue;
      float score = cosine_similarity(*own->centroid, *entry->centroid);
      // Not less means that a tie replaces the earlier choice: with 0.8 for clusters 1 and 4,
      // cluster 4 wins, since the candidates come in ascending order.
      if (!best || !total_less(score, best->first)) best = {score, candidate};
    }
    if (best) return best->second;
  }
  std::optional<std::pair<double, std::uint32_t>> nearest;
  std::set<std::uint32_t> longs(long_clusters.begin(), long_clusters.end());
  for (const auto& a : turns) {
    if (a.cluster != short_cluster) continue;
    for (const auto& b : turns) {
      if (!longs.count(b.cluster)) continue;
      // One of the differences is the silence between the two turns: for 10–12 s and 15–20 s they
      // are 3 and -10, so the gap is 3. Overlapping turns give a negative value, which becomes 0.
      double gap = std::max(b.start - a.end, a.start - b.end);
      if (std::isnan(gap) || gap < 0) gap = 0;
      // Here a tie keeps the earlier find, so the order of the turns decides.
      if (!nearest || gap < nearest->first) nearest = {gap, b.cluster};
    }
  }
  if (nearest) return nearest->second;
  return std::nullopt;
}

}  // namespace

std::vector<std::uint32_t> fold_short_clusters(std::vector<DiarizationTurn>& turns,
                                               const std::vector<ClusterCentroid>& centroids) {
  std::map<std::uint32_t, double> totals;
  // Speech is summed from the turns, not taken from the reported seconds, and a turn that ends
  // before it starts adds nothing. A cluster without turns never enters the totals and so is never
  // folded.
  for (const auto& turn : turns) totals[turn.cluster] += std::max(turn.end - turn.start, 0.0);
  std::vector<std::uint32_t> short_clusters, long_clusters;
  for (const auto& [cluster, seconds] : totals)
    (seconds <= SHORT_CLUSTER_MAX_SECONDS ? short_clusters : long_clusters).push_back(cluster);
  // If three speakers have 4 s each, all three are kept.
  if (long_clusters.empty()) return {};
  // All targets are chosen before any turn is relabelled, so each choice sees the original
  // clusters. Targets are long clusters, so no fold leads on to another.
  std::map<std::uint32_t, std::uint32_t> targets;
  for (auto cluster : short_clusters)
    if (auto target = find_fold_target(cluster, centroids, long_clusters, turns)) targets[cluster] = *target;
  for (auto& turn : turns)
    if (auto found = targets.find(turn.cluster); found != targets.end()) turn.cluster = found->second;
  std::vector<std::uint32_t> folded;
  for (const auto& [cluster, target] : targets) folded.push_back(cluster);
  return folded;
}

void remove_folded_clusters(std::vector<DiarizationCluster>& clusters, const std::vector<std::uint32_t>& folded) {
  std::erase_if(clusters, [&](const DiarizationCluster& cluster) {
    return std::find(folded.begin(), folded.end(), cluster.id) != folded.end();
  });
}

// ---- the summary of a run ----

Json run_summary_to_json(const RunSummary& summary) { return to_json_value(summary); }

std::optional<std::pair<std::int64_t, std::int64_t>> count_mismatch(std::uint64_t found,
                                                                    std::optional<std::int64_t> expected_min,
                                                                    std::optional<std::int64_t> expected_max) {
  if (!expected_min && !expected_max) return std::nullopt;
  // A missing bound copies the other one: with only a minimum of 3, finding 4 clusters reports the
  // range 3 to 3.
  std::int64_t low = expected_min ? *expected_min : *expected_max;
  std::int64_t high = expected_max ? *expected_max : *expected_min;
  // Finding no cluster at all is not reported as a mismatch.
  if (found == 0) return std::nullopt;
  auto n = static_cast<std::int64_t>(found);
  if (n < low || n > high) return std::pair{low, high};
  return std::nullopt;
}

}  // namespace tovrinax::speakers

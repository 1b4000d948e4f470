/*
 * Holds the judging part of the performance check, which works on values handed to it and touches
 * neither hardware nor settings. The output of the graphics card query becomes a list of programs,
 * each with a kind found from its path; character counts and times become a speed.
 * build_perf_recommendations then weighs cards, programs and speed into one verdict per feature,
 * with the actions that may help, and into hints. Actions are also read back from JSON here, with
 * a message for each kind of fault.
 */
#include "perf_check/perf_check.hpp"

#include "meeting_search/unicode_text.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrinax::perf_check {
namespace {

std::string cps_text(double cps) { return fmt::format("{}", cps); }

// The kind "lmstudio" also covers other programs whose path names LM Studio, so the file name must
// show a model server. Sorting comes first because unique drops only neighbours: cards 1, 0, 1
// become 0, 1.
std::vector<std::uint32_t> lmstudio_server_gpus(const std::vector<PerfApp>& apps) {
  std::vector<std::uint32_t> gpus;
  for (const auto& app : apps)
    if (app.kind == "lmstudio" && meeting_search::lowercase(app.name).find("llama-server") != std::string::npos)
      gpus.push_back(app.gpu);
  std::sort(gpus.begin(), gpus.end());
  gpus.erase(std::unique(gpus.begin(), gpus.end()), gpus.end());
  return gpus;
}

}  // namespace

Json to_json(const Action& action) { return to_json_value(action); }

std::expected<Action, std::string> action_from_json(const Json& json) {
  if (!json.is_object() || !json.contains("kind") || !json["kind"].is_string())
    return std::unexpected(std::string("missing field `kind`"));
  auto kind = json["kind"].get<std::string>();
  if (kind == "diarizationCpu") return DiarizationCpu{};
  if (kind == "copilotSuggestionsOff") return CopilotSuggestionsOff{};
  if (kind == "thinkingAllOff") return ThinkingAllOff{};
  if (kind == "copilotNotesInterval") {
    // A missing field turns into a null value, which fails the integer test below just as a text
    // or a fraction does. The range is tested before the value is narrowed to 32 bits.
    const auto& seconds = json.contains("seconds") ? json["seconds"] : Json();
    if (!seconds.is_number_integer() || seconds.get<std::int64_t>() < 0 || seconds.get<std::int64_t>() > UINT32_MAX)
      return std::unexpected(std::string("missing or invalid field `seconds`"));
    return CopilotNotesInterval{seconds.get<std::uint32_t>()};
  }
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `diarizationCpu`, `copilotSuggestionsOff`, `copilotNotesInterval`, "
      "`thinkingAllOff`",
      kind));
}

Json to_json(const PerfCheckResult& result) { return to_json_value(result); }

// Matches the whole path without regard to letter case, and the first match wins. The order
// matters: a python.exe inside a ComfyUI folder is to be "comfyui", so the folder names are tried
// before the interpreter.
std::string_view classify_gpu_program(std::string_view path) {
  auto lower = meeting_search::lowercase(path);
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("llama-server") || has("lm studio") || has(".lmstudio")) return "lmstudio";
  if (has("comfyui")) return "comfyui";
  if (has("tovrinax") || has("kestrune")) return "tovrinax";
  if (has("ollama")) return "ollama";
  if (lower.ends_with("python.exe") || lower.ends_with("python")) return "python";
  // Linux names its interpreters after the version too: python3, python3.12.
  std::string_view file = lower;
  if (auto cut = file.find_last_of("\\/"); cut != std::string_view::npos) file.remove_prefix(cut + 1);
  // What follows the six letters of "python" may be digits and dots only: python3.12 passes,
  // python3-config does not.
  if (file.starts_with("python") &&
      std::all_of(file.begin() + 6, file.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return "python";
  return "other";
}

std::vector<PerfApp> parse_gpu_programs(std::string_view output, const std::vector<PerfGpu>& gpus) {
  std::vector<PerfApp> apps;
  if (gpus.empty()) return apps;
  // Rows name their card by uuid; a program on a card that is not in `gpus` is dropped.
  for (auto& row : parse_gpu_app_rows(output)) {
    auto gpu = std::find_if(gpus.begin(), gpus.end(), [&](const PerfGpu& g) { return g.uuid == row.gpu_uuid; });
    if (gpu == gpus.end()) continue;
    auto kind = classify_gpu_program(row.process_name);
    // An unrecognised program is listed only from 1000 MB up, and not at all when its memory is
    // unknown. Recognised kinds stay whatever they use.
    if (kind == "other" && (!row.used_mb || *row.used_mb < 1000)) continue;
    std::string_view path = row.process_name;
    auto cut = path.find_last_of("\\/");
    std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
    // One entry per file name and card, with the memory of the first row rather than a sum. The
    // same name on another card stays, which the hint about several LM Studio cards relies on.
    if (std::any_of(apps.begin(), apps.end(), [&](const PerfApp& a) { return a.gpu == gpu->index && a.name == name; }))
      continue;
    apps.push_back({gpu->index, std::move(name), std::string(kind), row.used_mb});
  }
  return apps;
}

double chars_per_second(std::uint64_t characters, std::optional<std::uint64_t> first_token_ms, std::uint64_t total_ms) {
  // 600 characters with the first piece at 1000 ms and the end at 5000 ms give 600 / 4 s = 150. A
  // total not above the first-piece time gives 0 instead of wrapping the unsigned subtraction, and
  // the next line raises 0 to 1 ms to avoid dividing by zero.
  std::uint64_t generation = first_token_ms ? (total_ms > *first_token_ms ? total_ms - *first_token_ms : 0) : total_ms;
  if (generation == 0) generation = 1;
  double per_second = static_cast<double>(characters) / (static_cast<double>(generation) / 1000.0);
  return std::round(per_second * 10.0) / 10.0;
}

std::pair<std::vector<PerfRecommendation>, std::vector<std::string>> build_perf_recommendations(
    InterfaceLanguage language, const std::vector<PerfGpu>& gpus, const std::vector<PerfApp>& apps, const std::optional<LlmProbe>& llm) {
  std::vector<PerfRecommendation> out;
  const PerfGpu* best = nullptr;
  std::uint64_t min_free = UINT64_MAX, total = 0;
  // Speech recognition is judged by the card with the most free memory (the later one on a tie),
  // speaker analysis by the card with the least. With 8000 and 1200 MB free, the first is good and
  // the second gets a warning.
  for (const auto& gpu : gpus) {
    if (!best || gpu.free_mb >= best->free_mb) best = &gpu;
    min_free = std::min(min_free, gpu.free_mb);
    total += gpu.total_mb;
  }
  // A single card counts as small whatever its size; two cards do until they reach 12288 MB
  // together, so 8192 + 4096 is enough.
  bool small = gpus.size() < 2 || total < 12288;

  if (!best)
    out.push_back({"asr", "warn", lookup_message(language, "perf.noGpu"), {}});
  else if (best->free_mb >= 2000)
    out.push_back({"asr", "good", lookup_message(language, "perf.gpuFree", {{"gpu", std::to_string(best->index)}, {"mb", written_number(language, best->free_mb)}}), {}});
  else
    out.push_back({"asr", "warn",
                   lookup_message(language, "perf.gpuLow", {{"gpu", std::to_string(best->index)}, {"mb", written_number(language, best->free_mb)}}),
                   {}});

  // Without cards min_free is still UINT64_MAX, so the empty list has to be ruled out first.
  if (!gpus.empty() && min_free >= 1500)
    out.push_back({"diarization", "good", lookup_message(language, "perf.diarizationGpu"), {}});
  else
    out.push_back(
        {"diarization", "warn", lookup_message(language, "perf.diarizationCpu"), {DiarizationCpu{}}});

  // Without a measured speed both model features are "bad", and there is no verdict on summaries,
  // since nothing is known about thinking.
  if (!llm) {
    out.push_back({"translation", "bad", lookup_message(language, "perf.llmSilentTranslation"), {}});
    out.push_back({"copilot", "bad", lookup_message(language, "perf.llmSilent"), {CopilotSuggestionsOff{}}});
  } else {
    double cps = llm->chars_per_sec;
    auto ftm = llm->first_token_ms;
    // A missing first-piece time does not count as a slow start.
    bool slow_start = ftm && *ftm > 5000;
    // At 30 characters per second a first piece after 6000 ms still brings a warning. Below 10 the
    // verdict is "bad" with or without a slow start, because that test comes before the warning.
    if (cps >= 25 && !slow_start)
      out.push_back({"translation", "good", lookup_message(language, "perf.speed", {{"cps", cps_text(cps)}}), {}});
    else if (cps < 10)
      out.push_back({"translation", "bad", lookup_message(language, "perf.speedTooSlow", {{"cps", cps_text(cps)}}), {}});
    else
      out.push_back({"translation", "warn",
                     lookup_message(language, slow_start ? "perf.speedSlowStart" : "perf.speedSlow", {{"cps", cps_text(cps)}}),
                     {}});

    // The assistant has its own limits: 9 characters per second is "bad" for translation but a
    // warning here. On a small setup even a fast model gets the warning. The suggested notes
    // interval grows from 180 to 300 seconds when the model is too slow.
    if (!small && cps >= 20)
      out.push_back({"copilot", "good", lookup_message(language, "perf.copilotGood"), {}});
    else if (cps >= 8)
      out.push_back({"copilot", "warn",
                     lookup_message(language, small ? "perf.copilotSmall" : "perf.copilotAverage"),
                     {CopilotSuggestionsOff{}, CopilotNotesInterval{180}}});
    else
      out.push_back({"copilot", "bad", lookup_message(language, "perf.copilotTooSlow"), {CopilotSuggestionsOff{}, CopilotNotesInterval{300}}});

    if (llm->thinks_when_off)
      out.push_back({"postSummary", "warn", lookup_message(language, "perf.thinksWhenOff"),
                     {ThinkingAllOff{}}});
    else
      out.push_back({"postSummary", "good", lookup_message(language, "perf.thinkingOff"), {}});
  }

  std::vector<std::string> hints;
  // Equal texts are kept once: ComfyUI's hint uses a fixed name, so two of its programs on one
  // card would otherwise repeat it.
  auto add_hint = [&](std::string hint) {
    if (std::find(hints.begin(), hints.end(), hint) == hints.end()) hints.push_back(std::move(hint));
  };
  if (auto servers = lmstudio_server_gpus(apps); servers.size() >= 2)
    add_hint(lookup_message(language, "perf.hint.lmStudioGpus", {{"gpus", fmt::format("{}", fmt::join(servers, list_separator(language)))}}));
  for (const auto& app : apps)
    if (app.kind == "python" || app.kind == "comfyui")
      add_hint(lookup_message(language,
          "perf.hint.appOnGpu",
          {{"app", app.kind == "comfyui" ? with_detail(language, "ComfyUI", "python.exe") : app.name}, {"gpu", fmt::format("{}", app.gpu)}}));
  // One card with less than a tenth of its memory free is enough: of 24576 MB, 2457 free brings
  // the hint and 2458 does not.
  if (std::any_of(gpus.begin(), gpus.end(), [](const PerfGpu& g) { return g.total_mb != 0 && g.free_mb * 10 < g.total_mb; }))
    add_hint(lookup_message(language, "perf.hint.sysmemFallback"));
  return {std::move(out), std::move(hints)};
}

}  // namespace tovrinax::perf_check

/*
 * Turns the output of nvidia-smi into a probe and the probe into a verdict, and keeps both in a
 * GpuPackState. Data runs from run_nvidia_smi through the two parsers into probe_gpu, then into
 * build_gpu_state, which decides by its arguments alone. get_gpu_state and recompute_gpu_state add
 * the start-up, the caches and the record file around that. Probe, verdict, pack checks and
 * manifest have a mutex each, and no function here takes one while it holds another.
 */
#include "gpu_state/gpu_state.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/text_basics.hpp"
#include "records/whole_file.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <iterator>
#include <mutex>

namespace tovrinax {
namespace {

// Keeps empty pieces, so the result is never empty: "a,,b" gives "a", "", "b", and "" gives one
// empty piece. The pieces point into `text`, whose storage must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Overwrites parts of a finished probe. "driver_old" and "vram_low" invent no card: on a machine
// without one the verdict stays "no_card" or "driver_broken". An unknown value changes nothing.
void apply_simulation(GpuProbe& probe) {
  const char* value = std::getenv("TOVRINAX_GPU_SIMULATE");
  if (!value) return;
  auto simulate = trim_whitespace(value);
  if (simulate == "no_card") {
    probe.cards.clear();
    probe.driver_broken = false;
  } else if (simulate == "driver_broken") {
    probe.cards.clear();
    probe.driver_broken = true;
  } else if (simulate == "driver_old") {
    probe.cuda = std::pair<std::uint32_t, std::uint32_t>{12, 4};
  } else if (simulate == "vram_low") {
    for (auto& card : probe.cards) {
      card.vram_total_mb = 4096;
      // Set by hand, because `ok` is worked out at parsing and not again from the total.
      card.ok = false;
    }
  }
}

}  // namespace

std::optional<std::string> run_nvidia_smi(const std::vector<std::string>& arguments) {
  auto run = platform::run_program_on_path("nvidia-smi", arguments, {.timeout = nvidia_smi_time_limit});
  if (!run || !run->status.success()) return std::nullopt;
  return std::move(run->out);
}

std::vector<GpuCard> parse_gpu_card_lines(std::string_view output) {
  std::vector<GpuCard> cards;
  for (auto line : split(output, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = split(line, ',');
    // Also drops the empty piece after the last newline.
    if (fields.size() < 5) continue;
    for (auto& field : fields) field = trim_whitespace(field);
    auto total = parse_unsigned<std::uint64_t>(fields[3]);
    auto index = parse_unsigned<std::uint32_t>(fields[0]);
    // A card needs its index and total; an unreadable free figure only becomes 0 below.
    if (!total || !index) continue;
    GpuCard card;
    card.index = *index;
    card.name = std::string(fields[1]);
    card.driver_version = std::string(fields[2]);
    card.vram_total_mb = *total;
    card.vram_free_mb = parse_unsigned<std::uint64_t>(fields[4]).value_or(0);
    card.ok = card.vram_total_mb >= gpu_card_min_vram_mb;
    cards.push_back(std::move(card));
  }
  return cards;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cuda_version(std::string_view banner) {
  static constexpr std::string_view label = "CUDA Version:";
  auto at = banner.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = banner.substr(at + label.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[digits])) || rest[digits] == '.')) ++digits;
  // "13.0  |" is cut to "13.0". "N/A" leaves no digits, so the one piece is empty and gives no
  // major number.
  auto pieces = split(rest.substr(0, digits), '.');
  auto major = parse_unsigned<std::uint32_t>(pieces[0]);
  if (!major) return std::nullopt;
  // A lone "12" reads as 12.0.
  std::uint32_t minor = pieces.size() > 1 ? parse_unsigned<std::uint32_t>(pieces[1]).value_or(0) : 0;
  return std::pair{*major, minor};
}

GpuProbe probe_gpu() {
  GpuProbe probe;
  if (auto output = run_nvidia_smi({"--query-gpu=index,name,driver_version,memory.total,memory.free",
                                    "--format=csv,noheader,nounits"})) {
    probe.cards = parse_gpu_card_lines(*output);
    // Asked only after the card query worked. If the banner fails, `cuda` stays empty, which the
    // verdict does not count as an old driver.
    if (auto banner = run_nvidia_smi({})) probe.cuda = parse_cuda_version(*banner);
  } else {
    probe.driver_broken = nvidia_driver_library_present();
  }
  apply_simulation(probe);
  return probe;
}

GpuProbe cached_gpu_state(GpuPackState& pack) {
  // Held through the whole probe, so that concurrent first callers start only one.
  std::lock_guard lock(pack.probe_mutex_);
  if (!pack.probe_) pack.probe_ = probe_gpu();
  return *pack.probe_;
}

bool nvidia_card_present(GpuPackState& pack) { return !cached_gpu_state(pack).cards.empty(); }

// The first matching reason wins, from the hardware to the pack to a failed run: a 4096 MiB card
// under CUDA 12.9 is "driver_old", not "vram_low".
GpuState build_gpu_state(const GpuProbe& probe, bool pack_ready, bool failed,
                         const std::optional<GpuLastRecord>& previous) {
  GpuState state;
  state.cards = probe.cards;
  if (probe.cards.empty()) {
    state.reason = probe.driver_broken ? "driver_broken" : "no_card";
  } else if (probe.cuda && probe.cuda->first < 13) {
    state.reason = "driver_old";
  } else if (std::none_of(probe.cards.begin(), probe.cards.end(), [](const GpuCard& c) { return c.ok; })) {
    state.reason = "vram_low";
  } else if (!pack_ready) {
    state.reason = "pack_missing";
  } else if (failed) {
    state.reason = "load_failed";
  } else {
    state.reason = "ok";
  }
  // Taken over all cards, `ok` or not; stays 0 without cards.
  for (const auto& card : probe.cards) state.best_card_vram_mb = std::max(state.best_card_vram_mb, card.vram_total_mb);
  if (probe.cuda) state.cuda_version = fmt::format("{}.{}", probe.cuda->first, probe.cuda->second);
  // Must come before the notices, which compare it with the previous run.
  state.usable = state.reason == "ok";
  state.pack_ready = pack_ready;
  if (previous && previous->usable && !state.usable) state.notice = "lost";
  if (previous && !previous->usable && state.usable) state.notice = "gained";
  return state;
}

std::optional<std::filesystem::path> product_runtime_root(bool release_candidate) {
  // A folder of test data, honoured only by a release candidate: a product program always takes
  // its libraries and helpers from its own data folder.
  if (const char* root = std::getenv("TOVRINAX_RUNTIME_ROOT"); release_candidate && root && *root)
    return std::filesystem::path(root);
  auto data = platform::app_data_dir(release_candidate ? "Tovrinax RC" : "Tovrinax");
  if (!data) return std::nullopt;
  return *data / "runtime";
}

bool nvidia_driver_library_present() {
  std::vector<std::filesystem::path> folders;
  // Empty entries, as in "a::b", are skipped: an empty folder would make the file name relative to
  // the working directory.
  if (const char* paths = std::getenv("LD_LIBRARY_PATH"))
    for (auto folder : split(paths, ':'))
      if (!folder.empty()) folders.emplace_back(folder);
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib",
                             "/lib/x86_64-linux-gnu", "/lib64", "/usr/lib/wsl/lib"})
    folders.emplace_back(folder);
  // With an error code the file test answers false for a folder it cannot look into, where the
  // other overload would throw.
  std::error_code error;
  return std::any_of(folders.begin(), folders.end(),
                     [&](const auto& folder) { return std::filesystem::is_regular_file(folder / "libcuda.so.1", error); });
}

std::optional<GpuLastRecord> read_gpu_state_last_record(const std::filesystem::path& runtime_root) {
  auto text = read_file(runtime_root / "gpu-state-last.json");
  if (!text) return std::nullopt;
  // Whatever is thrown over the text or its keys counts as no record, and so gives no notice.
  try {
    auto json = parse_json(*text);
    return GpuLastRecord{json.at("usable").get<bool>(), json.at("card").get<std::string>()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_gpu_state_last_record(const std::filesystem::path& runtime_root, const GpuState& state) {
  std::error_code ignored;
  std::filesystem::create_directories(runtime_root, ignored);
  // Names the first card, not the largest.
  Json record{{"usable", state.usable}, {"card", state.cards.empty() ? std::string() : state.cards.front().name}};
  (void)platform::write_file_atomic(runtime_root / "gpu-state-last.json", write_json(record));
}

// If the start-up throws, call_once lets the next caller run it again. The start-up must not ask
// this object for a verdict, as it would wait for itself.
void GpuPackState::ensure_started() {
  if (startup_) std::call_once(started_, startup_, *this);
}

// The returned pointer keeps its manifest alive even when another is placed meanwhile.
std::shared_ptr<const gpu_runtime::PackManifest> GpuPackState::placed_manifest() const {
  std::lock_guard lock(manifest_mutex_);
  return manifest_;
}

void GpuPackState::place_manifest(std::shared_ptr<const gpu_runtime::PackManifest> manifest) {
  std::lock_guard lock(manifest_mutex_);
  manifest_ = std::move(manifest);
}

// Each call needs one pack_check_ended, or the count never returns to 0 and every wait runs to its
// limit.
void GpuPackState::pack_check_started() {
  std::lock_guard lock(checks_mutex_);
  ++checks_running_;
}

void GpuPackState::pack_check_ended() {
  std::lock_guard lock(checks_mutex_);
  --checks_running_;
  checks_changed_.notify_all();
}

bool GpuPackState::wait_for_pack_checks(std::chrono::milliseconds limit) {
  std::unique_lock lock(checks_mutex_);
  return checks_changed_.wait_for(lock, limit, [this] { return checks_running_ == 0; });
}

GpuState get_gpu_state(GpuPackState& pack) {
  pack.ensure_started();
  {
    std::lock_guard lock(pack.verdict_mutex_);
    if (pack.verdict_) return *pack.verdict_;
  }
  const auto& root = pack.runtime_root();
  // The old record has to be read before the new one is written, or the verdict would be compared
  // with itself.
  auto state = build_gpu_state(cached_gpu_state(pack), pack.ready.load(), pack.failed_.load(),
                               root ? read_gpu_state_last_record(*root) : std::nullopt);
  if (root) write_gpu_state_last_record(*root, state);
  std::lock_guard lock(pack.verdict_mutex_);
  pack.verdict_ = state;
  return state;
}

GpuState recompute_gpu_state(GpuPackState& pack) {
  pack.ensure_started();
  pack.failed_ = false;
  // Probed without the lock, so callers of the cached probe are not held up by nvidia-smi.
  auto probe = probe_gpu();
  {
    std::lock_guard lock(pack.probe_mutex_);
    pack.probe_ = probe;
  }
  auto state = build_gpu_state(probe, pack.ready.load());
  if (const auto& root = pack.runtime_root()) write_gpu_state_last_record(*root, state);
  std::lock_guard lock(pack.verdict_mutex_);
  pack.verdict_ = state;
  return state;
}

bool gpu_failed_for_session(GpuPackState& pack) { return pack.failed_.load(); }

void set_gpu_failed_for_session(GpuPackState& pack) {
  pack.failed_ = true;
  std::lock_guard lock(pack.verdict_mutex_);
  // Without a cached verdict the flag is enough: get_gpu_state reads it when it builds one.
  if (pack.verdict_) {
    pack.verdict_->usable = false;
    pack.verdict_->reason = "load_failed";
  }
}

std::optional<std::pair<std::string, GpuState>> take_gpu_notice(GpuPackState& pack) {
  auto state = get_gpu_state(pack);
  // The flag is touched only when there is a notice, and exchange lets just one of several
  // concurrent callers have it.
  if (!state.notice || pack.notice_delivered_.exchange(true)) return std::nullopt;
  return std::pair{*state.notice, state};
}

}  // namespace tovrinax

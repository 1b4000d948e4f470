/*
 * Thread counts for model runs are worked out from the OpenMP variables, the processor ticks of
 * /proc/stat, and the limits of affinity and cgroup quotas. ComputeThreads joins the first two:
 * for_this_process finds how threads wait, samples the idle processors unless they sleep, and
 * starts from that number, which ran corrects after each run. processors_to_get stands apart and
 * combines affinity with quotas. Parsing is kept separate from reading the system, so the parsers
 * work on any text given to them.
 */
#include "records/compute_threads.hpp"

#include "records/whole_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sched.h>
#include <strings.h>
#include <time.h>

namespace tovrinax {

namespace {

// GOMP_SPINCOUNT as libgomp reads it: a count with an optional k, M, G or T after it, or
// "infinite"/"infinity", blanks around; none where it does not read (libgomp then ignores it).
std::optional<unsigned long long> spin_turns(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  const std::string word(text);
  if (::strcasecmp(word.c_str(), "infinite") == 0 || ::strcasecmp(word.c_str(), "infinity") == 0)
    return std::numeric_limits<unsigned long long>::max();
  unsigned long long turns = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), turns);
  // from_chars takes no sign here and reports overflow as an error, so "-1" and a number too large
  // for the type both give none.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
  // With only blanks left the search gives npos; the min turns it into the end of `rest`, since
  // substr throws for a start beyond that.
  rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(blanks)));
  if (rest.empty()) return turns;
  if (rest.size() != 1) return std::nullopt;
  const std::string_view suffixes = "kMGT";
  // Only k may be written in either case; "m", "g" and "t" are not found and give none.
  auto at = rest[0] == 'K' ? 0 : suffixes.find(rest[0]);
  if (at == std::string_view::npos) return std::nullopt;
  // The suffix's position sets the number of rounds: "3M" is found at 1, so two rounds give
  // 3,000,000. A product that would overflow becomes the largest value instead.
  for (std::size_t i = 0; i <= at; ++i) {
    if (turns > std::numeric_limits<unsigned long long>::max() / 1000) return std::numeric_limits<unsigned long long>::max();
    turns *= 1000;
  }
  return turns;
}

}  // namespace

ThreadWaits thread_waits(const char* wait_policy, const char* spin_count) {
  // A count that does not read falls through to the policy. "10k" is 10,000 turns, still within
  // the brief limit; "infinite" is far above it.
  if (spin_count) {
    if (auto turns = spin_turns(spin_count))
      return *turns == 0 ? ThreadWaits::asleep : *turns <= brief_spin_turns ? ThreadWaits::briefly : ThreadWaits::spinning;
  }
  if (!wait_policy) return ThreadWaits::spinning;
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const std::string_view policy(wait_policy);
  const auto first = policy.find_first_not_of(blanks);
  if (first == std::string_view::npos) return ThreadWaits::spinning;
  const std::string word(policy.substr(first, policy.find_last_not_of(blanks) - first + 1));
  return ::strcasecmp(word.c_str(), "passive") == 0 ? ThreadWaits::asleep : ThreadWaits::spinning;
}

ThreadWaits thread_waits_of_this_process() {
  return thread_waits(std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"));
}

bool set_short_spin_unless_chosen() {
  // A variable that is set counts as chosen whatever it holds, even an empty text.
  if (std::getenv("GOMP_SPINCOUNT") || std::getenv("OMP_WAIT_POLICY")) return false;
  return ::setenv("GOMP_SPINCOUNT", "5000", 0) == 0;
}

// The class declares usual_ before now_, so it has its value when now_ is computed from it. Its
// floor of 1 keeps the clamp's bounds in order, and a start of 0, when no processor is idle,
// becomes 1.
ComputeThreads::ComputeThreads(int usual, std::optional<int> start, ThreadWaits waits)
    : usual_(std::max(usual, 1)),
      now_(waits == ThreadWaits::asleep ? usual_ : std::clamp(start.value_or(usual_), 1, usual_)),
      waits_(waits) {}

ComputeThreads ComputeThreads::for_this_process(int usual) {
  const ThreadWaits waits = thread_waits_of_this_process();
  // Sleeping threads take the usual count anyway, so this return spares them the pause in which
  // idle_processors_now takes its sample.
  if (waits == ThreadWaits::asleep) return ComputeThreads(usual, std::nullopt, waits);
  return ComputeThreads(usual, idle_processors_now(), waits);
}

// Eight threads that run 2 s and use 4 s of processor time have a share of 4 / (2 * 8) = 0.25, so
// the next run takes 8 * 0.25 = 2. A share from 0.5 to just under full_processor_share leaves the
// count alone. The check on `wall` also keeps the divisor above zero.
void ComputeThreads::ran(int threads, std::chrono::nanoseconds wall, std::chrono::nanoseconds processor) {
  if (waits_ == ThreadWaits::asleep || wall < shortest_telling_run || threads < 1) return;
  const double share = static_cast<double>(processor.count()) / (static_cast<double>(wall.count()) * threads);
  if (share < 0.5) {
    now_ = std::max(1, static_cast<int>(threads * share));
  } else if (share >= full_processor_share && now_ < usual_) {
    // The step goes up from now_, not from `threads`, so a run held down by the cap in measure can
    // raise the count as well.
    ++now_;
  }
}

// The clock adds up all threads of the process, so work done beside a run also counts towards that
// run's share.
std::chrono::nanoseconds ComputeThreads::process_processor_time() {
  timespec now{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Without `only`, the "cpu" line gives the ticks and the "cpuN" lines are merely counted. With it
// the roles change: the "cpu" line is skipped, and the listed "cpuN" lines are both counted and
// summed.
std::optional<ProcessorTicks> parse_processor_ticks(std::string_view proc_stat, const std::vector<int>& only) {
  ProcessorTicks ticks;
  bool summed = false;
  while (!proc_stat.empty()) {
    auto end = proc_stat.find('\n');
    auto line = proc_stat.substr(0, end);
    proc_stat = end == std::string_view::npos ? std::string_view() : proc_stat.substr(end + 1);
    if (!line.starts_with("cpu")) continue;
    std::istringstream fields{std::string(line.substr(3))};
    if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
      int processor = -1;
      fields >> processor;
      if (only.empty()) {
        ++ticks.processors;
        continue;
      }
      if (std::find(only.begin(), only.end(), processor) == only.end()) continue;
      ++ticks.processors;
    } else if (!only.empty()) {
      continue;
    }
    // cpu  user nice system idle iowait irq softirq steal [guest guest_nice, already in user and nice]
    unsigned long long value = 0;
    int field = 0;
    for (; field < 8 && fields >> value; ++field) {
      ticks.total += value;
      if (field == 3 || field == 4) ticks.idle += value;
    }
    // The idle ticks are the fourth number, so a line with fewer can't be used. The later ones may
    // be absent and then add nothing.
    if (field < 4) return std::nullopt;
    summed = true;
  }
  // Ticks without a processor count, or a list of processors of which none appears, make no
  // reading.
  if (!summed || ticks.processors == 0) return std::nullopt;
  return ticks;
}

// If the total grew by 800 ticks and the idle ones by 400 on 8 processors, half were idle: 4. The
// first check keeps the unsigned differences from wrapping and the divisor from being zero; such
// readings count as no idle processor.
int idle_processors(const ProcessorTicks& before, const ProcessorTicks& after) {
  if (after.total <= before.total || after.idle < before.idle) return 0;
  const double idle = static_cast<double>(after.idle - before.idle) / static_cast<double>(after.total - before.total);
  return static_cast<int>(std::lround(std::min(idle, 1.0) * after.processors));
}

namespace {

// A file's text, or nothing where it cannot be read (a cgroup file of another version, say).
std::string read_text(const std::filesystem::path& path) { return read_file(path).value_or(std::string()); }

std::optional<ProcessorTicks> read_processor_ticks(const std::vector<int>& only) {
  return parse_processor_ticks(read_text("/proc/stat"), only);
}

// The least quota of the cgroup at `path` (below `root`) and of those above it.
std::optional<int> least_quota(const std::filesystem::path& root, std::filesystem::path path, bool version_one) {
  std::optional<int> least;
  for (;;) {
    // The leading "/" has to go, because joining an absolute path to `root` would replace `root`.
    const auto folder = root / path.relative_path();
    std::string text = read_text(folder / "cpu.max");
    if (version_one) {
      std::string quota = read_text(folder / "cpu.cfs_quota_us"), period = read_text(folder / "cpu.cfs_period_us");
      text = quota.empty() || period.empty() ? std::string() : quota + " " + period;
    }
    if (auto quota = cgroup_quota_processors(text)) least = std::min(least.value_or(*quota), *quota);
    // For "/a/b" the loop reads the folders of "/a/b", "/a" and then `root` itself, where no
    // relative part is left and it ends.
    if (!path.has_relative_path()) return least;
    path = path.parent_path();
  }
}

}  // namespace

std::optional<int> idle_processors_now(std::chrono::milliseconds sample) {
  // Taken once, so that both readings cover the same processors. An empty list, from a failed
  // call, makes them cover the whole machine.
  const auto only = affinity_processors();
  auto before = read_processor_ticks(only);
  if (!before) return std::nullopt;
  std::this_thread::sleep_for(sample);
  auto after = read_processor_ticks(only);
  if (!after) return std::nullopt;
  return idle_processors(*before, *after);
}

std::optional<int> cgroup_quota_processors(std::string_view quota_and_period) {
  std::istringstream fields{std::string(quota_and_period)};
  long long quota = 0, period = 0;
  // "max" does not read as a number and -1 is not positive, so both come out as no limit.
  if (!(fields >> quota >> period) || quota <= 0 || period <= 0) return std::nullopt;
  // Rounded up: 150000 over a period of 100000 gives 249999 / 100000 = 2.
  return static_cast<int>(std::max<long long>(1, (quota + period - 1) / period));
}

std::vector<int> affinity_processors() {
  std::vector<int> processors;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // An empty result means the affinity is unknown, not that no processor is allowed; the callers
  // here then fall back to the whole machine.
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask)) processors.push_back(cpu);
  return processors;
}

std::vector<int> machine_processors() {
  std::vector<int> processors;
  // Counting ends at the first number without a folder.
  for (int cpu = 0; cpu < CPU_SETSIZE && std::filesystem::exists("/sys/devices/system/cpu/cpu" + std::to_string(cpu)); ++cpu)
    processors.push_back(cpu);
  return processors;
}

std::optional<unsigned> physical_cores_among(const std::vector<int>& processors) {
  // Hardware threads of one core share a pair and count once. The package is part of the pair
  // because core numbers can repeat between packages.
  std::set<std::pair<std::string, std::string>> cores;
  for (int cpu : processors) {
    const std::filesystem::path base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology";
    std::ifstream package(base / "physical_package_id"), core(base / "core_id");
    std::string p, c;
    if (!(package >> p) || !(core >> c)) continue;
    cores.insert({p, c});
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<unsigned>(cores.size());
}

int processors_to_get() {
  const auto affinity = affinity_processors();
  // hardware_concurrency may answer 0 when it doesn't know, hence the floor of 1.
  int count = affinity.empty() ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))
                               : static_cast<int>(affinity.size());
  // /proc/self/cgroup: "0::/path" for the unified hierarchy, "N:cpu,cpuacct:/path" for version 1's.
  std::istringstream lines(read_text("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    // Only the first two colons divide the line, so a path may hold more of them:
    // "4:cpu,cpuacct:/a" gives "cpu,cpuacct" and "/a".
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::filesystem::path path = line.substr(second + 1);
    std::optional<int> quota;
    // No controllers means the unified hierarchy. Otherwise the commas put around the list make
    // "cpu" match only as a whole name, not within "cpuset" or "cpuacct".
    if (controllers.empty()) {
      quota = least_quota("/sys/fs/cgroup", path, false);
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      for (const char* root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"})
        if (std::filesystem::exists(root)) {
          quota = least_quota(root, path, true);
          break;
        }
    }
    // A process can be listed in several hierarchies, and the smallest limit found wins.
    if (quota) count = std::min(count, *quota);
  }
  return std::max(count, 1);
}

}  // namespace tovrinax

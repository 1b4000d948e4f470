// The processor threads of a model's runs (speech recognition, a language model's answer), for
// the desktop program and its helpers alike.
//
// ggml's threads wait for one another at every step of a computation. Where they wait asleep at
// once (OMP_WAIT_POLICY=passive alone), a busy machine only gives each of them a smaller share, and
// every run takes the usual count: four threads beside a machine loaded to twice its processors
// finish a run several times sooner than one. Where they spin first (briefly, as the program has
// them: whisper::prepare_whisper_environment; or as the user chose), on processors shared with
// more runnable threads than they hold, each step lasts
// until the system gives the last of them its turn: a run on eight threads that takes a second
// alone took minutes beside a busy machine's other work. So there a sequence of runs starts from
// the processors free at its start (the usual count on an idle machine, one on a crowded one), and
// after each run looks at the share of a processor each thread had (the program's processor time
// over the run's time and threads): below a half, the next run takes as many threads as the whole
// processors' worth the run had (at least one); from 0.85 up, one more, up to the usual count. A
// run too short to tell (under 50 ms) changes nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrinax {

// How the threads of a run wait for one another, as libgomp reads its variables. GOMP_SPINCOUNT,
// which libgomp prefers where it reads as a count, decides: asleep at none, briefly up to
// `brief_spin_turns` turns (then asleep), spinning above. Without a count, asleep when OMP_WAIT_POLICY says "passive" (in
// any case, blanks around it), spinning otherwise (libgomp's default spins 300,000 turns).
enum class ThreadWaits { spinning, briefly, asleep };
inline constexpr unsigned long long brief_spin_turns = 10'000;
ThreadWaits thread_waits(const char* wait_policy, const char* spin_count);
// The same from this process's environment.
ThreadWaits thread_waits_of_this_process();

// Where neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set, sets GOMP_SPINCOUNT to the program's
// short spin (5000 turns), before libgomp is mapped; the user's choice is kept. The helpers started
// afterwards inherit it. Whether it set it.
bool set_short_spin_unless_chosen();

// A run shorter than this tells nothing of its processors; from this share of a processor per
// thread (its processor time over its time and threads) up, its threads had their processors.
inline constexpr std::chrono::milliseconds shortest_telling_run{50};
inline constexpr double full_processor_share = 0.85;

class ComputeThreads {
 public:
  // `start` is clamped to 1..usual; none starts at the usual count. Asleep, every run takes the
  // usual count.
  explicit ComputeThreads(int usual, std::optional<int> start = std::nullopt,
                          ThreadWaits waits = ThreadWaits::spinning);
  // Runs on this machine as this process's threads wait: spinning, from the processors free now.
  static ComputeThreads for_this_process(int usual);
  int next() const { return now_; }
  // A run on `threads` took `wall`, and the program `processor` of processor time meanwhile.
  void ran(int threads, std::chrono::nanoseconds wall, std::chrono::nanoseconds processor);

  // Calls `run(threads)` with the next count, at most `cap`, and learns from its time.
  template <class Run>
  decltype(auto) measure(Run&& run, int cap) {
    const int threads = std::max(1, std::min(now_, cap));
    const auto wall_start = std::chrono::steady_clock::now();
    const auto processor_start = process_processor_time();
    struct Learn {
      ComputeThreads& self;
      int threads;
      std::chrono::steady_clock::time_point wall_start;
      std::chrono::nanoseconds processor_start;
      ~Learn() {
        self.ran(threads, std::chrono::steady_clock::now() - wall_start, process_processor_time() - processor_start);
      }
    } learn{*this, threads, wall_start, processor_start};
    return run(threads);
  }

  // The processor time this process has used so far.
  static std::chrono::nanoseconds process_processor_time();

 private:
  int usual_;
  int now_;
  ThreadWaits waits_;
};

// Ticks of all the machine's processors together, from the first line of /proc/stat: the idle
// ones (idle and waiting for input) and all of them, and how many processors they count.
struct ProcessorTicks {
  unsigned long long idle = 0;
  unsigned long long total = 0;
  int processors = 0;
};
// With `only`, the ticks of those processors (their "cpuN" lines) rather than of all of them: a
// process held to some processors is slowed by the work on those alone.
std::optional<ProcessorTicks> parse_processor_ticks(std::string_view proc_stat, const std::vector<int>& only = {});

// The whole processors that were idle between two readings.
int idle_processors(const ProcessorTicks& before, const ProcessorTicks& after);

// The processors of this process's affinity idle over the next `sample`; none when /proc/stat
// can't be read.
std::optional<int> idle_processors_now(std::chrono::milliseconds sample = std::chrono::milliseconds(100));

// The processors a cgroup's quota lets its processes use at once, rounded up: from cpu.max
// ("200000 100000" is 2, "max 100000" no limit), or from version 1's quota and period written the
// same way (a quota of -1 is no limit). None without a limit or when the text is no quota.
std::optional<int> cgroup_quota_processors(std::string_view quota_and_period);

// The processors this process may run on (its affinity), in order.
std::vector<int> affinity_processors();

// The machine's processors, as the system numbers them, whatever this process may run on.
std::vector<int> machine_processors();

// The physical cores among `processors`: distinct (package, core) pairs of the system's topology;
// none when it can't be read.
std::optional<unsigned> physical_cores_among(const std::vector<int>& processors);

// The processors this process can get: those of its affinity, at most what the quota of its
// cgroup and of every cgroup above it allows. At least one. More threads than this only wait for
// a turn, and ggml's threads all wait for the slowest at every step.
int processors_to_get();

}  // namespace tovrinax

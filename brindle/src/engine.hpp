// Generation on llama.cpp: one model at a time, loaded by the first request that names its file and
// kept while the next requests name the same file; one context, made anew only when a request asks
// for another size or KV-cache type. Every failure (a missing, damaged or foreign file, a prompt
// longer than the context, memory that runs out, the time limit) is an error text, never a crash.
#pragma once

#include "protocol.hpp"
#include "records/compute_threads.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

// What ends a generation early: the helper being asked to stop, or its time running out.
struct Interrupt {
  const std::atomic<bool>* stopping = nullptr;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::chrono::seconds limit{0};  // the time the deadline gave, for the message

  bool stop_requested() const { return stopping && stopping->load(); }
  bool expired() const { return std::chrono::steady_clock::now() >= deadline; }
};

// How long the desktop program waits for the answer to a request for a model file of `file_bytes`
// (loading included): 900 s plus 60 s per whole GiB.
std::chrono::seconds answer_time_limit(std::uint64_t file_bytes);

// The most processor threads a generation uses: one per processor core this process may run on (a
// core's second hardware thread adds nothing to llama.cpp's matrix work), but one less than the
// machine's cores from five up (held to seven of fifteen it takes seven), never more than the
// processors it can get (its cgroup's quota), and at most OMP_NUM_THREADS when that is set.
int default_thread_count();
// The same from the machine's cores, the cores among the processors this process may run on, the
// processors it can get and OMP_NUM_THREADS (none when unset).
int thread_count(unsigned machine_cores, unsigned own_cores, int processors, const char* omp_num_threads);

// The threads of one request: for its prompt, read in batches, and for its answer, one token at a
// time.
struct RequestThreads {
  int prompt = 1;
  int generation = 1;
  bool operator==(const RequestThreads&) const = default;
};

// A request's threads from the most (`usual`), how its threads wait, the processors free as it
// starts (none when unknown: the most) and the model's size. llama.cpp's threads meet at a barrier
// after every step. Asleep, a busy machine only gives each a smaller share, and the prompt takes
// the most: beside twice the processors' spinning threads a prompt read 35 tokens/s on one thread
// and 69-74 on three to five. Spinning, a thread that waits for a processor holds up all the
// others: the prompt takes no more threads than processors are free (at least one). A token of the
// answer is little work a step for a small model: on seven shared processors SmolLM2-135M and
// -360M generated fastest on one thread (84 tokens/s against 33 on four), a model of 850 M
// parameters as fast on two as on one and slower from four; so where the threads spin the answer
// starts on a thread per 400 M parameters (at least one), at most the prompt's. Asleep on idle
// processors a few threads read a token's weights faster than one: on seven of them SmolLM2-360M
// generated 17-20 tokens/s on one thread, 21-33 on two and 26-37 on three to seven (SmolLM2-135M
// 43-49 on one, 43-57 on two to four), and an answer that started on three took 0.94-1.12x the
// time of the best fixed count against 1.12-1.16x started on one; so it starts on a thread per
// 120 M parameters. With no processor free, each thread has about a third of one (beside twice the
// processors' spinning threads, SmolLM2-360M generated 11 tokens/s on one thread and 16 on two or
// three), so it starts on a thread per 133 M parameters. Spinning briefly before they sleep (the
// program's own way, `spin_briefly`), a few idle processors beat one asleep or spinning long: on
// seven idle ones SmolLM2-360M generated 53 tokens/s on one thread, 126 on four and 182 on seven
// (1.19 s for a prompt of 512 tokens and an answer of 128, where the engine's own count asleep took
// 3.6 s), and beside twice the processors' spinning threads 25 on one, 21 on two and 1.4 on seven
// (10.4-10.8 s on one or two, 96 s on seven). So the answer starts on as many threads as the prompt:
// the processors free. AnswerThreads then tries the counts around the start as the answer goes.
RequestThreads request_threads(int usual, tovrinax::ThreadWaits waits, std::optional<int> free, std::uint64_t parameters);

// What a request's run showed of its processors: the threads its prompt took, how long its
// decoding took, the share of a processor each of its threads had meanwhile, and when it ended.
struct RunSeen {
  int prompt_threads = 1;
  std::chrono::nanoseconds busy{0};
  double share = 0;
  std::chrono::steady_clock::time_point ended;
};

// Whether the processors a request starts on at `now` may count as all free without the look of
// 50 ms: where the last request ended within the second on the most threads (`usual`), its threads
// each having most of a processor over a run long enough to tell. That run looked at the same
// processors for seconds, and the desktop program sends a summary's or a translation's next
// request as the last answer arrives: on seven processors the look was a thirtieth of the prompt
// of 1,024 tokens that follows it. A run on fewer threads looks again, for processors freed since.
bool processors_seen_free(const RunSeen& last, int usual, std::chrono::steady_clock::time_point now);

// The answer's threads, tried while it is written. How many threads write a token fastest depends
// on more than the model: on seven idle processors SmolLM2-135M wrote 53-62 tokens/s on one thread
// and 57-82 on three as the answer began, and 33-36 on one against 53-57 on three or four once
// 1,024 tokens stood before it (the attention grows with them); beside a busy machine's threads one
// was the fastest. So the answer starts at `start` (request_threads' count) and times its tokens
// in windows: it tries one thread more, and where that is no faster one less, and goes on the same
// way while a count is at least 5 % faster than the one before, never beyond 1 to `most`. Past four
// threads the counts of an idle machine differ by less than that: after 1,024 tokens SmolLM2-360M
// wrote a token in 28.0, 26.5 and 25.9 ms on four to six threads. So a count no slower than the one
// before, though not 5 % faster, is passed for the one after it, and the answer settles on the
// fastest count it timed. It looks again every 64 tokens, and tries fewer threads then only where
// the count it settled on has become 5 % slower (the machine has filled): otherwise the look spent
// a window on a slower count. A window's time is the median of its tokens after the first (the
// first after a change pays for it, and a token the system preempted is one of eight).
class AnswerThreads {
 public:
  AnswerThreads(int start, int most);
  int next() const { return now_; }
  // The last token took `took` on next() threads.
  void took(std::chrono::nanoseconds took);

  static constexpr int window = 8;
  static constexpr int settled_tokens = 64;

 private:
  enum class Step { measure, up, down, settled };
  enum class Moved { not_yet, up, down };
  void judge(std::chrono::nanoseconds median);
  int most_;
  int now_;
  int base_;  // the last count 5 % faster than the one before it, since the last look
  std::chrono::nanoseconds base_time_{0};
  int best_;  // the fastest count timed since the last look, the count settled on until the next
  std::chrono::nanoseconds best_time_{0};
  Step step_ = Step::measure;
  Moved moved_ = Moved::not_yet;  // trying the other way would go back to a slower count
  bool down_too_ = true;          // this look may try fewer threads
  int settled_for_ = 0;
  std::vector<std::chrono::nanoseconds> times_;
};

// Where the user chose neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT, starts this program again in
// its place with the program's short spin (GOMP_SPINCOUNT=5000): libgomp reads how its threads wait
// once, as it loads, before main. Its default spins long, and a waiting thread then takes the
// processor from the very thread it waits for once the machine is busy; asleep at once, every step
// pays for waking the threads. Returns only when nothing was to do or the new start failed (the
// process then goes on as it is).
void spin_briefly(char** argv);

// A generation that failed: its message, and for the failures the desktop program tells the user
// about in their own words, their kind ("tooLong" with the prompt's real token count and the
// context, "fileDamaged", "notChat" for a model that writes no answer a token after the other).
struct GenerateFailure {
  GenerateFailure(std::string text) : message(std::move(text)) {}
  std::string message;
  std::string kind;
  std::uint32_t prompt_tokens = 0;
  std::uint32_t context = 0;
  // "noMemory": what the context would take and what is free, in MiB.
  std::uint64_t need_mib = 0;
  std::uint64_t free_mib = 0;
};

// What a generation wrote, and whether it ended at its token limit (the request's, or the room
// left in the context) rather than where the model or a stop text ended it.
struct Generated {
  std::string text;
  bool at_limit = false;
};

class Engine {
 public:
  // `threads` for every request, or none: each request takes its own (request_threads).
  explicit Engine(std::optional<int> threads = std::nullopt);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // `on_loaded` is called once the request's model file is loaded, when the request had to load it.
  std::expected<Generated, GenerateFailure> generate(const GenerateRequest& request, const Interrupt& interrupt,
                                                     const std::function<void()>& on_loaded = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Where the first of `stops` begins in `text` at or after `from`; npos when none does.
std::size_t find_stop(std::string_view text, const std::vector<std::string>& stops, std::size_t from = 0);

}  // namespace brindle

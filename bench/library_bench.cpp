// The library at scale: a generated library of 100,000 meetings of 100 segments each (English and
// Chinese lines, the same text every run), the program started headless on it, and each figure
// beside the time of the same SQL run straight through libsqlite3 in this process (what the sqlite3
// shell would take), as a ratio.
//   library_bench PATH_TO_TOVRINAX [MEETINGS [SEGMENTS]]
// BENCH_LIBRARY=FOLDER keeps the generated data folder there and reuses it on the next run.
#include "busy_machine.hpp"
#include "goals.hpp"

#include "database/commands.hpp"
#include "database/database.hpp"
#include "database/library_index.hpp"
#include "records/json.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tovrinax;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double percentile(std::vector<double> samples, double share) {
  std::sort(samples.begin(), samples.end());
  auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
  return samples[std::min(samples.size() - 1, at > 0 ? at - 1 : 0)];
}

std::vector<double> repeat(int count, const std::function<void()>& once) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    once();
    samples.push_back(ms_since(start));
  }
  return samples;
}

// ---- the generated library -----------------------------------------------------------------

struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

const std::vector<std::string> english_words = {
    "the", "budget", "review", "team", "we", "should", "plan", "next", "quarter", "customer", "release", "schedule",
    "meeting", "agree", "design", "cost", "risk", "update", "report", "question", "answer", "project", "deadline",
    "feature", "test", "server", "client", "price", "market", "sales", "hire", "office", "travel", "contract"};
const std::vector<std::string> chinese_words = {"我們", "預算", "會議", "客戶", "下週", "台中", "臺北", "通過", "审核",
                                                "项目", "时间", "问题", "讨论", "产品", "市场", "销售", "计划", "团队"};

std::string line_text(Random& random, int meeting, int line) {
  std::string text;
  bool chinese = line % 2 == 1;
  int words = 6 + static_cast<int>(random.next() % 10);
  for (int i = 0; i < words; ++i) {
    const auto& list = chinese ? chinese_words : english_words;
    if (!chinese && i) text += ' ';
    text += list[random.next() % list.size()];
  }
  // A word found in one segment of one meeting in a thousand: a search with a few hundred hits.
  if (line == 7) text += fmt::format(" marker{}", meeting % 1000);
  return text;
}

void generate(const fs::path& data_folder, int meetings, int segments) {
  auto app_folder = data_folder / "com.tovrinax.app";
  fs::create_directories(app_folder);
  auto database_path = app_folder / database::database_file_name;
  auto start = Clock::now();
  {
    auto manager = database::create_database_manager(database_path, app_folder / "none.db");
    auto connection = manager->pool()->acquire();
    // Generated as a library from before the index, which the benchmark then builds.
    connection->execute("UPDATE transcript_index_progress SET indexed_through = 0");
    connection->execute("UPDATE transcript_gram_progress SET indexed_through = 0");
    Random random{42};
    database::Transaction transaction(*connection);
    auto meeting = connection->prepare(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, ?, ?, ?, NULL)");
    auto segment = connection->prepare(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
        "speaker) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (int m = 0; m < meetings; ++m) {
      auto id = fmt::format("meeting-{:06}", m);
      auto day = fmt::format("20{:02}-{:02}-{:02}T{:02}:{:02}:00+00:00", 20 + m / 20000, 1 + m / 1700 % 12,
                             1 + m % 28, m % 24, m % 60);
      meeting.reset();
      meeting.bind_all(id, fmt::format("Meeting {}", m), day, day);
      meeting.run();
      for (int s = 0; s < segments; ++s) {
        double begin = s * 6.0;
        segment.reset();
        segment.bind_all(fmt::format("{}-{:03}", id, s), id, line_text(random, m, s),
                         fmt::format("{:02}:{:02}", s * 6 / 60, s * 6 % 60), begin, begin + 5.5, 5.5,
                         s % 3 == 0 ? "mic" : "system");
        segment.run();
      }
      if (m % 10000 == 9999) std::fprintf(stderr, "generated %d meetings\n", m + 1);
    }
    transaction.commit();
    connection->execute("DELETE FROM search_dirty");
  }
  std::printf("generated %d meetings x %d segments in %.1f s\n", meetings, segments, ms_since(start) / 1000);
}

// ---- the baseline: the same SQL through libsqlite3 -----------------------------------------

std::string search_sql(const std::string& word) {
  return "SELECT m.id, m.title, t.transcript, t.timestamp FROM meetings m JOIN transcripts t ON m.id = t.meeting_id "
         "WHERE (LOWER(t.transcript) LIKE '%" + word + "%' ESCAPE '\\') AND m.deleted_at IS NULL";
}

class Shell {
 public:
  explicit Shell(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  }
  ~Shell() { sqlite3_close(db_); }
  // Steps every row, reading every column as the shell prints it.
  double run(const std::string& sql) {
    auto start = Clock::now();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
      std::abort();
    }
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(statement); ++i)
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, i)) + (sqlite3_column_text(statement, i) ? 1 : 0);
    sqlite3_finalize(statement);
    return ms_since(start);
  }

  // The number of segments of meetings outside the trash that hold `word`.
  std::int64_t count_hits(const std::string& word) {
    sqlite3_stmt* statement = nullptr;
    auto sql = "SELECT count(*) FROM (" + search_sql(word) + ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
    sqlite3_step(statement);
    auto count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- the program -----------------------------------------------------------------------------

struct Program {
  pid_t pid = 0;
  std::optional<httplib::Client> client;
  int port = 0;
  std::string token;
  double start_ms = -1;
};

/** Starts the program on the library below `root` with `flags`, its standard output going nowhere. */
pid_t spawn_program(const char* path, const fs::path& root, std::vector<std::string> flags) {
  std::string data = "XDG_DATA_HOME=" + (root / "data").string();
  std::string run = "XDG_RUNTIME_DIR=" + (root / "run").string();
  std::string home = "HOME=" + root.string();
  char* env[] = {data.data(), run.data(), home.data(), nullptr};
  std::vector<char*> argv{const_cast<char*>(path)};
  for (auto& flag : flags) argv.push_back(flag.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, path, &actions, nullptr, argv.data(), env) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

Program start_program(const char* path, const fs::path& root) {
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  fs::remove(root / "run" / "com.tovrinax.app" / "bridge.json");
  Program program;
  auto start = Clock::now();
  program.pid = spawn_program(path, root, {"--headless"});
  auto bridge_file = root / "run" / "com.tovrinax.app" / "bridge.json";
  while (Clock::now() - start < std::chrono::seconds(60)) {
    std::ifstream in(bridge_file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!text.empty()) {
      auto info = parse_json(text);
      program.port = info["port"].get<int>();
      program.token = info["token"].get<std::string>();
      program.client.emplace("127.0.0.1", program.port);
      program.client->set_keep_alive(true);
      program.client->set_tcp_nodelay(true);
      program.client->set_read_timeout(600, 0);
      program.client->set_default_headers({{"Authorization", "Bearer " + info["token"].get<std::string>()}});
      auto answer = program.client->Post("/ipc/invoke", R"({"cmd":"plugin:app|version","args":{}})", "application/json");
      if (answer && answer->status == 200) {
        program.start_ms = ms_since(start);
        return program;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "the program did not answer\n");
  std::abort();
}

/** Starts the program a second time beside a running one and waits until it has handed over and exited. */
void start_again(const char* path, const fs::path& root) {
  int status = 0;
  waitpid(spawn_program(path, root, {"--headless", "--minimized"}), &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the second start did not exit with status 0\n");
    std::abort();
  }
}

void stop_program(Program& program) {
  program.client.reset();
  kill(program.pid, SIGTERM);
  waitpid(program.pid, nullptr, 0);
}

std::size_t call(Program& program, std::string_view command, const Json& args) {
  Json body{{"cmd", command}, {"args", args}};
  auto answer = program.client->Post("/ipc/invoke", write_json(body), "application/json");
  if (!answer || answer->status != 200) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(command.size()), command.data(),
                 answer ? answer->body.substr(0, 300).c_str() : "no answer");
    std::abort();
  }
  return answer->body.size();
}

// The same call for the answers of many megabytes, timed to the last byte at a client that only reads
// them, as the web view does: the HTTP library's own chunk decoding costs several times the
// program's work on such an answer and would be measured instead of the program. The answer's
// status and size are checked; its closing line must have arrived.
std::size_t receive_all(Program& program, std::string_view command, const Json& args) {
  auto body = write_json(Json{{"cmd", command}, {"args", args}});
  auto request = fmt::format(
      "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      program.port, program.token, body.size(), body);
  int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(program.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket_fd < 0 || ::connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(socket_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    std::fprintf(stderr, "%.*s: could not send\n", static_cast<int>(command.size()), command.data());
    std::abort();
  }
  std::string head;
  std::string tail;  // the last bytes, to see the closing chunk
  std::size_t total = 0;
  std::vector<char> buffer(1 << 20);
  for (ssize_t got; (got = ::recv(socket_fd, buffer.data(), buffer.size(), 0)) > 0;) {
    if (head.size() < 64) head.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(got), 64));
    total += static_cast<std::size_t>(got);
    tail.append(buffer.data(), static_cast<std::size_t>(got));
    if (tail.size() > 16) tail.erase(0, tail.size() - 16);
  }
  ::close(socket_fd);
  if (!head.starts_with("HTTP/1.1 200") || !tail.ends_with("0\r\n\r\n")) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(command.size()), command.data(), head.c_str());
    std::abort();
  }
  return total;
}

struct ProcessFigures {
  double rss_mb = 0;
  double peak_rss_mb = 0;
  int threads = 0;
};

ProcessFigures figures_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  ProcessFigures figures;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) figures.rss_mb = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("VmHWM:")) figures.peak_rss_mb = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("Threads:")) figures.threads = std::stoi(line.substr(8));
  }
  return figures;
}

std::string versus_shell(double ours, double shell) {
  return fmt::format("{:.2f} ms, shell {:.2f} ms = {:.2f}x", ours, shell, ours / shell);
}

// Pairs taken in turns: both sides' medians, and the median of the pairs' ratios with their spread.
std::string in_turns(const std::vector<double>& ours, const std::vector<double>& shell) {
  const auto ratios = bench::pair_ratios(ours, shell);
  return fmt::format("{:.2f} ms, shell {:.2f} ms = {:.2f}x ({})", median(ours), median(shell), bench::median(ratios),
                     bench::pairs_spread(ratios));
}

std::string milliseconds(double ours) { return fmt::format("{:.2f} ms", ours); }

// 200 words of a dictionary that the library does not hold, spelled as users type them: lower
// case, capitalised, in capitals and once more (ß as ss, or mixed case), so the search folds case
// fully on every one.
std::vector<std::string> dictionary_words() {
  const std::vector<std::string> stems = {
      "harbour", "lantern", "orchard", "violet", "glacier", "meadow", "saddle", "thunder", "ember", "falcon",
      "quiver", "nimble", "riddle", "pebble", "walnut", "canyon", "velvet", "marble", "tundra", "zephyr",
      "kayak", "lemon", "rocket", "saffron", "tulip", "wizard", "yonder", "jigsaw", "hazel", "ivory",
      "straße", "für", "größe", "über", "mädchen", "schön", "fußball", "weiß", "heißen", "grüßen",
      "σοφία", "λόγος", "θάλασσα", "ήλιος", "φίλος", "élève", "garçon", "façade", "ışık", "ılık"};
  auto map_ascii = [](std::string word, auto change) {
    for (std::size_t i = 0; i < word.size(); ++i)
      if (static_cast<unsigned char>(word[i]) < 0x80) word[i] = change(word[i], i);
    return word;
  };
  auto capitals = [](const std::string& word) {
    // The capitals of the letters outside ASCII that the stems hold, beside ASCII's.
    static const std::vector<std::pair<std::string, std::string>> upper = {
        {"ß", "SS"}, {"ü", "Ü"}, {"ö", "Ö"}, {"ä", "Ä"}, {"é", "É"}, {"è", "È"}, {"ç", "Ç"}, {"ı", "I"},
        {"ş", "Ş"}, {"σ", "Σ"}, {"ς", "Σ"}, {"ο", "Ο"}, {"φ", "Φ"}, {"ί", "Ί"}, {"α", "Α"}, {"λ", "Λ"},
        {"ό", "Ό"}, {"γ", "Γ"}, {"θ", "Θ"}, {"ά", "Ά"}, {"ή", "Ή"}, {"ι", "Ι"}};
    std::string out;
    for (std::size_t i = 0; i < word.size();) {
      bool mapped = false;
      for (const auto& [from, to] : upper)
        if (word.compare(i, from.size(), from) == 0) {
          out += to;
          i += from.size();
          mapped = true;
          break;
        }
      if (mapped) continue;
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
      ++i;
    }
    return out;
  };
  std::vector<std::string> words;
  for (const auto& stem : stems) {
    words.push_back(stem);
    words.push_back(map_ascii(stem, [](char c, std::size_t i) { return i == 0 ? static_cast<char>(std::toupper(c)) : c; }));
    words.push_back(capitals(stem));
    if (auto at = stem.find("ß"); at != std::string::npos)
      words.push_back(stem.substr(0, at) + "ss" + stem.substr(at + 2));
    else
      words.push_back(map_ascii(stem, [](char c, std::size_t i) { return i % 2 ? static_cast<char>(std::toupper(c)) : c; }));
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: library_bench PATH_TO_TOVRINAX [MEETINGS [SEGMENTS]]\n");
    return 2;
  }
  const char* program_path = argv[1];
  int meetings = argc > 2 ? std::atoi(argv[2]) : 100'000;
  int segments = argc > 3 ? std::atoi(argv[3]) : 100;
  const char* kept = std::getenv("BENCH_LIBRARY");
  fs::path root = kept ? fs::path(kept) : fs::temp_directory_path() / fmt::format("tovrinax-library-bench-{}", ::getpid());
  auto database_path = root / "data" / "com.tovrinax.app" / database::database_file_name;
  if (!fs::exists(database_path)) generate(root / "data", meetings, segments);

  {
    auto start = Clock::now();
    auto manager = database::create_database_manager(database_path, root / "none.db");
    manager->cleanup_database();  // stops its own background build: this one is timed here
    auto pool = database::ConnectionPool::create({.path = database_path});
    auto indexed = database::build_transcript_index(*pool, {});
    if (indexed > 0) std::printf("search indexes built (%lld segment entries) in %.1f s\n",
                                 static_cast<long long>(indexed), ms_since(start) / 1000);
    // The meetings' end times the program builds once for a library from before them.
    bool stored = false;
    {
      auto connection = pool->acquire();
      stored = database::meeting_ends_stored(*connection);
    }
    if (!stored) {
      start = Clock::now();
      database::prepare_meeting_durations(*pool);
      std::printf("meeting end times stored in %.1f s\n", ms_since(start) / 1000);
    }
    // Every run starts from the library as generated: the end of the last run re-timed a segment
    // of every meeting, which leaves the kept end times to be read again and queues every meeting
    // for the ranked search (not this bench's index; the generator leaves its queue empty). Left
    // so, the next run's starts and searches would share the processor with a catch-up of all
    // 100,000 meetings.
    start = Clock::now();
    bool kept_ends_built = false;
    {
      auto connection = pool->acquire();
      kept_ends_built = !database::meeting_ends_kept(*connection);
    }
    if (kept_ends_built) database::build_kept_meeting_ends(*pool, {});
    std::int64_t unqueued = 0;
    {
      auto connection = pool->acquire();
      unqueued = connection->execute("DELETE FROM search_dirty");
    }
    if (kept_ends_built || unqueued > 0)
      std::printf("library settled after the last run's changes (kept end times %s, %lld meetings off the search queue) in %.1f s\n",
                  kept_ends_built ? "read again" : "complete", static_cast<long long>(unqueued), ms_since(start) / 1000);
    pool->close();
  }

  Shell shell(database_path);
  const std::string absent = "quizzically";
  const std::string absent_chinese = "蘋果";  // two characters, found nowhere: the short-word index
  const std::string absent_character = "蘋";
  const std::string huge = "預算";  // in about one Chinese line in three: millions of hits
  const std::string list_sql =
      "SELECT id, title, created_at, share_level, synced_at, server_meeting_id, share_issue FROM meetings "
      "WHERE deleted_at IS NULL ORDER BY created_at DESC";
  const std::string durations_sql =
      "SELECT meeting_id, MAX(COALESCE(audio_end_time, audio_start_time + duration)) AS end_time FROM transcripts "
      "GROUP BY meeting_id";
  const std::string sample_meeting = fmt::format("meeting-{:06}", meetings / 2);
  const std::string meeting_sql = "SELECT id, title, created_at, updated_at, folder_path FROM meetings WHERE id = '" +
                                  sample_meeting + "'; SELECT id, transcript, timestamp, audio_start_time, "
                                  "audio_end_time, duration, speaker, speaker_conf FROM transcripts WHERE meeting_id = '" +
                                  sample_meeting + "' ORDER BY audio_start_time, rowid";
  const std::string page_sql =
      "SELECT id, transcript, timestamp, audio_start_time, audio_end_time, duration, speaker, speaker_conf FROM "
      "transcripts WHERE meeting_id = '" + sample_meeting + "' ORDER BY audio_start_time ASC, rowid ASC LIMIT 50 OFFSET 0";

  std::vector<double> starts;
  for (int i = 0; i < 7; ++i) {
    auto program = start_program(program_path, root);
    starts.push_back(program.start_ms);
    stop_program(program);
  }
  auto program = start_program(program_path, root);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto idle = figures_of(program.pid);
  auto second_starts = repeat(7, [&] { start_again(program_path, root); });

  auto search = repeat(20, [&] { call(program, "api_search_transcripts", Json{{"query", absent}}); });
  auto search_chinese = repeat(20, [&] { call(program, "api_search_transcripts", Json{{"query", absent_chinese}}); });
  auto search_character = repeat(20, [&] { call(program, "api_search_transcripts", Json{{"query", absent_character}}); });
  std::vector<double> dictionary;
  for (const auto& word : dictionary_words())
    dictionary.push_back(repeat(1, [&] { call(program, "api_search_transcripts", Json{{"query", word}}); })[0]);
  // The program's list and the shell's query take turns, the first of each pair alternating, so a
  // change of the machine's load meets both and the median of the pairs' ratios is judged; then
  // the same beside a load of the bench's own.
  auto list_pairs = [&](std::vector<double>& ours, std::vector<double>& shells) {
    bench::take_turns(5, [&](int, bool program_side) {
      if (program_side) ours.push_back(repeat(1, [&] { receive_all(program, "api_get_meetings", Json::object()); })[0]);
      else shells.push_back(repeat(1, [&] { shell.run(list_sql); })[0]);
      return true;
    });
  };
  std::vector<double> list, list_shell_times;
  list_pairs(list, list_shell_times);
  std::vector<double> list_busy, list_shell_busy;
  std::size_t spinners = 0;
  {
    // A load of the bench's own making: one spinning thread per processor the bench may use, so
    // every thread of the program and of the shell's query shares its processor with one of them.
    bench::Spinners busy(1);
    spinners = static_cast<std::size_t>(busy.threads());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    list_pairs(list_busy, list_shell_busy);
  }
  auto first_durations = repeat(1, [&] { call(program, "meeting_durations", Json::object()); });
  std::vector<double> durations, durations_shell_times;
  bench::take_turns(5, [&](int, bool program_side) {
    if (program_side) durations.push_back(repeat(1, [&] { call(program, "meeting_durations", Json::object()); })[0]);
    else durations_shell_times.push_back(repeat(1, [&] { shell.run(durations_sql); })[0]);
    return true;
  });
  const double durations_shell = median(durations_shell_times);
  auto meeting = repeat(50, [&] { call(program, "api_get_meeting", Json{{"meetingId", sample_meeting}}); });
  auto page = repeat(50, [&] {
    call(program, "api_get_meeting_transcripts", Json{{"meetingId", sample_meeting}, {"limit", 50}, {"offset", 0}});
  });
  auto meeting_shell = median(repeat(50, [&] {
    auto split = meeting_sql.find("; ");
    shell.run(meeting_sql.substr(0, split));
    shell.run(meeting_sql.substr(split + 2));
  }));
  auto page_shell = median(repeat(50, [&] { shell.run(page_sql); }));

  // Searches that find something: a few hundred hits each, and the common words of the library.
  const std::vector<std::string> queries = {"marker17", "budget review", "預算會議", "marker404", absent, "台中",
                                            "customer release", "marker999"};
  for (int i = 0; i < 40; ++i) call(program, "api_search_transcripts", Json{{"query", queries[i % queries.size()]}});
  auto after_40 = figures_of(program.pid);
  for (int i = 40; i < 200; ++i) {
    call(program, "api_search_transcripts", Json{{"query", queries[i % queries.size()]}});
    if (i % 8 == 0) call(program, "api_get_meetings", Json::object());
  }
  for (int i = 0; i < 20 - 20 / 8; ++i) call(program, "api_get_meetings", Json::object());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto after_200 = figures_of(program.pid);

  // Searches with large answers: the word of the two whose hits come nearest 200,000 lines, 20 times.
  std::string large;
  std::int64_t large_hits = 0;
  for (const std::string word : {"預算", "預算會議"}) {
    auto hits = shell.count_hits(word);
    if (large.empty() || std::llabs(hits - 200'000) < std::llabs(large_hits - 200'000)) {
      large = word;
      large_hits = hits;
    }
  }
  for (int i = 0; i < 20; ++i) call(program, "api_search_transcripts", Json{{"query", large}});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto after_large = figures_of(program.pid);

  // Last: a search with millions of hits beside the shell's, three pairs taken in turns, and how
  // far the program's memory rises above where it stood before its first (the kernel's peak is
  // reset first).
  std::size_t huge_bytes = 0;
  ProcessFigures before_huge, huge_figures;
  std::vector<double> huge_times, huge_shell_times;
  bench::take_turns(3, [&](int pair, bool program_side) {
    if (!program_side) {
      huge_shell_times.push_back(shell.run(search_sql(huge)));
      return true;
    }
    if (pair == 0) {
      before_huge = figures_of(program.pid);
      std::ofstream(fmt::format("/proc/{}/clear_refs", program.pid)) << "5";
    }
    huge_times.push_back(
        repeat(1, [&] { huge_bytes = receive_all(program, "api_search_transcripts", Json{{"query", huge}}); })[0]);
    if (pair == 0) huge_figures = figures_of(program.pid);
    return true;
  });
  double huge_rise_mb = huge_figures.peak_rss_mb - before_huge.rss_mb;
  stop_program(program);

  // Every meeting changed while the program was away (a segment of each re-timed, as another
  // program or a restored backup would): the first durations of the next start.
  {
    auto start = Clock::now();
    auto connection = database::Connection::open(database_path, {});
    connection.execute(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
        "UPDATE transcripts SET audio_end_time = audio_end_time + 0.25 "
        "WHERE id IN (SELECT printf('meeting-%06d-%03d', i, {}) FROM n)",
        meetings, segments - 1));
    std::printf("%d meetings changed in %.1f s\n", meetings, ms_since(start) / 1000);
  }
  double changed_durations = 0;
  {
    auto again = start_program(program_path, root);
    changed_durations = repeat(1, [&] { call(again, "meeting_durations", Json::object()); })[0];
    stop_program(again);
  }

  std::printf("\nlibrary: %d meetings x %d segments\n", meetings, segments);
  bench::Goals goals;
  auto sorted = starts;
  std::sort(sorted.begin(), sorted.end());
  goals.judge("start to first answer, headless",
              fmt::format("{:.1f} ms median (min {:.1f}, max {:.1f})", median(starts), sorted.front(), sorted.back()),
              "<= 25 ms median", median(starts) <= 25);
  goals.judge("idle after start", fmt::format("{:.1f} MB, {} threads", idle.rss_mb, idle.threads),
              "<= 45 MB, <= 32 threads", idle.rss_mb <= 45 && idle.threads <= 32);
  goals.judge("second start handing over, to its exit", fmt::format("{:.1f} ms median", median(second_starts)),
              "< 2000 ms", median(second_starts) < 2000);
  goals.judge("search, an absent word (p50)", milliseconds(median(search)), "p50 <= 10 ms", median(search) <= 10);
  goals.judge(fmt::format("search, {} dictionary words in four spellings (p95)", dictionary.size()).c_str(),
              fmt::format("p50 {:.2f} ms, p95 {:.2f} ms", percentile(dictionary, 0.5), percentile(dictionary, 0.95)),
              "p95 <= 10 ms", percentile(dictionary, 0.95) <= 10);
  goals.judge("search, an absent two-character word (p50)", milliseconds(median(search_chinese)), "p50 <= 50 ms",
              median(search_chinese) <= 50);
  goals.judge("search, an absent character (p50)", milliseconds(median(search_character)), "p50 <= 50 ms",
              median(search_character) <= 50);
  goals.show("  the scan they replace (same LIKE SQL)", milliseconds(shell.run(search_sql(absent_chinese))));
  goals.judge("api_get_meetings, every meeting", in_turns(list, list_shell_times), "<= 1.2x the shell, median of pairs",
              bench::median(bench::pair_ratios(list, list_shell_times)) <= 1.2);
  goals.judge(fmt::format("api_get_meetings beside {} spinning threads", spinners).c_str(),
              in_turns(list_busy, list_shell_busy), "<= 1.2x the shell, median of pairs",
              bench::median(bench::pair_ratios(list_busy, list_shell_busy)) <= 1.2);
  goals.judge("meeting_durations, first call after a start", versus_shell(first_durations[0], durations_shell),
              "< 1 s", first_durations[0] < 1000);
  goals.judge(fmt::format("meeting_durations, first call after {} meetings changed", meetings).c_str(),
              milliseconds(changed_durations), "< 1 s", changed_durations < 1000);
  goals.judge("meeting_durations", in_turns(durations, durations_shell_times),
              "<= 1.2x the shell, median of pairs, and < 1 s",
              bench::median(bench::pair_ratios(durations, durations_shell_times)) <= 1.2 && median(durations) < 1000);
  goals.judge("api_get_meeting", versus_shell(median(meeting), meeting_shell), "<= 1 ms", median(meeting) <= 1);
  goals.judge("api_get_meeting_transcripts, a page of 50", versus_shell(median(page), page_shell), "<= 1 ms",
              median(page) <= 1);
  goals.judge("after 40 searches", fmt::format("{:.1f} MB, {} threads", after_40.rss_mb, after_40.threads),
              "<= 150 MB", after_40.rss_mb <= 150);
  goals.judge("after 200 searches and 20 meeting lists",
              fmt::format("{:.1f} MB, {} threads", after_200.rss_mb, after_200.threads), "<= 150 MB",
              after_200.rss_mb <= 150);
  goals.judge(fmt::format("after 20 searches of {} hits each", large_hits).c_str(),
              fmt::format("{:.1f} MB, {} threads", after_large.rss_mb, after_large.threads), "<= 150 MB",
              after_large.rss_mb <= 150);
  double answer_mb = static_cast<double>(huge_bytes) / (1024 * 1024);
  goals.judge("search with millions of hits (" "預算" "), time", in_turns(huge_times, huge_shell_times),
              "<= 1.5x the shell, median of pairs", bench::median(bench::pair_ratios(huge_times, huge_shell_times)) <= 1.5);
  goals.judge("  its memory beside the answer's size",
              fmt::format("rise {:.0f} MB (peak {:.0f} MB from {:.0f} MB), answer {:.0f} MB", huge_rise_mb,
                          huge_figures.peak_rss_mb, before_huge.rss_mb, answer_mb),
              "rise <= 2x the answer", huge_rise_mb <= 2 * answer_mb);
  if (!kept) fs::remove_all(root);
  return goals.exit_status();
}

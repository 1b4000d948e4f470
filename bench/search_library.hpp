// The generated library of the search benchmarks: English-like and Chinese lines of a vocabulary
// in which a few words are in most chunks and most in few, with a summary per meeting, stored as
// the program stores it (its migrations, its tables), and where it is kept between runs.
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace bench {

namespace db = tovrinax::database;

// The seed of the vocabulary and of the lines drawn from it: a Vocabulary made from a generator of
// this seed holds the library's words.
inline constexpr unsigned library_seed = 46;

// Words of two to four syllables and Chinese characters, each with a weight that falls with its
// rank (Zipf's law), drawn by a fixed seed.
class Vocabulary {
 public:
  explicit Vocabulary(std::mt19937& random) {
    static const char* syllables[] = {"ka", "lo", "mi", "ter", "an", "sel", "vo", "ri", "du", "pen", "ca", "mon",
                                      "tra", "vel", "is", "or", "gen", "pla", "qua", "zu", "re", "sto", "bi", "nex"};
    std::vector<std::string> seen;
    while (words_.size() < 30000) {
      std::string word;
      for (int n = 2 + static_cast<int>(random() % 3); n > 0; --n) word += syllables[random() % 24];
      if (std::find(seen.begin(), seen.end(), word) != seen.end()) continue;
      seen.push_back(word);
      words_.push_back(std::move(word));
      if (seen.size() > 64) seen.erase(seen.begin());  // a later duplicate only shifts a weight a little
    }
    for (int k = 0; k < 2500; ++k) {
      std::string character;
      char32_t c = 0x4E00 + static_cast<char32_t>(k) * 7;
      character += static_cast<char>(0xE0 | (c >> 12));
      character += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      character += static_cast<char>(0x80 | (c & 0x3F));
      characters_.push_back(std::move(character));
    }
    word_weights_ = cumulative(words_.size(), 2.7);
    character_weights_ = cumulative(characters_.size(), 1.0);
  }

  const std::string& word(std::mt19937& random) const { return words_[pick(word_weights_, random)]; }
  // The word of this rank, 0 the most frequent.
  const std::string& ranked(std::size_t rank) const { return words_.at(rank); }
  const std::string& character(std::mt19937& random) const { return characters_[pick(character_weights_, random)]; }
  std::string sentence(std::mt19937& random, int words) const {
    std::string text;
    for (int w = 0; w < words; ++w) text += (w ? " " : "") + word(random);
    return text;
  }
  std::string chinese(std::mt19937& random, int characters) const {
    std::string text;
    for (int c = 0; c < characters; ++c) text += character(random);
    return text;
  }

 private:
  static std::vector<double> cumulative(std::size_t n, double shift) {
    std::vector<double> out(n);
    double sum = 0;
    for (std::size_t r = 0; r < n; ++r) out[r] = sum += 1.0 / (static_cast<double>(r) + 1 + shift);
    for (auto& value : out) value /= sum;
    return out;
  }
  static std::size_t pick(const std::vector<double>& weights, std::mt19937& random) {
    double u = std::uniform_real_distribution<double>(0, 1)(random);
    auto at = std::lower_bound(weights.begin(), weights.end(), u);
    return std::min<std::size_t>(static_cast<std::size_t>(at - weights.begin()), weights.size() - 1);
  }

  std::vector<std::string> words_;
  std::vector<std::string> characters_;
  std::vector<double> word_weights_;
  std::vector<double> character_weights_;
};

// MEETINGS meetings of SEGMENTS transcript lines each (three of four English-like, one Chinese; a
// pause after every fifteenth, so a chunk ends there) and a summary, spread over six years, the
// same every run.
inline void generate_search_library(db::ConnectionPool& pool, int meetings, int segments) {
  std::mt19937 random(library_seed);
  Vocabulary vocabulary(random);
  auto connection = pool.acquire();
  for (int first = 0; first < meetings; first += 1000) {
    db::Transaction transaction(*connection);
    auto meeting = connection->prepare("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)");
    auto segment = connection->prepare(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    auto summary = connection->prepare(
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (?, 'completed', ?, ?, ?)");
    for (int m = first; m < std::min(meetings, first + 1000); ++m) {
      auto id = fmt::format("meeting-{:06}", m);
      // Oldest first, spread over six years.
      std::chrono::year_month_day day{std::chrono::sys_days(std::chrono::year(2020) / 1 / 1) +
                                      std::chrono::days(static_cast<long long>(m) * 2190 / std::max(meetings, 1))};
      auto stamp = fmt::format("{:04}-{:02}-{:02}T10:00:00+00:00", static_cast<int>(day.year()),
                               static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
      meeting.reset();
      meeting.bind_all(id, "Weekly " + vocabulary.sentence(random, 2), stamp, stamp);
      meeting.run();
      double at = 0;
      for (int s = 0; s < segments; ++s) {
        auto text = s % 4 == 3 ? vocabulary.chinese(random, 10 + static_cast<int>(random() % 16))
                               : vocabulary.sentence(random, 6 + static_cast<int>(random() % 9));
        if (s % 15 == 14) at += 25;  // a pause: the next line starts a chunk
        segment.reset();
        segment.bind_all(fmt::format("{}-{:03}", id, s), id, text, "00:00", at, at + 5.5);
        segment.run();
        at += 6;
      }
      summary.reset();
      summary.bind_all(id, stamp, stamp,
                       fmt::format(R"({{"markdown":"{}\n\n{}"}})", vocabulary.sentence(random, 40), vocabulary.sentence(random, 30)));
      summary.run();
    }
    transaction.commit();
    std::fprintf(stderr, "generated %d meetings\r", std::min(meetings, first + 1000));
  }
  std::fprintf(stderr, "\n");
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The processors this process may run on.
inline std::size_t processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return 1;
}

// The file of a library of this size in `folder`, and the mark beside it that says it was
// generated and indexed to the end (a run killed on the way leaves none).
inline std::filesystem::path search_library_file(const std::filesystem::path& folder, int meetings, int segments) {
  return folder / fmt::format("meeting-search-{}x{}.sqlite", meetings, segments);
}
inline std::filesystem::path ready_mark_of(const std::filesystem::path& file) { return file.string() + ".ready"; }

}  // namespace bench

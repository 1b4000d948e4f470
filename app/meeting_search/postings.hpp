// A term's posting list as the ranked search's pruning reads it: every chunk that holds the term
// (in id order) with a bound on the term's impact there, in blocks of 128 with a directory that
// lets a reader skip to a chunk and tells each block's largest bound. Made from the index by the
// term lists' maker for the terms many chunks hold; stored as one blob per term.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::meeting_search {

// The impact of a term in a chunk lies within [0, k1 + 1); a byte stands for the impact rounded
// up to the next of 255 steps, so the bound it gives is never below the impact it was made from.
inline constexpr double impact_ceiling = 2.2;
std::uint8_t impact_step(double impact);
double step_impact(std::uint8_t step);

// Writes postings appended in id order, each with its impact.
class PostingWriter {
 public:
  void add(std::int64_t chunk_id, double impact);
  // The blob; the writer is then empty again.
  std::string finish();
  std::size_t size() const { return count_; }

 private:
  void close_block();
  std::vector<std::int64_t> ids_;
  std::vector<std::uint8_t> steps_;
  std::string directory_, data_;
  std::int64_t last_block_first_ = 0;
  std::size_t previous_offset_ = 0;
  std::size_t count_ = 0, blocks_ = 0;
  std::uint8_t largest_ = 0;
};

// Reads a blob made by PostingWriter; the blob must outlive the reader.
class PostingReader {
 public:
  // Fails (none) on a blob that does not read as a posting list.
  static std::optional<PostingReader> open(std::string_view blob);

  std::size_t size() const { return count_; }
  std::uint8_t largest_step() const { return largest_; }

  // The current posting, once at() is true; `next` moves to the following one, `seek` to the first
  // posting with an id at or above `chunk_id` (never backwards).
  bool at() const { return block_ < blocks_.size(); }
  std::int64_t id() const { return ids_[position_]; }
  std::uint8_t step() const { return steps_[position_]; }
  void next();
  void seek(std::int64_t chunk_id);
  // Moves to the first posting from the current one on whose step is at least `step`, passing
  // over whole blocks whose largest step is below it.
  void pass_below(std::uint8_t step);

 private:
  struct Block {
    std::int64_t first;
    std::size_t offset;
    std::uint8_t largest;
  };
  PostingReader() = default;
  void load(std::size_t block);

  std::string_view data_;
  std::vector<Block> blocks_;
  std::size_t count_ = 0;
  std::uint8_t largest_ = 0;
  std::size_t block_ = 0;
  std::size_t position_ = 0;
  std::size_t loaded_ = static_cast<std::size_t>(-1);
  std::array<std::int64_t, 128> ids_{};
  std::array<std::uint8_t, 128> steps_{};
  std::size_t block_length_ = 0;
};

}  // namespace tovrinax::meeting_search

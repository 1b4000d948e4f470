/*
 * Packs a term's postings into a compact blob and walks such a blob in id order without decoding
 * the blocks it can skip. The writer buffers ids and steps until a block is full, then sends the
 * block's description to one string and its gaps and steps to another; finishing joins them behind
 * the header. Opening a blob decodes the directory only. The reader then holds one decoded block
 * at a time, and stepping, seeking and passing over weak postings all change blocks through the
 * same load.
 */
#include "meeting_search/postings.hpp"

#include <algorithm>
#include <cmath>

namespace tovrinax::meeting_search {
namespace {

// Blob layout: count, block count (varints) and the largest step (a byte); per block its first id
// (less the block before's), its data's offset (less the block before's), both varints, and its
// largest step; then per block the id gaps after its first id (varints) and one step per posting.
constexpr std::size_t block_size = 128;

// Seven bits a byte, lowest first, the high bit set on all but the last: 300 becomes 0xAC 0x02.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Moves `at` past what it read; none when the bytes run out or ten bytes bring no final one.
std::optional<std::uint64_t> get_varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
    auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace

// Rounds up so that pruning by the step cannot lose a chunk: 1.5 gives 173.86, so step 174, which
// reads back as about 1.501. The negated test also sends NaN to 0.
std::uint8_t impact_step(double impact) {
  if (!(impact > 0)) return 0;
  const double steps = std::ceil(impact / impact_ceiling * 255.0);
  return static_cast<std::uint8_t>(std::clamp(steps, 1.0, 255.0));
}

double step_impact(std::uint8_t step) { return step == 255 ? impact_ceiling : impact_ceiling * step / 255.0; }

void PostingWriter::add(std::int64_t chunk_id, double impact) {
  ids_.push_back(chunk_id);
  steps_.push_back(impact_step(impact));
  ++count_;
  if (ids_.size() == block_size) close_block();
}

void PostingWriter::close_block() {
  // Finishing calls this even when the last block has just been closed or nothing was added.
  if (ids_.empty()) return;
  const std::size_t offset = data_.size();
  put_varint(directory_, static_cast<std::uint64_t>(ids_.front() - last_block_first_));
  put_varint(directory_, offset - previous_offset_);
  directory_ += static_cast<char>(*std::max_element(steps_.begin(), steps_.end()));
  for (std::size_t i = 1; i < ids_.size(); ++i) put_varint(data_, static_cast<std::uint64_t>(ids_[i] - ids_[i - 1]));
  data_.append(reinterpret_cast<const char*>(steps_.data()), steps_.size());
  largest_ = std::max(largest_, *std::max_element(steps_.begin(), steps_.end()));
  last_block_first_ = ids_.front();
  previous_offset_ = offset;
  ++blocks_;
  ids_.clear();
  steps_.clear();
}

std::string PostingWriter::finish() {
  close_block();
  std::string blob;
  put_varint(blob, count_);
  put_varint(blob, blocks_);
  blob += static_cast<char>(largest_);
  blob += directory_;
  blob += data_;
  *this = PostingWriter();
  return blob;
}

std::optional<PostingReader> PostingReader::open(std::string_view blob) {
  PostingReader reader;
  std::size_t at = 0;
  auto count = get_varint(blob, at);
  auto blocks = get_varint(blob, at);
  if (!count || !blocks || at >= blob.size()) return std::nullopt;
  // The block count must follow from the posting count: 300 postings need (300 + 127) / 128 = 3
  // blocks.
  if (*blocks != (*count + block_size - 1) / block_size) return std::nullopt;
  reader.count_ = static_cast<std::size_t>(*count);
  reader.largest_ = static_cast<std::uint8_t>(blob[at++]);
  if (*blocks > blob.size()) return std::nullopt;  // each block takes at least a byte of the directory
  reader.blocks_.reserve(static_cast<std::size_t>(*blocks));
  std::int64_t first = 0;
  std::size_t offset = 0;
  for (std::uint64_t b = 0; b < *blocks; ++b) {
    auto first_gap = get_varint(blob, at);
    auto offset_gap = get_varint(blob, at);
    if (!first_gap || !offset_gap || at >= blob.size()) return std::nullopt;
    first += static_cast<std::int64_t>(*first_gap);
    offset += static_cast<std::size_t>(*offset_gap);
    reader.blocks_.push_back({first, offset, static_cast<std::uint8_t>(blob[at++])});
  }
  // Block offsets count from the end of the directory, where `at` now stands.
  reader.data_ = blob.substr(at);
  for (const auto& block : reader.blocks_)
    if (block.offset > reader.data_.size()) return std::nullopt;
  if (!reader.blocks_.empty()) reader.load(0);
  return reader;
}

void PostingReader::load(std::size_t block) {
  block_ = block;
  position_ = 0;
  // A block past the last leaves `at()` false, which is how the walk ends.
  if (block >= blocks_.size() || loaded_ == block) return;
  // The last block holds the remainder: 300 - 2 * 128 = 44.
  const std::size_t length = block + 1 < blocks_.size() ? block_size : count_ - block * block_size;
  std::size_t at = blocks_[block].offset;
  ids_[0] = blocks_[block].first;
  for (std::size_t i = 1; i < length; ++i) {
    auto gap = get_varint(data_, at);
    ids_[i] = ids_[i - 1] + static_cast<std::int64_t>(gap.value_or(0));
  }
  // The steps start where the gaps ended. A missing one reads as 255, the highest bound, so that
  // it never causes a posting to be passed over.
  for (std::size_t i = 0; i < length; ++i)
    steps_[i] = at + i < data_.size() ? static_cast<std::uint8_t>(data_[at + i]) : std::uint8_t{255};
  block_length_ = length;
  loaded_ = block;
}

void PostingReader::next() {
  if (!at()) return;
  if (++position_ < block_length_) return;
  load(block_ + 1);
}

void PostingReader::seek(std::int64_t chunk_id) {
  if (!at() || id() >= chunk_id) return;
  // The last block whose first id is at or below the target, from the current one on.
  if (block_ + 1 < blocks_.size() && blocks_[block_ + 1].first <= chunk_id) {
    // Finds the first block starting above the target and takes the one before it; the blocks
    // between are never decoded. With first ids 0, 400 and 900, a target of 500 loads the second.
    auto after = std::upper_bound(blocks_.begin() + static_cast<std::ptrdiff_t>(block_ + 1), blocks_.end(), chunk_id,
                                  [](std::int64_t id, const Block& block) { return id < block.first; });
    load(static_cast<std::size_t>(after - blocks_.begin()) - 1);
  }
  while (at() && id() < chunk_id) next();
}

void PostingReader::pass_below(std::uint8_t step) {
  while (at()) {
    if (blocks_[block_].largest < step) {
      auto block = block_ + 1;
      while (block < blocks_.size() && blocks_[block].largest < step) ++block;
      load(block);
      continue;
    }
    while (position_ < block_length_ && steps_[position_] < step) ++position_;
    // The block's largest step may lie behind the current position, so the rest of the block can
    // still hold none that reaches `step`.
    if (position_ < block_length_) return;
    load(block_ + 1);
  }
}


}  // namespace tovrinax::meeting_search

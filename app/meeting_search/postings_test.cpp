#include "meeting_search/postings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovrinax::meeting_search {
namespace {

struct Posting {
  std::int64_t id;
  std::uint8_t step;
};

// Every posting of the list, read one by one.
std::vector<Posting> read_all(std::string_view blob) {
  std::vector<Posting> all;
  for (auto reader = *PostingReader::open(blob); reader.at(); reader.next()) all.push_back({reader.id(), reader.step()});
  return all;
}

// The postings from `from` on whose step reaches `step`, as reading one by one finds them.
std::vector<std::int64_t> reaching(const std::vector<Posting>& all, std::int64_t from, std::uint8_t step) {
  std::vector<std::int64_t> ids;
  for (const auto& posting : all)
    if (posting.id >= from && posting.step >= step) ids.push_back(posting.id);
  return ids;
}

// Passing over the weak postings of a list of several blocks finds the same postings as reading
// each: from the start or after a seek, with strong postings first and last in a block, alone in
// a block, in a run across a block's end, and none at all at the highest steps.
TEST(PostingList, passes_over_weak_postings_as_reading_each_would) {
  PostingWriter writer;
  for (int i = 0; i < 700; ++i) {
    double impact = 0.1;
    if (i == 0 || i == 127 || i == 128 || i == 300 || (i >= 505 && i <= 520) || i == 699) impact = 1.5 + (i % 7) * 0.05;
    if (i % 50 == 17) impact = 0.8;
    writer.add(3 * i + i % 3, impact);  // ids rising by 1 to 3
  }
  const auto blob = writer.finish();
  const auto all = read_all(blob);
  ASSERT_EQ(all.size(), 700u);
  std::uint8_t top = 0;
  for (const auto& posting : all) top = std::max(top, posting.step);

  for (std::uint8_t step : {std::uint8_t{0}, all[1].step, all[17].step, all[0].step, top, std::uint8_t(top + 1)}) {
    for (std::int64_t from : {std::int64_t{0}, all[1].id, all[129].id, all[400].id, all[519].id, all[699].id + 1}) {
      auto reader = *PostingReader::open(blob);
      reader.seek(from);
      std::vector<std::int64_t> found;
      for (reader.pass_below(step); reader.at(); reader.next(), reader.pass_below(step)) {
        EXPECT_GE(reader.step(), step);
        found.push_back(reader.id());
      }
      EXPECT_EQ(found, reaching(all, from, step)) << "step " << int(step) << " from " << from;
    }
  }
}

}  // namespace
}  // namespace tovrinax::meeting_search

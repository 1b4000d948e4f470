/*
 * Tests the reading of chunk lists from JSON text: the object and the array form must give equal
 * chunks, and a bad element must throw with the exact text that callers see.
 */
#include "whisper_engine/audio_chunk.hpp"

#include <gtest/gtest.h>

namespace tovrinax::audio {
namespace {

// Turns the thrown error into a string, so that a table of cases can compare it; an accepted list
// gives an empty one, which no case expects.
std::string read_error(std::string_view text) {
  try {
    read_audio_chunks(parse_json(text));
  } catch (const RecordError& error) {
    return error.what();
  }
  return "";
}

TEST(AudioChunkList, reads_objects_and_arrays_alike) {
  EXPECT_TRUE(read_audio_chunks(parse_json("[]")).empty());
  // The same chunk in both forms; the object also has the key "extra", which is ignored.
  auto chunks = read_audio_chunks(parse_json(
      R"([{"id":1,"data":[0.5,-0.25],"sample_rate":16000,"start_time_ms":0,"duration_ms":0.125,"extra":true},)"
      R"([1,[0.5,-0.25],16000,0.0,0.125]])"));
  ASSERT_EQ(chunks.size(), 2u);
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.id, 1u);
    EXPECT_EQ(chunk.data, (std::vector<float>{0.5f, -0.25f}));
    EXPECT_EQ(chunk.sample_rate, 16000u);
    EXPECT_EQ(chunk.duration_ms, 0.125);
  }
}

TEST(AudioChunkList, the_first_bad_element_rejects_the_list) {
  // A valid chunk, put twice before the bad element to show that good ones do not save the list.
  const std::string chunk = R"({"id":1,"data":[],"sample_rate":16000,"start_time_ms":0,"duration_ms":0})";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[" + chunk + "," + chunk + ",\"third\"]", "invalid type: string \"third\", expected struct AudioChunk"},
      {R"([{"id":1,"data":[],"sample_rate":16000,"start_time_ms":0}])", "missing field `duration_ms`"},
      {R"([{"id":1,"id":2,"data":[],"sample_rate":16000,"start_time_ms":0,"duration_ms":0}])", "duplicate field `id`"},
      {R"([[1,[],16000,0]])", "invalid length 4, expected struct AudioChunk with 5 elements"},
      {R"([[1,[],16000,0,0,0]])", "invalid length 6, expected fewer elements in array"},
      {R"([{"id":-1,"data":[],"sample_rate":16000,"start_time_ms":0,"duration_ms":0}])",
       "invalid value: integer `-1`, expected u32"},
  };
  // The input is printed on failure, as the cases share this line.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace tovrinax::audio

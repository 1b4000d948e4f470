/*
 * Checks that model files are examined before the speech library sees them, using good and
 * deliberately damaged fixtures. read_onnx_metadata gives either the metadata or an error, while
 * the check functions return nothing for a usable file and a message otherwise.
 */
#include "helper_process.hpp"
#include "model_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::fixture;
using ::testing::HasSubstr;

TEST(ModelCheck, reads_the_metadata_of_an_onnx_model) {
  auto read = read_onnx_metadata(fixture("embedding.onnx"));
  // std::get below throws on the other alternative, so the test stops here first.
  ASSERT_TRUE(std::holds_alternative<ModelMetadata>(read));
  const auto& metadata = std::get<ModelMetadata>(read);
  EXPECT_EQ(metadata.at("framework"), "3d-speaker");
  // Metadata values are texts, even where they hold numbers.
  EXPECT_EQ(metadata.at("output_dim"), "160");
  EXPECT_EQ(std::get<ModelMetadata>(read_onnx_metadata(fixture("segmentation.onnx"))).at("window_size"), "80000");
}

TEST(ModelCheck, names_what_the_library_would_die_on) {
  EXPECT_FALSE(check_speaker_embedding_model(fixture("embedding.onnx")));
  EXPECT_FALSE(check_segmentation_model(fixture("segmentation.onnx")));
  EXPECT_THAT(check_speaker_embedding_model(fixture("embedding_without_language.onnx")).value(),
              HasSubstr("lacks the model metadata \"language\""));
  EXPECT_THAT(check_speaker_embedding_model(fixture("embedding_without_metadata.onnx")).value(),
              HasSubstr("\"framework\""));
  // A sound model of the wrong kind is caught by the key it lacks.
  EXPECT_THAT(check_segmentation_model(fixture("embedding.onnx")).value(), HasSubstr("\"window_size\""));
  EXPECT_THAT(check_speaker_embedding_model(fixture("garbage.onnx")).value(), HasSubstr("is not an ONNX model"));
  EXPECT_THAT(check_speaker_embedding_model(fixture("meeting_truth.txt")).value(), HasSubstr("is not an ONNX model"));
  EXPECT_THAT(check_speaker_embedding_model(fixture("no-such-file.onnx")).value(), HasSubstr("cannot read"));
  // The last argument pairs a key with the value it must have; the message quotes both the found
  // and the expected one.
  EXPECT_THAT(check_model_file(fixture("ctc/model.onnx"), {}, {{"model_type", "other"}}).value(),
              HasSubstr("model_type=\"fire-red-asr-2-ctc\", expected \"other\""));
}

}  // namespace
}  // namespace kestrune

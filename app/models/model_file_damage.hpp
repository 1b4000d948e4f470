// What is wrong with a model file that is there but cannot be used, as its header and its table of
// tensors tell without reading the weights. The pages say it in the user's language from the
// problem's name and the sizes; the detail goes to the log. Header only: the fuzzing targets of
// the readers use it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrinax::models {

enum class ModelFileProblem {
  not_a_model,  // it does not begin as a model file of its kind does (another file under a model's name)
  cut,          // it ends before the data its own header describes
  bad_header,   // its header describes nothing a model can be (impossible counts, unknown types)
};

constexpr std::string_view model_file_problem_name(ModelFileProblem problem) {
  switch (problem) {
    case ModelFileProblem::not_a_model: return "not_a_model";
    case ModelFileProblem::cut: return "cut";
    case ModelFileProblem::bad_header: return "bad_header";
  }
  return "bad_header";
}

struct ModelFileDamage {
  ModelFileProblem problem = ModelFileProblem::bad_header;
  // A cut file: the bytes its header and tensor table describe (0 when the cut falls inside the
  // table, which then says no more).
  std::uint64_t described_size = 0;
  std::string detail;  // for the log, in English
};

}  // namespace tovrinax::models

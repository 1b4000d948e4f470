// scripted-whisper-model OUT SCRIPT [LANGUAGE] [tiny|tiny-sized]: writes a scripted whisper model
// file (see scripted_model.hpp); "tiny" gives it the dimensions of the real tiny model, "tiny-sized"
// the smallest dimensions in a file as large as the real tiny model's.
#include "scripted_model.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scripted-whisper-model OUT SCRIPT [LANGUAGE] [tiny|tiny-sized]\n");
    return 2;
  }
  std::string language = argc > 3 ? argv[3] : "en";
  tovrinax::testing::ScriptedModelShape shape;
  if (argc > 4 && std::string(argv[4]) == "tiny") shape = tovrinax::testing::tiny_model_shape;
  if (argc > 4 && std::string(argv[4]) == "tiny-sized") shape = tovrinax::testing::tiny_sized_shape;
  auto written = tovrinax::testing::write_scripted_whisper_model(argv[1], argv[2], language, shape);
  if (!written) {
    std::fprintf(stderr, "scripted-whisper-model: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

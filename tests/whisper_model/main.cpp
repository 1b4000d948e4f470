// scripted-whisper-model OUT SCRIPT [LANGUAGE] [tiny]: writes a scripted whisper model file (see
// scripted_model.hpp); "tiny" gives it the dimensions of the real tiny model.
#include "scripted_model.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scripted-whisper-model OUT SCRIPT [LANGUAGE] [tiny]\n");
    return 2;
  }
  std::string language = argc > 3 ? argv[3] : "en";
  tovrinax::testing::ScriptedModelShape shape;
  if (argc > 4 && std::string(argv[4]) == "tiny") shape = tovrinax::testing::tiny_model_shape;
  auto written = tovrinax::testing::write_scripted_whisper_model(argv[1], argv[2], language, shape);
  if (!written) {
    std::fprintf(stderr, "scripted-whisper-model: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

// scripted-whisper-model OUT SCRIPT [LANGUAGE] [tiny|tiny-sized|english-only|f32|BYTES]: writes a
// scripted whisper model file (see scripted_model.hpp); "tiny" gives it the dimensions of the real
// tiny model, "tiny-sized" the smallest dimensions in a file as large as the real tiny model's,
// "english-only" the same with the vocabulary of an English-only model (tiny.en's), "f32" the
// smallest dimensions with f32 weights, and a number the smallest dimensions in a file of at least
// that many bytes (as large as the catalogue's row for the file name asks).
#include "scripted_model.hpp"

#include <charconv>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scripted-whisper-model OUT SCRIPT [LANGUAGE] [tiny|tiny-sized|english-only|f32|BYTES]\n");
    return 2;
  }
  std::string language = argc > 3 ? argv[3] : "en";
  tovrinax::testing::ScriptedModelShape shape;
  std::string kind = argc > 4 ? argv[4] : "";
  if (kind == "tiny") shape = tovrinax::testing::tiny_model_shape;
  if (kind == "tiny-sized") shape = tovrinax::testing::tiny_sized_shape;
  if (kind == "english-only") {
    shape = tovrinax::testing::tiny_sized_shape;
    shape.vocabulary = 51864;
  }
  if (kind == "f32") shape.all_f32 = true;
  if (!kind.empty() && kind.find_first_not_of("0123456789") == std::string::npos)
    std::from_chars(kind.data(), kind.data() + kind.size(), shape.at_least_bytes);
  auto written = tovrinax::testing::write_scripted_whisper_model(argv[1], argv[2], language, shape);
  if (!written) {
    std::fprintf(stderr, "scripted-whisper-model: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

// Arbitrary and damaged bytes given to the import's file reading: the check before an import and
// the decoding must answer with audio or an error for every input, never crash, hang or overrun.
//   decoder_fuzz [--runs N] [--seed S] SEED_FILE...
// Without libFuzzer it is its own small fuzzer: every seed as it is, then N mutants of the seeds
// (bytes flipped, overwritten, cut, repeated or removed), reproducible from S. Built with
// libFuzzer (TOVRINAX_LIBFUZZER defined, -fsanitize=fuzzer) only the entry point is used.
#include "audio/decode/decoder.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the extension the check accepts; the demuxer looks at the content.
  const auto& extensions = tovrinax::audio::supported_audio_extensions();
  const fs::path file = fs::temp_directory_path() /
                        fmt::format("decoder-fuzz-{}.{}", ::getpid(), extensions[data[0] % extensions.size()]);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  (void)tovrinax::audio::probe_audio_file(file.string());
  (void)tovrinax::audio::decode_audio_file(file);
  std::error_code ignored;
  fs::remove(file, ignored);
  return 0;
}

#ifndef TOVRINAX_LIBFUZZER
namespace {

std::vector<std::uint8_t> mutated(std::vector<std::uint8_t> bytes, std::mt19937_64& random) {
  auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % n); };
  const std::size_t changes = 1 + below(8);
  for (std::size_t c = 0; c < changes && bytes.size() > 2; ++c) {
    const std::size_t at = 1 + below(bytes.size() - 1);
    switch (below(5)) {
      case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
      case 1:
        for (std::size_t i = at; i < std::min(bytes.size(), at + 1 + below(64)); ++i)
          bytes[i] = static_cast<std::uint8_t>(random());
        break;
      case 2: bytes.resize(at); break;
      case 3: {
        const std::size_t length = std::min(bytes.size() - at, 1 + below(4096));
        std::vector<std::uint8_t> copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size())), copy.begin(), copy.end());
        break;
      }
      default:
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + below(4096))));
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t runs = 1000;
  std::uint64_t seed = 1;
  std::vector<std::vector<std::uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::stoull(argv[++i]);
    } else if (argument == "--seed" && i + 1 < argc) {
      seed = std::stoull(argv[++i]);
    } else {
      std::ifstream in(argument, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argument.c_str());
        return 2;
      }
      // The extension byte first, so a seed keeps its own kind of file.
      const auto& extensions = tovrinax::audio::supported_audio_extensions();
      const std::string extension = tovrinax::audio::file_extension_of(argument);
      std::uint8_t kind = 0;
      for (std::size_t k = 0; k < extensions.size(); ++k)
        if (extensions[k] == extension) kind = static_cast<std::uint8_t>(k);
      std::vector<std::uint8_t> bytes{kind};
      bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      seeds.push_back(std::move(bytes));
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "usage: decoder_fuzz [--runs N] [--seed S] SEED_FILE...\n");
    return 2;
  }
  std::mt19937_64 random(seed);
  for (const auto& bytes : seeds) LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  for (std::size_t run = 0; run < runs; ++run) {
    auto input = mutated(seeds[run % seeds.size()], random);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds and %zu mutants decoded without a fault\n", seeds.size(), runs);
  return 0;
}
#endif

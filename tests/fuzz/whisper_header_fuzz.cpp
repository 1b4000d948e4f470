// libFuzzer target: the whisper model header check over arbitrary bytes must never crash, read out
// of bounds or run away, and what it lets through must be a header the library can take.
#include "whisper_engine/model_header.hpp"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto checked = tovrinax::whisper::check_whisper_model_header(in, size);
  if (checked || size < 48 || std::memcmp(data, "lmgg", 4) != 0) return 0;
  // Accepted legacy headers: the numbers whisper.cpp divides by, indexes with or asserts on.
  std::int32_t h[11];
  std::memcpy(h, data + 4, sizeof h);
  const std::int32_t state = h[2], audio_heads = h[3], text_heads = h[7], ftype = h[10];
  if (audio_heads <= 0 || text_heads <= 0 || state % audio_heads != 0 || state % text_heads != 0) __builtin_trap();
  if (state != h[6] || ftype < 0 || h[0] < 51864) __builtin_trap();
  return 0;
}

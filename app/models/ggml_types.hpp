// The tensor types of the ggml library that whisper.cpp and llama.cpp read, by their number in a
// model file: how many values a block holds and how many bytes it takes. A type the library dropped
// or never had is {0, 0}. Header only: the fuzzing targets of the model readers use it too.
#pragma once

#include <cstdint>
#include <iterator>

namespace tovrinax::models {

struct GgmlType {
  std::uint32_t block = 0;
  std::uint32_t bytes = 0;
};

inline constexpr GgmlType ggml_types[] = {
    {1, 4},    {1, 2},    {32, 18},   {32, 20},  {0, 0},     {0, 0},    {32, 22},  {32, 24},  {32, 34},
    {32, 36},  {256, 84}, {256, 110}, {256, 144}, {256, 176}, {256, 210}, {256, 292}, {256, 66}, {256, 74},
    {256, 98}, {256, 50}, {32, 18},   {256, 110}, {256, 82},  {256, 136}, {1, 1},    {1, 2},    {1, 4},
    {1, 8},    {1, 8},    {256, 56},  {1, 2},     {0, 0},     {0, 0},     {0, 0},    {256, 54}, {256, 66},
    {0, 0},    {0, 0},    {0, 0},     {32, 17},   {64, 36},   {128, 18},  {64, 18},  {1, 1},
};

// The type numbered `type`; {0, 0} for one the library does not know.
constexpr GgmlType ggml_type(std::uint64_t type) {
  return type < std::size(ggml_types) ? ggml_types[type] : GgmlType{};
}

}  // namespace tovrinax::models

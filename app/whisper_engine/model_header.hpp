// The header of a whisper model file in the legacy layout whisper.cpp reads, checked before the
// library sees the file. The library trusts these numbers: a file cut inside its header, a weight
// type it does not know or cannot run, head counts that do not divide the state size or a mel filter bank of
// another shape end the whole process, at load or at the first transcription.
//
// After the header come the tensors, each a small header of its own and its weights: their count
// is fixed by the layers the header gives, and each must lie whole inside the file, or the library
// fails to load it ("not all tensors loaded") or reads past the end of a copy that was cut short.
// After the last tensor the library reads on as long as another tensor's header fits, and refuses
// what it reads there: a file goes on for fewer bytes than that header or ends with its last tensor.
#pragma once

#include "models/model_file_damage.hpp"

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace tovrinax::whisper {

// `in` holds a file of `size` bytes, read from its start. Answers why the library must not get the
// file, as what is wrong and its reason ("Failed to read model file header: " and the reason), or
// nothing when it may. Files that do not start with the legacy magic pass: the library refuses
// them by itself. Reads the small headers only, never the weights.
// With `tensors_end`, a file that passes sets it to where its last tensor ends.
std::optional<models::ModelFileDamage> inspect_whisper_model(std::istream& in, std::uint64_t size,
                                                             std::uint64_t* tensors_end = nullptr);
// The same as its reason alone.
std::optional<std::string> check_whisper_model_header(std::istream& in, std::uint64_t size);

}  // namespace tovrinax::whisper

// The header of a whisper model file in the legacy layout whisper.cpp reads, checked before the
// library sees the file. The library trusts these numbers: a file cut inside its header, a weight
// type it does not know or cannot run, head counts that do not divide the state size or a mel filter bank of
// another shape end the whole process, at load or at the first transcription.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace tovrinax::whisper {

// `in` holds a file of `size` bytes, read from its start. Answers why the library must not get the
// file ("Failed to read model file header: " and the reason), or nothing when it may. Files that
// do not start with the legacy magic pass: the library refuses them by itself.
std::optional<std::string> check_whisper_model_header(std::istream& in, std::uint64_t size);

}  // namespace tovrinax::whisper

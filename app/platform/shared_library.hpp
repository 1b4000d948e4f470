// Shared libraries the program maps at run time instead of linking (libcurl, libpulse, FFmpeg, ONNX
// Runtime, its own desktop pieces), so that it starts, and says what is missing, where one is absent.
// A library once opened stays mapped for the life of the process: what was made from it may be in
// use anywhere, on any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovrinax::platform {

// Maps `name` (a bare soname is looked up on the library path, a path is taken as it is) with every
// symbol bound now and none shared with other libraries. The error is the loader's reason.
std::expected<void*, std::string> open_shared_library(const char* name);

// The address of `symbol` in a library `open_shared_library` answered; none when it has no such name.
void* shared_library_symbol(void* library, const char* symbol);

// Fills `slot` with the function `name` of `library` unless an earlier lookup already failed
// (`error` not empty); a missing one leaves "<label> has no function <name>" in `error`. For tables
// of functions filled one lookup a line and checked once at the end.
template <class Function>
void resolve_function(void* library, std::string_view label, const char* name, Function& slot, std::string& error);

// What `resolve_function` leaves in `error` for a missing function.
std::string missing_function_text(std::string_view label, const char* name);

template <class Function>
void resolve_function(void* library, std::string_view label, const char* name, Function& slot, std::string& error) {
  if (!error.empty()) return;
  slot = reinterpret_cast<Function>(shared_library_symbol(library, name));
  if (!slot) error = missing_function_text(label, name);
}

}  // namespace tovrinax::platform

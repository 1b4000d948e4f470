// Libraries of the program's own that it maps only when a feature needs them (the desktop pieces,
// the PDF writer): found in the program's folder, never through the environment's library path,
// and never closed.
#pragma once

#include <expected>
#include <string>

namespace tovrinax::platform {

// The address of `symbol`: among the program's own names when it was linked with the library (its
// tests), else in `library_name` loaded from the program's folder. The error says why not.
std::expected<void*, std::string> program_library_symbol(const char* library_name, const char* symbol);

}  // namespace tovrinax::platform

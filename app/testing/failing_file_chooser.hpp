// A file dialog that fails instead of answering, as GTK's does without a display or when memory
// runs out: each open throws, its message the dialog's own English words.
#pragma once

#include "platform/desktop/dialogs.hpp"

#include <new>
#include <stdexcept>

namespace tovrinax::testing {

struct FailingFileChooser : platform::FileChooser {
  bool out_of_memory = false;
  std::optional<std::filesystem::path> open_file(const platform::OpenFileOptions&) override {
    if (out_of_memory) throw std::bad_alloc();
    throw std::runtime_error("Gtk: cannot open display :0");
  }
};

}  // namespace tovrinax::testing

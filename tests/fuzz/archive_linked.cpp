// The fuzz target links libarchive, so the reader's table of its functions is filled from the
// linked ones instead of a library mapped at run time.
#include "platform/archive_library.hpp"

namespace tovrinax::platform {

const ArchiveFunctions& archive_api() {
  static const ArchiveFunctions linked = [] {
    ArchiveFunctions f{};
#define TOVRINAX_LINKED(name) f.name = &::name;
    TOVRINAX_ARCHIVE_FUNCTIONS(TOVRINAX_LINKED)
#undef TOVRINAX_LINKED
    return f;
  }();
  return linked;
}

}  // namespace tovrinax::platform

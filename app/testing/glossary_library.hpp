// A migrated library in the test's own folder with two projects for glossary terms, "p1" and "p2".
#pragma once

#include "testing/migrated_library.hpp"

namespace tovrinax::testing {

struct GlossaryLibrary : MigratedLibrary {
  GlossaryLibrary() {
    run("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Launch', 'c', 'u'), ('p2', 'Other', 'c', 'u')");
  }
};

}  // namespace tovrinax::testing

// Wires the glossary into the program: its commands, and the pass that the projects feature starts
// after a meeting changed project.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::glossary {

void register_glossary(App& app);

}  // namespace tovrinax::glossary

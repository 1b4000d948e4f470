// Wires the glossary's language-model work into the program: the proofreading step of the
// glossary pass and the suggestions command.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::glossary {

void register_glossary_llm(App& app);

}  // namespace tovrinax::glossary

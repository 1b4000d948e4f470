// The glossary's commands.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::glossary {

void register_glossary(App& app);

}  // namespace tovrinax::glossary

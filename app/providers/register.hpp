// The language-model providers' commands: the local Ollama server and the online services.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax {

void register_providers(App& app);

}  // namespace tovrinax

/*
 * Hands the app's one command table to each provider's register function in turn; a new provider
 * needs its include and its call added here.
 */
#include "providers/register.hpp"

#include "core/app.hpp"
#include "providers/anthropic/anthropic.hpp"
#include "providers/groq/groq.hpp"
#include "providers/ollama/ollama.hpp"
#include "providers/openai/openai.hpp"
#include "providers/openrouter/openrouter.hpp"

namespace tovrinax {

void register_providers(App& app) {
  auto& table = app.commands();
  ollama::register_ollama_commands(table);
  groq::register_groq_commands(table);
  openrouter::register_openrouter_commands(table);
  openai::register_openai_commands(table);
  anthropic::register_anthropic_commands(table);
}

}  // namespace tovrinax

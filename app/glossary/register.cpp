#include "glossary/register.hpp"

#include "core/app.hpp"
#include "glossary/commands.hpp"

namespace tovrinax::glossary {

void register_glossary(App& app) { register_glossary_commands(app.commands()); }

}  // namespace tovrinax::glossary

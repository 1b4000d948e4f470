// Document export's wiring: its commands, and on the desktop the web view that prints PDF.
#pragma once

namespace tovrinax {
class App;
void register_export(App& app);
}  // namespace tovrinax

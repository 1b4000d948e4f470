// The transcription language the user chose in the pages ("auto", "auto-translate" or a language
// code). Kept in memory only: the pages hold their own copy and send it at every start.
#pragma once

#include <optional>
#include <string>

namespace tovrinax {

class App;

// "auto-translate" until the pages have sent a choice.
std::optional<std::string> get_language_preference();

// Stores the text exactly as received. When it is Taiwan Chinese, the Traditional Chinese
// converter is prepared on the blocking pool, so its first use does not wait for its dictionaries.
void set_language_preference(App& app, std::string language);

}  // namespace tovrinax

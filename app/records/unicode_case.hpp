// Letter case of UTF-8 text by the full Unicode rules (ICU's), for every room that compares texts
// without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace tovrinax {

// Lower case by the full Unicode rules, the same in every locale (a capital I with dot above becomes
// two characters, a final capital sigma the final small sigma); malformed bytes read as U+FFFD.
std::string lowercase_unicode(std::string_view text);

}  // namespace tovrinax

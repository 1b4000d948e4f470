// The documents the program ships inside itself, as Markdown with CR LF line ends.
#pragma once

#include <string>

namespace tovrinax {

std::string privacy_policy_text();
std::string third_party_notices_text();

}  // namespace tovrinax

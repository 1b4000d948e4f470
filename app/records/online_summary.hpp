// A summary that the online service holds for a shared meeting, as summary sync receives it.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

struct Online {
  std::string id;
  std::optional<std::string> template_name;
  std::string content;  // the summary text
  std::optional<std::string> created_at;
};

constexpr auto record_layout(std::type_identity<Online>) {
  return record<Online>("Online", field<&Online::id>("id"), field<&Online::template_name>("template").defaulted(),
                        field<&Online::content>("content"), field<&Online::created_at>("created_at").defaulted());
}

}  // namespace tovrinax

// The JSON of one project summary item, of a passage it rests on and of one change in its history.
#pragma once

#include "projects/project_json.hpp"
#include "server/json_text.hpp"

namespace tovrinax::mcp {

Json project_item_json(const Item& item, bool marked);
Json source_ref_json(const SourceRef& source);
Json item_change_json(const ItemChange& change);

}  // namespace tovrinax::mcp

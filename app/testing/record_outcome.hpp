// Test helper: reads JSON text as T and gives the record written back, or the reader's error text,
// so one table row can hold either outcome.
#pragma once

#include "records/record.hpp"

#include <string>
#include <string_view>

namespace tovrinax::testing {

template <class T>
std::string read_outcome(std::string_view text) {
  try {
    return write_json(to_json_value(read_json<T>(text)));
  } catch (const RecordError& error) {
    return error.what();
  }
}

}  // namespace tovrinax::testing

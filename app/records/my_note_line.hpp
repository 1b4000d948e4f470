// One line of the user's own notes during a meeting.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

struct MyNoteLine {
  std::string text;
  std::optional<double> time_sec;  // position in the recording when the line was written
};

// Both spellings of the time read; "time_sec" is written (the stored form of the own notes).
constexpr auto record_layout(std::type_identity<MyNoteLine>) {
  return record<MyNoteLine>("MyNoteLine", field<&MyNoteLine::text>("text").defaulted(),
                            field<&MyNoteLine::time_sec>("time_sec").also("timeSec").defaulted());
}

}  // namespace tovrinax

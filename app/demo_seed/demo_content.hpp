// The demo meetings built into release-candidate builds: one short "launch readiness" meeting in
// each of four interface languages, with six lines by three speakers, their translations, a
// finished summary and three action items.
#pragma once

#include <array>
#include <string_view>

namespace tovrinax::demo_seed {

struct DemoLine {
  std::string_view text;
  int speaker;  // 0, 1 or 2
  std::string_view translation;
};

struct DemoActionItem {
  std::string_view text;
  std::string_view owner;
};

struct DemoMeeting {
  std::string_view language;  // the meeting id is "demo-" and this
  std::string_view title;
  std::string_view translation_language;
  std::array<DemoLine, 6> lines;
  std::string_view summary_markdown;
  std::array<DemoActionItem, 3> action_items;
};

extern const std::array<DemoMeeting, 4> demo_meetings;

}  // namespace tovrinax::demo_seed

// A feed may be up to 50 MB (the download limit). Whatever its shape, reading it must finish and
// its memory must stay a small multiple of its size.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "calendar/ics.hpp"

namespace tovrinax::calendar {
namespace {

constexpr std::size_t feed_size = 50 * 1024 * 1024;

std::string repeat_until_full(std::string_view head, std::string_view unit, std::string_view tail = {}) {
  std::string text(head);
  text.reserve(feed_size + unit.size());
  while (text.size() + unit.size() + tail.size() <= feed_size) text += unit;
  text += tail;
  return text;
}

struct ChildRun {
  int status = -1;
  long peak_kib = 0;
};

// Runs `work` in a child process so that its peak memory is measured alone.
ChildRun in_child(const std::function<bool()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  ChildRun run;
  rusage usage{};
  ::wait4(pid, &run.status, 0, &usage);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

TEST(LargeFeeds, ReadFiftyMegabytesOfAnyShapeInBoundedMemory) {
  using namespace std::chrono;
  struct Shape {
    std::string_view name;
    std::function<std::string()> make;
  };
  Shape shapes[] = {
      {"events", [] {
         return repeat_until_full("BEGIN:VCALENDAR\r\n",
                                  "BEGIN:VEVENT\r\nUID:0123456789abcdef@example.com\r\nDTSTART;TZID=Europe/Berlin:"
                                  "20240506T100000\r\nDTEND;TZID=Europe/Berlin:20240506T110000\r\nSUMMARY:Weekly "
                                  "review\\, team A\r\nRRULE:FREQ=WEEKLY;COUNT=10\r\nEND:VEVENT\r\n",
                                  "END:VCALENDAR\r\n");
       }},
      {"tiny lines", [] { return repeat_until_full("BEGIN:VCALENDAR\n", "X:\n"); }},
      {"tiny events", [] { return repeat_until_full("BEGIN:VCALENDAR\n", "BEGIN:A\nX:\nEND:A\n"); }},
      {"one folded line", [] { return repeat_until_full("BEGIN:VCALENDAR\nX-NOTE:", "\n folded"); }},
      {"deep nesting", [] { return repeat_until_full("BEGIN:VCALENDAR\n", "BEGIN:VEVENT\n"); }},
      {"quotes and semicolons", [] { return repeat_until_full("BEGIN:VCALENDAR\nX", ";A=\"b:c;d\""); }},
  };
  for (const Shape& shape : shapes) {
    ChildRun run = in_child([&] {
      std::string text = shape.make();
      std::optional<IcsComponent> calendar = read_ics_calendar(text);
      if (!calendar) return false;
      sys_days from{2024y / May / 1};
      expand_calendar_events(*calendar, from, from + days{7}, {"Etc/UTC"});
      return true;
    });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << shape.name;
    std::printf("%s: peak %ld MiB\n", std::string(shape.name).c_str(), run.peak_kib / 1024);
    // A few times the text: a calendar keeps at most its limit of events, where 50 MB of events
    // or of empty components took 600 MB.
    EXPECT_LT(run.peak_kib, 256L * 1024) << shape.name;
  }
}

}  // namespace
}  // namespace tovrinax::calendar

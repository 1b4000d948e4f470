// What may hold back a quit asked for from the tray or a page: a part of the program that would
// lose something by quitting now (a recording's audio that a full disk keeps in memory) asks the
// user first. A signal, an update or a failed start quit without asking.
#pragma once

#include <functional>

namespace tovrinax {

class App;

// Managed state, registered by the part that may object.
struct QuitGuard {
  // True: quit now. Called on a thread of its own; may wait for the user's answer.
  std::function<bool(App&)> may_quit;
};

// Quits with `status` unless the guard answers no; returns at once.
void request_exit_asking(App& app, int status);

}  // namespace tovrinax

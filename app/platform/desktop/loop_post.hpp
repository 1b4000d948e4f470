// How the desktop pieces reach the window loop's thread, which alone may touch GTK: `post` runs a
// task there and returns at once.
#pragma once

#include <functional>

namespace tovrinax::platform {

using LoopPost = std::function<void(std::function<void()>)>;

}  // namespace tovrinax::platform

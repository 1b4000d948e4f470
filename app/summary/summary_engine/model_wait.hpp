// Where one model request stands before the model works on it, for whoever follows the request: it
// waits while the model serves other work, the model is being loaded for it, or the model works on
// it. A summary's progress line says which, rather than a stage of its own that is not under way.
#pragma once

#include <functional>

namespace tovrinax {

enum class ModelWait { waiting, loading, working };

// Told each change; none: nobody follows the request.
using ModelWaitWatch = std::function<void(ModelWait)>;

}  // namespace tovrinax

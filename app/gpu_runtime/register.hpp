#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::gpu_runtime {

// The pack's commands, its start-up guard for the GPU verdict, and its start-up with the program.
void register_gpu_runtime(App& app);

}  // namespace tovrinax::gpu_runtime

// Wires the performance check into the program: `perf_check_run` and `perf_check_apply`.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::perf_check {

void register_perf_check(App& app);

}  // namespace tovrinax::perf_check

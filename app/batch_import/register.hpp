// The batch import: its queue, worker and commands.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::batch_import {

void register_batch_import(App& app);

}  // namespace tovrinax::batch_import

// Classification and titles: filing meetings into projects (one meeting or a batch with undo),
// meeting types, tags, project suggestions and automatic titles.
#pragma once

namespace tovrinax {
class App;

void register_classify(App& app);

}  // namespace tovrinax

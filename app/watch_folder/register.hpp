// Watched folders: the service that starts with the program and the commands of the settings page.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::watch_folder {

void register_watch_folder(App& app);

}  // namespace tovrinax::watch_folder

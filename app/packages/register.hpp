// Meeting packages: the commands that write, preview and import ".qvpkg" files.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::packages {

void register_packages(App& app);

}  // namespace tovrinax::packages

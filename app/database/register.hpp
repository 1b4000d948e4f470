// The database room's commands. Opening and closing the file span every room and stay with the assembly.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::database {

void register_database(App& app);

}  // namespace tovrinax::database

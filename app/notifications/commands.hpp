// The notification commands of the pages: the manager, the test notification, the settings,
// consent, permission and do-not-disturb.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::notifications {

void register_notification_commands(CommandTable& table);

}  // namespace tovrinax::notifications

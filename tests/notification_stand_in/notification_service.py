#!/usr/bin/python3
"""A stand-in for the desktop's notification service, for tests.

Run it inside a private session bus:

    dbus-run-session -- /usr/bin/python3 notification_service.py CALLS_FILE

It owns org.freedesktop.Notifications, answers Notify like a notification daemon and appends one
JSON line per call ({"app_name", "summary", "body"}) to CALLS_FILE. Once the name is owned it prints
"ready <bus address>" on standard output, so a test can hand that address to the program.
"""

import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, calls_file):
        super().__init__(bus, PATH)
        self.calls_file = calls_file
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        with open(self.calls_file, "a", encoding="utf-8") as out:
            out.write(json.dumps({"app_name": str(app_name), "summary": str(summary), "body": str(body)},
                                 ensure_ascii=False) + "\n")
        self.last_id += 1
        return dbus.UInt32(self.last_id)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("notification-stand-in", "tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    calls_file = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Notifications(bus, calls_file)
    print("ready " + os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A stand-in for the desktop's notification service, for tests.

Run it inside a private session bus:

    dbus-run-session -- /usr/bin/python3 notification_service.py CALLS_FILE [CAPABILITIES]

It owns org.freedesktop.Notifications, answers Notify like a notification daemon and appends one
JSON line per call ({"app_name", "summary", "body", "shown"}) to CALLS_FILE. Once the name is owned
it prints "ready <bus address>" on standard output, so a test can hand that address to the program.

CAPABILITIES (comma-separated, "body" by default) is what GetCapabilities answers. With
"body-markup", as GNOME Shell, Plasma and dunst answer, the body is read as their markup: "shown"
is its text with the tags left out and the entities read, as such a desktop shows it; otherwise
"shown" is the body as it is.
"""

import html.parser
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class ShownText(html.parser.HTMLParser):
    """The text of a body in notification markup: the tags left out, the entities read."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = ""

    def handle_data(self, data):
        self.text += data


def shown_text(body, markup):
    if not markup:
        return body
    reader = ShownText()
    reader.feed(body)
    reader.close()
    return reader.text


class Notifications(dbus.service.Object):
    def __init__(self, bus, calls_file, capabilities):
        super().__init__(bus, PATH)
        self.calls_file = calls_file
        self.capabilities = capabilities
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        with open(self.calls_file, "a", encoding="utf-8") as out:
            shown = shown_text(str(body), "body-markup" in self.capabilities)
            out.write(json.dumps({"app_name": str(app_name), "summary": str(summary), "body": str(body), "shown": shown},
                                 ensure_ascii=False) + "\n")
        self.last_id += 1
        return dbus.UInt32(self.last_id)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("notification-stand-in", "tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    calls_file = sys.argv[1]
    capabilities = sys.argv[2].split(",") if len(sys.argv) > 2 else ["body"]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Notifications(bus, calls_file, capabilities)
    print("ready " + os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The desktop's keyring for tests: a real gnome-keyring Secret Service and, in place of the
desktop's prompt window, a system prompter that dismisses every prompt it is asked to show.

Run it inside a private session bus, with a folder of the test's own as its home (a service the
bus starts by itself then keeps its files there too):

    HOME=FOLDER XDG_RUNTIME_DIR=FOLDER XDG_DATA_HOME=FOLDER/share \
        dbus-run-session -- /usr/bin/python3 keyring_session.py FOLDER

The keyring daemon keeps its files in FOLDER (HOME and XDG_RUNTIME_DIR point there) and starts
with its login collection unlocked. Every prompt shown (the user being asked to unlock the
keyring) appends one line to FOLDER/prompts.txt before it is dismissed. Lines on standard input
steer it: "lock" locks the default collection, "unlock" unlocks it with its password, as a user
typing it into another program's prompt would; each answers "done <command>" on standard output.
Once the Secret Service and the prompter answer it prints "ready <bus address>".
"""

import os
import subprocess
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PASSWORD = b"keyring-password"
PROMPTER_NAME = "org.gnome.keyring.SystemPrompter"
PROMPTER_PATH = "/org/gnome/keyring/Prompter"
PROMPTER_INTERFACE = "org.gnome.keyring.internal.Prompter"
CALLBACK_INTERFACE = "org.gnome.keyring.internal.Prompter.Callback"
SECRETS_NAME = "org.freedesktop.secrets"
SECRETS_PATH = "/org/freedesktop/secrets"


class Prompter(dbus.service.Object):
    """The prompter side of the system prompt protocol: ready at once, and every prompt answered
    "no", as when the user closes the window."""

    def __init__(self, bus, prompts_file):
        super().__init__(bus, PROMPTER_PATH)
        self.bus = bus
        self.prompts_file = prompts_file

    def _call_back(self, sender, callback, reply):
        proxy = self.bus.get_object(sender, callback)
        proxy.PromptReady(reply, dbus.Dictionary({}, signature="sv"), "", dbus_interface=CALLBACK_INTERFACE,
                          reply_handler=lambda: None, error_handler=lambda error: None)

    @dbus.service.method(PROMPTER_INTERFACE, in_signature="o", out_signature="", sender_keyword="sender")
    def BeginPrompting(self, callback, sender=None):
        GLib.idle_add(lambda: self._call_back(sender, callback, "") and False)

    @dbus.service.method(PROMPTER_INTERFACE, in_signature="osa{sv}s", out_signature="", sender_keyword="sender")
    def PerformPrompt(self, callback, kind, properties, exchange, sender=None):
        with open(self.prompts_file, "a", encoding="utf-8") as out:
            out.write(str(kind) + "\n")
        GLib.idle_add(lambda: self._call_back(sender, callback, "no") and False)

    @dbus.service.method(PROMPTER_INTERFACE, in_signature="o", out_signature="", sender_keyword="sender")
    def StopPrompting(self, callback, sender=None):
        proxy = self.bus.get_object(sender, callback)
        proxy.PromptDone(dbus_interface=CALLBACK_INTERFACE, reply_handler=lambda: None,
                         error_handler=lambda error: None)


def default_collection(service):
    return service.ReadAlias("default", dbus_interface="org.freedesktop.Secret.Service")


def steer(bus, line):
    service = bus.get_object(SECRETS_NAME, SECRETS_PATH)
    command = line.strip()
    if command == "lock":
        service.Lock([default_collection(service)], dbus_interface="org.freedesktop.Secret.Service")
    elif command == "unlock":
        _, session = service.OpenSession("plain", dbus.String("", variant_level=1),
                                         dbus_interface="org.freedesktop.Secret.Service")
        secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(PASSWORD), "text/plain"),
                             signature="oayays")
        service.UnlockWithMasterPassword(default_collection(service), secret,
                                         dbus_interface="org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")
    else:
        print("unknown " + command, flush=True)
        return
    print("done " + command, flush=True)


def main():
    folder = sys.argv[1]
    env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder, XDG_DATA_HOME=os.path.join(folder, "share"))
    # The daemon forks and stays while the bus lives; the starter ends once it answers.
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=PASSWORD, env=env,
                   stdout=subprocess.DEVNULL, check=True)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(PROMPTER_NAME, bus, do_not_queue=True)
    prompter = Prompter(bus, os.path.join(folder, "prompts.txt"))
    # Ready once the daemon owns its name: a call before would have the bus start another one.
    deadline = time.monotonic() + 60
    while not bus.name_has_owner(SECRETS_NAME):
        if time.monotonic() > deadline:
            sys.exit("the keyring daemon never took its name on the bus")
        time.sleep(0.05)
    default_collection(bus.get_object(SECRETS_NAME, SECRETS_PATH))

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        steer(bus, line)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready " + os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)
    loop.run()
    del name, prompter


if __name__ == "__main__":
    main()

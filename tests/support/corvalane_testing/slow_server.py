"""A notification server slow to answer, as a loaded desktop is: each Notify
is answered after its own delay, drawn between two bounds, many at once (the
mock's slow Notify blocks the whole server). A notification counts as shown
from its answer on. Run as a script: slow_server.py LOW HIGH SEED."""
import sys

PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"
# Where a test reads what the server showed and closed.
RECORD_INTERFACE = "org.example.SlowServer"


def serve(low, high, seed):
    import random

    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class Server(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, PATH)
            self.delays = random.Random(seed)
            self.next_id = 1
            self.shown = []
            self.closed = []
            self.waiting = 0

        @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u",
                             async_callbacks=("reply", "error"))
        def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
            self.waiting += 1

            def answer():
                self.waiting -= 1
                notification_id = self.next_id
                self.next_id += 1
                self.shown.append((dbus.UInt32(notification_id), summary, body))
                reply(dbus.UInt32(notification_id))
                return False
            GLib.timeout_add(int(self.delays.uniform(low, high) * 1000), answer)

        @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
        def CloseNotification(self, notification_id):
            self.closed.append(dbus.UInt32(notification_id))
            self.NotificationClosed(notification_id, 3)

        @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
        def GetCapabilities(self):
            return ["actions", "body", "body-markup"]

        @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
        def GetServerInformation(self):
            return ("slow-server", "test", "1.0", "1.2")

        @dbus.service.signal(INTERFACE, signature="uu")
        def NotificationClosed(self, notification_id, reason):
            pass

        @dbus.service.method(RECORD_INTERFACE, in_signature="", out_signature="a(uss)")
        def Shown(self):
            return self.shown

        @dbus.service.method(RECORD_INTERFACE, in_signature="", out_signature="u")
        def Waiting(self):
            return self.waiting

        @dbus.service.method(RECORD_INTERFACE, in_signature="", out_signature="au")
        def Closed(self):
            return self.closed

    server = Server()
    # The name last: a client that sees it finds the object there.
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == "__main__":
    serve(float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]))

/* The floor of a desktop notification: open the user's bus, call Notify once,
   exit. A yardstick beside notify-send. An optional count makes that many
   calls on the one connection, each replacing the notification before it;
   a count of 0 opens the bus and calls nothing, so that the floor's Notify
   call is the difference of two runs. */
#include <stdint.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) return 1;
    const long calls = argc == 4 ? strtol(argv[3], NULL, 10) : 1;
    if (calls < 0) return 1;
    sd_bus* bus = NULL;
    int r = sd_bus_open_user(&bus);
    uint32_t id = 0;
    for (long call = 0; r >= 0 && call < calls; ++call) {
        sd_bus_message* reply = NULL;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        r = sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i", "bench",
                               id, "", argv[1], argv[2], 0, 0, (int32_t)-1);
        if (r >= 0) r = sd_bus_message_read(reply, "u", &id);
        if (r >= 0 && id == 0) r = -1;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return r >= 0 ? 0 : 1;
}

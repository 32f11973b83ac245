/* A notification server that answers at once: owns
   org.freedesktop.Notifications on the session bus, gives each Notify the
   next id (or the id it replaces), and answers the calls a client makes
   around it. Shows nothing: what it costs is only the bus round trip. */
#include <stdint.h>
#include <stdio.h>
#include <systemd/sd-bus.h>

#define PATH "/org/freedesktop/Notifications"
#define INTERFACE "org.freedesktop.Notifications"

static uint32_t lastID;

static int notify(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    (void)userdata, (void)error;
    const char* application = NULL;
    uint32_t replaces = 0;
    int r = sd_bus_message_read(message, "su", &application, &replaces);
    if (r < 0) return r;
    return sd_bus_reply_method_return(message, "u", replaces != 0 ? replaces : ++lastID);
}

static int capabilities(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    (void)userdata, (void)error;
    return sd_bus_reply_method_return(message, "as", 3, "actions", "body", "body-markup");
}

static int information(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    (void)userdata, (void)error;
    return sd_bus_reply_method_return(message, "ssss", "stub-notification-server", "bench", "1", "1.2");
}

static int closeNotification(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    (void)userdata, (void)error;
    uint32_t id = 0;
    int r = sd_bus_message_read(message, "u", &id);
    if (r < 0) return r;
    r = sd_bus_reply_method_return(message, "");
    if (r < 0 || id == 0 || id > lastID) return r;
    // Reason 3: closed by a call to CloseNotification.
    return sd_bus_emit_signal(sd_bus_message_get_bus(message), PATH, INTERFACE, "NotificationClosed", "uu", id,
                              (uint32_t)3);
}

static const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", information, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", closeNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_VTABLE_END,
};

int main(void)
{
    sd_bus* bus = NULL;
    int r = sd_bus_open_user(&bus);
    if (r >= 0) r = sd_bus_add_object_vtable(bus, NULL, PATH, INTERFACE, vtable, NULL);
    if (r >= 0) r = sd_bus_request_name(bus, INTERFACE, 0);
    while (r >= 0) {
        r = sd_bus_process(bus, NULL);
        if (r == 0) r = sd_bus_wait(bus, UINT64_MAX);
    }
    fprintf(stderr, "stub_notification_server: %d\n", r);
    sd_bus_flush_close_unref(bus);
    return 1;
}

// The sd-bus calls of a program that mostly needs none: the broker's "present"
// talks to the keeper over a socket, and loading libsystemd with the six
// libraries it needs would be most of its start-up. Linked into such a
// program in place of libsystemd, these load it on the first call and forward
// to its own functions. Without the library every call fails as if there
// were no bus.
//
// Only what the program calls is here: a new sd-bus call in its code fails
// its link until it is added.
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <systemd/sd-bus.h>

namespace {

void* library() noexcept
{
    static void* const handle = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Function>
Function* resolve(const char* name) noexcept
{
    void* const handle = library();
    return handle == nullptr ? nullptr : reinterpret_cast<Function*>(::dlsym(handle, name));
}

} // namespace

// Defines `name` as sd-bus.h declares it (a mismatch does not compile),
// forwarding `arguments` to the library's, or giving `failure` without it.
#define CORVALANE_FORWARD(result, name, failure, parameters, arguments)                                                \
    result name parameters                                                                                             \
    {                                                                                                                  \
        static decltype(&name) const real = resolve<decltype(name)>(#name);                                            \
        return real != nullptr ? real arguments : failure;                                                             \
    }

extern "C" {

CORVALANE_FORWARD(int, sd_bus_open_user, -ENOSYS, (sd_bus * *bus), (bus))
CORVALANE_FORWARD(int, sd_bus_get_fd, -ENOSYS, (sd_bus * bus), (bus))
CORVALANE_FORWARD(int, sd_bus_get_events, -ENOSYS, (sd_bus * bus), (bus))
CORVALANE_FORWARD(int, sd_bus_get_timeout, -ENOSYS, (sd_bus * bus, uint64_t* timeout), (bus, timeout))
CORVALANE_FORWARD(int, sd_bus_is_open, 0, (sd_bus * bus), (bus))
CORVALANE_FORWARD(int, sd_bus_process, -ENOSYS, (sd_bus * bus, sd_bus_message** message), (bus, message))
CORVALANE_FORWARD(int, sd_bus_flush, -ENOSYS, (sd_bus * bus), (bus))
CORVALANE_FORWARD(sd_bus*, sd_bus_flush_close_unref, nullptr, (sd_bus * bus), (bus))
CORVALANE_FORWARD(int, sd_bus_send, -ENOSYS, (sd_bus * bus, sd_bus_message* message, uint64_t* cookie),
                  (bus, message, cookie))
CORVALANE_FORWARD(int, sd_bus_call, -ENOSYS,
                  (sd_bus * bus, sd_bus_message* message, uint64_t usec, sd_bus_error* error, sd_bus_message** reply),
                  (bus, message, usec, error, reply))
CORVALANE_FORWARD(int, sd_bus_call_async, -ENOSYS,
                  (sd_bus * bus, sd_bus_slot** slot, sd_bus_message* message, sd_bus_message_handler_t callback,
                   void* userdata, uint64_t usec),
                  (bus, slot, message, callback, userdata, usec))
CORVALANE_FORWARD(int, sd_bus_add_match_async, -ENOSYS,
                  (sd_bus * bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback,
                   sd_bus_message_handler_t installed, void* userdata),
                  (bus, slot, match, callback, installed, userdata))
CORVALANE_FORWARD(sd_bus_slot*, sd_bus_slot_unref, nullptr, (sd_bus_slot * slot), (slot))
CORVALANE_FORWARD(int, sd_bus_message_new_method_call, -ENOSYS,
                  (sd_bus * bus, sd_bus_message** message, const char* destination, const char* path,
                   const char* interface, const char* member),
                  (bus, message, destination, path, interface, member))
CORVALANE_FORWARD(int, sd_bus_message_set_expect_reply, -ENOSYS, (sd_bus_message * message, int expect),
                  (message, expect))
CORVALANE_FORWARD(int, sd_bus_message_open_container, -ENOSYS,
                  (sd_bus_message * message, char type, const char* contents), (message, type, contents))
CORVALANE_FORWARD(int, sd_bus_message_close_container, -ENOSYS, (sd_bus_message * message), (message))
CORVALANE_FORWARD(int, sd_bus_message_read_strv, -ENOSYS, (sd_bus_message * message, char*** strings),
                  (message, strings))
CORVALANE_FORWARD(const char*, sd_bus_message_get_sender, nullptr, (sd_bus_message * message), (message))
CORVALANE_FORWARD(const sd_bus_error*, sd_bus_message_get_error, nullptr, (sd_bus_message * message), (message))
CORVALANE_FORWARD(int, sd_bus_message_is_method_error, 0, (sd_bus_message * message, const char* name),
                  (message, name))
CORVALANE_FORWARD(sd_bus_message*, sd_bus_message_unref, nullptr, (sd_bus_message * message), (message))
CORVALANE_FORWARD(int, sd_bus_error_is_set, 0, (const sd_bus_error* error), (error))

void sd_bus_error_free(sd_bus_error* error)
{
    static decltype(&sd_bus_error_free) const real = resolve<decltype(sd_bus_error_free)>("sd_bus_error_free");
    if (real != nullptr) real(error);
}

// The variadic two go to the library's va_list forms.
#define CORVALANE_FORWARD_VARIADIC(name, listForm)                                                                     \
    int name(sd_bus_message* message, const char* types, ...)                                                          \
    {                                                                                                                  \
        static decltype(&listForm) const real = resolve<decltype(listForm)>(#listForm);                                \
        if (real == nullptr) return -ENOSYS;                                                                           \
        va_list arguments;                                                                                             \
        va_start(arguments, types);                                                                                    \
        const int result = real(message, types, arguments);                                                            \
        va_end(arguments);                                                                                             \
        return result;                                                                                                 \
    }

CORVALANE_FORWARD_VARIADIC(sd_bus_message_append, sd_bus_message_appendv)
CORVALANE_FORWARD_VARIADIC(sd_bus_message_read, sd_bus_message_readv)

} // extern "C"

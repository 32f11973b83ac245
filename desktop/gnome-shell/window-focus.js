// The window step of corvalane-host on GNOME Shell. On Wayland no client may
// raise another application's window; the shell can. This exports, on the
// shell's own session-bus connection (org.gnome.Shell), Activate, which activates
// the window the host names: by process, and among that process's windows by
// GTK window object path or title. It answers whether it activated one, how
// many windows the process has (a caller that named no title can name one and
// ask again) and what it did. Included by both extension formats.
//
// From GNOME Shell 46 a click on a notification comes with an activation
// token: a startup sequence the shell opened for the notification's
// application, which keeps the busy cursor up (and the next banner's click
// unheard) until a window of that application is shown with it or 15 s pass.
// The host brings another application's window forward instead, so it hands
// the token here to end that sequence (CompleteStartup).
//
// It also tells the host where the focus is: Focus() answers the focused
// window and the normal windows (id, pid, title), and the FocusChanged
// signal says, carrying nothing, that the focus moved to another window or
// the focused window was retitled (a tabbed terminal takes its active tab's
// title). A signal reaches every client on the bus: this one tells them only
// that something changed, what changed is the method's to answer.
//
// Every method answers the host alone: the shell withholds raising windows
// and reading their titles from its clients, and so does this. A call counts
// only when it is addressed to org.gnome.Shell (the shell's connection owns
// other names, and a sandbox's bus proxy may let an application talk to one
// of those, or to the connection's unique name), and when the bus daemon says
// its connection belongs to a process of the shell's own user running an
// executable named corvalane-host, or to root. A sandboxed application's
// connection is its bus proxy's; another user's cannot reach this bus.
// Anyone else is refused and told nothing about windows.

const WINDOW_FOCUS_PATH = '/org/corvalane/WindowFocus';
const WINDOW_FOCUS_INTERFACE = `<node>
  <interface name="org.corvalane.WindowFocus">
    <method name="Activate">
      <arg name="pid" type="u" direction="in"/>
      <arg name="title" type="s" direction="in"/>
      <arg name="gtk_window_object_path" type="s" direction="in"/>
      <arg name="activated" type="b" direction="out"/>
      <arg name="windows" type="u" direction="out"/>
      <arg name="detail" type="s" direction="out"/>
    </method>
    <method name="Focus">
      <arg name="focused" type="t" direction="out"/>
      <arg name="windows" type="a(tus)" direction="out"/>
    </method>
    <method name="CompleteStartup">
      <arg name="activation_token" type="s" direction="in"/>
      <arg name="completed" type="b" direction="out"/>
    </method>
    <signal name="FocusChanged"/>
  </interface>
</node>`;
// A terminal retitles its window when the host selects a tab in it, and that
// can reach the shell after the host's call: a title is waited for this long.
const TITLE_WAIT_MILLISECONDS = 1500;
// The name the host calls, and its executable.
const SHELL_NAME = 'org.gnome.Shell';
const HOST_EXECUTABLE = 'corvalane-host';
const CREDENTIALS_TIMEOUT_MILLISECONDS = 5000;

// Calls `done` with whether the caller of `invocation` is the host.
function callerIsTheHost(invocation, done) {
    if (invocation.get_message().get_destination() !== SHELL_NAME) {
        done(false);
        return;
    }
    invocation.get_connection().call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
        'GetConnectionCredentials', new GLib.Variant('(s)', [invocation.get_sender()]),
        new GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, CREDENTIALS_TIMEOUT_MILLISECONDS, null,
        (connection, result) => {
            let credentials;
            try {
                [credentials] = connection.call_finish(result).recursiveUnpack();
            } catch (e) {
                done(false);
                return;
            }
            const pid = credentials.ProcessID ?? 0;
            const user = credentials.UnixUserID;
            const own = new Gio.Credentials().get_unix_user();
            // Root may act as any user anyway; the shell cannot read its processes' executables.
            if (user === 0 && own !== 0) {
                done(true);
                return;
            }
            if (user !== own || pid === 0) {
                done(false);
                return;
            }
            let executable;
            try {
                executable = GLib.file_read_link(`/proc/${pid}/exe`);
            } catch (e) {
                done(false);
                return;
            }
            // A host whose file was replaced by an upgrade still runs.
            const name = executable.replace(/ \(deleted\)$/, '').split('/').pop();
            done(name === HOST_EXECUTABLE);
        });
}

function normalWindowsOf(pid) {
    // 0 is the pid of windows whose process the shell does not know.
    if (pid === 0)
        return [];
    return global.get_window_actors()
        .map(actor => actor.get_meta_window())
        .filter(window => window !== null && window.get_pid() === pid &&
            window.get_window_type() === Meta.WindowType.NORMAL);
}

// { window } when one is chosen, else { reason, titleMayCome }.
function chooseWindow(windows, pid, title, gtkWindowObjectPath) {
    if (windows.length === 0)
        return {reason: `process ${pid} has no window`};
    if (gtkWindowObjectPath !== '') {
        const named = windows.filter(window => window.get_gtk_window_object_path() === gtkWindowObjectPath);
        if (named.length === 1)
            return {window: named[0]};
        return {reason: `no window of process ${pid} has the GTK object path ${gtkWindowObjectPath}`};
    }
    if (windows.length === 1)
        return {window: windows[0]};
    if (title === '')
        return {reason: `process ${pid} has ${windows.length} windows and nothing tells which one is meant`};
    for (const matches of [t => t === title, t => t.startsWith(title)]) {
        const titled = windows.filter(window => matches(window.get_title() ?? ''));
        if (titled.length === 1)
            return {window: titled[0]};
        if (titled.length > 1)
            return {reason: `${titled.length} of the ${windows.length} windows of process ${pid} have that title`};
    }
    return {reason: `none of the ${windows.length} windows of process ${pid} has that title`, titleMayCome: true};
}

// Ends the shell's startup sequence whose id is `token`; false when none is
// open (already ended by a window shown with it, or timed out).
function completeStartup(token) {
    const sequence = Shell.WindowTracker.get_default().get_startup_sequences()
        .find(candidate => candidate.get_id() === token);
    if (!sequence || sequence.get_completed())
        return false;
    sequence.complete();
    return true;
}

class WindowFocus {
    enable() {
        this._waiting = new Set();
        this._exported = Gio.DBusExportedObject.wrapJSObject(WINDOW_FOCUS_INTERFACE, this);
        this._exported.export(Gio.DBus.session, WINDOW_FOCUS_PATH);
        this._titled = null;
        this._titleHandler = 0;
        this._focusHandler = global.display.connect('notify::focus-window', () => this._focusMoved());
        this._followTitle(global.display.focus_window);
    }

    FocusAsync(parameters, invocation) {
        this._forTheHost(invocation, () => invocation.return_value(new GLib.Variant('(ta(tus))', this._focus())));
    }

    // 0 when no window has the focus; ids are the shell's own (MetaWindow.get_id).
    _focus() {
        const focused = global.display.focus_window;
        const windows = global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .filter(window => window !== null && window.get_window_type() === Meta.WindowType.NORMAL)
            .map(window => [window.get_id(), window.get_pid(), window.get_title() ?? '']);
        return [focused ? focused.get_id() : 0, windows];
    }

    _focusMoved() {
        this._followTitle(global.display.focus_window);
        this._exported.emit_signal('FocusChanged', null);
    }

    _followTitle(window) {
        if (this._titled !== null)
            this._titled.disconnect(this._titleHandler);
        this._titled = window ?? null;
        this._titleHandler = this._titled === null ? 0
            : this._titled.connect('notify::title', () => this._exported.emit_signal('FocusChanged', null));
    }

    disable() {
        global.display.disconnect(this._focusHandler);
        this._followTitle(null);
        for (const finish of [...this._waiting])
            finish({reason: 'the window-focus extension was disabled'});
        this._waiting = null;
        this._exported.unexport();
        this._exported = null;
    }

    ActivateAsync(parameters, invocation) {
        this._forTheHost(invocation, () => this._activate(parameters, invocation));
    }

    // Runs `answer` for the host; anyone else learns nothing.
    _forTheHost(invocation, answer) {
        callerIsTheHost(invocation, isHost => {
            if (this._exported === null)
                invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownObject', 'no such object');
            else if (!isHost)
                invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied', `only ${HOST_EXECUTABLE} may call this`);
            else
                answer();
        });
    }

    _activate([pid, title, gtkWindowObjectPath], invocation) {
        const choose = () => chooseWindow(normalWindowsOf(pid), pid, title, gtkWindowObjectPath);
        const first = choose();
        if (!first.titleMayCome) {
            this._answer(invocation, pid, first);
            return;
        }

        // Wait for a retitle, bounded, then answer once.
        let timeout = 0;
        const watched = [];
        const finish = chosen => {
            if (!this._waiting.delete(finish))
                return;
            for (const [window, handler] of watched)
                window.disconnect(handler);
            if (timeout !== 0)
                GLib.source_remove(timeout);
            this._answer(invocation, pid, chosen);
        };
        this._waiting.add(finish);
        for (const window of normalWindowsOf(pid)) {
            watched.push([window, window.connect('notify::title', () => {
                const chosen = choose();
                if (!chosen.titleMayCome)
                    finish(chosen);
            })]);
        }
        timeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, TITLE_WAIT_MILLISECONDS, () => {
            timeout = 0;
            finish(choose());
            return GLib.SOURCE_REMOVE;
        });
    }

    CompleteStartupAsync([token], invocation) {
        this._forTheHost(invocation,
            () => invocation.return_value(new GLib.Variant('(b)', [token !== '' && completeStartup(token)])));
    }

    _answer(invocation, pid, chosen) {
        const windows = normalWindowsOf(pid).length;
        if (!chosen.window) {
            invocation.return_value(new GLib.Variant('(bus)', [false, windows, chosen.reason]));
            return;
        }
        Main.activateWindow(chosen.window, global.get_current_time());
        invocation.return_value(new GLib.Variant('(bus)', [true, windows, `activated a window of process ${pid}`]));
    }
}

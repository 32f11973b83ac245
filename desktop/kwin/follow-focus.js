// Where the focus is on KDE Plasma (KWin 5.27 and 6), for corvalane-host.
// The host loads this script while it holds a notification it could
// withdraw, with `corvalaneTarget` defined before it: {reply: {service, path}}.
// It reports the active window and the normal windows, as
// Focus(JSON {active: id, windows: [[id, pid, caption], ...]}), at once, each
// time another window is activated and each time the active window's caption
// changes (a tabbed terminal takes its active tab's title). The host takes
// the report only from KWin's own connection.
(function () {
    const target = corvalaneTarget;
    // Plasma 6 renamed the window list, the active window and its signal.
    const plasma6 = typeof workspace.windowList === 'function';
    const active = () => (plasma6 ? workspace.activeWindow : workspace.activeClient) || null;
    const all = () => (plasma6 ? workspace.windowList() : workspace.clientList());
    let followed = null;

    function report() {
        const windows = [];
        const listed = all();
        for (let i = 0; i < listed.length; ++i) {
            if (listed[i].normalWindow)
                windows.push([String(listed[i].internalId), listed[i].pid, String(listed[i].caption)]);
        }
        const now = active();
        callDBus(target.reply.service, target.reply.path, 'org.corvalane.KWinFocus', 'Focus',
            JSON.stringify({active: now === null ? '' : String(now.internalId), windows: windows}));
    }

    function follow() {
        if (followed !== null) {
            try {
                followed.captionChanged.disconnect(report);
            } catch (gone) {
                // A window closed meanwhile takes its connections with it.
            }
        }
        followed = active();
        if (followed !== null)
            followed.captionChanged.connect(report);
        report();
    }

    (plasma6 ? workspace.windowActivated : workspace.clientActivated).connect(follow);
    follow();
})();

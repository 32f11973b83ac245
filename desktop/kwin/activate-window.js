// The window step of corvalane-host on KDE Plasma (KWin 5.27 and 6). The host
// loads this script for one click, with `corvalaneTarget` defined before it:
//   {pid, title, reply: {service, path}}
// It activates the target process's window (among several, the one whose
// caption is or begins with `title`) and reports what it did to the host:
// Report(activated, windows of the process, windows with that title, detail).
(function () {
    const target = corvalaneTarget;
    // Plasma 6 renamed the window list and the active window.
    const plasma6 = typeof workspace.windowList === 'function';
    const all = plasma6 ? workspace.windowList() : workspace.clientList();
    const owned = [];
    for (let i = 0; i < all.length; ++i) {
        if (target.pid !== 0 && all[i].pid === target.pid && all[i].normalWindow)
            owned.push(all[i]);
    }

    let chosen = null;
    let titled = 0;
    let detail = '';
    if (owned.length === 0) {
        detail = 'process ' + target.pid + ' has no window';
    } else if (owned.length === 1) {
        chosen = owned[0];
    } else if (target.title === '') {
        detail = 'process ' + target.pid + ' has ' + owned.length + ' windows and nothing tells which one is meant';
    } else {
        const matchers = [c => c === target.title, c => c.startsWith(target.title)];
        for (let m = 0; m < matchers.length && chosen === null && detail === ''; ++m) {
            const matching = owned.filter(window => matchers[m](String(window.caption)));
            titled = Math.max(titled, matching.length);
            if (matching.length === 1)
                chosen = matching[0];
            else if (matching.length > 1)
                detail = matching.length + ' of the ' + owned.length + ' windows of process ' + target.pid + ' have that title';
        }
        if (chosen === null && detail === '')
            detail = 'none of the ' + owned.length + ' windows of process ' + target.pid + ' has that title';
    }

    if (chosen !== null) {
        if (plasma6)
            workspace.activeWindow = chosen;
        else
            workspace.activeClient = chosen;
        detail = 'activated a window of process ' + target.pid;
    }
    callDBus(target.reply.service, target.reply.path, 'org.corvalane.KWinFocus', 'Report',
        chosen !== null, owned.length, titled, detail);
})();

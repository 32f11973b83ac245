"""An agent as a terminal runs it: raises one notification with
corvalane-notify (its title and summary are the optional second and third
arguments), writes the printed word to the file named by its first argument,
shows what it did, and stays (as a running agent would) until it is ended.
With CORVALANE_AGENT_WAIT_FOR set, it first waits until that file exists,
and raises one more each time a file of that name with ".N" appended
appears (N = 2, 3, ...), writing its word to its first argument's name with
".N" appended. With CORVALANE_AGENT_ONCE set, only the first copy started is
the agent: a later one (Konsole 26 runs a window's command again in each new
window of that process) becomes `sleep`, titled as such."""
import os
import subprocess
import sys
import time

once = os.environ.get("CORVALANE_AGENT_ONCE")
if once:
    try:
        os.close(os.open(once, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
    except FileExistsError:
        os.execvp("sleep", ["sleep", "3600"])


def wait_for(path):
    while not os.path.exists(path):
        time.sleep(0.05)


def notify(word_file):
    done = subprocess.run([os.environ["CORVALANE_NOTIFY"], "--title", title, "--summary", summary],
                          capture_output=True, text=True, timeout=30)
    with open(word_file + ".part", "w") as out:
        out.write(done.stdout.strip())
    os.rename(word_file + ".part", word_file)
    print(f"{title}: {summary}\ncorvalane-notify: {done.stdout.strip()}", flush=True)


title = sys.argv[2] if len(sys.argv) > 2 else "Tests finished"
summary = sys.argv[3] if len(sys.argv) > 3 else "All green"
go = os.environ.get("CORVALANE_AGENT_WAIT_FOR")
if go:
    wait_for(go)
notify(sys.argv[1])
for again in range(2, 1000):
    if not go:
        break
    wait_for(f"{go}.{again}")
    notify(f"{sys.argv[1]}.{again}")
while True:
    time.sleep(60)

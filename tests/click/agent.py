"""An agent as a terminal runs it: raises one notification with
corvalane-notify (its title and summary are the optional second and third
arguments), writes the printed word to the file named by its first argument,
shows what it did, and stays (as a running agent would) until it is ended.
With CORVALANE_AGENT_WAIT_FOR set, it first waits until that file exists."""
import os
import subprocess
import sys
import time

wait_for = os.environ.get("CORVALANE_AGENT_WAIT_FOR")
if wait_for:
    while not os.path.exists(wait_for):
        time.sleep(0.05)

title = sys.argv[2] if len(sys.argv) > 2 else "Tests finished"
summary = sys.argv[3] if len(sys.argv) > 3 else "All green"
done = subprocess.run([os.environ["CORVALANE_NOTIFY"], "--title", title, "--summary", summary],
                      capture_output=True, text=True, timeout=30)
with open(sys.argv[1] + ".part", "w") as out:
    out.write(done.stdout.strip())
os.rename(sys.argv[1] + ".part", sys.argv[1])
print(f"{title}: {summary}\ncorvalane-notify: {done.stdout.strip()}", flush=True)
while True:
    time.sleep(60)

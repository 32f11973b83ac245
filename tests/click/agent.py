"""An agent as a terminal runs it: raises one notification with
corvalane-notify, writes the printed word to the file named by its first
argument, and stays (as a running agent would) until it is ended. With a
second argument it first waits until that file exists."""
import os
import subprocess
import sys
import time

if len(sys.argv) > 2:
    while not os.path.exists(sys.argv[2]):
        time.sleep(0.05)

done = subprocess.run([os.environ["CORVALANE_NOTIFY"], "--title", "Tests finished", "--summary", "All green"],
                      capture_output=True, text=True, timeout=30)
with open(sys.argv[1] + ".part", "w") as out:
    out.write(done.stdout.strip())
os.rename(sys.argv[1] + ".part", sys.argv[1])
while True:
    time.sleep(60)

"""A thousand agents at once: every one is answered, none is lost."""
import collections
import os
import subprocess

from corvalane_testing import paths
from hosting import RUNTIME

CLIENTS = 1000


def test_a_thousand_concurrent_notify_clients_are_all_delivered(host, home, tmp_path):
    outputs = tmp_path / "outputs"
    environment = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
    notify = paths.binary("corvalane-notify")
    # One shared append-only file: each client prints its word in one write.
    with open(outputs, "ab") as sink:
        clients = [
            subprocess.Popen(
                [notify, "--title", f"Job {n}", "--summary", f"Finished step {n}"],
                env=environment,
                stdout=sink,
                stderr=subprocess.STDOUT,
            )
            for n in range(CLIENTS)
        ]
        codes = [client.wait(timeout=60) for client in clients]

    assert collections.Counter(codes) == {0: CLIENTS}
    assert collections.Counter(outputs.read_text().splitlines()) == {"delivered": CLIENTS}

    presented = host.commands("present")
    assert len(presented) == CLIENTS
    ids = {entry["command"]["notification_id"] for entry in presented}
    assert len(ids) == CLIENTS
    assert sorted(entry["command"]["title"] for entry in presented) == sorted(f"Job {n}" for n in range(CLIENTS))

    delivered = host.wait_for(lambda e: e["event"] == "notify" and e["outcome"] == "delivered", count=CLIENTS)
    assert {event["notification_id"] for event in delivered} == ids

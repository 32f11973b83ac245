"""Spare brokers: started before their command, kept waiting while the host
serves, handed what each command needs beyond its keys."""
import os
import signal
import time

from corvalane_testing.desktop import process_gone, wait_until
from hosting import run_notify

BUDGET_MICROS = 2_000_000  # the host's time for a notify, from its accept


def monotonic_micros():
    return int(time.monotonic() * 1_000_000)


def one_waiting_spare(host):
    [spare] = wait_until(lambda: host.waiting_spares() or None, timeout=20, what="a spare waiting")
    return spare


def test_the_next_command_goes_to_the_spare_waiting_for_it(start_host, home):
    host = start_host(env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": "delivered"})
    host.wait_for(lambda e: e["event"] == "authorize")
    spare = one_waiting_spare(host)
    assert run_notify(home) == ("delivered", 0)
    [entry] = host.commands("present")
    assert entry["pid"] == spare
    # Another takes its place.
    assert one_waiting_spare(host) != spare


def test_a_spare_that_dies_is_replaced_and_never_handed_a_command(start_host, home):
    host = start_host(env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": "delivered"})
    host.wait_for(lambda e: e["event"] == "authorize")
    dead = one_waiting_spare(host)
    os.kill(dead, signal.SIGKILL)
    wait_until(lambda: process_gone(dead), timeout=20, what="the spare to die")
    replacement = one_waiting_spare(host)
    assert replacement != dead
    assert run_notify(home) == ("delivered", 0)
    assert [entry["pid"] for entry in host.commands("present")] == [replacement]
    assert dead not in [entry["pid"] for entry in host.commands()]


def test_each_command_is_handed_its_own_time_and_its_agent(start_host, home):
    started = monotonic_micros()
    host = start_host(env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": "delivered"})
    host.wait_for(lambda e: e["event"] == "authorize")
    spans = []
    for n in range(3):
        before = monotonic_micros()
        assert run_notify(home, title=f"n{n}") == ("delivered", 0)
        spans.append((before, monotonic_micros()))
    entries = host.commands("present")
    assert [entry["command"]["title"] for entry in entries] == ["n0", "n1", "n2"]
    for entry, (before, after) in zip(entries, spans):
        # The host's time runs from its accept, which lies within the agent's run.
        assert before + BUDGET_MICROS <= entry["answer_by"] <= after + BUDGET_MICROS
        assert entry["agent"] is True
    # The start-up "authorize" has a time of its own and no agent.
    [authorize] = host.commands("authorize")
    assert authorize["answer_by"] > started + 10 * BUDGET_MICROS and authorize["agent"] is False


def test_a_waiting_spare_is_ended_by_the_host_at_its_end(start_host, home):
    host = start_host(env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": "delivered"})
    host.wait_for(lambda e: e["event"] == "authorize")
    spare = one_waiting_spare(host)
    assert host.stop() == 0
    # Ended, not let go to find out by itself.
    wait_until(lambda: process_gone(spare), timeout=5, what="the spare to end with the host")
    assert (spare, "let go") not in host.spare_events()


def test_a_spare_whose_host_was_killed_ends_by_itself(start_host, home):
    host = start_host(env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": "delivered"})
    host.wait_for(lambda e: e["event"] == "authorize")
    spare = one_waiting_spare(host)
    host.kill()
    wait_until(lambda: process_gone(spare), timeout=5, what="the spare to end without its host")
    assert (spare, "let go") in host.spare_events()

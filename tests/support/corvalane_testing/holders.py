"""What keeps a shown notification clickable, seen from the test: today one
keeper process per notification, connected to the session bus, that ends when
its notification closes."""
from corvalane_testing.desktop import PrivateBus, process_gone, wait_until


class Holders:
    def __init__(self, bus: PrivateBus, exclude=()):
        self.bus = bus
        self.exclude = set(exclude)

    def current(self) -> set:
        """The processes on the bus that hold notifications, other than the test's own."""
        return {pid for pid in self.bus.client_pids(self.exclude) if not process_gone(pid)}

    def wait_released(self, held: set, timeout=10):
        """Waits until nothing in `held` holds a notification any more."""
        wait_until(lambda: all(process_gone(pid) for pid in held), timeout, what=f"holders {held} to end")

"""What keeps shown notifications clickable, seen from the test: the session
bus's one keeper process, which holds them in its table and lets go of each
when it closes or once its click has been handled."""
from corvalane_testing import keeper
from corvalane_testing.desktop import PrivateBus, process_gone, wait_until


class Holders:
    def __init__(self, bus: PrivateBus, exclude=()):
        self.bus = bus
        self.exclude = set(exclude)

    def current(self) -> set:
        """The processes on the bus that hold notifications, other than the test's own."""
        return {pid for pid in self.bus.client_pids(self.exclude) if not process_gone(pid)}

    def wait_released(self, holders: set, timeout=10):
        """Waits until `holders` hold no notification and run no click's handling any more."""
        wait_until(lambda: keeper.held(self.bus.env()) == 0 and not any(keeper.responders(pid) for pid in holders),
                   timeout, what=f"holders {holders} to let go")

"""Peers that never answer, for the tests of what waits on them: a socket
that accepts every connection, holds it and says nothing, and one whose
listener accepts nothing, its backlog full."""
import socket
import threading


class HungSocket:
    """A listening socket that accepts every connection, holds it and never answers."""

    def __init__(self, path):
        self.path = str(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(16)
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(client)

    def close(self):
        self.listener.close()
        for client in self.held:
            client.close()


class FullBacklog:
    """A listening socket that accepts nothing, its backlog filled with
    connections nobody takes, as a stopped server's: one more connect would
    wait for ever."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(str(path))
        self.listener.listen(1)
        self.waiting = []
        while True:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.setblocking(False)
            try:
                client.connect(str(path))
            except BlockingIOError:
                client.close()
                return
            self.waiting.append(client)

    def close(self):
        self.listener.close()
        for client in self.waiting:
            client.close()

"""A TCP proxy on loopback that passes a client's connections to a server and, once it has passed
a given number of bytes from the server, passes nothing more from it: the client then waits, at
a point fixed by the byte count and not by the machine's speed, until the test ends it.

    with HoldingProxy(port, hold_after=1_500_000) as proxy:
        ...  # point the client at proxy.port
        proxy.wait_held(timeout=120)
        proxy.release()  # everything passes again

TLS passes through unchanged (the proxy sees only bytes)."""
import socket
import threading

CHUNK = 16384


class HoldingProxy:
    def __init__(self, server_port, hold_after, server_host="127.0.0.1"):
        self._server = (server_host, server_port)
        self._hold_after = hold_after
        self._passed = 0
        self._lock = threading.Lock()
        self._held = threading.Event()
        self._closed = threading.Event()
        self._changed = threading.Event()  # released or closed
        self._sockets = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(8)
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def passed(self):
        """Bytes passed from the server so far."""
        with self._lock:
            return self._passed

    def wait_held(self, timeout):
        """Whether the proxy reached its byte count (and holds) within `timeout` seconds."""
        return self._held.wait(timeout)

    def release(self):
        """Passes everything from now on; a held client goes on where it stopped."""
        with self._lock:
            self._hold_after = float("inf")
        self._changed.set()

    def close(self):
        self._closed.set()
        self._changed.set()
        for s in [self._listener, *self._sockets]:
            try:
                s.close()
            except OSError:
                pass

    def _accept(self):
        while not self._closed.is_set():
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self._server)
            except OSError:
                client.close()
                continue
            self._sockets += [client, server]
            threading.Thread(target=self._pump, args=(client, server, False), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, True), daemon=True).start()

    def _take(self, size):
        """How many of `size` bytes from the server may pass now (0 once held)."""
        with self._lock:
            room = self._hold_after - self._passed
            if room <= 0:
                self._held.set()
                return 0
            allowed = min(size, room)
            self._passed += allowed
            if self._passed >= self._hold_after:
                self._held.set()
            return allowed

    def _pump(self, source, target, from_server):
        pending = b""
        try:
            while not self._closed.is_set():
                if from_server:
                    if not pending:
                        pending = source.recv(CHUNK)
                        if not pending:
                            break
                    allowed = self._take(len(pending))
                    if allowed == 0:  # held: nothing more reaches the client until released
                        self._changed.wait()
                        if self._closed.is_set():
                            break
                        continue
                    target.sendall(pending[:allowed])
                    pending = pending[allowed:]
                else:
                    data = source.recv(CHUNK)
                    if not data:
                        break
                    target.sendall(data)
        except OSError:
            pass
        finally:
            try:
                target.shutdown(socket.SHUT_WR)
            except OSError:
                pass

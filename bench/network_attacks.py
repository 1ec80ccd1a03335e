#!/usr/bin/env python3
"""Measures the agent under the network attacks its listener must withstand, over loopback.

usage: bench/network_attacks.py AGENT [SCENARIO...]
scenarios: burst idle resets nonreading (default: all)

Each scenario starts AGENT on a free port with a JSON event file and prints its figures.
Every wait is bounded; all traffic goes to 127.0.0.1.
"""
import json, os, resource, select, signal, socket, struct, subprocess, sys, tempfile, time

PASSWORD = "bench-pw"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Agent:
    def __init__(self, exe, nofile=None, extra=""):
        self.dir = tempfile.mkdtemp(prefix="pollwick-bench-")
        self.port = free_port()
        self.events = os.path.join(self.dir, "events.jsonl")
        conf = os.path.join(self.dir, "pollwick.conf")
        with open(conf, "w") as f:
            f.write(f"[Params]\nport={self.port}\npassword={PASSWORD}\n{extra}")

        def limits():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        env = {k: v for k, v in os.environ.items() if k != "NOTIFY_SOCKET"}
        self.proc = subprocess.Popen(
            [exe, "--config", conf, "--events", "file:" + self.events, "--start-delay", "100",
             "--interval", "1000"], preexec_fn=limits, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and "now responding" not in self.event_text():
            time.sleep(0.05)

    def event_text(self):
        try:
            with open(self.events) as f:
                return f.read()
        except OSError:
            return ""

    def events_matching(self, text):
        return sum(1 for line in self.event_text().splitlines() if text in line)

    def rss_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def ask(port, timeout=5.0):
    start = time.time()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(max(0.1, timeout - (time.time() - start)))
            s.sendall(f"{PASSWORD}&1".encode())
            return s.recv(100) != b"", time.time() - start
    except OSError:
        return False, time.time() - start


def burst(exe, count=1000, rounds=3):
    agent = Agent(exe)
    for _ in range(rounds):
        start = time.time()
        socks, answered, failed = [], 0, 0
        for _ in range(count):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", agent.port))
            socks.append(s)
        pending = {s.fileno(): s for s in socks}
        sent = set()
        poller = select.poll()
        for s in socks:
            poller.register(s, select.POLLOUT | select.POLLIN)
        deadline = start + 120
        while pending and time.time() < deadline:
            for fd, ev in poller.poll(1000):
                s = pending.get(fd)
                if s is None:
                    continue
                if ev & (select.POLLERR | select.POLLHUP) and fd not in sent:
                    failed += 1
                elif ev & select.POLLOUT and fd not in sent:
                    s.send(f"{PASSWORD}&1".encode())
                    sent.add(fd)
                    poller.modify(s, select.POLLIN)
                    continue
                elif ev & select.POLLIN:
                    try:
                        answered += s.recv(100) != b""
                    except OSError:
                        failed += 1
                else:
                    failed += 1
                poller.unregister(s)
                del pending[fd]
                s.close()
        for s in pending.values():
            s.close()
        print(f"burst: {count} connections, {answered} answered, {failed} failed, "
              f"{len(pending)} unanswered, {time.time() - start:.2f} s")
    agent.stop()


def idle(exe, count=2000, nofile=256):
    resource.setrlimit(resource.RLIMIT_NOFILE, (count + 256, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    agent = Agent(exe, nofile=nofile)
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", agent.port))
        held.append(s)
    time.sleep(0.5)
    results = [ask(agent.port, 5.0) for _ in range(4)]
    print(f"idle: {count} idle connections, descriptor limit {nofile}: "
          f"{sum(ok for ok, _ in results)}/4 requests answered, times "
          + ", ".join(f"{t:.2f} s" for _, t in results)
          + f"; agent descriptors {len(os.listdir(f'/proc/{agent.proc.pid}/fd'))}")
    for s in held:
        s.close()
    agent.stop()


def resets(exe, count=5000):
    agent = Agent(exe)
    start = time.time()
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            s.connect(("127.0.0.1", agent.port))
        except OSError:
            pass
        s.close()
    served_then_reset = 0
    for _ in range(count // 10):
        s = socket.create_connection(("127.0.0.1", agent.port))
        s.sendall(f"{PASSWORD}&1".encode())
        s.recv(100)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        served_then_reset += 1
    time.sleep(1)
    print(f"resets: {count} connect-then-reset and {served_then_reset} served-then-reset in "
          f"{time.time() - start:.1f} s: {agent.events_matching('Socket error')} socket-error events")
    agent.stop()


def tx_queue_bytes(port):
    total = 0
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local_port = int(fields[1].split(":")[1], 16)
                if local_port == port and fields[3] == "01":
                    total += int(fields[4].split(":")[0], 16)
    return total


def nonreading(exe, count=50, seconds=5):
    agent = Agent(exe)
    rss_before = agent.rss_kb()
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", agent.port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.setblocking(False)
        socks.append(s)
    request = (f"{PASSWORD}&2&0&" + "x" * 60000).encode()  # a failing request: echoed whole
    deadline = time.time() + seconds
    while time.time() < deadline:
        for s in socks:
            try:
                s.send(request)
            except BlockingIOError:
                pass
        time.sleep(0.01)
    print(f"nonreading: {count} clients that never read: agent send queues "
          f"{tx_queue_bytes(agent.port) / 1e6:.1f} MB, agent RSS {rss_before // 1024} -> "
          f"{agent.rss_kb() // 1024} MB")
    for s in socks:
        s.close()
    agent.stop()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = sys.argv[1]
    scenarios = sys.argv[2:] or ["burst", "idle", "resets", "nonreading"]
    for name in scenarios:
        globals()[name](exe)


if __name__ == "__main__":
    main()

"""quorvel serve: every client of /stream receives exactly the documents `quorvel track` writes,
in order, byte for byte; several at once; the viewer's files over HTTP on the same port and
nothing else; loopback only by default; a looping default session ends cleanly on SIGTERM."""
import argparse
import os
import socket
import sys
import threading
import time
import urllib.error
import urllib.request

import websocket

import recordings
import serving


def receive_all(url, into, timeout=30, pause=0.0):
    """Connects and takes every message until the server closes the stream, pausing after
    each message for as long as asked."""
    connection = websocket.create_connection(url, timeout=timeout, suppress_origin=True)
    into["connected"] = True
    messages = []
    try:
        while True:
            opcode, data = connection.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                into["close"] = int.from_bytes(data[:2], "big") if len(data) >= 2 else None
                break
            messages.append(data.decode("utf-8"))
            if pause:
                time.sleep(pause)
    except websocket.WebSocketConnectionClosedException:
        into["close"] = "lost"
    finally:
        # The client library has answered the server's close already.
        connection.shutdown()
    into["messages"] = messages


def fetch(url, method="GET"):
    request = urllib.request.Request(url, method=method)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=10) as response:
            return response.status, response.headers.get("Content-Type"), response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type"), error.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--viewer", required=True)
    options = parser.parse_args()
    checks = serving.Checks()
    folder = serving.remove_later(serving.temp_folder("quorvel-stream-"))

    # A recording with frames of one and two bodies, a frame without any and edge cases, short
    # enough to fit every client's queue whatever the client's pace.
    frames = recordings.walking(20, people=1) + recordings.walking(15, people=2)[3:] + \
        recordings.edge_cases()
    recording = recordings.write(os.path.join(folder, "mixed.jsonl"), frames)
    for settings in [[], ["--world", "--no-mirror"]]:
        expected = serving.split_documents(
            serving.track(options.quorvel, ["--recording", recording, *settings]))
        checks.check(len(expected) > 30, f"the reference run has documents ({len(expected)})")
        clients = 3
        server = serving.Serve(options.quorvel, ["--recording", recording, *settings,
                                                 "--wait-clients", str(clients)])
        checks.check(server.host == "127.0.0.1", f"serves on 127.0.0.1 by default ({server.host})")
        results = [{} for _ in range(clients)]
        threads = [threading.Thread(target=receive_all, args=(server.stream_url(), result))
                   for result in results]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        status = server.wait()
        checks.check(status == 0, f"serve {settings} exits 0 ({status}):\n{server.stderr()}")
        for number, result in enumerate(results):
            got = result.get("messages", [])
            checks.check(got == expected,
                         f"client {number} {settings}: {len(got)} documents, exactly those of "
                         f"track ({len(expected)}): first difference at "
                         f"{next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))}")
            checks.check(result.get("close") == 1000, f"client {number}: closed normally "
                                                       f"({result.get('close')})")
        checks.check(server.stderr().count(f"{len(expected)} documents sent, 0 dropped") == clients,
                     f"each client reported with all documents sent:\n{server.stderr()}")
        checks.check(f"delivered {len(expected)} documents in 1 run," in server.stderr(),
                     "the summary line as track writes it")

    # The clients the run waits for get every document of a stepped recording many times
    # longer than a client's queue, the one that reads slowly too: the run waits for them.
    long = recordings.write(os.path.join(folder, "long.jsonl"), recordings.walking(400))
    expected = serving.split_documents(serving.track(options.quorvel, ["--recording", long]))
    server = serving.Serve(options.quorvel, ["--recording", long, "--wait-clients", "2"])
    results = [{}, {}]
    threads = [threading.Thread(target=receive_all, args=(server.stream_url(), result),
                                kwargs={"pause": pause})
               for result, pause in zip(results, (0.0, 0.002))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    status = server.wait()
    checks.check(status == 0, f"waited-for clients: serve exits 0 ({status}):\n{server.stderr()}")
    for number, result in enumerate(results):
        got = result.get("messages", [])
        checks.check(got == expected, f"waited-for client {number}: all {len(expected)} documents "
                                      f"in order ({len(got)})")
    # A recording of two frames reaches the one waited-for client whole, every time.
    short = recordings.write(os.path.join(folder, "short.jsonl"), recordings.walking(2))
    expected = serving.split_documents(serving.track(options.quorvel, ["--recording", short]))
    received = []
    for _ in range(20):
        server = serving.Serve(options.quorvel, ["--recording", short, "--wait-clients", "1"])
        result = {}
        receive_all(server.stream_url(), result)
        status = server.wait()
        got = result.get("messages", [])
        received.append(len(got))
        checks.check(status == 0 and got == expected,
                     f"two frames to one waited-for client: {len(got)} documents, exactly those "
                     f"of track ({len(expected)}), status {status}, close {result.get('close')}:\n"
                     f"{server.stderr()}")
    checks.check(received == [len(expected)] * 20, f"two frames, 20 times: {received}")

    # HTTP on the same port: the viewer's files, nothing outside them.
    server = serving.Serve(options.quorvel, ["--recording", recording, "--wait-clients", "1"])
    with open(os.path.join(options.viewer, "index.html"), "rb") as page:
        index = page.read()
    status, kind, body = fetch(server.url("/"))
    checks.check(status == 200 and body == index and kind.startswith("text/html"),
                 f"GET / is viewer/index.html ({status}, {kind})")
    modules = sorted(name for name in os.listdir(options.viewer) if name.endswith(".js"))
    checks.check(modules, "the viewer has JavaScript modules")
    for name in modules:
        status, kind, body = fetch(server.url("/" + name))
        with open(os.path.join(options.viewer, name), "rb") as module:
            checks.check(status == 200 and body == module.read() and
                         kind.startswith("text/javascript"), f"GET /{name} ({status}, {kind})")
    for path in ["/missing.js", "/../CMakeLists.txt", "/%2e%2e/index.html", "/.hidden",
                 "//index.html", "/viewer/../index.html"]:
        status, _, _ = fetch(server.url(path))
        checks.check(status == 404, f"GET {path} is not found ({status})")
    status, _, _ = fetch(server.url("/"), method="POST")
    checks.check(status == 405, f"POST / is refused ({status})")
    status, _, _ = fetch(server.url("/stream"))
    checks.check(status == 426, f"GET /stream without upgrade asks for one ({status})")
    # Only loopback: the port is not reachable on another address of this machine.
    others = set()
    try:
        others = {info[4][0] for info in socket.getaddrinfo(socket.gethostname(), None,
                                                             socket.AF_INET)}
    except OSError:
        pass
    for address in sorted(others - {"127.0.0.1"}):
        if address.startswith("127."):
            continue
        probe = socket.socket()
        probe.settimeout(2)
        reached = probe.connect_ex((address, server.port)) == 0
        probe.close()
        checks.check(not reached, f"port {server.port} is closed on {address}")
    listening = open("/proc/net/tcp").read().splitlines()[1:]
    local = [line.split()[1] for line in listening if line.split()[3] == "0A"]
    ours = [entry for entry in local if int(entry.split(":")[1], 16) == server.port]
    checks.check(ours == ["0100007F:%04X" % server.port],
                 f"listens on 127.0.0.1 only ({ours})")
    result = {}
    receive_all(server.stream_url(), result)
    checks.check(server.wait() == 0, "serve ends after its recording")

    # The default session loops until SIGTERM, then ends cleanly with its summary.
    server = serving.Serve(options.quorvel, [])
    connection = websocket.create_connection(server.stream_url(), timeout=20, suppress_origin=True)
    first = [connection.recv() for _ in range(5)]
    checks.check(all('"frame": ' in text for text in first), "the default session streams")
    server.interrupt()
    status = server.wait(20)
    connection.close()
    checks.check(status == 0, f"SIGTERM ends serve with 0 ({status}):\n{server.stderr()}")
    checks.check("quorvel: delivered " in server.stderr(), "and the summary line")

    # Bad options are usage errors; a port in use is a clear failure.
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    import subprocess
    result = subprocess.run([options.quorvel, "serve", "--port", str(taken.getsockname()[1])],
                            capture_output=True, text=True, timeout=30)
    checks.check(result.returncode == 1 and "cannot listen on 127.0.0.1:" in result.stderr,
                 f"a port in use: status 1 and why ({result.returncode}, {result.stderr!r})")
    taken.close()
    for arguments in [["--port", "70000"], ["--port", "x"], ["--osc", "nohost"],
                      ["--wait-clients", "-1"], ["--bind", ""], ["--bind", "local host"],
                      ["--bind", "-1"], ["--bind", "::1 "]]:
        result = subprocess.run([options.quorvel, "serve", *arguments], capture_output=True,
                                text=True, timeout=30)
        checks.check(result.returncode == 2 and ("--bind" not in arguments or
                                                 "--bind" in result.stderr),
                     f"serve {arguments}: usage error ({result.returncode}, {result.stderr!r})")
    return checks.finish("stream")


if __name__ == "__main__":
    sys.exit(main())

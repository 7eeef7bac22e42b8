"""quorvel serve with a client that never reads. As an ordinary client it holds up neither the
run nor the other clients: what it cannot take is dropped and counted, and serve ends by itself.
As one of the clients the run waits for (--wait-clients), it holds the run only for a while: it
is let go, the others still receive every document in order, and the run ends with an error
naming it and what it missed."""
import argparse
import base64
import json
import os
import re
import signal
import socket
import sys
import threading
import time

import websocket

import recordings
import serving

FAST_CLIENTS = 8


def never_reading_client(port):
    """Opens the stream with a tiny receive buffer, completes the handshake and reads no more."""
    client = socket.socket()
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    client.settimeout(10)
    client.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    client.sendall((f"GET /stream HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                    f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += client.recv(1)  # byte by byte, so that no document is taken with it
    if not answer.startswith(b"HTTP/1.1 101"):
        raise RuntimeError(f"no upgrade: {answer!r}")
    return client


def reading_client(url, into):
    connection = websocket.create_connection(url, timeout=30, suppress_origin=True)
    into["port"] = connection.sock.getsockname()[1]
    frames = []
    try:
        while True:
            opcode, data = connection.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                break
            frames.append(json.loads(data)["frame"])
            into.setdefault("first", data.decode())
            into["last"] = data.decode()
    except websocket.WebSocketConnectionClosedException:
        pass
    finally:
        connection.shutdown()
    into["frames"] = frames


def serve_to_clients(quorvel, arguments, readers, slow_waited_for):
    """Serves to the given number of reading clients and one never-reading client until serve
    ends by itself; returns its exit status, the server and each reader's results. The readers
    are waited for; the never-reading client too, or else it connects once they have."""
    waited = readers + 1 if slow_waited_for else readers
    server = serving.Serve(quorvel, arguments + ["--wait-clients", str(waited)])
    slow = never_reading_client(server.port) if slow_waited_for else None
    results = [{} for _ in range(readers)]
    threads = [threading.Thread(target=reading_client, args=(server.stream_url(), result))
               for result in results]
    for thread in threads:
        thread.start()
    if slow is None:
        deadline = time.monotonic() + 30
        while not all("port" in result for result in results) and time.monotonic() < deadline:
            time.sleep(0.01)
        slow = never_reading_client(server.port)
    status = server.wait(60)
    for thread in threads:
        thread.join(30)
    slow.close()
    return status, server, results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    options = parser.parse_args()
    checks = serving.Checks()
    folder = serving.remove_later(serving.temp_folder("quorvel-slow-"))
    recording = recordings.write(os.path.join(folder, "long.jsonl"), recordings.walking(1500))
    expected = serving.split_documents(serving.track(options.quorvel, ["--recording", recording]))
    total = len(expected)

    status, server, results = serve_to_clients(options.quorvel, ["--recording", recording],
                                               FAST_CLIENTS, True)
    log = server.stderr()
    checks.check(status == 1, f"serve ends by itself with 1, a waited-for client missed ({status}):\n{log}")
    checks.check(f"delivered {total} documents in 1 run," in log, "every document was delivered")

    reports = {int(port): (int(sent), int(dropped)) for port, sent, dropped in re.findall(
        r"viewer 127\.0\.0\.1:(\d+) left: (\d+) documents sent, (\d+) dropped", log)}
    checks.check(len(reports) == FAST_CLIENTS + 1, f"every client is reported ({len(reports)})")
    summary_at = log.find("quorvel: delivered")
    for result in results:
        frames = result.get("frames", [])
        sent, dropped = reports.get(result.get("port"), (-1, -1))
        checks.check(frames == list(range(total)), "a waited-for reading client gets every document in order")
        checks.check(result.get("last") == expected[-1], "and the last one, byte for byte")
        checks.check(result.get("first") == expected[0], "documents as delivered")
        checks.check(sent == len(frames) == total and dropped == 0,
                     f"its report: {sent} sent, {dropped} dropped of {total}, received {len(frames)}")
    fast_ports = {result.get("port") for result in results}
    slow_reports = [(port, report) for port, report in reports.items() if port not in fast_ports]
    checks.check(len(slow_reports) == 1, "the never-reading client is reported")
    for port, (sent, dropped) in slow_reports:
        checks.check(dropped > 0 and sent + dropped < total,
                     f"the never-reading client, let go: {sent} sent, {dropped} dropped of {total}")
        checks.check(f"quorvel: waited-for client 127.0.0.1:{port} missed {total - sent} of {total} documents"
                     in log, f"the error names it and what it missed:\n{log}")
    slow_line = [line for line in server.lines if "left:" in line and
                 not any(f":{port} " in line for port in fast_ports)]
    checks.check(bool(slow_line) and log.find(slow_line[0]) < summary_at,
                 "the never-reading client was let go while the run went on")

    # At a pace a reader can follow (100 documents a second, real time), an ordinary client
    # that never reads loses most while the run and the reading clients beside it go on.
    paced = recordings.write(os.path.join(folder, "paced.jsonl"),
                             recordings.walking(300, step_ms=10))
    expected = serving.split_documents(serving.track(options.quorvel, ["--recording", paced]))
    status, server, results = serve_to_clients(options.quorvel,
                                               ["--recording", paced, "--realtime"], 2, False)
    log = server.stderr()
    checks.check(status == 0, f"paced: serve ends by itself with 0 ({status}):\n{log}")
    # In real time a machine crowded by other work can make the library skip a frame, as a live
    # sensor does; every document it delivered reaches the readers.
    delivered = re.search(r"delivered (\d+) documents", log)
    delivered = int(delivered.group(1)) if delivered else -1
    checks.check(delivered > len(expected) // 2, f"paced: most frames delivered ({delivered})")
    for result in results:
        frames = result.get("frames", [])
        checks.check(len(frames) == delivered and frames == sorted(set(frames)) and
                     frames == results[0].get("frames") and
                     result.get("last") == results[0].get("last"),
                     f"paced: a reading client gets all {delivered} documents delivered, in "
                     f"order, the same as the other ({len(frames)})")
    dropped = [int(count) for count in re.findall(r"documents sent, (\d+) dropped", log)]
    checks.check(sorted(dropped)[:2] == [0, 0] and len(dropped) == 3 and sorted(dropped)[2] > 0,
                 f"paced: only the never-reading client dropped documents ({dropped})")
    # The readers are closed as soon as they have taken everything; the never-reading client
    # only when the time to take its queue is up, after the run.
    left = [" 0 dropped" in line for line in server.lines if "left:" in line]
    checks.check(left == [True, True, False],
                 f"paced: the never-reading client was let go last, after the run ({left})")

    # Interrupted, serve ends within its grace even while a waited-for client still takes its
    # queue slowly (one document every half second: never long enough to be let go as stalled).
    short = recordings.write(os.path.join(folder, "short.jsonl"), recordings.walking(60))
    server = serving.Serve(options.quorvel, ["--recording", short, "--wait-clients", "1"])
    # A small receive buffer, so that what the client has not taken stays in serve's queue.
    connection = websocket.create_connection(
        server.stream_url(), timeout=30, suppress_origin=True,
        sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
    for _ in range(2):
        connection.recv_data()
        time.sleep(0.5)
    interrupted_at = time.monotonic()
    server.interrupt(signal.SIGINT)

    def take_slowly():
        try:
            while True:
                connection.recv_data()
                time.sleep(0.5)
        except (websocket.WebSocketException, OSError):
            pass

    taken = threading.Thread(target=take_slowly, daemon=True)
    taken.start()
    try:
        status = server.wait(60)
    finally:
        connection.close()
    ended_after = time.monotonic() - interrupted_at
    checks.check(ended_after < 10, f"interrupted: serve ended {ended_after:.1f} s after the signal, "
                                   f"within its grace of 2 s and not after the slow client's queue:\n"
                                   f"{server.stderr()}")
    checks.check(status == 0, f"interrupted: serve ends as an interrupted run does ({status})")
    return checks.finish("slow client")


if __name__ == "__main__":
    sys.exit(main())

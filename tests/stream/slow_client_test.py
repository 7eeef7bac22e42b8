"""quorvel serve with a client that never reads: the run goes on at full pace, the other clients
keep receiving (in order, up to the last document), and what nobody could take is dropped and
counted rather than waited for; serve still ends by itself."""
import argparse
import base64
import json
import os
import re
import socket
import sys
import threading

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


def serve_to_clients(quorvel, arguments, readers):
    """Serves with one never-reading client and the given number of reading ones until serve
    ends by itself; returns its exit status, the server and each reader's results."""
    server = serving.Serve(quorvel, arguments + ["--wait-clients", str(readers + 1)])
    slow = never_reading_client(server.port)
    results = [{} for _ in range(readers)]
    threads = [threading.Thread(target=reading_client, args=(server.stream_url(), result))
               for result in results]
    for thread in threads:
        thread.start()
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
                                               FAST_CLIENTS)
    log = server.stderr()
    checks.check(status == 0, f"serve ends by itself with 0 ({status}):\n{log}")
    checks.check(f"delivered {total} documents in 1 runs" in log, "every document was delivered")

    reports = {int(port): (int(sent), int(dropped)) for port, sent, dropped in re.findall(
        r"viewer 127\.0\.0\.1:(\d+) left: (\d+) documents sent, (\d+) dropped", log)}
    checks.check(len(reports) == FAST_CLIENTS + 1, f"every client is reported ({len(reports)})")
    summary_at = log.find("quorvel: delivered")
    for result in results:
        frames = result.get("frames", [])
        sent, dropped = reports.get(result.get("port"), (-1, -1))
        checks.check(frames == sorted(set(frames)), "a reading client gets documents in order")
        checks.check(result.get("last") == expected[-1], "and the last one, byte for byte")
        checks.check(result.get("first") in expected, "documents as delivered")
        checks.check(sent == len(frames) and sent + dropped == total,
                     f"its report: {sent} sent + {dropped} dropped = {total}, received {len(frames)}")
    fast_ports = {result.get("port") for result in results}
    slow_reports = [report for port, report in reports.items() if port not in fast_ports]
    checks.check(len(slow_reports) == 1, "the never-reading client is reported")
    for sent, dropped in slow_reports:
        checks.check(dropped > 0 and sent + dropped == total,
                     f"the never-reading client: {sent} sent, {dropped} dropped of {total}")
    slow_line = [line for line in server.lines if "left:" in line and
                 not any(f":{port} " in line for port in fast_ports)]
    checks.check(bool(slow_line) and log.find(slow_line[0]) > summary_at,
                 "the run ended before the never-reading client was let go")

    # At a pace a reader can follow (100 documents a second, real time), the reading clients
    # miss nothing while the never-reading one beside them loses most.
    paced = recordings.write(os.path.join(folder, "paced.jsonl"),
                             recordings.walking(300, step_ms=10))
    expected = serving.split_documents(serving.track(options.quorvel, ["--recording", paced]))
    status, server, results = serve_to_clients(options.quorvel,
                                               ["--recording", paced, "--realtime"], 2)
    log = server.stderr()
    checks.check(status == 0, f"paced: serve ends by itself with 0 ({status}):\n{log}")
    for result in results:
        checks.check(len(result.get("frames", [])) == len(expected) and
                     result.get("last") == expected[-1],
                     f"paced: a reading client gets all {len(expected)} documents "
                     f"({len(result.get('frames', []))})")
    dropped = [int(count) for count in re.findall(r"documents sent, (\d+) dropped", log)]
    checks.check(sorted(dropped)[:2] == [0, 0] and len(dropped) == 3 and dropped[2] > 0,
                 f"paced: only the never-reading client dropped documents ({dropped})")
    return checks.finish("slow client")


if __name__ == "__main__":
    sys.exit(main())

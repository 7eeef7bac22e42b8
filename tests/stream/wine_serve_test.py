"""quorvel.exe serve under Wine, with clients on Linux: every WebSocket client receives exactly
the documents that the Linux build's `quorvel track` writes for a stepped recording, in order,
byte for byte, in each setting; the viewer and /settings.json come over HTTP on the same port."""
import argparse
import json
import os
import sys
import threading

import recordings
import serving
from stream_test import fetch, receive_all


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True, help="the Wine loader, e.g. /usr/lib/wine/wine64")
    parser.add_argument("--quorvel-exe", required=True, help="quorvel.exe of the Windows build")
    parser.add_argument("--quorvel", required=True, help="quorvel of the Linux build, the reference")
    parser.add_argument("--viewer", required=True)
    options = parser.parse_args()
    checks = serving.Checks()
    # quorvel.exe's library plays through the simulated runtime beside it (its own default
    # on Windows is the vendor's runtime).
    wine = ["env", "QUORVEL_RUNTIME=quorvel_sim.dll", options.wine]
    folder = serving.remove_later(serving.temp_folder("quorvel-wine-serve-"))

    frames = recordings.walking(20, people=1) + recordings.walking(15, people=2)[3:] + \
        recordings.edge_cases()
    recording = recordings.write(os.path.join(folder, "mixed.jsonl"), frames)
    for settings in [[], ["--world", "--no-mirror"]]:
        expected = serving.split_documents(
            serving.track(options.quorvel, ["--recording", recording, *settings]))
        clients = 2
        server = serving.Serve(options.quorvel_exe, ["--recording", recording, *settings,
                                                     "--wait-clients", str(clients)],
                               launcher=wine, timeout=60)
        results = [{} for _ in range(clients)]
        threads = [threading.Thread(target=receive_all, args=(server.stream_url(), result))
                   for result in results]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(90)
        status = server.wait(90)
        checks.check(status == 0, f"quorvel.exe serve {settings} exits 0 ({status}):\n"
                                  f"{server.stderr()}")
        for number, result in enumerate(results):
            got = result.get("messages", [])
            checks.check(got == expected,
                         f"client {number} {settings}: {len(got)} documents, exactly those of the "
                         f"Linux build's track ({len(expected)})")
            checks.check(result.get("close") == 1000,
                         f"client {number}: closed normally ({result.get('close')})")
        checks.check(f"delivered {len(expected)} documents in 1 run," in server.stderr(),
                     f"the summary line:\n{server.stderr()}")
        print(f"wine serve {settings}: {clients} clients received {len(expected)} documents each",
              flush=True)

    # The viewer beside quorvel.exe, and the settings, over HTTP on the same port.
    server = serving.Serve(options.quorvel_exe, ["--recording", recording, "--world",
                                                 "--wait-clients", "1"],
                           launcher=wine, timeout=60)
    for name in sorted(os.listdir(options.viewer)):
        status, _, body = fetch(server.url("/" + ("" if name == "index.html" else name)))
        with open(os.path.join(options.viewer, name), "rb") as source:
            checks.check(status == 200 and body == source.read(), f"GET {name} ({status})")
    status, _, body = fetch(server.url("/settings.json"))
    settings = json.loads(body) if status == 200 else {}
    checks.check(settings.get("world") is True, f"/settings.json says world space ({status}, {body!r})")
    result = {}
    receive_all(server.stream_url(), result)
    checks.check(server.wait(90) == 0, "quorvel.exe serve ends after its recording")
    return checks.finish("wine serve")


if __name__ == "__main__":
    sys.exit(main())

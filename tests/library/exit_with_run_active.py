"""A Python host that exits while a tracking run is active, through ctypes alone: open, begin,
exit. The interpreter ends the worker thread when it calls back during shutdown; the process
must still exit with the script's own status and without an abort. Run several times."""
import ctypes
import os
import subprocess
import sys
import time

STATUS = 3


def host(library_path):
    library = ctypes.CDLL(library_path)
    simulator = ctypes.CDLL(os.path.join(os.path.dirname(library_path), "libquorvel_sim.so"))
    simulator.quorvelSimSetPacing(0)  # stepped: a delivery is nearly always in progress
    simulator.quorvelSimSetLoop(1)
    callback_type = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
    delivered = []
    callback = callback_type(lambda document: delivered.append(1))
    if library._Z10openSensorccc(b"\0", b"T", b"C") != 0:
        sys.exit(1)
    if library._Z17beginBodyTrackingPFvPcE(callback) != 0:
        sys.exit(1)
    deadline = time.monotonic() + 10
    while not delivered and time.monotonic() < deadline:
        time.sleep(0.001)
    sys.exit(STATUS)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--host":
        host(sys.argv[2])
    failures = 0
    for run in range(8):
        done = subprocess.run([sys.executable, __file__, "--host", sys.argv[1]],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != STATUS or "terminate" in done.stderr:
            failures += 1
            print(f"run {run + 1}: exit status {done.returncode}, standard error: {done.stderr.strip()!r}")
    if failures:
        sys.exit(1)
    print("every run exited with the script's status")


if __name__ == "__main__":
    main()

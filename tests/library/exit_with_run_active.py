"""Python hosts, through ctypes alone, that exit while a tracking run is active: open, begin,
sys.exit. Each must exit with the script's own status, without an abort or a crash.

An interpreter lets go of its objects before the process's exit handlers run. sys.exit from a
function frees that function's objects when the interpreter disposes of the exception, then
the interpreter shuts down, and only then does the process call exit(), where the library ends
a run still active. Until then the worker goes on delivering, and the interpreter hands it the
lock whenever the main thread runs Python code long enough. So a host whose callback is Python
code keeps the callback referenced and ends the run itself before the interpreter shuts down
(atexit), as the quorvel package does; a host whose callback is not Python code can leave the
run to the library. Exit-time Python work, a few milliseconds of it, stands for what a loaded
machine does to the shutdown: it gives the worker the interpreter repeatedly meanwhile. A host
that dropped its callback with the run still going crashed there nearly every time (and once
in some hundred runs without that work on a loaded machine)."""
import atexit
import ctypes
import os
import subprocess
import sys
import time

STATUS = 3
RUNS_PER_HOST = 12
EXIT_WORK_SECONDS = 0.03

# Module-level, so that they stay referenced until the interpreter shuts down.
library = None
callback = None
delivered = []


def run_python_code_at_exit():
    # The worker's deliveries wait for the interpreter; this gives it over and over.
    deadline = time.monotonic() + EXIT_WORK_SECONDS
    while time.monotonic() < deadline:
        sum(range(100))


def host(mode, frames, library_path):
    global library, callback
    library = ctypes.CDLL(library_path)
    simulator = ctypes.CDLL(os.path.join(os.path.dirname(library_path), "libquorvel_sim.so"))
    simulator.quorvelSimSetPacing(0)  # stepped: a delivery is nearly always in progress
    simulator.quorvelSimSetLoop(1)
    callback_type = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
    if mode == "python-callback":
        callback = callback_type(lambda document: delivered.append(1))
    else:
        # A C function: it stays callable through the interpreter's shutdown.
        callback = ctypes.cast(ctypes.CDLL(None).strlen, callback_type)
    if library._Z10openSensorccc(b"\0", b"T", b"C") != 0:
        sys.exit(1)
    if library._Z17beginBodyTrackingPFvPcE(callback) != 0:
        sys.exit(1)
    if mode == "python-callback":
        # Runs after the exit-time work below (the last registered runs first).
        atexit.register(library._Z15endBodyTrackingv)
    atexit.register(run_python_code_at_exit)
    deadline = time.monotonic() + 10
    while simulator.quorvelSimFramesServed() < frames and time.monotonic() < deadline:
        time.sleep(0.001)
    sys.exit(STATUS)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--host":
        host(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    failures = 0
    for mode in ("python-callback", "c-callback"):
        # Started together, so that the runs also load the machine for one another. Half exit
        # at once after beginBodyTracking, half once frames are flowing.
        runs = [subprocess.Popen([sys.executable, __file__, "--host", mode, str(number % 2 * 3),
                                  sys.argv[1]],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                for number in range(RUNS_PER_HOST)]
        for number, run in enumerate(runs, 1):
            _, error = run.communicate(timeout=60)
            if run.returncode != STATUS or "terminate" in error:
                failures += 1
                print(f"{mode}, run {number}: exit status {run.returncode}, "
                      f"standard error: {error.strip()!r}")
    if failures:
        sys.exit(1)
    print("every run exited with the script's status")


if __name__ == "__main__":
    main()

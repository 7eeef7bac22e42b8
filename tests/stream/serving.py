"""Runs `quorvel serve` for a test: finds the address it prints, and always ends it."""
import os
import re
import signal
import subprocess
import threading
import time

SERVING = re.compile(r"quorvel: serving on http://(127\.0\.0\.1|\[::1\]):(\d+)/")


class Serve:
    def __init__(self, quorvel, arguments, *, port=0, timeout=30, launcher=()):
        # launcher: what runs the program, e.g. [wine] for quorvel.exe.
        self.process = subprocess.Popen([*launcher, quorvel, "serve", "--port", str(port),
                                         *arguments],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        self._ready = threading.Event()
        self.host = self.port = None
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self._ready.wait(timeout) or self.port is None:
            self.stop()
            raise RuntimeError("quorvel serve printed no address:\n" + "".join(self.lines))

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line)
            found = SERVING.match(line)
            if found and self.port is None:
                self.host, self.port = found.group(1), int(found.group(2))
                self._ready.set()
        self._ready.set()

    def url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    def stream_url(self):
        return f"ws://{self.host}:{self.port}/stream"

    def wait(self, timeout=60):
        """The exit status; the process is killed (and the test fails) past timeout."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise RuntimeError("quorvel serve did not end in time:\n" + self.stderr())
        self._reader.join(5)
        return status

    def wait_for_line(self, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        expression = re.compile(pattern)
        while time.monotonic() < deadline:
            for line in list(self.lines):
                if expression.search(line):
                    return line
            if self.process.poll() is not None and not self._reader.is_alive():
                break
            time.sleep(0.02)
        raise RuntimeError(f"no line matching {pattern!r}:\n" + self.stderr())

    def interrupt(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)

    def stderr(self):
        return "".join(self.lines)


def track(quorvel, arguments):
    """What `quorvel track` writes for arguments, as text."""
    result = subprocess.run([quorvel, "track", *arguments], capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"quorvel track failed: {result.stderr}")
    return result.stdout


def split_documents(text):
    """The documents of a pretty stream: each ends with the line "}" at the top level."""
    documents = []
    start = 0
    while start < len(text):
        end = text.index("\n]\n}\n", start) + 5
        documents.append(text[start:end])
        start = end
    return documents


class Checks:
    """Collects failures, so that one run reports every broken check."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL " + what, flush=True)
        return condition

    def finish(self, name):
        if self.failures:
            print(f"{name}: {len(self.failures)} checks failed")
            return 1
        print(f"{name}: all checks held")
        return 0


def temp_folder(prefix):
    import tempfile
    return tempfile.mkdtemp(prefix=prefix)


def remove_later(path):
    import atexit
    import shutil
    atexit.register(shutil.rmtree, path, True)
    return path


os.environ.setdefault("NO_PROXY", "127.0.0.1,localhost")

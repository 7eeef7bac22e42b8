"""quorvel export --csv, read by pandas: ids exactly as 64-bit integers, every value equal to
the input, from a recording and from both forms of document stream; bad input leaves nothing."""
import argparse
import math
import os
import sys
import tempfile
import unittest

import numpy
import pandas

from export_support import document_rows, parse_documents, recording_rows, run

QUORVEL = SAMPLE = None
COLUMNS = ["frame", "time", "id", "joint", "state", "x", "y", "z", "qx", "qy", "qz", "qw",
           "handLeft", "handRight"]


def read_csv(path):
    # round_trip: the text of every number is read back to the exact double it stands for.
    return pandas.read_csv(path, dtype={"id": numpy.int64, "frame": numpy.int64},
                           float_precision="round_trip", keep_default_na=False,
                           na_values={c: [""] for c in COLUMNS[5:12]})


def same(a, b):
    return (isinstance(a, float) and math.isnan(a) and math.isnan(b)) or a == b


class ExportCsvTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def export(self, *arguments):
        result = run(QUORVEL, ["export"] + list(arguments))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def check_rows(self, csv_path, expected):
        frame = read_csv(csv_path)
        self.assertEqual(list(frame.columns), COLUMNS)
        self.assertEqual(frame["id"].dtype, numpy.int64)
        self.assertEqual(len(frame), len(expected))
        for got, want in zip(frame.itertuples(index=False), expected):
            for column, a, b in zip(COLUMNS, got, want):
                self.assertTrue(same(b, a), f"{column}: {a!r} != {b!r} in {want[:4]}")

    def test_recording_to_csv(self):
        self.export("--csv", self.path("sample.csv"), SAMPLE)
        expected = recording_rows(SAMPLE)
        self.assertGreater(len({row[2] for row in expected}), 1)  # two people
        self.check_rows(self.path("sample.csv"), expected)

    def test_recording_with_ids_beyond_the_signed_range(self):
        # The top id bit set: the CSV writes the id as the documents do, as signed 64-bit.
        with open(SAMPLE) as f:
            text = f.read().replace("72057594037927937", "18446744073709551615")
        with open(self.path("high.jsonl"), "w") as f:
            f.write(text)
        self.export("--csv", self.path("high.csv"), self.path("high.jsonl"))
        frame = read_csv(self.path("high.csv"))
        self.assertIn(-1, set(frame["id"]))
        self.check_rows(self.path("high.csv"), recording_rows(self.path("high.jsonl")))

    def test_documents_to_csv_in_both_forms(self):
        for form in ([], ["--ndjson"]):
            with self.subTest(form=form or "pretty"):
                documents = run(QUORVEL, ["track", "--recording", SAMPLE, "--world"] + form)
                self.assertEqual(documents.returncode, 0, documents.stderr)
                with open(self.path("documents.json"), "wb") as f:
                    f.write(documents.stdout)
                self.export("--csv", self.path("documents.csv"), self.path("documents.json"))
                self.check_rows(self.path("documents.csv"),
                                document_rows(parse_documents(documents.stdout.decode())))

    def test_one_body_and_an_unknown_body(self):
        ids = sorted({row[2] for row in recording_rows(SAMPLE)})
        self.export("--csv", self.path("one.csv"), "--body", str(ids[1]), SAMPLE)
        self.check_rows(self.path("one.csv"), [r for r in recording_rows(SAMPLE) if r[2] == ids[1]])
        result = run(QUORVEL, ["export", "--csv", self.path("none.csv"), "--body", "12345", SAMPLE])
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"quorvel: {SAMPLE}: no body with id 12345".encode(), result.stderr)
        self.assertEqual(os.listdir(self.dir), ["one.csv"])

    def test_bad_input_is_named_and_leaves_no_output(self):
        with open(SAMPLE) as f:
            lines = f.read().splitlines(keepends=True)
        documents = run(QUORVEL, ["track", "--recording", SAMPLE, "--ndjson"]).stdout.decode()
        pretty = run(QUORVEL, ["track", "--recording", SAMPLE]).stdout.decode()
        doc_lines = documents.splitlines(keepends=True)
        broken_line = doc_lines[:4] + [doc_lines[4][:200] + "\n"] + doc_lines[5:]
        cases = {
            "truncated.jsonl": ("".join(lines[:30]) + lines[30][: len(lines[30]) // 2],
                                ":31: the input ends inside a frame (truncated)"),
            "broken.ndjson": ("".join(broken_line), ":5: not valid JSON"),
            "short.jsonl": ("".join(lines[:7]) + lines[7].replace("[[", "[", 1) + "".join(lines[8:]), ":8: body 0: "),
            "pretty-cut.json": (pretty[: len(pretty) - 3000],
                                f":{pretty[: pretty.rfind(chr(10) + '{', 0, len(pretty) - 3000)].count(chr(10)) + 2}: "
                                "the input ends inside a frame (truncated)"),
            "unknown-key.jsonl": ("".join(lines[:2]) + lines[2].replace('"t":', '"time":', 1), ":3: unknown key \"time\""),
            "empty.jsonl": ("", ": no frames in the input"),
        }
        # Something already there under the output name stays as it was.
        with open(self.path("out.csv"), "w") as f:
            f.write("kept\n")
        for name, (text, message) in cases.items():
            with self.subTest(input=name):
                with open(self.path(name), "w") as f:
                    f.write(text)
                result = run(QUORVEL, ["export", "--csv", self.path("out.csv"), self.path(name)])
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn((self.path(name) + message).encode(), result.stderr)
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                with open(self.path("out.csv")) as f:
                    self.assertEqual(f.read(), "kept\n")
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(["out.csv"] + [
                    n for n in cases if os.path.exists(self.path(n))]))

    def test_usage(self):
        for arguments in ([SAMPLE], ["--csv", "a", "--bvh", "b", SAMPLE], ["--csv", "a"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(run(QUORVEL, ["export"] + arguments).returncode, 2)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--sample", required=True)
    options, rest = parser.parse_known_args()
    QUORVEL, SAMPLE = options.quorvel, options.sample
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

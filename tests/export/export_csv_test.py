"""quorvel export --csv, read by pandas: ids exactly as 64-bit integers, every value equal to
the input, from a recording and from both forms of document stream; bad input leaves nothing."""
import argparse
import csv
import math
import os
import shutil
import sys
import tempfile
import unittest

import numpy
import pandas

import export_support
from export_support import JOINTS, document_rows, parse_documents, recording_rows, run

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

    def test_names_in_any_letters(self):
        # Latin, Greek and CJK letters in one name, which no Windows code page holds together.
        source = self.path("aufnahme-\u00fc-\u03b4-\u540d.jsonl")
        shutil.copyfile(SAMPLE, source)
        self.export("--csv", self.path("sortie-\u00e9-\u03b4-\u540d.csv"), source)
        self.check_rows(self.path("sortie-\u00e9-\u03b4-\u540d.csv"), recording_rows(SAMPLE))
        self.export("--bvh", self.path("dossier-\u00e9-\u540d"), source)
        self.assertEqual(len(os.listdir(self.path("dossier-\u00e9-\u540d"))), 2)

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

    def test_number_texts_as_written(self):
        # Every spelling JSON allows comes out as it was written; null and the non-finite
        # strings as empty fields. Spaces between the entries are not part of a number.
        spellings = ["0", "-0", "-0.0", "10", "1e5", "-2E-3", "1E+2", "1.0e-10", "0.5", "-0.25",
                     "3.4e38", "1e-40", "12345678901234567890123", "0.12345678901234567890",
                     "-1234567890.1234567", "null", '"NaN"', '"Infinity"', '"-Infinity"']
        tokens = [spellings[(k * 7 + i) % len(spellings)] for k in range(25) for i in range(7)]
        joints = ",".join("[%s,%s,%s,2]" % tuple(tokens[7 * k:7 * k + 3]) for k in range(25))
        orientations = ",".join(("[%s,%s,%s,%s]" if k % 2 else "[ %s , %s ,%s,\t%s ]")
                                % tuple(tokens[7 * k + 3:7 * k + 7]) for k in range(25))
        line = '{"t":0,"bodies":[{"id":5,"joints":[%s],"orientations":[%s]}]}\n' % (
            joints, orientations)
        with open(self.path("spellings.jsonl"), "w") as f:
            f.write(line * 2)
        self.export("--csv", self.path("spellings.csv"), self.path("spellings.jsonl"))
        with open(self.path("spellings.csv"), newline="") as f:
            rows = list(csv.reader(f))[1:]
        self.assertEqual(len(rows), 50)
        as_field = lambda token: "" if token == "null" or token.startswith('"') else token
        for n, row in enumerate(rows):
            k = n % 25
            self.assertEqual(row[3], JOINTS[k])
            self.assertEqual(row[5:12], [as_field(t) for t in tokens[7 * k:7 * k + 7]], row)

    def test_malformed_numbers_are_named(self):
        # Texts that start like a number but are not one, as a joint's x and as a quaternion's x.
        with open(SAMPLE) as f:
            lines = f.read().splitlines(keepends=True)
        tokens = ["1.2.3", "01", "-", "1.", "1e", "1e+", "--1", "0x10", "1_0", "-01.5", "00",
                  "1.5.", "-.5", "2.5-", "1234567890123456.", "-1234567890123456789x"]
        for token in tokens:
            for place, marker, message in (
                    ("joint", '"joints":[[', "body 0: joint 0: not a valid number"),
                    ("orientation", '"orientations":[[',
                     "body 0: orientation 0: entry 0: not a valid number")):
                with self.subTest(token=token, place=place):
                    line = lines[5]
                    at = line.index(marker) + len(marker)
                    broken = line[:at] + token + line[line.index(",", at):]
                    with open(self.path("bad.jsonl"), "w") as f:
                        f.write("".join(lines[:5]) + broken + "".join(lines[6:]))
                    result = run(QUORVEL, ["export", "--csv", self.path("out.csv"),
                                           self.path("bad.jsonl")])
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(f"bad.jsonl:6: {message}".encode(), result.stderr)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["bad.jsonl"])

    def test_inputs_larger_than_the_read_buffer(self):
        # Inputs are read a megabyte at a time: frames cross those pieces' ends (pretty
        # documents span lines), errors are named by their line in the whole input, from a file
        # and from standard input, and a frame longer than a piece is read whole.
        with open(SAMPLE) as f:
            sample = f.read()
        recording = sample * 5  # 2.3 MB, 600 lines
        with open(self.path("long.jsonl"), "w") as f:
            f.write(recording)
        self.export("--csv", self.path("long.csv"), self.path("long.jsonl"))
        self.check_rows(self.path("long.csv"), recording_rows(self.path("long.jsonl")))

        pretty = run(QUORVEL, ["track", "--recording", self.path("long.jsonl")]).stdout.decode()
        self.assertGreater(len(pretty), 3 << 20)
        with open(self.path("long.json"), "w") as f:
            f.write(pretty)
        self.export("--csv", self.path("pretty.csv"), self.path("long.json"))
        self.check_rows(self.path("pretty.csv"), document_rows(parse_documents(pretty)))

        lines = recording.splitlines(keepends=True)
        cut = len(pretty) - 5000
        cut_line = pretty[: pretty.rfind("\n{", 0, cut)].count("\n") + 2
        cases = {
            "unknown-key.jsonl": ("".join(lines[:450]) + lines[450].replace('"t":', '"time":', 1)
                                  + "".join(lines[451:]), ':451: unknown key "time"'),
            "truncated.jsonl": (recording[:-2000], ":600: the input ends inside a frame (truncated)"),
            "broken.jsonl": ("".join(lines[:520]) + lines[520][:3000] + "\n" + "".join(lines[521:]),
                             ":521: body 1: orientation 0: not valid JSON"),
            "pretty-cut.json": (pretty[:cut], f":{cut_line}: the input ends inside a frame (truncated)"),
        }
        for name, (text, message) in cases.items():
            with open(self.path(name), "w") as f:
                f.write(text)
            for source in ("file", "standard input"):
                with self.subTest(input=name, source=source):
                    if source == "file":
                        result = run(QUORVEL, ["export", "--csv", self.path("out.csv"),
                                               self.path(name)])
                        where = self.path(name)
                    else:
                        result = run(QUORVEL, ["export", "--csv", self.path("out.csv"), "-"],
                                     input=text.encode())
                        where = "standard input"
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn((where + message).encode(), result.stderr)
                    self.assertFalse(os.path.exists(self.path("out.csv")))

        # One frame of 3 MB: a joint's x with three million digits.
        digits = "0." + "3" * (3 << 20)
        huge = lines[0].replace("[[-0.200000003,", "[[" + digits + ",", 1)
        self.assertNotEqual(huge, lines[0])
        with open(self.path("huge.jsonl"), "w") as f:
            f.write(lines[1] + huge + lines[2])
        self.export("--csv", self.path("huge.csv"), self.path("huge.jsonl"))
        with open(self.path("huge.csv"), newline="") as f:
            csv.field_size_limit(1 << 30)
            rows = list(csv.reader(f))[1:]
        expected = recording_rows(self.path("huge.jsonl"))
        self.assertEqual(len(rows), len(expected))
        first = next(n for n, row in enumerate(expected) if row[0] == 1)
        self.assertEqual(rows[first][:6], ["1", rows[first][1], str(expected[first][2]),
                                           "SpineBase", "Tracked", digits])

    def test_usage(self):
        for arguments in ([SAMPLE], ["--csv", "a", "--bvh", "b", SAMPLE], ["--csv", "a"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(run(QUORVEL, ["export"] + arguments).returncode, 2)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--wine", help="run the Windows build's quorvel.exe through this")
    options, rest = parser.parse_known_args()
    QUORVEL, SAMPLE = options.quorvel, options.sample
    export_support.WINE = options.wine
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

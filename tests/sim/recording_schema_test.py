"""Recordings as they are written, validated line by line against schema/recording-line.schema.json:
the recording writer's sample, import-ntu's output and the loader's valid fuzz seeds (those not
named invalid_*); and lines the loader rejects for their shape, which the schema must reject too."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("recording schema test: python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(77)


def problems(validator, path):
    """(line number, message) for every line of the file that is not a valid recording line."""
    found = []
    with open(path, encoding="utf-8-sig") as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip():
                continue
            try:
                value = json.loads(line)
            except ValueError as error:
                found.append((number, f"not JSON: {error}"))
                continue
            found.extend((number, error.message[:200]) for error in validator.iter_errors(value))
    return found


JOINTS = [[0, 0, 2, 2]] * 25
QUATERNIONS = [[0, 0, 0, 1]] * 25
# Lines of the right JSON that the loader rejects for their shape or values.
REJECTED = [
    {"bodys": []},
    {"floorClipPlane": [0, 1, 0]},
    {"floorClipPlane": [1e39, 1, 0, 0]},
    {"t": "soon"},
    {"bodies": [{}] * 7},
    {"bodies": [None]},
    {"bodies": [{"id": 5}]},
    {"bodies": [{"joints": JOINTS[:24], "orientations": QUATERNIONS}]},
    {"bodies": [{"joints": [[0, 0, 2, 2**31]] + JOINTS[1:], "orientations": QUATERNIONS}]},
    {"bodies": [{"joints": [[0, 0, 2, 1.5]] + JOINTS[1:], "orientations": QUATERNIONS}]},
    {"bodies": [{"tracked": 1}]},
    {"bodies": [{"tracked": False, "id": -1}]},
    {"bodies": [{"tracked": False, "id": 2**64}]},
    {"bodies": [{"tracked": False, "hand": 2}]},
    {"bodies": [{"tracked": False, "fail": ["hands"]}]},
    {"fail": ["floor"]},
    [1, 2],
]


def skeleton(frames):
    """An NTU RGB+D .skeleton text: frames of one body each, 25 joints."""
    text = f"{frames}\n"
    for f in range(frames):
        text += "1\n72057594037931101 0 1 2 1 3 0 0.01 -0.02 2\n25\n"
        for k in range(25):
            text += (f"{0.01 * k + 0.001 * f:.7g} {0.5 - 0.02 * k:.7g} {2.5 + 0.003 * k:.7g} "
                     f"250.5 200.25 960.1 540.2 0.1 0.2 -0.3 0.4 {k % 3}\n")
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--sample-writer", required=True)
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--corpus", required=True)
    args = parser.parse_args()
    with open(args.schema, encoding="utf-8") as source:
        schema = json.load(source)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        written = {}
        sample = os.path.join(folder, "sample.jsonl")
        subprocess.run([args.sample_writer, sample], check=True)
        written["recording writer sample"] = sample
        source = os.path.join(folder, "s.skeleton")
        with open(source, "w", encoding="ascii") as out:
            out.write(skeleton(3))
        imported = os.path.join(folder, "imported.jsonl")
        subprocess.run([args.quorvel, "import-ntu", source, "--output", imported], check=True)
        written["import-ntu output"] = imported
        for name in sorted(os.listdir(args.corpus)):
            if not name.startswith("invalid_"):
                written[f"seed {name}"] = os.path.join(args.corpus, name)
        for what, path in written.items():
            lines = sum(1 for line in open(path, encoding="utf-8-sig") if line.strip())
            if lines == 0:
                failures.append(f"{what}: no lines")
            failures.extend(f"{what}:{number}: {message}" for number, message in problems(validator, path))
    for line in REJECTED:
        if validator.is_valid(line):
            failures.append(f"the schema accepts {json.dumps(line)[:120]}")
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"recording schema: {len(written)} recordings checked, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

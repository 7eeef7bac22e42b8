"""Every document quorvel track writes, over the default session and recordings made here (odd
values, odd states, several bodies) and every setting, is valid under the published schema; and
the schema itself rejects documents that are wrong in the ways a consumer would trip over."""
import argparse
import atexit
import copy
import json
import multiprocessing
import subprocess
import sys
import tempfile
import os
import shutil

import jsonschema

import recordings

VARIANTS = [[], ["--world"], ["--no-mirror"], ["--tpose"], ["--world", "--no-mirror", "--tpose"]]


def track(quorvel, arguments):
    result = subprocess.run([quorvel, "track", "--stepped", "--ndjson", *arguments],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        sys.exit(f"quorvel track {' '.join(arguments)} failed ({result.returncode}): {result.stderr}")
    return result.stdout.splitlines()


worker = {}


def start_worker(schema, quorvel):
    worker["validator"] = jsonschema.Draft202012Validator(schema)
    worker["quorvel"] = quorvel


def check_run(job):
    """Validates every document of one track run: (count, problems, saw null, saw Unknown,
    saw a negative id)."""
    name, arguments, variant = job
    lines = track(worker["quorvel"], arguments)
    problems = []
    for number, line in enumerate(lines, 1):
        errors = list(worker["validator"].iter_errors(json.loads(line)))
        if errors:
            problems.append(f"FAIL {name} {variant} document {number}: {errors[0].message} at "
                            f"{'/'.join(map(str, errors[0].absolute_path))}")
    text = "\n".join(lines)
    return len(lines), problems, "null" in text, '"Unknown"' in text, '"id":-' in text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--shared", default="")
    options = parser.parse_args()

    with open(options.schema, encoding="utf-8") as source:
        schema = json.load(source)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    folder = tempfile.mkdtemp(prefix="quorvel-schema-")
    atexit.register(shutil.rmtree, folder, True)
    inputs = {
        "default session": [],
        "edge cases": ["--recording", recordings.write(os.path.join(folder, "edge.jsonl"),
                                                       recordings.edge_cases())],
        "two walking": ["--recording", recordings.write(os.path.join(folder, "walk.jsonl"),
                                                        recordings.walking(60, people=2))],
        "zero floor first": ["--recording", recordings.write(os.path.join(folder, "nan.jsonl"),
                                                             recordings.world_origin_nan())],
    }
    real = recordings.real_sample_path(options.shared) if options.shared else None
    if real:
        inputs["real sample"] = ["--recording", recordings.write(
            os.path.join(folder, "real.jsonl"), recordings.from_real_sample(real))]

    jobs = [(name, arguments + variant, variant) for name, arguments in inputs.items()
            for variant in VARIANTS]
    with multiprocessing.Pool(min(4, os.cpu_count() or 1), initializer=start_worker,
                              initargs=(schema, options.quorvel)) as pool:
        results = pool.map(check_run, jobs)
    failures = 0
    checked = 0
    seen_null = seen_unknown = seen_negative_id = False
    for (name, _, variant), (count, problems, null, unknown, negative_id) in zip(jobs, results):
        checked += count
        if count == 0 and "--tpose" not in variant:
            problems.append(f"FAIL {name} {variant}: no documents")
        for problem in problems:
            print(problem)
        failures += len(problems)
        seen_null |= null
        seen_unknown |= unknown
        seen_negative_id |= negative_id
    # The recordings are meant to reach these spellings; if they no longer do, say so.
    for seen, what in [(seen_null, "null"), (seen_unknown, "\"Unknown\""),
                       (seen_negative_id, "a negative id")]:
        if not seen:
            print(f"FAIL no document held {what}")
            failures += 1

    # Wrong documents, each made from a valid one, must be rejected.
    good = json.loads(track(options.quorvel, inputs["edge cases"])[0])
    def broken(change):
        document = copy.deepcopy(good)
        change(document)
        return document
    body = lambda d: d["bodies"][0]
    wrong = {
        "joint missing": broken(lambda d: body(d)["joints"].pop("ThumbRight")),
        "extra key": broken(lambda d: d.update(extra=1)),
        "extra joint key": broken(lambda d: body(d)["joints"]["Head"].update(confidence=1)),
        "state unknown to the table": broken(lambda d: body(d)["joints"]["Head"].update(state="Lost")),
        "hand state": broken(lambda d: body(d)["hands"].update(left="open")),
        "number as string": broken(lambda d: body(d)["joints"]["Head"]["location"].update(x="1.0")),
        "id past 64 bits": broken(lambda d: body(d).update(id=2**63)),
        "fractional id": broken(lambda d: body(d).update(id=1.5)),
        "frame past 32 bits": broken(lambda d: d.update(frame=2**31)),
        "no bodies": broken(lambda d: d.update(bodies=[])),
        "seven bodies": broken(lambda d: d.update(bodies=[body(d)] * 7)),
        "rotation without w": broken(lambda d: body(d)["joints"]["Neck"]["rotation"].pop("w")),
        "camera height missing": broken(lambda d: d.pop("cameraHeight")),
    }
    for name, document in wrong.items():
        checked += 1
        if validator.is_valid(document):
            failures += 1
            print(f"FAIL the schema accepts a document with {name}")

    print(f"checked {checked} documents against the schema, {failures} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

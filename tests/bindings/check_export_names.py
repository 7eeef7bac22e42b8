"""The bindings and the README name the library's exported functions exactly as api/exports.txt,
the one list of them, does: every function under GCC's and MSVC's name, and no other name.

Usage: check_export_names.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path


def listed(root: Path) -> dict[str, tuple[str, str]]:
    """function -> (gcc name, msvc name), from api/exports.txt."""
    functions = {}
    for line in (root / "api/exports.txt").read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            function, gcc, msvc = line.split()
            functions[function] = (gcc, msvc)
    return functions


def decorated_names(text: str) -> set[str]:
    """Every GCC or MSVC decoration of one of the four function names in the text."""
    return set(re.findall(r"_Z\d+(?:openSensor|beginBodyTracking|endBodyTracking|closeSensor)\w*"
                          r"|\?(?:openSensor|beginBodyTracking|endBodyTracking|closeSensor)@[\w@?$]*",
                          text))


def python_pairs(text: str) -> set[tuple[str, str]]:
    """(function, name) from the EXPORT_NAMES tables of _native.py."""
    return set(re.findall(r'"(\w+)":\s*"([^"]+)"', text))


def csharp_pairs(text: str) -> set[tuple[str, str]]:
    """(function, name) from the DllImport declarations of Quorvel.cs."""
    return {(function, name) for name, function in
            re.findall(r'EntryPoint\s*=\s*"([^"]+)"[^\]]*\]\s*internal static extern \w+ (\w+)\(', text)}


def readme_pairs(text: str) -> set[tuple[str, str]]:
    """(function, name) from the rows of the README's table of exported names."""
    pairs = set()
    for function, gcc, msvc in re.findall(r"^\| `[^`(]*?(\w+)\([^`]*\)` \| `([^`]+)` \| `([^`]+)` \|$",
                                          text, re.MULTILINE):
        pairs |= {(function, gcc), (function, msvc)}
    return pairs


def main() -> int:
    root = Path(sys.argv[1])
    functions = listed(root)
    expected = {(function, name) for function, names in functions.items() for name in names}
    all_names = {name for _, name in expected}
    files = {
        "bindings/python/quorvel/_native.py": python_pairs,
        "bindings/csharp/Quorvel.cs": csharp_pairs,
        "README.md": readme_pairs,
    }
    failures = []
    for path, pairs in files.items():
        text = (root / path).read_text()
        found = pairs(text)
        if found != expected:
            failures.append(f"{path}: names differ from api/exports.txt\n"
                            f"  missing: {sorted(expected - found)}\n"
                            f"  not in the list: {sorted(found - expected)}")
        stray = decorated_names(text) - all_names
        if stray:
            failures.append(f"{path}: decorated names not in api/exports.txt: {sorted(stray)}")
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"export names agree: {len(functions)} functions, {len(all_names)} names, "
              f"{len(files)} files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

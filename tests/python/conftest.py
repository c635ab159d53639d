"""What the Python module's tests share: the command line and the C++
transform tests' cases, from the build tree, whose paths ctest passes in
TOVREL_COMMAND and TOVREL_TRANSFORM_CASES (make test runs them, after
`make python` has installed the module into build/python-venv)."""

import json
import os
import subprocess
import tempfile
from pathlib import Path

import pytest


def built(variable):
    value = os.environ.get(variable)
    if not value or not Path(value).is_file():
        pytest.fail(f"{variable} names no built program ({value!r}): run these tests "
                    "through ctest, as make test does")
    return value


@pytest.fixture(scope="session")
def command():
    return built("TOVREL_COMMAND")


@pytest.fixture(scope="session")
def cases():
    """Every text the C++ transform tests give the transforms, with the
    reference transforms' result: dicts of case, transform, text, expected."""
    program = built("TOVREL_TRANSFORM_CASES")
    out = subprocess.run([program], stdout=subprocess.PIPE, check=True, timeout=300).stdout
    return [json.loads(line) for line in out.decode("ascii").splitlines()]


def has_surrogate(text):
    return any(0xD800 <= ord(c) < 0xE000 for c in text)


# Printable ASCII alone, which every transform leaves as it is.
BETWEEN = "@@tovrel-python-test:between-two-results@@"


@pytest.fixture(scope="session")
def command_line(command):
    """Runs `tovrel COMMAND OPTIONS` over a file for each text (UTF-8), all in
    one process, and gives back what it made of each. The command line writes
    the results one after another, so a file that no transform changes
    stands between each two."""

    def run(texts, *arguments):
        if not texts:
            return []
        with tempfile.TemporaryDirectory(prefix="tovrel-python-") as folder:
            between = Path(folder) / "between.txt"
            between.write_text(BETWEEN, "ascii")
            names = []
            for i, text in enumerate(texts):
                name = Path(folder) / f"{i:06}.txt"
                name.write_bytes(text.encode("utf-8"))
                names += [str(between), str(name)] if names else [str(name)]
            out = subprocess.run([command, *arguments, "--", *names], stdout=subprocess.PIPE,
                                 check=True, timeout=300).stdout.decode("utf-8")
        results = out.split(BETWEEN)
        assert len(results) == len(texts)
        return results

    return run

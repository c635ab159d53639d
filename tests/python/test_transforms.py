"""The module's add_space, remove_space and join against the C++ tests' case
tables and random texts (expected values from the reference transforms, ICU's
break iterator) and against the command line, every code point included."""

import subprocess
import sys

import pytest

import tovrel
from conftest import has_surrogate

TRANSFORMS = {"add-space": tovrel.add_space, "remove-space": tovrel.remove_space}


def transform_of(case):
    if case["transform"] != "join":
        return TRANSFORMS[case["transform"]]
    # "latin=remove lines"
    words = case["options"].split()
    latin = words[0].split("=")[1]
    return lambda text: tovrel.join(text, latin, "lines" in words)


def check(cases):
    wrong = []
    for case in cases:
        transform = transform_of(case)
        if has_surrogate(case["text"]):
            # The command line reads no lone surrogate: UTF-8 and UTF-16 hold none.
            with pytest.raises(UnicodeEncodeError):
                transform(case["text"])
            continue
        got = transform(case["text"])
        if got != case["expected"]:
            wrong.append(f"{case['case']} ({case['transform']} {case['options']}): "
                         f"{case['text']!r} gave "
                         f"{got!r}, not {case['expected']!r}")
    assert not wrong, f"{len(wrong)} of {len(cases)} wrong:\n" + "\n".join(wrong[:10])


@pytest.mark.parametrize("transform", ["add-space", "remove-space", "join"])
def test_case_tables(cases, transform):
    tables = [c for c in cases if c["transform"] == transform and "andom" not in c["case"]]
    assert len(tables) > 30
    check(tables)


@pytest.mark.parametrize("transform", ["add-space", "remove-space", "join"])
def test_random_texts(cases, transform):
    random = [c for c in cases if c["transform"] == transform and "andom" in c["case"]]
    assert len(random) > 2000
    check(random)


@pytest.mark.parametrize("transform", TRANSFORMS)
def test_same_as_the_command_line(cases, command_line, transform):
    texts = sorted({c["text"] for c in cases
                    if c["transform"] == transform and not has_surrogate(c["text"])})
    function = TRANSFORMS[transform]
    expected = command_line(texts, transform)
    wrong = [(t, e) for t, e in zip(texts, expected) if function(t) != e]
    assert not wrong, f"{len(wrong)} texts differ, first {wrong[0]!r}"


def every_code_point_texts():
    """Every code point but the surrogates, in the contexts that matter to the
    transforms: between ideographs, before Latin, after a blank, a TAB and
    another of itself, at the start of a line, before a line break. A line
    feed ends every character, so the lines are as many texts; a long text
    each also takes the path that lets other threads run."""
    texts = []
    for start in range(0, 0x110000, 0x10000):
        lines = []
        for c in range(start, start + 0x10000):
            if 0xD800 <= c < 0xE000:
                continue
            x = chr(c)
            lines.append(f"{x}中{x}a {x}\t{x}{x} 文{x}\r\n")
        texts.append("".join(lines))
    return texts


@pytest.mark.parametrize("transform", TRANSFORMS)
def test_every_code_point_as_the_command_line(command_line, transform):
    texts = every_code_point_texts()
    expected = command_line(texts, transform)
    for text, want in zip(texts, expected):
        got = TRANSFORMS[transform](text)
        if got != want:
            at = next(i for i, (a, b) in enumerate(zip(got, want)) if a != b)
            pytest.fail(f"{transform} differs from the command line at {at}: "
                        f"{got[at - 20:at + 20]!r} against {want[at - 20:at + 20]!r}")


def command_has_join(command):
    return subprocess.run([command, "join", "--help"], capture_output=True).returncode == 0


JOIN_TEXTS = [
    "",
    "中 文 字",
    "中 文 abc 字 def",
    "我 在 Taipei 工作 ， 你 呢 ？",
    "去 Taipei",
    "去Taipei",
    "  縮 排 的 行\n第 二 行",
    "한국어 단어 사이",
    "English words stay apart.",
    "中 文\n字 句\n\n下 一 段",
    "中 文\r\n字 句",
    "日本語 の 文 、 テスト 。",
    "\U00020000 \U00020001 😀 中",
    "中\u3000文 \t字",
]


@pytest.mark.parametrize("latin", ["keep", "remove", "one"])
@pytest.mark.parametrize("lines", [False, True])
def test_join_as_the_command_line(command, command_line, latin, lines):
    if not command_has_join(command):
        pytest.skip("this command line has no join yet")
    arguments = ["join", f"--latin={latin}"] + (["--lines"] if lines else [])
    expected = command_line(JOIN_TEXTS, *arguments)
    for text, want in zip(JOIN_TEXTS, expected):
        assert tovrel.join(text, latin, lines) == want, text


def test_join_twice_gives_what_once_gives():
    for text in JOIN_TEXTS:
        for latin in ("keep", "remove", "one"):
            once = tovrel.join(text, latin=latin)
            assert tovrel.join(once, latin=latin) == once


@pytest.mark.parametrize("text, at", [("a\ud800", 1), ("\udc00中", 0),
                                      ("中\ud83d\ude00", 1)])
def test_a_surrogate_is_refused_as_the_command_line_refuses_it(command, text, at):
    for transform in (tovrel.add_space, tovrel.remove_space, tovrel.join):
        with pytest.raises(UnicodeEncodeError) as raised:
            transform(text)
        assert raised.value.start == at
    # The same code points as bytes: the command line reads them as no text.
    data = text.encode("utf-8", "surrogatepass")
    result = subprocess.run([command, "add-space"], input=data, capture_output=True)
    assert result.returncode == 4, result.stderr
    assert b"is not part of a character" in result.stderr


def test_arguments_are_checked():
    with pytest.raises(TypeError):
        tovrel.add_space(b"\xe4\xb8\xad")
    with pytest.raises(ValueError, match="separator"):
        tovrel.add_space("中", separator="\t")
    with pytest.raises(ValueError, match="latin"):
        tovrel.join("中", latin="none")


@pytest.mark.parametrize("transform", TRANSFORMS)
@pytest.mark.parametrize("separator, name", [("\u2009", "thin"), ("\u200a", "hair")])
def test_other_separators_as_the_command_line(cases, command_line, transform, separator, name):
    texts = sorted({c["text"] for c in cases if c["transform"] == transform
                    and not has_surrogate(c["text"])})
    # What add-space put in, for remove-space to take away.
    if transform == "remove-space":
        texts = [tovrel.add_space(t, separator) for t in texts[::4]]
    function = TRANSFORMS[transform]
    expected = command_line(texts, transform, f"--separator={name}")
    wrong = [(t, e) for t, e in zip(texts, expected) if function(t, separator) != e]
    assert not wrong, f"{len(wrong)} texts differ, first {wrong[0]!r}"


def test_version_is_the_programs(command):
    out = subprocess.run([command, "--version"], capture_output=True, text=True, check=True)
    assert tovrel.__version__ in out.stdout.split()


def test_results_are_ordinary_strs():
    # The same str Python itself makes, in its compact form: equal, with
    # equal hashes, and encodable, also where a thin space taken away was the
    # only character beyond Latin-1.
    calls = [(f, separator) for f in TRANSFORMS.values() for separator in " \u2009\u200a"]
    for text in ["abc", "é中", "中文", "😀中", "a" * 70000 + "中", "中" * 70000 + "😀",
                 "\t\u2009\t", "\t\u200a\té", "x\u2009" * 9000, "😀\u2009"]:
        for transform, separator in calls:
            got = transform(text, separator)
            made = "".join(list(got))
            assert got == made and hash(got) == hash(made)
            assert sys.getsizeof(got) == sys.getsizeof(made)
            got.encode("utf-8")

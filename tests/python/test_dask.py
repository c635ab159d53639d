"""The module at corpus scale: Dask's bag over a folder of files on a local
cluster of two worker processes, as docs/python.md shows it, every file held
to the command line's output for the same file."""

import pickle
import random
import subprocess
from pathlib import Path

import dask.bag as db
import pytest
from dask.distributed import Client, LocalCluster

import tovrel

LINES = [
    "臺 北 的 捷 運 很 方 便 ， 週 末 可 以 去 陽 明 山 。",
    "我 在 Taipei 101 工 作 。",
    "English stays as it is.",
    "中 文 \t 字",
    "한국어 단어 사이 中 文",
    "😀 表 情 符 號 😀",
    "",
]


def corpus(folder, files):
    """Files of spaced-out lines, CR LF in some, none opening a line with a
    blank (a blank that opens a line is kept inside a file and taken away
    at the start of a text)."""
    pick = random.Random(20261214)
    for i in range(files):
        end = "\r\n" if i % 3 == 0 else "\n"
        lines = [pick.choice(LINES) for _ in range(pick.randrange(1, 300))]
        text = end.join(lines) + (end if i % 2 else "")
        (folder / f"{i:03}.txt").write_bytes(text.encode("utf-8"))


def join_corpus(scheduler, pattern, output, transform=tovrel.join):
    """What docs/python.md shows: every line of every file joined by the
    workers of the cluster at `scheduler`, each file's lines written to a
    file of the output folder."""
    with Client(scheduler):
        lines = db.read_text(pattern, linedelimiter="\n")
        joined = lines.map(transform)
        joined.map_partitions(lambda part: ["".join(part)]).to_textfiles(output)


def command_has_join(command):
    return subprocess.run([command, "join", "--help"], capture_output=True).returncode == 0


@pytest.fixture(scope="module")
def cluster():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as local:
        yield local


def test_every_file_as_the_command_line_gives_it(cluster, command, tmp_path):
    (tmp_path / "corpus").mkdir()
    corpus(tmp_path / "corpus", 24)
    # The command line's join came later than the module's.
    joins = command_has_join(command)
    arguments = ["join"] if joins else ["add-space"]
    join_corpus(cluster.scheduler_address, str(tmp_path / "corpus" / "*.txt"),
                str(tmp_path / "joined" / "*.txt"), tovrel.join if joins else tovrel.add_space)
    files = sorted((tmp_path / "corpus").glob("*.txt"))
    written = sorted((tmp_path / "joined").glob("*.txt"), key=lambda p: int(p.stem))
    assert len(written) == len(files)
    for name, result in zip(files, written):
        expected = subprocess.run([command, *arguments, str(name)], capture_output=True,
                                  check=True).stdout
        assert result.read_bytes() == expected, name


def test_whole_files(cluster, command, tmp_path):
    # One partition is one file; joined whole, the lines that open with a
    # blank and the ends of the text are as the command line has them.
    for i in range(12):
        (tmp_path / f"{i:03}.txt").write_text("  縮 排 \n" * i + " 中 文 ，\r\n a 字 ", "utf-8")
    with Client(cluster.scheduler_address):
        texts = db.read_text(str(tmp_path / "*.txt"), linedelimiter="\n")
        whole = texts.map_partitions(lambda lines: [tovrel.add_space("".join(lines))])
        results = whole.compute()
    for name, result in zip(sorted(tmp_path.glob("*.txt")), results):
        expected = subprocess.run([command, "add-space", str(name)], capture_output=True,
                                  check=True).stdout.decode("utf-8")
        assert result == expected, name


def test_functions_results_and_errors_reach_workers_and_back():
    # A cluster pickles what it sends to its workers and what they send back.
    for function in (tovrel.add_space, tovrel.remove_space, tovrel.join, tovrel.decode,
                     tovrel.encode):
        assert pickle.loads(pickle.dumps(function)) is function
    decoded = tovrel.decode("中文".encode("utf-16"))
    assert pickle.loads(pickle.dumps(decoded)) == decoded
    try:
        tovrel.decode(b"a\n\xff", "UTF-8")
    except tovrel.DecodeError as error:
        back = pickle.loads(pickle.dumps(error))
        assert type(back) is tovrel.DecodeError
        assert (back.offset, back.line, str(back)) == (2, 2, str(error))


def test_an_error_on_a_worker_reaches_the_caller(cluster, tmp_path):
    (tmp_path / "a.txt").write_bytes("中\ud800".encode("utf-8", "surrogatepass"))
    with Client(cluster.scheduler_address):
        data = db.from_sequence([(tmp_path / "a.txt").read_bytes()])
        with pytest.raises(tovrel.DecodeError) as raised:
            data.map(tovrel.decode, "UTF-8").compute()
    assert raised.value.offset == 3

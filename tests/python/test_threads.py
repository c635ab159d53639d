"""The module from many threads at once: the same results as from one, and
other threads run while a long text is transformed."""

import threading
from concurrent.futures import ThreadPoolExecutor

import tovrel

PARAGRAPH = "臺北的捷運很方便，週末可以去陽明山散步。Taipei 101 很高！😀 é\u0301\r\n"


def texts():
    """Short texts, which keep the GIL, and long ones, which hand it over."""
    out = []
    for i in range(64):
        out.append(PARAGRAPH[i % len(PARAGRAPH):] * (1 + i % 5))
        out.append((PARAGRAPH * (400 + 37 * i))[i:])
    return out


def work(text):
    spaced = tovrel.add_space(text)
    return (spaced, tovrel.remove_space(spaced), tovrel.join(spaced, "remove", True),
            tovrel.encode(spaced, "UTF-16LE"), tovrel.decode(text.encode("utf-16-le"), "UTF-16LE"),
            tovrel.decode(text.encode("utf-8")),
            tovrel.encode(text, "BIG5", "question-mark"))


def test_eight_threads_give_what_one_gives():
    inputs = texts()
    alone = [work(text) for text in inputs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(3):
            assert list(pool.map(work, inputs)) == alone


def test_other_threads_run_while_a_long_text_is_transformed():
    # A thread that counts as long as it may run; a transform that held the
    # GIL would keep it from counting until the transform returned.
    text = PARAGRAPH * 200_000
    count = 0
    stop = threading.Event()

    def counter():
        nonlocal count
        while not stop.is_set():
            count += 1

    thread = threading.Thread(target=counter)
    thread.start()
    try:
        counted = []
        for transform in (tovrel.add_space, tovrel.remove_space, tovrel.join) * 3:
            before = count
            transform(text)
            counted.append(count - before)
    finally:
        stop.set()
        thread.join()
    assert max(counted) > 0, counted

"""decode and encode: the detection of Open and --from auto on Big5, GB18030
and UTF-16 texts, the errors and what they name, and the bytes the command
line writes."""

import subprocess

import pytest

import tovrel

TRADITIONAL = (
    "臺北市位於臺灣北部的臺北盆地，四周有山環繞，淡水河與基隆河流過市區。"
    "這座城市是政治、經濟與文化的中心，街道上有許多書店、茶館和夜市。"
    "每到週末，市民喜歡到陽明山散步，或是沿著河岸騎腳踏車，欣賞夕陽。\n"
    "捷運系統把各個區域連接起來，讓上班和上學都很方便。"
    "老街裡的傳統建築和新的商業大樓並存，呈現出豐富而多元的面貌。\n"
)
SIMPLIFIED = (
    "北京是中国的首都，也是一座历史悠久的文化名城。"
    "城市里有许多古老的胡同和四合院，还有现代化的高楼大厦。"
    "每天早上，公园里都有人打太极拳、跳舞或者唱歌，非常热闹。\n"
    "地铁和公交车把城市的各个地方连接起来，出行十分方便。"
    "这里的饭馆很多，可以吃到全国各地的风味小吃。\n"
)


def command_line_encoding(command, data):
    """The encoding --from auto finds, as its --verbose line names it."""
    result = subprocess.run([command, "remove-space", "--from", "auto", "--verbose"],
                            input=data, capture_output=True, check=True)
    return result.stderr.decode().strip().rsplit(": ", 1)[1]


@pytest.mark.parametrize("text, codec, name", [
    (TRADITIONAL, "big5", "Big5"),
    (SIMPLIFIED, "gb18030", "GB18030"),
    (TRADITIONAL, "utf-8", "UTF-8"),
    (SIMPLIFIED + "abc", "utf-16-le", "UTF-16LE"),
    (TRADITIONAL + "abc", "utf-16-be", "UTF-16BE"),
], ids=["big5", "gb18030", "utf-8", "utf-16le", "utf-16be"])
def test_detected_as_open_and_from_auto_detect(command, text, codec, name):
    data = text.encode(codec)
    decoded = tovrel.decode(data)
    assert decoded == (text, name, False)
    assert isinstance(decoded, tovrel.Decoded)
    assert command_line_encoding(command, data).startswith(name)


@pytest.mark.parametrize("mark, codec, name", [
    (b"\xef\xbb\xbf", "utf-8", "UTF-8"),
    (b"\xff\xfe", "utf-16-le", "UTF-16LE"),
    (b"\xfe\xff", "utf-16-be", "UTF-16BE"),
])
def test_a_byte_order_mark_names_the_encoding_and_is_dropped(mark, codec, name):
    decoded = tovrel.decode(mark + "中文 abc\r\n".encode(codec))
    assert decoded.text == "中文 abc\r\n"
    assert decoded.encoding == name
    assert decoded.byte_order_mark


def test_a_named_encoding():
    assert tovrel.decode(TRADITIONAL.encode("big5"), "BIG5").text == TRADITIONAL
    assert tovrel.decode(SIMPLIFIED.encode("gb18030"), "gb18030").text == SIMPLIFIED
    assert tovrel.decode("😀中".encode("utf-16-le"), "UTF-16LE").text == "😀中"


def test_any_bytes_like_object():
    data = TRADITIONAL.encode("big5")
    for value in (bytearray(data), memoryview(data)):
        assert tovrel.decode(value).text == TRADITIONAL
    with pytest.raises(TypeError):
        tovrel.decode(TRADITIONAL)


def test_a_long_text_is_decoded_whole():
    text = TRADITIONAL * 2000
    assert tovrel.decode(text.encode("big5")).text == text
    assert tovrel.decode(text.encode("utf-16-le"), "UTF-16LE").text == text


def test_invalid_bytes_name_the_byte_the_line_and_the_likely_encodings(command):
    data = "第一行\n".encode("utf-8") + TRADITIONAL.encode("big5")
    with pytest.raises(tovrel.DecodeError) as raised:
        tovrel.decode(data, "UTF-8")
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.encoding, error.offset, error.line) == ("UTF-8", 10, 2)
    assert "byte 10 (line 2) is not part of a character" in str(error)
    # The command line names the same place.
    result = subprocess.run([command, "add-space"], input=data, capture_output=True)
    assert result.returncode == 4
    assert b"byte 10 (line 2)" in result.stderr


def test_bytes_in_no_encoding_told_apart_name_those_they_may_be_in():
    # Half UTF-8, half Big5: one text is in one encoding throughout.
    data = TRADITIONAL.encode("utf-8") + b"\n" + TRADITIONAL.encode("big5")
    with pytest.raises(tovrel.DecodeError) as raised:
        tovrel.decode(data)
    error = raised.value
    assert error.offset >= len(TRADITIONAL.encode("utf-8"))
    assert error.line == 4
    assert isinstance(error.likely, list)
    for name in error.likely:
        assert name in str(error)


def test_a_lone_surrogate_in_utf16_is_invalid():
    with pytest.raises(tovrel.DecodeError) as raised:
        tovrel.decode(b"a\x00\x00\xd8b\x00", "UTF-16LE")
    assert raised.value.offset == 2


def test_an_unknown_encoding_is_a_lookup_error():
    with pytest.raises(LookupError, match="no-such-code-page"):
        tovrel.decode(b"abc", "no-such-code-page")
    with pytest.raises(LookupError, match="no-such-code-page"):
        tovrel.encode("abc", "no-such-code-page")


@pytest.mark.parametrize("codec, name", [("big5", "BIG5"), ("gb18030", "GB18030"),
                                         ("utf-16-le", "UTF-16LE"), ("utf-8", "UTF-8")])
def test_encode_writes_what_the_command_line_writes(command, codec, name):
    text = TRADITIONAL if codec != "gb18030" else SIMPLIFIED
    data = tovrel.encode(text, name)
    assert data == text.encode(codec)
    written = subprocess.run([command, "remove-space", "--to", name],
                             input=text.encode("utf-8"), capture_output=True, check=True)
    assert written.stdout == data


def test_unwritable_characters_are_named(command):
    text = "中文\n第二行 😀 and é\u0301 ok\n" + "😀" * 10
    with pytest.raises(tovrel.UnwritableError) as raised:
        tovrel.encode(text, "BIG5")
    error = raised.value
    assert isinstance(error, ValueError)
    assert error.count == 12
    assert error.characters[:2] == [("😀", 2), ("é\u0301", 2)]
    assert "U+1F600" in str(error)
    result = subprocess.run([command, "remove-space", "--to", "BIG5"],
                            input=text.encode("utf-8"), capture_output=True)
    assert result.returncode == 5
    assert str(error) in result.stderr.decode()


def test_unwritable_characters_as_question_marks(command):
    text = "中😀文 👍🏽 x"
    data = tovrel.encode(text, "BIG5", "question-mark")
    assert data == "中?文 ? x".encode("big5")
    result = subprocess.run([command, "remove-space", "--to", "BIG5",
                             "--unwritable=question-mark"],
                            input="中😀文 👍🏽 x".encode("utf-8"), capture_output=True)
    assert result.stdout == tovrel.encode(tovrel.remove_space(text), "BIG5", "question-mark")
    with pytest.raises(ValueError, match="unwritable"):
        tovrel.encode(text, "BIG5", "replace")

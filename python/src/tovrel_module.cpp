// The Python module: the program's transforms, decoder and encoder on Python's
// str and bytes. Every rule stays in the C++ the program runs; this file only
// converts between Python's objects and the library's UTF-16 text, and lets
// other threads run while a long text is worked on.
#include "decode.h"
#include "encode.h"
#include "export_file.h"
#include "export_messages.h"
#include "join.h"
#include "separator.h"
#include "tovrel.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace py = pybind11;

namespace {

// Below this many code points a call keeps the GIL: handing it over and taking
// it back costs more than the work.
constexpr Py_ssize_t gil_free_from = 1 << 14;

template <typename Work> auto without_gil_if(bool release, Work&& work) {
    if (!release)
        return work();
    py::gil_scoped_release released;
    return work();
}

bool is_surrogate(std::uint32_t c) {
    return (c & 0xfffff800u) == 0xd800u;
}

// A str's code points where CPython keeps them, one, two or four bytes each.
// A str never changes, and the caller holds it, so they may be read while
// other threads run.
struct StrData {
    int kind;
    const void* data;
    std::size_t length;
};

StrData data_of(const py::str& text) {
    PyObject* o = text.ptr();
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(o) != 0)
        throw py::error_already_set();
#endif
    return {static_cast<int>(PyUnicode_KIND(o)), PyUnicode_DATA(o),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
}

// The text as the library takes it. A str kept in two bytes a code point is
// already UTF-16 and is read where it lies; any other is converted.
struct Utf16 {
    std::u16string owned;
    std::u16string_view view;
    std::size_t surrogate = std::size_t(-1); // the first surrogate code point, if any
};

// Zero exactly for a surrogate: the loops below take the least of these, a
// reduction the compiler turns into vector code, where a flag would not be.
template <typename Unit> Unit surrogate_key(Unit c) {
    return static_cast<Unit>((c & static_cast<Unit>(~Unit(0x7ff))) ^ 0xd800u);
}

template <typename Unit> std::size_t first_surrogate(const Unit* p, std::size_t n) {
    constexpr std::size_t block = 1024;
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t end = std::min(n, start + block);
        Unit least = Unit(-1);
        for (std::size_t i = start; i < end; ++i)
            least = std::min(least, surrogate_key(p[i]));
        if (least == 0) {
            for (std::size_t i = start; i < end; ++i)
                if (is_surrogate(p[i]))
                    return i;
        }
    }
    return std::size_t(-1);
}

Utf16 utf16_of(const StrData& s) {
    Utf16 r;
    switch (s.kind) {
    case PyUnicode_1BYTE_KIND: {
        const auto* p = static_cast<const Py_UCS1*>(s.data);
        r.owned.assign(p, p + s.length);
        r.view = r.owned;
        break;
    }
    case PyUnicode_2BYTE_KIND: {
        const auto* p = static_cast<const Py_UCS2*>(s.data);
        static_assert(sizeof(Py_UCS2) == sizeof(char16_t));
        r.surrogate = first_surrogate(p, s.length);
        r.view = std::u16string_view(reinterpret_cast<const char16_t*>(p), s.length);
        break;
    }
    default: {
        const auto* p = static_cast<const Py_UCS4*>(s.data);
        r.surrogate = first_surrogate(p, s.length);
        if (r.surrogate != std::size_t(-1))
            break;
        std::size_t astral = 0;
        for (std::size_t i = 0; i < s.length; ++i)
            astral += p[i] > 0xffff;
        r.owned.resize(s.length + astral);
        char16_t* o = r.owned.data();
        for (std::size_t i = 0; i < s.length; ++i) {
            const Py_UCS4 c = p[i];
            if (c > 0xffff) {
                *o++ = static_cast<char16_t>(0xd7c0 + (c >> 10));
                *o++ = static_cast<char16_t>(0xdc00 | (c & 0x3ff));
            } else {
                *o++ = static_cast<char16_t>(c);
            }
        }
        r.view = r.owned;
        break;
    }
    }
    return r;
}

// What a str of the library's UTF-16 text needs: its length in code points and
// its largest code point, which CPython's compact form is chosen by.
struct Shape {
    std::size_t length = 0;
    Py_UCS4 max = 0;
    bool pairs = false; // some code point is above U+FFFF
};

bool pair_at(std::u16string_view u, std::size_t i) {
    return u[i] >= 0xd800 && u[i] < 0xdc00 && i + 1 < u.size() && u[i + 1] >= 0xdc00 &&
           u[i + 1] < 0xe000;
}

Shape shape_of(std::u16string_view u) {
    Shape s;
    std::uint16_t max = 0;
    std::uint16_t least = 0xffff;
    for (const char16_t c : u) {
        max = std::max<std::uint16_t>(max, c);
        least = std::min<std::uint16_t>(least, surrogate_key<std::uint16_t>(c));
    }
    const bool surrogates = least == 0;
    s.length = u.size();
    s.max = max;
    if (!surrogates)
        return s;
    // The slow walk only for texts with a surrogate: pairs are one code point.
    Py_UCS4 largest = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < u.size(); ++i, ++length) {
        if (pair_at(u, i)) {
            largest = std::max<Py_UCS4>(largest,
                                        0x10000 + ((u[i] - 0xd800u) << 10) + (u[i + 1] - 0xdc00u));
            s.pairs = true;
            ++i;
        } else {
            largest = std::max<Py_UCS4>(largest, u[i]);
        }
    }
    s.length = length;
    s.max = largest;
    return s;
}

void fill(PyObject* str, std::u16string_view u, const Shape& shape) {
    void* data = PyUnicode_DATA(str);
    switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND: {
        auto* o = static_cast<Py_UCS1*>(data);
        for (std::size_t i = 0; i < u.size(); ++i)
            o[i] = static_cast<Py_UCS1>(u[i]);
        break;
    }
    case PyUnicode_2BYTE_KIND:
        std::memcpy(data, u.data(), u.size() * sizeof(char16_t));
        break;
    default: {
        auto* o = static_cast<Py_UCS4*>(data);
        for (std::size_t i = 0; i < u.size(); ++i) {
            if (shape.pairs && pair_at(u, i)) {
                *o++ = 0x10000 + ((u[i] - 0xd800u) << 10) + (u[i + 1] - 0xdc00u);
                ++i;
            } else {
                *o++ = u[i];
            }
        }
        break;
    }
    }
}

// A new str of the text, its shape found beforehand (without the GIL).
py::str make_str(std::u16string_view u, const Shape& shape, bool release) {
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(shape.length), shape.max);
    if (!o)
        throw py::error_already_set();
    py::str result = py::reinterpret_steal<py::str>(o);
    // Nobody else holds the new str yet, so it is filled while others run.
    without_gil_if(release, [&] {
        fill(o, u, shape);
        return 0;
    });
    return result;
}

py::str make_str(std::u16string_view u, bool release) {
    const Shape shape = without_gil_if(release, [&] { return shape_of(u); });
    return make_str(u, shape, release);
}

// What a transform gives back: the units it wrote into a buffer, or a string.
struct Output {
    char16_t* units_written = nullptr;
    std::size_t length = 0;
    std::unique_ptr<char16_t[]> buffer; // when the units are not in the thread's room
    std::u16string string;

    std::u16string_view units() const {
        return units_written ? std::u16string_view(units_written, length)
                             : std::u16string_view(string);
    }
};

// Where add-space writes, kept by each thread from call to call up to a
// size: a block of twice the text's size asked for and given back at every
// call had the C library return its pages to the system and the system fault
// them in again at the next, which cost more than the transform itself.
constexpr std::size_t room_kept = std::size_t(1) << 22; // units

char16_t* room_for(Output& out, std::size_t units) {
    thread_local std::unique_ptr<char16_t[]> kept;
    thread_local std::size_t kept_units = 0;
    if (units > room_kept) {
        out.buffer = std::make_unique_for_overwrite<char16_t[]>(units);
        return out.buffer.get();
    }
    if (units > kept_units) {
        kept = std::make_unique_for_overwrite<char16_t[]>(units);
        kept_units = units;
    }
    return kept.get();
}

// The command line never reads a lone surrogate: valid UTF-8 and UTF-16 hold
// none. A str with one, or with the two halves of a pair as two code points,
// is refused as Python's own codecs refuse it, rather than turned into
// another text.
[[noreturn]] void refuse_surrogate(const py::str& text, std::size_t at) {
    const auto index = static_cast<Py_ssize_t>(at);
    PyObject* error = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", "utf-16", text.ptr(),
                                            index, index + 1, "surrogates not allowed");
    if (error) {
        PyErr_SetObject(PyExc_UnicodeEncodeError, error);
        Py_DECREF(error);
    }
    throw py::error_already_set();
}

// Runs `work` on the str's UTF-16 text, and gives back the Output it returns
// as a str; other threads run meanwhile when the text is long.
template <typename Work>
py::str on_text(const py::str& text, Work&& work, bool keeps_wide_characters = true) {
    const StrData s = data_of(text);
    const bool release = static_cast<Py_ssize_t>(s.length) >= gil_free_from;
    std::size_t surrogate = std::size_t(-1);
    Shape shape;
    const Output out = without_gil_if(release, [&] {
        const Utf16 in = utf16_of(s);
        surrogate = in.surrogate;
        Output o;
        if (surrogate == std::size_t(-1)) {
            o = work(in.view);
            // A transform that takes away nothing above U+00FF (all but the
            // removal of a thin or hair space) keeps the code point that made
            // a str one of two bytes a code point, and gains no surrogate: the
            // result takes the same form without a look at it.
            if (s.kind == PyUnicode_2BYTE_KIND && keeps_wide_characters)
                shape = {o.units().size(), 0xffff, false};
            else
                shape = shape_of(o.units());
        }
        return o;
    });
    if (surrogate != std::size_t(-1))
        refuse_surrogate(text, surrogate);
    return make_str(out.units(), shape, release);
}

Separator separator_of(std::u16string_view s) {
    if (s == u" ")
        return Separator::space;
    if (s == u"\u2009")
        return Separator::thin;
    if (s == u"\u200a")
        return Separator::hair;
    throw py::value_error("separator must be ' ', '\\u2009' (thin space) or '\\u200a' (hair "
                          "space), not " +
                          py::repr(py::cast(std::u16string(s))).cast<std::string>());
}

// Remove-space with the blank. A str kept in two bytes a code point, with no
// surrogate, is UTF-16 as it stands, and the result keeps that form (only
// blanks are taken away): it is written straight into a new str as long as
// the text, which is then cut to its length.
template <typename Into>
py::str blanks(const py::str& text, std::size_t (*room)(std::size_t), Into into) {
    const StrData s = data_of(text);
    if (s.kind != PyUnicode_2BYTE_KIND) {
        return on_text(text, [&](std::u16string_view in) {
            Output out;
            out.units_written = room_for(out, room(in.size()));
            out.length = into(in, out.units_written);
            return out;
        });
    }
    const bool release = static_cast<Py_ssize_t>(s.length) >= gil_free_from;
    const auto* p = static_cast<const Py_UCS2*>(s.data);
    const std::size_t surrogate =
        without_gil_if(release, [&] { return first_surrogate(p, s.length); });
    if (surrogate != std::size_t(-1))
        refuse_surrogate(text, surrogate);
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(room(s.length)), 0xffff);
    if (!o)
        throw py::error_already_set();
    const std::u16string_view in(reinterpret_cast<const char16_t*>(p), s.length);
    const std::size_t length = without_gil_if(
        release, [&] { return into(in, static_cast<char16_t*>(PyUnicode_DATA(o))); });
    if (PyUnicode_Resize(&o, static_cast<Py_ssize_t>(length)) != 0) {
        Py_DECREF(o);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(o);
}

py::str add_space(const py::str& text, const std::u16string& separator) {
    const Separator s = separator_of(separator);
    // Not written in place: the str would be cut from the room add-space
    // needs (twice the text) to its length, and a block freed smaller than
    // the next one asked for makes the C library map fresh pages for each
    // call, which cost several times the transform on a long text. The
    // thread's room is copied into a str of the result's length instead.
    return on_text(text, [s](std::u16string_view in) {
        Output out;
        if (s != Separator::space) {
            out.string = tovrel(in, s);
            return out;
        }
        out.units_written = room_for(out, tovrel_room(in.size()));
        out.length = tovrel_into(in, out.units_written);
        return out;
    });
}

py::str remove_space(const py::str& text, const std::u16string& separator) {
    const Separator s = separator_of(separator);
    if (s == Separator::space) {
        return blanks(text, remove_tovrel_room, [](std::u16string_view in, char16_t* out) {
            return remove_tovrel_into(in, out);
        });
    }
    return on_text(
        text,
        [s](std::u16string_view in) {
            Output out;
            out.string = remove_tovrel(in, s);
            return out;
        },
        false);
}

py::str join_text(const py::str& text, const std::string& latin, bool lines) {
    JoinOptions options;
    options.lines = lines;
    if (latin == "keep")
        options.latin = LatinSpacing::keep;
    else if (latin == "remove")
        options.latin = LatinSpacing::remove;
    else if (latin == "one")
        options.latin = LatinSpacing::one;
    else
        throw py::value_error("latin must be 'keep', 'remove' or 'one', not " +
                              py::repr(py::str(latin)).cast<std::string>());
    return on_text(text, [&](std::u16string_view in) {
        Output out;
        out.string = join(in, options);
        return out;
    });
}

} // namespace

namespace {

// Made once when the module loads and kept for the life of the interpreter.
struct Types {
    py::handle decode_error;
    py::handle unwritable_error;
    py::handle decoded;
};
Types types;

// Raises `type` with its message and the attributes a caller reads.
[[noreturn]] void raise_error(py::handle type, const std::string& message,
                              std::initializer_list<std::pair<const char*, py::object>> fields) {
    py::object error = type(message);
    for (const auto& [name, value] : fields)
        error.attr(name) = value;
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

std::string utf8_of(std::u16string_view text) {
    return py::str(make_str(text, false)).cast<std::string>();
}

// The bytes of any object that has them in one piece (bytes, bytearray,
// memoryview, mmap), held so that they stay where they are while other
// threads run.
class Bytes {
public:
    explicit Bytes(const py::object& data) {
        if (PyUnicode_Check(data.ptr()))
            throw py::type_error("decode() takes bytes, not str");
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~Bytes() { PyBuffer_Release(&view_); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    std::string_view view() const {
        return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

py::object decode(const py::object& data, const std::string& encoding,
                  const std::string& fallback) {
    const Bytes bytes(data);
    textfile::DecodeOptions options;
    if (textfile::same_encoding(encoding, "auto")) {
        options.fallback = fallback;
    } else {
        options.encoding = encoding;
        options.code_pages = false;
    }
    const bool release = bytes.view().size() >= std::size_t(gil_free_from);
    Shape shape;
    const textfile::DecodeResult r = without_gil_if(release, [&] {
        textfile::DecodeResult result = textfile::decode_text(bytes.view(), options);
        if (result.status == textfile::DecodeResult::Status::decoded)
            shape = shape_of(result.text);
        return result;
    });
    switch (r.status) {
    case textfile::DecodeResult::Status::decoded:
        return types.decoded(make_str(r.text, shape, release), r.encoding, r.byte_order_mark);
    case textfile::DecodeResult::Status::unsupported:
        PyErr_SetString(PyExc_LookupError, textfile::decode_error_message("the data", r).c_str());
        throw py::error_already_set();
    default:
        break;
    }
    py::list likely;
    for (const std::string& name : r.likely)
        likely.append(name);
    raise_error(types.decode_error, textfile::decode_error_message("the data", r),
                {{"encoding", py::str(r.encoding)},
                 {"offset", py::int_(r.bad_offset)},
                 {"line", py::int_(r.bad_line)},
                 {"likely", likely}});
}

py::bytes encode(const py::str& text, const std::string& encoding, const std::string& unwritable) {
    Unrepresentable unrepresentable;
    if (unwritable == "error")
        unrepresentable = Unrepresentable::refuse;
    else if (unwritable == "question-mark")
        unrepresentable = Unrepresentable::write_question_mark;
    else
        throw py::value_error("unwritable must be 'error' or 'question-mark', not " +
                              py::repr(py::str(unwritable)).cast<std::string>());
    const StrData s = data_of(text);
    const bool release = static_cast<Py_ssize_t>(s.length) >= gil_free_from;
    std::size_t surrogate = std::size_t(-1);
    const EncodeResult r = without_gil_if(release, [&] {
        const Utf16 in = utf16_of(s);
        surrogate = in.surrogate;
        return surrogate == std::size_t(-1) ? encode_text(encoding, in.view, unrepresentable)
                                            : EncodeResult{};
    });
    if (surrogate != std::size_t(-1))
        refuse_surrogate(text, surrogate);
    switch (r.status) {
    case EncodeResult::Status::encoded:
        return py::bytes(r.bytes);
    case EncodeResult::Status::unwritable: {
        py::list characters;
        for (const UnwritableCharacter& c : r.unwritable.first)
            characters.append(py::make_tuple(make_str(c.character, false), c.line));
        raise_error(types.unwritable_error,
                    utf8_of(unwritable_message(r.unwritable, Language::english)),
                    {{"encoding", py::str(r.unwritable.code_page)},
                     {"count", py::int_(r.unwritable.count)},
                     {"characters", characters}});
    }
    case EncodeResult::Status::failed:
        break;
    }
    const std::string message = utf8_of(r.error);
    if (r.system_error == EINVAL) {
        PyErr_SetString(PyExc_LookupError, message.c_str());
        throw py::error_already_set();
    }
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

} // namespace

PYBIND11_MODULE(_tovrel, m) {
    m.doc() = "Tovrel's transforms, decoder and encoder: the C++ the tovrel program runs.";
    m.attr("__version__") = TOVREL_VERSION;

    py::object decode_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "tovrel.DecodeError",
        "The bytes are not a text in the encoding.\n\n"
        "Attributes: encoding (the encoding tried), offset (the first byte, from 0,\n"
        "that is not part of a character), line (its line, from 1) and likely (the\n"
        "encodings the bytes may be in instead, most likely first).",
        PyExc_ValueError, nullptr));
    py::object unwritable_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "tovrel.UnwritableError",
        "Some characters of the text have no bytes in the encoding.\n\n"
        "Attributes: encoding, count (how many characters) and characters (the first\n"
        "few as (character, line) pairs, lines from 1).",
        PyExc_ValueError, nullptr));
    if (!decode_error || !unwritable_error)
        throw py::error_already_set();
    py::object decoded =
        py::module_::import("collections")
            .attr("namedtuple")("Decoded", py::make_tuple("text", "encoding", "byte_order_mark"),
                                py::arg("module") = "tovrel");
    decoded.attr("__doc__") =
        "A decoded text: text (str, without the byte-order mark), encoding (the encoding\n"
        "found or named, e.g. 'UTF-8', 'UTF-16LE', 'Big5') and byte_order_mark (bool:\n"
        "whether the bytes opened with one).";
    m.attr("DecodeError") = decode_error;
    m.attr("UnwritableError") = unwritable_error;
    m.attr("Decoded") = decoded;
    types = {decode_error.release(), unwritable_error.release(), decoded.release()};

    m.def("add_space", &add_space, py::arg("text"), py::arg("separator") = u" ",
          "Puts one blank after every character that is not printable ASCII, CR or LF,\n"
          "unless a blank already follows it, then strips blanks from both ends.\n\n"
          "separator: ' ', or the thin space '\\u2009' or hair space '\\u200a' in the\n"
          "blank's place, as `tovrel add-space --separator thin|hair` puts them.\n"
          "A character is what a reader sees as one (an extended grapheme cluster: a\n"
          "letter with its marks, a flag, an emoji sequence). The same as\n"
          "`tovrel add-space` and the window's Add Space. Raises UnicodeEncodeError\n"
          "for a str that holds a surrogate code point, as the command line refuses\n"
          "bytes with one.");
    m.def("remove_space", &remove_space, py::arg("text"), py::arg("separator") = u" ",
          "Takes away the one blank that directly follows a character that is not\n"
          "printable ASCII, CR or LF, then strips blanks from both ends; the same as\n"
          "`tovrel remove-space` and the window's Remove Space. separator: the one to\n"
          "take away, ' ', '\\u2009' or '\\u200a' (`--separator space|thin|hair`).");
    m.def("join", &join_text, py::arg("text"), py::arg("latin") = "keep", py::arg("lines") = false,
          "Takes away the blanks between characters that Chinese and Japanese set\n"
          "solid, keeping the word spaces of every other script.\n\n"
          "latin: 'keep' (a blank between Han and Latin stays as it is), 'remove' or\n"
          "'one' (exactly one there). lines: also join lines broken between two such\n"
          "characters.");
    m.def("decode", &decode, py::arg("data"), py::arg("encoding") = "auto", py::kw_only(),
          py::arg("fallback") = "",
          "Decodes the bytes of a text file to a Decoded(text, encoding, byte_order_mark).\n\n"
          "encoding 'auto' detects it as the program's Open and `--from auto` do: a\n"
          "byte-order mark names it, valid UTF-8 is UTF-8, and other bytes are taken\n"
          "for the encoding ICU's detector finds (Big5, GB18030, UTF-16 without a\n"
          "mark, ...); fallback is one more encoding they may be in (the program passes\n"
          "the locale's code page), taken when the detector cannot tell. Any other\n"
          "encoding is a name iconv knows. Raises DecodeError (a ValueError) naming the\n"
          "byte, its line and the likely encodings, or LookupError for an encoding\n"
          "iconv does not know.");
    m.def("encode", &encode, py::arg("text"), py::arg("encoding"), py::arg("unwritable") = "error",
          "Encodes the text in a code page iconv knows ('BIG5', 'GB18030', 'UTF-16LE',\n"
          "...), without a byte-order mark, as the program's Export and\n"
          "`tovrel --to` write it.\n\n"
          "unwritable: 'error' raises UnwritableError (a ValueError) naming the\n"
          "characters the code page has no bytes for; 'question-mark' writes each\n"
          "of them as '?'. Raises LookupError for a code page iconv does not know.");
}

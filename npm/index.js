// Tovrel's transforms and code pages, from the WebAssembly the program's own
// C++ compiles to; every rule is there, this file only carries text in and
// out and puts errors into words.
import createTovrelModule from './tovrel_wasm.js';

// Started once, when the module is imported: compiling the WebAssembly is
// asynchronous in a browser, and a top-level await lets every function below
// be synchronous.
const wasm = await createTovrelModule();

export class DecodeError extends Error {
    constructor(message, {encoding, byte, line, likelyEncodings}) {
        super(message);
        this.name = 'DecodeError';
        this.encoding = encoding;
        this.byte = byte;
        this.line = line;
        this.likelyEncodings = likelyEncodings;
    }
}

export class UnwritableError extends Error {
    constructor(message, {encoding, count, characters}) {
        super(message);
        this.name = 'UnwritableError';
        this.encoding = encoding;
        this.count = count;
        this.characters = characters;
    }
}

export class Decoded {
    constructor(text, encoding, bom, candidates) {
        this.text = text;
        this.encoding = encoding;
        this.bom = bom;
        this.candidates = candidates;
    }
}

// The code pages as the module numbers them; UTF-16BE is read by the module
// and written here by turning UTF-16LE's bytes round.
const pages = ['Big5', 'Big5-HKSCS', 'GB18030', 'GBK', 'Shift_JIS', 'EUC-KR', 'UTF-8',
               'UTF-16LE', 'UTF-16BE'];
const UTF8 = 6, UTF16LE = 7, UTF16BE = 8;
// What decode() tries on bytes that are not UTF-8.
const codePages = [0, 1, 2, 3, 4, 5];

export const encodings = Object.freeze([...pages, 'UTF-16']);

// Names compared as iconv compares them: case and punctuation aside.
const key = (name) => name.toUpperCase().replace(/[^A-Z0-9]/g, '');

function pageOf(encoding, what) {
    if (typeof encoding !== 'string')
        throw new TypeError(`${what} needs an encoding name, one of ${encodings.join(', ')}`);
    if (key(encoding) === 'UTF16')
        return 'UTF-16';
    const page = pages.findIndex((name) => key(name) === key(encoding));
    if (page < 0)
        throw new RangeError(`Unknown encoding "${encoding}": tovrel reads and writes ` +
                             `${encodings.join(', ')}`);
    return page;
}

function checkText(text, what) {
    if (typeof text !== 'string')
        throw new TypeError(`${what} takes a string, not ${text === null ? 'null' : typeof text}`);
}

function choice(value, allowed, what) {
    if (!allowed.includes(value))
        throw new RangeError(`${what} is one of ${allowed.map((v) => JSON.stringify(v)).join(', ')}` +
                             `, not ${JSON.stringify(value)}`);
    return value;
}

// ---- Memory ----

const utf16 = new TextDecoder('utf-16le', {fatal: true, ignoreBOM: true});
// Node's own, which reads UTF-16 three times as fast as its TextDecoder and
// writes a string's units as they are (lone surrogates too) in one copy, where
// a loop over charCodeAt() takes most of a transform's time.
const NodeBuffer = globalThis.Buffer;

function put16(s) {
    const at = wasm._malloc(2 * s.length + 2);
    if (NodeBuffer) {
        NodeBuffer.from(wasm.HEAPU8.buffer, at, 2 * s.length).write(s, 'utf16le');
        return at;
    }
    const heap = wasm.HEAPU16;
    const base = at >> 1;
    for (let i = 0; i < s.length; ++i)
        heap[base + i] = s.charCodeAt(i);
    return at;
}

// Lone surrogates are kept as they are, which a TextDecoder would refuse, and
// so is a leading U+FEFF, which it would take for a byte-order mark.
function take16(at, length) {
    if (NodeBuffer)
        return NodeBuffer.from(wasm.HEAPU8.buffer, at, 2 * length).toString('utf16le');
    const units = wasm.HEAPU16.subarray(at >> 1, (at >> 1) + length);
    try {
        return utf16.decode(units);
    } catch {
        const parts = [];
        for (let i = 0; i < length; i += 8192)
            parts.push(String.fromCharCode.apply(null, units.subarray(i, i + 8192)));
        return parts.join('');
    }
}

function putBytes(bytes) {
    const at = wasm._malloc(bytes.length + 1);
    wasm.HEAPU8.set(bytes, at);
    return at;
}

// ---- The transforms ----

// The separators as the command line names them, and the characters
// themselves.
const separators = new Map([['space', ' '], ['thin', '\u2009'], ['hair', '\u200a']]);

function separatorOf(separator, what) {
    if (separator === undefined)
        return ' ';
    const character = separators.get(separator) ??
        ([...separators.values()].includes(separator) ? separator : undefined);
    if (character === undefined)
        throw new RangeError(`${what}'s separator is "space", "thin" or "hair" (or " ", ` +
                             `"\\u2009", "\\u200a"), not ${JSON.stringify(separator)}`);
    return character;
}

function transform(kind, text, separator) {
    const input = put16(text);
    if (separator !== ' ') {
        try {
            const length = wasm._npm_separated(input, text.length, separator.charCodeAt(0),
                                               kind === 'add' ? 0 : 1);
            return take16(wasm._npm_result(), length);
        } finally {
            wasm._free(input);
        }
    }
    const out = wasm._malloc(2 * (kind === 'add' ? 2 * text.length : text.length) + 2);
    try {
        const length = kind === 'add' ? wasm._web_add_space(input, text.length, out)
                                      : wasm._web_remove_space(input, text.length, out);
        return take16(out, length);
    } finally {
        wasm._free(input);
        wasm._free(out);
    }
}

export function addSpace(text, {separator} = {}) {
    checkText(text, 'addSpace');
    return transform('add', text, separatorOf(separator, 'addSpace'));
}

export function removeSpace(text, {separator} = {}) {
    checkText(text, 'removeSpace');
    return transform('remove', text, separatorOf(separator, 'removeSpace'));
}

export function join(text, {latin = 'keep', lines = false} = {}) {
    checkText(text, 'join');
    choice(latin, ['keep', 'remove', 'one'], 'join\'s latin');
    if (typeof lines !== 'boolean')
        throw new TypeError('join\'s lines is true or false');
    // As LatinSpacing numbers them.
    const spacing = ['keep', 'remove', 'one'].indexOf(latin);
    const input = put16(text);
    const out = wasm._malloc(2 * wasm._npm_join_room(text.length, spacing, lines) + 2);
    try {
        return take16(out, wasm._npm_join(input, text.length, spacing, lines, out));
    } finally {
        wasm._free(input);
        wasm._free(out);
    }
}

// ---- Reading ----

function asBytes(bytes) {
    if (bytes instanceof Uint8Array)
        return bytes;
    if (bytes instanceof ArrayBuffer)
        return new Uint8Array(bytes);
    if (ArrayBuffer.isView(bytes))
        return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    throw new TypeError('decode takes bytes: a Uint8Array, a Buffer or an ArrayBuffer');
}

function decodeIn(page, bytes) {
    const at = putBytes(bytes);
    try {
        const ok = wasm._web_decode(page, at, bytes.length) !== 0;
        return ok ? {ok, text: take16(wasm._web_text(), wasm._web_text_length())}
                  : {ok, bad: wasm._web_bad_offset()};
    } finally {
        wasm._free(at);
    }
}

// The code pages' line feed is the byte 0x0A, which no two-byte sequence of
// theirs holds; UTF-16's is a whole unit.
function lineOf(bytes, offset, encoding) {
    let line = 1;
    if (encoding === 'UTF-16LE' || encoding === 'UTF-16BE') {
        const low = encoding === 'UTF-16LE' ? 0 : 1;
        for (let i = 0; i + 1 < offset; i += 2)
            line += bytes[i + low] === 10 && bytes[i + 1 - low] === 0;
        return line;
    }
    for (let i = 0; i < offset; ++i)
        line += bytes[i] === 10;
    return line;
}

// The code pages to try, the language's own first, as the web page orders
// them by the browser's.
function codePageOrder(language) {
    const l = (language || '').toLowerCase();
    const first = /^zh-(tw|hk|mo|hant)/.test(l) ? [0, 1] : l.startsWith('zh') ? [2, 3]
        : l.startsWith('ja') ? [4] : l.startsWith('ko') ? [5] : [];
    return first.concat(codePages.filter((p) => !first.includes(p)));
}

// The readings of the bytes in each code page they are a text in; code pages
// that read them alike count once.
function readings(bytes, order) {
    const fits = [];
    for (const page of order) {
        const r = decodeIn(page, bytes);
        if (!r.ok)
            continue;
        const same = fits.find((f) => f.text === r.text);
        if (same)
            same.encodings.push(pages[page]);
        else
            fits.push({encoding: pages[page], encodings: [pages[page]], text: r.text});
    }
    return fits;
}

function words(names) {
    return names.length < 2 ? names.join('')
        : `${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}`;
}

function decodeError(bytes, encoding, bad, likely, nor) {
    const line = lineOf(bytes, bad, encoding);
    let message = `The bytes are not valid ${encoding}: byte ${bad} (line ${line}) is not part ` +
                  'of a character.';
    if (likely.length)
        message += ` They may be ${words(likely)}.`;
    else if (nor)
        message += ` Nor are they a text in ${words(codePages.map((p) => pages[p]))}.`;
    return new DecodeError(message, {encoding, byte: bad, line, likelyEncodings: likely});
}

const marks = [
    {page: UTF8, bytes: [0xef, 0xbb, 0xbf]},
    {page: UTF16LE, bytes: [0xff, 0xfe]},
    {page: UTF16BE, bytes: [0xfe, 0xff]},
];

function markOf(bytes) {
    return marks.find((m) => m.bytes.every((b, i) => bytes[i] === b));
}

// Bytes in a page named by the caller or by their byte-order mark.
function decodeAs(page, bytes, bom, language) {
    const skipped = bom ? marks.find((m) => m.page === page).bytes.length : 0;
    const r = decodeIn(page, bytes.subarray(skipped));
    if (r.ok)
        return new Decoded(r.text, pages[page], bom, [{encoding: pages[page],
                                                        encodings: [pages[page]], text: r.text}]);
    const likely = readings(bytes, codePageOrder(language))
        .flatMap((f) => f.encodings).filter((name) => name !== pages[page]);
    throw decodeError(bytes, pages[page], r.bad + skipped, likely, false);
}

export function decode(bytes, {encoding, language} = {}) {
    bytes = asBytes(bytes);
    if (language === undefined)
        language = globalThis.navigator?.language;
    const mark = markOf(bytes);
    if (encoding !== undefined) {
        let page = pageOf(encoding, 'decode');
        if (page === 'UTF-16')
            page = mark && mark.page !== UTF8 ? mark.page : UTF16LE;
        return decodeAs(page, bytes, mark?.page === page, language);
    }
    if (mark)
        return decodeAs(mark.page, bytes, true, language);
    const utf8 = decodeIn(UTF8, bytes);
    if (utf8.ok)
        return new Decoded(utf8.text, 'UTF-8', false,
                           [{encoding: 'UTF-8', encodings: ['UTF-8'], text: utf8.text}]);
    const fits = readings(bytes, codePageOrder(language));
    if (!fits.length)
        throw decodeError(bytes, 'UTF-8', utf8.bad, [], true);
    return new Decoded(fits[0].text, fits[0].encoding, false, fits);
}

// ---- Writing ----

function encodeIn(page, text, questionMarks) {
    const at = put16(text);
    try {
        // 2: the line breaks as they are.
        const count = wasm._web_encode(page, at, text.length, 2 | (questionMarks ? 1 : 0));
        const characters = [];
        for (let i = 0; i < wasm._web_unwritable_listed(); ++i) {
            const character = take16(wasm._web_unwritable(i), wasm._web_unwritable_length(i));
            characters.push({
                character,
                codePoints: Array.from(character, (c) => c.codePointAt(0)),
                line: wasm._web_unwritable_line(i),
            });
        }
        const bytes = wasm.HEAPU8.slice(wasm._web_encoded(),
                                        wasm._web_encoded() + wasm._web_encoded_size());
        return {count, characters, bytes};
    } finally {
        wasm._free(at);
    }
}

const hex = (code) => 'U+' + code.toString(16).toUpperCase().padStart(4, '0');

// Named as the program names them: the code points, and the character itself
// where it shows on its own.
function unwritableError(result, encoding) {
    const parts = result.characters.map(({character, codePoints, line}) => {
        const shows = !/[\ud800-\udfff]/.test(character.replace(/[\ud800-\udbff][\udc00-\udfff]/g, '')) &&
                      !/^[\x00-\x1f\x7f-\x9f\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufe00-\ufe0f\u0300-\u036f]/.test(character);
        return shows ? `${codePoints.map(hex).join(' ')} "${character}" on line ${line}`
                     : `${codePoints.map(hex).join(' + ')} on line ${line}`;
    });
    let list = parts.join(', ');
    if (result.count > result.characters.length)
        list += `, and ${result.count - result.characters.length} more`;
    const message = result.count === 1
        ? `1 character of the text has no bytes in the code page ${encoding}: ${list}.`
        : `${result.count} characters of the text have no bytes in the code page ${encoding}: ` +
          `${list}.`;
    return new UnwritableError(message, {encoding, count: result.count,
                                         characters: result.characters});
}

export function encode(text, encoding, {unwritable = 'error', bom = false} = {}) {
    checkText(text, 'encode');
    let page = pageOf(encoding, 'encode');
    choice(unwritable, ['error', 'question-mark'], 'encode\'s unwritable');
    if (page === 'UTF-16') {
        page = UTF16LE;
        bom = true;
    }
    const result = encodeIn(page === UTF16BE ? UTF16LE : page, text, unwritable !== 'error');
    if (result.count && unwritable === 'error')
        throw unwritableError(result, pages[page]);
    let bytes = result.bytes;
    if (page === UTF16BE) {
        for (let i = 0; i + 1 < bytes.length; i += 2)
            [bytes[i], bytes[i + 1]] = [bytes[i + 1], bytes[i]];
    }
    const mark = bom ? marks.find((m) => m.page === page)?.bytes : undefined;
    if (bom && !mark)
        throw new RangeError(`${pages[page]} has no byte-order mark`);
    if (mark) {
        const marked = new Uint8Array(mark.length + bytes.length);
        marked.set(mark);
        marked.set(bytes, mark.length);
        bytes = marked;
    }
    return bytes;
}

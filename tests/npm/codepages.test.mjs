// decode() and encode() against the command line on the same texts: what
// `tovrel add-space --to ENCODING` writes, the package writes, and what the
// command line reads with --from, the package reads; and their errors.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {describe, it} from 'node:test';

import {addSpace, decode, DecodeError, Decoded, encode, encodings, removeSpace,
        UnwritableError} from 'tovrel';

const tovrel = process.env.TOVREL_COMMAND;

function native(args, input) {
    const run = spawnSync(tovrel, args, {input, timeout: 30000});
    return {status: run.status, stdout: new Uint8Array(run.stdout), stderr: run.stderr.toString()};
}

function nativeOk(args, input) {
    const run = native(args, input);
    assert.equal(run.status, 0, `tovrel ${args.join(' ')}: ${run.stderr}`);
    return run.stdout;
}

const utf8 = (text) => Buffer.from(text, 'utf8');

// Texts each code page can hold, on more than one line, with the characters
// that tell the code pages apart.
const texts = {
    'Big5': '繁體中文，測試：臺灣。\n第二行 abc 123\r\n「引號」…',
    'Big5-HKSCS': '香港增補字符集：嘅、咗、冇。\n\u00ca\u0304 \u00ca\u030c 㗎',
    'GB18030': '简体中文，测试。\n€ 𠀀 😀 ㄅ 한국어 \u{E0100}',
    'GBK': '简体中文，测试：这是第二行。\n繁體也行',
    'Shift_JIS': 'こんにちは、世界。\nカタカナ・漢字 ｶﾀｶﾅ',
    'EUC-KR': '한국어 텍스트입니다.\n漢字 둘째 줄',
    'UTF-8': '中文 😀 👨\u200d👩\u200d👧 e\u0301\n\u{20000}',
    'UTF-16LE': '中文 😀 👨\u200d👩\u200d👧\n\u{20000} abc',
    'UTF-16BE': '中文 😀\n\u{20000} abc',
};

describe('encode gives the command line\'s bytes', () => {
    for (const [encoding, text] of Object.entries(texts)) {
        it(encoding, () => {
            const expected = nativeOk(['add-space', '--to', encoding], utf8(text));
            assert.deepEqual(encode(addSpace(text), encoding), expected);
        });
    }
    it('with "?" for what the code page cannot hold', () => {
        const text = '中文😀\n第二行 é ŋ 한';
        const expected = nativeOk(['add-space', '--to', 'Big5', '--unwritable=question-mark'],
                                  utf8(text));
        assert.deepEqual(encode(addSpace(text), 'Big5', {unwritable: 'question-mark'}), expected);
    });
});

describe('decode reads what the command line reads', () => {
    for (const [encoding, text] of Object.entries(texts)) {
        it(encoding, () => {
            const bytes = nativeOk(['add-space', '--to', encoding], utf8(text));
            const decoded = decode(bytes, {encoding});
            assert.ok(decoded instanceof Decoded);
            assert.equal(decoded.encoding, encoding);
            assert.equal(decoded.bom, false);
            assert.equal(decoded.text, addSpace(text));
            const back = nativeOk(['remove-space', '--from', encoding, '--to', 'UTF-8'], bytes);
            assert.equal(removeSpace(decoded.text), Buffer.from(back).toString('utf8'));
        });
    }
    it('round trips each code page', () => {
        for (const [encoding, text] of Object.entries(texts))
            assert.equal(decode(encode(text, encoding), {encoding}).text, text, encoding);
    });
});

describe('decode without an encoding', () => {
    it('valid UTF-8 is UTF-8', () => {
        const d = decode(utf8('中文 abc'));
        assert.deepEqual([d.text, d.encoding, d.bom, d.candidates.length],
                         ['中文 abc', 'UTF-8', false, 1]);
    });
    it('a byte-order mark names the encoding and is not part of the text', () => {
        for (const encoding of ['UTF-8', 'UTF-16LE', 'UTF-16BE']) {
            const bytes = encode('中文\n😀', encoding, {bom: true});
            const d = decode(bytes);
            assert.deepEqual([d.text, d.encoding, d.bom], ['中文\n😀', encoding, true]);
        }
        assert.deepEqual(Array.from(encode('a', 'UTF-16')), [0xff, 0xfe, 0x61, 0]);
        assert.equal(decode(encode('中文', 'UTF-16BE', {bom: true}), {encoding: 'UTF-16'}).text,
                     '中文');
    });
    it('Big5 bytes give the Big5 reading, first for a Traditional Chinese reader', () => {
        const text = '繁體中文，測試：臺灣。';
        const d = decode(encode(text, 'Big5'), {language: 'zh-TW'});
        assert.equal(d.encoding, 'Big5');
        assert.equal(d.text, text);
        assert.ok(d.candidates[0].encodings.includes('Big5-HKSCS'), 'read alike, counted once');
        for (const c of d.candidates)
            assert.equal(typeof c.text, 'string');
    });
    it('bytes that read as several texts give each, the language\'s first', () => {
        const bytes = encode('中文', 'GB18030');
        const simplified = decode(bytes, {language: 'zh-CN'});
        assert.equal(simplified.encoding, 'GB18030');
        assert.equal(simplified.text, '中文');
        assert.ok(simplified.candidates.length > 1);
        const traditional = decode(bytes, {language: 'zh-TW'});
        assert.equal(traditional.encoding, 'Big5');
        assert.deepEqual(new Set(traditional.candidates.map((c) => c.text)),
                         new Set(simplified.candidates.map((c) => c.text)));
    });
    it('GB18030\'s four-byte sequences fit no other code page', () => {
        const d = decode(encode('中文😀', 'GB18030'));
        assert.deepEqual([d.text, d.encoding, d.candidates.length], ['中文😀', 'GB18030', 1]);
    });
    it('accepts a Buffer, an ArrayBuffer and other views', () => {
        const bytes = encode('中文', 'UTF-8');
        assert.equal(decode(Buffer.from(bytes)).text, '中文');
        assert.equal(decode(bytes.buffer).text, '中文');
        assert.equal(decode(new DataView(bytes.buffer)).text, '中文');
    });
});

describe('errors', () => {
    it('DecodeError names the byte and its line, as the program does', () => {
        assert.throws(() => decode(Buffer.from('ab\ncd\xff', 'latin1'), {encoding: 'UTF-8'}), (e) => {
            assert.ok(e instanceof DecodeError && e instanceof Error);
            assert.equal(e.name, 'DecodeError');
            assert.equal(e.message,
                         'The bytes are not valid UTF-8: byte 5 (line 2) is not part of a character.');
            assert.deepEqual([e.encoding, e.byte, e.line, e.likelyEncodings], ['UTF-8', 5, 2, []]);
            return true;
        });
    });
    it('DecodeError names the encodings the bytes may be in', () => {
        assert.throws(() => decode(Buffer.from('ab\n\xa4\xa4\xa4\xe5', 'latin1'),
                                   {encoding: 'UTF-8'}), (e) => {
            assert.equal(e.byte, 3);
            assert.equal(e.line, 2);
            for (const name of ['Big5', 'GB18030', 'EUC-KR'])
                assert.ok(e.likelyEncodings.includes(name), name);
            assert.match(e.message, /byte 3 \(line 2\) is not part of a character\. They may be .*Big5/);
            return true;
        });
    });
    it('the byte is counted from the start, byte-order mark and all', () => {
        const bytes = Buffer.from('\xef\xbb\xbfa\n\xff', 'latin1');
        assert.throws(() => decode(bytes), {name: 'DecodeError', byte: 5, line: 2});
        assert.throws(() => decode(Buffer.from('\xff\xfea\x00b', 'latin1')),
                      {name: 'DecodeError', encoding: 'UTF-16LE', byte: 4});
    });
    it('UTF-16\'s lines are counted by its units', () => {
        // U+0A0D and U+0D0A hold the byte 0x0A; the odd last byte is no unit.
        const bytes = [0x0d, 0x0a, 0x0a, 0x0d, 0x0a, 0x00, 0x61, 0x00, 0x62];
        assert.throws(() => decode(new Uint8Array(bytes), {encoding: 'UTF-16LE'}),
                      {name: 'DecodeError', byte: 8, line: 2});
        const big = [0x0a, 0x0d, 0x0d, 0x0a, 0x00, 0x0a, 0x00, 0x61, 0x62];
        assert.throws(() => decode(new Uint8Array(big), {encoding: 'UTF-16BE'}),
                      {name: 'DecodeError', byte: 8, line: 2});
    });
    it('bytes of no code page are refused, naming them all', () => {
        assert.throws(() => decode(Buffer.from('abc\n\xff\xff\xff', 'latin1')), {
            name: 'DecodeError',
            message: 'The bytes are not valid UTF-8: byte 4 (line 2) is not part of a character. ' +
                     'Nor are they a text in Big5, Big5-HKSCS, GB18030, GBK, Shift_JIS or EUC-KR.',
        });
    });
    it('the command line refuses the same bytes at the same byte', () => {
        const bytes = Buffer.from('line 1\n\xa4\xa4\xff', 'latin1');
        const run = native(['add-space', '--from', 'Big5'], bytes);
        assert.equal(run.status, 4);
        assert.throws(() => decode(bytes, {encoding: 'Big5'}), (e) => {
            assert.ok(run.stderr.includes(`byte ${e.byte} (line ${e.line})`), run.stderr);
            return true;
        });
    });
    it('UnwritableError names the characters as the command line does', () => {
        const text = '中文😀\n第二行 é\n\u{1F468}\u200d\u{1F469}\u200d\u{1F467}';
        const run = native(['add-space', '--to', 'Big5'], utf8(text));
        assert.equal(run.status, 5);
        assert.throws(() => encode(addSpace(text), 'Big5'), (e) => {
            assert.ok(e instanceof UnwritableError && e instanceof Error);
            assert.equal(e.name, 'UnwritableError');
            assert.equal(e.encoding, 'Big5');
            assert.equal(e.count, 3);
            assert.deepEqual(e.characters.map((c) => [c.character, c.line]),
                             [['😀', 1], ['é', 2], ['\u{1F468}\u200d\u{1F469}\u200d\u{1F467}', 3]]);
            assert.deepEqual(e.characters[0].codePoints, [0x1F600]);
            assert.match(e.message, /^3 characters of the text have no bytes in the code page Big5: /);
            const named = e.message.slice(e.message.indexOf(': ') + 2, -1);
            assert.ok(run.stderr.includes(named), `${run.stderr} lacks ${named}`);
            return true;
        });
    });
    it('UnwritableError counts them all and names the first five', () => {
        assert.throws(() => encode('😀'.repeat(7), 'GBK'), (e) => {
            assert.equal(e.count, 7);
            assert.equal(e.characters.length, 5);
            assert.match(e.message, /, and 2 more\.$/);
            return true;
        });
        assert.throws(() => encode('a\ud800', 'UTF-8'), {name: 'UnwritableError', count: 1});
    });
    it('unknown encodings and wrong arguments', () => {
        assert.throws(() => encode('a', 'Latin-9'), {name: 'RangeError', message: /Unknown encoding "Latin-9"/});
        assert.throws(() => decode(new Uint8Array(1), {encoding: 'KOI8-R'}), RangeError);
        assert.throws(() => encode('a'), TypeError);
        assert.throws(() => encode('a', 'Big5', {unwritable: 'refuse'}),
                      {name: 'RangeError', message: /"error", "question-mark"/});
        assert.throws(() => encode('a', 'Big5', {bom: true}), RangeError);
        assert.throws(() => decode('中文'), TypeError);
        assert.throws(() => encode(42, 'UTF-8'), TypeError);
    });
    it('names are compared as iconv compares them', () => {
        assert.equal(decode(encode('中文', 'big5hkscs'), {encoding: 'BIG5-HKSCS'}).encoding,
                     'Big5-HKSCS');
        assert.deepEqual(encode('ｶ', 'shift-jis'), encode('ｶ', 'Shift_JIS'));
        assert.deepEqual([...encodings].sort(),
                         ['Big5', 'Big5-HKSCS', 'EUC-KR', 'GB18030', 'GBK', 'Shift_JIS', 'UTF-16',
                          'UTF-16BE', 'UTF-16LE', 'UTF-8'].sort());
    });
});

// The package's declarations as a TypeScript user meets them: what the API
// takes and gives compiles, and what it refuses does not. Checked by tsc
// (--noEmit) in the scratch project the package is installed into.
import {addSpace, decode, DecodeError, Decoded, encode, encodings, join, removeSpace,
        UnwritableError} from 'tovrel';
import type {Candidate, Encoding, Separator} from 'tovrel';

const thin: Separator = 'thin';
const spaced: string = addSpace('中文', {separator: ' '}) + addSpace('中文', {separator: thin});
const plain: string = removeSpace(spaced);
const joined: string = join('中 文', {latin: 'one', lines: true});
const bytes: Uint8Array = encode(plain + joined, 'Big5', {unwritable: 'question-mark', bom: false});
const decoded: Decoded = decode(bytes, {encoding: 'big5', language: 'zh-TW'});
const encoding: Encoding = decoded.encoding;
const bom: boolean = decoded.bom;
const first: Candidate | undefined = decode(bytes.buffer).candidates[0];
const names: readonly Encoding[] = encodings;

try {
    decode(new Uint8Array([0x80]), {encoding: 'UTF-8'});
} catch (e) {
    if (e instanceof DecodeError) {
        const where: number = e.byte + e.line;
        const likely: Encoding[] = e.likelyEncodings;
        console.log(where, likely, e.message);
    } else if (e instanceof UnwritableError) {
        const count: number = e.count;
        const lines: number[] = e.characters.map((c) => c.line);
        const codes: number[][] = e.characters.map((c) => c.codePoints);
        console.log(count, lines, codes, e.encoding);
    }
}
console.log(encoding, bom, first?.encodings, names);

// @ts-expect-error: a text is a string
addSpace(42);
// @ts-expect-error: a blank, a thin space or a hair space goes between characters
addSpace('中文', {separator: '_'});
// @ts-expect-error: latin is keep, remove or one
join('中 文', {latin: 'none'});
// @ts-expect-error: unwritable characters are an error or "?"
encode('中文', 'Big5', {unwritable: 'refuse'});
// @ts-expect-error: encode needs an encoding
encode('中文');
// @ts-expect-error: decode takes bytes
decode('中文');

/** An encoding that decode() reads and encode() writes; names are compared
 * with case and punctuation aside ("big5hkscs" is "Big5-HKSCS"). */
export type Encoding =
    | 'Big5'
    | 'Big5-HKSCS'
    | 'GB18030'
    | 'GBK'
    | 'Shift_JIS'
    | 'EUC-KR'
    | 'UTF-8'
    | 'UTF-16LE'
    | 'UTF-16BE'
    | 'UTF-16';

/** Every encoding name decode() and encode() take. */
export const encodings: readonly Encoding[];

/** The blank, or one of the narrower spaces typesetters put between Chinese
 * and Latin text: by the command line's names, or the character itself. */
export type Separator = 'space' | 'thin' | 'hair' | ' ' | '\u2009' | '\u200a';

export interface SpaceOptions {
    /** What goes after each character: "space" (U+0020, the default), "thin"
     * (U+2009) or "hair" (U+200A). */
    separator?: Separator;
}

/** Puts one blank after every character (grapheme cluster) that is not
 * printable ASCII, CR or LF, unless a blank already follows it, then strips
 * blanks from both ends. With another separator, that separator in the
 * blank's place; a separator or a blank after a character counts alike. */
export function addSpace(text: string, options?: SpaceOptions): string;

/** Takes away the one blank (or separator) that follows each character that
 * is not printable ASCII, CR or LF, then strips blanks (and separators) from
 * both ends. */
export function removeSpace(text: string, options?: SpaceOptions): string;

export interface JoinOptions {
    /** A blank between a Han or kana character and a Latin letter or digit:
     * kept as it is, taken away, or exactly one. Default "keep". */
    latin?: 'keep' | 'remove' | 'one';
    /** Also join lines broken between two such characters. Default false. */
    lines?: boolean;
}

/** Takes away the blanks between characters a Chinese or Japanese reader sets
 * solid, keeping the word spaces of other scripts. */
export function join(text: string, options?: JoinOptions): string;

/** One reading of bytes that decode() was not told the encoding of. */
export interface Candidate {
    /** The first of `encodings`. */
    encoding: Encoding;
    /** Every encoding that reads the bytes as this same text. */
    encodings: Encoding[];
    text: string;
}

export class Decoded {
    /** The text, its line breaks as the bytes have them. */
    readonly text: string;
    /** The encoding it was read in. */
    readonly encoding: Encoding;
    /** Whether the bytes began with that encoding's byte-order mark, which is
     * not part of `text`. */
    readonly bom: boolean;
    /** Every reading of the bytes: one when the encoding was named, marked or
     * UTF-8; otherwise one for each code page the bytes are a text in, the
     * language's own first. More than one means the caller should ask which,
     * as the web page does; `text` and `encoding` are the first. */
    readonly candidates: Candidate[];
}

export interface DecodeOptions {
    /** The encoding of the bytes. Without it: a byte-order mark names it,
     * valid UTF-8 is UTF-8, and other bytes are tried in Big5, Big5-HKSCS,
     * GB18030, GBK, Shift_JIS and EUC-KR. */
    encoding?: Encoding | (string & {});
    /** A BCP 47 language tag whose code pages come first among the
     * candidates ("zh-TW": Big5); by default navigator.language where there
     * is one. */
    language?: string;
}

/** Reads bytes as text. Throws DecodeError when they are not a text in the
 * encoding (or in none of them), RangeError for an unknown encoding name. */
export function decode(bytes: Uint8Array | ArrayBuffer | ArrayBufferView,
                       options?: DecodeOptions): Decoded;

export interface EncodeOptions {
    /** Characters the encoding has no bytes for: throw UnwritableError
     * (default) or write each as "?". */
    unwritable?: 'error' | 'question-mark';
    /** Start with a byte-order mark (UTF-8, UTF-16LE, UTF-16BE; "UTF-16"
     * always has one). Default false. */
    bom?: boolean;
}

/** Writes text in the encoding, line breaks as they are. Throws
 * UnwritableError for characters the encoding has no bytes for, RangeError
 * for an unknown encoding name. */
export function encode(text: string, encoding: Encoding | (string & {}),
                       options?: EncodeOptions): Uint8Array;

export class DecodeError extends Error {
    readonly name: 'DecodeError';
    /** The encoding the bytes were read in. */
    readonly encoding: Encoding;
    /** The offset of the first byte that is not part of a character, counted
     * from 0 and from the start of the bytes, byte-order mark and all. */
    readonly byte: number;
    /** Its line, counted from 1. */
    readonly line: number;
    /** Other encodings the bytes are a text in. */
    readonly likelyEncodings: Encoding[];
}

export interface UnwritableCharacter {
    /** The whole character, as a reader sees it. */
    character: string;
    codePoints: number[];
    /** Its line, counted from 1. */
    line: number;
}

export class UnwritableError extends Error {
    readonly name: 'UnwritableError';
    readonly encoding: Encoding;
    /** How many characters have no bytes in the encoding. */
    readonly count: number;
    /** The first five of them. */
    readonly characters: UnwritableCharacter[];
}

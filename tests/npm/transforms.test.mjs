// The package's transforms, imported as a user imports them, against the case
// tables of the C++ tests and against the command line on the same texts.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {describe, it} from 'node:test';

import {addSpace, join, removeSpace} from 'tovrel';

import {addSpaceCases, randomTexts, removeSpaceCases, tricky} from './cases.mjs';
import {joinCases} from './join_cases.mjs';

const tovrel = process.env.TOVREL_COMMAND;

// What the command line writes for the text. It takes a leading U+FEFF of its
// input for a byte-order mark, which a string does not have: each text goes
// in after one, which comes back out ahead of the result.
function native(command, text, ...options) {
    const run = spawnSync(tovrel, [command, ...options],
                          {input: Buffer.from('\ufeff' + text, 'utf8'), timeout: 30000});
    assert.equal(run.status, 0, `tovrel ${command}: ${run.stderr}`);
    const result = run.stdout.toString('utf8');
    assert.equal(result[0], '\ufeff');
    return result.slice(1);
}

// Texts the command line can take: UTF-8 holds no lone surrogate.
const wellFormed = (text) => !/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text);

describe('addSpace', () => {
    for (const [name, input, expected] of addSpaceCases) {
        it(name, () => assert.equal(addSpace(input), expected));
    }
});

describe('removeSpace', () => {
    for (const [name, input, expected] of removeSpaceCases) {
        it(name, () => assert.equal(removeSpace(input), expected));
    }
});

describe('join', () => {
    for (const [text, keep, remove, one, lines] of joinCases) {
        it(JSON.stringify(text) + (lines ? ' with lines' : ''), () => {
            const expected = {keep, remove: remove || keep, one: one || keep};
            for (const latin of ['keep', 'remove', 'one']) {
                assert.equal(join(text, {latin, lines}), expected[latin], latin);
                assert.equal(join(expected[latin], {latin, lines}), expected[latin], `${latin}, twice`);
            }
        });
    }
    it('keeps Latin spacing and single lines by default', () => {
        assert.equal(join('中 文 Taipei\n中 文'), '中文 Taipei\n中文');
    });
});

describe('the transforms give the command line\'s text', () => {
    const texts = [...addSpaceCases.map((c) => c[1]), ...removeSpaceCases.map((c) => c[1]),
                   tricky.join(''), tricky.join(' '), ...randomTexts(150)].filter(wellFormed);
    it(`add-space on ${texts.length} texts`, () => {
        for (const text of texts)
            assert.equal(addSpace(text), native('add-space', text), JSON.stringify(text));
    });
    it(`remove-space on ${texts.length} texts and their spaced forms`, () => {
        for (const text of texts) {
            assert.equal(removeSpace(text), native('remove-space', text), JSON.stringify(text));
            const spaced = addSpace(text);
            assert.equal(removeSpace(spaced), native('remove-space', spaced), JSON.stringify(spaced));
        }
    });
    // A process for each text and option: every third text keeps the test short.
    const some = texts.filter((_, i) => i % 3 === 0);
    for (const separator of ['thin', 'hair']) {
        it(`--separator ${separator} on ${some.length} texts`, () => {
            for (const text of some) {
                const spaced = addSpace(text, {separator});
                assert.equal(spaced, native('add-space', text, '--separator', separator),
                             JSON.stringify(text));
                assert.equal(removeSpace(spaced, {separator}),
                             native('remove-space', spaced, '--separator', separator),
                             JSON.stringify(spaced));
            }
        });
    }
    it(`join on ${some.length} of the texts, with each Latin spacing and with lines`, () => {
        for (const text of some) {
            for (const latin of ['keep', 'remove', 'one']) {
                assert.equal(join(text, {latin}), native('join', text, '--latin', latin),
                             `${latin} ${JSON.stringify(text)}`);
            }
            assert.equal(join(text, {lines: true}), native('join', text, '--lines'),
                         `lines ${JSON.stringify(text)}`);
        }
    });
    it('a long text of many lines, in one piece of memory', () => {
        const text = randomTexts(3000, 7).join('\n');
        assert.equal(addSpace(text), native('add-space', text));
        assert.equal(removeSpace(text), native('remove-space', text));
        assert.equal(join(text, {lines: true}), native('join', text, '--lines'));
    });
});

describe('arguments', () => {
    it('the text must be a string', () => {
        for (const f of [addSpace, removeSpace, join]) {
            assert.throws(() => f(Buffer.from('中文')), {name: 'TypeError', message: /takes a string/});
            assert.throws(() => f(), TypeError);
        }
    });
    it('separators by name or by the character', () => {
        for (const [name, character] of [['space', ' '], ['thin', '\u2009'], ['hair', '\u200a']]) {
            const spaced = `中${character}文${character}abc`;
            assert.equal(addSpace('中文abc', {separator: name}), spaced);
            assert.equal(addSpace('中文abc', {separator: character}), spaced);
            assert.equal(removeSpace(spaced, {separator: name}), '中文abc');
            assert.equal(removeSpace(spaced, {separator: character}), '中文abc');
        }
    });
    it('no other separator', () => {
        for (const separator of ['_', '\u3000', 'toString', 'Thin', null, 32])
            assert.throws(() => addSpace('中文', {separator}),
                          {name: 'RangeError', message: /separator is "space", "thin" or "hair"/});
        assert.throws(() => removeSpace('中文', {separator: '_'}), RangeError);
    });
    it('join\'s options are checked', () => {
        assert.throws(() => join('中 文', {latin: 'none'}),
                      {name: 'RangeError', message: /"keep", "remove", "one"/});
        assert.throws(() => join('中 文', {lines: 'yes'}), TypeError);
    });
});

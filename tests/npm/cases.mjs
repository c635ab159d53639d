// The transforms' case tables of tests/transform_test.cpp, as JavaScript
// strings (UTF-16 code units, as there), and the tricky pieces the web page's
// test builds random texts from.

const extB = '\u{20000}';
const emoji = '\u{1F600}';
const flagTW = '\u{1F1F9}\u{1F1FC}';
const redHeart = '\u2764\uFE0F';
const keycapOne = '1\uFE0F\u20E3';
const thumbsUpMedium = '\u{1F44D}\u{1F3FD}';
const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
const eAcute = 'e\u0301';
const geVariant = '葛\u{E0100}';
const gakJamo = '\u1100\u1161\u11A8';

// [name, input, expected]
export const addSpaceCases = [
    ['empty', '', ''],
    ['blanks_only', '    ', ''],
    ['two_ideographs', '中文', '中 文'],
    ['already_spaced', '中 文', '中 文'],
    ['ideograph_between_latin', 'a中b', 'a中 b'],
    ['ideograph_then_latin', '中a', '中 a'],
    ['line_break', '中\r\n文', '中 \r\n文'],
    ['tab_after', '中\t', '中 \t'],
    ['fullwidth_comma', '中，文', '中 ， 文'],
    ['ascii_untouched', 'Hello, world! 1+1=2', 'Hello, world! 1+1=2'],
    ['ends_stripped', '  abc  ', 'abc'],
    ['ideographic_space_kept_at_ends', '\u3000中\u3000', '\u3000 中 \u3000'],
    ['blank_after_ascii_never_added', 'a b 中', 'a b 中'],
    ['controls_and_del_outside', '\x01\x7f', '\x01 \x7f'],
    ['del_inside', 'a\x7fb~c', 'a\x7f b~c'],
    ['nbsp_outside', 'a\u00a0b', 'a\u00a0 b'],
    ['surrogate_pair_one_character', extB + '中', extB + ' 中'],
    ['two_pairs', emoji + extB, emoji + ' ' + extB],
    ['pair_already_spaced', emoji + ' a', emoji + ' a'],
    ['lone_high_surrogate', 'a\ud800b', 'a\ud800 b'],
    ['lone_low_surrogate', '\udc00\udc00', '\udc00 \udc00'],
    ['reversed_pair_is_two_characters', '\udc00\ud800', '\udc00 \ud800'],
    ['high_surrogate_at_end', '中\ud800', '中 \ud800'],
    ['flag', flagTW + '中', flagTW + ' 中'],
    ['flag_between_latin', 'a' + flagTW + 'b', 'a' + flagTW + ' b'],
    ['odd_regional_indicator_alone', flagTW + '\u{1F1EF}', flagTW + ' \u{1F1EF}'],
    ['emoji_presentation_selector', redHeart + '中', redHeart + ' 中'],
    ['keycap', keycapOne + keycapOne, keycapOne + ' ' + keycapOne],
    ['skin_tone_modifier', thumbsUpMedium + 'a', thumbsUpMedium + ' a'],
    ['zwj_sequence', family + family, family + ' ' + family],
    ['combining_mark_on_latin', eAcute + 't', eAcute + ' t'],
    ['plain_latin_gets_none', 'et', 'et'],
    ['combining_mark_on_cjk', '中\u0301文', '中\u0301 文'],
    ['ideographic_variation_selector', geVariant + '氏', geVariant + ' 氏'],
    ['kana_voicing_mark', 'か\u3099な', 'か\u3099 な'],
    ['hangul_jamo', gakJamo + '中', gakJamo + ' 中'],
    ['already_spaced_cluster', eAcute + ' t', eAcute + ' t'],
    ['cluster_before_line_break', eAcute + '\r\n' + flagTW, eAcute + ' \r\n' + flagTW],
    ['mark_after_tab', '\t\u0301a', '\t\u0301 a'],
    ['prepended_mark_before_line_break', '\u0600\r\n中', '\u0600\r\n中'],
    ['blank_carrying_mark', '中 \u0301', '中  \u0301'],
    ['leading_blank_carrying_mark', '  \u0301a', ' \u0301 a'],
];

export const removeSpaceCases = [
    ['empty', '', ''],
    ['blanks_only', '   ', ''],
    ['one_blank_removed', '中 文', '中文'],
    ['only_one_of_two_blanks', '中  文', '中 文'],
    ['latin_blank_kept', 'a b', 'a b'],
    ['ends_stripped', ' 中 ', '中'],
    ['blank_before_latin_dropped', '中 a', '中a'],
    ['blank_after_digit_kept', '1 2 中 3', '1 2 中3'],
    ['blank_after_line_break_kept', '中\r\n 文', '中\r\n 文'],
    ['before_line_break', '中 \r\n文', '中\r\n文'],
    ['ascii_ends_stripped', '  abc  ', 'abc'],
    ['surrogate_pair', extB + ' 中', extB + '中'],
    ['lone_surrogate', '\ud800 a', '\ud800a'],
    ['ideographic_space_is_no_blank', '中\u3000文', '中\u3000文'],
    ['blank_after_del_removed', 'a\x7f b~ c', 'a\x7fb~ c'],
    ['flag', flagTW + ' 中', flagTW + '中'],
    ['zwj_sequence', family + ' ' + family, family + family],
    ['combining_mark_on_latin', eAcute + ' t', eAcute + 't'],
    ['ideographic_variation_selector', geVariant + ' 氏', geVariant + '氏'],
    ['only_one_of_two_blanks_after_keycap', keycapOne + '  a', keycapOne + ' a'],
    ['blank_carrying_mark_stays', '中 \u0301', '中 \u0301'],
    ['blank_after_blank_carrying_mark', '中  \u0301', '中 \u0301'],
    ['trailing_blank_of_prepended_mark_stays', 'a\u0600  ', 'a\u0600 '],
    ['leading_blank_carries_halves_made_one', '  \ud83c \udffd', ' \ud83c\udffd'],
];

// Characters that join, split or stand alone in ways the transforms must get
// right: marks, emoji sequences, flags, conjuncts, blanks, line breaks.
export const tricky = ['中', '文', '，', '。', ' ', '  ', 'a', 'Z', '1', '\n', '\r\n', '\t',
    'e\u0301', '\u0301', '👍🏽', '👨\u200d👩\u200d👧', '🇹🇼', '🇹', 'क्ष', '한', '\u1100\u1161',
    '\u3000', '\ufeff', '\u200b', '葛\u{E0100}', '\u{20000}', 'ㄅ', '\u00a0', '‘', '…', 'か\u3099'];

// The same random texts on every run, so that a failure can be run again.
export function randomTexts(count, seed = 20261213) {
    let state = seed;
    const next = () => {
        state = (state * 1103515245 + 12345) % 2147483648;
        return state / 2147483648;
    };
    const texts = [];
    for (let i = 0; i < count; ++i) {
        const length = Math.floor(next() * 40);
        let text = '';
        for (let j = 0; j < length; ++j)
            text += tricky[Math.floor(next() * tricky.length)];
        texts.push(text);
    }
    return texts;
}

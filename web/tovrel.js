'use strict';
// The page's own part: the text box, the buttons and the windows. Everything
// the desktop program computes (the two transforms, the export name rule,
// reading and writing the code pages) comes from the module compiled from its
// sources; nothing of it is done again here.

const $ = (id) => document.getElementById(id);
const text = $('text');
const status = $('status');

// The captions the language toggle switches, English and Chinese, and the
// title, which the browser shows for the window's.
const captions = [
    ['clear', 'Clear', '清除'],
    ['add', 'Add Space', '加上空格'],
    ['remove', 'Remove Space', '清除空格'],
    ['join', 'Join', '合併'],
    ['toggle', '中文顯示', 'English'],
];
const titles = ['Tovrel Version 1.2', 'Tovrel V1.2'];
// What a screen reader says of the text box and the toggle, switched with the
// captions as the desktop window's are.
const described = [
    ['text-label', 'Text', '文字'],
    ['about', 'The text to work on: Add Space puts a blank after every character that is not ' +
              'printable ASCII, Remove Space takes those blanks away, Join takes away the blanks ' +
              'between Chinese and Japanese characters, and Export writes the text to a file.',
     '要處理的文字：加上空格在每個不是可列印 ASCII 的字元後加上一個空格，清除空格拿掉這些空格，' +
     '合併拿掉中文和日文字元之間的空格，Export 把文字寫入檔案。'],
];
const toggleTitles = ["Shows the main window's captions in Chinese", '以英文顯示主視窗的標題'];

// Sentences the windows say, in both languages.
const zh = {
    ', ': '、',
    '%1 "%2" on line %3': '%1「%2」（第 %3 行）',
    '%1 on line %2': '%1（第 %2 行）',
    '%1, and %2 more': '%1，另外還有 %2 個',
    '1 character of the text has no bytes in the code page %1: %2.':
        '文字中有 1 個字元在字碼頁 %1 中沒有對應的位元組：%2。',
    '%1 characters of the text have no bytes in the code page %2: %3.':
        '文字中有 %1 個字元在字碼頁 %2 中沒有對應的位元組：%3。',
    '%1\n\nWrite each of them as "?", or go back with nothing written?':
        '%1\n\n要把它們都寫成「?」，還是返回而不寫入任何內容？',
    'Write as "?"': '寫成「?」',
    'Back': '返回',
    'OK': '確定',
    'Cancel': '取消',
    '%1 is not valid %2: byte %3 (line %4) is not part of a character.':
        '%1 不是有效的 %2：位元組 %3（第 %4 行）不屬於任何字元。',
    'Nor is it a text in Big5, Big5-HKSCS, GB18030, GBK, Shift_JIS or EUC-KR.':
        '它也不是 Big5、Big5-HKSCS、GB18030、GBK、Shift_JIS 或 EUC-KR 的文字。',
    '%1 is not UTF-8. It reads as a text in each of these code pages; which one is it in?':
        '%1 不是 UTF-8。它在下列每個字碼頁中都能讀成文字；它是哪一個？',
    'Code page': '字碼頁',
    'Open': '開啟',
    'Opened %1 (%2).': '已開啟 %1（%2）。',
    'Saved %1 in %2 (%3 bytes).': '已儲存 %1（%2，%3 個位元組）。',
};

function chinese() {
    // The mode is the toggle's own caption, as in the desktop window.
    return $('toggle').textContent === 'English';
}

function say(sentence, ...values) {
    let s = chinese() && zh[sentence] ? zh[sentence] : sentence;
    return s.replace(/%(\d)/g, (_, n) => String(values[n - 1]));
}

$('toggle').addEventListener('click', () => {
    const to = chinese() ? 1 : 2;
    for (const [id, ...both] of captions) {
        const button = $(id);
        button.textContent = both[to - 1];
        button.lang = /[^\x00-\x7f]/.test(both[to - 1]) ? 'zh-Hant' : 'en';
    }
    for (const [id, ...both] of described) {
        $(id).textContent = both[to - 1];
        $(id).lang = to === 1 ? 'en' : 'zh-Hant';
    }
    document.title = $('title').textContent = titles[to - 1];
    $('toggle').title = toggleTitles[to - 1];
});

// ---- The module ----

let tovrel = null;

function put16(s) {
    const at = tovrel._malloc(2 * s.length + 2);
    const heap = tovrel.HEAPU16;
    const base = at >> 1;
    for (let i = 0; i < s.length; ++i)
        heap[base + i] = s.charCodeAt(i);
    return at;
}

// Lone surrogates are kept as they are, which a TextDecoder would replace.
function take16(at, length) {
    const units = tovrel.HEAPU16.subarray(at >> 1, (at >> 1) + length);
    const parts = [];
    for (let i = 0; i < length; i += 8192)
        parts.push(String.fromCharCode.apply(null, units.subarray(i, i + 8192)));
    return parts.join('');
}

function putBytes(bytes) {
    const at = tovrel._malloc(bytes.length + 1);
    tovrel.HEAPU8.set(bytes, at);
    return at;
}

function transform(kind, s) {
    const input = put16(s);
    // Join with its options as the command line has them by default.
    const out = tovrel._malloc(2 * (kind === 'remove' ? s.length : 2 * s.length) + 2);
    try {
        const length = kind === 'add'    ? tovrel._web_add_space(input, s.length, out)
                       : kind === 'join' ? tovrel._web_join(input, s.length, 0, 0, out)
                                         : tovrel._web_remove_space(input, s.length, out);
        return take16(out, length);
    } finally {
        tovrel._free(input);
        tovrel._free(out);
    }
}

function nameOk(name) {
    const at = put16(name);
    try {
        return tovrel._web_export_name_ok(at, name.length) !== 0;
    } finally {
        tovrel._free(at);
    }
}

// Pages as the module numbers them; 8 is UTF-16 BE, which only Open reads.
const pageNames = ['Big5', 'Big5-HKSCS', 'GB18030', 'GBK', 'Shift_JIS', 'EUC-KR', 'UTF-8',
                   'UTF-16 LE', 'UTF-16 BE'];
const UTF8 = 6, UTF16LE = 7, UTF16BE = 8;

function decode(page, bytes) {
    const at = putBytes(bytes);
    try {
        const ok = tovrel._web_decode(page, at, bytes.length) !== 0;
        return ok ? {ok, text: take16(tovrel._web_text(), tovrel._web_text_length())}
                  : {ok, bad: tovrel._web_bad_offset()};
    } finally {
        tovrel._free(at);
    }
}

function encode(page, s, questionMarks) {
    const at = put16(s);
    try {
        const count = tovrel._web_encode(page, at, s.length, questionMarks ? 1 : 0);
        const first = [];
        for (let i = 0; i < tovrel._web_unwritable_listed(); ++i)
            first.push({character: take16(tovrel._web_unwritable(i), tovrel._web_unwritable_length(i)),
                        line: tovrel._web_unwritable_line(i)});
        const bytes = tovrel.HEAPU8.slice(tovrel._web_encoded(),
                                          tovrel._web_encoded() + tovrel._web_encoded_size());
        return {count, first, bytes};
    } finally {
        tovrel._free(at);
    }
}

// ---- The text box ----

// Each click that changes the text (Add Space, Remove Space, Join, Clear, Open) is
// one step of its own undo: the browser's own undo of a text box edits the
// text the way typing does, which on a long text takes minutes where setting
// it takes a moment. Typing keeps the browser's own undo; Ctrl+Z takes back
// a click once the text is as that click left it.
const undone = [];
const redone = [];

function setText(s) {
    // The lines in view stay in view.
    const top = text.scrollTop;
    text.value = s;
    text.setSelectionRange(0, 0);
    text.scrollTop = top;
    textChanged();
}

// `before` is the text as it is: reading a long text out of the box costs
// about as much as putting it in, so it is read once a click.
function replaceText(s, before = text.value) {
    undone.push({before, after: s});
    redone.length = 0;
    setText(s);
}

function stepBack(from, to, field, other) {
    const step = from[from.length - 1];
    if (!step || text.value !== step[field])
        return false;
    from.pop();
    to.push(step);
    setText(step[other]);
    return true;
}

const undo = () => stepBack(undone, redone, 'after', 'before');
const redo = () => stepBack(redone, undone, 'before', 'after');

// In the text box and on the buttons, where a click leaves the focus.
document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.target.closest('dialog'))
        return;
    const key = event.key.toLowerCase();
    const handled = key === 'z' ? (event.shiftKey ? redo() : undo()) : key === 'y' && redo();
    if (handled)
        event.preventDefault();
});
// Undo and redo from the text box's own menu.
text.addEventListener('beforeinput', (event) => {
    if ((event.inputType === 'historyUndo' && undo()) ||
        (event.inputType === 'historyRedo' && redo()))
        event.preventDefault();
});

function textChanged() {
    $('export').disabled = text.textLength === 0;
}
text.addEventListener('input', textChanged);

$('add').addEventListener('click', () => {
    const before = text.value;
    const result = transform('add', before);
    if (result !== before)
        replaceText(result, before);
});
$('remove').addEventListener('click', () => {
    const before = text.value;
    const result = transform('remove', before);
    if (result !== before)
        replaceText(result, before);
});
$('join').addEventListener('click', () => {
    const before = text.value;
    const result = transform('join', before);
    if (result !== before)
        replaceText(result, before);
});
$('clear').addEventListener('click', () => {
    if (text.textLength !== 0)
        replaceText('');
});

// ---- Windows ----

// Shows the message window; resolves to true for the first button.
function ask(message, yes, no, choices, title = document.title) {
    const dialog = $('message');
    $('message-title').textContent = title;
    $('message-text').textContent = message;
    $('message-yes').textContent = yes;
    $('message-no').textContent = no || '';
    $('message-no').hidden = !no;
    const list = $('choice-list');
    list.replaceChildren();
    $('choices').hidden = !choices;
    if (choices) {
        $('choices-legend').textContent = choices.legend;
        choices.items.forEach((item, i) => {
            const label = document.createElement('label');
            const radio = document.createElement('input');
            radio.type = 'radio';
            radio.name = 'choice';
            radio.value = String(i);
            radio.checked = i === 0;
            const name = document.createElement('span');
            name.textContent = item.name;
            const preview = document.createElement('span');
            preview.className = 'preview';
            preview.textContent = item.preview;
            label.append(radio, name, preview);
            list.append(label);
        });
    }
    return new Promise((resolve) => {
        dialog.returnValue = '';
        dialog.addEventListener('close', () => {
            if (dialog.returnValue !== 'yes')
                resolve(choices ? -1 : false);
            else if (choices)
                resolve(Number(list.querySelector('input:checked').value));
            else
                resolve(true);
        }, {once: true});
        dialog.showModal();
        (choices ? list.querySelector('input') : $('message-yes')).focus();
    });
}

// ---- Open ----

function traditionalChinese() {
    const l = (navigator.language || '').toLowerCase();
    return /^zh-(tw|hk|mo|hant)/.test(l);
}

// The code pages tried on bytes that are not UTF-8, the browser's language's
// own first.
function codePageOrder() {
    const l = (navigator.language || '').toLowerCase();
    let first = traditionalChinese() ? [0, 1] : l.startsWith('zh') ? [2, 3]
        : l.startsWith('ja') ? [4] : l.startsWith('ko') ? [5] : [];
    return first.concat([0, 1, 2, 3, 4, 5].filter((p) => !first.includes(p)));
}

function lineOf(bytes, offset) {
    let line = 1;
    for (let i = 0; i < offset; ++i)
        line += bytes[i] === 10;
    return line;
}

function firstLines(s) {
    const line = s.split('\n').find((l) => /[^\x00-\x7f]/.test(l)) || s.split('\n')[0];
    return line.length > 60 ? line.slice(0, 60) + '…' : line;
}

async function openBytes(name, bytes) {
    let page, result;
    if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
        page = UTF8;
        result = decode(page, bytes.subarray(3));
    } else if (bytes[0] === 0xff && bytes[1] === 0xfe) {
        page = UTF16LE;
        result = decode(page, bytes.subarray(2));
    } else if (bytes[0] === 0xfe && bytes[1] === 0xff) {
        page = UTF16BE;
        result = decode(page, bytes.subarray(2));
    } else {
        page = UTF8;
        result = decode(page, bytes);
        if (!result.ok) {
            const bad = result.bad;
            // The code pages the bytes are a text in; those that read them
            // alike count once.
            const fits = [];
            for (const p of codePageOrder()) {
                const r = decode(p, bytes);
                if (!r.ok)
                    continue;
                const same = fits.find((f) => f.text === r.text);
                if (same)
                    same.names.push(pageNames[p]);
                else
                    fits.push({page: p, names: [pageNames[p]], text: r.text});
            }
            if (fits.length === 0) {
                await ask(say('%1 is not valid %2: byte %3 (line %4) is not part of a character.',
                              name, 'UTF-8', bad, lineOf(bytes, bad)) + ' ' +
                          say('Nor is it a text in Big5, Big5-HKSCS, GB18030, GBK, Shift_JIS or ' +
                              'EUC-KR.'), say('OK'));
                return;
            }
            let chosen = 0;
            if (fits.length > 1) {
                chosen = await ask(
                    say('%1 is not UTF-8. It reads as a text in each of these code pages; ' +
                        'which one is it in?', name), say('Open'), say('Cancel'),
                    {legend: say('Code page'), items: fits.map((f) => ({
                        name: f.names.join(', '), preview: firstLines(f.text)}))});
                if (chosen < 0)
                    return;
            }
            page = fits[chosen].page;
            result = {ok: true, text: fits[chosen].text};
        }
    }
    if (!result.ok) {
        const skipped = page === UTF8 ? 3 : 2;
        await ask(say('%1 is not valid %2: byte %3 (line %4) is not part of a character.', name,
                      pageNames[page], result.bad + skipped,
                      lineOf(bytes, result.bad + skipped)), say('OK'));
        return;
    }
    replaceText(result.text.replace(/\r\n?/g, '\n'));
    status.textContent = say('Opened %1 (%2).', name, pageNames[page]);
}

async function openFile(file) {
    await openBytes(file.name, new Uint8Array(await file.arrayBuffer()));
}

$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', () => {
    const file = $('file').files[0];
    $('file').value = '';
    if (file)
        openFile(file);
});
text.addEventListener('dragover', (event) => {
    if (event.dataTransfer.types.includes('Files')) {
        event.preventDefault();
        text.classList.add('dropping');
    }
});
text.addEventListener('dragleave', () => text.classList.remove('dropping'));
text.addEventListener('drop', (event) => {
    text.classList.remove('dropping');
    if (event.dataTransfer.files.length) {
        event.preventDefault();
        openFile(event.dataTransfer.files[0]);
    }
});

// ---- Export ----

function unwritableMessage(result, pageName) {
    const parts = result.first.map((c) => {
        const codes = Array.from(c.character, (ch) =>
            'U+' + ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0'));
        const shows = !/[\ud800-\udfff]/.test(c.character.replace(/[\ud800-\udbff][\udc00-\udfff]/g, '')) &&
                      !/^[\x00-\x1f\x7f-\x9f\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufe00-\ufe0f\u0300-\u036f]/.test(c.character);
        return shows ? say('%1 "%2" on line %3', codes.join(' '), c.character, c.line)
                     : say('%1 on line %2', codes.join(' + '), c.line);
    });
    let list = parts.join(say(', '));
    if (result.count > result.first.length)
        list = say('%1, and %2 more', list, result.count - result.first.length);
    return result.count === 1
        ? say('1 character of the text has no bytes in the code page %1: %2.', pageName, list)
        : say('%1 characters of the text have no bytes in the code page %2: %3.', result.count,
              pageName, list);
}

function download(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

const save = $('save');
const nameBox = $('name');
const pageBox = $('page');
pageBox.value = traditionalChinese() ? '0' : '6';

function nameChanged() {
    $('save-ok').disabled = !tovrel || !nameOk(nameBox.value);
}
nameBox.addEventListener('input', nameChanged);

$('export').addEventListener('click', () => {
    nameChanged();
    save.showModal();
    nameBox.focus();
});

save.addEventListener('close', async () => {
    if (save.returnValue !== 'save' || !nameOk(nameBox.value))
        return;
    save.returnValue = '';
    const [page, bom] = pageBox.value.split(' ');
    const pageName = pageBox.selectedOptions[0].textContent;
    const name = nameBox.value;
    // The text as it is when Save is pressed, as the desktop reads it.
    const s = text.value;
    let result = encode(Number(page), s, false);
    if (result.count) {
        const write = await ask(
            say('%1\n\nWrite each of them as "?", or go back with nothing written?',
                unwritableMessage(result, pageName.replace(/ with a byte-order mark$/, ''))),
            say('Write as "?"'), say('Back'), null, 'Save File');
        if (!write) {
            save.showModal();
            nameBox.focus();
            return;
        }
        result = encode(Number(page), s, true);
    }
    const mark = !bom ? [] : Number(page) === UTF8 ? [0xef, 0xbb, 0xbf] : [0xff, 0xfe];
    const bytes = new Uint8Array(mark.length + result.bytes.length);
    bytes.set(mark);
    bytes.set(result.bytes, mark.length);
    download(name, bytes);
    status.textContent = say('Saved %1 in %2 (%3 bytes).', name, pageName, bytes.length);
});

// ---- Start ----

createTovrelModule().then((module) => {
    tovrel = module;
    for (const id of ['add', 'remove', 'join', 'open'])
        $(id).disabled = false;
    textChanged();
    document.documentElement.dataset.ready = 'true';
}, (error) => {
    status.textContent = `This browser could not start the page's WebAssembly: ${error}`;
});
text.value = '';
text.focus();

#!/usr/bin/python3
"""The web page in Debian's headless Chromium, driven through the DevTools
protocol: opened from the disk, it must give what the command line gives.

    page_test.py --page build-web/tovrel.html --tovrel build/app/tovrel [-v] [TEST...]

Needs chromium and python3-websocket (scripts/install-deps web)."""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websocket

ARGS = None

# Every wait ends: a page that stops answering fails the test, never hangs it.
TIMEOUT = 30


class Browser:
    """One headless Chromium with a fresh profile, and one page of it."""

    def __init__(self, url, downloads):
        self.profile = tempfile.mkdtemp(prefix='tovrel-chromium-')
        chromium = shutil.which('chromium') or shutil.which('chromium-browser')
        if not chromium:
            raise RuntimeError('chromium is not installed (scripts/install-deps web)')
        self.process = subprocess.Popen(
            [chromium, '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync',
             '--disable-dev-shm-usage', '--remote-debugging-port=0',
             '--remote-allow-origins=*', f'--user-data-dir={self.profile}',
             '--window-size=1024,768', 'about:blank'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        address = self._devtools_address()
        self.socket = websocket.create_connection(address, timeout=TIMEOUT)
        self.next_id = 0
        self.events = []
        target = self.call('Target.createTarget', url='about:blank')['targetId']
        self.session = self.call('Target.attachToTarget', targetId=target,
                                 flatten=True)['sessionId']
        self.call('Browser.setDownloadBehavior', behavior='allow', downloadPath=downloads,
                  eventsEnabled=True)
        self.page('Page.enable')
        self.page('Runtime.enable')
        self.page('Page.navigate', url=url)
        self.wait_for('document.documentElement.dataset.ready === "true"')

    def _devtools_address(self):
        found = []

        def read():
            for line in self.process.stderr:
                m = re.search(rb'DevTools listening on (ws://\S+)', line)
                if m and not found:
                    found.append(m.group(1).decode())
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        deadline = time.monotonic() + TIMEOUT
        while not found:
            if self.process.poll() is not None:
                raise RuntimeError(f'chromium ended with {self.process.returncode}')
            if time.monotonic() > deadline:
                raise RuntimeError('chromium did not open its DevTools port')
            reader.join(0.05)
        return found[0]

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params}
        if session:
            message['sessionId'] = session
        self.socket.send(json.dumps(message))
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            reply = json.loads(self.socket.recv())
            if reply.get('id') == self.next_id:
                if 'error' in reply:
                    raise RuntimeError(f'{method}: {reply["error"]}')
                return reply.get('result', {})
            if 'method' in reply:
                self.events.append(reply)
        raise TimeoutError(method)

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def js(self, expression, await_promise=False):
        result = self.page('Runtime.evaluate', expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        if 'exceptionDetails' in result:
            raise RuntimeError(f'{expression}: {result["exceptionDetails"]}')
        return result['result'].get('value')

    def wait_for(self, condition):
        """Until the page's condition holds, checked by the page on each frame."""
        ok = self.js(f'''new Promise((resolve) => {{
            const end = performance.now() + {TIMEOUT * 1000};
            const check = () => {{
                let ok = false;
                try {{ ok = !!({condition}); }} catch (e) {{}}
                if (ok || performance.now() > end) resolve(ok);
                else requestAnimationFrame(check);
            }};
            check();
        }})''', await_promise=True)
        if not ok:
            raise AssertionError(f'the page never came to: {condition}')

    def event(self, method, matches=lambda params: True):
        """The next event of that name whose parameters match."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            for i, e in enumerate(self.events):
                if e['method'] == method and matches(e['params']):
                    del self.events[i]
                    return e['params']
            if time.monotonic() > deadline:
                raise TimeoutError(method)
            self.socket.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                message = json.loads(self.socket.recv())
            except websocket.WebSocketTimeoutException:
                continue
            finally:
                self.socket.settimeout(TIMEOUT)
            if 'method' in message:
                self.events.append(message)

    def close(self):
        try:
            self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


def native(command, text, *options):
    """What the command line writes for the text."""
    run = subprocess.run([ARGS.tovrel, command, *options], input=text.encode('utf-8'),
                         capture_output=True, timeout=TIMEOUT)
    if run.returncode != 0:
        raise AssertionError(f'tovrel {command} {options}: {run.stderr.decode()}')
    return run.stdout


# Characters that join, split or stand alone in ways the transforms must get
# right: marks, emoji sequences, flags, conjuncts, blanks, line breaks.
TRICKY = ['中', '文', '，', '。', ' ', '  ', 'a', 'Z', '1', '\n', '\t', 'e\u0301', '\u0301',
          '👍🏽', '👨\u200d👩\u200d👧', '🇹🇼', '🇹', 'क्ष', '한', '\u1100\u1161', '\u3000',
          '\ufeff', '\u200b', '葛\U000E0100', '\U00020000', 'ㄅ', '\u00a0', '‘', '…']


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.downloads = tempfile.mkdtemp(prefix='tovrel-downloads-')
        url = 'file://' + os.path.abspath(ARGS.page)
        cls.browser = Browser(url, cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def setUp(self):
        self.b = self.browser
        # Each test starts from the page as it opens.
        self.b.js('document.documentElement.dataset.ready = ""')
        self.b.page('Page.reload', ignoreCache=True)
        self.b.wait_for('document.documentElement.dataset.ready === "true"')

    def set_text(self, text):
        self.b.js(f'''(() => {{ const t = document.getElementById("text");
                     t.value = {json.dumps(text)}; t.dispatchEvent(new Event("input")); }})()''')

    def text(self):
        return self.b.js('document.getElementById("text").value')

    def click(self, element_id):
        """A real click, by the mouse, in the middle of the element."""
        box = self.b.js(f'''(() => {{ const e = document.getElementById("{element_id}");
            e.scrollIntoView({{block: "nearest"}});
            const r = e.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2]; }})()''')
        for kind in ('mousePressed', 'mouseReleased'):
            self.b.page('Input.dispatchMouseEvent', type=kind, x=box[0], y=box[1],
                        button='left', clickCount=1)

    def test_opens_from_the_disk_offline(self):
        self.assertTrue(self.b.js('location.protocol === "file:"'))
        self.assertEqual(self.b.js('document.title'), 'Tovrel Version 1.2')
        self.assertEqual(self.b.js('document.activeElement.id'), 'text')
        # The page fetches nothing: every request it made is of itself.
        requests = self.b.js('performance.getEntriesByType("resource").length')
        self.assertEqual(requests, 0)

    def test_add_and_remove_space_as_the_command_line(self):
        rng = random.Random(25)
        texts = ['中文', '中 文', '  中文  ', 'Hello 世界！\n第二行', '中  文', '', '   ',
                 'e\u0301e\u0301 中\u0301', '👍🏽👍🏽x', '🇹🇼🇯🇵', '\u0301中', 'क्षक्ष',
                 '1. 快捷键指南\n2. 快 捷 键\n\n', '\ufeff中']
        texts += [''.join(rng.choice(TRICKY) for _ in range(rng.randrange(1, 60)))
                  for _ in range(40)]
        # Long enough for the vector loops, with plain runs between the tricky
        # characters as real text has them.
        texts += [''.join(rng.choice(TRICKY) if rng.random() < 0.2 else rng.choice('中文ab ，')
                          for _ in range(3000)) for _ in range(6)]
        # The command line takes a U+FEFF that opens its input for a
        # byte-order mark, which the text box holds as a character.
        texts = ['x' + t if t.startswith('\ufeff') else t for t in texts]
        for text in texts:
            for command, button in (('add-space', 'add'), ('remove-space', 'remove')):
                with self.subTest(text=text, command=command):
                    self.set_text(text)
                    self.click(button)
                    self.assertEqual(self.text().encode('utf-8'), native(command, text))

    def test_join_as_the_command_line(self):
        rng = random.Random(31)
        texts = ['北 京 是 中 华 人 民 共 和 国 的 首 都', '我 今 天 去 Taipei 101 看 看 。',
                 'Taipei 。', '「 Hello 」', '한국어 문장', '北 京\n是 中\n\n  縮 排', '中\u3000文',
                 '', '   ']
        pieces = TRICKY + ['「', '」', 'Taipei', 'ひ', 'カ', '１', 'Ａ']
        texts += [''.join(rng.choice(pieces) for _ in range(rng.randrange(1, 60)))
                  for _ in range(40)]
        texts = ['x' + t if t.startswith('\ufeff') else t for t in texts]
        for text in texts:
            with self.subTest(text=text):
                self.set_text(text)
                self.click('join')
                self.assertEqual(self.text().encode('utf-8'), native('join', text))

    def test_join_is_one_step_of_undo(self):
        self.click('text')
        self.b.page('Input.insertText', text='北 京 是 中 华')
        self.click('join')
        self.assertEqual(self.text(), '北京是中华')
        self.key('z', 'KeyZ', 90, modifiers=2, commands=['undo'])
        self.assertEqual(self.text(), '北 京 是 中 华')
        self.key('Z', 'KeyZ', 90, modifiers=2 | 8, commands=['redo'])
        self.assertEqual(self.text(), '北京是中华')

    def test_language_toggle_switches_the_captions_and_the_title(self):
        ids = ['clear', 'add', 'remove', 'join', 'toggle']
        captions = f'[{",".join(f"document.getElementById({i!r}).textContent" for i in ids)},' \
                   'document.title, document.getElementById("export").textContent]'
        self.set_text('中文')
        english = ['Clear', 'Add Space', 'Remove Space', 'Join', '中文顯示', 'Tovrel Version 1.2',
                   'Export']
        chinese = ['清除', '加上空格', '清除空格', '合併', 'English', 'Tovrel V1.2', 'Export']
        self.assertEqual(self.b.js(captions), english)
        self.click('toggle')
        self.assertEqual(self.b.js(captions), chinese)
        self.assertEqual(self.b.js('document.getElementById("add").lang'), 'zh-Hant')
        self.click('toggle')
        self.assertEqual(self.b.js(captions), english)
        self.assertEqual(self.text(), '中文')
        self.assertFalse(self.b.js('document.getElementById("export").disabled'))

    def accessible(self):
        """(role, name, description) of each control, as a screen reader gets them."""
        nodes = self.b.page('Accessibility.getFullAXTree')['nodes']
        found = []
        for n in nodes:
            role = n.get('role', {}).get('value')
            if role in ('button', 'textbox', 'RootWebArea', 'group'):
                props = {p['name']: p['value'].get('value') for p in n.get('properties', [])}
                found.append((role, n.get('name', {}).get('value'),
                              n.get('description', {}).get('value'), props.get('disabled')))
        return found

    def test_screen_reader_names_follow_the_language(self):
        self.b.page('Accessibility.enable')
        english = self.accessible()
        self.assertIn(('RootWebArea', 'Tovrel Version 1.2', None, None), english)
        self.assertIn(('group', 'Tovrel', None, None), english)
        self.assertIn(('button', '中文顯示', "Shows the main window's captions in Chinese", None),
                      english)
        self.assertIn(('button', 'Export', None, True), english)
        text = [n for n in english if n[0] == 'textbox']
        self.assertEqual(text, [('textbox', 'Text', 'The text to work on: Add Space puts a blank '
                                 'after every character that is not printable ASCII, Remove Space '
                                 'takes those blanks away, Join takes away the blanks between '
                                 'Chinese and Japanese characters, and Export writes the text to a '
                                 'file.',
                                 None)])
        self.click('toggle')
        chinese = self.accessible()
        self.assertIn(('RootWebArea', 'Tovrel V1.2', None, None), chinese)
        self.assertIn(('button', 'English', '以英文顯示主視窗的標題', None), chinese)
        self.assertIn(('button', '加上空格', None, None), chinese)
        self.assertEqual([n[1] for n in chinese if n[0] == 'textbox'], ['文字'])
        self.assertEqual(self.b.js('document.getElementById("text-label").lang'), 'zh-Hant')

    def test_undo_takes_back_one_click_at_a_time(self):
        self.click('text')
        self.b.page('Input.insertText', text='中文ab')
        self.click('add')
        self.assertEqual(self.text(), '中 文 ab')
        self.click('remove')
        self.assertEqual(self.text(), '中文ab')
        self.click('clear')
        self.assertEqual(self.text(), '')
        for expected in ('中文ab', '中 文 ab', '中文ab'):
            self.b.page('Input.dispatchKeyEvent', type='keyDown', modifiers=2, key='z',
                        code='KeyZ', windowsVirtualKeyCode=90, commands=['undo'])
            self.b.page('Input.dispatchKeyEvent', type='keyUp', modifiers=2, key='z',
                        code='KeyZ', windowsVirtualKeyCode=90)
            self.assertEqual(self.text(), expected)
        self.key('Z', 'KeyZ', 90, modifiers=2 | 8, commands=['redo'])
        self.assertEqual(self.text(), '中 文 ab')
        # Typing after a click is the browser's own to undo; the click's step
        # comes after it.
        self.b.js('document.getElementById("text").setSelectionRange(99, 99)')
        self.click('text')
        self.b.page('Input.insertText', text='!')
        self.assertEqual(self.text(), '中 文 ab!')
        self.key('z', 'KeyZ', 90, modifiers=2, commands=['undo'])
        self.assertEqual(self.text(), '中 文 ab')
        self.key('z', 'KeyZ', 90, modifiers=2, commands=['undo'])
        self.assertEqual(self.text(), '中文ab')

    def test_the_lines_in_view_stay_through_a_click(self):
        self.set_text('\n'.join(f'第{i}行 line {i}' for i in range(400)))
        self.b.js('document.getElementById("text").scrollTop = 2000')
        self.click('add')
        self.assertEqual(self.b.js('document.getElementById("text").scrollTop'), 2000)

    def export(self, name, page_caption, answer=None):
        """Export through Save File; returns the downloaded bytes and the
        question asked, if any."""
        before = set(os.listdir(self.downloads))
        self.click('export')
        self.b.wait_for('document.getElementById("save").open')
        self.b.js(f'''(() => {{ const s = document.getElementById("page");
            s.value = [...s.options].find((o) => o.textContent === {json.dumps(page_caption)}).value;
            const n = document.getElementById("name"); n.select(); }})()''')
        self.b.page('Input.insertText', text=name)
        self.assertFalse(self.b.js('document.getElementById("save-ok").disabled'))
        self.click('save-ok')
        question = None
        if answer is not None:
            self.b.wait_for('document.getElementById("message").open')
            question = self.b.js('document.getElementById("message-text").textContent')
            self.click('message-yes' if answer else 'message-no')
            if not answer:
                return None, question
        done = self.b.event('Browser.downloadProgress', lambda p: p['state'] == 'completed')
        path = done.get('filePath') or os.path.join(
            self.downloads, (set(os.listdir(self.downloads)) - before).pop())
        with open(path, 'rb') as f:
            data = f.read()
        self.assertEqual(os.path.basename(path), name)
        os.remove(path)
        return data, question

    def test_export_writes_the_bytes_of_the_command_line_in_each_code_page(self):
        text = '字幕 第一行\n快捷键指南：Ctrl+C\nㄅㄆ 한국어 かな ABC\n'
        pages = [('Big5', 'BIG5'), ('Big5-HKSCS', 'BIG5-HKSCS'), ('GB18030', 'GB18030'),
                 ('GBK', 'GBK'), ('Shift_JIS', 'SHIFT_JIS'), ('EUC-KR', 'EUC-KR'),
                 ('UTF-8', 'UTF-8'), ('UTF-8 with a byte-order mark', 'UTF-8'),
                 ('UTF-16 LE with a byte-order mark', 'UTF-16LE')]
        for caption, iconv_name in pages:
            with self.subTest(page=caption):
                self.set_text(text)
                self.click('add')
                expected = native('add-space', text, f'--to={iconv_name}', '--line-breaks=crlf',
                                  '--unwritable=question-mark')
                if 'byte-order mark' in caption:
                    expected = (b'\xef\xbb\xbf' if iconv_name == 'UTF-8' else b'\xff\xfe') + expected
                # The text holds no "?" of its own: each one stands for a
                # character the code page cannot hold, which the page asks about.
                unwritable = b'?' in expected and iconv_name not in ('UTF-8', 'UTF-16LE')
                data, question = self.export('subtitles.srt', caption,
                                             answer=True if unwritable else None)
                self.assertEqual(data, expected)
                self.assertIn(b'\r\x00\n\x00' if iconv_name == 'UTF-16LE' else b'\r\n', data)

    def test_big5_export_names_each_unwritable_character(self):
        self.set_text('中文\n笑😀，\n👍🏽 ok')
        data, question = self.export('a.txt', 'Big5', answer=False)
        self.assertIsNone(data)
        self.assertEqual(
            question, '2 characters of the text have no bytes in the code page Big5: '
            'U+1F600 "😀" on line 2, U+1F44D U+1F3FD "👍🏽" on line 3.\n\n'
            'Write each of them as "?", or go back with nothing written?')
        # Back leaves Save File open with its name, and nothing written.
        self.b.wait_for('document.getElementById("save").open')
        self.assertEqual(os.listdir(self.downloads), [])
        self.click('save-ok')
        self.b.wait_for('document.getElementById("message").open')
        self.click('message-yes')
        done = self.b.event('Browser.downloadProgress', lambda p: p['state'] == 'completed')
        path = done.get('filePath') or os.path.join(self.downloads, 'a.txt')
        with open(path, 'rb') as f:
            self.assertEqual(f.read(), '中文\r\n笑?，\r\n? ok'.encode('big5'))
        os.remove(path)

    def test_export_defaults_to_big5_in_traditional_chinese(self):
        ua = self.b.js('navigator.userAgent')
        for language, caption in (('zh-TW', 'Big5'), ('zh-Hant-HK', 'Big5'), ('en-US', 'UTF-8'),
                                  ('zh-CN', 'UTF-8')):
            with self.subTest(language=language):
                self.b.page('Emulation.setUserAgentOverride', userAgent=ua,
                            acceptLanguage=language)
                self.setUp()
                self.assertEqual(self.b.js('navigator.language'), language)
                self.set_text('x')
                self.click('export')
                self.b.wait_for('document.getElementById("save").open')
                self.assertEqual(
                    self.b.js('document.getElementById("page").selectedOptions[0].textContent'),
                    caption)
        self.b.page('Emulation.setUserAgentOverride', userAgent=ua, acceptLanguage='en-US')

    def test_messages_speak_chinese_in_chinese_mode(self):
        self.click('toggle')
        self.set_text('中文\n😀')
        data, question = self.export('a.txt', 'Big5', answer=False)
        self.assertEqual(question, '文字中有 1 個字元在字碼頁 Big5 中沒有對應的位元組：'
                         'U+1F600「😀」（第 2 行）。\n\n要把它們都寫成「?」，還是返回而不寫入任何內容？')
        self.assertEqual(self.b.js('document.getElementById("message-no").textContent'), '返回')
        # The question comes from Save File, whose title it bears.
        self.assertEqual(self.b.js('document.getElementById("message-title").textContent'),
                         'Save File')

    def test_the_name_rule_enables_save(self):
        self.set_text('x')
        self.click('export')
        self.b.wait_for('document.getElementById("save").open')
        self.assertEqual(self.b.js('document.getElementById("name").value'), '*.txt')
        self.assertTrue(self.b.js('document.getElementById("save-ok").disabled'))
        self.assertEqual(self.b.js('document.activeElement.id'), 'name')
        for name, ok in (('*.txt', False), ('a.txt', True), ('', False), ('a/b', False),
                         ('a\\b', False), ('a|b', False), ('a"b', False), ('a\u007fb', False),
                         ('a\tb', False), ('中 文.srt', True), (' .txt', True)):
            with self.subTest(name=name):
                self.b.js(f'''(() => {{ const n = document.getElementById("name");
                    n.value = {json.dumps(name)}; n.dispatchEvent(new Event("input")); }})()''')
                self.assertEqual(not self.b.js('document.getElementById("save-ok").disabled'), ok)
        self.click('save-cancel')
        self.b.wait_for('!document.getElementById("save").open')

    def open_file(self, name, data, choose=None):
        folder = tempfile.mkdtemp(prefix='tovrel-open-')
        path = os.path.join(folder, name)
        with open(path, 'wb') as f:
            f.write(data)
        try:
            document = self.b.page('DOM.getDocument')
            node = self.b.page('DOM.querySelector', nodeId=document['root']['nodeId'],
                               selector='#file')['nodeId']
            self.b.page('DOM.setFileInputFiles', files=[path], nodeId=node)
            self.b.wait_for(f'document.getElementById("message").open || '
                            f'document.getElementById("status").textContent.startsWith('
                            f'"Opened {name}")')
            if choose and self.b.js('document.getElementById("message").open'):
                labels = self.b.js('[...document.querySelectorAll("#choice-list label")]'
                                   '.map((l) => l.children[1].textContent)')
                index = next(i for i, l in enumerate(labels) if choose in l.split(', '))
                self.b.js(f'document.querySelectorAll("#choice-list input")[{index}].click()')
                self.click('message-yes')
            self.b.wait_for(f'document.getElementById("status").textContent.startsWith('
                            f'"Opened {name}")')
        finally:
            shutil.rmtree(folder)

    def test_open_decodes_each_encoding(self):
        text = '1\r\n00:00:01,000 --> 00:00:02,000\r\n臺灣的字幕，測試。\r\n'
        cases = [('utf8.srt', text.encode('utf-8'), None),
                 ('bom.srt', b'\xef\xbb\xbf' + text.encode('utf-8'), None),
                 ('le.srt', b'\xff\xfe' + text.encode('utf-16-le'), None),
                 ('be.srt', b'\xfe\xff' + text.encode('utf-16-be'), None),
                 ('big5.srt', text.encode('big5'), 'Big5'),
                 ('gb.srt', text.encode('gb18030'), 'GB18030')]
        others = [('sjis.txt', 'ja', '字幕のテスト、かな。\r\n', 'shift_jis', 'Shift_JIS'),
                  ('kr.txt', 'ko', '자막 테스트입니다.\r\n', 'euc_kr', 'EUC-KR'),
                  ('hkscs.txt', 'zh-HK', '香港：嘅咗冇\r\n', 'big5hkscs', 'Big5-HKSCS')]
        for name, _, words, codec, page in others:
            cases.append((name, words.encode(codec), page))
        lf = {name: (text if name not in [o[0] for o in others] else
                     next(o[2] for o in others if o[0] == name)).replace('\r\n', '\n')
              for name, _, _ in cases}
        for name, data, choose in cases:
            with self.subTest(file=name):
                self.open_file(name, data, choose)
                self.assertEqual(self.text(), lf[name])

    def key(self, key, code, vk, modifiers=0, commands=()):
        for kind in ('rawKeyDown', 'keyUp'):
            self.b.page('Input.dispatchKeyEvent', type=kind, key=key, code=code,
                        windowsVirtualKeyCode=vk, modifiers=modifiers,
                        **({'commands': list(commands)} if kind == 'rawKeyDown' and commands
                           else {}))
        if key == 'Enter':
            self.b.page('Input.dispatchKeyEvent', type='char', text='\r', key='Enter',
                        code='Enter', windowsVirtualKeyCode=13)

    def test_export_with_the_keyboard_alone(self):
        self.b.page('Input.insertText', text='中文')
        self.assertEqual(self.b.js('document.activeElement.id'), 'text')
        self.key('Tab', 'Tab', 9, modifiers=8)  # Shift+Tab: back to Export
        self.assertEqual(self.b.js('document.activeElement.id'), 'export')
        self.key('Enter', 'Enter', 13)
        self.b.wait_for('document.getElementById("save").open')
        self.assertEqual(self.b.js('document.activeElement.id'), 'name')
        self.key('a', 'KeyA', 65, modifiers=2, commands=['selectAll'])
        self.b.page('Input.insertText', text='k.txt')
        self.key('Enter', 'Enter', 13)
        done = self.b.event('Browser.downloadProgress', lambda p: p['state'] == 'completed')
        path = done.get('filePath') or os.path.join(self.downloads, 'k.txt')
        with open(path, 'rb') as f:
            self.assertEqual(f.read(), '中文'.encode('utf-8'))
        os.remove(path)
        self.assertEqual(self.b.js('document.getElementById("status").textContent'),
                         'Saved k.txt in UTF-8 (6 bytes).')

    def test_fits_a_phone_and_200_percent_zoom(self):
        # 200% zoom of a 1024 x 768 window lays the page out as 512 x 384.
        for width, height in ((390, 844), (512, 384)):
            with self.subTest(size=f'{width}x{height}'):
                self.b.page('Emulation.setDeviceMetricsOverride', width=width, height=height,
                            deviceScaleFactor=1, mobile=width < 500)
                try:
                    self.b.wait_for(f'innerWidth === {width}')
                    layout = self.b.js('''(() => {
                        const d = document.documentElement;
                        const boxes = [...document.querySelectorAll(".buttons button, textarea")]
                            .map((e) => e.getBoundingClientRect());
                        return {overflow: d.scrollWidth > d.clientWidth,
                                inside: boxes.every((r) => r.left >= 0 && r.right <= innerWidth),
                                text: document.getElementById("text").getBoundingClientRect().height};
                    })()''')
                    self.assertFalse(layout['overflow'])
                    self.assertTrue(layout['inside'])
                    self.assertGreater(layout['text'], 100)
                finally:
                    self.b.page('Emulation.clearDeviceMetricsOverride')

    def test_a_file_dropped_on_the_box_opens(self):
        folder = tempfile.mkdtemp(prefix='tovrel-drop-')
        path = os.path.join(folder, 'dropped.txt')
        with open(path, 'wb') as f:
            f.write('拖放的檔案\n第二行'.encode('utf-8'))
        try:
            box = self.b.js('''(() => { const r = document.getElementById("text")
                .getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()''')
            data = {'items': [], 'files': [path], 'dragOperationsMask': 1}
            for kind in ('dragEnter', 'dragOver', 'drop'):
                self.b.page('Input.dispatchDragEvent', type=kind, x=box[0], y=box[1], data=data)
            self.b.wait_for('document.getElementById("status").textContent.startsWith('
                            '"Opened dropped.txt")')
            self.assertEqual(self.text(), '拖放的檔案\n第二行')
        finally:
            shutil.rmtree(folder)

    def test_open_reads_utf16_without_a_mark(self):
        # ASCII alone (valid UTF-8 too, NUL bytes and all), and Chinese whose
        # line feeds and punctuation tell the byte order.
        subtitle = '1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n'
        manual = ('列出目錄內容。依字母順序列出每一個檔案的資訊，預設為目前所在的目錄。'
                  '若沒有指定排序方式，就依名稱排列。\n'
                  '長選項必須用的引數對於短選項也是必須的。本程式會顯示每一個檔案的大小時間。\n')
        for name, text, codec, caption in (('one16.srt', subtitle, 'utf-16-le', 'UTF-16 LE'),
                                           ('one16be.srt', subtitle, 'utf-16-be', 'UTF-16 BE'),
                                           ('ls.txt', manual, 'utf-16-le', 'UTF-16 LE'),
                                           ('lsbe.txt', manual, 'utf-16-be', 'UTF-16 BE')):
            with self.subTest(file=name):
                self.open_file(name, text.encode(codec))
                self.assertFalse(self.b.js('document.getElementById("message").open'))
                self.assertEqual(self.b.js('document.getElementById("status").textContent'),
                                 f'Opened {name} ({caption}).')
                self.assertEqual(self.text(), text.replace('\r\n', '\n'))

    def test_open_refuses_a_program_as_no_text(self):
        self.set_text('kept')
        folder = tempfile.mkdtemp(prefix='tovrel-open-')
        path = os.path.join(folder, 'ls')
        shutil.copy(shutil.which('ls') or '/bin/ls', path)
        with open(path, 'rb') as f:
            first_nul = f.read().index(0)
        try:
            document = self.b.page('DOM.getDocument')
            node = self.b.page('DOM.querySelector', nodeId=document['root']['nodeId'],
                               selector='#file')['nodeId']
            self.b.page('DOM.setFileInputFiles', files=[path], nodeId=node)
            self.b.wait_for('document.getElementById("message").open')
            self.assertEqual(
                self.b.js('document.getElementById("message-text").textContent'),
                f'ls is not a text file: it holds NUL bytes (the first is byte {first_nul}, '
                'line 1).')
            self.click('message-yes')
            self.assertEqual(self.text(), 'kept')
        finally:
            shutil.rmtree(folder)

    def test_export_offers_the_opened_files_code_page_first(self):
        # In a browser that is not Traditional Chinese, as the desktop writes
        # a file back in the code page it came in.
        ua = self.b.js('navigator.userAgent')
        self.b.page('Emulation.setUserAgentOverride', userAgent=ua, acceptLanguage='en-US')
        self.setUp()
        self.assertEqual(self.b.js('navigator.language'), 'en-US')
        text = '臺灣的字幕，測試。\n'
        for name, data, caption in (('big5.srt', text.encode('big5'), 'Big5'),
                                    ('gb.srt', text.encode('gb18030'), 'GB18030'),
                                    ('utf8.srt', text.encode('utf-8'), 'UTF-8'),
                                    ('le.srt', text.encode('utf-16-le'),
                                     'UTF-16 LE with a byte-order mark')):
            with self.subTest(file=name):
                self.open_file(name, data, caption.split(' with')[0])
                self.click('export')
                self.b.wait_for('document.getElementById("save").open')
                self.assertEqual(
                    self.b.js('document.getElementById("page").selectedOptions[0].textContent'),
                    caption)
                self.b.js('document.getElementById("save").close()')

    def test_open_refuses_bytes_of_no_code_page(self):
        self.set_text('kept')
        self.b.page('DOM.enable')
        document = self.b.page('DOM.getDocument')
        folder = tempfile.mkdtemp(prefix='tovrel-open-')
        path = os.path.join(folder, 'bad.txt')
        with open(path, 'wb') as f:
            f.write(b'ab\n\xff\xff\xff')
        try:
            node = self.b.page('DOM.querySelector', nodeId=document['root']['nodeId'],
                               selector='#file')['nodeId']
            self.b.page('DOM.setFileInputFiles', files=[path], nodeId=node)
            self.b.wait_for('document.getElementById("message").open')
            self.assertEqual(
                self.b.js('document.getElementById("message-text").textContent'),
                'bad.txt is not valid UTF-8: byte 3 (line 2) is not part of a character. Nor is '
                'it a text in Big5, Big5-HKSCS, GB18030, GBK, Shift_JIS or EUC-KR.')
            self.click('message-yes')
            self.assertEqual(self.text(), 'kept')
        finally:
            shutil.rmtree(folder)


def shoot(browser, path):
    import base64
    data = browser.page('Page.captureScreenshot', format='png')['data']
    with open(path, 'wb') as f:
        f.write(base64.b64decode(data))


def screenshots(folder):
    """Pictures of the page in each language, for the README."""
    os.makedirs(folder, exist_ok=True)
    downloads = tempfile.mkdtemp(prefix='tovrel-downloads-')
    b = Browser('file://' + os.path.abspath(ARGS.page), downloads)
    try:
        b.page('Emulation.setDeviceMetricsOverride', width=760, height=420, deviceScaleFactor=1,
               mobile=False)
        b.wait_for('innerWidth === 760')
        b.js('''(() => { const t = document.getElementById("text");
            t.value = "1\\n00:00:01,000 --> 00:00:03,000\\n快捷键指南：按 Ctrl+C 複製\\n\\n2\\n" +
                      "00:00:03,500 --> 00:00:05,000\\nTovrel 在瀏覽器裡";
            t.dispatchEvent(new Event("input"));
            document.getElementById("add").click(); t.blur(); })()''')
        for language, name in (('en', 'web-page.png'), ('zh', 'web-page-zh.png')):
            if language == 'zh':
                b.js('document.getElementById("toggle").click(); document.activeElement.blur()')
            shoot(b, os.path.join(folder, name))
        # A phone-sized screen, asking about a character Big5 cannot hold.
        b.js('document.getElementById("toggle").click()')
        b.page('Emulation.setDeviceMetricsOverride', width=390, height=640, deviceScaleFactor=1,
               mobile=True)
        b.wait_for('innerWidth === 390')
        b.js('''(() => { const t = document.getElementById("text");
            t.value = "快 捷 键 指 南\\n😀 OK"; t.dispatchEvent(new Event("input"));
            document.getElementById("export").click();
            const n = document.getElementById("name"); n.value = "guide.txt";
            n.dispatchEvent(new Event("input"));
            document.getElementById("page").value = "0";
            document.getElementById("save-ok").click(); })()''')
        b.wait_for('document.getElementById("message").open')
        shoot(b, os.path.join(folder, 'web-page-phone.png'))
    finally:
        b.close()
        shutil.rmtree(downloads, ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--page', required=True)
    parser.add_argument('--tovrel', required=True)
    parser.add_argument('--screenshot', help='only take a picture of the page into this file')
    ARGS, rest = parser.parse_known_args()
    if not os.path.exists(ARGS.page):
        sys.exit(f'{ARGS.page} is missing: make web builds it')
    if ARGS.screenshot:
        screenshots(ARGS.screenshot)
        return
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()

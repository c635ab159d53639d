#!/usr/bin/python3
"""The npm package in Debian's headless Chromium: the files of the tarball,
served from this machine, imported by a page as an ES module, must give the
command line's results, as they do in Node.

    browser_test.py --tarball build-npm/tovrel-1.2.0.tgz --tovrel build/app/tovrel [-v]

Needs chromium and python3-websocket (scripts/install-deps web)."""

import argparse
import functools
import http.server
import json
import os
import random
import shutil
import sys
import tarfile
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'web'))
import page_test  # noqa: E402  (its Browser, its tricky characters, its command line)

ARGS = None

PAGE = '''<!DOCTYPE html>
<meta charset="utf-8">
<title>tovrel</title>
<script type="module">
import * as tovrel from './package/index.js';
window.tovrel = tovrel;
document.documentElement.dataset.ready = 'true';
</script>
'''


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='tovrel-npm-browser-')
        with tarfile.open(ARGS.tarball) as tarball:
            # npm packs every file under package/.
            if hasattr(tarfile, 'data_filter'):
                tarball.extractall(cls.folder, filter='data')
            else:
                tarball.extractall(cls.folder)
        with open(os.path.join(cls.folder, 'index.html'), 'w', encoding='utf-8') as f:
            f.write(PAGE)
        # A module needs an http:// origin; this one answers on the loopback
        # only, from the unpacked tarball.
        handler = functools.partial(Quiet, directory=cls.folder)
        cls.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        url = f'http://127.0.0.1:{cls.server.server_address[1]}/index.html'
        cls.downloads = tempfile.mkdtemp(prefix='tovrel-npm-downloads-')
        cls.browser = page_test.Browser(url, cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.folder, ignore_errors=True)
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def call(self, expression):
        return self.browser.js(f'(() => {{ const t = window.tovrel; return {expression}; }})()')

    def test_transforms_give_the_command_lines_text(self):
        rng = random.Random(20261214)
        texts = [''.join(rng.choice(page_test.TRICKY) for _ in range(rng.randrange(40)))
                 for _ in range(60)] + [''.join(page_test.TRICKY)]
        # The command line takes a leading U+FEFF for a byte-order mark.
        texts = [t for t in texts if not t.startswith('\ufeff')]
        for command, function in (('add-space', 'addSpace'), ('remove-space', 'removeSpace')):
            results = self.call(f'{json.dumps(texts)}.map((s) => t.{function}(s))')
            for text, result in zip(texts, results):
                self.assertEqual(result.encode('utf-8', 'surrogatepass'),
                                 page_test.native(command, text), f'{command} {text!r}')

    def test_lone_surrogates_and_a_leading_mark_survive(self):
        # Through the browser's TextDecoder, which would take both away.
        self.assertTrue(self.call(
            't.addSpace("\\ufeffa\\ud800b\\udc00") === "\\ufeff a\\ud800 b\\udc00"'))
        self.assertTrue(self.call('t.removeSpace("\\ud800 a") === "\\ud800a"'))

    def test_join(self):
        self.assertEqual(self.call('t.join("我 今 天 去 Taipei 101 看 看 。", {latin: "remove"})'),
                         '我今天去Taipei 101看看。')

    def test_code_pages_give_the_command_lines_bytes(self):
        text = '繁體中文，測試：臺灣。\n第二行 abc'
        for encoding in ('Big5', 'GB18030', 'UTF-16LE'):
            written = self.call(
                f'Array.from(t.encode(t.addSpace({json.dumps(text)}), "{encoding}"))')
            self.assertEqual(bytes(written),
                             page_test.native('add-space', text, '--to', encoding), encoding)
            self.assertEqual(self.call(
                f't.decode(new Uint8Array({json.dumps(written)}), {{encoding: "{encoding}"}}).text'),
                page_test.native('add-space', text).decode('utf-8'))
        found = self.call('(() => { const d = t.decode(t.encode("中文", "GB18030"), '
                          '{language: "zh-CN"}); return [d.encoding, d.text, d.candidates.length]; })()')
        self.assertEqual(found[:2], ['GB18030', '中文'])
        self.assertGreater(found[2], 1)

    def test_errors(self):
        self.assertEqual(self.call('''(() => {
            try { t.decode(new Uint8Array([0x61, 0x0a, 0xff]), {encoding: "UTF-8"}); }
            catch (e) { return [e instanceof t.DecodeError, e instanceof Error, e.byte, e.line]; }
        })()'''), [True, True, 2, 2])
        self.assertEqual(self.call('''(() => {
            try { t.encode("中😀", "Big5"); }
            catch (e) { return [e instanceof t.UnwritableError, e.count, e.message]; }
        })()'''), [True, 1, '1 character of the text has no bytes in the code page Big5: '
                            'U+1F600 "😀" on line 1.'])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--tarball', required=True)
    parser.add_argument('--tovrel', required=True)
    ARGS, rest = parser.parse_known_args()
    if not os.path.exists(ARGS.tarball):
        sys.exit(f'{ARGS.tarball} is missing: make npm packs it')
    page_test.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()

#!/bin/sh
# Makes the zh_TW.BIG5 locale that the export tests write under, when it is
# missing. Only root can add a locale; anyone else gets the Big5 locale test
# skipped with its reason.
set -eu
if locale -a | grep -qix 'zh_TW\.big5'; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "big5-locale: zh_TW.BIG5 is missing and only root can add it; the Big5 locale test will be skipped"
  exit 0
fi
localedef -i zh_TW -f BIG5 zh_TW.BIG5

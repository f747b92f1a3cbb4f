#!/usr/bin/env bash
# Compiles the locales whose 8-bit and multi-byte character sets the text fuzz
# target converts as "ANSI" (see kLocaleNames in text_fuzz.cpp) into <dir>, for
# LOCPATH=<dir>. Needs localedef (libc-bin) and the locale sources (package
# locales); a locale that cannot be built is left out and the target runs
# without it. Locales already in <dir> are kept.
# Usage: bash tests/fuzz/make_locales.sh <dir>
set -uo pipefail
dir="${1:?usage: make_locales.sh <dir>}"
mkdir -p "$dir"
command -v localedef >/dev/null || { echo "make_locales: no localedef, none built"; exit 0; }
built=()
for spec in ja_JP.SJIS:ja_JP:SHIFT_JIS zh_CN.GB18030:zh_CN:GB18030 en_US.ISO-8859-1:en_US:ISO-8859-1 \
            ru_RU.KOI8-R:ru_RU:KOI8-R ko_KR.EUC-KR:ko_KR:EUC-KR zh_TW.BIG5:zh_TW:BIG5 \
            ja_JP.EUC-JP:ja_JP:EUC-JP en_US.CP1252:en_US:CP1252; do
  IFS=: read -r name source charmap <<< "$spec"
  if [ ! -f "$dir/$name/LC_CTYPE" ]; then
    # -c: SHIFT_JIS and BIG5 are not ASCII-compatible, which localedef only warns about.
    localedef -c -i "$source" -f "$charmap" "$dir/$name" >/dev/null 2>&1 || true
  fi
  [ -f "$dir/$name/LC_CTYPE" ] && built+=("$name")
done
echo "make_locales: ${#built[@]} locales in $dir: ${built[*]}"

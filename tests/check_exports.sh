#!/bin/sh
# Compares the dynamic symbols a library defines with the global names of its version script.
set -eu
lib="$1"; map="$2"
want=$(sed -n '/global:/,/local:/p' "$map" | grep -v -e 'global:' -e 'local:' | tr -d ' \t;' | grep -v '^$' | sort)
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWi]$/ {print $3}' | sed 's/@.*//' | grep -v '^_init$\|^_fini$' | sort -u)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from $map:"
  printf '%s\n' "$want" > /tmp/lx_want.$$; printf '%s\n' "$have" > /tmp/lx_have.$$
  diff /tmp/lx_want.$$ /tmp/lx_have.$$ || true
  rm -f /tmp/lx_want.$$ /tmp/lx_have.$$
  exit 1
fi
echo "exports match: $(printf '%s\n' "$have" | wc -l) symbols"

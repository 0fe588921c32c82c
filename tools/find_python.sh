#!/usr/bin/env bash
# Print the path of a working Python 3.13 interpreter, or fail.
# A pyenv shim named python3.13 may exist without answering, so every candidate
# is asked for its version before it is chosen.
set -u
candidates=(
  "${PYTHON:-}"
  python3.13
  "$HOME"/.pyenv/versions/3.13*/bin/python3.13
  /root/.pyenv/versions/3.13*/bin/python3.13
  /usr/local/bin/python3.13
  /usr/bin/python3.13
  /opt/python*/bin/python3.13
  /opt/*/bin/python3.13
)
for c in "${candidates[@]}"; do
  [ -n "$c" ] || continue
  path=$(command -v "$c" 2>/dev/null) || continue
  if "$path" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' 2>/dev/null; then
    "$path" -c 'import sys; print(sys.executable)'
    exit 0
  fi
done
if command -v uv >/dev/null 2>&1 && path=$(uv python find 3.13 2>/dev/null); then
  echo "$path"
  exit 0
fi
echo "find_python: no working Python 3.13 found (set PYTHON=/path/to/python3.13)" >&2
exit 1

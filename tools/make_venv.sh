#!/usr/bin/env bash
# Create the virtual environment $1 with Python 3.13, installing Debian's venv
# package first if this interpreter cannot make one.
set -euo pipefail
venv=$1
[ -x "$venv/bin/python" ] && exit 0
py=$(dirname "$0")/find_python.sh
py=$("$py")
if ! "$py" -m venv "$venv" 2>/dev/null; then
  rm -rf "$venv"
  echo "make_venv: venv is missing; installing Debian's venv package" >&2
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq python3.13-venv || $sudo apt-get install -y -qq python3-venv
  "$py" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --upgrade pip

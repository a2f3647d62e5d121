#!/usr/bin/env bash
# Installs Tarvik from the build folder BUILD into a temporary prefix and
# builds its Debian packages, then checks what a user gets:
#
#   run.sh BUILD WORK
#
# - the installed tarvik-cli runs (--version) and is stripped, its debug
#   information in a separate file;
# - the manual pages render with man -l, and tarvik-cli(1) names every
#   option of every command's --help;
# - the bash completion offers the commands and a command's options;
# - the desktop entry is valid;
# - a stripped program installed the same way names files and lines in its
#   call stacks;
# - cpack makes tarvik and tarvik-dbg packages that declare their
#   dependencies, and dpkg -x of them gives a tarvik-cli that runs.
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cli="$prefix/bin/tarvik-cli"

# The program runs, stripped, with its debug information beside it.
if "$cli" --version >"$work/version.txt" 2>&1 && grep -q '^Tarvik ' "$work/version.txt"; then
  pass "installed tarvik-cli --version: $(head -1 "$work/version.txt")"
else
  fail "installed tarvik-cli --version: $(cat "$work/version.txt")"
fi
if readelf -S "$cli" | grep -q '\.debug_info'; then fail "the installed tarvik-cli keeps its debug information"; else pass "tarvik-cli stripped"; fi
if [[ -s "$prefix/bin/.debug/tarvik-cli.debug" ]] && readelf -p .gnu_debuglink "$cli" | grep -q 'tarvik-cli.debug'; then
  pass "tarvik-cli names its debug file"
else
  fail "tarvik-cli's debug file or its link is missing"
fi

# Manual pages.
for page in tarvik-cli.1 tarvik.1; do
  file="$prefix/share/man/man1/$page"
  if [[ -f "$file" ]] && MANWIDTH=80 man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.warnings" &&
    grep -q NAME "$work/$page.txt" && [[ ! -s "$work/$page.warnings" ]]; then
    pass "man -l $page"
  else
    fail "man -l $page: $(cat "$work/$page.warnings" 2>/dev/null)"
  fi
done
# Every option of every command's help is in the page, and every command.
commands=$("$cli" --help | awk '/^Subcommands:/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }')
page_text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$prefix/share/man/man1/tarvik-cli.1")
for command in "" $commands; do
  [[ -z "$command" ]] || grep -q -- "$command" <<<"$page_text" || fail "tarvik-cli(1) lacks the command $command"
  for option in $("$cli" $command --help | grep -oE '^ +(-[a-zA-Z],)?--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z][a-z0-9-]*'); do
    grep -q -- "$option" <<<"$page_text" || fail "tarvik-cli(1) lacks $command $option"
  done
done
pass "tarvik-cli(1) checked against --help of: $(echo $commands)"

# Bash completion, as bash calls it.
completion="$prefix/share/bash-completion/completions/tarvik-cli"
complete_words() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tarvik_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
if complete_words "$cli" cl | grep -qx clone && complete_words "$cli" "" | grep -qx verify; then
  pass "completion of the commands"
else
  fail "completion of the commands: $(complete_words "$cli" "" | tr '\n' ' ')"
fi
if [[ "$(complete_words "$cli" pump --reb | sort | tr '\n' ' ')" == "--rebuild-keys " ]] &&
  complete_words "$cli" pump --re | grep -qx -- --report; then
  pass "completion of a command's options"
else
  fail "completion of pump --re: $(complete_words "$cli" pump --re | tr '\n' ' ')"
fi

# The desktop entry, when the window was built.
if [[ -f "$prefix/bin/tarvik" ]]; then
  if desktop-file-validate "$prefix/share/applications/tarvik.desktop" >"$work/desktop.txt" 2>&1 &&
    [[ -f "$prefix/share/icons/hicolor/scalable/apps/tarvik.svg" ]]; then
    pass "desktop entry and icon"
  else
    fail "desktop entry: $(cat "$work/desktop.txt")"
  fi
fi

# A stripped program installed the same way still names files and lines.
cmake --install "$build" --prefix "$work/probe" --component StackProbe >>"$work/install.log"
if "$work/probe/bin/tarvik_stack_probe" >"$work/probe.txt" 2>&1 &&
  grep -q 'stack_probe.cpp:[0-9]' "$work/probe.txt" &&
  ! readelf -S "$work/probe/bin/tarvik_stack_probe" | grep -q '\.debug_info'; then
  pass "a stripped program's call stack names files and lines"
else
  fail "call stack of the stripped probe: $(cat "$work/probe.txt")"
fi

# The Debian packages.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) ||
  fail "cpack: $(tail -5 "$work/cpack.log")"
main_deb=$(ls "$work/packages"/tarvik_*.deb 2>/dev/null | head -1)
debug_deb=$(ls "$work/packages"/tarvik-dbg_*.deb 2>/dev/null | head -1)
if [[ -n "$main_deb" && -n "$debug_deb" ]]; then
  depends=$(dpkg-deb -f "$main_deb" Depends)
  if grep -q 'libfbclient2' <<<"$depends" && grep -q 'libstdc++6' <<<"$depends"; then
    pass "tarvik's package depends on: $depends"
  else
    fail "tarvik's package declares: $depends"
  fi
  root="$work/root"
  dpkg -x "$main_deb" "$root"
  dpkg -x "$debug_deb" "$root"
  if "$root/usr/bin/tarvik-cli" --version >/dev/null 2>&1 &&
    MANWIDTH=80 man -l "$(ls "$root"/usr/share/man/man1/tarvik-cli.1*)" 2>/dev/null | grep -q NAME &&
    [[ -s "$root/usr/lib/debug/usr/bin/tarvik-cli.debug" ]]; then
    pass "dpkg -x of the packages: tarvik-cli runs, its page renders, its debug file is in /usr/lib/debug"
  else
    fail "the unpacked package: $(ls -R "$root" | head -20)"
  fi
else
  fail "cpack made no tarvik and tarvik-dbg packages: $(ls "$work/packages" 2>/dev/null)"
fi

echo "packaging: $failures failure(s)"
[[ $failures -eq 0 ]]

#!/bin/bash
# SPDX-License-Identifier: MIT
# Holds the README to what is run. Its fenced blocks are of three kinds:
#   ```sh blocks that use `my_launcher` are the snippet for other projects'
#       tests: run under dash with a stand-in launcher that passes everything
#       through, which must pass, and with launchers that each lose one thing
#       the snippet claims to check, which must each fail it;
#   ```console blocks are transcripts: every "$ " line is run under dash with
#       the programs on PATH, and the output (standard error included) must
#       be the lines that follow, byte for byte;
#   every other ```sh block holds commands too heavy for the suite (apt-get,
#       builds, the image): each must appear in .ci/run or a script under
#       tests/ or tools/, word for word, where a "$variable" there stands for
#       any one word but the command's own name, and every preset it names
#       must exist.
# A fence with no language, or marked bash or shell, is refused: a command
# must not escape these checks through the way it is fenced.
#
# usage: readme_test.sh commands README SOURCE_DIR
#        readme_test.sh snippet|examples README PROGRAM...
set -euo pipefail
mode=$1
readme=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Writes each fenced block to $tmp/block-N.LANG, its lines unchanged; a
# fence indented under a list item is a fence all the same.
awk -v dir="$tmp" '
  /^[ \t]*```/ {
    if (!open) { lang = $0; sub(/^[ \t]*```/, "", lang); n++; open = 1
                 file = dir "/block-" n "." (lang == "" ? "none" : lang)
                 printf "" > file }
    else { close(file); open = 0 }
    next
  }
  open { print > file }
  END { if (open) { print "unclosed fence" > "/dev/stderr"; exit 1 } }
' "$readme"

# The programs, on PATH under their own names, for the blocks that run them.
programs_on_path() {
  mkdir -p "$tmp/bin"
  for program in "$@"; do
    ln -s "$(realpath "$program")" "$tmp/bin/$(basename "$program")"
  done
  export PATH="$tmp/bin:$PATH"
}
need_dash() {
  command -v dash >/dev/null ||
    { echo "dash is missing (Debian: dash): the README's shell is not run"; exit 77; }
}
snippets() { grep -l my_launcher "$tmp"/block-*.sh 2>/dev/null || true; }

case $mode in
commands)
  source_dir=$1
  status=0
  for block in "$tmp"/block-*; do
    case ${block##*.} in
    none | bash | shell | shell-session | zsh)
      echo "FAIL: a block fenced as '${block##*.}' (use sh or console):"
      cat "$block"
      status=1
      ;;
    esac
  done
  commands=$tmp/commands
  : >"$commands"
  for block in "$tmp"/block-*.sh; do
    [[ -e $block ]] || continue
    grep -q my_launcher "$block" && continue
    # One command to a line: continuation lines joined, comments dropped.
    sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$block" |
      grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' >>"$commands" || true
  done
  [[ -s $commands ]] || { echo "FAIL: no sh commands found in $readme"; exit 1; }
  runners=("$source_dir/.ci/run")
  for script in "$source_dir"/tests/*.sh "$source_dir"/tools/*.sh; do
    [[ $(realpath "$script") == $(realpath "$0") ]] || runners+=("$script")
  done
  # Each command's words must be a run of words of one runner line.
  for runner in "${runners[@]}"; do
    sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$runner"
  done >"$tmp/runner-lines"
  awk -v commands="$commands" '
    function pattern(word,   out, i, c, rest) { # "$name" stands for a word
      out = ""
      for (i = 1; i <= length(word); i++) {
        c = substr(word, i, 1)
        rest = substr(word, i + 1)
        if (c == "$" && match(rest, /^(\{[^}]*\}|[A-Za-z_][A-Za-z_0-9]*|[0-9@#?*])/)) {
          out = out "[^ ]+"; i += RLENGTH; continue
        }
        if (index("\\^$.[]|()*+?{}/", c)) out = out "\\" c
        else out = out c
      }
      return "^" out "$"
    }
    { gsub(/"/, ""); n = split($0, w, /[ \t]+/); lines++
      count[lines] = n
      for (i = 1; i <= n; i++) { re[lines, i] = pattern(w[i]); word[lines, i] = w[i] } }
    END {
      status = 0
      while ((getline cmd < commands) > 0) {
        plain = cmd; gsub(/"/, "", plain); sub(/^[ \t]+/, "", plain)
        m = split(plain, c, /[ \t]+/)
        found = 0
        for (l = 1; l <= lines && !found; l++)
          for (s = 1; s + m - 1 <= count[l] && !found; s++) {
            # The command itself is named, not stood for by a variable.
            if (c[1] != word[l, s]) continue
            k = 2
            while (k <= m && c[k] ~ re[l, s + k - 1]) k++
            if (k > m) found = 1
          }
        if (found) print "ok   " cmd
        else { print "FAIL not run by .ci/run or a test script: " cmd; status = 1 }
      }
      exit status
    }' "$tmp/runner-lines" || status=1
  # Every preset named exists (CMakePresets.json with the files it includes).
  presets=$(cd "$source_dir" && cmake --list-presets=all) || { echo "FAIL: the presets do not read"; exit 1; }
  grep -o -e '--preset [A-Za-z0-9_-]*' "$commands" | sort -u | while read -r _ preset; do
    grep -q "^  \"$preset\"" <<<"$presets" ||
      { echo "FAIL: no preset named $preset"; exit 1; }
  done || status=1
  exit $status
  ;;
snippet)
  need_dash
  programs_on_path "$@"
  [[ -n $(snippets) ]] || { echo "FAIL: no sh block uses my_launcher"; exit 1; }
  mkdir "$tmp/launcher"
  # A stand-in launcher: what it does wrong, its body, and the snippet's
  # message that must name the fault ("" where it passes everything through
  # and the snippet must pass). The bodies are shell text, kept unexpanded.
  # shellcheck disable=SC2016
  launchers=(
    'passes everything through|exec "$@"|'
    'drops an empty argument|for a; do shift; [ -n "$a" ] && set -- "$@" "$a"; done; exec "$@"|arglist did not get the exact vector'
    'starts the program by its path|p=$(command -v "$1"); shift; exec "$p" "$@"|arglist did not get the exact vector'
    'loses the exit status|"$@"; exit 0|arglist did not get the exact vector'
    'reports a failure as success|"$@"; s=$?; [ $s = 1 ] && s=0; exit $s|quotient'"'"'s status'
    'withholds standard input|exec "$@" </dev/null|quotient'"'"'s input'
  )
  status=0
  for snippet in $(snippets); do
    for case in "${launchers[@]}"; do
      IFS='|' read -r name body fault <<<"$case"
      printf '#!/bin/sh\n%s\n' "$body" >"$tmp/launcher/my_launcher"
      chmod +x "$tmp/launcher/my_launcher"
      got=0
      PATH="$tmp/launcher:$PATH" dash "$snippet" </dev/null >"$tmp/out" 2>&1 || got=$?
      if [[ -z $fault && $got == 0 && ! -s $tmp/out ]]; then
        echo "ok   a launcher that $name: the snippet passes"
      elif [[ -n $fault && $got != 0 && $(tail -n1 "$tmp/out") == "FAIL: $fault" ]]; then
        echo "ok   a launcher that $name: the snippet fails with 'FAIL: $fault'"
      else
        echo "FAIL a launcher that $name: the snippet ended with status $got," \
          "wanted ${fault:-a pass}; its output:"
        cat "$tmp/out"
        status=1
      fi
    done
  done
  exit $status
  ;;
examples)
  need_dash
  programs_on_path "$@"
  status=0
  found=0
  for block in "$tmp"/block-*.console; do
    [[ -e $block ]] || continue
    found=1
    { echo 'exec 2>&1'; sed -n 's/^\$ //p' "$block"; } >"$tmp/script"
    grep -v '^\$ ' "$block" >"$tmp/want" || true
    (cd "$tmp" && dash "$tmp/script" </dev/null >"$tmp/got") || true
    if cmp -s "$tmp/want" "$tmp/got"; then
      echo "ok   $(sed -n 's/^\$ //p' "$block" | paste -sd ';')"
    else
      echo "FAIL: the transcript differs from what the programs write:"
      diff -u "$tmp/want" "$tmp/got" || true
      status=1
    fi
  done
  ((found)) || { echo "FAIL: no console block in $readme"; exit 1; }
  exit $status
  ;;
*)
  echo "usage: readme_test.sh commands README SOURCE_DIR" >&2
  echo "       | snippet|examples README PROGRAM..." >&2
  exit 2
  ;;
esac

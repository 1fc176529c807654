#!/bin/bash
# SPDX-License-Identifier: MIT
# Holds the README (and the pages of docs/) to what is run. Its fenced
# blocks are of these kinds:
#   ```sh blocks that use `my_launcher` are the snippet for other projects'
#       tests: run under dash with a stand-in launcher that passes everything
#       through, which must pass, and with launchers that each lose one thing
#       the snippet claims to check, which must each fail it;
#   ```console blocks are transcripts: every "$ " line is run under dash with
#       the programs on PATH, and the output (standard error included) must
#       be the lines that follow, byte for byte;
#   blocks right after a line `<!-- run: KIND -->` (or `<!-- run: KIND,
#       status N -->`) are run as written by `run FILE KIND`, in the order
#       of the file, each ```sh block in one bash that keeps its variables
#       and folder from block to block and stops at the first command that
#       fails (a block with a status is run by a bash of its own and must
#       end with that status), each ```js block by node and each ```python
#       block by python3, in the current folder, and each ```go block, a
#       test file, by `go test` in a module of its own. KIND is
#         tree      in the source tree (CI's step 5): the prerequisites, the
#                   quick start, the install and the projects that use it;
#         release   in a new empty folder, with $dist the folder of release
#                   files and $TINYTOOLS_SOURCE the source tree (a release
#                   test);
#         registry  the same, once tests/registries.sh has started a local
#                   npm registry and Python index on 127.0.0.1 holding the
#                   release, which the plain npm and pip commands then use
#                   (a release test);
#   every other ```sh block holds commands that run elsewhere (builds of
#       other architectures, the image, Windows): each must appear in .ci/run
#       or a script under tests/ or tools/, word for word, where a
#       "$variable" there stands for any one word but the command's own
#       name, and every preset it names must exist.
# A fence with no language, or marked bash or shell, is refused: a command
# must not escape these checks through the way it is fenced.
#
# `prerequisites` holds the README's prerequisites line (the one `apt-get
# install` of its tree blocks) to the Debian packages that
# tools/prerequisites.sh lists for its programs and tests workflows, no
# more and no fewer: CI runs that line alone, then the quick start, before
# it installs anything else.
#
# usage: readme_test.sh commands README SOURCE_DIR
#        readme_test.sh prerequisites README SOURCE_DIR
#        readme_test.sh snippet|examples README PROGRAM...
#        readme_test.sh run README tree SOURCE_DIR
#        readme_test.sh run README release|registry SOURCE_DIR DIST
set -euo pipefail
mode=$1
readme=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Writes each fenced block to $tmp/block-N.LANG, its lines unchanged, and
# lists them in order in $tmp/blocks as "N LANG KIND STATUS" (KIND and
# STATUS "-" where no `<!-- run: ... -->` line stands right before the
# fence); a fence indented under a list item is a fence all the same.
awk -v dir="$tmp" '
  /^[ \t]*```/ {
    if (!open) { lang = $0; sub(/^[ \t]*```/, "", lang); n++; open = 1
                 if (lang == "") lang = "none"
                 file = dir "/block-" n "." lang
                 kind = "-"; status = "-"
                 if (previous ~ /^<!-- run: /) {
                   marker = previous
                   sub(/^<!-- run: /, "", marker); sub(/ -->$/, "", marker)
                   kind = marker; sub(/,.*/, "", kind); status = 0
                   if (marker ~ /, status [0-9]+$/) { status = marker; sub(/.* /, "", status) }
                   else if (marker != kind) kind = "?" marker
                 }
                 print n, lang, kind, status > (dir "/blocks")
                 printf "" > file }
    else { close(file); open = 0 }
    previous = ""
    next
  }
  open { print > file; next }
  { previous = $0; sub(/^[ \t]+/, "", previous); sub(/[ \t]+$/, "", previous) }
  END { if (open) { print "unclosed fence" > "/dev/stderr"; exit 1 } }
' "$readme"
touch "$tmp/blocks"
kinds=" tree release registry "
# The blocks that a `<!-- run: KIND -->` line marks, by number.
marked() { awk '$3 != "-" { print $1 }' "$tmp/blocks"; }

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
  # A marked block is run by `run`: its kind must be one of those above,
  # its language one that `run` runs, and something must run it: .ci/run
  # the tree's blocks, the release tests (README.md alone) the others.
  relative=$(realpath --relative-to="$source_dir" "$readme")
  while read -r n lang kind _; do
    [[ $kind != - ]] || continue
    block=$tmp/block-$n.$lang
    if [[ $kinds != *" $kind "* ]]; then
      echo "FAIL: block $n is marked '${kind#\?}', not one of:$kinds"
      status=1
    elif [[ " sh js python go " != *" $lang "* ]] || grep -q my_launcher "$block"; then
      echo "FAIL: block $n, fenced as '$lang', is marked to run as $kind"
      status=1
    elif [[ $kind == tree ]]; then
      grep -qx "tests/readme_test.sh run $relative tree \"\$PWD\"" "$source_dir/.ci/run" ||
        { echo "FAIL: block $n runs in the tree, but .ci/run runs no 'tests/readme_test.sh run $relative tree \"\$PWD\"'"; status=1; }
    elif [[ $relative != README.md ]]; then
      echo "FAIL: block $n is marked $kind, which the release tests run for README.md alone"
      status=1
    fi
  done <"$tmp/blocks"
  commands=$tmp/commands
  : >"$commands"
  for block in $(marked | sed "s|.*|$tmp/block-&.sh|"); do
    rm -f "$block"
  done
  for block in "$tmp"/block-*.sh; do
    [[ -e $block ]] || continue
    grep -q my_launcher "$block" && continue
    # One command to a line: continuation lines joined, comments dropped.
    sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$block" |
      grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' >>"$commands" || true
  done
  [[ -s $commands ]] || { echo "ok   no sh command that only another script runs"; exit $status; }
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
  { grep -o -e '--preset [A-Za-z0-9_-]*' "$commands" || true; } | sort -u | while read -r _ preset; do
    grep -q "^  \"$preset\"" <<<"$presets" ||
      { echo "FAIL: no preset named $preset"; exit 1; }
  done || status=1
  exit $status
  ;;
prerequisites)
  source_dir=$1
  # tools/prerequisites.sh reads the table of targets with python3, which
  # the README's line does not install.
  command -v python3 >/dev/null ||
    { echo "python3 is missing (Debian: python3): the prerequisites line is not checked"; exit 77; }
  # The tree blocks' commands, one to a line, continuation lines joined.
  for n in $(awk '$2 == "sh" && $3 == "tree" { print $1 }' "$tmp/blocks"); do
    sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$tmp/block-$n.sh"
  done | grep -E '(^|[;&|][[:space:]]*)apt-get( +-[^ ]+)* install ' >"$tmp/apt" || true
  (($(wc -l <"$tmp/apt") == 1)) ||
    { echo "FAIL: not one 'apt-get install' line in $readme's tree blocks:"; cat "$tmp/apt"; exit 1; }
  # The words after the last "install" up to the end of that command,
  # options left out.
  named=$(sed -E 's/.*apt-get( +-[^ ]+)* install //; s/[;&|].*//' "$tmp/apt" |
    tr -s ' \t' '\n' | grep -v -e '^-' -e '^$' | LC_ALL=C sort -u)
  wanted=$("$source_dir/tools/prerequisites.sh" --list programs tests | LC_ALL=C sort -u)
  [[ -n $wanted ]] || { echo "FAIL: tools/prerequisites.sh --list programs tests printed nothing"; exit 1; }
  missing=$(LC_ALL=C comm -13 <(echo "$named") <(echo "$wanted"))
  extra=$(LC_ALL=C comm -23 <(echo "$named") <(echo "$wanted"))
  status=0
  [[ -z $missing ]] ||
    { echo "FAIL: the README's prerequisites line lacks" $missing; status=1; }
  [[ -z $extra ]] ||
    { echo "FAIL: the README's prerequisites line installs" $extra \
      "(not in tools/prerequisites.sh's programs or tests)"; status=1; }
  ((status)) || echo "ok   the README's prerequisites line installs:" $named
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
    # The transcripts are the Linux programs'. Built with macOS's way of
    # reading standard input (TINYTOOLS_TESTED_IO=macos), quotient reads a
    # pipe a byte at a time and so takes the byte after the divisor too:
    # where a pipe feeds `{ quotient; cat; }`, what cat writes after
    # quotient's one line starts a byte later (a line that is that byte
    # alone goes).
    awk -v macos="$([[ ${TINYTOOLS_TESTED_IO-} == macos ]] && echo 1 || echo 0)" '
      /^\$ / { pipe_rest = macos && /\| *\{ *quotient; *cat; *\}/; line = 0; next }
      pipe_rest && ++line == 2 { if ($0 == "") next; $0 = substr($0, 2) }
      { print }
    ' "$block" >"$tmp/want"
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
run)
  kind=$1
  source_dir=$(realpath "$2")
  [[ $kinds == *" $kind "* ]] || { echo "readme_test: no kind '$kind' ($kinds)" >&2; exit 2; }
  [[ -n $(awk -v kind="$kind" '$3 == kind' "$tmp/blocks") ]] ||
    { echo "FAIL: no block of $readme is marked to run as $kind"; exit 1; }
  case $kind in
  tree) cd "$source_dir" ;;
  release | registry)
    dist=$(realpath "$3")
    export TINYTOOLS_SOURCE=$source_dir
    if [[ $kind == registry ]]; then
      # registries_start DIST WORKDIR starts both registries with DIST
      # published and exports the settings that plain npm and pip read.
      source "$source_dir/tests/registries.sh"
      trap 'registries_stop; rm -rf "$tmp"' EXIT
      registries_start "$dist" "$tmp/registries"
    fi
    mkdir "$tmp/project"
    cd "$tmp/project"
    ;;
  esac
  # Each block as written, in order, in this shell (or, where it must end
  # with a status other than 0, in a bash of its own), stopping at the
  # first failure, which names the block.
  set +u +o pipefail
  running=""
  trap 'got=$?; [[ -z $running ]] || echo "FAIL: $readme, block $running: a command ended with status $got"' ERR
  while read -r n lang block_kind want; do
    [[ $block_kind == "$kind" ]] || continue
    block=$tmp/block-$n.$lang
    echo "---- $readme, block $n ($lang):"
    cat "$block"
    running="$n ($lang)"
    case $lang in
    sh)
      if ((want == 0)); then
        # shellcheck disable=SC1090
        . "$block" </dev/null
      else
        got=0
        bash -e "$block" </dev/null || got=$?
        ((got == want)) ||
          { echo "FAIL: $readme, block $n ended with status $got, not $want"; exit 1; }
      fi
      ;;
    js) node - <"$block" ;;
    python) python3 - <"$block" ;;
    go)
      module=$tmp/go-$n
      mkdir "$module"
      cp "$block" "$module/readme_test.go"
      (cd "$module" && go mod init readme.example 2>/dev/null && go test ./...)
      ;;
    esac
    running=""
  done < <(cat "$tmp/blocks")
  echo "ok   every block of $readme marked $kind ran as written"
  ;;
*)
  echo "usage: readme_test.sh commands README SOURCE_DIR" >&2
  echo "       | prerequisites README SOURCE_DIR" >&2
  echo "       | snippet|examples README PROGRAM..." >&2
  echo "       | run README tree SOURCE_DIR | run README release|registry SOURCE_DIR DIST" >&2
  exit 2
  ;;
esac

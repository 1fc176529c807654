// SPDX-License-Identifier: MIT

package example

import (
	"math/rand"
	"os/exec"
	"strings"
	"syscall"
	"testing"
)

// Windows hands a program one command line. os/exec builds it from the
// arguments (syscall.EscapeArg on each, joined by blanks), and arglist.exe
// splits it again by the Microsoft C runtime's documented rules: every
// argument after argv[0] must come back as it was.

// commandLine is the line os/exec builds for argv, for messages.
func commandLine(argv []string) string {
	quoted := make([]string, len(argv))
	for i, arg := range argv {
		quoted[i] = syscall.EscapeArg(arg)
	}
	return strings.Join(quoted, " ")
}

// checkVector starts arglist with argv[0] as given and the arguments args,
// and says where the vector that came back differs from want.
func checkVector(t *testing.T, arglist, argv0 string, args, want []string) {
	t.Helper()
	cmd := exec.Command(arglist)
	cmd.Args = append([]string{argv0}, args...)
	got := run(t, cmd)
	if expected := (result{arglistOutput(want), "", 101}); got != expected {
		t.Errorf("arguments %q, command line %s:\n got %v\nwant %v",
			cmd.Args, commandLine(cmd.Args), got, expected)
	}
}

// Arguments that test the quoting: blanks and tabs, backslashes at the end
// and before quotes, quotes alone and in pairs, empty ones, characters
// outside ASCII (beyond the BMP too), and what a shell would expand, which
// no shell sees here.
var trickyArguments = []string{
	"", " ", "  ", "\t", "a b", "a\tb", " lead", "trail ", "\t\t",
	`\`, `\\`, `a\`, `a\\`, `a b\`, `a b\\`, `a b\\\`, `C:\Program Files\x\`, `\\server\share\`,
	`"`, `""`, `"""`, `a"b`, `"a b"`, `a "b" c`, `\"`, `\\"`, `a\"b`, `a\\"b`, `a\\\"b`,
	`a\\"b c"`, `"\`, `\"\`, `" \" "`, `"a""b c"`, `\ \`,
	"é", "日本語", "😀", "a 😀 b", "\U0010FFFF", "\u00a0nbsp\u3000",
	"%PATH%", "50% off", "^&|<>()!", "*?[]", "a\nb", "\r\n", "\v\f", "'single'",
	"--flag=value with blanks", "-", "/?", "",
}

func TestWindowsQuotingTrickyArguments(t *testing.T) {
	arglist := program(t, "arglist")
	// All in one command line, then each alone (the first and the last
	// argument of a line are where an unfinished quote would show).
	checkVector(t, arglist, arglist, trickyArguments, append([]string{arglist}, trickyArguments...))
	for _, arg := range trickyArguments {
		checkVector(t, arglist, arglist, []string{arg}, []string{arglist, arg})
	}
	checkVector(t, arglist, arglist, []string{"", "", ""}, []string{arglist, "", "", ""})
}

// Random vectors from a fixed seed over the characters that the quoting
// treats specially, packed into a few command lines.
func TestWindowsQuotingRandomArguments(t *testing.T) {
	arglist := program(t, "arglist")
	pieces := []string{`\`, `\`, `"`, `"`, " ", "\t", "a", "é", "😀", "%"}
	random := rand.New(rand.NewSource(1))
	for line := 0; line < 20; line++ {
		args := make([]string, 25)
		for i := range args {
			var b strings.Builder
			for n := random.Intn(7); n > 0; n-- {
				b.WriteString(pieces[random.Intn(len(pieces))])
			}
			args[i] = b.String()
		}
		checkVector(t, arglist, arglist, args, append([]string{arglist}, args...))
	}
}

// argv[0] set apart from the program's path (exec.Cmd.Args[0]), followed
// by two arguments. Go quotes argv[0] by the rules of the later arguments,
// but argv[0] is read by rules of its own: backslashes are plain and every
// quote switches quoting. Where the two differ (a quote in argv[0], or a
// blank and a trailing backslash), what arrives is not what was sent, and a
// quote left open takes in the arguments that follow. docs/windows.md
// keeps these cases.
func TestWindowsQuotingArgv0(t *testing.T) {
	arglist := program(t, "arglist")
	for _, c := range []struct {
		argv0 string
		want  []string // the whole vector that arrives
	}{
		{"arglist", []string{"arglist", "x", "y z"}},
		{`C:\x y\arglist.exe`, []string{`C:\x y\arglist.exe`, "x", "y z"}},
		{`C:\dir\`, []string{`C:\dir\`, "x", "y z"}},
		{"a\tb", []string{"a\tb", "x", "y z"}},
		{"", []string{"", "x", "y z"}},
		{"é😀", []string{"é😀", "x", "y z"}},
		// Sent "a b\\": the backslash doubled before the closing quote stays doubled.
		{`a b\`, []string{`a b\\`, "x", "y z"}},
		// Sent "a \"b\" c": each backslash stays, each quote switches.
		{`a "b" c`, []string{`a \b\ c`, "x", "y z"}},
		// Sent a\\\"b and \": the quote opens and is not closed until
		// the quote before y, so argv[0] takes in "x y".
		{`a\"b`, []string{`a\\\b x y`, "z"}},
		{`"`, []string{`\ x y`, "z"}},
	} {
		checkVector(t, arglist, c.argv0, []string{"x", "y z"}, c.want)
	}
}

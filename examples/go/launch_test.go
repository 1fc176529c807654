// SPDX-License-Identifier: MIT

package example

import (
	"io"
	"os"
	"os/exec"
	"strings"
	"testing"
)

// The child must get the exact vector (exactVector, per system), and its
// status come back: 101 is arglist's normal one.
func TestArglistGetsTheExactVector(t *testing.T) {
	arglist := program(t, "arglist")
	got := run(t, exec.Command(arglist, exactVector...))
	want := result{arglistOutput(append([]string{arglist}, exactVector...)), "", 101}
	if got != want {
		t.Errorf("arglist %q:\n got %v\nwant %v", exactVector, got, want)
	}
}

func TestArgcount(t *testing.T) {
	argcount := program(t, "argcount")
	for _, c := range []struct {
		args []string
		want string
	}{
		{nil, "argc is 1\n"},
		{[]string{"a", "", "b c"}, "argc is 4\n"},
	} {
		got := run(t, exec.Command(argcount, c.args...))
		if want := (result{c.want, "", 101}); got != want {
			t.Errorf("argcount %q: got %v, want %v", c.args, got, want)
		}
	}
}

// Standard input must reach the child; its output, its message on standard
// error and its exit status must come back.
func TestQuotient(t *testing.T) {
	quotient := program(t, "quotient")
	for _, c := range []struct {
		input string
		want  result
	}{
		{"7,2\n", result{"v =3.000000\n", "", 0}},
		{" -7,\n 2 and the rest", result{"v =-3.000000\n", "", 0}},
		{"-2147483648,-1\n", result{"v =2147483648.000000\n", "", 0}},
		{"7,0\n", result{"", "quotient: division by zero\n", 1}},
		{"", result{"", "quotient: expected a number\n", 1}},
		{"7;2\n", result{"", "quotient: expected ',' after the first number\n", 1}},
		{"7,\n", result{"", "quotient: expected a number after ','\n", 1}},
		{"2147483648,1\n", result{"", "quotient: number out of range\n", 1}},
	} {
		cmd := exec.Command(quotient)
		cmd.Stdin = strings.NewReader(c.input)
		if got := run(t, cmd); got != c.want {
			t.Errorf("quotient with input %q: got %v, want %v", c.input, got, c.want)
		}
	}
}

// quotient takes nothing beyond the divisor's last digit from a file or a
// pipe, so the next reader of the same standard input gets the rest.
func TestQuotientLeavesTheRestForTheNextReader(t *testing.T) {
	quotient := program(t, "quotient")
	const input, rest = "7,2;the rest\n", ";the rest\n"
	check := func(t *testing.T, stdin *os.File) {
		cmd := exec.Command(quotient)
		cmd.Stdin = stdin
		if got, want := run(t, cmd), (result{"v =3.000000\n", "", 0}); got != want {
			t.Fatalf("got %v, want %v", got, want)
		}
		left, err := io.ReadAll(stdin)
		if err != nil {
			t.Fatal(err)
		}
		if string(left) != rest {
			t.Errorf("the next reader got %q, want %q", left, rest)
		}
	}
	t.Run("file", func(t *testing.T) {
		file, err := os.CreateTemp(t.TempDir(), "input")
		if err != nil {
			t.Fatal(err)
		}
		defer file.Close()
		if _, err := file.WriteString(input); err != nil {
			t.Fatal(err)
		}
		if _, err := file.Seek(0, io.SeekStart); err != nil {
			t.Fatal(err)
		}
		check(t, file)
	})
	t.Run("pipe", func(t *testing.T) {
		r, w, err := os.Pipe()
		if err != nil {
			t.Fatal(err)
		}
		defer r.Close()
		// The whole input is in the pipe, and its end, before the child starts.
		if _, err := w.WriteString(input); err != nil {
			t.Fatal(err)
		}
		w.Close()
		check(t, r)
	})
}

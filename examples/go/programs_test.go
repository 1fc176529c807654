// SPDX-License-Identifier: MIT

// Package example shows how a Go project's tests use arglist, argcount and
// quotient as the child process of what they test. Here the child is
// started by os/exec itself; a launcher's test starts it through the
// launcher and checks the same bytes and statuses.
package example

import (
	"bytes"
	"errors"
	"fmt"
	"os"
	"os/exec"
	"path/filepath"
	"runtime"
	"strings"
	"testing"
	"time"
)

// program gives the path of one of the three programs: TINYTOOLS_ARGLIST
// (or _ARGCOUNT, _QUOTIENT) where set, else the program in the folder
// TINYTOOLS_BIN (an unpacked release's bin/), else the one found on PATH.
func program(t *testing.T, name string) string {
	t.Helper()
	variable := "TINYTOOLS_" + strings.ToUpper(name)
	if path := os.Getenv(variable); path != "" {
		return path
	}
	if dir := os.Getenv("TINYTOOLS_BIN"); dir != "" {
		file := name
		if runtime.GOOS == "windows" {
			file += ".exe"
		}
		path := filepath.Join(dir, file)
		if _, err := os.Stat(path); err != nil {
			t.Fatalf("%s: TINYTOOLS_BIN does not hold it: %v", name, err)
		}
		return path
	}
	path, err := exec.LookPath(name)
	if err != nil {
		t.Fatalf("%s: set TINYTOOLS_BIN to the folder that holds the programs, or %s to its path (%v)",
			name, variable, err)
	}
	return path
}

type result struct {
	stdout, stderr string
	status         int
}

func (r result) String() string {
	return fmt.Sprintf("status %d, stdout %q, stderr %q", r.status, r.stdout, r.stderr)
}

// run starts cmd and gives what it wrote and its exit status. A child that
// cannot be started, or has not ended within 30 seconds (it is then
// killed), fails the test instead of hanging it.
func run(t *testing.T, cmd *exec.Cmd) result {
	t.Helper()
	var stdout, stderr bytes.Buffer
	cmd.Stdout, cmd.Stderr = &stdout, &stderr
	if err := cmd.Start(); err != nil {
		t.Fatalf("%q: %v", cmd.Args, err)
	}
	timer := time.AfterFunc(30*time.Second, func() { cmd.Process.Kill() })
	err := cmd.Wait()
	if !timer.Stop() {
		t.Fatalf("%q: had not ended within 30 s, and was killed", cmd.Args)
	}
	var exit *exec.ExitError
	if err != nil && !errors.As(err, &exit) {
		t.Fatalf("%q: %v", cmd.Args, err)
	}
	return result{stdout.String(), stderr.String(), cmd.ProcessState.ExitCode()}
}

// arglistOutput is what arglist writes for the argument vector argv,
// argv[0] included, byte for byte.
func arglistOutput(argv []string) string {
	var b strings.Builder
	fmt.Fprintf(&b, "argc is %d\n", len(argv))
	for i, arg := range argv {
		fmt.Fprintf(&b, "argv[%d]is %s\n", i, arg)
	}
	return b.String()
}

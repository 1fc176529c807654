// SPDX-License-Identifier: MIT

package example

// As on Linux, but Windows carries arguments as UTF-16: a Go string that is
// not UTF-8 cannot be passed (os/exec would send U+FFFD), so characters
// outside ASCII stand in for those bytes, one beyond the BMP included.
var exactVector = []string{"one", "", "é 日本 😀", "50% off", "%PATH%", " two words ", "a\tb\nc"}

// SPDX-License-Identifier: MIT

//go:build !windows

package example

// An empty argument, bytes that are not UTF-8, % signs, blanks at either
// end, a tab and a line feed: on Linux each byte reaches the program as
// given.
var exactVector = []string{"one", "", "\xff\xfe", "50% off", "%PATH%", " two words ", "a\tb\nc"}

// SPDX-License-Identifier: MIT
// Raw Windows command lines and the arguments the C runtime's documented
// rules (docs/windows.md) give for them, written by hand: the table of the
// Windows tests (args_test.cpp) and of the tests that drive the programs
// from Linux (tests/windows_arm64). Each argument is written as UTF-8; a
// surrogate without its partner as its own three bytes. A line's units are
// UTF-16 ones: where wchar_t is wider (Linux), a character beyond the BMP is
// one unit here and two in the line a program is given.
#pragma once

#include <string>
#include <vector>

struct Split {
  std::wstring line;
  std::vector<std::string> argv;
};

// clang-format off
inline const Split splits[] = {
    // Backslashes and quotes after argv[0].
    {LR"(arglist a\\\"b)", {"arglist", R"(a\"b)"}},
    {LR"(arglist a\\b)", {"arglist", R"(a\\b)"}},
    {LR"(arglist \"a)", {"arglist", R"("a)"}},
    {LR"(arglist \\\\\"a)", {"arglist", R"(\\"a)"}},
    {LR"(arglist \\\\"a b")", {"arglist", R"(\\a b)"}},
    {LR"(arglist "\"")", {"arglist", R"(")"}},
    // Trailing backslashes, quoted and not.
    {LR"(arglist a\)", {"arglist", R"(a\)"}},
    {LR"(arglist a\\ b\\\)", {"arglist", R"(a\\)", R"(b\\\)"}},
    {LR"(arglist "a\\")", {"arglist", R"(a\)"}},
    {LR"(arglist "a\\\\" b)", {"arglist", R"(a\\)", "b"}},
    {LR"(arglist "a\")", {"arglist", R"(a")"}},
    {LR"(arglist "a\" b)", {"arglist", R"(a" b)"}},
    // Quotes.
    {LR"(arglist "a b")", {"arglist", "a b"}},
    {LR"(arglist "")", {"arglist", ""}},
    {LR"(arglist "" "" x)", {"arglist", "", "", "x"}},
    {LR"(arglist "a b)", {"arglist", "a b"}},
    {LR"(arglist a"b c"d)", {"arglist", "ab cd"}},
    {LR"(arglist a""b)", {"arglist", "ab"}},
    // Two quotes inside quotes: a literal quote, and quoting stays open.
    {LR"(arglist "a""b c")", {"arglist", R"(a"b c)"}},
    {LR"(arglist a"""b)", {"arglist", R"(a"b)"}},
    {LR"(arglist """)", {"arglist", R"(")"}},
    {LR"(arglist """")", {"arglist", R"(")"}},
    {LR"(arglist """ x")", {"arglist", R"(" x)"}},
    // Blanks and tabs separate; other white space does not.
    {L"arglist a\tb", {"arglist", "a", "b"}},
    {L"arglist \"a\tb\"", {"arglist", "a\tb"}},
    {L"arglist\t\ta \t b\t", {"arglist", "a", "b"}},
    {L"arglist  a   b  ", {"arglist", "a", "b"}},
    {L"arglist a\nb c\vd\re\ff", {"arglist", "a\nb", "c\vd\re\ff"}},
    {L"arglist", {"arglist"}},
    // argv[0]: quotes toggle, backslashes are literal.
    {LR"("arglist.exe"x y)", {"arglist.exex", "y"}},
    {L"arg\tlist x", {"arg", "list", "x"}},
    {LR"(C:\dir\"x y"\prog z)", {R"(C:\dir\x y\prog)", "z"}},
    {LR"(a\"b c)", {R"(a\b c)"}},
    {LR"("a\\" b)", {R"(a\\)", "b"}},
    {LR"(a\\\"b c\"d)", {R"(a\\\b c\d)"}},
    // A leading blank or tab: argv[0] is empty.
    {L" a b", {"", "a", "b"}},
    {L"\t a", {"", "a"}},
    {L" ", {""}},
    // Text beyond ASCII.
    {L"arglist é 日本 😀", {"arglist", "é", "日本", "😀"}},
    // Where the UTF-8 of a character grows by a byte: U+007F/U+0080,
    // U+07FF/U+0800, U+FFFF/U+10000.
    {L"arglist \x7F \x80 \x7FF \x800 \xFFFF \xD800\xDC00",
     {"arglist", "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80",
      "\xEF\xBF\xBF", "\xF0\x90\x80\x80"}},
    {L"\"日本 x\" y", {"日本 x", "y"}},
    // Surrogates without their partner: three bytes each.
    {L"arglist \xD800", {"arglist", "\xED\xA0\x80"}},
    {L"arglist \xDC00 a\xDBFF", {"arglist", "\xED\xB0\x80", "a\xED\xAF\xBF"}},
    {L"arglist \xDFFF\xD800", {"arglist", "\xED\xBF\xBF\xED\xA0\x80"}},
    {L"arglist \xD83D \xDE00", {"arglist", "\xED\xA0\xBD", "\xED\xB8\x80"}},
    {L"\xD800 x", {"\xED\xA0\x80", "x"}},
    // A pair split only by quotes that are dropped is still one character.
    {L"arglist \xD83D\"\"\xDE00", {"arglist", "😀"}},
};
// clang-format on

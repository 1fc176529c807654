// SPDX-License-Identifier: MIT
// Exits with the argument count it was started with (0 to 255).
int main(int argc, char *[]) {
  return argc;
}

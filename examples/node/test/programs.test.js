// SPDX-License-Identifier: MIT
// What a Node test of a launcher checks, with the programs from the npm
// package tinytools. Here the launcher under test is Node's own
// child_process: spawn and execFile.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFile } = require('node:child_process');
const { promisify } = require('node:util');
const { arglist, argcount, quotient } = require('tinytools');

// Starts FILE with ARGS through spawn, writes INPUT to its standard input
// (none given: standard input is /dev/null), and gives its exit status and
// both outputs as bytes.
function run(file, args, { input, ...options } = {}) {
  return new Promise((resolve, reject) => {
    const stdin = input === undefined ? 'ignore' : 'pipe';
    const child = spawn(file, args, { stdio: [stdin, 'pipe', 'pipe'], ...options });
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    child.on('error', reject);
    child.on('close', (status, signal) =>
      resolve({ status, signal, stdout: Buffer.concat(stdout), stderr: Buffer.concat(stderr) }));
    if (input !== undefined) {
      // A program may end before it has read everything (quotient stops
      // after the divisor): the pipe is then broken, which is no error here.
      child.stdin.on('error', (error) => error.code === 'EPIPE' || reject(error));
      child.stdin.end(input);
    }
  });
}

// What arglist prints for the vector ARGV (argv[0] first).
function listing(argv) {
  const lines = [`argc is ${argv.length}`, ...argv.map((arg, i) => `argv[${i}]is ${arg}`)];
  return Buffer.from(lines.join('\n') + '\n');
}

test('spawn hands arglist the exact vector; its normal status is 101', async (t) => {
  const vectors = {
    'an empty argument and blanks': ['one', '', 'two words', ' lead', 'trail '],
    '% signs': ['50% off', '%PATH%', '100%%'],
    'quotes, backslashes, tabs and line feeds': ['"quoted"', "it's", 'back\\slash\\', 'a\tb', 'line\nfeed'],
    'what looks like an option': ['--help', '-'],
    'UTF-8 beyond ASCII': ['grüße', '☃'],
  };
  for (const [what, args] of Object.entries(vectors)) {
    await t.test(what, async () => {
      const got = await run(arglist, args);
      assert.deepEqual(got, { status: 101, signal: null, stdout: listing([arglist, ...args]), stderr: Buffer.alloc(0) });
    });
  }
});

test('spawn: argv0 sets argv[0], which is otherwise the path', async () => {
  const got = await run(arglist, ['x'], { argv0: 'custom name' });
  assert.deepEqual(got.stdout, listing(['custom name', 'x']));
});

test('execFile: a status other than 0 comes back as an error with the status as code', async () => {
  await assert.rejects(promisify(execFile)(argcount, ['a', '', 'b c']), (error) => {
    assert.equal(error.code, 101);
    assert.equal(error.stdout, 'argc is 4\n');
    return true;
  });
});

// Node accepts a Buffer as an argument, but turns it into a string first,
// reading it as UTF-8: a byte that is not UTF-8 arrives as U+FFFD (EF BF BD),
// and so does a lone surrogate in a string. Node cannot hand a program such
// bytes; test them from a launcher that can.
test('bytes that are not UTF-8 arrive as U+FFFD', async () => {
  const got = await run(arglist, [Buffer.from([0x66, 0xff, 0x6f]), '\udcff']);
  assert.deepEqual(got.stdout, Buffer.concat([
    Buffer.from(`argc is 3\nargv[0]is ${arglist}\nargv[1]is f`),
    Buffer.from([0xef, 0xbf, 0xbd]), Buffer.from('o\nargv[2]is '),
    Buffer.from([0xef, 0xbf, 0xbd, 0x0a]),
  ]));
});

test('quotient reads standard input and answers with its status', async (t) => {
  const cases = [
    // input, status, standard output, standard error
    ['7,2\n', 0, 'v =3.000000\n', ''],
    [' -7,\n 2 and the rest', 0, 'v =-3.000000\n', ''],
    ['-2147483648,-1', 0, 'v =2147483648.000000\n', ''],
    ['7,0\n', 1, '', 'quotient: division by zero\n'],
    ['2147483648,1', 1, '', 'quotient: number out of range\n'],
    ['', 1, '', 'quotient: expected a number\n'],
  ];
  for (const [input, status, stdout, stderr] of cases) {
    await t.test(JSON.stringify(input), async () => {
      const got = await run(quotient, [], { input });
      assert.deepEqual(
        { status: got.status, stdout: got.stdout.toString(), stderr: got.stderr.toString() },
        { status, stdout, stderr });
    });
  }
});

// With shell: true, Node joins the path and the arguments with blanks into
// one command line for /bin/sh (cmd.exe on Windows), which splits it again
// and expands what it finds: the vector the program gets is no longer the
// one given.
test('shell: true lets the shell split and expand the arguments',
  { skip: process.platform === 'win32' && 'shown for /bin/sh' }, async () => {
    const args = ['two words', '$TINYTOOLS_EXAMPLE', "'quoted'", ''];
    const env = { ...process.env, TINYTOOLS_EXAMPLE: 'expanded' };
    const got = await run(arglist, args, { shell: true, env });
    assert.equal(got.status, 101);
    assert.deepEqual(got.stdout, listing([arglist, 'two', 'words', 'expanded', 'quoted']));
  });

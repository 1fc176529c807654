// SPDX-License-Identifier: MIT
'use strict';
// The absolute paths of arglist, argcount and quotient for the platform this
// Node runs on. Each build lives in a platform package named in this
// package's optionalDependencies; npm installs only the one whose os and cpu
// fields match process.platform and process.arch. This package's field
// tinytoolsPlatforms names that package for each `${platform}-${arch}`. A
// path is the program file itself: no script stands between the caller and
// the program.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const own = require('./package.json');

const programs = ['arglist', 'argcount', 'quotient'];
const platforms = own.tinytoolsPlatforms || {};

function fail(code, message) {
  const error = new Error(`tinytools: ${message}`);
  error.code = code;
  return error;
}

function programPath(program, platform = process.platform, arch = process.arch) {
  if (!programs.includes(program)) {
    throw fail('TINYTOOLS_NO_PROGRAM', `no program '${program}' (there are ${programs.join(', ')})`);
  }
  const name = Object.prototype.hasOwnProperty.call(platforms, `${platform}-${arch}`)
    ? platforms[`${platform}-${arch}`] : undefined;
  if (name === undefined) {
    throw fail('TINYTOOLS_NO_BUILD',
      `no build for ${platform} ${arch}: no package serves it ` +
      `(tinytools ${own.version} is built for ${Object.keys(platforms).join(', ')})`);
  }
  let manifest;
  try {
    manifest = require.resolve(`${name}/package.json`);
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    throw fail('TINYTOOLS_NOT_INSTALLED',
      `no programs for ${platform} ${arch}: the package ${name}@${own.version} that holds them ` +
      'is not installed (npm leaves it out with --omit=optional, or where it cannot fetch it; ' +
      `offline, install its file beside tinytools: ${name.slice(1).replace('/', '-')}-${own.version}.tgz)`);
  }
  // Programs of another release would answer for this package's version.
  const version = require(manifest).version;
  if (version !== own.version) {
    throw fail('TINYTOOLS_VERSION',
      `${name} is version ${version}, but tinytools is ${own.version}: install the same version of both`);
  }
  const file = path.join(path.dirname(manifest), 'bin', platform === 'win32' ? `${program}.exe` : program);
  // Node names both byte orders of some machines alike (ppc64): the
  // programs must be of this process's byte order to run here.
  if (platform === process.platform && arch === process.arch && platform !== 'win32') {
    const order = elfByteOrder(file);
    if (order !== undefined && order !== os.endianness()) {
      throw fail('TINYTOOLS_NO_BUILD',
        `no build for ${platform} ${arch} (${endian[os.endianness()]}): ${name} holds the programs ` +
        `for ${platform} ${arch} (${endian[order]}), and no package serves ${endian[os.endianness()]} ` +
        `${arch} (tinytools ${own.version} is built for ${Object.keys(platforms).join(', ')})`);
    }
  }
  return file;
}

const endian = { LE: 'little-endian', BE: 'big-endian' };

// 'LE' or 'BE' for an ELF file (its EI_DATA byte), undefined for another
// file or none: a missing program is the caller's to find.
function elfByteOrder(file) {
  const head = Buffer.alloc(6);
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    if (fs.readSync(fd, head, 0, 6, 0) !== 6) return undefined;
  } catch {
    return undefined;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
  if (head.readUInt32BE(0) !== 0x7f454c46) return undefined;
  return { 1: 'LE', 2: 'BE' }[head[5]];
}

// Looked up when read, so that programPath stays usable where no build fits.
// Written in the form Node's ES module loader recognizes as named exports.
const paths = {};
for (const program of programs) {
  Object.defineProperty(paths, program, { enumerable: true, get: () => programPath(program) });
}
Object.defineProperty(exports, 'arglist', { enumerable: true, get: function () { return paths.arglist; } });
Object.defineProperty(exports, 'argcount', { enumerable: true, get: function () { return paths.argcount; } });
Object.defineProperty(exports, 'quotient', { enumerable: true, get: function () { return paths.quotient; } });
exports.programPath = programPath;
// What index.d.ts declares as the default export, for code compiled to
// CommonJS that reads it as `.default`; not enumerable, so that the named
// exports stay the three paths and programPath.
Object.defineProperty(exports, 'default', { enumerable: false, get: () => module.exports });

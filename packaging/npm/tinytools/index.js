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
  // On a Mac the program's Mach-O header names the processors it runs on:
  // this process's must be among them.
  if (platform === process.platform && arch === process.arch && platform === 'darwin') {
    const cpus = machoCpus(file);
    if (cpus !== undefined && !cpus.includes(arch)) {
      throw fail('TINYTOOLS_NO_BUILD',
        `no build for ${platform} ${arch} in ${name}: its ${program} is ` +
        (cpus.length ? `a Mach-O program for ${cpus.join(' and ')}` : 'no Mach-O program') +
        `, not for ${arch}; the package that serves ${platform} ${arch} is ${name}@${own.version} ` +
        'as released (install it anew)');
    }
  }
  return file;
}

const endian = { LE: 'little-endian', BE: 'big-endian' };

// The first LENGTH bytes of FILE (fewer where it is shorter), undefined
// where it cannot be read: a missing program is the caller's to find.
function head(file, length) {
  const bytes = Buffer.alloc(length);
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    return bytes.subarray(0, fs.readSync(fd, bytes, 0, length, 0));
  } catch {
    return undefined;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// 'LE' or 'BE' for an ELF file (its EI_DATA byte), undefined for another
// file or none.
function elfByteOrder(file) {
  const bytes = head(file, 6);
  if (bytes === undefined || bytes.length !== 6 || bytes.readUInt32BE(0) !== 0x7f454c46) return undefined;
  return { 1: 'LE', 2: 'BE' }[bytes[5]];
}

// Node's process.arch of each Mach-O CPU type (cputype, with the 64-bit
// flag 0x01000000) that a Mac runs the programs of.
const machoArch = { 0x0100000c: 'arm64', 0x01000007: 'x64' };

// The processors a Mach-O file runs on, as process.arch names them (a
// CPU type Node has no name for, in hex): a thin file's (magic 0xfeedface
// or 0xfeedfacf, in the file's byte order), or each slice's of a universal
// one (0xcafebabe, big-endian, then a 20-byte entry per slice, its
// cputype first). An empty list for a file that is not Mach-O; undefined
// for none.
function machoCpus(file) {
  const bytes = head(file, 4096);
  if (bytes === undefined) return undefined;
  if (bytes.length < 8) return [];
  const name = (cpu) => machoArch[cpu] || `CPU type 0x${cpu.toString(16).padStart(8, '0')}`;
  const magic = bytes.readUInt32BE(0);
  if (magic === 0xcffaedfe || magic === 0xcefaedfe) return [name(bytes.readUInt32LE(4))];
  if (magic === 0xfeedfacf || magic === 0xfeedface) return [name(bytes.readUInt32BE(4))];
  if (magic === 0xcafebabe) {
    const count = Math.min(bytes.readUInt32BE(4), Math.floor((bytes.length - 8) / 20));
    return Array.from({ length: count }, (_, i) => name(bytes.readUInt32BE(8 + 20 * i)));
  }
  return [];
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

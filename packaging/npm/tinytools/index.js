// SPDX-License-Identifier: MIT
'use strict';
// The absolute paths of arglist, argcount and quotient for the platform this
// Node runs on. Each build lives in a platform package named in this
// package's optionalDependencies; npm installs only the one whose os and cpu
// fields match process.platform and process.arch. A path is the program file
// itself: no script stands between the caller and the program.
const path = require('node:path');
const own = require('./package.json');

const programs = ['arglist', 'argcount', 'quotient'];
const scope = '@tinytools/';

function fail(code, message) {
  const error = new Error(`tinytools: ${message}`);
  error.code = code;
  return error;
}

function programPath(program, platform = process.platform, arch = process.arch) {
  if (!programs.includes(program)) {
    throw fail('TINYTOOLS_NO_PROGRAM', `no program '${program}' (there are ${programs.join(', ')})`);
  }
  const name = `${scope}${platform}-${arch}`;
  const built = Object.keys(own.optionalDependencies || {});
  if (!built.includes(name)) {
    throw fail('TINYTOOLS_NO_BUILD',
      `no build for ${platform} ${arch}: no package serves it ` +
      `(tinytools ${own.version} is built for ${built.map((n) => n.slice(scope.length)).join(', ')})`);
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
  return path.join(path.dirname(manifest), 'bin', platform === 'win32' ? `${program}.exe` : program);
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

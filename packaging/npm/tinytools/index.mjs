// SPDX-License-Identifier: MIT
// The ES module entry. Node's loader reads a CommonJS module's named exports
// without running their getters, and gives undefined where one throws; so
// here each path is looked up once, when the module is imported, and an
// import fails with the tinytools error where no program fits this platform.
import tinytools from './index.js';

export const { programPath } = tinytools;
export const arglist = programPath('arglist');
export const argcount = programPath('argcount');
export const quotient = programPath('quotient');
export default { arglist, argcount, quotient, programPath };

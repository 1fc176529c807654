// SPDX-License-Identifier: MIT
/** The programs this package gives paths for. */
export type Program = 'arglist' | 'argcount' | 'quotient';

/**
 * Absolute paths of the programs for the running platform (process.platform,
 * process.arch): the program files themselves, with no script in between.
 * Reading one throws an Error (its `code` says which case) where no build
 * fits this platform (on a Mac, where the programs' Mach-O header names
 * another processor) or its package is not installed.
 */
export declare const arglist: string;
export declare const argcount: string;
export declare const quotient: string;

/**
 * The absolute path of `program` for a platform and architecture, by default
 * those of this process. Throws an Error whose message names the platform
 * and architecture and the package that would serve them, or says that none
 * does; its `code` is 'TINYTOOLS_NO_BUILD', 'TINYTOOLS_NOT_INSTALLED',
 * 'TINYTOOLS_VERSION' or 'TINYTOOLS_NO_PROGRAM'.
 */
export declare function programPath(
  program: Program,
  platform?: string,
  arch?: string,
): string;

/**
 * The default export: the same paths and programPath, as one object
 * (`import tinytools from 'tinytools'`; under CommonJS, module.exports).
 */
declare const tinytools: {
  readonly arglist: string;
  readonly argcount: string;
  readonly quotient: string;
  readonly programPath: typeof programPath;
};
export default tinytools;

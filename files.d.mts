// Declarations of the ES module form of `blakekit/files` (files.mjs): the same as files.d.ts,
// plus the default export.
import * as files from './files.js';

export * from './files.js';
export default files;

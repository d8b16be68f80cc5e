// Declarations of the ES module entry (index.mjs): the values of the CommonJS entry as named
// exports, and the CommonJS entry's value itself, the native exports object, as the default export.
import blakekit from './index.js';

export * from './index.js';
export default blakekit;

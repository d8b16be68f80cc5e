'use strict';
// Whether the module under test is the WebAssembly build (BLAKEKIT_WASM=1, `npm run test:wasm`),
// and the skip a test takes there when what it checks is native only.
const { isWasm } = require('../../lib/native/load.js');

const onWasm = isWasm();

function nativeOnly(reason) {
  return onWasm ? { skip: `native only: ${reason}` } : {};
}

module.exports = { onWasm, nativeOnly };

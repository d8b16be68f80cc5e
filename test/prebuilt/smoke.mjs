// The installed package imported as an ES module: its named and default exports are the CommonJS
// module's own values, and they hash.
import { createRequire } from 'node:module';
import * as named from 'blakekit';
import kit, { blake2s, Blake3Hasher } from 'blakekit';

const require = createRequire(import.meta.url);
const assert = require('node:assert');
const { check } = require('./check.js');

check(`import 'blakekit' on Node ${process.version} ${process.arch}`, () => {
  const cjs = require('blakekit');
  assert.strictEqual(kit, cjs);
  assert.deepStrictEqual(Object.keys(cjs).filter((name) => named[name] !== cjs[name]), []);
});
check('blake2s and Blake3Hasher through named imports', () => {
  assert.strictEqual(blake2s('abc').toString('hex'), '508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982');
  assert.strictEqual(new Blake3Hasher().update('abc').digest(), '6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85');
});

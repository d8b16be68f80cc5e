'use strict';
// The installed package as an application uses it: the module loads (from the given platform
// package when one is named), every export is there, the official answers of all five algorithms
// come out of the one-shot functions and the hashers, and a bad argument throws an Error with its
// code. Run from the tested project, with vectors.json (pick-vectors.js) beside this file:
//
//   node smoke.js [PLATFORM_PACKAGE]     e.g. node smoke.js @blakekit/linux-x64-gnu (or
//                                        @blakekit/wasm32-wasi, the WebAssembly build)
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { check } = require('./check.js');

const platformPackage = process.argv[2];

let kit;
check(`require('blakekit') on Node ${process.version} ${process.arch}`, () => {
  kit = require('blakekit');
});
if (!kit) process.exit(1);

if (platformPackage && platformPackage.endsWith('/wasm32-wasi')) {
  check(`the addon loaded is ${platformPackage}'s WebAssembly module, and no native addon`, () => {
    const loader = fs.realpathSync(path.join(__dirname, 'node_modules', ...platformPackage.split('/'), 'index.js'));
    assert.ok(require.cache[loader], `${loader} is not loaded`);
    assert.deepStrictEqual(Object.keys(require.cache).filter((file) => file.endsWith('.node')), []);
  });
} else if (platformPackage) {
  check(`the addon loaded is ${platformPackage}/blakekit.node`, () => {
    const expected = path.join(__dirname, 'node_modules', ...platformPackage.split('/'), 'blakekit.node');
    const loaded = Object.keys(require.cache).filter((file) => file.endsWith('.node'));
    assert.deepStrictEqual(loaded, [fs.realpathSync(expected)]);
  });
}

check('every export is there', () => {
  const names = [
    'blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3', 'blake3UrlSafeBase64',
    'Blake2BParam', 'Blake2SParam', 'Blake2BpParam', 'Blake2SpParam',
    'Blake2BHasher', 'Blake2BpHasher', 'Blake2SHasher', 'Blake2SpHasher', 'Blake3Hasher',
  ];
  assert.deepStrictEqual(names.filter((name) => typeof kit[name] !== 'function'), []);
});

// The ways each algorithm gives a digest of `input` in `mode`, by name.
const blake2 = (oneShot, Param, Hasher) => ({
  hash: {
    'one-shot': (input) => oneShot(input).toString('hex'),
    hasher: (input) => new Hasher().update(input).digest(),
  },
  keyed: {
    hasher: (input, c) => {
      const param = new Param();
      param.key(Buffer.from(c.key, 'hex'));
      return Hasher.withParams(param).update(input).digest();
    },
  },
});
const ways = {
  blake2b: blake2(kit.blake2b, kit.Blake2BParam, kit.Blake2BHasher),
  blake2bp: blake2(kit.blake2bp, kit.Blake2BpParam, kit.Blake2BpHasher),
  blake2s: blake2(kit.blake2s, kit.Blake2SParam, kit.Blake2SHasher),
  blake2sp: blake2(kit.blake2sp, kit.Blake2SpParam, kit.Blake2SpHasher),
  blake3: {
    hash: {
      'one-shot': (input) => kit.blake3(input).toString('hex'),
      hasher: (input) => new kit.Blake3Hasher().update(input).digest(),
    },
    keyed: { hasher: (input, c) => kit.Blake3Hasher.newKeyed(Buffer.from(c.key, 'hex')).update(input).digest() },
    derive_key: {
      'one-shot': (input, c) => kit.Blake3Hasher.deriveKey(c.context, input).toString('hex'),
      hasher: (input, c) => kit.Blake3Hasher.newDeriveKey(c.context).update(input).digest(),
    },
  },
};

function inputOf(c) {
  if (c.input.hex !== undefined) return Buffer.from(c.input.hex, 'hex');
  const bytes = Buffer.alloc(c.input.len);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i % c.input.mod;
  return bytes;
}

const cases = JSON.parse(fs.readFileSync(path.join(__dirname, 'vectors.json'), 'utf8'));
for (const algo of Object.keys(ways)) {
  const mine = cases.filter((c) => c.algo === algo);
  const modes = [...new Set(mine.map((c) => c.mode))].join(', ');
  check(`${algo}: ${mine.length} official answers (${modes})`, () => {
    assert.ok(mine.length > 0, 'vectors.json has no case');
    const wrong = [];
    for (const c of mine) {
      const input = inputOf(c);
      for (const [way, digestOf] of Object.entries(ways[algo][c.mode])) {
        let got;
        try {
          got = digestOf(input, c);
        } catch (error) {
          got = `${error.code}: ${error.message}`;
        }
        if (got !== c.digest) wrong.push(`${c.mode} of ${input.length} bytes, ${way}: ${got}, expected ${c.digest}`);
      }
    }
    assert.deepStrictEqual(wrong, []);
  });
}

// Calls that throw, with the code the README's error table gives them.
const failures = [
  ['Blake2BParam#hashLength(65)', () => new kit.Blake2BParam().hashLength(65), 'InvalidArg', /^Bad hash length: 65$/],
  ['Blake2SParam#hashLength("32")', () => new kit.Blake2SParam().hashLength('32'), 'NumberExpected', /String/],
  ['Blake3Hasher.newDeriveKey(5)', () => kit.Blake3Hasher.newDeriveKey(5), 'StringExpected', /Number 5/],
];
for (const [call, fn, code, message] of failures) {
  check(`${call} throws an Error with code ${code}`, () => {
    assert.throws(fn, (error) => error instanceof Error && error.code === code && message.test(error.message));
  });
}

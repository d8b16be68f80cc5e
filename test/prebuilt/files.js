'use strict';
// The installed package's blakekit/files entry: a file hashed by its worker pool gives the main
// entry's digest, and the process then ends by itself (idle workers hold nothing open). Run from
// the tested project, with abc.txt beside this file.
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { check } = require('./check.js');

const file = path.join(__dirname, 'abc.txt');
let files;
check(`require('blakekit/files') on Node ${process.version} ${process.arch}`, () => {
  files = require('blakekit/files');
});
if (files) {
  const what = 'hashFile of abc.txt gives the main entry\'s blake3 and blake2b';
  Promise.all([files.hashFile(file), files.hashFile(file, { algorithm: 'blake2b' })]).then((digests) => {
    check(what, () => {
      const kit = require('blakekit');
      const bytes = fs.readFileSync(file);
      assert.deepStrictEqual(digests.map((digest) => digest.toString('hex')), [kit.blake3(bytes).toString('hex'), kit.blake2b(bytes).toString('hex')]);
      assert.strictEqual(digests[0].toString('hex'), '6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85');
    });
  }, (error) => check(what, () => {
    throw error;
  }));
}

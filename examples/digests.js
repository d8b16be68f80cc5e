'use strict';
// Prints the digests of a string and of a file with every one-shot function.
//   node examples/digests.js [file] [text]
const fs = require('node:fs');
const path = require('node:path');
const { blake2b, blake2bp, blake2s, blake2sp, blake3 } = require('..');

const file = process.argv[2] ?? path.join(__dirname, '..', 'package.json');
const text = process.argv[3] ?? 'The quick brown fox jumps over the lazy dog';
const functions = { blake2b, blake2bp, blake2s, blake2sp, blake3 };

function show(label, message) {
  console.log(label);
  for (const [name, hash] of Object.entries(functions)) {
    console.log(`  ${name.padEnd(8)} ${hash(message).toString('hex')}`);
  }
}

show(`string ${JSON.stringify(text)}`, text);
show(`file ${path.relative(process.cwd(), file) || file} (${fs.statSync(file).size} bytes)`, fs.readFileSync(file));

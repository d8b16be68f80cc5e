'use strict';
// `npm run bench:memory [-- COUNT]`: the resident size a burst of fresh hashers leaves behind.
// COUNT (default 10^6) BLAKE3 hashers, each given one 48-byte update and read once as hex, made in
// batches of 10,000 with the event loop turning between batches (the host frees native objects
// only then), and the same for BLAKE2s; after the burst, two collections and a pause. Prints the
// resident size before, at the peak and after, per class, each class in a fresh process.
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const count = Number(process.argv[2] || 1e6);
const classes = ['Blake3Hasher', 'Blake2SHasher'];

async function measure(className) {
  const blakekit = require(path.join(__dirname, '..'));
  const Hasher = blakekit[className];
  const message = Buffer.alloc(48, 1);
  const turn = () => new Promise(setImmediate);
  const mib = (bytes) => bytes / 2 ** 20;
  for (let i = 0; i < 1000; i++) new Hasher().update(message).digest();
  global.gc();
  await turn();
  const before = process.memoryUsage().rss;
  let peak = before;
  for (let made = 0; made < count; made += 10000) {
    for (let i = 0; i < 10000; i++) new Hasher().update(message).digest();
    peak = Math.max(peak, process.memoryUsage().rss);
    await turn();
  }
  for (let round = 0; round < 2; round++) {
    global.gc();
    await turn();
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
  const after = process.memoryUsage().rss;
  console.log(`| ${className} | ${count} | ${mib(before).toFixed(1)} MiB | ${mib(peak).toFixed(1)} MiB | ` +
    `${mib(after).toFixed(1)} MiB | ${mib(after - before).toFixed(1)} MiB |`);
}

if (process.argv[3] === '--child') {
  measure(process.argv[4]);
} else {
  console.log('| class | hashers | resident before | peak | after | left behind |');
  console.log('| --- | --- | --- | --- | --- | --- |');
  for (const className of classes) {
    process.stdout.write(execFileSync(process.execPath, ['--expose-gc', __filename, String(count), '--child', className]));
  }
}

'use strict';
// Reads valgrind memcheck XML files (one per process) for scripts/leak-check and sorts each error
// by whether the module is in it: a record is the module's when any frame of any of its stacks
// (where the bad access happened, where the block was allocated or freed) lies in one of the
// checked addons (blakekit.node, blakekit_parallel.node, frame_fixture.node, or a copy of one that
// scripts/sanitize-preload.js made for a test that loads a second copy). The host's own records
// (node and V8 alone) are counted and left alone.
//
//   node scripts/valgrind-report.js check FILE...   exit 1 on any error of the module's other
//                                                    than still-reachable memory
//   node scripts/valgrind-report.js inuse FILE...   print how many blocks the module allocated
//                                                    itself are in use at exit (any leak kind),
//                                                    its threads' storage included
//
// The threads of the parallel addon live as long as the process (src/parallel/spread.cc). glibc
// keeps each thread's TLS vector (allocated by _dl_allocate_tls when the thread starts) through a
// pointer into it, not to its start, so valgrind calls the vectors of threads still running at
// exit "possibly lost". They are the thread's, freed when it ends: `check` counts them apart, and
// `inuse` counts them, so that threads started anew, round after round, show as growth.
const fs = require('node:fs');
const path = require('node:path');

const moduleObjects = /(^|\/)(blakekit|blakekit_parallel|frame_fixture)\.node(\.checked-\d+\.node)?$/;

function tag(block, name) {
  const match = block.match(new RegExp(`<${name}>([\\s\\S]*?)</${name}>`));
  return match ? match[1].trim() : '';
}

function unescape(text) {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&');
}

function errorsOf(file) {
  const xml = fs.readFileSync(file, 'utf8');
  const command = [...(tag(xml, 'argv').matchAll(/<(?:exe|arg)>([\s\S]*?)<\/(?:exe|arg)>/g))]
    .map((m) => unescape(m[1].trim())).join(' ');
  const errors = [];
  for (const match of xml.matchAll(/<error>([\s\S]*?)<\/error>/g)) {
    const block = match[1];
    const frames = [...block.matchAll(/<frame>([\s\S]*?)<\/frame>/g)].map((m) => ({
      obj: tag(m[1], 'obj'),
      fn: unescape(tag(m[1], 'fn')),
      file: tag(m[1], 'file'),
      line: tag(m[1], 'line'),
    }));
    const xwhat = tag(block, 'xwhat');
    errors.push({
      file,
      command,
      kind: tag(block, 'kind'),
      what: unescape(xwhat ? tag(xwhat, 'text') : tag(block, 'what')),
      aux: unescape(tag(block, 'auxwhat')),
      blocks: Number(tag(xwhat, 'leakedblocks') || 0),
      bytes: Number(tag(xwhat, 'leakedbytes') || 0),
      frames,
      ours: frames.some((frame) => moduleObjects.test(frame.obj)),
      // Allocated by the module itself: the first frame above valgrind's allocator is the module's.
      made: moduleObjects.test((frames.find((frame) => !/vgpreload_/.test(frame.obj)) || {}).obj || ''),
      threadStorage: frames.some((frame) => frame.fn === '_dl_allocate_tls'),
    });
  }
  return { command, errors };
}

function describe(error) {
  const lines = [`  ${error.kind}: ${error.what}${error.aux ? ` (${error.aux})` : ''}`,
    `    in: ${error.command} (${path.basename(error.file)})`];
  for (const frame of error.frames.slice(0, 16)) {
    const where = frame.file ? `${frame.file}:${frame.line}` : path.basename(frame.obj);
    lines.push(`    ${frame.fn || '???'} (${where})`);
  }
  return lines.join('\n');
}

const [mode, ...files] = process.argv.slice(2);
if (!['check', 'inuse'].includes(mode) || files.length === 0) {
  console.error('usage: valgrind-report.js check|inuse FILE...');
  process.exit(2);
}
const runs = files.map(errorsOf);
const all = runs.flatMap((run) => run.errors);

if (mode === 'inuse') {
  const blocks = all.filter((e) => (e.made || (e.ours && e.threadStorage)) && e.kind.startsWith('Leak_'))
    .reduce((n, e) => n + e.blocks, 0);
  process.stdout.write(`${blocks}\n`);
  process.exit(0);
}

const runningThreads = (e) => e.ours && e.threadStorage && e.kind === 'Leak_PossiblyLost';
const ours = all.filter((e) => e.ours && e.kind !== 'Leak_StillReachable' && !runningThreads(e));
const host = all.filter((e) => !e.ours);
const threadBlocks = all.filter(runningThreads).reduce((n, e) => n + e.blocks, 0);
console.log(`valgrind: ${runs.length} processes, ${ours.length} reports of the module, ` +
  `${host.length} of the host alone (${[...new Set(host.map((e) => e.kind))].join(', ') || 'none'}), not the module's` +
  (threadBlocks ? `; ${threadBlocks} TLS block(s) of the module's threads still running at exit, not leaks` : ''));
for (const error of ours) console.log(describe(error));
// The host's own bad accesses are shown (they are no finding of the module, but worth seeing);
// its leaks and its conservative stack scans (uninitialised words read by V8's GC) are not.
const hostAccesses = host.filter((e) => /^Invalid|Overlap|Mismatched/.test(e.kind));
if (hostAccesses.length !== 0) {
  console.log(`host's own bad accesses (${hostAccesses.length}, not failing the run; no frame of the module):`);
  for (const error of hostAccesses) console.log(describe({ ...error, frames: error.frames.slice(0, 6) }));
}
process.exit(ours.length === 0 ? 0 : 1);

'use strict';
// Reads the report files that ASan, LeakSanitizer and UBSan wrote (log_path) during
// scripts/test-sanitize and decides the run: every ASan or UBSan error fails it; a leak report fails
// it when one of its leaks was allocated by a frame of the checked addons (blakekit.node,
// blakekit_parallel.node, frame_fixture*.node) or of the module's sources (see isModuleLeak).
// Other leaks are the host's own (node is not built with ASan and may leave blocks at exit): they
// are listed, counted, and do not fail the run.
//
// LeakSanitizer stops the process's threads with a tracer thread before it scans memory; now and
// then, on a loaded machine, that tracer itself dies of a signal ("Tracer caught signal 11") and the
// process aborts without any leak check having run. That is a fault of the tool, not a finding:
// such a report is counted apart, and when it is all a run has, the exit status is 3, so the caller
// can run that test file again.
//
//   node scripts/sanitizer-reports.js DIR      (DIR and its subfolders)
//   exit status: 0 clean, 1 a report of the module, 3 only tracer faults
const fs = require('node:fs');
const path = require('node:path');

const dir = process.argv[2];
if (!dir) {
  console.error('usage: sanitizer-reports.js DIR');
  process.exit(2);
}
const ours = /(blakekit|blakekit_parallel|frame_fixture)\.node|\/src\/(frame|lib|blake2|parallel)\/|\/src\/blake2_params/;
// V8's management of its own heap: pages, spaces and collections. A block allocated under one of
// these frames belongs to the JavaScript heap even when a call of the module led there (a
// collection that napi_adjust_external_memory set off, a page for a function napi_define_properties
// made, a remembered-set block that a write barrier asked for), and it is left behind only because
// a process ended by process.exit never tears its heap down. Some of these are free functions
// named after their class (Heap_CombinedGenerationalAndSharedBarrierSlow), so a class name may be
// followed by "::" or "_".
const jsHeap = /v8::internal::(Heap(::|_)|MemoryAllocator::|MemoryChunk|MutablePageMetadata|Page::|PageMetadata|PagedSpace|SemiSpace|NewSpace|CompactionSpace|MarkCompactCollector|ScavengerCollector|Scavenger::|Evacuat|Factory|FactoryBase|SlotSet|TypedSlotSet|RememberedSet|WriteBarrier|MarkingBarrier)/;

// A leak is the module's when a frame of the module allocated it, directly or through the host's
// API, with no frame of V8's own heap management between the allocation and the module.
function isModuleLeak(leak) {
  const frames = leak.split('\n').filter((line) => /^\s*#\d+ /.test(line));
  for (const frame of frames) {
    if (ours.test(frame)) return true;
    if (jsHeap.test(frame)) return false;
  }
  return false;
}

const reportFiles = (folder) =>
  fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(folder, entry.name);
    return entry.isDirectory() ? reportFiles(file) : [file];
  });
const tracerFault = (text) =>
  /LeakSanitizer has encountered a fatal error/.test(text) && /Tracer caught signal/.test(text) &&
  !/ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:/.test(text);

const files = fs.existsSync(dir) ? reportFiles(dir) : [];
let failures = 0;
let hostLeaks = 0;
let tracerFaults = 0;
for (const file of files) {
  const text = fs.readFileSync(file, 'utf8');
  if (text.trim() === '') continue;
  if (tracerFault(text)) {
    tracerFaults += 1;
    console.log(`== ${file}: LeakSanitizer's tracer died before the leak check`);
    console.log(text.trim());
    continue;
  }
  // A leak-only report: split into its leaks and keep the module's.
  const leakOnly = /ERROR: LeakSanitizer: detected memory leaks/.test(text) &&
    !/ERROR: AddressSanitizer|runtime error:/.test(text);
  if (leakOnly) {
    const leaks = text.split(/\n(?=(?:Direct|Indirect) leak of )/).slice(1);
    const mine = leaks.filter(isModuleLeak);
    hostLeaks += leaks.length - mine.length;
    if (mine.length === 0) continue;
    failures += 1;
    console.log(`== ${file}: ${mine.length} leak(s) of the module`);
    for (const leak of mine) console.log(leak.split('\n').slice(0, 24).join('\n'));
    continue;
  }
  failures += 1;
  console.log(`== ${file}`);
  console.log(text.split('\n').slice(0, 80).join('\n'));
}
console.log(`sanitizers: ${files.length} report file(s), ${failures} of the module` +
  (hostLeaks ? `, ${hostLeaks} leak(s) of the host alone, not the module's` : '') +
  (tracerFaults ? `, ${tracerFaults} tracer fault(s) of LeakSanitizer itself` : ''));
process.exit(failures > 0 ? 1 : tracerFaults > 0 ? 3 : 0);

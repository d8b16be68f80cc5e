'use strict';
// The judge of the checked runs (scripts/sanitizer-reports.js): a leak of V8's own heap that a call
// of the module led to is the host's; a block the module allocated is the module's.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const script = path.join(__dirname, '..', 'scripts', 'sanitizer-reports.js');

function leakReport(frames) {
  const lines = frames.map((frame, i) => `    #${i} 0x${(0x1000 + i).toString(16)} in ${frame}`);
  return `=================================================================\n==1==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 4096 byte(s) in 1 object(s) allocated from:\n${lines.join('\n')}\n\nSUMMARY: AddressSanitizer: 4096 byte(s) leaked in 1 allocation(s).\n`;
}

const napiCall = [
  'napi_create_buffer_copy (/usr/bin/node+0x1)',
  'blakekit::makeBufferResult(napi_env__*, std::span<unsigned char const, 18446744073709551615ul>) src/frame/call_frame.cc:200',
  'napi_value blakekit::functionCallback (build/Release/blakekit.node+0x2)',
];

test('leaks: V8 heap management between the allocation and the module is the host\'s, the module\'s own blocks fail the run', () => {
  const cases = [
    ['a remembered-set block of a write barrier (free function Heap_...)', ['malloc (libasan.so.8+0x1)', 'v8::internal::SlotSet::Allocate(unsigned long) (/usr/bin/node+0x3)', 'v8::internal::Heap_CombinedGenerationalAndSharedBarrierSlow(v8::internal::Tagged<v8::internal::HeapObject>, unsigned long, v8::internal::Tagged<v8::internal::HeapObject>) (/usr/bin/node+0x4)', ...napiCall], 0],
    ['a page of a space', ['malloc (libasan.so.8+0x1)', 'v8::internal::MemoryAllocator::AllocatePage(v8::internal::MemoryAllocator::AllocationMode, v8::internal::Space*, v8::internal::Executability) (/usr/bin/node+0x5)', ...napiCall], 0],
    ['a block the module allocated', ['mi_malloc_aligned (build/Release/blakekit.node+0x6)', 'blakekit::allocAligned(unsigned long, unsigned long) src/frame/memory.cc:40', ...napiCall], 1],
  ];
  for (const [name, frames, status] of cases) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-reports-'));
    try {
      fs.writeFileSync(path.join(dir, 'asan.1'), leakReport(frames));
      const run = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
      assert.equal(run.status, status, `${name}\n${run.stdout}${run.stderr}`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

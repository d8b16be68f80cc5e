'use strict';
// The frame's digest text takes 1 to 64 bytes, rendered into a fixed buffer on the stack. The test
// addons' digestText once handed it any Buffer: 65 bytes or more overran that buffer (an
// assertion in checked builds, a smashed stack in release ones). Every other length is refused.
const test = require('node:test');
const assert = require('node:assert/strict');

const { fixture } = require('./support/fixture');

test('digestText renders 1 to 64 bytes and refuses every other length', () => {
  const addon = fixture;
  const full = Buffer.alloc(64, 0xab);
  assert.equal(addon.digestText(full, 'hex'), 'ab'.repeat(64));
  assert.equal(addon.digestText(full, 'base64'), full.toString('base64'));
  assert.equal(addon.digestText(full.subarray(0, 1), 'base64-url-safe'), 'qw==');
  for (const length of [0, 65, 66, 100, 129, 4096]) {
    assert.throws(() => addon.digestText(Buffer.alloc(length, 1), 'hex'), {
      message: `Bad digest length: ${length}`,
      code: 'InvalidArg',
    });
  }
  assert.equal(addon.digestText(full, 'hex'), 'ab'.repeat(64), 'still works after the refusals');
});

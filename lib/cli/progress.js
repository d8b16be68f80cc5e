'use strict';
// A one-line progress bar on standard error for a large input: bytes done, the share of the
// file when its size is known, and the throughput. Only when standard error is a terminal; the
// line is cleared when the input is done, so nothing of it stays on the screen.
const fs = require('node:fs');

const THRESHOLD = 64 * 1024 * 1024;
const INTERVAL_MS = 100;

function size(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

class Progress {
  // total: the input's size in bytes, or null when it is not known (a pipe). A bar started once
  // the input proved large takes the time it began and the bytes done so far.
  constructor(label, total, { started = process.hrtime.bigint(), done = 0 } = {}) {
    this.label = label;
    this.total = total;
    this.done = done;
    this.started = started;
    this.last = null;
    this.shown = false;
  }

  static wanted() {
    return require('node:tty').isatty(2);
  }

  advance(bytes) {
    this.done += bytes;
    if (this.done < THRESHOLD && (this.total === null || this.total < THRESHOLD)) return;
    const now = process.hrtime.bigint();
    if (this.last !== null && Number(now - this.last) / 1e6 < INTERVAL_MS) return;
    this.last = now;
    this.draw(now);
  }

  draw(now) {
    const seconds = Math.max(Number(now - this.started) / 1e9, 1e-6);
    const rate = `${size(this.done / seconds)}/s`;
    const columns = Math.max(process.stderr.columns || 80, 20);
    let text;
    if (this.total) {
      const share = Math.min(this.done / this.total, 1);
      const numbers = ` ${String(Math.floor(share * 100)).padStart(3)}%  ${size(this.done)} / ${size(this.total)}  ${rate}`;
      const room = columns - 1 - numbers.length - this.label.length - 4;
      const width = Math.min(Math.max(room, 0), 40);
      const filled = Math.round(share * width);
      const bar = width >= 5 ? ` [${'#'.repeat(filled)}${'-'.repeat(width - filled)}]` : '';
      text = `${this.label}${bar}${numbers}`;
    } else {
      text = `${this.label}  ${size(this.done)}  ${rate}`;
    }
    if (text.length > columns - 1) text = text.slice(0, columns - 1);
    this.write(`\r${text}\x1b[K`);
    this.shown = true;
  }

  clear() {
    if (this.shown) this.write('\r\x1b[K');
    this.shown = false;
  }

  write(text) {
    try {
      // The label is a byte string (names.js).
      fs.writeSync(2, Buffer.from(text, 'latin1'));
    } catch {
      // A progress line that cannot be written is no reason to stop hashing.
    }
  }
}

module.exports = { Progress, THRESHOLD };

'use strict';
// blakekit -c: reads check lists in the formats of b2sum (plain and --tag) and b3sum, and reports
// as coreutils does. Lists are read whole, as byte strings (their raw bytes, names included).
const fs = require('node:fs');

const { algorithmTagged } = require('./algorithms');
const { unescapeName, checkedName, quoteName, fsPath } = require('./names');
const { readSome, reason } = require('./io');
const { hashJobs } = require('./hashing');

// The bytes of a digest as a check line writes them, or null.
function decodeDigest(text, base64) {
  if (base64) {
    if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]+={0,2}$/.test(text)) return null;
    const bytes = Buffer.from(text, 'base64');
    return bytes.toString('base64') === text ? bytes : null;
  }
  if (text.length % 2 !== 0 || !/^[0-9a-fA-F]+$/.test(text)) return null;
  return Buffer.from(text, 'hex');
}

const SKIP = Symbol('skip');
const TAGGED = /^(BLAKE2bp|BLAKE2b|BLAKE2sp|BLAKE2s|BLAKE3)(?:-(\d+))? ?\((.*)\) ?= ?(\S+)$/s;
const UNTAGGED = /^(\S+) [ *]?(.*)$/s;

// The line without its carriage return, leading blanks and escape mark: { line, escaped }, or
// SKIP for a blank line or a comment.
function trimLine(raw) {
  let line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
  line = line.replace(/^[ \t]+/, '');
  if (line === '' || line.startsWith('#')) return SKIP;
  const escaped = line.startsWith('\\');
  return { line: escaped ? line.slice(1) : line, escaped };
}

// One line of a check list: { algorithm, bytes, expected, name }, SKIP for a blank line or a
// comment, or null when it is improperly formatted.
function parseLine(raw, options, keyActive) {
  const trimmed = trimLine(raw);
  if (trimmed === SKIP) return SKIP;
  const { line, escaped } = trimmed;

  let algorithm = options.algorithm;
  let bits = null;
  let tagged = false;
  let nameText;
  let digestText;
  const tag = TAGGED.exec(line);
  if (tag) {
    tagged = true;
    algorithm = algorithmTagged(tag[1]);
    if ((options.algorithmGiven || keyActive) && algorithm !== options.algorithm) return null;
    bits = tag[2] === undefined ? null : Number(tag[2]);
    nameText = tag[3];
    digestText = tag[4];
  } else {
    const plain = UNTAGGED.exec(line);
    if (!plain) return null;
    digestText = plain[1];
    nameText = plain[2];
  }

  const expected = decodeDigest(digestText, options.base64);
  if (!expected) return null;
  const bytes = expected.length;
  if (algorithm.family === 'blake3') {
    if (bytes !== 32 || (bits !== null && bits !== 256)) return null;
  } else if (bits !== null) {
    if (bits % 8 !== 0 || bits / 8 !== bytes || bytes < 1 || bytes > algorithm.maxBytes) return null;
  } else if (tagged ? bytes !== algorithm.maxBytes : bytes < 1 || bytes > algorithm.maxBytes) {
    return null;
  }

  const name = escaped ? unescapeName(nameText) : nameText;
  if (name === null || name === '') return null;
  return { algorithm, bytes, expected, name };
}

// What an improperly formatted line would be read as with another -a: { kind, name } (kind as
// "BLAKE2b-512"), or null. Plain lines carry no algorithm, only a digest length: one BLAKE3 and
// the other algorithms cannot read is a BLAKE2b one (b2sum writes 8 to 512 bits).
function lookalike(raw, options) {
  const trimmed = trimLine(raw);
  if (trimmed === SKIP) return null;
  const tag = TAGGED.exec(trimmed.line);
  if (tag) {
    const algorithm = algorithmTagged(tag[1]);
    const expected = decodeDigest(tag[4], options.base64);
    if (algorithm === options.algorithm || !expected) return null;
    const kind = algorithm.family === 'blake3' ? algorithm.tag : `${algorithm.tag}-${tag[2] ?? expected.length * 8}`;
    return { kind, name: algorithm.name };
  }
  const plain = UNTAGGED.exec(trimmed.line);
  const expected = plain && decodeDigest(plain[1], options.base64);
  if (!expected || expected.length > 64 || expected.length === 32) return null;
  if (options.algorithm.family !== 'blake3' && expected.length <= options.algorithm.maxBytes) return null;
  return { kind: `BLAKE2b-${expected.length * 8}`, name: 'blake2b' };
}

function readList(listFile, stdinTaken) {
  const parts = [];
  const read = (fd) => {
    if (fs.fstatSync(fd).isDirectory()) throw Object.assign(new Error('is a directory'), { code: 'EISDIR' });
    for (;;) {
      const part = Buffer.allocUnsafe(64 * 1024);
      const count = readSome(fd, part);
      if (count === 0) break;
      parts.push(part.subarray(0, count));
    }
  };
  if (listFile === '-') {
    if (stdinTaken) throw Object.assign(new Error(stdinTaken), { reason: stdinTaken });
    read(0);
  } else {
    const fd = fs.openSync(fsPath(listFile), 'r');
    try {
      read(fd);
    } finally {
      fs.closeSync(fd);
    }
  }
  return Buffer.concat(parts).toString('latin1');
}

const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;
const why = (error) => error.reason ?? reason(error);

// Checks the lines of one check list; true when it passes. io: { report (a line on standard
// output), complain (a message on standard error) }.
async function checkList(listFile, options, mode, stdinTaken, io) {
  const keyActive = mode.key !== null || mode.context !== null;
  const listShown = listFile === '-' ? 'standard input' : listFile;
  let content;
  try {
    content = readList(listFile, stdinTaken);
  } catch (error) {
    io.complain(`${quoteName(listShown)}: ${why(error)}`);
    return false;
  }

  const lines = content.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  const items = lines.map((line) => parseLine(line, options, keyActive));
  const jobs = [];
  for (const entry of items) {
    if (entry === null || entry === SKIP) continue;
    jobs.push({ path: entry.name, algorithm: entry.algorithm, bytes: entry.bytes, label: checkedName(entry.name) });
  }
  // Hashed as the loop below asks for them (the pool keeps a few files ahead).
  const results = jobs.length ? hashJobs(jobs, mode, stdinTaken, options.threads) : null;

  let misformatted = 0;
  let unreadable = 0;
  let mismatched = 0;
  let matched = false;
  try {
    for (let index = 0; index < items.length; index++) {
      const entry = items[index];
      if (entry === SKIP) continue;
      if (entry === null) {
        misformatted++;
        if (options.warn) io.complain(`${quoteName(listShown)}: ${index + 1}: improperly formatted ${options.algorithm.tag} checksum line`);
        continue;
      }
      const shown = checkedName(entry.name);
      const { value: result } = await results.next();
      if (result.error) {
        if (options.ignoreMissing && result.error.code === 'ENOENT') continue;
        unreadable++;
        io.complain(`${quoteName(entry.name)}: ${why(result.error)}`);
        if (!options.status) io.report(`${shown}: FAILED open or read`);
        continue;
      }
      const ok = result.digest.equals(entry.expected);
      if (ok) matched = true;
      else mismatched++;
      if (!options.status && (!ok || !options.quiet)) io.report(`${shown}: ${ok ? 'OK' : 'FAILED'}`);
    }
  } finally {
    await results?.return();
  }

  if (jobs.length === 0) {
    let hint = null;
    for (let index = 0; index < lines.length && hint === null; index++) hint = lookalike(lines[index], options);
    io.complain(
      hint === null
        ? `${quoteName(listShown)}: no properly formatted checksum lines found`
        : `${quoteName(listShown)}: no properly formatted ${options.algorithm.tag} checksum lines found; the lines look like ${hint.kind}: try -a ${hint.name}`,
    );
    return false;
  }
  if (!options.status) {
    if (misformatted) io.complain(`WARNING: ${plural(misformatted, 'line is', 'lines are')} improperly formatted`);
    if (unreadable) io.complain(`WARNING: ${plural(unreadable, 'listed file', 'listed files')} could not be read`);
    if (mismatched) io.complain(`WARNING: ${plural(mismatched, 'computed checksum', 'computed checksums')} did NOT match`);
  }
  if (options.ignoreMissing && !matched && !options.status) io.complain(`${quoteName(listShown)}: no file was verified`);
  return (matched || !options.ignoreMissing) && !mismatched && !unreadable && !(options.strict && misformatted);
}

async function checkAll(options, mode, stdinTaken, io) {
  let status = 0;
  for (const file of options.files.length ? options.files : ['-']) {
    if (!(await checkList(file, options, mode, stdinTaken, io))) status = 1;
  }
  return status;
}

module.exports = { checkAll, parseLine };

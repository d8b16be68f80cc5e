'use strict';
// blakekit -c: reads check lists in the formats of b2sum (plain and --tag) and b3sum, and reports
// as coreutils does. A list is read a block at a time and checked as it is read, its lines as byte
// strings (their raw bytes, names included): a list of millions of lines, or a line of megabytes,
// takes no more memory than the lines in work. Each line is read in one pass over it.
const fs = require('node:fs');

const { algorithmTagged } = require('./algorithms');
const { unescapeName, checkedName, quoteName, fsPath } = require('./names');
const { readSome, standardInputStat, reason } = require('./io');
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
// Longer tags first: BLAKE2bp before BLAKE2b.
const TAGS = ['BLAKE2bp', 'BLAKE2b', 'BLAKE2sp', 'BLAKE2s', 'BLAKE3'];
// U+FFFD in UTF-8, as a byte string: what b3sum writes for bytes of a name that are not UTF-8.
const REPLACEMENT = '\xef\xbf\xbd';

const isBlank = (c) => c === ' ' || c === '\t';
const isDecimal = (code) => code >= 0x30 && code <= 0x39;
const isHexDigit = (code) => isDecimal(code) || (code >= 0x41 && code <= 0x46) || (code >= 0x61 && code <= 0x66);
const isBase64Char = (code) => isDecimal(code) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a) || code === 0x2b || code === 0x2f || code === 0x3d;

// A BSD-style line from `at`, as b2sum reads one: TAG, an optional -BITS, a blank or two (one
// after a length), "(", the name up to the last ")" of the line, "=" between blanks, the digest.
// { algorithm, bits, nameText, digestText } or null.
function readTagged(line, at) {
  const tag = TAGS.find((candidate) => line.startsWith(candidate, at));
  if (tag === undefined) return null;
  let i = at + tag.length;
  let bits = null;
  if (line[i] === '-') {
    const start = ++i;
    while (i < line.length && isDecimal(line.charCodeAt(i))) i++;
    if (i === start) return null;
    bits = Number(line.slice(start, i));
    if (line[i] === ' ') i++;
  } else if (line[i] === ' ') {
    i++;
    if (line[i] === ' ') i++;
  }
  if (line[i] !== '(') return null;
  const close = line.lastIndexOf(')');
  if (close <= i) return null;
  let j = close + 1;
  while (isBlank(line[j])) j++;
  if (line[j] !== '=') return null;
  j++;
  while (isBlank(line[j])) j++;
  return { algorithm: algorithmTagged(tag), bits, nameText: line.slice(i + 1, close), digestText: line.slice(j) };
}

// A plain line's digest from `at`, followed by a blank (a space or a tab, as b2sum takes):
// { digestText, after (the index after the blank) } or null.
function readDigest(line, at, base64) {
  const isDigestChar = base64 ? isBase64Char : isHexDigit;
  let i = at;
  while (i < line.length && isDigestChar(line.charCodeAt(i))) i++;
  if (i === at || !isBlank(line[i])) return null;
  return { digestText: line.slice(at, i), after: i + 1 };
}

// Where a line's fields begin: past its leading blanks and its escape mark. { at, escaped }.
function lineStart(line) {
  let at = 0;
  while (isBlank(line[at])) at++;
  const escaped = line[at] === '\\';
  return { at: escaped ? at + 1 : at, escaped };
}

// The line without its newline, as b2sum takes it: SKIP for a comment (a "#" first, and only
// first) or an empty line; else the line without one carriage return at its end.
function contentOf(raw) {
  if (raw[0] === '#') return SKIP;
  const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
  return line === '' ? SKIP : line;
}

// Whether a digest of `bytes` bytes (a --tag line's length: `bits`) fits the algorithm.
function digestFits(algorithm, bytes, bits, tagged) {
  if (algorithm.family === 'blake3') return bytes === 32 && (bits === null || bits === 256);
  if (bits !== null) return bits % 8 === 0 && bits / 8 === bytes && bytes >= 1 && bytes <= algorithm.maxBytes;
  return tagged ? bytes === algorithm.maxBytes : bytes >= 1 && bytes <= algorithm.maxBytes;
}

// What keeps a properly formatted line's name from being opened: it cannot name a file (a NUL
// byte), or it may not be the name that was hashed (U+FFFD in a BLAKE3 line, which b3sum writes
// for each sequence of a name that is not UTF-8: the file of that name, if there is one, is
// another file). null when the name can be opened.
const NUL_NAME = 'nul';
const LOSSY_NAME = 'lossy';
function refusalOf(name, algorithm) {
  if (name.includes('\0')) return NUL_NAME;
  if (algorithm.family === 'blake3' && name.includes(REPLACEMENT)) return LOSSY_NAME;
  return null;
}

// One line of a check list: { algorithm, bytes, expected, name, refusal }, SKIP for a blank line
// or a comment, or null when it is improperly formatted. list: { reversed, stdin } of the list:
// as in coreutils, the first plain line settles whether plain lines are "DIGEST  NAME" (or
// "DIGEST *NAME") or the BSD reversed "DIGEST NAME", and a later line of the other form is
// improperly formatted (a name that starts with a blank could otherwise be read as another
// file); --tag lines go with either. A name "-" reads standard input, but not in a list read from
// there.
function parseLine(raw, list, options, keyActive) {
  const line = contentOf(raw);
  if (line === SKIP) return SKIP;
  const { at, escaped } = lineStart(line);

  let algorithm = options.algorithm;
  let bits = null;
  let tagged = false;
  let nameText;
  let expected;
  const tag = readTagged(line, at);
  if (tag !== null) {
    if ((options.algorithmGiven || keyActive) && tag.algorithm !== options.algorithm) return null;
    tagged = true;
    algorithm = tag.algorithm;
    bits = tag.bits;
    nameText = tag.nameText;
    expected = decodeDigest(tag.digestText, options.base64);
    if (!expected || !digestFits(algorithm, expected.length, bits, true)) return null;
  } else {
    const plain = readDigest(line, at, options.base64);
    if (plain === null) return null;
    expected = decodeDigest(plain.digestText, options.base64);
    if (!expected || !digestFits(algorithm, expected.length, null, false)) return null;
    let i = plain.after;
    if (line.length - i === 1 || (line[i] !== ' ' && line[i] !== '*')) {
      if (list.reversed === false) return null;
      list.reversed = true;
    } else if (list.reversed !== true) {
      list.reversed = false;
      i++;
    }
    nameText = line.slice(i);
  }

  const name = escaped ? unescapeName(nameText) : nameText;
  if (name === null || (list.stdin && name === '-')) return null;
  return { algorithm, bytes: expected.length, expected, name, refusal: refusalOf(name, algorithm) };
}

// What an improperly formatted line would be read as with another -a: { kind, name } (kind as
// "BLAKE2b-512"), or null. Plain lines carry no algorithm, only a digest length: one BLAKE3 and
// the other algorithms cannot read is a BLAKE2b one (b2sum writes 8 to 512 bits).
function lookalike(raw, options) {
  const line = contentOf(raw);
  if (line === SKIP) return null;
  const { at } = lineStart(line);
  const tag = readTagged(line, at);
  if (tag !== null) {
    const expected = decodeDigest(tag.digestText, options.base64);
    if (tag.algorithm === options.algorithm || !expected || !digestFits(tag.algorithm, expected.length, tag.bits, true)) return null;
    const kind = tag.algorithm.family === 'blake3' ? tag.algorithm.tag : `${tag.algorithm.tag}-${tag.bits ?? expected.length * 8}`;
    return { kind, name: tag.algorithm.name };
  }
  const plain = readDigest(line, at, options.base64);
  const expected = plain && decodeDigest(plain.digestText, options.base64);
  if (!expected || expected.length > 64 || expected.length === 32) return null;
  if (options.algorithm.family !== 'blake3' && expected.length <= options.algorithm.maxBytes) return null;
  return { kind: `BLAKE2b-${expected.length * 8}`, name: 'blake2b' };
}

// A check list is read in blocks of this size.
const LIST_BLOCK_BYTES = 64 * 1024;

// A failed read of the list itself, told from the errors of the files it names.
class ListReadError extends Error {
  constructor(cause) {
    super(cause.message);
    this.cause = cause;
  }
}

// The lines of the list open on fd, as byte strings without their newline; the last one need
// not end with one.
function* listLines(fd) {
  const block = Buffer.allocUnsafe(LIST_BLOCK_BYTES);
  let partial = '';
  for (;;) {
    let count;
    try {
      count = readSome(fd, block);
    } catch (error) {
      throw new ListReadError(error);
    }
    if (count === 0) break;
    const text = block.toString('latin1', 0, count);
    let start = 0;
    for (let end = text.indexOf('\n'); end !== -1; end = text.indexOf('\n', start)) {
      yield partial === '' ? text.slice(start, end) : partial + text.slice(start, end);
      partial = '';
      start = end + 1;
    }
    if (start < text.length) partial += text.slice(start);
  }
  if (partial !== '') yield partial;
}

// The jobs of a list's lines, as hashJobs takes them: a properly formatted line's file to hash,
// or, for an improperly formatted line and one whose name is refused, a job with no path that
// keeps its place. Each carries { number, entry } (entry null for an improperly formatted line).
// state: { list, entries (properly formatted lines so far), hint (what the lines look like, while
// none was properly formatted) }.
function* checkJobs(fd, state, options, keyActive) {
  let number = 0;
  for (const raw of listLines(fd)) {
    number++;
    const entry = parseLine(raw, state.list, options, keyActive);
    if (entry === SKIP) continue;
    if (entry === null) {
      if (state.entries === 0 && state.hint === null) state.hint = lookalike(raw, options);
      yield { path: null, number, entry: null };
      continue;
    }
    state.entries++;
    const path = entry.refusal === null ? entry.name : null;
    yield { path, algorithm: entry.algorithm, bytes: entry.bytes, label: checkedName(entry.name), number, entry };
  }
}

// Opens a list: its descriptor, and whether this run must close it.
function openList(listFile, stdinTaken) {
  if (listFile === '-') {
    if (stdinTaken) throw Object.assign(new Error(stdinTaken), { reason: stdinTaken });
    return { fd: 0, owned: false };
  }
  return { fd: fs.openSync(fsPath(listFile), 'r'), owned: true };
}

const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;
const why = (error) => error.reason ?? reason(error);

// Checks the lines of one check list; true when it passes. io: { report (a line on standard
// output), complain (a message on standard error) }.
async function checkList(listFile, options, mode, stdinTaken, io) {
  const keyActive = mode.key !== null || mode.context !== null;
  const listShown = listFile === '-' ? 'standard input' : listFile;
  let opened;
  try {
    opened = openList(listFile, stdinTaken);
    if ((listFile === '-' ? standardInputStat() : fs.fstatSync(opened.fd)).isDirectory()) throw Object.assign(new Error('is a directory'), { code: 'EISDIR' });
  } catch (error) {
    if (opened?.owned) fs.closeSync(opened.fd);
    io.complain(`${quoteName(listShown)}: ${why(error)}`);
    return false;
  }

  const state = { list: { reversed: undefined, stdin: listFile === '-' }, entries: 0, hint: null };
  let misformatted = 0;
  let unreadable = 0;
  let mismatched = 0;
  let matched = false;
  try {
    for await (const result of hashJobs(checkJobs(opened.fd, state, options, keyActive), mode, stdinTaken, options.threads)) {
      const { number, entry } = result.job;
      if (entry === null) {
        misformatted++;
        if (options.warn) io.complain(`${quoteName(listShown)}: ${number}: improperly formatted ${options.algorithm.tag} checksum line`);
        continue;
      }
      const shown = checkedName(entry.name);
      if (entry.refusal === LOSSY_NAME) {
        // In b3sum's words; the name is not shown, as it is not the file's.
        unreadable++;
        io.complain('Unicode replacement character in path');
        continue;
      }
      const error = entry.refusal === NUL_NAME ? Object.assign(new Error('file name contains a NUL byte'), { reason: 'File name contains a NUL byte' }) : result.error;
      if (error) {
        if (options.ignoreMissing && error.code === 'ENOENT') continue;
        unreadable++;
        io.complain(`${quoteName(entry.name)}: ${why(error)}`);
        if (!options.status) io.report(`${shown}: FAILED open or read`);
        continue;
      }
      const ok = result.digest.equals(entry.expected);
      if (ok) matched = true;
      else mismatched++;
      if (!options.status && (!ok || !options.quiet)) io.report(`${shown}: ${ok ? 'OK' : 'FAILED'}`);
    }
  } catch (error) {
    if (!(error instanceof ListReadError)) throw error;
    io.complain(`${quoteName(listShown)}: ${why(error.cause)}`);
    return false;
  } finally {
    if (opened.owned) fs.closeSync(opened.fd);
  }

  if (state.entries === 0) {
    const { hint } = state;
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

'use strict';
// File names in checksum lines and in messages. Names are byte strings here: one character per
// byte (latin1), so a name that is not UTF-8 reaches fs and the output as the bytes it was.
//
// A checksum line whose name holds a backslash or a newline starts with "\" and carries the name
// escaped: "\\" for a backslash, "\n" for a newline. coreutils b2sum (9.x) escapes a carriage
// return too ("\r"); b3sum leaves it as it is. Lines are written the way the tool of the
// algorithm's family writes them, and read in either form.

const latin1 = (text) => Buffer.from(text, 'latin1');

// A name as fs takes it: an ASCII name as it is (fs encodes strings as UTF-8, the same bytes), any
// other as its bytes.
const fsPath = (name) => (/[\x80-\xff]/.test(name) ? latin1(name) : name);

// The name as a line of the family shows it: BLAKE2 lines carry the bytes, as b2sum writes them;
// b3sum writes names through Rust's lossy UTF-8 conversion, each bad sequence one U+FFFD, and
// Node's decoder replaces exactly the same sequences.
function lineName(name, family) {
  if (family !== 'blake3' || !/[\x80-\xff]/.test(name)) return name;
  return Buffer.from(latin1(name).toString('utf8'), 'utf8').toString('latin1');
}

function escapeName(name, family) {
  const pattern = family === 'blake3' ? /[\\\n]/g : /[\\\n\r]/g;
  let escaped = false;
  const text = name.replace(pattern, (c) => {
    escaped = true;
    return c === '\\' ? '\\\\' : c === '\n' ? '\\n' : '\\r';
  });
  return { escaped, text };
}

// The name of an escaped line back; null for an unknown escape or a lone trailing backslash.
function unescapeName(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== '\\') {
      out += c;
      continue;
    }
    const next = text[++i];
    if (next === '\\') out += '\\';
    else if (next === 'n') out += '\n';
    else if (next === 'r') out += '\r';
    else return null;
  }
  return out;
}

// The name as a check result shows it ("<name>: OK"): as coreutils does, escaped with a leading
// "\" only when it holds a newline.
function checkedName(name) {
  if (!name.includes('\n')) return name;
  return '\\' + name.replace(/[\\\n\r]/g, (c) => (c === '\\' ? '\\\\' : c === '\n' ? '\\n' : '\\r'));
}

// Made on first use: a Unicode property class costs a millisecond to compile, and most runs never
// quote a name that is not ASCII.
let unprintable = null;

// The name split into what a UTF-8 terminal shows: { text, printable } per character, and each
// byte that is not part of a UTF-8 character on its own, not printable.
function* characters(name) {
  const bytes = latin1(name);
  for (let at = 0; at < bytes.length; ) {
    const first = bytes[at];
    const length = first < 0x80 ? 1 : first >= 0xc2 && first <= 0xdf ? 2 : first >= 0xe0 && first <= 0xef ? 3 : first >= 0xf0 && first <= 0xf4 ? 4 : 0;
    const piece = length === 0 ? null : bytes.subarray(at, at + length);
    const char = piece !== null && piece.length === length ? piece.toString('utf8') : null;
    // A bad sequence decodes to U+FFFD, which does not encode back to it.
    if (char === null || !Buffer.from(char, 'utf8').equals(piece)) {
      yield { text: name[at], printable: false };
      at += 1;
      continue;
    }
    // As glibc's C.UTF-8 iswprint: controls, line and paragraph separators and unassigned code
    // points are not printable.
    unprintable ??= new RegExp('[\\p{Cc}\\p{Zl}\\p{Zp}\\p{Cn}]', 'u');
    yield { text: name.slice(at, at + length), printable: !unprintable.test(char) };
    at += length;
  }
}

const ESCAPES = { '\x07': 'a', '\b': 'b', '\f': 'f', '\n': 'n', '\r': 'r', '\t': 't', '\v': 'v' };
const escapeByte = (c) => `\\${ESCAPES[c] ?? c.charCodeAt(0).toString(8).padStart(3, '0')}`;

// The name in an error message, quoted for a shell as coreutils quotes it in a UTF-8 locale:
// plain, 'in single quotes', "in double quotes" for a single quote alone, and what a terminal
// cannot show as $'\ooo' (with \n, \t and the like), between single-quoted runs.
function quoteName(name) {
  const chars = [...characters(name)];
  if (chars.every((c) => c.printable)) {
    if (name !== '' && /^[^~#]/.test(name) && /^[A-Za-z0-9_.\/@%+,\-\]{}~#\x80-\xff]*$/.test(name)) return name;
    if (!name.includes("'")) return `'${name}'`;
    if (!/["$`\\!]/.test(name)) return `"${name}"`;
    return `'${name.replace(/'/g, "'\\''")}'`;
  }
  // gnulib's shell-escape style: a $'...' run is closed with '' when plain text follows it.
  let out = "'";
  let inEscape = false;
  for (const { text, printable } of chars) {
    if (!printable) {
      if (!inEscape) out += "'$'";
      inEscape = true;
      for (const byte of text) out += escapeByte(byte);
    } else if (text === "'") {
      out += "'\\''";
      inEscape = false;
    } else {
      if (inEscape) out += "''";
      inEscape = false;
      out += text;
    }
  }
  return `${out}'`;
}

module.exports = { fsPath, lineName, escapeName, unescapeName, checkedName, quoteName, latin1 };

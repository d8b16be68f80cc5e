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
// "\" only when it holds a newline. A NUL byte, which no file name holds and coreutils never
// shows, is written "\0" in the same escaped form: nothing raw on standard output.
function checkedName(name) {
  if (!name.includes('\n') && !name.includes('\0')) return name;
  return '\\' + name.replace(/[\\\n\r\0]/g, (c) => (c === '\\' ? '\\\\' : c === '\n' ? '\\n' : c === '\r' ? '\\r' : '\\0'));
}

// Made on first use: a Unicode property class costs a millisecond to compile, and most runs never
// quote a name that is not ASCII.
let unprintable = null;

// The UTF-8 character that starts at byte `at` of `bytes`, as a terminal shows it: its length in
// bytes, times two, plus one if it is printable. A byte that starts no UTF-8 character is one byte
// on its own, not printable.
function characterAt(bytes, at) {
  const first = bytes[at];
  if (first < 0x80) return first >= 0x20 && first < 0x7f ? 3 : 2;
  const length = first >= 0xc2 && first <= 0xdf ? 2 : first >= 0xe0 && first <= 0xef ? 3 : first >= 0xf0 && first <= 0xf4 ? 4 : 0;
  if (length === 0 || at + length > bytes.length) return 2;
  const piece = bytes.subarray(at, at + length);
  const char = piece.toString('utf8');
  // A bad sequence decodes to U+FFFD, which does not encode back to it.
  if (!Buffer.from(char, 'utf8').equals(piece)) return 2;
  // As glibc's C.UTF-8 iswprint: controls, line and paragraph separators and unassigned code
  // points are not printable.
  unprintable ??= new RegExp('[\\p{Cc}\\p{Zl}\\p{Zp}\\p{Cn}]', 'u');
  return length * 2 + (unprintable.test(char) ? 0 : 1);
}

const ESCAPES = { '\x07': 'a', '\b': 'b', '\f': 'f', '\n': 'n', '\r': 'r', '\t': 't', '\v': 'v' };
// gnulib writes a NUL as \0 in a $'...' run, other bytes without a letter in octal.
const escapeByte = (c) => `\\${ESCAPES[c] ?? (c === '\0' ? '0' : c.charCodeAt(0).toString(8).padStart(3, '0'))}`;

// A name every character of which a terminal shows, quoted for a shell.
function quotePrintable(name) {
  if (name !== '' && /^[^~#]/.test(name) && /^[A-Za-z0-9_.\/@%+,\-\]{}~#\x80-\xff]*$/.test(name)) return name;
  if (!name.includes("'")) return `'${name}'`;
  if (!/["$`\\!]/.test(name)) return `"${name}"`;
  return `'${name.replace(/'/g, "'\\''")}'`;
}

// The name in an error message, quoted for a shell as coreutils quotes it in a UTF-8 locale:
// plain, 'in single quotes', "in double quotes" for a single quote alone, and what a terminal
// cannot show as $'\ooo' (with \n, \t and the like), between single-quoted runs. One pass over the
// name: a name of megabytes is quoted as fast as it is written.
function quoteName(name) {
  if (/^[\x20-\x7e]*$/.test(name)) return quotePrintable(name);
  const bytes = latin1(name);
  let printable = true;
  for (let at = 0; at < bytes.length && printable; ) {
    const char = characterAt(bytes, at);
    printable = (char & 1) === 1;
    at += char >> 1;
  }
  if (printable) return quotePrintable(name);
  // gnulib's shell-escape style: a $'...' run is closed with '' when plain text follows it.
  let out = "'";
  let inEscape = false;
  for (let at = 0; at < bytes.length; ) {
    const char = characterAt(bytes, at);
    const text = name.slice(at, at + (char >> 1));
    at += char >> 1;
    if ((char & 1) === 0) {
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

module.exports = { fsPath, lineName, escapeName, unescapeName, checkedName, quoteName, characterAt, latin1 };

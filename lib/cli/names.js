'use strict';
// File names in checksum lines and in messages.
//
// A checksum line whose name holds a backslash or a newline starts with "\" and carries the name
// escaped: "\\" for a backslash, "\n" for a newline. coreutils b2sum (9.x) escapes a carriage
// return too ("\r"); b3sum leaves it as it is. Lines are written the way the tool of the
// algorithm's family writes them, and read in either form.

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

const CONTROL_NAMES = { '\n': '\\n', '\t': '\\t', '\r': '\\r', '\x07': '\\a', '\b': '\\b', '\f': '\\f', '\v': '\\v', '\x1b': '\\e' };

// The name in an error message, quoted for a shell when it needs it, as coreutils quotes it:
// plain, 'in single quotes', or with control characters as $'\n'.
function quoteName(name) {
  if (/^[A-Za-z0-9_.\/@%+=:,-]+$/.test(name) && !name.startsWith('~')) return name;
  // eslint-disable-next-line no-control-regex
  const control = /[\x00-\x1f\x7f]/;
  if (!control.test(name)) {
    if (!name.includes("'")) return `'${name}'`;
    if (!/["$`\\!]/.test(name)) return `"${name}"`;
    return `'${name.replace(/'/g, "'\\''")}'`;
  }
  let out = '';
  let plain = '';
  const flush = () => {
    if (plain) out += `'${plain.replace(/'/g, "'\\''")}'`;
    plain = '';
  };
  for (const c of name) {
    if (control.test(c)) {
      flush();
      const code = c.charCodeAt(0);
      out += `$'${CONTROL_NAMES[c] ?? '\\' + code.toString(8).padStart(3, '0')}'`;
    } else {
      plain += c;
    }
  }
  flush();
  return out;
}

module.exports = { escapeName, unescapeName, checkedName, quoteName };

'use strict';
// What the smoke files report with: one line per check, "ok - WHAT" or "not ok - WHAT: WHY". A
// failed check sets a non-zero exit status but lets the process end by itself, so that a crash at
// exit still shows in the status.
function check(what, fn) {
  try {
    fn();
    console.log(`ok - ${what}`);
    return true;
  } catch (error) {
    const why = error instanceof Error ? error.message : String(error);
    console.log(`not ok - ${what}: ${why.split('\n').join('\n    ')}`);
    process.exitCode = 1;
    return false;
  }
}

module.exports = { check };

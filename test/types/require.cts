// The CommonJS entry, loaded with require: its value is the object of exports, with no default.
import blakekit = require('blakekit');

const digest: Buffer = blakekit.blake2sp('abc');
const hex: string = new blakekit.Blake2BpHasher().update(digest).digest();
void hex;

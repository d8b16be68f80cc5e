// The CommonJS entry's value is the object of exports itself: it has no default property.
import blakekit = require('blakekit');

// @ts-expect-error TS2339
blakekit.default.blake3('abc');

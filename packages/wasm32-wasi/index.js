'use strict';
// @blakekit/wasm32-wasi: blakekit's addon compiled to WebAssembly (blakekit.wasm, a WASI reactor
// that imports only Node-API), run through emnapi with the layer of layer.js, its one-shot
// functions taking small Uint8Arrays by a direct call into the module (direct.js). blakekit's
// loader uses it where no native addon loads; it is of no use on its own.
//
//   require('@blakekit/wasm32-wasi').load()   a new instance and its exports object
//
// Every load compiles and instantiates the module anew, synchronously, with a context of its own:
// as with a second load of a native addon, each load's exports are new objects with classes of
// their own, and nothing is kept here between loads.
const fs = require('node:fs');
const path = require('node:path');
// The minified build of emnapi's core: the same code, and a few milliseconds less to load.
const { instantiateNapiModuleSync } = require('@emnapi/core/dist/emnapi-core.cjs.min');
const { createContext } = require('@emnapi/runtime');
const { createLayer } = require('./layer.js');
const { addDirectPath } = require('./direct.js');

const moduleFile = path.join(__dirname, 'blakekit.wasm');

function load(file = moduleFile) {
  const context = createContext();
  const layer = createLayer(context);
  const compiled = new WebAssembly.Module(fs.readFileSync(file));
  let wasmInstance;
  const { napiModule } = instantiateNapiModuleSync(compiled, {
    context,
    overwriteImports: (importObject) => layer.wrapImports(importObject),
    // A reactor's static initialisers (which fill the table of exports) run in _initialize.
    beforeInit: ({ instance }) => {
      wasmInstance = instance;
      layer.bind(instance.exports);
      instance.exports._initialize();
    },
  });
  return addDirectPath(napiModule.exports, wasmInstance, layer);
}

module.exports = { load, moduleFile };

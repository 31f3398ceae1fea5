// Node 20's fetch cannot read the wasm file beside this script; without it
// the module reads the file from disk as on older Node.
if (typeof process === 'object' && typeof process.versions === 'object' && process.versions.node) {
  globalThis.fetch = undefined;
}

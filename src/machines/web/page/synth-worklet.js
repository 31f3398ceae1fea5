// The speaker's sound on the audio thread: the show's own synthesizer,
// compiled to wasm, renders the speaker changes that the page sends, each
// at the sample of its time on the audio clock, and tells the page how far
// it had rendered when they came.
'use strict';

// What synth.wasm imports. The core is built with C++ exceptions, so the
// module can catch and exit, but the synthesizer never throws and never
// exits: each of these is a fault, reported as one.
function fault(name) {
  return () => {
    throw new Error('synth.wasm: ' + name);
  };
}
const kImports = {
  env: {
    __cxa_find_matching_catch_2: fault('an exception caught'),
    __resumeException: fault('an exception passed on'),
    getTempRet0: () => 0,
  },
  wasi_snapshot_preview1: {proc_exit: fault('exit')},
};

class KeyshowSynth extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const module = new WebAssembly.Module(options.processorOptions.wasm);
    this.wasm = new WebAssembly.Instance(module, kImports).exports;
    if (this.wasm._initialize) this.wasm._initialize();
    this.wasm.synth_start(sampleRate);
    this.unitsPerSecond = this.wasm.synth_units_per_second();
    // The synthesizer's sample 0 is this frame of the audio clock; times
    // arrive in units since the clock's frame 0.
    this.base = Math.round(currentFrame * this.unitsPerSecond / sampleRate);
    // Of the changes since the last word to the page, the most (in frames)
    // the clock had rendered beyond where the page took it to be as one
    // came. Told every tenth of a second.
    this.beyond = -Infinity;
    this.tellAt = 0;
    // A cut (the page's 'cut') starts a new synthesizer at the next
    // block; the changes that come meanwhile wait for it.
    this.afterCut = null;
    this.submit(options.processorOptions.changes || []);
    this.port.onmessage = (event) => {
      if (event.data === 'cut') this.afterCut = [];
      else if (this.afterCut) this.afterCut.push(...event.data);
      else this.submit(event.data);
    };
  }

  // Changes [t, hz, how far (ms) beyond where the page took the clock to
  // render it was sent], or [t, hz].
  submit(changes) {
    for (const [t, hz, aheadMs] of changes) {
      this.wasm.synth_submit(Math.max(0, t - this.base), hz);
      if (aheadMs !== undefined) {
        const early = t * sampleRate / this.unitsPerSecond - currentFrame;
        this.beyond = Math.max(this.beyond, aheadMs * sampleRate / 1000 - early);
      }
    }
  }

  process(inputs, outputs) {
    if (this.afterCut) {
      this.wasm.synth_start(sampleRate);
      this.base = Math.round(currentFrame * this.unitsPerSecond / sampleRate);
      const changes = this.afterCut;
      this.afterCut = null;
      this.submit(changes);
    }
    const channels = outputs[0];
    const count = channels[0].length;
    const at = this.wasm.synth_render(count);
    const samples = new Float32Array(this.wasm.memory.buffer, at, count);
    for (const channel of channels) channel.set(samples);
    if (currentFrame >= this.tellAt && this.beyond !== -Infinity) {
      this.port.postMessage(this.beyond * 1000 / sampleRate);
      this.beyond = -Infinity;
      this.tellAt = currentFrame + sampleRate / 10;
    }
    return true;
  }
}

registerProcessor('keyshow-synth', KeyshowSynth);

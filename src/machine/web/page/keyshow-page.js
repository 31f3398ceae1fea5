// The page's side of the web machine: the start screen, the canvas, the
// keyboard and the pointer, the clocks, and the sound through an audio
// worklet. The show itself runs in keyshow.wasm and calls Module.page.
'use strict';

(function () {
  const kUnitsPerSecond = 1193182;
  const kInputBreak = 0x10000;
  const kHoldMs = 3000;
  // Speaker changes are scheduled this far ahead on the audio clock, so
  // that a page that ran a little late still sounds every change on time.
  const kLeadSeconds = 0.05;
  // The touch ending gesture: a finger held still on the top-left corner.
  const kCornerShare = 0.12;
  const kStillPixels = 12;

  const $ = (id) => document.getElementById(id);
  const startScreen = $('start');
  const statusLine = $('status');
  const soundLine = $('sound');
  const errorLine = $('error');
  const canvas = $('screen');
  const context2d = canvas.getContext('2d', {alpha: false});
  const image = context2d.createImageData(320, 200);
  const image32 = new Uint32Array(image.data.buffer);

  const params = new URLSearchParams(location.search);
  const tracing = params.has('trace');
  if (tracing) window.keyshowTrace = [];

  let state = 'loading';  // loading, ready, running, broken
  let runStart = 0;
  let hiddenSince = null;
  let hiddenTotal = 0;

  function fail(text) {
    errorLine.textContent = text;
    errorLine.hidden = false;
  }
  function say(text) {
    statusLine.textContent = text;
  }

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    state = 'broken';
    say('');
    fail('This browser cannot play the show: it has no WebAssembly. ' +
         'A current Chrome, Edge, Firefox or Safari plays it.');
    return;
  }

  // ---- Sound ----
  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  let audio = null;       // the AudioContext
  let synthNode = null;   // the worklet node, once it is ready
  let synthWasm = null;   // the synthesizer's wasm bytes
  let offsetUnits = null; // show time to audio time, in units
  let audioAllowed = false; // the browser has let the audio clock run once
  let pending = [];         // speaker changes made while the audio clock stood still

  function silent(why) {
    soundLine.textContent = 'The show will play without sound: ' + why + '.';
  }

  async function prepareAudio() {
    if (!AudioContextClass) {
      silent('this browser has no Web Audio');
      return;
    }
    try {
      audio = new AudioContextClass({latencyHint: 'interactive'});
      if (tracing) window.keyshowAudioContext = audio;
      audio.addEventListener('statechange', () => {
        if (audio.state !== 'running') return;
        audioAllowed = true;
        sendPending();
      });
      if (!audio.audioWorklet) throw new Error('no audio worklets here (the page needs https or localhost)');
      const [bytes] = await Promise.all([
        fetch('synth.wasm').then((r) => {
          if (!r.ok) throw new Error('synth.wasm: ' + r.status);
          return r.arrayBuffer();
        }),
        audio.audioWorklet.addModule('synth-worklet.js'),
      ]);
      synthWasm = bytes;
      synthNode = new AudioWorkletNode(audio, 'keyshow-synth',
                                       {numberOfInputs: 0, outputChannelCount: [1],
                                        processorOptions: {wasm: bytes}});
      synthNode.connect(audio.destination);
    } catch (error) {
      synthNode = null;
      silent('the sound could not start (' + error.message + ')');
    }
  }

  // A speaker change at show time t (units): to the worklet at the same
  // time plus a fixed offset, so that the lengths between changes stay
  // exact. When the page fell behind the audio clock the offset moves on.
  // After this long with the speaker off, the audio clock is stopped, so
  // that nothing runs while the show waits for a key.
  const kQuietMs = 2000;
  // Changes held while the clock stood still are sounded when it runs, as
  // long as they are no later than this; an older change only sets the
  // speaker's state at that point.
  const kLateUnits = Math.round(0.1 * kUnitsPerSecond);
  let quietTimer = null;
  let quiet = false;
  function speaker(t, hz) {
    if (!synthNode) return;
    if (quietTimer !== null) clearTimeout(quietTimer);
    quietTimer = null;
    if (hz === 0) {
      quietTimer = setTimeout(() => {
        quietTimer = null;
        quiet = true;
        audio.suspend().catch(() => {});
      }, kQuietMs);
    } else if (quiet) {
      // Even while the clock still runs: its suspend may not have ended.
      // Once allowed, the clock starts after the picture of this key.
      quiet = false;
      if (audioAllowed) afterNextPaint(() => resumeAudio(true));
      else resumeAudio(true);
    }
    if (audio.state !== 'running') {
      if (pending.length >= 4096) pending.splice(0, 2048);  // only the latest matter
      pending.push([t, hz]);
      return;
    }
    sendPending();
    send(t, hz);
  }
  // Resumes the audio clock where the browser allows it: inside a gesture
  // until it has run once, at any time after. `always`: even if it runs.
  // A resume still under way is not asked again for a while (in WebKit
  // each call takes a while, and a refused one may never settle).
  let resumingSince = null;
  function resumeAudio(always = false) {
    if (!audio || (!always && audio.state === 'running')) return;
    if (!always && resumingSince !== null && performance.now() - resumingSince < 1000) return;
    if (!audioAllowed && !hasActivation()) return;
    resumingSince = performance.now();
    const settled = () => {
      resumingSince = null;
    };
    audio.resume().then(settled, settled);
  }
  // The audio clock runs (again): the held changes from where they still
  // matter, their times on the clock starting anew.
  function sendPending() {
    if (pending.length === 0 || !synthNode) return;
    const cutoff = Math.floor(nowMs() * kUnitsPerSecond / 1000) - kLateUnits;
    let from = 0;
    while (from + 1 < pending.length && pending[from + 1][0] <= cutoff) ++from;
    const changes = pending.slice(from);
    pending = [];
    if (changes[0][0] < cutoff) {
      if (changes[0][1] === 0) changes.shift();
      else changes[0] = [cutoff, changes[0][1]];
    }
    offsetUnits = null;
    for (const [t, hz] of changes) send(t, hz);
  }
  function send(t, hz) {
    const earliest = Math.round((audio.currentTime + kLeadSeconds / 2) * kUnitsPerSecond);
    if (offsetUnits === null || t + offsetUnits < earliest) {
      offsetUnits = Math.round((audio.currentTime + kLeadSeconds) * kUnitsPerSecond) - t;
    }
    synthNode.port.postMessage([[t + offsetUnits, hz]]);
  }

  // The same sound path rendered off line, for tests: speaker changes
  // [[t, hz], ...] in units from time 0, rendered for `seconds`.
  window.keyshowRenderOffline = async function (changes, seconds, rate) {
    const offline = new OfflineAudioContext(1, Math.round(seconds * rate), rate);
    await offline.audioWorklet.addModule('synth-worklet.js');
    const bytes = synthWasm || await (await fetch('synth.wasm')).arrayBuffer();
    const node = new AudioWorkletNode(offline, 'keyshow-synth',
                                      {numberOfInputs: 0, outputChannelCount: [1],
                                       processorOptions: {wasm: bytes, changes}});
    node.connect(offline.destination);
    const buffer = await offline.startRendering();
    return Array.from(buffer.getChannelData(0));
  };

  // ---- Time ----
  function nowMs() {
    const now = hiddenSince !== null ? hiddenSince : performance.now();
    return now - runStart - hiddenTotal;
  }
  function localHundredths() {
    const d = new Date();
    return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 100 +
           Math.floor(d.getMilliseconds() / 10);
  }

  // ---- Waiting: the show sleeps until its time, an input, or the page's return ----
  let waker = null;
  let wakeTimer = null;
  function wait(ms, wakeUp) {
    waker = wakeUp;
    if (ms >= 0) wakeTimer = setTimeout(wake, ms);
  }
  function wake() {
    if (wakeTimer !== null) {
      clearTimeout(wakeTimer);
      wakeTimer = null;
    }
    if (document.hidden && state === 'running') return;  // woken again on return
    const wakeUp = waker;
    waker = null;
    if (wakeUp) wakeUp();
  }

  // A hidden page pauses the show: its clock stands still and the sound
  // stops, and both go on where they were when the page comes back.
  document.addEventListener('visibilitychange', () => {
    if (state !== 'running') return;
    if (document.hidden) {
      hiddenSince = performance.now();
      cancelHolds();
      if (audio) audio.suspend().catch(() => {});
    } else if (hiddenSince !== null) {
      hiddenTotal += performance.now() - hiddenSince;
      hiddenSince = null;
      if (!quiet) resumeAudio();
      wake();
    }
  });

  // ---- Input ----
  const inputs = [];
  function push(input) {
    if (inputs.length < 64) inputs.push(input);
    wake();
  }
  function takeInput() {
    return inputs.length > 0 ? inputs.shift() : -1;
  }

  const kModifiers = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock',
                              'NumLock', 'ScrollLock', 'Fn', 'FnLock', 'Hyper', 'Super']);
  const kExtended = {
    F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41, F8: 0x42, F9: 0x43,
    F10: 0x44, F11: 0x85, F12: 0x86, Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, ArrowLeft: 0x4b,
    ArrowRight: 0x4d, End: 0x4f, ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
  };
  const kControlCharacters = {Enter: 13, Escape: 27, Backspace: 8, Tab: 9};

  // The key as the PC's buffer holds it: character << 8 | scan code.
  function keyCode(event) {
    if (event.key.length === 1) {
      let c = event.key.charCodeAt(0);
      if (event.ctrlKey && /[a-z]/i.test(event.key)) c = event.key.toUpperCase().charCodeAt(0) - 64;
      return (c < 256 ? c : 0x3f) << 8;
    }
    if (event.key in kControlCharacters) return kControlCharacters[event.key] << 8;
    return kExtended[event.key] || 0x3b;
  }
  function isBreak(event) {
    return (event.ctrlKey && (event.code === 'Pause' || event.key === 'Pause')) ||
           event.key === 'Cancel' || event.code === 'Cancel';
  }

  let holdQ = null;
  let holdCorner = null;
  function cancelHolds() {
    if (holdQ) clearTimeout(holdQ);
    if (holdCorner) clearTimeout(holdCorner.timer);
    holdQ = null;
    holdCorner = null;
  }

  window.addEventListener('keydown', (event) => {
    if (state === 'ready') {
      if (!kModifiers.has(event.key) && !event.repeat) {
        event.preventDefault();
        start();
      }
      return;
    }
    if (state !== 'running') return;
    event.preventDefault();
    if (event.repeat) return;  // a held key is one press
    if (isBreak(event)) {
      cancelHolds();
      push(kInputBreak);
      return;
    }
    if (kModifiers.has(event.key)) return;
    // Holding Ctrl+Shift+Q for three seconds, with no other key meanwhile,
    // ends the run as Ctrl+Break does.
    if (holdQ) clearTimeout(holdQ);
    holdQ = null;
    if (event.code === 'KeyQ' && event.ctrlKey && event.shiftKey && !event.altKey) {
      holdQ = setTimeout(() => {
        holdQ = null;
        push(kInputBreak);
      }, kHoldMs);
    }
    push(keyCode(event));
    claimActivation();
  }, true);

  window.addEventListener('keyup', (event) => {
    if (holdQ && (event.code === 'KeyQ' || event.key === 'Control' || event.key === 'Shift')) {
      clearTimeout(holdQ);
      holdQ = null;
    }
    if (state === 'running') event.preventDefault();
  }, true);

  function inCorner(event) {
    const reach = Math.max(48, Math.min(innerWidth, innerHeight) * kCornerShare);
    return event.clientX <= reach && event.clientY <= reach;
  }

  // A mouse button gives the page its user activation as it goes down, a
  // finger or a pen only as it lifts: the show starts there, so that its
  // sound and full screen are allowed. After the start a tap is a key as
  // it lands, and its lifting only asks again for what was refused.
  let armed = null;  // the touch or pen that landed on the start screen
  window.addEventListener('pointerdown', (event) => {
    if (state === 'ready') {
      // A link or the help's heading does what it says.
      if (event.target.closest && event.target.closest('a, summary')) return;
      event.preventDefault();
      if (event.pointerType === 'mouse') start();
      else armed = event.pointerId;
      return;
    }
    if (state !== 'running') return;
    event.preventDefault();
    push(0x20 << 8);  // a tap, a click or a pen touch is a key
    if (event.pointerType === 'mouse') claimActivation();
    if (holdCorner) clearTimeout(holdCorner.timer);
    holdCorner = null;
    if (event.isPrimary && inCorner(event)) {
      holdCorner = {
        id: event.pointerId, x: event.clientX, y: event.clientY,
        timer: setTimeout(() => {
          holdCorner = null;
          push(kInputBreak);
        }, kHoldMs),
      };
    }
  }, true);
  function endCornerHold(event) {
    if (holdCorner && event.pointerId === holdCorner.id) {
      clearTimeout(holdCorner.timer);
      holdCorner = null;
    }
  }
  window.addEventListener('pointerup', (event) => {
    endCornerHold(event);
    if (event.pointerType === 'mouse') return;
    if (state === 'ready' && event.pointerId === armed) {
      armed = null;
      event.preventDefault();
      start();
    } else if (state === 'running') {
      claimActivation();
    }
  }, true);
  window.addEventListener('pointercancel', (event) => {
    endCornerHold(event);
    if (event.pointerId === armed) armed = null;
  }, true);
  // Where a browser gives the activation only to these.
  for (const type of ['touchend', 'click']) {
    window.addEventListener(type, () => {
      if (state === 'running') claimActivation();
    }, true);
  }
  window.addEventListener('pointermove', (event) => {
    if (holdCorner && event.pointerId === holdCorner.id &&
        Math.hypot(event.clientX - holdCorner.x, event.clientY - holdCorner.y) > kStillPixels) {
      endCornerHold(event);
    }
  }, true);
  window.addEventListener('contextmenu', (event) => {
    if (state === 'running') event.preventDefault();
  });
  // A child's Ctrl+W or a stray swipe asks before the page goes away.
  window.addEventListener('beforeunload', (event) => {
    if (state === 'running') {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  // ---- Picture ----
  let pixels = null;
  let rgb = null;
  let paintPending = false;
  function graphics(pixelView, rgbView) {
    pixels = pixelView;
    rgb = rgbView;
  }
  function pictureChanged() {
    if (!paintPending) {
      paintPending = true;
      requestAnimationFrame(paint);
    }
  }
  const colours = new Uint32Array(4);
  function toImage(pixelView, rgbView) {
    // RGB to the canvas's bytes R, G, B, A, as one little-endian word.
    for (let i = 0; i < 4; ++i) {
      const c = rgbView[i];
      colours[i] = 0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | (c >>> 16);
    }
    for (let i = 0; i < 64000; ++i) image32[i] = colours[pixelView[i] & 3];
    context2d.putImageData(image, 0, 0);
  }
  function paint() {
    paintPending = false;
    if (!pixels) return;
    toImage(pixels, rgb);
    const background = '#' + rgb[0].toString(16).padStart(6, '0');
    if (document.body.style.backgroundColor !== background) {
      document.body.style.backgroundColor = background;
      document.documentElement.style.backgroundColor = background;
    }
    if (window.keyshowPaints !== undefined) window.keyshowPaints.push(performance.now());
  }

  // ---- The run ----
  // Whether this event handler may start sound or full screen. A browser
  // without navigator.userActivation is simply asked.
  function hasActivation() {
    return !navigator.userActivation || navigator.userActivation.isActive;
  }
  // Full screen is asked for at the start; a request the browser refused
  // (or never answered) is asked again at the next gesture. Leaving full
  // screen is the user's choice and stays.
  let fullScreenWanted = false;
  let fullScreenAsking = false;
  const fullScreenElement = () => document.fullscreenElement || document.webkitFullscreenElement;
  function enterFullScreen() {
    const root = document.documentElement;
    const request = root.requestFullscreen || root.webkitRequestFullscreen;
    if (!request || document.fullscreenEnabled === false || fullScreenElement()) {
      fullScreenWanted = false;
      return;
    }
    fullScreenAsking = true;
    const answered = () => {
      fullScreenAsking = false;
      if (fullScreenElement()) fullScreenWanted = false;
    };
    try {
      Promise.resolve(request.call(root)).then(answered, answered);
    } catch (error) {
      answered();
    }
  }
  function onFullScreenChange() {
    if (!fullScreenElement()) return;
    fullScreenAsking = false;
    fullScreenWanted = false;
    // Keys such as Escape reach the show, where the browser allows it.
    if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock().catch(() => {});
  }
  document.addEventListener('fullscreenchange', onFullScreenChange);
  document.addEventListener('webkitfullscreenchange', onFullScreenChange);
  document.addEventListener('fullscreenerror', () => {
    fullScreenAsking = false;
  });
  function leaveFullScreen() {
    fullScreenWanted = false;
    if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
    if (!fullScreenElement()) return;
    const exit = document.exitFullscreen || document.webkitExitFullscreen;
    if (exit) Promise.resolve(exit.call(document)).catch(() => {});
  }
  // Runs fn once the next frame is on the screen (or soon, in a hidden
  // page, which has no frames): for work that must not hold up a picture.
  function afterNextPaint(fn) {
    let done = false;
    const once = () => {
      if (done) return;
      done = true;
      fn();
    };
    requestAnimationFrame(() => setTimeout(once, 0));
    setTimeout(once, 100);
  }
  // Within a gesture's activation: starts the sound and asks for full
  // screen, whatever the browser has not allowed yet. The sound first: a
  // full screen request may use the activation up.
  let claimAfterPaint = false;
  function claimActivation() {
    if (claimAfterPaint || state !== 'running' || !hasActivation()) return;
    if (!quiet && !document.hidden) resumeAudio();
    if (fullScreenWanted && !fullScreenAsking) enterFullScreen();
  }

  // Starts a run, inside the gesture's handler. The show runs at once, up
  // to its first wait, and its first picture is painted at the next frame;
  // the sound and full screen are claimed right after that frame, still
  // within the gesture's activation (starting the audio clock holds the
  // page up for 20-40 ms in WebKit, which would hold up the picture). The
  // show's first changes of the speaker sound when the clock runs.
  function start() {
    state = 'running';
    if (window.keyshowStarted !== undefined) window.keyshowStarted = performance.now();
    errorLine.hidden = true;
    inputs.length = 0;
    offsetUnits = null;
    pending = [];
    quiet = false;
    if (quietTimer !== null) clearTimeout(quietTimer);
    quietTimer = null;
    fullScreenWanted = true;
    hiddenTotal = 0;
    hiddenSince = null;
    runStart = performance.now();
    if (tracing) window.keyshowTrace.length = 0;
    startScreen.hidden = true;
    canvas.hidden = false;
    Module.ccall('keyshow_run', 'number', ['number'], [tracing ? 1 : 0], {async: true})
        .catch((error) => fatal(String(error && error.message || error)));
    claimAfterPaint = true;
    afterNextPaint(() => {
      claimAfterPaint = false;
      claimActivation();
    });
  }

  function endRun(code) {
    cancelHolds();
    state = 'ready';
    pixels = null;
    leaveFullScreen();
    canvas.hidden = true;
    document.body.style.backgroundColor = '';
    document.documentElement.style.backgroundColor = '';
    startScreen.hidden = false;
    say('Press any key or tap to start again');
  }

  function fatal(text) {
    if (state === 'running') endRun(1);
    state = 'ready';
    fail('The show stopped: ' + (text || 'an error in the program') + '.');
  }

  window.Module = {
    page: {
      nowMs, localHundredths, takeInput, wait, speaker, graphics, pictureChanged, endRun, fatal,
      msToClockStep: () => 10 - (Date.now() % 10),
      console: (text) => console.info('keyshow: ' + text),
      record: (line) => window.keyshowTrace.push(JSON.parse(line)),
    },
    onRuntimeInitialized() {
      // The show's code and the painting, run once on nothing, so that the
      // browser has compiled them before the first picture is due.
      Module.ccall('keyshow_warm_up', null, [], []);
      for (let i = 0; i < 3; ++i) toImage(new Uint8Array(64000), [0, 0, 0, 0]);
      state = 'ready';
      say('Press any key or tap to start');
    },
    onAbort(what) {
      state = 'broken';
      canvas.hidden = true;
      startScreen.hidden = false;
      say('');
      fail('The show stopped because of an error in the program (' + what + '). Reload the page to play again.');
    },
    print: (text) => console.info(text),
    printErr: (text) => console.warn(text),
  };

  prepareAudio();
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
  const script = document.createElement('script');
  script.src = 'keyshow.js';
  script.onerror = () => fail('The show could not be loaded. Check the connection and reload the page.');
  document.body.appendChild(script);
})();

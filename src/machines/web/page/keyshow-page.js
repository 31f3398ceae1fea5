// The page's side of the web machine: the start screen, the canvas, the
// keyboard and the pointer, the clocks, and the sound through an audio
// worklet. The show itself runs in keyshow.wasm and calls Module.page.
'use strict';

(function () {
  const kUnitsPerSecond = 1193182;
  // Speaker changes are scheduled this far ahead on the audio clock, so
  // that a page that ran a little late still sounds every change on time.
  const kLeadSeconds = 0.05;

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

  // ---- The show's files ----
  // Beside the page on its site, or, in the page that carries them
  // (keyshow.html, which plays from its own file), inside the page. The
  // site's page opened from a file cannot fetch them: it says what to open.
  const carried = window.keyshowFiles || null;
  if (location.protocol === 'file:' && !carried) {
    soundLine.hidden = true;
    say('This page plays only through a web server (scripts/web, or any static server of this ' +
        'folder). To play from a file, open keyshow.html, beside it.');
    return;
  }
  const bytesOf = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)).buffer;
  function synthBytes() {
    if (carried) return Promise.resolve(bytesOf(carried.synth));
    return fetch('synth.wasm').then((r) => {
      if (!r.ok) throw new Error('synth.wasm: ' + r.status);
      return r.arrayBuffer();
    });
  }
  let workletUrl = 'synth-worklet.js';
  // (A data address: a worklet from a file's blob address counts as another
  // site's, which chromium and WebKit refuse.)
  if (carried) workletUrl = 'data:text/javascript;base64,' + carried.worklet;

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
      const [bytes] = await Promise.all([synthBytes(), audio.audioWorklet.addModule(workletUrl)]);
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
  // Changes held while the clock stood still are sounded when it runs, as
  // long as they are no later than this; an older change only sets the
  // speaker's state at that point.
  const kLateUnits = Math.round(0.1 * kUnitsPerSecond);
  // The show says when the audio clock stops, so that nothing runs while
  // it waits for a key, and when it runs again (the rule is the show's own,
  // the same on every machine).
  let quiet = false;
  function soundQuiet(on) {
    if (!synthNode || quiet === Boolean(on)) return;
    quiet = Boolean(on);
    if (quiet) {
      audio.suspend().catch(() => {});
    } else {
      // Even while the clock still runs: its suspend may not have ended.
      // (Once the clock has run, its resume is quick in every engine.)
      resumeAudio(true);
    }
  }
  function speaker(t, hz) {
    if (!synthNode) return;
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
    await offline.audioWorklet.addModule(workletUrl);
    const bytes = synthWasm || await synthBytes();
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
      push(keyshowInput.focusRecord(false, nowMs()));
      if (audio) audio.suspend().catch(() => {});
    } else if (hiddenSince !== null) {
      hiddenTotal += performance.now() - hiddenSince;
      hiddenSince = null;
      push(keyshowInput.focusRecord(true, nowMs()));
      if (!quiet) resumeAudio();
      wake();
    }
  });

  // ---- Input ----
  // The page's events as records for the show's input rules (see
  // keyshow-input.js), kept until the show takes them.
  const inputs = [];
  function push(record) {
    if (inputs.length < 256) inputs.push(record);
    wake();
  }
  // Copies the next record into the wasm's view; false when there is none.
  function takeInput(view) {
    if (inputs.length === 0) return false;
    view.set(inputs.shift());
    return true;
  }
  function pushPointer(event) {
    const record = keyshowInput.pointerRecord(event, nowMs(), innerWidth, innerHeight);
    const last = inputs[inputs.length - 1];
    // Moves of one pointer in a row: only the latest matters.
    if (event.type === 'pointermove' && last && last[0] === record[0] && last[5] === record[5]) {
      inputs[inputs.length - 1] = record;
      return;
    }
    push(record);
  }

  const kModifiers = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock',
                              'NumLock', 'ScrollLock', 'Fn', 'FnLock', 'Hyper', 'Super']);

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
    push(keyshowInput.keyRecord(event, nowMs()));
    if (!event.repeat && !kModifiers.has(event.key)) claimActivation();
  }, true);

  window.addEventListener('keyup', (event) => {
    if (state !== 'running') return;
    event.preventDefault();
    push(keyshowInput.keyRecord(event, nowMs()));
  }, true);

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
    pushPointer(event);
    if (event.pointerType === 'mouse') claimActivation();
  }, true);
  window.addEventListener('pointerup', (event) => {
    if (state === 'running') pushPointer(event);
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
    if (state === 'running') pushPointer(event);
    if (event.pointerId === armed) armed = null;
  }, true);
  // Where a browser gives the activation only to these.
  for (const type of ['touchend', 'click']) {
    window.addEventListener(type, () => {
      if (state === 'running') claimActivation();
    }, true);
  }
  window.addEventListener('pointermove', (event) => {
    // Only a pointer that is down can spoil a hold.
    if (state === 'running' && (event.pointerType !== 'mouse' || event.buttons !== 0)) {
      pushPointer(event);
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
  // to its first wait, and its first picture is painted at the next frame.
  // The first time, the sound and full screen are claimed right after that
  // frame, still within the gesture's activation: the audio clock's first
  // start holds the page up for 20-40 ms in WebKit, which would hold up the
  // picture. Later runs claim them at once. The show's first changes of
  // the speaker sound when the clock runs.
  function start() {
    state = 'running';
    if (window.keyshowStarted !== undefined) window.keyshowStarted = performance.now();
    errorLine.hidden = true;
    inputs.length = 0;
    offsetUnits = null;
    pending = [];
    quiet = false;
    fullScreenWanted = true;
    hiddenTotal = 0;
    hiddenSince = null;
    runStart = performance.now();
    if (tracing) window.keyshowTrace.length = 0;
    startScreen.hidden = true;
    canvas.hidden = false;
    Module.ccall('keyshow_run', 'number', ['number'], [tracing ? 1 : 0], {async: true})
        .catch((error) => fatal(String(error && error.message || error)));
    if (audioAllowed || !audio) {
      claimActivation();
      return;
    }
    claimAfterPaint = true;
    afterNextPaint(() => {
      claimAfterPaint = false;
      claimActivation();
    });
  }

  function endRun(code) {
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
      nowMs, localHundredths, takeInput, wait, speaker, soundQuiet, graphics, pictureChanged, endRun,
      fatal, recordFields: keyshowInput.kRecordFields,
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
      afterFirstPicture();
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
  if (carried) Module.wasmBinary = bytesOf(carried.show);

  const audioPrepared = prepareAudio();
  // What the first picture does not need comes after it (or after 3 s on
  // the start screen), so that it never delays that picture: the web app
  // manifest, for adding the page to the home screen, and the service
  // worker, registered once the show and its sound have loaded so that its
  // install finds their files in the browser's cache instead of fetching
  // them a second time.
  function afterFirstPicture() {
    if (carried) return;  // the page that plays from its own file has neither
    const shown = new Promise((resolve) => {
      const later = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
      setTimeout(resolve, 3000);
      for (const type of ['keydown', 'pointerup']) window.addEventListener(type, later, {once: true, passive: true});
    });
    shown.then(() => {
      const link = document.createElement('link');
      link.rel = 'manifest';
      link.href = 'manifest.webmanifest';
      document.head.appendChild(link);
    });
    if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
    Promise.all([audioPrepared, shown])
        .then(() => navigator.serviceWorker.register('sw.js')).catch(() => {});
  }
  if (!carried) {  // else the show's script comes next in the page
    const script = document.createElement('script');
    script.src = 'keyshow.js';
    script.onerror = () => fail('The show could not be loaded. Check the connection and reload the page.');
    document.body.appendChild(script);
  }
})();

// The page's side of the web machine: the start screen, the canvas, the
// keyboard, the pointer and the touches, the clocks, and the sound through
// an audio worklet. The show itself runs in keyshow.wasm and calls
// Module.page. The page keeps its state in four objects: the run, the
// sound, full screen and the picture.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const startScreen = $('start');
  const statusLine = $('status');
  const soundLine = $('sound');
  const errorLine = $('error');
  const canvas = $('screen');

  const tracing = new URLSearchParams(location.search).has('trace');
  if (tracing) window.keyshowTrace = [];

  function fail(text) {
    errorLine.textContent = text;
    errorLine.hidden = false;
  }
  function say(text) {
    statusLine.textContent = text;
  }

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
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
  // (A data address: a worklet from a file's blob address counts as another
  // site's, which chromium and WebKit refuse.)
  const workletUrl = carried ? 'data:text/javascript;base64,' + carried.worklet : 'synth-worklet.js';

  // ---- The run ----
  // Where the page is, the show's clock, the input records the show has
  // not taken yet, and the show's sleep between its steps.
  class Run {
    constructor() {
      this.state = 'loading';    // loading, ready, running, broken
      this.unitsPerSecond = 0;   // the show's unit of time, as the wasm counts
      this.startedAt = 0;        // the page's clock (ms) as the run began
      this.hiddenSince = null;   // the page's clock as it was hidden, while it is
      this.hiddenFor = 0;        // how long the page was hidden in this run (ms)
      this.inputs = [];          // records for the show's input rules
      this.waker = null;         // resumes the sleeping show
      this.wakeTimer = null;
      // The sound and full screen of the run's first gesture wait for its
      // first picture.
      this.claimAfterPaint = false;
    }

    begin() {
      this.state = 'running';
      this.inputs.length = 0;
      this.hiddenFor = 0;
      this.hiddenSince = null;
      this.startedAt = performance.now();
    }

    // The show's clock: ms since the run began, standing still while the
    // page is hidden.
    nowMs() {
      const now = this.hiddenSince !== null ? this.hiddenSince : performance.now();
      return now - this.startedAt - this.hiddenFor;
    }
    // The page's clock (ms) at show time 0, as the hidden stretches so far
    // have moved it.
    pageMsAtZero() {
      return this.startedAt + this.hiddenFor;
    }

    // A hidden page pauses the show: its clock stands still, and it goes
    // on where it was when the page comes back.
    hide() {
      this.hiddenSince = performance.now();
      this.push(keyshowInput.focusRecord(false, this.nowMs()));
    }
    show() {
      this.hiddenFor += performance.now() - this.hiddenSince;
      this.hiddenSince = null;
      this.push(keyshowInput.focusRecord(true, this.nowMs()));
    }

    // A record for the show, which is woken to read it.
    push(record) {
      if (this.inputs.length < 256) this.inputs.push(record);
      this.wake();
    }
    // A pointer's record; of moves of one pointer in a row only the latest
    // matters.
    pushPointer(event) {
      const record = keyshowInput.pointerRecord(event, this.nowMs(), innerWidth, innerHeight);
      const last = this.inputs[this.inputs.length - 1];
      if (event.type === 'pointermove' && last && last[0] === record[0] && last[5] === record[5]) {
        this.inputs[this.inputs.length - 1] = record;
        return;
      }
      this.push(record);
    }
    // Copies the next record into the wasm's view; false when there is none.
    take(view) {
      if (this.inputs.length === 0) return false;
      view.set(this.inputs.shift());
      return true;
    }

    // The show sleeps until its time (ms, or -1 for none), an input, or
    // the page's return.
    sleep(ms, wakeUp) {
      this.waker = wakeUp;
      if (ms >= 0) this.wakeTimer = setTimeout(() => this.wake(), ms);
    }
    wake() {
      if (this.wakeTimer !== null) {
        clearTimeout(this.wakeTimer);
        this.wakeTimer = null;
      }
      if (document.hidden && this.state === 'running') return;  // woken again on return
      const wakeUp = this.waker;
      this.waker = null;
      if (wakeUp) wakeUp();
    }
  }
  const run = new Run();

  // ---- Sound ----
  // The show's speaker changes come with their time on the show's clock;
  // the worklet plays them at their time on the audio clock. Each change is
  // to be heard `delay` ms after its own moment on the page's clock, that
  // delay the same for every change: the most the engine's output has
  // lately taken from where the audio clock renders to the ear (by the
  // engine's output time stamp, or its output latency, where it gives
  // either), and the lead, what each change needs to reach the worklet
  // before its sample.
  //
  // A stretch of sound (until the speaker has been off for kStretchGapMs)
  // is placed on the audio clock with one offset, so that its lengths are
  // exact. Each stretch is placed afresh, so the delay never grows whatever
  // stopped the audio clock meanwhile, and a tone that sounds is never
  // stretched.
  const kStretchGapMs = 50;
  // Changes made while the audio clock stood still that are older than
  // this when it runs only set the speaker's state.
  const kHeldMs = 100;
  // The audio clock counts as stopped when its time has not moved for this
  // long in the state 'running' (as it starts, or when its output stalls).
  const kStallMs = 100;
  // How long the clock may run before its engine tells the output's part.
  const kToldMs = 40;
  // Firefox is not asked for the output's part: there each ask is a call
  // to the audio server made under the audio graph's lock, and on a busy
  // machine one that met the graph's own rendering never came back, which
  // froze the page and then the whole browser. Where the output's part is
  // not told, a change is placed at the lead beyond where the clock renders,
  // which the ear hears as the same delay.
  const kAsksOutput = !/ Firefox\//.test(navigator.userAgent);
  // The clock moves in bursts of rendering, and its readings lag where it
  // renders by up to one: where it renders is taken as the latest of its
  // readings, against the page's clock, over kReadingsMs. A change that
  // would sound more than kBurstMs beyond its lead, with the speaker off,
  // is placed afresh: the clock stood still meanwhile.
  const kReadingsMs = 60;
  const kBurstMs = 25;
  // How early a change must reach the worklet to sound on its own sample
  // (the synthesizer takes changes up half a millisecond ahead).
  const kSafetyMs = 1.5;
  // The lead is what the last kRecentMs showed: the most the page sent a
  // change after its moment, and the most the clock had rendered beyond
  // where the page took it to be as a change reached the worklet (the
  // worklet tells); and kSafetyMs and kLeadSpareMs more. The first
  // kSettleMs of a run, while the page starts up, say nothing of it; until
  // the worklet has told for kLearnMs, the lead is at least kFirstLeadMs.
  // The output's part of the delay is the most of the last kOutputsMs.
  // A change sent more than kPageStallMs late, or a clock that far beyond
  // the page's word, is the page stalled once (a busy machine, a garbage
  // collection), not its pace: a lead set by it would hold every sound
  // back that much for kRecentMs.
  const kLeadSpareMs = 5;
  const kRecentMs = 10000;
  const kOutputsMs = 60000;
  const kSettleMs = 500;
  const kFirstLeadMs = 25;
  const kLearnMs = 3000;
  const kMaxLeadMs = 250;
  const kPageStallMs = 100;
  // The rest of a tone cut by a hidden tab sounds on return if it is at
  // least this long.
  const kShortRestMs = 10;

  // The most of the values noted over the last `ms`, kept by tenths of a
  // second.
  class RecentMost {
    constructor(ms) {
      this.ms = ms;
      this.tenths = [];  // [tenth of a second of the page's clock, most]
    }
    note(value) {
      const tenth = this.forget();
      const tenths = this.tenths;
      const last = tenths[tenths.length - 1];
      if (last && last[0] === tenth) last[1] = Math.max(last[1], value);
      else tenths.push([tenth, value]);
    }
    forget() {
      const tenth = Math.floor(performance.now() / 100);
      while (this.tenths.length > 0 && (tenth - this.tenths[0][0]) * 100 > this.ms) this.tenths.shift();
      return tenth;
    }
    most(otherwise) {
      this.forget();
      let most = -Infinity;
      for (const [, value] of this.tenths) most = Math.max(most, value);
      return most === -Infinity ? otherwise : most;
    }
  }

  // The synthesizer in an audio worklet, on the audio thread: it takes the
  // changes, and tells how far the clock had rendered beyond where the page
  // took it to be.
  class WorkletOutput {
    constructor(audio, bytes, heard) {
      this.node = new AudioWorkletNode(audio, 'keyshow-synth',
                                       {numberOfInputs: 0, outputChannelCount: [1],
                                        processorOptions: {wasm: bytes}});
      this.node.port.onmessage = (event) => heard(event.data);
      this.node.connect(audio.destination);
    }
    // A change at `units` of the audio clock, `aheadMs` beyond where the
    // page takes the clock to render now.
    post(units, hz, aheadMs) {
      this.node.port.postMessage([[units, hz, aheadMs]]);
    }
    // Drops every change the worklet has not rendered yet, and the tone.
    cut() {
      this.node.port.postMessage('cut');
    }
  }

  class Sound {
    constructor() {
      this.context = null;   // the AudioContext
      this.node = null;      // the worklet (a WorkletOutput), once it is ready
      this.wasm = null;      // the synthesizer's wasm bytes
      this.allowed = false;  // the browser has let the audio clock run once
      this.quiet = false;    // the show has stopped the clock in a silence
      this.resumingSince = null;
      this.leadMs = kFirstLeadMs;
      this.lates = new RecentMost(kRecentMs);   // how late (ms) the page sent changes
      this.beyonds = new RecentMost(kRecentMs); // how far (ms) the clock was beyond the page's word
      this.outputs = new RecentMost(kOutputsMs); // the output's part (ms) of the delay
      this.readings = new RecentMost(kReadingsMs); // the clock's readings less the page's (s)
      this.delayMs = 0;      // the delay of the stretch placed last
      this.lastTime = -1;    // the clock's last reading
      this.movedAt = 0;      // the page's clock when the clock last moved
      this.moving = false;   // the clock has moved since it last stood still
      this.movingSince = 0;  // the page's clock when it did
      this.stopped = false;  // it has stood still since the last change was sent
      this.learnedFrom = null;  // the page's clock at the first word of the worklet
      this.held = [];        // changes made while the clock stood still
      this.heldTimer = null;
      this.offset = null;    // show units to audio units, for the stretch placed last
      this.lastTarget = 0;   // the audio time (units) of the change sent last
      this.sounding = false; // the last change sent turned the speaker on
      this.sent = [];        // changes sent that the clock may not have rendered: [t, hz, audio units]
      this.sentHz = 0;       // the speaker as the clock has rendered it, before those
      this.offAt = 0;        // the show time (units) of the last change that turned it off
    }

    silent(why) {
      soundLine.textContent = 'The show will play without sound: ' + why + '.';
    }

    async prepare() {
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      if (!AudioContextClass) {
        this.silent('this browser has no Web Audio');
        return;
      }
      try {
        // The smallest output buffers the engine offers: chromium's
        // 'interactive' output is some 10 ms later.
        const audio = new AudioContextClass({latencyHint: 0});
        this.context = audio;
        if (tracing) window.keyshowAudioContext = audio;
        audio.addEventListener('statechange', () => {
          if (audio.state !== 'running') return;
          this.allowed = true;
          this.pollHeld();
        });
        if (!audio.audioWorklet) throw new Error('no audio worklets here (the page needs https or localhost)');
        const [bytes] = await Promise.all([synthBytes(), audio.audioWorklet.addModule(workletUrl)]);
        this.wasm = bytes;
        this.node = new WorkletOutput(audio, bytes, (beyondMs) => this.heard(beyondMs));
      } catch (error) {
        this.node = null;
        this.silent('the sound could not start (' + error.message + ')');
      }
    }

    // A new run: nothing held, the speaker off, the next change placed afresh.
    begin() {
      this.held = [];
      this.sent = [];
      this.sentHz = 0;
      this.offset = null;
      this.sounding = false;
      this.quiet = false;
    }

    // The show says when the audio clock stops, so that nothing runs while
    // it waits for a key, and when it runs again (the rule is the show's
    // own, the same on every machine).
    setQuiet(on) {
      if (!this.node || this.quiet === on) return;
      this.quiet = on;
      if (on) {
        this.stopClock();
        this.context.suspend().catch(() => {});
      } else {
        // Even while the clock still runs: its suspend may not have ended.
        // (Once the clock has run, its resume is quick in every engine.)
        this.resume(true);
      }
    }
    // The page hidden: the clock stops with the show's; shown again, it
    // runs again unless the show had stopped it.
    pause() {
      if (!this.context) return;
      this.stopClock();
      this.context.suspend().catch(() => {});
      this.cut();
    }
    // The sound stops where the show's clock stood still, and goes on from
    // there when the page is back: the worklet drops what it has not
    // rendered (or it would sound, late, beside what is placed afresh
    // then), and the changes from the show's moment on, with the speaker as
    // it was then, are held until the clock runs again.
    cut() {
      if (!this.node) return;
      const at = Math.floor(run.nowMs() * run.unitsPerSecond / 1000);
      let hz = this.sentHz;
      const later = [];
      for (const [t, change] of this.sent) {
        if (t <= at) hz = change;
        else later.push([t, change]);
      }
      // The rest of a tone too short to be heard as one would be a click.
      const restEnd = later.length > 0 ? later[0][0] : Infinity;
      const rest = hz > 0 && (restEnd - at) * 1000 >= kShortRestMs * run.unitsPerSecond;
      this.held = [...(rest ? [[at, hz]] : []), ...later, ...this.held];
      this.sent = [];
      this.sentHz = 0;
      this.offset = null;
      this.sounding = false;
      this.node.cut();
    }
    unpause() {
      if (!this.quiet) this.resume();
    }

    // Resumes the audio clock where the browser allows it: inside a gesture
    // until it has run once, at any time after. `always`: even if it runs.
    // A resume still under way is not asked again for a while (in WebKit
    // each call takes a while, and a refused one may never settle).
    resume(always = false) {
      const audio = this.context;
      if (!audio || (!always && audio.state === 'running')) return;
      if (!always && this.resumingSince !== null && performance.now() - this.resumingSince < 1000) return;
      if (!this.allowed && !hasActivation()) return;
      this.resumingSince = performance.now();
      const settled = () => {
        this.resumingSince = null;
      };
      audio.resume().then(settled, settled);
      this.pollHeld();
    }

    // ---- The audio clock against the page's ----
    stopClock() {
      if (this.moving) this.stopped = true;
      this.moving = false;
      this.readings = new RecentMost(kReadingsMs);
      if (this.context) this.lastTime = this.context.currentTime;
    }
    // Reads the audio clock: where it renders now (s, by its latest
    // readings), the offset of that from the page's clock, and how long the
    // output takes from there to the ear (ms), where the engine tells: by
    // its output time stamp (on the page's clock, within the last second),
    // unless that stamp leaves out the output's latency, which is then
    // taken as it is told. Null while the clock stands still.
    readClock() {
      const audio = this.context;
      const now = performance.now();
      const time = audio.currentTime;
      if (audio.state !== 'running') {
        this.stopClock();
        return null;
      }
      if (time !== this.lastTime) {
        if (!this.moving) this.movingSince = now;
        this.lastTime = time;
        this.movedAt = now;
        this.moving = true;
      } else if (now - this.movedAt > kStallMs) {
        this.stopClock();
        return null;
      }
      if (!this.moving) return null;
      this.readings.note(time - now / 1000);
      const offset = this.readings.most(time - now / 1000);
      const latencyMs = kAsksOutput ? (audio.outputLatency || 0) * 1000 : 0;
      let outputMs = latencyMs > 0 ? latencyMs : null;
      const stamp = kAsksOutput && audio.getOutputTimestamp ? audio.getOutputTimestamp() : {};
      if (stamp.performanceTime > now - 1000 && stamp.performanceTime <= now + 1 &&
          stamp.contextTime > 0 && stamp.contextTime <= time) {
        const stampMs = (offset - (stamp.contextTime - stamp.performanceTime / 1000)) * 1000;
        if (stampMs >= latencyMs / 2) outputMs = stampMs;
      }
      if (outputMs !== null) {
        this.outputs.note(outputMs);
      } else if (this.outputs.most(null) !== null && now - this.movingSince < kToldMs) {
        // An engine that tells the output's part tells it again soon after
        // its clock runs again (chromium, some 10 ms on): until then the
        // clock counts as standing still.
        return null;
      }
      return {time: now / 1000 + offset, offset, outputMs};
    }

    // ---- The speaker ----
    speaker(t, hz) {
      if (!this.node) return;
      const clock = this.readClock();
      if (clock === null) {
        this.hold(t, hz);
        return;
      }
      if (this.held.length > 0) this.sendHeld(clock);
      this.send(t, hz, clock);
    }

    hold(t, hz) {
      if (this.held.length >= 4096) this.held.splice(0, 2048);  // only the latest matter
      this.held.push([t, hz]);
      this.pollHeld();
    }
    // While changes are held, the clock is looked at every few
    // milliseconds, so that they sound as soon as it runs.
    pollHeld() {
      if (this.heldTimer !== null || this.held.length === 0 || !this.context) return;
      this.heldTimer = setTimeout(() => {
        this.heldTimer = null;
        if (this.held.length === 0 || this.context.state !== 'running') return;
        const clock = this.readClock();
        if (clock === null) this.pollHeld();
        else this.sendHeld(clock);
      }, 4);
    }
    // The audio clock runs (again): the held changes from where they still
    // matter, in their own spacing.
    sendHeld(clock) {
      const held = this.held;
      this.held = [];
      const units = run.unitsPerSecond;
      const cutoff = Math.floor((run.nowMs() - kHeldMs) * units / 1000);
      let from = 0;
      while (from + 1 < held.length && held[from + 1][0] <= cutoff) ++from;
      const changes = held.slice(from);
      if (changes[0][0] < cutoff) {
        if (changes[0][1] === 0) changes.shift();
        else changes[0] = [cutoff, changes[0][1]];
      }
      for (const [t, hz] of changes) this.send(t, hz, clock, true);
    }

    // A change to the worklet; `held`: held while the clock stood still.
    send(t, hz, clock, held = false) {
      const units = run.unitsPerSecond;
      const earliest = Math.ceil((clock.time + kSafetyMs / 1000) * units);
      // The output's part now, as the engine tells; where it has not told
      // by now, the output holds nothing yet: what renders now is heard
      // next, and the output fills as the clock runs ahead of what is
      // heard. The delay is the most the output has taken lately, whatever
      // it takes now.
      const outputMs = clock.outputMs ?? 0;
      // Placed afresh: the first change, a stretch's first, and the first
      // since the clock stood still (it and the show's clock do not stop
      // and go on at quite the same moments).
      let afresh = this.offset === null || this.stopped ||
                   (hz > 0 && !this.sounding && (t - this.offAt) * 1000 >= kStretchGapMs * units);
      this.stopped = false;
      if (!afresh && !this.sounding) {
        // The speaker is off: nothing that sounds is moved by placing this
        // change afresh when it would come too late, or too far ahead of
        // the clock (which then stood still meanwhile).
        const target = t + this.offset;
        const farthest = (clock.time + (this.delayMs - outputMs + kSafetyMs + kBurstMs) / 1000) * units;
        afresh = target < earliest || target > farthest;
      }
      if (afresh) {
        this.delayMs = Math.max(this.outputs.most(0), outputMs) + this.leadMs;
        const heard = clock.offset - outputMs / 1000;
        this.offset = Math.round(((run.pageMsAtZero() + this.delayMs) / 1000 + heard) * units);
        // A stretch that comes too late for its lead is placed at the
        // earliest; none is placed before a change already sent.
        this.offset = Math.max(this.offset, earliest - t, this.lastTarget - t);
      }
      this.lastTarget = t + this.offset;
      this.node.post(t + this.offset, hz, ((t + this.offset) / units - clock.time) * 1000);
      const rendered = clock.time * units;
      while (this.sent.length > 0 && (this.sent[0][2] <= rendered || this.sent.length >= 4096)) {
        this.sentHz = this.sent.shift()[1];
      }
      this.sent.push([t, hz, t + this.offset]);
      const lateMs = run.nowMs() - t * 1000 / units;
      if (!held && run.nowMs() >= kSettleMs && lateMs <= kPageStallMs) this.lates.note(lateMs);
      if (hz > 0) {
        this.sounding = true;
      } else if (this.sounding) {
        this.sounding = false;
        this.offAt = t;
      }
    }

    // The worklet's word on the changes since its last: the most (ms) the
    // clock had rendered beyond where the page took it to be as one came.
    heard(beyondMs) {
      if (run.nowMs() < kSettleMs) return;
      if (beyondMs <= kPageStallMs) this.beyonds.note(Math.max(0, beyondMs));
      const now = performance.now();
      this.learnedFrom ??= now;
      const learned = this.lates.most(0) + this.beyonds.most(0) + kSafetyMs + kLeadSpareMs;
      this.leadMs = Math.min(kMaxLeadMs, now - this.learnedFrom < kLearnMs ? Math.max(kFirstLeadMs, learned) : learned);
    }
  }
  const sound = new Sound();

  // The same sound path rendered off line, for tests: speaker changes
  // [[t, hz], ...] in units from time 0, rendered for `seconds`.
  if (tracing) {
    window.keyshowRun = run;
    window.keyshowSound = sound;
    window.keyshowRenderOffline = async function (changes, seconds, rate) {
      const offline = new OfflineAudioContext(1, Math.round(seconds * rate), rate);
      await offline.audioWorklet.addModule(workletUrl);
      const bytes = sound.wasm || await synthBytes();
      const node = new AudioWorkletNode(offline, 'keyshow-synth',
                                        {numberOfInputs: 0, outputChannelCount: [1],
                                         processorOptions: {wasm: bytes, changes}});
      node.connect(offline.destination);
      const buffer = await offline.startRendering();
      return Array.from(buffer.getChannelData(0));
    };
  }

  function localHundredths() {
    const d = new Date();
    return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 100 +
           Math.floor(d.getMilliseconds() / 10);
  }

  document.addEventListener('visibilitychange', () => {
    if (run.state !== 'running') return;
    if (document.hidden) {
      run.hide();
      sound.pause();
    } else if (run.hiddenSince !== null) {
      run.show();
      sound.unpause();
      run.wake();
    }
  });

  // ---- Full screen ----
  // Asked for at the start; a request the browser refused (or never
  // answered) is asked again at the next gesture. Leaving full screen is
  // the user's choice and stays.
  class FullScreen {
    constructor() {
      this.wanted = false;
      this.asking = false;
      const changed = () => {
        if (!this.element()) return;
        this.asking = false;
        this.wanted = false;
        // Keys such as Escape reach the show, where the browser allows it.
        if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock().catch(() => {});
      };
      document.addEventListener('fullscreenchange', changed);
      document.addEventListener('webkitfullscreenchange', changed);
      document.addEventListener('fullscreenerror', () => {
        this.asking = false;
      });
    }
    element() {
      return document.fullscreenElement || document.webkitFullscreenElement;
    }
    enter() {
      const root = document.documentElement;
      const request = root.requestFullscreen || root.webkitRequestFullscreen;
      if (!request || document.fullscreenEnabled === false || this.element()) {
        this.wanted = false;
        return;
      }
      this.asking = true;
      const answered = () => {
        this.asking = false;
        if (this.element()) this.wanted = false;
      };
      try {
        Promise.resolve(request.call(root)).then(answered, answered);
      } catch (error) {
        answered();
      }
    }
    leave() {
      this.wanted = false;
      if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
      if (!this.element()) return;
      const exit = document.exitFullscreen || document.webkitExitFullscreen;
      if (exit) Promise.resolve(exit.call(document)).catch(() => {});
    }
  }
  const fullScreen = new FullScreen();

  // ---- The picture ----
  // The wasm's pixels (colour numbers) and its four colours, painted on the
  // canvas at most once an animation frame, only when they changed.
  class Picture {
    constructor() {
      this.context2d = canvas.getContext('2d', {alpha: false});
      this.image = this.context2d.createImageData(canvas.width, canvas.height);
      this.image32 = new Uint32Array(this.image.data.buffer);
      this.colours = new Uint32Array(4);
      this.pixels = null;
      this.rgb = null;
      this.paintPending = false;
    }
    show(pixels, rgb) {
      if (pixels.length !== this.image32.length) {
        throw new Error(`a picture of ${pixels.length} pixels on a canvas of ${this.image32.length}`);
      }
      this.pixels = pixels;
      this.rgb = rgb;
    }
    changed() {
      if (this.paintPending) return;
      this.paintPending = true;
      requestAnimationFrame(() => this.paint());
    }
    draw(pixels, rgb) {
      // RGB to the canvas's bytes R, G, B, A, as one little-endian word.
      const colours = this.colours;
      for (let i = 0; i < colours.length; ++i) {
        const c = rgb[i];
        colours[i] = 0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | (c >>> 16);
      }
      const image32 = this.image32;
      const mask = colours.length - 1;
      for (let i = 0; i < image32.length; ++i) image32[i] = colours[pixels[i] & mask];
      this.context2d.putImageData(this.image, 0, 0);
    }
    paint() {
      this.paintPending = false;
      if (!this.pixels) return;
      this.draw(this.pixels, this.rgb);
      const background = '#' + this.rgb[0].toString(16).padStart(6, '0');
      if (document.body.style.backgroundColor !== background) {
        document.body.style.backgroundColor = background;
        document.documentElement.style.backgroundColor = background;
      }
      if (window.keyshowPaints !== undefined) window.keyshowPaints.push(performance.now());
    }
    // The browser compiles the painting before the first picture is due.
    warmUp() {
      const blank = new Uint8Array(this.image32.length);
      for (let i = 0; i < 3; ++i) this.draw(blank, [0, 0, 0, 0]);
    }
    clear() {
      this.pixels = null;
      document.body.style.backgroundColor = '';
      document.documentElement.style.backgroundColor = '';
    }
  }
  const picture = new Picture();

  // ---- Input ----
  const kModifiers = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock',
                              'NumLock', 'ScrollLock', 'Fn', 'FnLock', 'Hyper', 'Super']);

  window.addEventListener('keydown', (event) => {
    if (run.state === 'ready') {
      if (!kModifiers.has(event.key) && !event.repeat) {
        event.preventDefault();
        start();
      }
      return;
    }
    if (run.state !== 'running') return;
    event.preventDefault();
    run.push(keyshowInput.keyRecord(event, run.nowMs()));
    if (!event.repeat && !kModifiers.has(event.key)) claimActivation();
  }, true);

  window.addEventListener('keyup', (event) => {
    if (run.state !== 'running') return;
    event.preventDefault();
    run.push(keyshowInput.keyRecord(event, run.nowMs()));
  }, true);

  // A mouse button gives the page its user activation as it goes down, a
  // finger or a pen only as it lifts: the show starts there, so that its
  // sound and full screen are allowed. After the start a tap is a key as
  // it lands, and its lifting only asks again for what was refused.
  // Where a browser sends no pointer events of a finger (WebKitGTK sends
  // touch events while it is down, and a mouse's pointer events only after
  // the lift), the touch events stand for them.
  const pointers = {
    armed: null,         // the touch or pen that landed on the start screen
    ofTouch: false,      // the browser sends pointer events of a touch
    primaryTouch: null,  // the first finger down of those now down, if any
    mouseAfter: 0,       // a mouse's events until then (page ms) follow a touch
  };
  const kTouchIds = 1 << 20;
  const kMouseAfterTouchMs = 1000;
  const afterTouch = (event) => event.pointerType === 'mouse' && performance.now() < pointers.mouseAfter;

  window.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'touch') pointers.ofTouch = true;
    if (run.state === 'ready') {
      // A link or the help's heading does what it says.
      if (event.target.closest && event.target.closest('a, summary')) return;
      event.preventDefault();
      if (event.pointerType === 'mouse') start();
      else pointers.armed = event.pointerId;
      return;
    }
    if (run.state !== 'running') return;
    event.preventDefault();
    if (event.pointerType === 'mouse') claimActivation();
    if (!afterTouch(event)) run.pushPointer(event);
  }, true);
  window.addEventListener('pointerup', (event) => {
    if (run.state === 'running' && !afterTouch(event)) run.pushPointer(event);
    if (event.pointerType === 'mouse') return;
    if (run.state === 'ready' && event.pointerId === pointers.armed) {
      pointers.armed = null;
      event.preventDefault();
      start();
    } else if (run.state === 'running') {
      claimActivation();
    }
  }, true);
  window.addEventListener('pointercancel', (event) => {
    if (run.state === 'running') run.pushPointer(event);
    if (event.pointerId === pointers.armed) pointers.armed = null;
  }, true);
  window.addEventListener('pointermove', (event) => {
    // Only a pointer that is down can spoil a hold.
    if (run.state !== 'running' || (event.pointerType === 'mouse' && event.buttons === 0)) return;
    if (!afterTouch(event)) run.pushPointer(event);
  }, true);

  // The touch events as a touch's pointer events, where the browser sends
  // none. While the show runs the page keeps the touches to itself, so that
  // the browser makes no mouse events, menu or gesture of them.
  const kTouchTypes = {touchstart: 'pointerdown', touchmove: 'pointermove', touchend: 'pointerup',
                       touchcancel: 'pointercancel'};
  for (const type of Object.keys(kTouchTypes)) {
    window.addEventListener(type, (event) => {
      if (run.state !== 'running' || pointers.ofTouch) return;
      if (event.cancelable) event.preventDefault();
      pointers.mouseAfter = performance.now() + kMouseAfterTouchMs;
      for (const touch of event.changedTouches) {
        if (type === 'touchstart' && event.touches.length === event.changedTouches.length &&
            touch === event.changedTouches[0]) {
          pointers.primaryTouch = touch.identifier;
        }
        const primary = touch.identifier === pointers.primaryTouch;
        if (primary && type !== 'touchstart' && type !== 'touchmove') pointers.primaryTouch = null;
        run.pushPointer({type: kTouchTypes[type], pointerType: 'touch', pointerId: kTouchIds + (touch.identifier & 0xffff),
                         isPrimary: primary, clientX: touch.clientX, clientY: touch.clientY});
      }
    }, {capture: true, passive: false});
  }
  // Where a browser gives the activation only to these.
  for (const type of ['touchend', 'click']) {
    window.addEventListener(type, () => {
      if (run.state === 'running') claimActivation();
    }, true);
  }
  window.addEventListener('contextmenu', (event) => {
    if (run.state === 'running') event.preventDefault();
  });
  // A child's Ctrl+W or a stray swipe asks before the page goes away.
  window.addEventListener('beforeunload', (event) => {
    if (run.state === 'running') {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  // ---- Starting and ending ----
  // Whether this event handler may start sound or full screen. A browser
  // without navigator.userActivation is simply asked.
  function hasActivation() {
    return !navigator.userActivation || navigator.userActivation.isActive;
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
  function claimActivation() {
    if (run.claimAfterPaint || run.state !== 'running' || !hasActivation()) return;
    if (!sound.quiet && !document.hidden) sound.resume();
    if (fullScreen.wanted && !fullScreen.asking) fullScreen.enter();
  }

  // Starts a run, inside the gesture's handler. The show runs at once, up
  // to its first wait, and its first picture is painted at the next frame.
  // The first time, the sound and full screen are claimed right after that
  // frame, still within the gesture's activation: the audio clock's first
  // start holds the page up for 20-40 ms in WebKit, which would hold up the
  // picture. Later runs claim them at once. The show's first changes of
  // the speaker sound when the clock runs.
  function start() {
    if (window.keyshowStarted !== undefined) window.keyshowStarted = performance.now();
    run.begin();
    sound.begin();
    errorLine.hidden = true;
    fullScreen.wanted = true;
    if (tracing) window.keyshowTrace.length = 0;
    startScreen.hidden = true;
    canvas.hidden = false;
    Module.ccall('keyshow_run', 'number', ['number'], [tracing ? 1 : 0], {async: true})
        .catch((error) => fatal(String(error && error.message || error)));
    if (sound.allowed || !sound.context) {
      claimActivation();
      return;
    }
    run.claimAfterPaint = true;
    afterNextPaint(() => {
      run.claimAfterPaint = false;
      claimActivation();
    });
  }

  function endRun() {
    run.state = 'ready';
    picture.clear();
    fullScreen.leave();
    canvas.hidden = true;
    startScreen.hidden = false;
    say('Press any key or tap to start again');
  }

  function fatal(text) {
    if (run.state === 'running') endRun();
    run.state = 'ready';
    fail('The show stopped: ' + (text || 'an error in the program') + '.');
  }

  window.Module = {
    page: {
      // The wasm's own measures: its time unit, and its picture.
      timeUnits: (unitsPerSecond) => {
        run.unitsPerSecond = unitsPerSecond;
      },
      graphics: (pixels, rgb) => picture.show(pixels, rgb),
      pictureChanged: () => picture.changed(),
      nowMs: () => run.nowMs(),
      localHundredths,
      msToClockStep: () => 10 - (Date.now() % 10),
      takeInput: (view) => run.take(view),
      wait: (ms, wakeUp) => run.sleep(ms, wakeUp),
      speaker: (t, hz) => sound.speaker(t, hz),
      soundQuiet: (on) => sound.setQuiet(on),
      endRun,
      fatal,
      recordFields: keyshowInput.kRecordFields,
      console: (text) => console.info('keyshow: ' + text),
      record: (line) => window.keyshowTrace.push(JSON.parse(line)),
    },
    onRuntimeInitialized() {
      // The show's code and the painting, run once on nothing, so that the
      // browser has compiled them before the first picture is due.
      Module.ccall('keyshow_warm_up', null, [], []);
      picture.warmUp();
      run.state = 'ready';
      say('Press any key or tap to start');
      afterFirstPicture();
    },
    onAbort(what) {
      run.state = 'broken';
      canvas.hidden = true;
      startScreen.hidden = false;
      say('');
      fail('The show stopped because of an error in the program (' + what + '). Reload the page to play again.');
    },
    print: (text) => console.info(text),
    printErr: (text) => console.warn(text),
  };
  if (carried) Module.wasmBinary = bytesOf(carried.show);

  const audioPrepared = sound.prepare();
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

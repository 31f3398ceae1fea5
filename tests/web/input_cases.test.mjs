// The table of input cases on the page: each step as the DOM events a page
// gets, through the page's own translation (page/keyshow-input.js) into the
// records the page's wasm reads, and those into the core's rules compiled
// to wasm with the same record reader (build/web/node/input_rules.wasm).
import assert from 'node:assert/strict';
import {existsSync, readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {join} from 'node:path';
import {test} from 'node:test';

import {root} from './harness.mjs';

const require = createRequire(import.meta.url);
const input = require(join(root, 'src', 'machines', 'web', 'page', 'keyshow-input.js'));
const wasmPath = join(root, 'build', 'web', 'node', 'input_rules.wasm');
const kWidth = 800;
const kHeight = 600;

function value(token) {
  return token.startsWith('U+') ? String.fromCodePoint(parseInt(token.slice(2), 16)) : token;
}

// The same reading as tests/input_cases.hpp.
function readTable(path) {
  const layouts = new Map([['us', new Map()]]);
  let layout = layouts.get('us');
  const cases = [];
  readFileSync(path, 'utf8').split('\n').forEach((text, index) => {
    const words = text.trim().split(/\s+/).filter((w) => w !== '');
    if (words.length === 0 || words[0].startsWith('#')) return;
    const [verb, ...args] = words;
    if (verb === 'case') {
      cases.push({name: text.trim().slice(5), steps: [], needs: []});
    } else if (verb === 'layout') {
      if (!layouts.has(args[0])) layouts.set(args[0], new Map());
      layout = layouts.get(args[0]);
    } else if (verb === 'key') {
      const plain = value(args[2]);
      layout.set(args[0], {code: args[0], plain, shifted: args[3] ? value(args[3]) : plain,
                           numLock: args[4] ? value(args[4]) : plain});
    } else if (verb === 'needs') {
      cases[cases.length - 1].needs.push(...args);
    } else {
      cases[cases.length - 1].steps.push({verb, args, line: index + 1});
    }
  });
  // The key at a place (its code) in a layout: the layout's own, or the US
  // layout's.
  const key = (name, code) => layouts.get(name).get(code) || layouts.get('us').get(code);
  return {layouts, key, cases};
}

// A DOM-like KeyboardEvent as a browser gives it on the key's layout.
function keyEvent(type, key, state, repeat) {
  const held = (...codes) => codes.some((code) => state.held.has(code));
  let value = state.num && key.numLock !== key.plain ? key.numLock
            : held('ShiftLeft', 'ShiftRight') ? key.shifted : key.plain;
  if (state.caps && /^[a-z]$/i.test(value)) {
    value = value === value.toLowerCase() ? value.toUpperCase() : value.toLowerCase();
  }
  const modifiers = {NumLock: state.num, CapsLock: state.caps, AltGraph: held('AltRight')};
  return {
    type, code: key.code, key: value, repeat,
    shiftKey: held('ShiftLeft', 'ShiftRight'), ctrlKey: held('ControlLeft', 'ControlRight'),
    altKey: held('AltLeft'), metaKey: held('MetaLeft'),
    getModifierState: (which) => Boolean(modifiers[which]),
  };
}

function pointerEvent(type, kind, id, primary, x, y) {
  return {type, pointerType: kind, pointerId: id, isPrimary: primary, clientX: x, clientY: y};
}

async function rules() {
  const {instance} = await WebAssembly.instantiate(readFileSync(wasmPath), {});
  const wasm = instance.exports;
  if (wasm._initialize) wasm._initialize();
  return wasm;
}

function run(table, c, wasm) {
  wasm.input_reset();
  const view = () => new Float64Array(wasm.memory.buffer, wasm.input_record(), input.kRecordFields);
  const feed = (record) => {
    view().set(record);
    wasm.input_feed();
  };
  const state = {held: new Set(), layout: 'us', caps: false, num: false, nowMs: 0};
  const pointers = new Map();
  let got = [];
  const take = () => {
    for (let key = wasm.input_take_key(); key >= 0; key = wasm.input_take_key()) {
      const hex = (n) => n.toString(16).toUpperCase().padStart(2, '0');
      got.push(hex(key >> 8) + '.' + hex(key & 0xff));
    }
    if (wasm.input_take_break()) got.push('break');
  };
  for (const {verb, args, line} of c.steps) {
    const key = () => table.key(state.layout, args[0]);
    switch (verb) {
      case 'keyboard':
        assert.ok(table.layouts.has(args[0]), `line ${line}: no layout '${args[0]}'`);
        state.layout = args[0];
        break;
      case 'down':
        state.held.add(args[0]);
        feed(input.keyRecord(keyEvent('keydown', key(), state, args[1] === 'repeat'), state.nowMs));
        break;
      case 'up':
        state.held.delete(args[0]);
        feed(input.keyRecord(keyEvent('keyup', key(), state, false), state.nowMs));
        break;
      case 'lock':
        state[args[0]] = args[1] === 'on';
        break;
      case 'focus':  // the page shown again; it cannot tell the keys down
        state.held = new Set(args);
        feed(input.focusRecord(true, state.nowMs));
        break;
      case 'blur':  // the page hidden
        feed(input.focusRecord(false, state.nowMs));
        break;
      case 'press': {
        const id = Number(args[1]);
        const primary = pointers.size === 0;
        pointers.set(id, args[0]);
        feed(input.pointerRecord(pointerEvent('pointerdown', args[0], id, primary, Number(args[2]),
                                              Number(args[3])), state.nowMs, kWidth, kHeight));
        break;
      }
      case 'move': {
        const id = Number(args[0]);
        feed(input.pointerRecord(pointerEvent('pointermove', pointers.get(id), id, true,
                                              Number(args[1]), Number(args[2])),
                                 state.nowMs, kWidth, kHeight));
        break;
      }
      case 'lift': {
        const id = Number(args[0]);
        feed(input.pointerRecord(pointerEvent('pointerup', pointers.get(id), id, true, 0, 0),
                                 state.nowMs, kWidth, kHeight));
        pointers.delete(id);
        break;
      }
      case 'wait':
        state.nowMs += Number(args[0]);
        wasm.input_check(state.nowMs);
        break;
      case 'expect': {
        const want = args.join(' ') === 'nothing' ? [] : args;
        assert.deepEqual(got, want, `${c.name}: line ${line}`);
        got = [];
        continue;
      }
      default:
        assert.fail(`line ${line}: no such step '${verb}'`);
    }
    take();
  }
  assert.deepEqual(got, [], `${c.name}: outputs no expect looked at`);
}

test('the table of input cases through the page\'s translation', async (t) => {
  assert.ok(existsSync(wasmPath), `${wasmPath} is built (scripts/web --build-only)`);
  const table = readTable(join(root, 'tests', 'data', 'input_cases.txt'));
  assert.ok(table.cases.length > 20);
  const wasm = await rules();
  let ran = 0;
  for (const c of table.cases) {
    // A page is told no keys down at the focus.
    if (c.needs.includes('keys-down-at-focus')) continue;
    run(table, c, wasm);
    ++ran;
  }
  t.diagnostic(`${ran} of ${table.cases.length} cases; the rest need the keys down at the focus`);
});

test('Ctrl+Pause as the Break key\'s own value is Ctrl+Break, and Pause alone no key', async () => {
  const wasm = await rules();
  wasm.input_reset();
  const view = new Float64Array(wasm.memory.buffer, wasm.input_record(), input.kRecordFields);
  view.set(input.keyRecord({type: 'keydown', code: 'Pause', key: 'Pause'}, 0));
  wasm.input_feed();
  assert.equal(wasm.input_take_key(), -1);
  assert.equal(wasm.input_take_break(), 0);
  view.set(input.keyRecord({type: 'keydown', code: 'Pause', key: 'Cancel'}, 0));
  wasm.input_feed();
  assert.equal(wasm.input_take_break(), 1);
  // A key with no code, from a virtual keyboard, by its value.
  view.set(input.keyRecord({type: 'keydown', code: '', key: 'x'}, 0));
  wasm.input_feed();
  assert.equal(wasm.input_take_key(), 0x78 << 8);
});

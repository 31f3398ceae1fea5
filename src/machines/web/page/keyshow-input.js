// The page's input events as the show's input rules take them: each DOM
// key, pointer and visibility event becomes one record of numbers, laid out
// as src/machines/web/input_record.hpp says (the names here are its names).
// What counts as a key is decided in the wasm, never here. The site sends
// it at the head of keyshow-page.js; the tests load it under Node.
'use strict';

(function (root) {
  // The fields of a record, in order.
  const kKind = 0, kPlace = 1, kCharacter = 2, kFlags = 3, kPointer = 4, kPointerId = 5, kX = 6,
        kY = 7, kWidth = 8, kHeight = 9, kTimeMs = 10, kRecordFields = 11;
  const Kind = {keyDown: 1, keyUp: 2, focusGained: 3, focusLost: 4, pointerDown: 5,
                pointerMove: 6, pointerUp: 7};
  const Flag = {shift: 1, ctrl: 2, alt: 4, numLock: 8, repeat: 16, primary: 32};
  const kPointerKinds = {mouse: 0, touch: 1, pen: 2};

  // KeyboardEvent.code to the key's place, its USB HID usage.
  const kPlaces = {
    Enter: 40, Escape: 41, Backspace: 42, Tab: 43, Space: 44, Minus: 45, Equal: 46,
    BracketLeft: 47, BracketRight: 48, Backslash: 49, IntlHash: 50, Semicolon: 51, Quote: 52,
    Backquote: 53, Comma: 54, Period: 55, Slash: 56, CapsLock: 57, PrintScreen: 70,
    ScrollLock: 71, Pause: 72, Insert: 73, Home: 74, PageUp: 75, Delete: 76, End: 77,
    PageDown: 78, ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81, ArrowUp: 82, NumLock: 83,
    NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
    Numpad0: 98, NumpadDecimal: 99, IntlBackslash: 100, ContextMenu: 101, Power: 102,
    NumpadEqual: 103, AudioVolumeMute: 127, AudioVolumeUp: 128, AudioVolumeDown: 129,
    NumpadComma: 133, IntlRo: 135, KanaMode: 136, IntlYen: 137, Convert: 138, NonConvert: 139,
    Lang1: 144, Lang2: 145, ControlLeft: 224, ShiftLeft: 225, AltLeft: 226, MetaLeft: 227,
    OSLeft: 227, ControlRight: 228, ShiftRight: 229, AltRight: 230, MetaRight: 231, OSRight: 231,
  };
  for (let i = 0; i < 26; ++i) kPlaces['Key' + String.fromCharCode(65 + i)] = 4 + i;
  for (let i = 1; i <= 9; ++i) {
    kPlaces['Digit' + i] = 29 + i;
    kPlaces['Numpad' + i] = 88 + i;
  }
  kPlaces.Digit0 = 39;
  for (let i = 1; i <= 12; ++i) kPlaces['F' + i] = 57 + i;
  for (let i = 13; i <= 24; ++i) kPlaces['F' + i] = 91 + i;
  // Where a keyboard gives no code (some virtual keyboards): the place by
  // the key's value, for the keys that type no character.
  const kPlacesByKey = {
    Shift: 225, Control: 224, Alt: 226, AltGraph: 230, Meta: 227, OS: 227, Super: 227,
    Hyper: 227,
  };
  function placeOf(event) {
    if (event.code && event.code in kPlaces) return kPlaces[event.code];
    if (event.key in kPlacesByKey) return kPlacesByKey[event.key];
    if (event.key in kPlaces && !/^(Key|Digit|Numpad)/.test(event.key)) return kPlaces[event.key];
    return 0;
  }
  function modifierState(event, which) {
    return typeof event.getModifierState === 'function' && event.getModifierState(which);
  }

  function stamp(record, kind, timeMs) {
    record.fill(0);
    record[kKind] = kind;
    record[kTimeMs] = timeMs;
    return record;
  }

  // A keydown or keyup; timeMs on the show's clock.
  function keyRecord(event, timeMs, record = new Float64Array(kRecordFields)) {
    stamp(record, event.type === 'keyup' ? Kind.keyUp : Kind.keyDown, timeMs);
    record[kPlace] = placeOf(event);
    const characters = [...(event.key || '')];
    if (characters.length === 1) record[kCharacter] = characters[0].codePointAt(0);
    // Ctrl+Pause comes as the Break key's own value: Ctrl was down.
    const ctrl = event.ctrlKey || event.key === 'Cancel';
    record[kFlags] = (event.shiftKey ? Flag.shift : 0) | (ctrl ? Flag.ctrl : 0) |
                     (event.altKey || modifierState(event, 'AltGraph') ? Flag.alt : 0) |
                     (modifierState(event, 'NumLock') ? Flag.numLock : 0) |
                     (event.repeat ? Flag.repeat : 0);
    return record;
  }

  // A pointerdown, pointermove, pointerup or pointercancel in a page of
  // width x height.
  function pointerRecord(event, timeMs, width, height, record = new Float64Array(kRecordFields)) {
    const kinds = {pointerdown: Kind.pointerDown, pointermove: Kind.pointerMove};
    stamp(record, kinds[event.type] || Kind.pointerUp, timeMs);
    record[kPointer] = kPointerKinds[event.pointerType] || 0;
    record[kPointerId] = event.pointerId;
    record[kFlags] = event.isPrimary ? Flag.primary : 0;
    record[kX] = event.clientX;
    record[kY] = event.clientY;
    record[kWidth] = width;
    record[kHeight] = height;
    return record;
  }

  // The page shown again (it may have missed key releases: none are held)
  // or hidden.
  function focusRecord(gained, timeMs, record = new Float64Array(kRecordFields)) {
    return stamp(record, gained ? Kind.focusGained : Kind.focusLost, timeMs);
  }

  const api = {kRecordFields, keyRecord, pointerRecord, focusRecord};
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.keyshowInput = api;
})(typeof self !== 'undefined' ? self : this);

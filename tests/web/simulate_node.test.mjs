// `keyshow simulate` built for Node draws, times and sounds exactly as the
// native program: the same options give the same trace, line for line.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {existsSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';

import {root} from './harness.mjs';

const native = process.env.KEYSHOW_NATIVE || join(root, 'build', 'debug', 'keyshow');
const node = join(root, 'build', 'web', 'node', 'keyshow.js');

function run(command, args) {
  const result = spawnSync(command, args, {encoding: 'utf8', maxBuffer: 64 << 20});
  return {status: result.status, stdout: result.stdout, stderr: result.stderr};
}

test('the Node build and the native program write the same trace', () => {
  assert.ok(existsSync(native), `${native} is built`);
  assert.ok(existsSync(node), `${node} is built`);
  const cases = [
    ['--rounds', '6'],
    ['--start', '23:59:59.90', '--rounds', '10', '--key-delay', '0.25'],
    ['--start', '07:30:15.25', '--key-at', '0.1,0.2,0.3,2.5,2.5', '--key-delay', '0.4', '--rounds', '14'],
    ['--start', '00:00:00', '--break-at', '9.5', '--key-delay', '2'],
    ['--start', '18:45:00.07', '--rounds', '40', '--key-delay', '0'],
  ];
  for (const options of cases) {
    const args = ['simulate', ...options, '--trace', '-'];
    const want = run(native, args);
    const got = run(process.execPath, [node, ...args]);
    assert.equal(want.status, 0, want.stderr);
    assert.equal(got.status, want.status, got.stderr);
    const wantLines = want.stdout.split('\n');
    const gotLines = got.stdout.split('\n');
    assert.ok(wantLines.length > 20, options.join(' '));
    for (let i = 0; i < Math.max(wantLines.length, gotLines.length); ++i) {
      assert.equal(gotLines[i], wantLines[i], `${options.join(' ')}: line ${i + 1}`);
    }
    assert.equal(got.stderr, want.stderr, 'the same ending texts');
  }
});

test('the Node build says in one line that it writes no frames or WAV files', () => {
  for (const option of [['--frames', 'frames-not-written'], ['--wav', 'not-written.wav']]) {
    const got = run(process.execPath, [node, 'simulate', ...option]);
    assert.equal(got.status, 2);
    assert.match(got.stderr, /^keyshow: cannot write .*: the Node build writes no frames or WAV files; .*\n$/);
    assert.equal(got.stdout, '');
    assert.ok(!existsSync(option[1]));
  }
});

test('the Node build words its errors as the native program does', () => {
  const cases = [
    ['--trace', 'x'.repeat(300)],  // a name too long for the file system
    ['--trace', 'missing-folder/trace.jsonl'],
    ['--trace', '--wav'],
  ];
  for (const options of cases) {
    const args = ['simulate', '--rounds', '1', ...options];
    const want = run(native, args);
    const got = run(process.execPath, [node, ...args]);
    assert.equal(want.status, 2, want.stderr);
    assert.equal(got.status, want.status, got.stderr);
    assert.equal(got.stderr, want.stderr);
  }
});

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startHarness } from './harness/browser.mjs';
import { change, makeInfo, openSettings } from './settings-view.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const BULLETS = '•'.repeat(12);
const CONNECTED = "Connected: Orvane hears your usage from Claude Code's status line.";
const notConnected = (yours) =>
  `Connecting sets Claude Code's status line to "glorn claude-statusline". Yours (${yours}) keeps running as before. Backed up first; Disconnect puts it back.`;

// Replaces the web view's clipboard with a recorder, or with one that fails the way a page
// without clipboard access does.
function fakeClipboard(mode) {
  window.__copied = [];
  const clipboard =
    mode === 'missing'
      ? undefined
      : {
          writeText(text) {
            if (mode === 'throws') throw new DOMException('Write permission denied.', 'NotAllowedError');
            if (mode === 'rejects') return Promise.reject(new DOMException('Document is not focused.', 'NotAllowedError'));
            window.__copied.push(text);
            return Promise.resolve();
          },
        };
  Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => clipboard, configurable: true });
}

const claudeDetail = (v) => v.row('Claude Code').locator('.k > span').textContent();

describe('Moments tab', () => {
  test('a switch per group, on unless muted, each sending its group', async () => {
    const v = await openSettings(harness, { hash: '#moments', info: makeInfo({ settings: { moments_off: ['battery', 'hooks'] } }) });
    const groups = [
      ['Charging', 'charging', true],
      ['Low battery', 'battery', false],
      ['Downloads', 'downloads', true],
      ['Timers', 'timers', true],
      ['Hooks', 'hooks', false],
      ['Claude usage', 'claude', true],
    ];
    const switches = v.page.locator('.group').first().getByRole('switch');
    assert.deepEqual(
      await switches.evaluateAll((els) => els.map((e) => [e.getAttribute('aria-label'), e.getAttribute('aria-checked')])),
      groups.map(([title, , on]) => [title, String(on)]),
    );
    for (const [title] of groups) await v.page.getByRole('switch', { name: title, exact: true }).click();
    assert.deepEqual(
      await v.sent(),
      groups.map(([, moment, on]) => change({ kind: 'moment', moment, on: !on })),
    );
    await v.close();
  });

  test('a pomodoro field sends all three lengths, the edited one as typed', async () => {
    const cases = [
      // [stored pomodoro, field label, typed text, change sent]
      [{ focus_min: 25, short_break_min: 5, long_break_min: 15 }, 'Focus', '', { focus_min: 0, short_break_min: 5, long_break_min: 15 }],
      [{ focus_min: 25, short_break_min: 5, long_break_min: 15 }, 'Break', '7', { focus_min: 25, short_break_min: 7, long_break_min: 15 }],
      [{ focus_min: 30, short_break_min: 5, long_break_min: 20 }, 'Long', '2.5', { focus_min: 30, short_break_min: 5, long_break_min: 2.5 }],
      // The setting's own key order is kept.
      [{ long_break_min: 15, focus_min: 25, short_break_min: 5 }, 'Focus', '45', { long_break_min: 15, focus_min: 45, short_break_min: 5 }],
    ];
    const v = await openSettings(harness, { reusable: true });
    for (const [pomodoro, label, text, sent] of cases) {
      await v.load({ hash: '#moments', info: makeInfo({ settings: { pomodoro } }) });
      const field = v.page.getByLabel(label, { exact: true });
      await field.fill(text);
      await field.blur();
      assert.deepEqual(await v.sent(), [change({ kind: 'pomodoro', ...sent })], `${label} "${text}"`);
    }
    await v.close();
  });

  test('the pomodoro fields show the stored lengths with their bounds, and return to them on the next event', async () => {
    const v = await openSettings(harness, { hash: '#moments' });
    const fields = v.page.locator('label.row');
    assert.deepEqual(
      await fields.evaluateAll((els) =>
        els.map((l) => {
          const i = l.querySelector('input');
          return [l.firstChild.textContent, i.type, i.min, i.max, i.value];
        }),
      ),
      [
        ['Focus ', 'number', '5', '90', '25'],
        ['Break ', 'number', '1', '60', '5'],
        ['Long ', 'number', '1', '60', '15'],
      ],
    );
    // A refused length changes nothing; the next event redraws the stored value.
    await v.page.getByLabel('Focus', { exact: true }).fill('2.5');
    await v.page.getByLabel('Focus', { exact: true }).blur();
    await v.emit('settings', makeInfo({ settings: { volume: 40 } }).settings);
    assert.equal(await v.page.getByLabel('Focus', { exact: true }).inputValue(), '25');
    await v.close();
  });

  test('the Claude Code row shows the connection and the status line in use', async () => {
    const cases = [
      [{ claude_connected: true, claude_status_line: 'glorn claude-statusline' }, CONNECTED, 'Disconnect', 'btn'],
      [{ claude_connected: false, claude_status_line: 'bash ~/.claude/my-status.sh' }, notConnected('bash ~/.claude/my-status.sh'), 'Connect', 'btn acc'],
      [{ claude_connected: false, claude_status_line: null }, notConnected('none'), 'Connect', 'btn acc'],
    ];
    const v = await openSettings(harness, { reusable: true });
    for (const [fields, detail, label, cls] of cases) {
      await v.load({ hash: '#moments', info: makeInfo(fields) });
      assert.equal(await claudeDetail(v), detail);
      const button = v.row('Claude Code').getByRole('button');
      assert.deepEqual([await button.textContent(), await button.getAttribute('class')], [label, cls]);
    }
    await v.close();
  });

  test('Connect, then settings_info again: the row turns to Disconnect', async () => {
    const v = await openSettings(harness, { hash: '#moments' });
    await v.answer('settings_info', {
      value: makeInfo({ claude_connected: true, claude_status_line: 'glorn claude-statusline' }),
    });
    await v.page.getByRole('button', { name: 'Connect' }).click();
    await v.page.getByRole('button', { name: 'Disconnect' }).waitFor();
    assert.equal(await claudeDetail(v), CONNECTED);
    assert.deepEqual((await v.commands()).slice(-2), ['claude_connect', 'settings_info']);
    assert.equal(await v.page.locator('.err').count(), 0);
    await v.close();
  });

  test('a failed action shows its message below the group until the next action', async () => {
    const v = await openSettings(harness, {
      hash: '#moments',
      answers: { claude_connect: { error: 'Claude Code is already connected to Orvane' } },
    });
    await v.page.getByRole('button', { name: 'Connect' }).click();
    const err = v.page.locator('main.content > p.note.err');
    await err.waitFor();
    assert.equal(await err.textContent(), 'Claude Code is already connected to Orvane');
    assert.equal(await err.evaluate((p) => p.previousElementSibling.textContent.includes('Claude Code')), true);
    assert.equal(await v.page.getByRole('button', { name: 'Connect' }).count(), 1);

    // The message stays across tabs, and goes when the next action begins.
    await v.page.getByRole('button', { name: 'Hooks', exact: true }).click();
    await v.page.getByRole('button', { name: 'Moments', exact: true }).click();
    assert.equal(await err.count(), 1);
    await v.page.evaluate(() => window.__fake.hold('claude_connect'));
    await v.page.getByRole('button', { name: 'Connect' }).click();
    assert.equal(await err.count(), 0);

    // Success whose follow-up settings_info fails: that failure is the message, the row stays.
    await v.answer('settings_info', { error: 'settings went away' });
    await v.release('claude_connect', { value: null });
    await err.waitFor();
    assert.equal(await err.textContent(), 'settings went away');
    assert.equal(await v.page.getByRole('button', { name: 'Connect' }).count(), 1);
    assert.deepEqual(v.problems(), []);
    await v.close();
  });
});

describe('Hooks tab', () => {
  test('the token is masked to its last four characters until shown', async () => {
    const cases = [
      ['q7Lm2xVb9RtK4wPz', `${BULLETS}4wPz`],
      ['abc', `${BULLETS}abc`],
      ['ab\u{1F511}cde', `${BULLETS}\u{1F511}cde`], // four characters, not four UTF-16 units
      [null, BULLETS],
    ];
    const v = await openSettings(harness, { reusable: true });
    for (const [token, masked] of cases) {
      await v.load({ hash: '#hooks', info: makeInfo({ hooks_token: token }) });
      const text = v.page.locator('.row > span.mono');
      const toggle = v.page.locator('.row > button.btn').first();
      assert.deepEqual([await text.textContent(), await toggle.textContent()], [masked, 'Show']);
      await toggle.click();
      assert.deepEqual([await text.textContent(), await toggle.textContent()], [token ?? '', 'Hide']);
      // The choice belongs to the page, not the tab.
      await v.page.getByRole('button', { name: 'General', exact: true }).click();
      await v.page.getByRole('button', { name: 'Hooks', exact: true }).click();
      assert.equal(await text.textContent(), token ?? '');
      await toggle.click();
      assert.equal(await text.textContent(), masked);
    }
    await v.close();
  });

  test('Copy writes the whole token, shown or not', async () => {
    const v = await openSettings(harness, { reusable: true, init: [[fakeClipboard, 'ok']] });
    for (const [token, shown] of [['q7Lm2xVb9RtK4wPz', false], ['q7Lm2xVb9RtK4wPz', true], [null, false]]) {
      await v.load({ hash: '#hooks', info: makeInfo({ hooks_token: token }) });
      if (shown) await v.page.getByRole('button', { name: 'Show' }).click();
      await v.page.getByRole('button', { name: 'Copy' }).click();
      assert.deepEqual(await v.page.evaluate(() => window.__copied), [token ?? '']);
    }
    await v.close();
  });

  test('a clipboard that is missing or refuses the write fails quietly', async () => {
    const v = await openSettings(harness, { reusable: true });
    for (const mode of ['missing', 'throws', 'rejects']) {
      await v.load({ hash: '#hooks' });
      await v.page.evaluate(fakeClipboard, mode);
      await v.page.getByRole('button', { name: 'Copy' }).click();
      await v.settle();
      assert.deepEqual(v.problems(), [], mode);
      // The page goes on working.
      await v.page.getByRole('button', { name: 'Show' }).click();
      assert.equal(await v.page.locator('span.mono').textContent(), 'q7Lm2xVb9RtK4wPz');
    }
    await v.close();
  });

  test('the switch sends its change, and the example names the hooks port', async () => {
    const example = (port) =>
      [
        'glorn "Build done"',
        'glorn "Tests failed" --icon alert --color critical',
        `curl -X POST http://127.0.0.1:${port}/notify -H "Authorization: Bearer <token>" -d '{"text":"Deploy finished"}'`,
      ].join('\n');
    const v = await openSettings(harness, { reusable: true });
    for (const [port, shown] of [[51800, 51800], [null, 51723]]) {
      await v.load({ hash: '#hooks', info: makeInfo({ hooks_port: port, settings: { hooks: true } }) });
      assert.equal(await v.page.locator('pre.code').textContent(), example(shown));
      await v.page.getByRole('switch', { name: 'Allow hooks' }).click();
      assert.deepEqual(await v.sent(), [change({ kind: 'hooks', on: false })]);
    }
    await v.close();
  });

  test('the example fits its box at both sizes of the window, and a copy is the whole example', async () => {
    // The settings window's default and smallest inner sizes.
    for (const viewport of [{ width: 760, height: 540 }, { width: 640, height: 460 }]) {
      const v = await openSettings(harness, { hash: '#hooks', viewport, info: makeInfo({ hooks_port: 51723 }) });
      const box = await v.page.locator('pre.code').evaluate((pre) => {
        const range = document.createRange();
        range.selectNodeContents(pre);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        // Every line box of the text, against the box's inner right edge.
        const inner = pre.getBoundingClientRect().right - parseFloat(getComputedStyle(pre).paddingRight);
        const right = Math.max(...[...range.getClientRects()].map((r) => r.right));
        return { scroll: pre.scrollWidth, client: pre.clientWidth, inner, right, copied: getSelection().toString(), text: pre.textContent };
      });
      const where = `${viewport.width} x ${viewport.height}: ${JSON.stringify(box)}`;
      assert.ok(box.scroll <= box.client, `scrolls sideways at ${where}`);
      assert.ok(box.right <= box.inner + 0.5, `text past the box's edge at ${where}`);
      assert.equal(box.copied, box.text, where);
      assert.equal(box.copied.split('\n').length, 3, where);
      await v.close();
    }
  });
});

test('texts from outside are shown as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  const v = await openSettings(harness, {
    info: makeInfo({
      monitors: [
        { name: 'p', label: 'Primary' },
        { name: 'x', label: evil },
      ],
      hooks_token: evil,
      claude_status_line: evil,
    }),
    update: { updates_here: true, ready: evil },
    answers: { claude_connect: { error: evil } },
  });
  assert.equal(await v.page.locator('option[value="x"]').textContent(), evil);
  assert.equal(await v.row(`Orvane ${evil} is ready`).count(), 1);
  await v.page.getByRole('button', { name: 'Moments', exact: true }).click();
  assert.equal(await claudeDetail(v), notConnected(evil));
  await v.page.getByRole('button', { name: 'Connect' }).click();
  await v.page.locator('.err').waitFor();
  assert.equal(await v.page.locator('.err').textContent(), evil);
  await v.page.getByRole('button', { name: 'Hooks', exact: true }).click();
  await v.page.getByRole('button', { name: 'Show' }).click();
  assert.equal(await v.page.locator('span.mono').textContent(), evil);
  assert.deepEqual(
    await v.page.evaluate(() => [document.querySelectorAll('#app img, #app b').length, window.__pwned ?? 0]),
    [0, 0],
  );
  await v.close();
});

test('screenshots of the three tabs', async () => {
  const info = makeInfo({ settings: { monitor: '\\\\.\\DISPLAY2' } });
  const v = await openSettings(harness, { info, update: { updates_here: true, ready: '1.4.2' } });
  await v.page.evaluate(() => document.fonts.ready);
  for (const name of ['general', 'moments', 'hooks']) {
    await v.emit('show-tab', name);
    await v.page.locator('main.content h3').waitFor();
    await v.screenshot(`settings-${name}`);
  }
  await v.close();
});

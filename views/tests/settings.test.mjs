import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startHarness } from './harness/browser.mjs';
import { change, makeInfo, openSettings } from './settings-view.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const shownTab = (v) =>
  v.page.evaluate(() => ({
    current: [...document.querySelectorAll('nav.nav button')]
      .filter((b) => b.getAttribute('aria-current') === 'true')
      .map((b) => b.textContent),
    heading: document.querySelector('main.content h3')?.textContent ?? null,
  }));

describe('page and start-up', () => {
  test('the page links the script, the bridge, the shared sheet and its own sheet in order', async () => {
    const v = await openSettings(harness);
    const head = await v.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      links: [...document.head.querySelectorAll('script, link')].map((e) => [
        e.tagName === 'SCRIPT' ? `script:${e.type}` : e.rel,
        new URL(e.src || e.href).pathname.replace(/-[A-Za-z0-9_-]{8}\./, '-#.'),
        e.getAttribute('crossorigin'),
      ]),
      body: [...document.body.children].map((e) => `${e.tagName}#${e.id}`),
      failed: performance
        .getEntriesByType('resource')
        .filter((r) => r.responseStatus !== 200 && !r.name.endsWith('/favicon.ico'))
        .map((r) => r.name),
    }));
    assert.deepEqual(head, {
      lang: 'en',
      charset: 'UTF-8',
      title: 'Orvane Settings',
      links: [
        ['script:module', '/assets/settings-#.js', ''],
        ['modulepreload', '/assets/event-#.js', ''],
        ['stylesheet', '/assets/event-#.css', ''],
        ['stylesheet', '/assets/settings-#.css', ''],
      ],
      body: ['DIV#app'],
      failed: [],
    });
    assert.deepEqual(v.problems(), []);
    await v.close();
  });

  test('subscribes and asks in order, draws at once and fills in when settings_info answers', async () => {
    const v = await openSettings(harness, { hold: ['settings_info'] });
    assert.deepEqual(
      (await v.calls()).map((c) => (c.cmd === 'host|subscribe' ? `subscribe ${c.args.event}` : c.cmd)),
      ['subscribe show-tab', 'settings_info', 'subscribe settings', 'update_info'],
    );
    const subs = (await v.calls()).filter((c) => c.cmd === 'host|subscribe');
    assert.ok(subs.every((c) => JSON.stringify(c.args.target) === '{"kind":"Any"}'));
    assert.equal(await v.page.locator('nav.nav button').count(), 3);
    assert.equal(await v.page.locator('main.content').innerHTML(), '');

    await v.release('settings_info', { value: makeInfo() });
    await v.page.waitForSelector('main.content h3');
    assert.deepEqual(await shownTab(v), { current: ['General'], heading: 'General' });
    await v.close();
  });

  test('a failed settings_info leaves the content empty while the tabs still switch', async () => {
    const v = await openSettings(harness, { info: { error: 'no settings' }, update: { error: 'no updates' } });
    await v.settle();
    await v.page.getByRole('button', { name: 'Hooks' }).click();
    assert.deepEqual(await shownTab(v), { current: ['Hooks'], heading: null });
    assert.equal(await v.page.locator('main.content').innerHTML(), '');
    assert.deepEqual(v.problems(), []);
    await v.close();
  });
});

describe('tabs', () => {
  test('the address fragment picks the first tab', async () => {
    const cases = [
      ['', 'General'],
      ['#', 'General'],
      ['#moments', 'Moments'],
      ['#hooks', 'Hooks'],
      ['#general', 'General'],
      ['#Moments', 'General'],
      ['#stats', 'General'],
    ];
    const v = await openSettings(harness, { reusable: true });
    for (const [hash, want] of cases) {
      await v.load({ hash });
      assert.deepEqual(await shownTab(v), { current: [want], heading: want }, `fragment "${hash}"`);
    }
    await v.close();
  });

  test('"show-tab" and the navigation switch tabs; a payload naming no tab is ignored', async () => {
    const v = await openSettings(harness);
    const steps = [
      [() => v.emit('show-tab', 'hooks'), 'Hooks'],
      [() => v.emit('show-tab', 'HOOKS'), 'Hooks'],
      [() => v.emit('show-tab', 'nowhere'), 'Hooks'],
      [() => v.emit('show-tab', null), 'Hooks'],
      [() => v.emit('show-tab', 2), 'Hooks'],
      [() => v.emit('show-tab', 'moments'), 'Moments'],
      [() => v.page.getByRole('button', { name: 'General', exact: true }).click(), 'General'],
    ];
    for (const [act, want] of steps) {
      await act();
      assert.deepEqual(await shownTab(v), { current: [want], heading: want });
    }
    assert.deepEqual(v.problems(), []);
    await v.close();
  });
});

describe('General tab', () => {
  test('each control sends its change and shows only the stored value', async () => {
    const v = await openSettings(harness, {
      info: makeInfo({ settings: { start_with_windows: false, invisible: true, sounds: true, auto_update: true } }),
    });
    const { page } = v;
    const sw = (label) => page.getByRole('switch', { name: label, exact: true });
    const actions = [
      [() => sw('Start with Windows').click(), { kind: 'start_with_windows', on: true }],
      [() => sw('Invisible mode').click(), { kind: 'invisible', on: false }],
      [() => page.getByLabel('Open Orvane').selectOption('hover'), { kind: 'open_mode', mode: 'hover' }],
      [() => page.getByLabel('Show on').selectOption('\\\\.\\DISPLAY3'), { kind: 'monitor', name: '\\\\.\\DISPLAY3' }],
      [() => page.getByLabel('Show on').selectOption(''), { kind: 'monitor', name: null }],
      [() => sw('UI sounds').click(), { kind: 'sounds', on: false }],
      [() => page.getByLabel('Sound volume').fill('73'), { kind: 'volume', percent: 73 }],
      [() => sw('Install updates automatically').click(), { kind: 'auto_update', on: false }],
    ];
    for (const [act] of actions) await act();
    assert.deepEqual(await v.sent(), actions.map(([, c]) => change(c)));

    // Nothing answered with "settings", so every switch still shows what was stored.
    const checked = await page.locator('.sw').evaluateAll((els) => els.map((e) => e.getAttribute('aria-checked')));
    assert.deepEqual(checked, ['false', 'true', 'true', 'true']);
    assert.deepEqual(v.problems(), []);
    await v.close();
  });

  test('"Show on" offers the other monitors and selects the stored one only when offered', async () => {
    const cases = [
      [null, 0],
      ['\\\\.\\DISPLAY2', 1],
      ['\\\\.\\DISPLAY3', 2],
      ['\\\\.\\DISPLAY1', -1], // the primary monitor is never offered by name
      ['\\\\.\\DISPLAY9', -1], // a display that is gone
    ];
    const v = await openSettings(harness, { reusable: true });
    for (const [monitor, index] of cases) {
      await v.load({ info: makeInfo({ settings: { monitor } }) });
      const select = await v.page.getByLabel('Show on').evaluate((s) => ({
        options: [...s.options].map((o) => [o.value, o.textContent]),
        index: s.selectedIndex,
      }));
      assert.deepEqual(select.options, [
        ['', 'Primary monitor'],
        ['\\\\.\\DISPLAY2', 'Monitor 2 (1920 x 1080)'],
        ['\\\\.\\DISPLAY3', 'Monitor 3 (1280 x 1024)'],
      ]);
      assert.equal(select.index, index, `monitor ${monitor}`);
    }
    await v.close();
  });

  test('the volume slider is disabled while sounds are off and still shows the stored volume', async () => {
    const v = await openSettings(harness, { reusable: true });
    for (const sounds of [true, false]) {
      await v.load({ info: makeInfo({ settings: { sounds, volume: 35 } }) });
      const slider = v.page.getByLabel('Sound volume');
      assert.deepEqual(
        await slider.evaluate((e) => [e.type, e.min, e.max, e.step, e.value, e.disabled]),
        ['range', '0', '100', '1', '35', !sounds],
      );
    }
    await v.close();
  });

  test('the update group follows update_info', async () => {
    const cases = [
      [{ updates_here: false, ready: '2.1.0' }, []],
      [{ error: 'no updater' }, []],
      [{ updates_here: true, ready: null }, ['Install updates automatically']],
      [{ updates_here: true, ready: '' }, ['Install updates automatically']],
      [{ updates_here: true, ready: '2.1.0' }, ['Install updates automatically', 'Orvane 2.1.0 is ready']],
    ];
    const titles = (v) =>
      v.page.locator('.group').nth(2).locator('.k > strong').allTextContents().catch(() => []);
    const v = await openSettings(harness, { reusable: true });
    for (const [update, want] of cases) {
      await v.load({ update });
      assert.equal(await v.page.locator('.group').count(), want.length ? 3 : 2, JSON.stringify(update));
      assert.deepEqual(want.length ? await titles(v) : [], want);
      if (update.ready === '2.1.0' && update.updates_here) {
        const button = v.page.getByRole('button', { name: 'Restart to update' });
        assert.equal(await button.getAttribute('class'), 'btn acc');
        await button.click();
        await v.settle();
        assert.ok((await v.commands()).includes('apply_update'));
      }
    }
    await v.close();
  });
});

describe('the "settings" event', () => {
  test('replaces the settings and keeps monitors, hooks and Claude Code as they were', async () => {
    const v = await openSettings(harness, { hash: '#hooks' });
    const next = makeInfo({ settings: { hooks: false, monitor: '\\\\.\\DISPLAY2', volume: 12 } }).settings;
    await v.emit('settings', next);
    assert.equal(await v.page.getByRole('switch', { name: 'Allow hooks' }).getAttribute('aria-checked'), 'false');
    assert.equal(await v.page.locator('.mono').textContent(), '••••••••••••4wPz');

    await v.page.getByRole('button', { name: 'General', exact: true }).click();
    assert.equal(await v.page.getByLabel('Show on').evaluate((s) => s.selectedIndex), 1);
    assert.equal(await v.page.getByLabel('Sound volume').inputValue(), '12');
    await v.close();
  });

  test('an event before the first settings_info answer is dropped', async () => {
    const v = await openSettings(harness, { hold: ['settings_info'] });
    await v.emit('settings', makeInfo({ settings: { invisible: false } }).settings);
    await v.release('settings_info', { value: makeInfo({ settings: { invisible: true } }) });
    await v.page.waitForSelector('main.content h3');
    assert.equal(await v.page.getByRole('switch', { name: 'Invisible mode' }).getAttribute('aria-checked'), 'true');
    await v.close();
  });
});

test('every tab reads its titles, details and notes as given', async () => {
  const tabs = {
    General: [
      ['Start with Windows', 'Orvane opens quietly when you sign in.'],
      ['Invisible mode', 'Hidden until your pointer rests on the top edge. Moments still break through.'],
      ['Open Orvane', 'How the pointer opens it.'],
      ['Show on', 'Where the glorn lives.'],
      ['UI sounds', 'Soft cues for open, close and Moments.'],
      ['Volume', 'Separate from system volume.'],
      ['Install updates automatically', 'Updates are checked and verified quietly. They only apply when you restart Orvane or sign in.'],
      ['Orvane 3.0.1 is ready', 'Restart now to update, or it waits until you quit.'],
    ],
    Moments: [
      'Moments pop out for a few seconds, even when Orvane is hidden. In fullscreen apps only critical ones show.',
      ['Charging', 'Charger connected or unplugged.'],
      ['Low battery', 'At 20% and 10%.'],
      ['Downloads', 'A file finished downloading.'],
      ['Timers', 'A countdown or Pomodoro phase ended.'],
      ['Hooks', 'Messages from your scripts.'],
      ['Claude usage', 'At 80% and 90% of your five-hour limit.'],
      ['Pomodoro', 'Focus 5 to 90 min, breaks 1 to 60.'],
      ['Claude Code', null],
    ],
    Hooks: [
      ['Allow hooks', 'Let scripts on this PC send messages to the glorn. Never reachable from the network.'],
      ['Token', 'The glorn command reads this for you.'],
      'Hook messages always carry a small "hook" tag, so a script can\'t pass itself off as Orvane.',
    ],
  };
  const v = await openSettings(harness, { update: { updates_here: true, ready: '3.0.1' } });
  for (const [name, want] of Object.entries(tabs)) {
    await v.page.getByRole('button', { name, exact: true }).click();
    const got = await v.page.evaluate(() =>
      [...document.querySelectorAll('main.content .srow, main.content > p.note')].map((e) =>
        e.matches('p')
          ? e.textContent
          : [e.querySelector('.k > strong').textContent, e.querySelector('.k > span')?.textContent ?? null],
      ),
    );
    // The Claude Code detail depends on the connection and is read in its own table.
    if (name === 'Moments') got[got.length - 1][1] = null;
    assert.deepEqual(got, want, name);
  }
  await v.close();
});

test('the palette follows the system colour scheme over the shared variables', async () => {
  const v = await openSettings(harness);
  const look = () =>
    v.page.evaluate(() => {
      const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
      return {
        page: css('body', 'backgroundColor'),
        group: css('.group', 'backgroundColor'),
        text: css('body', 'color'),
        on: css('.sw[aria-checked="true"]', 'backgroundColor'),
        corner: css('.group', 'borderTopLeftRadius'),
        font: css('body', 'fontFamily').split(',')[0],
      };
    });
  const shared = { on: 'rgb(255, 106, 61)', corner: '16px', font: '"Geist Sans"' };
  assert.deepEqual(await look(), {
    page: 'rgb(245, 244, 242)',
    group: 'rgb(255, 255, 255)',
    text: 'rgb(22, 20, 18)',
    ...shared,
  });
  await v.page.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await look(), {
    page: 'rgb(13, 12, 11)',
    group: 'rgb(22, 20, 18)',
    text: 'rgb(238, 235, 231)',
    ...shared,
  });
  await v.close();
});

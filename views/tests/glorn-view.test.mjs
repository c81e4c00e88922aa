import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startHarness } from './harness/browser.mjs';
import { NOW, openGlorn, readGlorn, snapshot, until } from './glorn-helpers.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

describe('shape, layers and reported size', () => {
  // fixture -> layers on, drawn w x h, last report
  const table = [
    ['hidden', [], 60, 0, { w: 60, h: 0 }],
    ['peek-quiet', ['peek'], 176, 34, { w: 176, h: 34 }],
    ['moment-hook', ['mom'], 330, 46, { w: 330, h: 46 }],
    ['moment-battery', ['mom'], 330, 46, { w: 330, h: 46 }],
    ['expanded-now-playing', ['exp'], 440, 156, { w: 440, h: 156 }],
    ['expanded-timers', ['exp'], 440, 194, { w: 440, h: 194 }],
    ['expanded-stats', ['exp'], 440, 172, { w: 440, h: 172 }],
    ['expanded-banner', ['exp'], 440, 172, { w: 440, h: 172 }],
    ['live-timer', ['live'], 70, 20, { w: 70, h: 0 }],
    ['live-timer-privacy', ['live'], 84, 20, { w: 84, h: 0 }],
    ['live-privacy', ['live'], 34, 12, { w: 34, h: 0 }],
  ];
  test('each snapshot, rendered whole under reduced motion', async () => {
    const v = await openGlorn(harness, snapshot('hidden'));
    for (const [name, layers, w, h, rep] of table) {
      const reportsBefore = (await v.reports()).length;
      await v.render(snapshot('hidden'));
      await v.render(snapshot(name));
      assert.equal((await v.reports()).length, reportsBefore + 2, `${name}: one report per render`);
      const g = await readGlorn(v.page);
      assert.deepEqual([g.layers, g.w, g.h], [layers, w, h], name);
      assert.deepEqual((await v.reports()).at(-1), rep, name);
      assert.equal(g.banner, name === 'expanded-banner', name);
      const r = Math.min(h / 2, w / 2, { 0: 12, 34: 17, 46: 23, 20: 10, 12: 6 }[h] ?? 28);
      assert.equal(g.radius, r ? `0px 0px ${r}px ${r}px` : '0px', name);
    }
    assert.deepEqual(v.errors, []);
    await v.close();
  });

  // A layer that is transparent is still painted (and blurred) unless it is hidden; the page
  // hides it only once its fade-out has shown, and a pane only shows while its layer does.
  test('a layer faded out is no longer painted, after its fade', async () => {
    const v = await openGlorn(harness, snapshot('hidden'), { reducedMotion: false });
    await v.page.evaluate(() => {
      window.__seen = () =>
        Object.fromEntries(
          [...document.querySelectorAll('.layer, .pane')].map((e) => [e.dataset.n || e.dataset.pane, getComputedStyle(e).visibility]),
        );
    });
    const seen = () => v.page.evaluate(() => window.__seen());
    const allHidden = () => Object.values(window.__seen()).every((x) => x === 'hidden');
    assert.deepEqual(Object.keys(await seen()).sort(), ['exp', 'live', 'mom', 'now_playing', 'peek', 'stats', 'timers']);
    await until(v.page, allHidden, null, 'every layer and pane hidden at rest');

    await v.render(snapshot('expanded-timers'));
    // The pane's own fade starts after its layer's (its delay), so both are waited for.
    await until(v.page, () => window.__seen().exp === 'visible' && window.__seen().timers === 'visible', null, 'the panel and its pane to show');
    const open = await seen();
    assert.deepEqual(
      [open.exp, open.timers, open.now_playing, open.stats, open.mom, open.peek],
      ['visible', 'visible', 'hidden', 'hidden', 'hidden', 'hidden'],
      'the panel and its one pane show',
    );

    // The panel closes: it is still painted at first, so that its fade is seen; its pane keeps
    // its "on" and goes with it.
    const closing = await v.page.evaluate((snap) => {
      window.__fake.emit('snapshot', snap);
      return window.__seen();
    }, snapshot('hidden'));
    assert.equal(closing.exp, 'visible', 'fading out, not cut');
    await until(v.page, allHidden, null, 'the panel and its pane hidden after the fade');
    assert.ok(await v.page.evaluate(() => document.querySelector('[data-pane="timers"]').classList.contains('on')));
    await v.close();
  });

  test('before the first render the shape is 60 x 0 with transparent ears', async () => {
    const v = await openGlorn(harness, null, { hold: ['current_snapshot'] });
    const out = await v.page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('.glorn'));
      const ear = getComputedStyle(document.querySelector('.ear.l'));
      return [s.width, s.height, s.borderBottomLeftRadius, ear.opacity];
    });
    assert.deepEqual(out, ['60px', '0px', '12px', '0']);
    await v.close();
  });

  test('springs: a drop overshoots, reports cover the final size, and rest reports again', async () => {
    const v = await openGlorn(harness, snapshot('hidden'), { reducedMotion: false });
    await v.page.clock.runFor(1000);
    assert.deepEqual((await v.reports()).at(-1), { w: 60, h: 0 });
    await v.render(snapshot('moment-hook'));
    const heights = [];
    let widthStart = null;
    for (let i = 0; i < 80; i++) {
      await v.page.clock.runFor(16);
      const g = await readGlorn(v.page);
      widthStart ??= g.w;
      heights.push(g.h);
    }
    assert.ok(widthStart < 52, `width drops in from 40 px, not from 60 (${widthStart})`);
    assert.ok(Math.max(...heights) > 48, 'height overshoots');
    assert.equal(heights.at(-1), 46);
    const reports = await v.reports();
    assert.deepEqual(reports.slice(-2), [
      { w: 330, h: 46 },
      { w: 330, h: 46 },
    ]);
    // The same snapshot again still runs the springs and reports once more at rest.
    await v.render(snapshot('moment-hook'));
    await v.page.clock.runFor(200);
    assert.equal((await v.reports()).length, reports.length + 2);
    // A 20 px tall shape heading for the panel radius draws at most half its height.
    const r = await v.page.evaluate(() => {
      const s = document.querySelector('.glorn');
      return s.style.borderRadius;
    });
    assert.equal(r, '0px 0px 23px 23px');
    // Dropping in again while the shape still shrinks away lowers only the width's position:
    // the shrinking motion carries it below 40 px before it opens.
    await v.render(snapshot('peek-quiet'));
    await v.page.clock.runFor(1000);
    await v.render(snapshot('hidden'));
    await v.page.clock.runFor(48);
    await v.render(snapshot('moment-hook'));
    await v.page.clock.runFor(16);
    const redrop = await readGlorn(v.page);
    assert.ok(redrop.w < 40, `re-drop keeps the width's motion (${redrop.w})`);
    await v.close();
  });

  test('the tool switch highlight slides between expanded tools and jumps on opening', async () => {
    const v = await openGlorn(harness, snapshot('peek-quiet'), { reducedMotion: false });
    const clip = () => v.page.evaluate(() => document.querySelector('[data-n="segTop"]').style.clipPath);
    await v.render(snapshot('expanded-stats'));
    assert.match(await clip(), /inset\(0px 0% 0px 66\.66/);
    await v.render(snapshot('expanded-timers'));
    await v.page.clock.runFor(32);
    const mid = await clip();
    assert.ok(!/66\.66|33\.33/.test(mid.split(' ')[4] ?? ''), `moving: ${mid}`);
    await v.page.clock.runFor(2000);
    assert.match(await clip(), /inset\(0px 33\.33\d*% 0px 33\.33\d*%/);
    const sel = await v.page.evaluate(() =>
      [...document.querySelectorAll('[data-tool]')].map((b) => b.getAttribute('aria-selected')),
    );
    assert.deepEqual(sel, ['false', 'true', 'false']);
    assert.equal(await v.page.textContent('[data-n="xlabel"]'), 'Timers');
    await v.close();
  });
});

describe('peek content', () => {
  const media = snapshot('peek-media').media;
  const countdown = snapshot('peek-countdown').timer;
  const privacy = { mic: true, camera: true, apps: ['A', 'B'] };
  const sw = { started_at_ms: NOW - 3000, elapsed_ms: 0, laps: [] };
  const none = { timer: null, dot: 'dot', label: null, art: null, time: null, eq: null, media: false };
  const table = [
    ['nothing', {}, { ...none, label: 'Quiet in here.', time: 'clock' }],
    ['media', { media }, { ...none, art: 'http://artwork.localhost/7', eq: 'moving', media: true }],
    ['paused media', { media: { ...media, playing: false, art: null } }, { ...none, eq: 'still', media: true }],
    ['media and countdown', { media, timer: countdown }, { ...none, timer: 'Countdown', time: '05:00' }],
    ['paused countdown', { timer: { ...countdown, ends_at_ms: null, left_ms: 61000 } }, { ...none, timer: 'Countdown · paused', time: '01:01' }],
    ['running stopwatch', { stopwatch: sw }, { ...none, timer: 'Stopwatch', dot: 'dot up', time: '00:03' }],
    ['privacy', { media, privacy }, { ...none, timer: 'Camera and microphone · A, B', dot: 'dot priv' }],
    ['privacy and timer', { privacy, timer: countdown }, { ...none, timer: 'Camera and microphone · A, B', dot: 'dot priv', time: '05:00' }],
  ];
  test('by the first case that holds', async () => {
    const v = await openGlorn(harness, snapshot('peek-quiet'));
    for (const [what, patch, want] of table) {
      await v.render(snapshot('peek-quiet', patch));
      const got = (await readGlorn(v.page)).peek;
      if (want.time === 'clock') want.time = await v.page.evaluate(() => {
        const d = new Date();
        return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
      });
      assert.deepEqual(got, want, what);
    }
    await v.close();
  });

  test('the picture comes back when a timer leaves, with the same art number and no reload', async () => {
    let loads = 0;
    const v = await openGlorn(harness, snapshot('peek-media'), {
      artwork: () => (loads++, { contentType: 'image/png', body: readFileSync(new URL('fixtures/art.png', import.meta.url)) }),
    });
    await v.page.waitForFunction(() => document.querySelector('[data-n="npArtBox"]').style.getPropertyValue('--tint'));
    const firstLoads = loads;
    await v.render(snapshot('peek-media', { timer: countdown }));
    assert.equal((await readGlorn(v.page)).peek.art, null);
    await v.render(snapshot('peek-media'));
    assert.equal((await readGlorn(v.page)).peek.art, 'http://artwork.localhost/7');
    assert.equal(loads, firstLoads);
    const tint = await v.page.evaluate(() => document.querySelector('[data-n="npArtBox"]').style.getPropertyValue('--tint'));
    // The fixture is a flat blue; the decoder's colour handling may move it by a degree or two.
    assert.match(tint, /^hsl\(2[12]\d [67]\d% 50% \/ 0\.3\)$/);
    // art 0 is a picture too; no media clears both pictures and the tint.
    await v.render(snapshot('peek-media', { media: { ...media, art: 0 } }));
    assert.equal((await readGlorn(v.page)).peek.art, 'http://artwork.localhost/0');
    await v.render(snapshot('peek-quiet'));
    const cleared = await v.page.evaluate(() => [
      document.querySelector('[data-n="npArt"]').hasAttribute('src'),
      document.querySelector('[data-n="npArtBox"]').style.getPropertyValue('--tint'),
    ]);
    assert.deepEqual(cleared, [false, '']);
    await v.close();
  });

  test('a picture whose pixels cannot be read gets no tint', async () => {
    // Served without the cross-origin header, the anonymous load fails; a picture from elsewhere
    // that does load taints the canvas. Both leave the glow as it was.
    const v = await openGlorn(harness, snapshot('peek-quiet'));
    const out = await v.page.evaluate(async () => {
      const box = document.querySelector('[data-n="npArtBox"]');
      const img = document.querySelector('[data-n="npArt"]');
      const ctx = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (...a) {
        const c = ctx.apply(this, a);
        c.getImageData = () => {
          throw new DOMException('tainted', 'SecurityError');
        };
        return c;
      };
      const errors = [];
      window.addEventListener('error', (e) => errors.push(e.message));
      img.dispatchEvent(new Event('load'));
      return [box.style.getPropertyValue('--tint'), errors];
    });
    assert.deepEqual(out, ['', []]);
    await v.close();
  });
});

describe('moments', () => {
  const kinds = [
    [{ kind: 'charging', priority: 'low', hook: null }, 'i-bolt', 'var(--ok)'],
    [{ kind: 'on_battery', priority: 'normal', hook: null }, 'i-batt', null],
    [{ kind: 'battery_low', priority: 'high', hook: null }, 'i-batt', 'var(--warn)'],
    [{ kind: 'battery_low', priority: 'critical', hook: null }, 'i-batt', 'var(--critical)'],
    [{ kind: 'download', priority: 'normal', hook: null }, 'i-down', null],
    [{ kind: 'timer_done', priority: 'high', hook: null }, 'i-check', 'var(--accent)'],
    [{ kind: 'claude', priority: 'normal', hook: null }, 'i-spark', 'var(--accent)'],
    [{ kind: 'update', priority: 'low', hook: null }, 'i-down', null],
    [{ kind: 'hook', priority: 'normal', hook: { icon: 'bell', color: 'neutral' } }, 'i-bell', null],
    [{ kind: 'hook', priority: 'normal', hook: { icon: 'alert', color: 'ember' } }, 'i-alert', 'var(--accent)'],
  ];
  test('icons, tones, tag and detail in pill and banner', async () => {
    const v = await openGlorn(harness, snapshot('hidden'));
    for (const [m, symbol, tone] of kinds) {
      for (const surface of [{ kind: 'hidden' }, { kind: 'expanded', tool: 'stats' }]) {
        const moment = { text: 'Hello', detail: m.kind === 'download' ? '' : '12%', ...m };
        await v.render(snapshot('hidden', { surface, moment }));
        const where = surface.kind === 'hidden' ? 'mom' : 'banner';
        const got = await v.page.evaluate((where) => {
          const t = document.querySelector(`[data-n="${where}"]`);
          const ic = t.querySelector('.ic');
          return {
            parts: [...t.children].map((c) => c.className),
            symbol: ic.querySelector('use').getAttribute('href'),
            tone: ic.style.getPropertyValue('--tone') || null,
          };
        }, where);
        const parts = [tone ? 'ic' : 'ic neutral', 'tx', ...(m.hook ? ['tag'] : []), ...(m.kind === 'download' ? [] : ['dt'])];
        assert.deepEqual(got, { parts, symbol: `#${symbol}`, tone }, `${m.kind} ${JSON.stringify(m.hook)} ${where}`);
      }
    }
    await v.close();
  });

  test('outside texts are shown as text, never as markup', async () => {
    const evil = '<style>.tag{display:none}</style><b>x</b>';
    const v = await openGlorn(harness, snapshot('hidden'));
    await v.render(snapshot('moment-hook', { moment: { kind: 'hook', priority: 'normal', text: evil, detail: evil, hook: { icon: 'info', color: 'warn' } } }));
    await v.render(snapshot('peek-media', { media: { ...snapshot('peek-media').media, title: evil, artist: evil } }));
    await v.render(snapshot('peek-privacy', { privacy: { mic: true, camera: false, apps: [evil] } }));
    await v.render(snapshot('expanded-banner', { moment: { kind: 'hook', priority: 'normal', text: evil, detail: evil, hook: { icon: 'info', color: 'ok' } } }));
    const out = await v.page.evaluate(() => ({
      tx: document.querySelector('[data-n="mom"] .tx').textContent,
      dt: document.querySelector('[data-n="mom"] .dt').textContent,
      title: document.querySelector('[data-n="npT"]').textContent,
      privacy: document.querySelector('[data-n="pkTimerLabel"]').textContent,
      injected: document.querySelectorAll('.glorn style, [data-n="mom"] b, [data-n="banner"] b, [data-n="npT"] b, [data-n="pkTimer"] b').length,
      tagShown: getComputedStyle(document.querySelector('[data-n="mom"] .tag')).display !== 'none',
    }));
    assert.deepEqual(out, { tx: evil, dt: evil, title: evil, privacy: `Microphone in use · ${evil}`, injected: 0, tagShown: true });
    await v.close();
  });
});

describe('intents and commands', () => {
  const recorded = JSON.parse(readFileSync(new URL('fixtures/intents.json', import.meta.url), 'utf8'));

  test('every action sends its exact command and arguments', async () => {
    const np = snapshot('expanded-now-playing');
    const withPrev = { ...np, media: { ...np.media, can_prev: true } };
    const clicks = [
      ['peek-quiet', '[data-n="glorn"]', 'send_intent', { intent: recorded.expand }],
      ['peek-quiet', '[data-n="pkLabel"]', 'send_intent', { intent: recorded.expand }],
      ['hidden', '[data-n="glorn"]', null],
      ['live-timer', '[data-n="live"]', null],
      ['expanded-stats', '[data-n="exp"]', null],
      ['moment-battery', '[data-n="mom"]', 'send_intent', { intent: recorded.click_moment }],
      ['expanded-banner', '[data-n="banner"]', 'send_intent', { intent: recorded.click_moment }],
      ['expanded-stats', '[data-tool="timers"]', 'send_intent', { intent: recorded.select_tool_timers }],
      ['expanded-stats', '[data-tool="now_playing"]', 'send_intent', { intent: recorded.select_tool_now_playing }],
      ['expanded-now-playing', '[data-tool="stats"]', 'send_intent', { intent: recorded.select_tool_stats }],
      ['expanded-stats', '[data-n="gear"]', 'open_settings', { tab: null }],
      ['expanded-now-playing', '[data-n="npPP"]', 'send_intent', { intent: recorded.media_toggle }],
      ['expanded-now-playing', '[data-n="npNext"]', 'send_intent', { intent: recorded.media_next }],
      ['expanded-now-playing', '[data-n="npPrev"]', null],
      [withPrev, '[data-n="npPrev"]', 'send_intent', { intent: recorded.media_prev }],
    ];
    const v = await openGlorn(harness, snapshot('hidden'));
    for (const [fixture, selector, cmd, args] of clicks) {
      await v.render(snapshot('hidden'));
      await v.render(typeof fixture === 'string' ? snapshot(fixture) : fixture);
      await v.page.waitForTimeout(30); // let the 1 ms layer switch reach the hit-testing
      const before = (await v.calls()).length;
      // The hidden shape has no height to click: dispatch there.
      if (fixture === 'hidden') await v.page.dispatchEvent(selector, 'click');
      else await v.page.click(selector, { force: true });
      const sent = (await v.calls())
        .slice(before)
        .filter((c) => c.cmd !== 'report_glorn' && c.args.intent?.kind !== 'hover_moment');
      const want = cmd ? [{ cmd, args }] : [];
      assert.deepEqual(sent.map(({ cmd, args }) => ({ cmd, args })), want, `${JSON.stringify(fixture).slice(0, 40)} ${selector}`);
    }
    await v.close();
  });

  test('hovering the moment pill and banner', async () => {
    const v = await openGlorn(harness, snapshot('moment-hook'));
    await v.page.mouse.move(240, 20);
    await v.page.mouse.move(240, 200);
    await v.render(snapshot('expanded-banner'));
    // The banner slides in (1 ms with reduced motion, but only once a frame is drawn).
    await until(
      v.page,
      () => {
        const banner = document.querySelector('[data-n="banner"]');
        return banner.getAnimations().length === 0 && banner.contains(document.elementFromPoint(240, 24));
      },
      null,
      'the banner to come to rest under the pointer',
    );
    await v.page.mouse.move(240, 24);
    await v.page.mouse.move(240, 230);
    assert.deepEqual(await v.intents(), [recorded.hover_on, recorded.hover_off, recorded.hover_on, recorded.hover_off]);
    await v.close();
  });

  // The back end counts a greeting's and a moment's time from the word that they are on screen.
  test('a newly shown peek or moment is reported once its frame has gone to the screen', async () => {
    const v = await openGlorn(harness, snapshot('hidden'));
    const shown = async () => (await v.calls()).filter((c) => c.cmd === 'report_shown').map((c) => c.args.what);
    const steps = [
      ['peek-quiet', ['peek']],
      ['peek-quiet', []],
      ['moment-hook', ['moment']],
      ['moment-hook', []],
      ['hidden', []],
      ['moment-hook', ['moment']],
      ['peek-quiet', ['peek']],
    ];
    let seen = 0;
    for (const [name, want] of steps) {
      await v.render(snapshot(name));
      assert.deepEqual((await shown()).slice(seen), [], `${name}: not before its frame`);
      await v.page.clock.runFor(50);
      const got = (await shown()).slice(seen);
      assert.deepEqual(got, want, name);
      seen += got.length;
    }
    await v.close();
  });

  test('start-up order, and stopping at the first failed step', async () => {
    const sub = (event, handler) => ({ cmd: 'host|subscribe', args: { event, target: { kind: 'Any' }, handler } });
    const full = [sub('snapshot', 1), sub('cue', 2), { cmd: 'current_snapshot', args: {} }, { cmd: 'report_glorn', args: { w: 60, h: 0 } }, { cmd: 'view_ready', args: {} }];
    const cases = [
      [{}, full],
      [{ 'host|subscribe': { error: 'refused' } }, full.slice(0, 1)],
      [{ current_snapshot: { error: 'gone' } }, full.slice(0, 3)],
      [{ current_snapshot: { value: null } }, full.slice(0, 3)],
    ];
    for (const [answers, want] of cases) {
      const v = await openGlorn(harness, snapshot('hidden'), { answers });
      await v.page.clock.runFor(100);
      const got = (await v.calls()).map(({ cmd, args }) => ({ cmd, args }));
      assert.deepEqual(got, want, JSON.stringify(answers));
      await v.close();
    }
    // A failed current_snapshot still leaves the subscription working, and view_ready stays uncalled.
    const v = await openGlorn(harness, null, { answers: { current_snapshot: { error: 'gone' } } });
    await v.render(snapshot('peek-quiet'));
    assert.deepEqual((await readGlorn(v.page)).layers, ['peek']);
    assert.ok(!(await v.cmds()).includes('view_ready'));
    await v.close();
  });
});

describe('texts fit their boxes', () => {
  // Where the text of an element is drawn: its line boxes, and whether it runs past its own box.
  function measure(names) {
    const q = (n) => document.querySelector(`[data-n="${n}"]`);
    const shape = q('glorn').getBoundingClientRect();
    return {
      shape: { left: shape.left, right: shape.right },
      peekRight: shape.right - parseFloat(getComputedStyle(q('peek')).paddingRight),
      boxes: Object.fromEntries(
        names.map((n) => {
          const el = q(n);
          const range = document.createRange();
          range.selectNodeContents(el);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0);
          const box = el.getBoundingClientRect();
          return [
            n,
            {
              shown: el.offsetParent !== null,
              left: box.left,
              right: box.right,
              lines: new Set(rects.map((r) => Math.round(r.top))).size,
              textLeft: Math.min(...rects.map((r) => r.left)),
              textRight: Math.max(...rects.map((r) => r.right)),
              overflows: el.scrollWidth > el.clientWidth,
              ellipsis: getComputedStyle(el).textOverflow === 'ellipsis' && getComputedStyle(el).overflow === 'hidden',
            },
          ];
        }),
      ),
    };
  }

  test('the privacy notice ends in an ellipsis inside the pill, on one line', async () => {
    const long = 'Fifteen Letters';
    const cases = [
      ['both devices, two apps', { mic: true, camera: true, apps: ['A', 'B'] }, {}],
      ['microphone, a long name', { mic: true, camera: false, apps: [long] }, {}],
      ['camera, many names', { mic: false, camera: true, apps: [long, long, long] }, {}],
      ['with a timer beside it', { mic: true, camera: true, apps: [long] }, { timer: snapshot('peek-countdown').timer }],
    ];
    const v = await openGlorn(harness, snapshot('peek-quiet'));
    for (const [what, privacy, patch] of cases) {
      await v.render(snapshot('peek-privacy', { privacy, ...patch }));
      const { peekRight, boxes } = await v.page.evaluate(measure, ['pkTimerLabel', 'pkTime']);
      const label = boxes.pkTimerLabel;
      assert.equal(label.lines, 1, `${what}: one line`);
      assert.ok(label.right <= peekRight + 0.5, `${what}: the notice ends at ${label.right}, past the pill's ${peekRight}`);
      if (boxes.pkTime.shown) assert.ok(label.right <= boxes.pkTime.left, `${what}: the notice runs into the time`);
      // A notice longer than its box must end in an ellipsis, not at a cut letter.
      if (label.overflows || label.textRight > label.right + 0.5) assert.ok(label.ellipsis, `${what}: cut without an ellipsis`);
    }
    await v.close();
  });

  test('each statistics sub-line stays on one line inside its column', async () => {
    const stats = snapshot('expanded-stats').stats;
    // 124,999 bytes/s is the widest rate text: "1000 Kbps".
    const cases = [stats, { ...stats, net_down: 525000, net_up: 80000 }, { ...stats, net_down: 124999, net_up: 124999, mem_used: 99.9e9, mem_total: 128e9 }];
    const v = await openGlorn(harness, snapshot('expanded-stats'));
    for (const s of cases) {
      await v.render(snapshot('expanded-stats', { stats: s }));
      const { shape, boxes } = await v.page.evaluate(measure, ['stCpuS', 'stMemS', 'stNetS']);
      const subs = ['stCpuS', 'stMemS', 'stNetS'].map((n) => boxes[n]);
      for (const [i, b] of subs.entries()) {
        assert.equal(b.lines, 1, `${JSON.stringify(s)}: sub-line ${i} wraps`);
        assert.ok(b.textLeft >= shape.left && b.textRight <= shape.right, `sub-line ${i} leaves the shape`);
        if (i > 0) assert.ok(subs[i - 1].textRight <= b.textLeft, `sub-lines ${i - 1} and ${i} overlap`);
      }
    }
    await v.close();
  });
});

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { screenshotDir, startHarness } from './harness/browser.mjs';
import { openGlorn, snapshot } from './glorn-helpers.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

test('pictures of the glorn for review', async () => {
  const shots = [
    ['glorn-peek', snapshot('peek-quiet')],
    ['glorn-peek-media', snapshot('peek-media')],
    ['glorn-peek-timer', snapshot('peek-countdown')],
    ['glorn-moment-hook', snapshot('moment-hook')],
    ['glorn-now-playing', snapshot('expanded-now-playing')],
    ['glorn-timers', snapshot('expanded-timers')],
    ['glorn-stats', snapshot('expanded-stats')],
    ['glorn-banner', snapshot('expanded-banner')],
  ];
  const v = await openGlorn(harness, snapshot('hidden'));
  await v.page.evaluate(() => document.fonts.ready);
  for (const [name, snap] of shots) {
    await v.render(snapshot('hidden'));
    await v.render(snap);
    // Let the 1 ms layer fades and the picture load land before the picture is taken.
    await v.page.waitForTimeout(150);
    await v.screenshot(name);
    const png = readFileSync(join(screenshotDir(), `${name}.png`));
    assert.equal(png.subarray(1, 4).toString(), 'PNG', name);
  }
  assert.deepEqual(v.errors, []);
  await v.close();
});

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

// The RGBA of each [x, y] of a PNG, decoded by the browser in a page of its own.
async function pixelsOf(file, points) {
  const page = await harness.browser.newPage();
  try {
    const src = `data:image/png;base64,${readFileSync(file).toString('base64')}`;
    return await page.evaluate(
      async ([source, pts]) => {
        const img = new Image();
        img.src = source;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.width;
        canvas.height = img.height;
        const g = canvas.getContext('2d', { colorSpace: 'srgb' });
        g.drawImage(img, 0, 0);
        return pts.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data));
      },
      [src, points],
    );
  } finally {
    await page.close();
  }
}

const BLACK = [0, 0, 0, 255]; // the glorn's background
const CLEAR = 'clear';
const ART = [40, 90, 200, 255]; // the fixture's picture, one plain colour

// Where a pill of w x h with bottom radius r, hanging from the top centre of the 480 px page,
// must be black and where it must let the page through: inside its straight edges, outside its
// sides, below it and in its rounded bottom corners. The ears (10 px high) round the top corners
// outwards, so the sides are tried below them.
function pillPoints(w, h, r) {
  const left = 240 - w / 2;
  const right = 240 + w / 2;
  const mid = Math.floor(h / 2) > 12 ? Math.floor(h / 2) : h - 2;
  return [
    ['top centre', 240, 1, BLACK],
    ['left edge', left + 2, mid, BLACK],
    ['right edge', right - 3, mid, BLACK],
    ['bottom edge at the left curve', left + r, h - 2, BLACK],
    ['bottom edge at the right curve', right - r - 1, h - 2, BLACK],
    ['left of the pill', left - 3, mid, CLEAR],
    ['right of the pill', right + 2, mid, CLEAR],
    ['below the pill', 240, h + 2, CLEAR],
    ['bottom-left corner', left + 1, h - 1, CLEAR],
    ['bottom-right corner', right - 2, h - 1, CLEAR],
  ];
}

function matches(pixel, want) {
  if (want === CLEAR) return pixel[3] <= 8;
  return pixel.every((v, i) => Math.abs(v - want[i]) <= 6);
}

test('pictures of the glorn show the pill the snapshot asks for', async () => {
  // name, fixture, the pill's w x h and bottom radius, and the picture's box when one shows
  const shots = [
    ['glorn-peek', 'peek-quiet', 176, 34, 17],
    ['glorn-peek-media', 'peek-media', 176, 34, 17, 'pkArt'],
    ['glorn-peek-timer', 'peek-countdown', 176, 34, 17],
    ['glorn-moment-hook', 'moment-hook', 330, 46, 23],
    ['glorn-now-playing', 'expanded-now-playing', 440, 156, 28, 'npArt'],
    ['glorn-timers', 'expanded-timers', 440, 194, 28],
    ['glorn-stats', 'expanded-stats', 440, 172, 28],
    ['glorn-banner', 'expanded-banner', 440, 172, 28],
  ];
  const v = await openGlorn(harness, snapshot('hidden'));
  await v.page.evaluate(() => document.fonts.ready);
  for (const [name, fixture, w, h, r, art] of shots) {
    await v.render(snapshot('hidden'));
    await v.render(snapshot(fixture));
    // Let the 1 ms layer fades and the picture load land before the picture is taken.
    await v.page.waitForTimeout(150);
    await v.screenshot(name);
    const points = pillPoints(w, h, r);
    if (art) {
      // The centre of the picture's box on the page.
      const box = await v.page.locator(`[data-n="${art}"]`).boundingBox();
      assert.ok(box, `${name}: no picture box`);
      points.push(['the picture', Math.floor(box.x + box.width / 2), Math.floor(box.y + box.height / 2), ART]);
    }
    const file = join(screenshotDir(), `${name}.png`);
    const seen = await pixelsOf(file, points.map(([, x, y]) => [Math.round(x), Math.round(y)]));
    const wrong = points
      .map(([what, x, y, want], i) => ({ what, at: [Math.round(x), Math.round(y)], want, seen: seen[i] }))
      .filter((p, i) => !matches(seen[i], p.want));
    assert.deepEqual(wrong, [], `${name} (${file})`);
  }
  assert.deepEqual(v.errors, []);
  await v.close();
});

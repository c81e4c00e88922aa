// Now playing: the pane's picture, texts, controls and progress, and the peek's small picture
// and equaliser.
import { mediaTime, tintOf } from './format.js';
import { finder, setIcon } from './markup.js';

// Reads the averaged colour of a loaded picture. A picture whose pixels the page may not read
// (a tainted canvas) throws from getImageData: that picture simply has no tint.
export function pictureTint(img) {
  let ctx;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 8;
    canvas.height = 8;
    ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return '';
    ctx.drawImage(img, 0, 0, 8, 8);
    const px = ctx.getImageData(0, 0, 8, 8).data;
    let r = 0;
    let g = 0;
    let b = 0;
    for (let i = 0; i < px.length; i += 4) {
      r += px[i];
      g += px[i + 1];
      b += px[i + 2];
    }
    return tintOf(r / 64, g / 64, b / 64);
  } catch {
    return '';
  }
}

export function createNowPlaying(shape, { artUrl }) {
  const $ = finder(shape);
  const np = $('np');
  const npEmpty = $('npEmpty');
  const peek = $('peek');
  const pkLabel = $('pkLabel');
  const pkTime = $('pkTime');
  const pkEq = $('pkEq');
  const pkArt = $('pkArt');
  const npArt = $('npArt');
  const npArtBox = $('npArtBox');
  const npT = $('npT');
  const npA = $('npA');
  const npPrev = $('npPrev');
  const npPP = $('npPP');
  const npNext = $('npNext');
  const npProg = $('npProg');
  const npBar = $('npBar');
  const npCur = $('npCur');
  const npDur = $('npDur');

  let lastArt = null;
  let refresh = null;

  npArt.crossOrigin = 'anonymous';
  npArt.addEventListener('load', () => {
    const tint = pictureTint(npArt);
    if (tint) npArtBox.style.setProperty('--tint', tint);
    else npArtBox.style.removeProperty('--tint');
  });

  function stopRefresh() {
    if (refresh) clearInterval(refresh);
    refresh = null;
  }

  function drawProgress(media, animate) {
    stopRefresh();
    const tl = media.timeline;
    npProg.hidden = !tl;
    if (!tl || !(tl.duration_ms > 0)) return;
    const duration = tl.duration_ms;
    // A measurement stamped in the future (clock skew) counts as taken now.
    const position = () =>
      Math.min(duration, Math.max(0, tl.position_ms + (media.playing ? Math.max(0, Date.now() - tl.measured_at_ms) : 0)));
    const pos = position();
    npDur.textContent = mediaTime(duration);
    npCur.textContent = mediaTime(pos);
    npBar.style.transition = 'none';
    npBar.style.transform = `scaleX(${pos / duration})`;
    if (media.playing && animate) {
      void npBar.offsetWidth;
      npBar.style.transition = `transform ${duration - pos}ms linear`;
      npBar.style.transform = 'scaleX(1)';
      refresh = setInterval(() => {
        npCur.textContent = mediaTime(position());
      }, 1000);
    }
  }

  function render(media, { pane, peek: peekShown }) {
    const has = media !== null;
    np.hidden = !has;
    npEmpty.hidden = has;
    peek.classList.toggle('media', has);
    pkLabel.hidden = has;
    pkTime.hidden = has;
    pkEq.hidden = !has;

    const art = has && media.art != null ? media.art : null;
    if (art !== lastArt) {
      lastArt = art;
      if (art !== null) {
        const url = artUrl(art);
        npArt.src = url;
        pkArt.src = url;
      } else {
        npArt.removeAttribute('src');
        pkArt.removeAttribute('src');
        npArtBox.style.removeProperty('--tint');
      }
    }
    // Visibility is decided at every render: a timer or privacy notice in the peek hides the
    // picture, and it has to come back when they go, even with the same art number.
    pkArt.hidden = art === null;

    if (!has) {
      stopRefresh();
      return;
    }
    npT.textContent = String(media.title ?? '');
    npA.textContent = String(media.artist ?? '');
    npPrev.disabled = !media.can_prev;
    npNext.disabled = !media.can_next;
    npPP.disabled = !media.can_toggle;
    setIcon(npPP, media.playing ? 'i-pause' : 'i-play');
    npPP.setAttribute('aria-label', media.playing ? 'Pause' : 'Play');
    pkEq.classList.toggle('on', !!media.playing && peekShown);
    drawProgress(media, pane);
  }

  function wire(send) {
    for (const [button, command] of [
      [npPrev, 'prev'],
      [npPP, 'toggle'],
      [npNext, 'next'],
    ]) {
      button.addEventListener('click', (e) => {
        e.stopPropagation();
        send({ kind: 'media', command });
      });
    }
  }

  return { render, wire };
}

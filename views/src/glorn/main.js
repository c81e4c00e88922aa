import { callCommand, schemeUrl, subscribe } from '../bridge/event.js';
import { playCue, prepareSound, restSound } from './sound.js';
import { createGlorn } from './view.js';
import './glorn.css';

// The view never looks at these answers: a failed call is dropped, without retry.
const quiet = (p) => p.catch(() => {});

async function start() {
  const view = createGlorn(document.body, {
    send: (intent) => quiet(callCommand('send_intent', { intent })),
    artUrl: (n) => schemeUrl(String(n), 'artwork'),
    reportGlorn: (w, h) => quiet(callCommand('report_glorn', { w, h })),
    openSettings: (tab) => quiet(callCommand('open_settings', { tab })),
    reportShown: (what) => quiet(callCommand('report_shown', { what })),
  });
  // First-use work, before the back end hears that the view is ready; a part that does not
  // finish in time is not waited for. The faces are asked for first: their fetches then run
  // while this thread builds the audio context.
  const prepared = Promise.race([view.prepare(), new Promise((r) => setTimeout(r, 3000))]).catch(() => {});
  prepareSound();
  // Strictly in order; the first step that fails ends the sequence.
  await subscribe('snapshot', (e) => view.render(e.payload));
  await subscribe('cue', (e) => playCue(e.payload));
  view.render(await callCommand('current_snapshot'));
  await prepared;
  await callCommand('view_ready');
  setTimeout(restSound, 3000);
}

start().catch(() => {});

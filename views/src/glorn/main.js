import { callCommand, schemeUrl, subscribe } from '../bridge/event.js';
import { playCue } from './sound.js';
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
  });
  // Strictly in order; the first step that fails ends the sequence.
  await subscribe('snapshot', (e) => view.render(e.payload));
  await subscribe('cue', (e) => playCue(e.payload));
  view.render(await callCommand('current_snapshot'));
  await callCommand('view_ready');
}

start().catch(() => {});

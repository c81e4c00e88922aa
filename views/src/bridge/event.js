// The one module through which both views reach the native side. It is a thin layer over the
// framework's page-side facilities in `window.__host` and keeps no state of its own.
//
// The shared stylesheet (font faces, root variables) is imported here so that it lands in the
// bridge's chunk: every page that loads the bridge links it, ahead of the page's own sheet.
import '../shared/base.css';
import { preloadByHand } from './bridge.js';

export { callCommand, schemeUrl, subscribe } from './bridge.js';

preloadByHand();

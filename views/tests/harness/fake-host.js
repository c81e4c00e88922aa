// Installed into every test page before its scripts (context.addInitScript). It gives the page
// the same `window.__host` surface the native framework provides, and exposes `window.__fake`,
// the control object the tests drive through page.evaluate.
//
// config: {
//   platform: 'webview2' | 'webkitgtk'       which URL form schemeUrl builds
//   answers: { [cmd]: { value } | { error } } per-command answer; default { value: null }
//   hold: [cmd, ...]                          calls to these stay pending until release()
// }
export function installFakeHost(config) {
  const answers = Object.assign({}, config.answers);
  const holdSet = new Set(config.hold || []);
  const platform = config.platform || 'webview2';
  const log = [];
  const held = [];
  const callbacks = new Map();
  const listeners = {};
  let nextCallback = 1;
  let nextEvent = 1;

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  // The real host always answers on a later turn; a microtask would be too eager.
  const later = (fn) => setTimeout(fn, 0);

  function settle(resolve, reject, answer) {
    later(() => ('error' in answer ? reject(answer.error) : resolve(clone(answer.value))));
  }

  function builtin(cmd, args) {
    if (cmd === 'host|subscribe') {
      const eventId = nextEvent++;
      (listeners[args.event] ||= []).push({ eventId, handler: args.handler });
      return { value: eventId };
    }
    if (cmd === 'host|unsubscribe') return { value: null };
    return null;
  }

  function call(cmd, args = {}, options) {
    log.push({ cmd, args: clone(args), options: clone(options) });
    return new Promise((resolve, reject) => {
      if (holdSet.has(cmd)) {
        held.push({ cmd, resolve, reject });
        return;
      }
      const given = answers[cmd];
      settle(resolve, reject, given || builtin(cmd, args) || { value: null });
    });
  }

  function registerCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, (arg) => {
      if (once) callbacks.delete(id);
      return fn(arg);
    });
    return id;
  }

  function dropListener(event, eventId) {
    const list = listeners[event];
    if (!list) return;
    const i = list.findIndex((l) => l.eventId === eventId);
    if (i >= 0) list.splice(i, 1);
  }

  function schemeUrl(path, scheme) {
    const p = encodeURIComponent(path);
    return platform === 'webkitgtk' ? `${scheme}://localhost/${p}` : `http://${scheme}.localhost/${p}`;
  }

  Object.defineProperty(window, '__host', {
    value: Object.freeze({ call, registerCallback, listeners, dropListener, schemeUrl }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  window.__fake = {
    log,
    calls: () => clone(log),
    answer(cmd, answer) {
      answers[cmd] = answer;
    },
    hold(cmd) {
      holdSet.add(cmd);
    },
    heldCount: (cmd) => held.filter((h) => h.cmd === cmd).length,
    // Settles the oldest pending call of cmd with { value } or { error }.
    release(cmd, answer = { value: null }) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error(`no held call of ${cmd}`);
      const [h] = held.splice(i, 1);
      settle(h.resolve, h.reject, answer);
    },
    // Delivers an event the way the framework does: every listener of that name, synchronously.
    emit(event, payload) {
      for (const { eventId, handler } of (listeners[event] || []).slice()) {
        const cb = callbacks.get(handler);
        if (cb) cb({ event, id: eventId, payload: clone(payload) });
      }
    },
    listenerCount: (event) => (listeners[event] || []).length,
  };
}

// The bridge's functions, kept free of the stylesheet import so they load outside a page too.

const host = () => window.__host;

export function callCommand(name, args = {}, options) {
  return host().call(name, args, options);
}

function targetOf(options) {
  if (options && typeof options.target === 'string') return { kind: 'AnyLabel', label: options.target };
  if (options && options.target !== undefined) return options.target;
  return { kind: 'Any' };
}

// Resolves, once the framework has registered the subscription, with an unsubscribe function.
export async function subscribe(event, handler, options) {
  const target = targetOf(options);
  const id = host().registerCallback(handler, false);
  const eventId = await callCommand('host|subscribe', { event, target, handler: id });
  return async () => {
    host().dropListener(event, eventId);
    await callCommand('host|unsubscribe', { event, eventId });
  };
}

// The URL under which the page fetches `path` from a custom scheme; the host knows which form
// its web view uses.
export function schemeUrl(path, scheme = 'asset') {
  return host().schemeUrl(path, scheme);
}

// Browsers without module preload get the preloads fetched by hand, each link once.
export function preloadByHand() {
  const rel = document.createElement('link').relList;
  if (rel && rel.supports && rel.supports('modulepreload')) return;
  const seen = new WeakSet();
  const credentialsOf = (mode) =>
    mode === 'use-credentials' ? 'include' : mode === 'anonymous' ? 'omit' : 'same-origin';
  const fetchLink = (link) => {
    if (seen.has(link)) return;
    seen.add(link);
    fetch(link.href, {
      integrity: link.integrity,
      referrerPolicy: link.referrerPolicy,
      credentials: credentialsOf(link.crossOrigin),
    }).catch(() => {});
  };
  for (const link of document.querySelectorAll('link[rel="modulepreload"]')) fetchLink(link);
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node.tagName === 'LINK' && node.rel === 'modulepreload') fetchLink(node);
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// Frame timing helpers: work that waits until the frame being prepared is on the screen.

// Resolves once the frame being prepared has been painted (the next animation frame, then the
// task after it), or after `fallbackMs` when no frame comes (a window that is not shown).
export function afterPaint(fallbackMs = 100) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, fallbackMs);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() => setTimeout(() => { clearTimeout(timer); resolve(); }, 0));
  });
}

// Runs `fn` once the frame being prepared is painted, unless the returned function is called
// before: an effect's work that waits for the frame, with its cleanup.
export function whenPainted(fn) {
  let live = true;
  afterPaint().then(() => { if (live) fn(); });
  return () => { live = false; };
}

// The newest engine event (the About dialog shows it). Kept outside the components, so an event
// re-renders only what shows it, not the whole window.
let lastEvent = null;
const listeners = new Set();
export const lastEngineEvent = {
  set(event) {
    lastEvent = event;
    listeners.forEach((f) => f());
  },
  subscribe(f) {
    listeners.add(f);
    return () => listeners.delete(f);
  },
  get: () => lastEvent,
};

// How many cards of a list fill its box, from what was measured after an earlier frame (`top`:
// the list's scroll offset, `height`: its box, `card`: a card's height), with one more when a
// divider takes a card's place in it; all of `total` while nothing was measured.
export function cardsInView({ top = 0, height = 0, card = 0 } = {}, total = 0, divider = false) {
  if (!(height > 0) || !(card > 0)) return total;
  return Math.min(total, Math.ceil((Math.max(0, top) + height) / card) + (divider ? 1 : 0));
}

// Local storage of the web view; every key begins "nuvra_" and failures are ignored.
function store() {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readKey(key) {
  const s = store();
  if (!s) return null;
  try {
    return s.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key, value) {
  const s = store();
  if (!s) return;
  try {
    s.setItem(key, value);
  } catch {
    /* storage full or denied: the setting just does not persist */
  }
}

export function removeKey(key) {
  const s = store();
  if (!s) return;
  try {
    s.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function allKeys() {
  const s = store();
  if (!s) return [];
  try {
    const keys = [];
    for (let i = 0; i < s.length; i++) keys.push(s.key(i));
    return keys.filter((k) => k !== null);
  } catch {
    return [];
  }
}

function readChoice(key, allowed, fallback) {
  const v = readKey(key);
  return allowed.includes(v) ? v : fallback;
}

function readRange(key, min, max, fallback) {
  const v = readKey(key);
  if (v === null || !/^\d+$/.test(v)) return fallback;
  const n = Number(v);
  return n >= min && n <= max ? n : fallback;
}

export const KEYS = {
  sort: 'nuvra_sort_order',
  density: 'nuvra_sender_density',
  filter: 'nuvra_stream_filter',
  sidebarWidth: 'nuvra_sidebar_width',
  composerHeight: 'nuvra_composer_height',
  canvasMode: 'nuvra_email_canvas_mode',
  onboardingDismissed: 'nuvra_onboarding_dismissed',
  // The account whose list the page showed first at its last start.
  startAccount: 'nuvra_start_account',
};

export const readSort = () => readChoice(KEYS.sort, ['unread', 'recent'], 'unread');
export const readDensity = () => readChoice(KEYS.density, ['spacious', 'comfortable', 'compact'], 'comfortable');
export const readStreamFilter = () => readChoice(KEYS.filter, ['all', 'direct', 'newsletters'], 'all');
export const readSidebarWidth = () => readRange(KEYS.sidebarWidth, 220, 650, 320);
export const readComposerHeight = () => readRange(KEYS.composerHeight, 120, 900, 160);
export const readCanvasMode = () => (readKey(KEYS.canvasMode) === 'dark' ? 'dark' : 'light');
export const onboardingDismissed = () => readKey(KEYS.onboardingDismissed) !== null;
export const pinKey = (account) => `nuvra_pinned_senders:${account || 'default'}`;

// The UI log: console lines that are mirrored to the desktop log through log_ui.
import { formatLogTime, errorText } from './format.js';
import { getBridge } from '../ipc/bridge.js';
import { afterPaint } from './paint.js';

const now = () => (typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now());

// Lines are written (to the console and the desktop log) once the frame being prepared is on the
// screen, at most 100 ms later, each stamped with the time it was logged: a click or a first list
// never waits for its own log lines.
const pending = [];
let flushing = false;

function flushLog() {
  flushing = false;
  const b = getBridge();
  for (const { at, category, message } of pending.splice(0)) {
    console.log(`[${formatLogTime(new Date(at))}] [${category}] ${message}`);
    if (!b) continue;
    try {
      Promise.resolve(b.invoke('log_ui', { category: String(category).trim().toLowerCase(), message })).catch(() => {});
    } catch {
      /* log_ui failures are ignored */
    }
  }
}

export function uiLog(category, message) {
  // The time is taken now and written out with the line (reading the local time is not free).
  pending.push({ at: Date.now(), category, message });
  if (flushing) return;
  flushing = true;
  afterPaint(100).then(flushLog);
}

const withDetail = (name, detail) => (detail ? `${name} ${detail}` : name);

export const logger = {
  renderStart(name, detail) {
    uiLog('render', withDetail(name, detail));
    return now();
  },
  renderDone(name, start, detail) {
    const ms = Math.max(0, Math.round(now() - start));
    uiLog('render', `${withDetail(name, detail)} (${ms}ms)`);
  },
  uiState(name, detail) {
    uiLog('state', withDetail(name, detail));
  },
  draft(message) {
    uiLog('draft', message);
  },
  info(category, message) {
    uiLog(category, message);
  },
  error(scope, message, error) {
    const tail = error === undefined ? '' : ` - ${errorText(error)}`;
    uiLog('error', `[${scope}] ${message}${tail}`);
  },
};

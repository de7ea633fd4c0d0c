// The UI log: console lines that are mirrored to the desktop log through log_ui.
import { formatLogTime, errorText } from './format.js';
import { getBridge } from '../ipc/bridge.js';

const now = () => (typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now());

export function uiLog(category, message) {
  const line = `[${formatLogTime()}] [${category}] ${message}`;
  console.log(line);
  const b = getBridge();
  if (!b) return;
  try {
    Promise.resolve(b.invoke('log_ui', { category: String(category).trim().toLowerCase(), message })).catch(() => {});
  } catch {
    /* log_ui failures are ignored */
  }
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

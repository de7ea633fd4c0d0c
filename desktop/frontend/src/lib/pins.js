// The senders pinned to the top of an account's list, kept in the page's storage.
import { logger } from './logger.js';
import { pinKey, readKey, writeKey } from './storage.js';

export function readPins(account) {
  const key = pinKey(account);
  try {
    const raw = readKey(key);
    if (raw === null) return new Set();
    const v = JSON.parse(raw);
    return Array.isArray(v) ? new Set(v.map((x) => String(x).trim().toLowerCase())) : new Set();
  } catch (e) {
    logger.error('PinStorage', `Failed to read pinned senders from localStorage [${key}]`, e);
    return new Set();
  }
}

export function savePins(account, pins) {
  const key = pinKey(account);
  try {
    writeKey(key, JSON.stringify([...pins].map((x) => x.trim().toLowerCase())));
    logger.uiState('PinStorage', `Saved ${pins.size} pinned sender(s) for account "${account || 'default'}"`);
  } catch (e) {
    logger.error('PinStorage', `Failed to save pinned senders to localStorage [${key}]`, e);
  }
}

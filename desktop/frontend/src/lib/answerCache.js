// The last answers the page got, kept for the page's life so that a click on something seen
// before (a folder, an account, a sender, a message) shows it at once while qel is asked again
// behind it. Each cache holds at most `size` entries and forgets the one used longest ago.
export function answerCache(size) {
  const entries = new Map();
  return {
    get(key) {
      if (!entries.has(key)) return undefined;
      const value = entries.get(key);
      entries.delete(key);
      entries.set(key, value);
      return value;
    },
    set(key, value) {
      entries.delete(key);
      entries.set(key, value);
      while (entries.size > size) entries.delete(entries.keys().next().value);
    },
    delete(key) {
      entries.delete(key);
    },
    clear() {
      entries.clear();
    },
    get size() {
      return entries.size;
    },
  };
}

const part = (v) => (v === undefined || v === null ? '' : String(v));
// A key of several parts, none of which can run into the next.
export const cacheKey = (...parts) => JSON.stringify(parts.map(part));

// Sender lists by account, folder and sort; conversations' sent replies by account, folder and
// address; message details by account, folder and UID (a message's content never changes under
// its UID).
export const senderLists = answerCache(40);
export const sentReplyLists = answerCache(200);
export const messageDetails = answerCache(300);

// The last answers the page got, kept for the page's life so that a click on something seen
// before (a folder, an account, a sender, a message) shows it at once while qel is asked again
// behind it. Each cache holds at most `size` entries and forgets the one used longest ago. A render
// reads with `peek`, which leaves the order as it is; `get` counts as a use.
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
    peek(key) {
      return entries.get(key);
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

// Conversations' sent replies by account, folder and address; message details by account, folder
// and UID (a message's content never changes under its UID). (Sender lists are remembered by the
// mailbox store.)
export const sentReplyLists = answerCache(200);
export const messageDetails = answerCache(300);

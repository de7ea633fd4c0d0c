// The text of the reply being written, with its draft's state, kept outside React's state: a key
// typed redraws the reply's text box alone (its readers take what they show with
// useSyncExternalStore), never the window around it.
//
// `status`: 'idle', 'saving' or 'saved' (the draft kept on disk); `drafts` counts the drafts that
// were made or removed, for what marks the messages that have one.
export function createReplyDraft() {
  let value = { text: '', status: 'idle', drafts: 0 };
  const listeners = new Set();
  const set = (patch) => {
    if (Object.keys(patch).every((k) => value[k] === patch[k])) return;
    value = { ...value, ...patch };
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => value,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setText: (text) => set({ text: typeof text === 'function' ? text(value.text) : text }),
    setStatus: (status) => set({ status }),
    draftsChanged: () => set({ drafts: value.drafts + 1 }),
  };
}

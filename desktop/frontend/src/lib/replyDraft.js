// The text of the reply being written, with its draft's state, kept outside React's state: a key
// typed redraws the reply's text box alone (its readers take what they show with useField), never
// the window around it.
//
// `status`: 'idle', 'saving' or 'saved' (the draft kept on disk); `drafts` counts the drafts that
// were made or removed, for what marks the messages that have one.
import { createFieldStore } from './fieldStore.js';

export function createReplyDraft() {
  const store = createFieldStore({ text: '', status: 'idle', drafts: 0 });
  return {
    ...store,
    setText: (text) => store.set((v) => ({ text: typeof text === 'function' ? text(v.text) : text })),
    setStatus: (status) => store.set({ status }),
    draftsChanged: () => store.set((v) => ({ drafts: v.drafts + 1 })),
  };
}

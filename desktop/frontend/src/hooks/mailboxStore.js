// The page's mailbox state has one owner: this store. It holds the sidebar's reducer state
// (mailboxState.js, with its request epochs), the lists remembered for a quick way back (which one
// is shown from memory or from the disk, so the schedule refreshes it behind, and what was last
// kept on disk), and the answers the page asked for at its start. Components read it with
// `useSyncExternalStore`; effects start requests and feed the answers back as actions.
import { mailboxReducer } from './mailboxState.js';
import { cacheKey } from '../lib/answerCache.js';

// How many lists (by account, folder and sort) are remembered for the page's life.
export const REMEMBERED_LISTS = 40;

// The store's own part of the state:
// - `remembered`: the lists last shown, [key, {list, window, limit, selected, totals}] with the one
//   used last at the end; only lists qel answered, never one kept from an earlier start.
// - `behind`: the list on the screen that came from memory or from the disk ({key, from: 'memory'
//   | 'disk'}), which the schedule asks qel for again behind it, until the sidebar shows another.
// - `depths`: how deep each account's folder is listed ("Load older conversations"), by
//   `depthKey`, so a reload that supersedes a deeper scan lists as deep.
// - `keptOnDisk`: the text of the record last kept for each account's Inbox.
export const storeFields = () => ({ remembered: [], behind: null, depths: {}, keptOnDisk: {} });

export const listKey = (state) => cacheKey(state.activeAccount?.name ?? null, state.currentFolder, state.sort);
export const depthKey = (account, folder) => `${account || 'default'}:${folder}`;
export const depthOf = (state, account, folder, start) => state.depths[depthKey(account, folder)] ?? start;

const shows = (state, folder) => !state.loadingSenders && state.senderFolder === folder && state.senders.length > 0;

// The list on the screen becomes the one remembered for its key, once qel has answered it.
function remember(state) {
  if (!shows(state, state.currentFolder) || state.listProvisional) return state;
  const key = listKey(state);
  const entry = { list: state.senders, window: state.activeScanWindow, limit: state.activeSenderLimit,
    selected: state.selectedSender, totals: state.folderTotals };
  const last = state.remembered.at(-1);
  if (last && last[0] === key && Object.keys(entry).every((k) => last[1][k] === entry[k])) return state;
  const remembered = [...state.remembered.filter(([k]) => k !== key), [key, entry]];
  return { ...state, remembered: remembered.slice(-REMEMBERED_LISTS) };
}

// A list drawn at once (from memory or from the disk) that the schedule is to ask qel for again.
function shownBehind(before, after, from) {
  if (after === before || !shows(after, after.currentFolder)) return after;
  return { ...after, behind: { key: listKey(after), from } };
}

export function storeReducer(state, action) {
  switch (action.type) {
    case 'rememberedListShown': {
      // The list the shown account, folder and sort showed last, while it is loading.
      const key = listKey(state);
      const found = state.remembered.find(([k]) => k === key);
      if (!found) return state;
      const account = state.activeAccount?.name ?? null;
      const shown = mailboxReducer(state, { type: 'cachedListShown', account, folder: state.currentFolder, ...found[1], pins: action.pins });
      if (shown === state) return state;
      // Shown again, it is the list used last.
      return shownBehind(state, { ...shown, remembered: [...state.remembered.filter((e) => e !== found), found] }, 'memory');
    }
    case 'startListShown':
      // The list drawn with the account list at start: kept from the last start, or the sandbox's.
      return shownBehind(state, mailboxReducer(state, { ...action, type: 'cachedListShown', folder: 'INBOX', totals: null }), 'disk');
    case 'depthChosen':
      return { ...state, depths: { ...state.depths, [depthKey(action.account, action.folder)]: { window: action.window, limit: action.limit } } };
    case 'listKept':
      return { ...state, keptOnDisk: { ...state.keptOnDisk, [action.account]: action.text } };
    default: {
      // A list shown behind belongs to its key: once the sidebar shows another, it is done with.
      const next = remember(mailboxReducer(state, action));
      return next.behind && listKey(next) !== next.behind.key ? { ...next, behind: null } : next;
    }
  }
}

// `state`: the state to start from (with storeFields); `asked`: what the page asked for at its
// start (lib/startup.js), each answer handed out once.
export function createMailboxStore(state, asked = {}) {
  let current = state;
  const listeners = new Set();
  const answers = { ...asked };
  let shownFirst;
  const firstList = new Promise((resolve) => { shownFirst = resolve; });
  const send = (action) => {
    const next = storeReducer(current, action);
    if (next === current) return;
    current = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    send,
    // Issues a request of `kind` for `account` and `folder` (undefined: any); its id.
    issue(kind, account, folder) {
      send({ type: 'requestIssued', kind, account, folder });
      return current.requests[kind].id;
    },
    // The start's answers, when the page asked for them only now; handed back.
    startWith(asked) {
      answers.senders = asked.senders;
      answers.kept = asked.kept;
      return asked;
    },
    // A start-up answer ('senders', 'kept'), once: later loads ask qel themselves.
    takeStartAnswer(name) {
      const answer = answers[name] ?? null;
      answers[name] = null;
      return answer;
    },
    // Resolves once the first list is on the screen: what does not feed it waits for it.
    firstList,
    firstListShown: () => shownFirst(),
  };
}

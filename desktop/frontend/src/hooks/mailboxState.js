// The sidebar's state as one reducer: accounts and folders, the sender list and its selection,
// search, scan depth, view settings and the sync status. Every change that belongs together
// happens in one action, so no render ever pairs a folder with another folder's list or
// selection, and every answer is checked against the account and folder it was asked for.
import { displayedSenders, pinnedFirst, senderKey, sentFolderOf } from '../lib/senders.js';
import { mergeQueuedSync } from '../lib/syncQueue.js';
import { failureKind, loginRefused } from '../lib/outcomes.js';

export const START_WINDOW = 250;
export const START_LIMIT = 50;
export const MAX_WINDOW = 5000;
// The server search shows this many matches at first and this many more at each "Load more".
export const SEARCH_STEP = 50;

export const countMessages = (list) =>
  list.reduce((n, s) => n + (Array.isArray(s.emails) ? s.emails.length : Number(s.email_count) || 0), 0);

// Every message of a loaded list remembers the folder it was loaded from, so that a request about
// it names that folder whatever the sidebar shows later.
// A sender already stamped stays the same object, so a list shown again from memory redraws only
// the cards that changed; one this function stamped (or found stamped) is not looked through again
// (senders are never changed in place).
const stamped = new WeakSet();
export function stampFolder(list, folder) {
  return list.map((s) => {
    if (stamped.has(s)) return s;
    const emails = Array.isArray(s.emails) ? s.emails.map((e) => (e.folder ? e : { ...e, folder })) : s.emails;
    const same = s.folder && (emails === s.emails || emails.every((e, i) => e === s.emails[i]));
    const out = same ? s : { ...s, folder: s.folder || folder, emails };
    if (same || folder) stamped.add(out);
    return out;
  });
}

const nameOf = (account) => account?.name ?? null;
// What the last server search showed: how many matches, up to how many were asked, and whether the
// server has more than were shown.
// serverSearchSource: where qel's answer came from ('server', 'cache' or null: not said), and the
// failure that made the cache stand in (serverSearchFallback: {kind, error}).
const noServerHits = { serverSearchShown: 0, serverSearchLimit: 0, serverSearchMore: false, serverSearchSource: null, serverSearchFallback: null };
export const sameSender = (a, b) => a.sender_email === b.sender_email && a.sender === b.sender;

// The list part of the state as it is for a newly shown account or folder (what a sync told of
// the folder's size belongs to the folder shown before, and so does a deeper scan in progress).
// `listProvisional`: the list shown is one kept from an earlier start, until qel's first answer.
// `selectionKept`: the selection is the one a list kept from an earlier start had, not one the
// user made since: it stays only while qel's answers list its sender.
const freshList = (account, folder) => ({
  senders: [], selectedSender: null, selectionOrigin: { account, folder }, autoSelect: true, listProvisional: false, selectionKept: false,
  goneNotice: null,
  serverSenders: null, serverSearchQuery: '', serverSearchError: null, folderTotals: null, scanningDeeper: false,
  ...noServerHits,
});

// A page of server search hits: qel is asked for one more than `limit`, so that a full page says
// whether the server has more; the newest `limit` are shown.
export function searchPage(hits, limit) {
  const list = Array.isArray(hits) ? [...hits] : [];
  list.sort((a, b) => (Number(b?.timestamp) || 0) - (Number(a?.timestamp) || 0));
  return { hits: list.slice(0, limit), more: list.length > limit };
}

// The line of an error text that says what went wrong: the first one that is not empty, without
// an "Error: " in front.
export function oneLineCause(text) {
  const line = String(text ?? '').split(/\r?\n/).map((l) => l.trim()).find((l) => l !== '') ?? '';
  return line.replace(/^error:\s*/i, '');
}

// Whether the server refused the login (a changed or wrong password), as the failure's kind
// says: the user is then shown the field for the new password.
export { loginRefused };

// The kind of a sync result's failure: the first kind of its failed folders other than 'other'
// (a folder's kind as qel gave it, else failureKind of its words); null when none failed.
export function syncFailureKind(result) {
  const failed = Array.isArray(result?.errors) ? result.errors : [];
  if (failed.length === 0) return null;
  const kinds = failed.map((f) => (typeof f?.kind === 'string' && f.kind) || failureKind(String(f?.error ?? '')));
  return kinds.find((k) => k !== 'other') ?? 'other';
}

// What a sync result says about the folder's size: `server`, the messages the server holds
// (total_messages), and `cached`, the messages of the folder in qel's cache (cached_count, which
// a sync that refreshes flags reports; null when it did not). Null without the folder's result or
// its total.
export function folderTotalsOf(result, folder) {
  const folders = Array.isArray(result?.folders) ? result.folders : [];
  const f = folders.find((x) => x?.folder === folder) ?? folders[0];
  const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);
  const server = count(f?.total_messages);
  return server === null ? null : { server, cached: count(f.cached_count) };
}

// What a sync result says about folders that did not complete (a full disk, a dropped
// connection), as one line for the user; null when every folder completed.

// What a sync did beside its folders (kept sent messages it filed in Sent), one line each, as qel
// said it.

export function syncNotices(result) {
  const notices = Array.isArray(result?.notices) ? result.notices : [];
  return notices.filter((n) => typeof n === 'string' && n !== '');
}

export function syncFailureText(result) {
  const failed = Array.isArray(result?.errors) ? result.errors : [];
  if (failed.length === 0) return null;
  return `Sync incomplete: ${failed.map((f) => `${f.folder}: ${f.error}`).join('; ')}`;
}

// Request ordering. Every request whose reply changes the sidebar gets the next id of its kind
// (its epoch, counting from 1), and `requests` remembers the newest of each kind with the account
// and folder it was asked for (undefined: any): 'senders' (a load of the list or a deeper scan),
// 'sync' (a sync of the shown folder) and 'folders' (the folders of an account the user switched
// to). A reply is taken only while its request is the newest of its kind and the sidebar still
// shows that account and folder, so an answer that arrives late or out of order never replaces a
// newer one.
const noRequests = { senders: null, sync: null, folders: null };

// The id of the newest request of `kind`; 0 before the first.
export const newestRequest = (state, kind) => state.requests[kind]?.id ?? 0;

// Whether the reply to request `id` of `kind` is still wanted.
export function acceptsReply(state, kind, id) {
  const request = state.requests[kind];
  if ((request?.id ?? 0) !== id) return false;
  if (!request) return true;
  if (request.account !== undefined && request.account !== nameOf(state.activeAccount)) return false;
  return request.folder === undefined || request.folder === state.currentFolder;
}

// A reply action names its request in `request`; one that names none is checked only against
// the account and folder it carries.
const stale = (state, kind, action) => action.request !== undefined && !acceptsReply(state, kind, action.request);

// The sync queue. One sync runs at a time: a folder sync (`silent`, `mode`) of the folder shown
// when it started, or a sync of the Sent folder, which conversations show the user's replies
// from; it is synced once an account's first sync is done and again after each message sent, in
// turn with the other syncs. A folder sync asked for while one runs waits in `queued`, merged
// with any that already waits there. Every run handed out gets the next number in `run`, and
// `current` says what to run; the caller starts it and reports its end with 'syncFinished'.
// `sentSynced` holds the Sent folders (account and folder) synced so far; `sentWanted` says a
// message was sent since the Sent folder's last sync began.
const noSyncs = { run: 0, current: null, queued: null, sentWanted: false, sentSynced: [] };

const folderKey = (account, folder) => JSON.stringify([account, folder]);

function startSync(state, what) {
  const { syncs } = state;
  const current = { account: nameOf(state.activeAccount), folder: state.currentFolder, ...what };
  return { ...state, syncs: { ...syncs, run: syncs.run + 1, current } };
}

// A folder run as the queue hands it out: a deeper one for its own account and folder only.
function folderRun(state, { silent, mode, number, limit, account, folder }) {
  if (mode === 'deeper' && (account !== nameOf(state.activeAccount) || folder !== state.currentFolder)) {
    return { kind: 'folder', silent, mode: 'initial' };
  }
  return mode === 'deeper' ? { kind: 'folder', silent, mode, number, limit } : { kind: 'folder', silent, mode };
}

// Checks the Sent folder of the shown account once nothing runs: it is synced when a message was
// sent or it has not been synced yet. When it is the shown folder, a sync of that folder covers it.
function checkSent(state) {
  const { syncs } = state;
  const account = nameOf(state.activeAccount);
  const sent = sentFolderOf(state.folders);
  const done = syncs.sentSynced.includes(folderKey(account, sent));
  if (!syncs.sentWanted && done) return state;
  const next = { ...state, syncs: { ...syncs, sentWanted: false } };
  if (state.currentFolder === sent) return startSync(next, { kind: 'folder', silent: true, mode: 'manual' });
  return startSync(next, { kind: 'sent', folder: sent, first: !done });
}

function syncQueueStep(state, action) {
  const { syncs } = state;
  switch (action.type) {
    case 'syncRequested': {
      const request = { silent: action.silent, mode: action.mode, number: action.number, limit: action.limit,
        account: nameOf(state.activeAccount), folder: state.currentFolder };
      if (syncs.current) return { ...state, syncs: { ...syncs, queued: mergeQueuedSync(syncs.queued, request) } };
      return startSync(state, folderRun(state, request));
    }
    case 'sentSyncRequested': {
      const next = { ...state, syncs: { ...syncs, sentWanted: true } };
      // The running sync checks the Sent folder when it ends.
      return syncs.current ? next : checkSent(next);
    }
    case 'syncFinished': {
      const ended = syncs.current;
      if (!ended) return state;
      const key = folderKey(ended.account, ended.folder);
      const sentOfEnded = ended.kind === 'sent' || (ended.folder === sentFolderOf(state.folders) && ended.account === nameOf(state.activeAccount));
      const sentSynced = action.synced && sentOfEnded && !syncs.sentSynced.includes(key) ? [...syncs.sentSynced, key] : syncs.sentSynced;
      const idle = { ...state, syncs: { ...syncs, current: null, queued: null, sentSynced } };
      if (syncs.queued) return startSync(idle, folderRun(idle, syncs.queued));
      if (ended.kind === 'sent') return syncs.sentWanted ? checkSent(idle) : idle;
      // The sidebar moved on while the sync ran: the folder shown now gets its first sync.
      if (ended.account !== nameOf(state.activeAccount) || ended.folder !== state.currentFolder) {
        return startSync(idle, { kind: 'folder', silent: true, mode: 'initial' });
      }
      // A sync of the Sent folder itself covered it: it runs again only for a message sent since.
      if (sentOfEnded && !syncs.sentWanted) return idle;
      return checkSent(idle);
    }
    default:
      return null;
  }
}

export function initialMailboxState({ sort, density, streamFilter, pins }) {
  return {
    accounts: [], accountsLoaded: false, activeAccount: null,
    folders: ['INBOX'], currentFolder: 'INBOX', senderFolder: null,
    ...freshList(null, 'INBOX'),
    // Nothing is shown before the first list has loaded: the list starts as loading.
    loadingSenders: true, lastAutoSelected: null,
    searchQuery: '', sort, density, streamFilter, pins,
    activeScanWindow: START_WINDOW, activeSenderLimit: START_LIMIT, scanningDeeper: false, hasMore: true, isSearchingServer: false,
    syncStatus: 'idle', lastSyncTime: null, syncError: null, syncLoginRefused: false, sentVersion: 0,
    requests: noRequests, syncs: noSyncs,
  };
}

// A reload the user did not ask for (after a sync, a reply, a message sent or deleted) keeps the
// list still: the senders shown keep their order, so reading or answering a message never moves
// its sender under the pointer, and the selected sender keeps its place even when the answer no
// longer holds it (answered, it was read, and an unread-first answer cut at its limit may leave it
// out). Senders that got new mail come first, in the order of the answer, and so do senders not
// shown before whose mail is newer than any shown. Other senders not shown before come last: the
// older conversations of a sync or a deeper scan. After the user's own action (`still`: a reply,
// a message sent or deleted) nothing was fetched, and they wait for a reload the user asks for:
// they are older mail moving up into a place the answer freed. So the list never shows an order
// qel did not give, and counts what it shows.
function inShownOrder(answer, shown, { deeper = false, still = false, selected = null } = {}) {
  const before = new Map(shown.map((s, i) => [senderKey(s), { s, i }]));
  const old = (s) => before.get(senderKey(s));
  const time = (s) => s.latest_timestamp ?? 0;
  const newest = shown.reduce((m, s) => Math.max(m, time(s)), 0);
  const first = (s) => (old(s) ? time(s) > time(old(s).s) : !deeper && time(s) > newest);
  const kept = answer.filter((s) => old(s) && !first(s));
  if (selected && old(selected) && !answer.some((s) => sameSender(s, selected))) kept.push(selected);
  kept.sort((a, b) => old(a).i - old(b).i);
  const later = still ? [] : answer.filter((s) => !old(s) && !first(s));
  return [...answer.filter(first), ...kept, ...later];
}

// Whether "Load older conversations" has more to bring, while the scan window is below its
// maximum: the folder holds messages beyond the window (on the server or in the cache, once a
// sync has said how many), or the list was cut at its sender limit. Without a sync's figures a
// full window counts as more. A deeper scan that brought nothing new ends the guessing, not the
// figures.
function moreToLoad({ window, limit, messages, senders, totals, deeper, grew }) {
  if (window >= MAX_WINDOW) return false;
  if (senders >= limit && (!deeper || grew)) return true;
  if (totals) return Math.max(totals.server ?? 0, totals.cached ?? 0) > window;
  return messages >= window && (!deeper || grew);
}

const sameOrigin = (state, account, folder) => state.selectionOrigin.account === account && state.selectionOrigin.folder === folder;

// Applies a loaded sender list (from a load or a deeper scan) to the state.
function applySenders(state, { account, folder, list, window, limit, pins, deeper, keepOrder }) {
  if (nameOf(state.activeAccount) !== account || state.currentFolder !== folder) return state;
  let answer = stampFolder(Array.isArray(list) ? list : [], folder);
  if (keepOrder && state.senderFolder === folder && state.senders.length > 0) {
    const selected = sameOrigin(state, account, folder) && !state.selectionKept ? state.selectedSender : null;
    answer = inShownOrder(answer, state.senders, { deeper: !!deeper, still: keepOrder === 'still', selected });
  }
  const messages = countMessages(answer);
  let { selectedSender, selectionOrigin, autoSelect, lastAutoSelected, selectionKept } = state;
  const sel = selectedSender;
  if (sel && sameOrigin(state, account, folder)) {
    // The selection stays, as its new record, or as it was when the answer lacks it: appended
    // while the list shows it, never added to a list that does not. A selection made on a list
    // kept from an earlier start, or kept from one, is not kept beyond what qel lists: qel's
    // answer replaces the kept list whole, and the first sender of the answer is selected instead.
    const same = answer.find((s) => sameSender(s, sel));
    if (same) selectedSender = same;
    else if (state.listProvisional || selectionKept) {
      selectedSender = pinnedFirst(answer, pins)[0] || null;
      lastAutoSelected = selectedSender;
      selectionKept = false;
    } else if (state.senders.some((x) => sameSender(x, sel))) answer.push(sel);
  } else if (!sel && autoSelect) {
    // Until the user picks one, the first sender of the first non-empty answer is selected,
    // whichever load or reload brings it.
    const first = pinnedFirst(answer, pins)[0] || null;
    if (first) {
      selectedSender = first;
      lastAutoSelected = first;
      autoSelect = false;
      selectionOrigin = { account, folder };
    }
  }
  const grew = messages > countMessages(state.senders) || answer.length > state.senders.length;
  const hasMore = moreToLoad({ window, limit, messages, senders: answer.length, totals: state.folderTotals, deeper, grew });
  return {
    ...state, senders: answer, selectedSender, selectionOrigin, autoSelect, lastAutoSelected, selectionKept,
    activeScanWindow: window, activeSenderLimit: limit, hasMore, senderFolder: folder, listProvisional: false,
  };
}

// The list this account and folder showed last (`list`, with the selection `selected` and the
// folder's `totals`), shown at once when the user comes back to it, while the list is asked for
// again behind it: only in place of an empty list that is loading for that account and folder.
// `provisional`: the list was kept from an earlier start (see applySenders).
function showCachedList(state, { account, folder, list, window, limit, pins, selected, totals, provisional = false }) {
  if (nameOf(state.activeAccount) !== account || state.currentFolder !== folder || state.senders.length > 0 || !state.loadingSenders) {
    return state;
  }
  let next = applySenders({ ...state, folderTotals: totals ?? null }, { account, folder, list, window, limit, pins });
  const same = selected ? next.senders.find((x) => senderKey(x) === senderKey(selected)) : null;
  if (same) next = { ...next, selectedSender: same, autoSelect: false, selectionOrigin: { account, folder }, selectionKept: provisional };
  return { ...next, loadingSenders: false, listProvisional: provisional };
}

// A new active account: its list starts empty in the same update; `folder` (when given) becomes
// the current folder.
function activate(state, { account, folder = state.currentFolder, pins }) {
  const name = nameOf(account);
  if (name === nameOf(state.activeAccount) && folder === state.currentFolder) return { ...state, activeAccount: account };
  // The sync status belongs to the account it was of: another account starts without one.
  const status = name === nameOf(state.activeAccount) ? {}
    : { syncStatus: 'idle', lastSyncTime: null, syncError: null, syncLoginRefused: false };
  return { ...state, activeAccount: account, currentFolder: folder, senderFolder: 'INBOX', pins,
    loadingSenders: true, ...freshList(name, folder), ...status };
}

const update = (v, old) => (typeof v === 'function' ? v(old) : v);

// qel said messages of the shown folder are gone from the server (a refused action on one, a sync
// that found them missing, a cache that no longer lists a sender's mail after a sync): their cards
// leave, and so does a sender with no message left, the selected one too (the rule that keeps a
// selected sender is for mail still there); the pane then says what happened.
function withoutGone(state, { account, folder, uids }) {
  if (nameOf(state.activeAccount) !== account || state.currentFolder !== folder) return state;
  const gone = new Set((uids || []).map(Number));
  if (gone.size === 0) return state;
  const prune = (s) => {
    const emails = Array.isArray(s?.emails) ? s.emails : [];
    const left = emails.filter((e) => !(gone.has(Number(e.uid)) && (e.folder ?? folder) === folder));
    if (left.length === emails.length) return s;
    return { ...s, emails: left, email_count: left.length, unread_count: left.filter((e) => !e.read).length };
  };
  const emptied = (s) => Array.isArray(s?.emails) && s.emails.length === 0;
  const senders = state.senders.map(prune).filter((s, i) => !emptied(s) || s === state.senders[i]);
  const sel = state.selectedSender && prune(state.selectedSender);
  if (!sel || !emptied(sel) || sel === state.selectedSender) return { ...state, senders, selectedSender: sel };
  const name = sel.sender || sel.sender_email;
  return { ...state, senders, selectedSender: null, autoSelect: false, selectionKept: false,
    goneNotice: `The mail from ${name} is no longer in ${folder} on the server: it was deleted or moved, perhaps in another mail program.` };
}

// While a search is typed the conversation shown follows its results: a selected sender they do
// not hold gives way to the first result, or to none when nothing matched.
function followSearch(state) {
  if (!String(state.searchQuery ?? '').trim()) return state;
  const shown = displayedSenders(state);
  const selected = state.selectedSender;
  if (selected && shown.some((s) => senderKey(s) === senderKey(selected))) return state;
  const first = shown[0] ?? null;
  if (!first && !selected) return state;
  return { ...state, selectedSender: first, autoSelect: false, selectionKept: false,
    selectionOrigin: { account: nameOf(state.activeAccount), folder: state.currentFolder } };
}

// A sync told how many messages the shown folder holds: "Load older conversations" follows.
function withTotals(state, totals) {
  if (!totals) return state;
  const merged = { server: totals.server, cached: totals.cached ?? state.folderTotals?.cached ?? null };
  const hasMore = state.senders.length === 0 ? state.hasMore
    : moreToLoad({ window: state.activeScanWindow, limit: state.activeSenderLimit, messages: countMessages(state.senders),
      senders: state.senders.length, totals: merged, deeper: false, grew: true });
  return { ...state, folderTotals: merged, hasMore };
}

export function mailboxReducer(state, action) {
  const queued = syncQueueStep(state, action);
  if (queued) return queued;
  switch (action.type) {
    case 'requestIssued': {
      const id = newestRequest(state, action.kind) + 1;
      return { ...state, requests: { ...state.requests, [action.kind]: { id, account: action.account, folder: action.folder } } };
    }
    case 'accountsLoaded':
      // The list, and (unless `keepActive`) the account chosen from it, in one update.
      if (action.keepActive) return { ...state, accounts: action.accounts, accountsLoaded: true };
      return activate({ ...state, accounts: action.accounts, accountsLoaded: true }, action);
    case 'accountsFailed':
      return { ...state, accountsLoaded: true };
    case 'accountActivated':
      return activate(state, action);
    case 'foldersLoaded': {
      if (nameOf(state.activeAccount) !== action.account || stale(state, 'folders', action)) return state;
      const folders = action.folders;
      if (!action.keepCurrent && !folders.includes(state.currentFolder)) {
        return { ...state, folders, currentFolder: 'INBOX', senderFolder: 'INBOX', loadingSenders: true,
          ...freshList(action.account, 'INBOX') };
      }
      return { ...state, folders };
    }
    case 'folderSelected':
      if (action.folder === state.currentFolder) return state;
      return { ...state, currentFolder: action.folder, senderFolder: action.folder, loadingSenders: true,
        ...freshList(nameOf(state.activeAccount), action.folder) };
    case 'listCleared':
      return { ...state, senders: [], selectedSender: null, autoSelect: true, selectionKept: false };
    case 'sendersLoading':
      return { ...state, loadingSenders: true };
    case 'sendersLoadEnded':
      // The newest load ends the loading state, whatever the sidebar shows by then.
      if (action.request !== undefined && newestRequest(state, 'senders') !== action.request) return state;
      return { ...state, loadingSenders: false };
    case 'sendersLoaded':
      return stale(state, 'senders', action) ? state : applySenders(state, action);
    case 'cachedListShown':
      return showCachedList(state, action);
    case 'sendersPatched':
      return { ...state, senders: update(action.senders, state.senders) };
    case 'selectionPatched':
      return { ...state, selectedSender: update(action.selected, state.selectedSender) };
    case 'messagesGone':
      return withoutGone(state, action);
    case 'senderSelected':
      return { ...state, selectedSender: action.sender, autoSelect: false, selectionKept: false, goneNotice: null,
        selectionOrigin: { account: nameOf(state.activeAccount), folder: state.currentFolder } };
    case 'scanStarted':
      return { ...state, scanningDeeper: true };
    case 'scanEnded':
      return { ...state, scanningDeeper: false };
    case 'searchChanged':
      return followSearch({ ...state, searchQuery: action.text, serverSenders: null, serverSearchQuery: '', serverSearchError: null,
        ...noServerHits });
    case 'serverSearchStarted':
      return { ...state, isSearchingServer: true, serverSearchError: null };
    case 'serverSearchDone':
      if (nameOf(state.activeAccount) !== action.account || state.currentFolder !== action.folder) return { ...state, isSearchingServer: false };
      return followSearch({ ...state, isSearchingServer: false, serverSenders: stampFolder(action.senders, action.folder),
        serverSearchQuery: action.query, serverSearchShown: action.shown ?? 0, serverSearchLimit: action.limit ?? 0,
        serverSearchMore: !!action.more, serverSearchSource: action.source ?? null, serverSearchFallback: action.fallback ?? null });
    case 'serverSearchFailed':
      return { ...state, isSearchingServer: false, serverSearchError: action.message };
    case 'sortChanged':
      return { ...state, sort: action.sort };
    case 'densityChanged':
      return { ...state, density: action.density };
    case 'filterChanged':
      return { ...state, streamFilter: action.filter };
    case 'pinsChanged':
      return { ...state, pins: action.pins };
    case 'syncStarted':
      return { ...state, syncStatus: 'syncing' };
    case 'syncDone':
      if (stale(state, 'sync', action)) return state;
      return withTotals({ ...state, syncStatus: 'synced', lastSyncTime: action.time, syncError: null, syncLoginRefused: false },
        action.totals);
    case 'syncFailed':
      if (stale(state, 'sync', action)) return state;
      // The cause stays readable under the status until the user dismisses it or a sync succeeds;
      // a refused login also says how to give the new password.
      if (!action.message) return withTotals({ ...state, syncStatus: 'error' }, action.totals);
      return withTotals({ ...state, syncStatus: 'error', syncError: oneLineCause(action.message),
        syncLoginRefused: loginRefused(action.failure ?? null) }, action.totals);
    case 'sentSynced':
      // The Sent folder's cache changed: conversations look up the user's replies again.
      return { ...state, sentVersion: state.sentVersion + 1 };
    case 'syncErrorDismissed':
      return { ...state, syncError: null, syncLoginRefused: false };
    default:
      throw new Error(`unknown mailbox action ${action.type}`);
  }
}

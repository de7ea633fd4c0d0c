// State and logic of the sidebar: accounts, folders, the sender list and folder syncs. The state
// lives in one reducer (mailboxState.js); this hook runs the requests and feeds it their answers.
import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import * as ipc from '../ipc/client.js';
import { logger } from '../lib/logger.js';
import { maskText, rejectionText, errorText } from '../lib/format.js';
import { KEYS, pinKey, readDensity, readKey, readSort, readStreamFilter, writeKey } from '../lib/storage.js';
import { afterPaint } from '../lib/paint.js';
import { cacheKey, senderLists } from '../lib/answerCache.js';
import { keptListRecord } from '../lib/keptList.js';
import { START, askAtStart, chooseAccount, startList } from '../lib/startup.js';
import { displayedSenders, groupHitsIntoSenders, searchedSenders, senderKey, streamCounts } from '../lib/senders.js';
import { filedKeptCopies, keptCopyTopic } from '../lib/sentNotice.js';
import { syncedText } from '../lib/syncSummary.js';
import { accountLoginText } from '../lib/wizard.js';
import { MAX_WINDOW, START_LIMIT, START_WINDOW, acceptsReply, countMessages, folderTotalsOf, initialMailboxState, mailboxReducer,
  newestRequest, SEARCH_STEP, searchPage, syncFailureText, syncNotices } from './mailboxState.js';

const PERIODIC_MS = 180_000;

function readPins(account) {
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

function savePins(account, pins) {
  const key = pinKey(account);
  try {
    writeKey(key, JSON.stringify([...pins].map((x) => x.trim().toLowerCase())));
    logger.uiState('PinStorage', `Saved ${pins.size} pinned sender(s) for account "${account || 'default'}"`);
  } catch (e) {
    logger.error('PinStorage', `Failed to save pinned senders to localStorage [${key}]`, e);
  }
}

const memoKey = (account, folder) => `${account || 'default'}:${folder}`;
// The state at start: empty and loading, or, when the page's first screen is known before its
// first render (lib/startup.js), with the account chosen and the list drawn with it.
function initState(screen) {
  const base = initialMailboxState({ sort: readSort(), density: readDensity(), streamFilter: readStreamFilter(), pins: readPins(null) });
  if (!screen) return base;
  const { accounts, choice, draw } = screen;
  const pins = readPins(choice?.name ?? null);
  const state = mailboxReducer(base, { type: 'accountsLoaded', accounts, account: choice, pins });
  return draw ? mailboxReducer(state, startListShown(choice, draw, pins)) : state;
}

const startListShown = (choice, draw, pins) => ({ type: 'cachedListShown', account: choice.name, folder: 'INBOX', list: draw.list, ...START,
  pins, selected: draw.selected, totals: null, provisional: draw.provisional });

// React's copy of the state is the one `send` made.
const shownState = (_, next) => next;

const adoptsStartup = (p, account, folder, mem, sort, offline) => !!p && folder === 'INBOX' && offline && sort === p.sort
  && mem.window === START_WINDOW && mem.limit === START_LIMIT && (account === null || (account.default === true && !ipc.isDemoAccount(account)));

// `start`: what main.jsx asked for at start ({asked, screen}, lib/startup.js); without it, the
// hook asks itself when it mounts.
export function useMailbox({ showToast, dismissToast, settleToasts, onAccountChanging, onFolderChanging, start = null }) {
  const [state, show] = useReducer(shownState, start?.screen ?? null, initState);
  const { activeAccount, currentFolder, sort, senders, searchQuery, serverSenders, serverSearchQuery, streamFilter, pins } = state;

  // The state with every action applied so far, ahead of the next render: callbacks that outlive a
  // render read it, and a reply is judged by it the moment it arrives. Every action goes through
  // `send`, which applies it once, here; the next render shows the state it made.
  const cur = useRef(null);
  if (cur.current === null) cur.current = state;
  const send = useCallback((action) => {
    cur.current = mailboxReducer(cur.current, action);
    show(cur.current);
  }, []);
  // Issues a request of `kind` for `account` and `folder` (undefined: any) and hands back its id.
  const issue = useCallback((kind, account, folder) => {
    send({ type: 'requestIssued', kind, account, folder });
    return newestRequest(cur.current, kind);
  }, [send]);
  const accountName = activeAccount?.name ?? null;
  const scanMemory = useRef(new Map());
  // Starts a sync run the state's sync queue handed out (set below, once its runners exist).
  const startRun = useRef(() => {});
  const startup = useRef(null);
  const startKept = useRef(null);
  // Resolves once the first list is on the screen: what does not feed it waits for it.
  const firstPaint = useRef(null);
  if (firstPaint.current === null) {
    let resolve;
    firstPaint.current = { promise: new Promise((r) => { resolve = r; }), resolve };
  }
  const hooks = useRef({});
  // An error toast carries qel's text: a refused login is told in the window's words.
  const showMailboxToast = (message, type, ...rest) =>
    showToast(type === 'error' ? accountLoginText(message, cur.current.activeAccount) : message, type, ...rest);
  hooks.current = { onAccountChanging, onFolderChanging, showToast: showMailboxToast, dismissToast, settleToasts };
  // The "Syncing <folder>..." toast of a manual sync ({id, after}: the sync runs handed out before
  // it was asked for), taken away when the first run after those ends, however it ends.
  const syncToast = useRef(null);
  const nameNow = () => cur.current.activeAccount?.name ?? null;

  // `keepOrder`: a reload the user did not ask for keeps the shown order; "still" after the user's
  // own action, which fetched nothing (see inShownOrder).
  const loadSenders = useCallback(async (offline = true, silent = false, keepOrder = silent) => {
    const { activeAccount: acct, currentFolder: folder, sort: sortNow } = cur.current;
    const account = acct?.name ?? null;
    const request = issue('senders', account, folder);
    if (!silent) send({ type: 'sendersLoading' });
    const mem = scanMemory.current.get(memoKey(account, folder)) || { window: START_WINDOW, limit: START_LIMIT };
    const early = startup.current;
    startup.current = null;
    try {
      const list = await (adoptsStartup(early, acct, folder, mem, sortNow, offline) ? early.promise
        : ipc.getSenders({ folder, scan: mem.window, number: mem.limit, sort: sortNow, offline, account }));
      if (!acceptsReply(cur.current, 'senders', request)) {
        logger.uiState('Senders', `Discarded stale senders for "${memoKey(account, folder)}" (superseded by epoch ${newestRequest(cur.current, 'senders')})`);
        return;
      }
      const answer = Array.isArray(list) ? list : [];
      logger.uiState('Senders', `qel senders ${offline ? '-O ' : ''}-f "${folder}" -s ${mem.window} -n ${mem.limit} -> received ${answer.length} sender(s) and ${countMessages(answer)} email(s) in total (account: ${account || 'default'})`);
      send({ type: 'sendersLoaded', request, account, folder, list: answer, window: mem.window, limit: mem.limit, pins: readPins(account), keepOrder });
    } catch (e) {
      if (newestRequest(cur.current, 'senders') !== request) return;
      if (!silent) hooks.current.showToast(rejectionText(e, 'Failed to fetch senders'), 'error');
    } finally {
      // The latest load ends the loading state, silent or not: a silent reload that superseded a
      // visible one must not leave the list loading for ever.
      send({ type: 'sendersLoadEnded', request });
    }
  }, [send, issue]);

  // The list shown is remembered for its account, folder and sort: coming back to it shows it at
  // once (`showCachedList`), with its selection, while the schedule asks qel again behind it.
  const { loadingSenders, senderFolder, selectedSender, activeScanWindow, activeSenderLimit, folderTotals } = state;
  useEffect(() => {
    if (loadingSenders || senderFolder !== currentFolder || senders.length === 0) return;
    senderLists.set(cacheKey(accountName, currentFolder, sort), { list: senders, window: activeScanWindow, limit: activeSenderLimit,
      selected: selectedSender, totals: folderTotals });
  }, [accountName, currentFolder, sort, senders, loadingSenders, senderFolder, selectedSender, activeScanWindow, activeSenderLimit, folderTotals]);
  // The key of the list shown from memory that the schedule is to refresh behind it.
  const shownFromMemory = useRef(null);
  // The same for a list kept from an earlier start: its refresh brings qel's order back.
  const shownFromDisk = useRef(null);
  const showCachedList = useCallback(() => {
    const { activeAccount: acct, currentFolder: folder, sort: sortNow } = cur.current;
    const account = acct?.name ?? null;
    const key = cacheKey(account, folder, sortNow);
    const kept = senderLists.get(key);
    if (!kept) return;
    send({ type: 'cachedListShown', account, folder, ...kept, pins: readPins(account) });
    if (!cur.current.loadingSenders && cur.current.senderFolder === folder) {
      shownFromMemory.current = key;
      logger.uiState('Senders', `Showing the last list of "${memoKey(account, folder)}" (${cur.current.senders.length} sender(s)) while it is asked for again`);
    }
  }, [send]);
  // Sends `actions` (a switch of folder or account, with the request it issues); when the list it
  // leads to is remembered, the switch and that list go together as one update, rendered at once
  // with the click (never as a transition: a web view that paints between the slices of a
  // transition's render takes a frame per slice), and never with a render of the list it leaves.
  const switchList = useCallback((...actions) => {
    actions.forEach(send);
    showCachedList();
  }, [send, showCachedList]);

  useEffect(() => {
    if (state.lastAutoSelected) {
      logger.uiState('Selection', `Selected sender ${maskText(state.lastAutoSelected.sender)} (${state.lastAutoSelected.email_count} emails)`);
    }
  }, [state.lastAutoSelected]);

  // Lists the `window` newest cached messages of the shown folder for `limit` senders, for "Load
  // older conversations", and says how many messages that was: the whole window when the cache
  // holds it (as a sync last counted), else what the cache holds.
  const scanCache = useCallback(async (account, folder, window, limit) => {
    // The depth is the folder's from now on: a reload that supersedes this scan (a sync, a
    // delete) lists as deep, so the older conversations the user asked for are not lost with it.
    scanMemory.current.set(memoKey(account, folder), { window, limit });
    const request = issue('senders', account, folder);
    try {
      const list = await ipc.getSenders({ folder, scan: window, number: limit, sort: cur.current.sort, offline: true, account });
      if (!acceptsReply(cur.current, 'senders', request)) return;
      const answer = Array.isArray(list) ? list : [];
      const totals = cur.current.folderTotals;
      // The cache holds at least what the scan returned, also when the count of the last sync
      // is older than the scan.
      const listed = countMessages(answer);
      const scanned = totals?.cached !== null && totals?.cached !== undefined ? Math.min(window, Math.max(totals.cached, listed)) : listed;
      logger.uiState('Senders', `qel senders -O -f "${folder}" -s ${window} -n ${limit} -> scanned deeper: received ${answer.length} sender(s) and ${countMessages(answer)} email(s)`);
      send({ type: 'sendersLoaded', request, account, folder, list: answer, window, limit, pins: readPins(account), deeper: true, keepOrder: true });
      hooks.current.showToast(`Scanned ${scanned} emails (${answer.length} senders)`, 'info');
    } catch (e) {
      if (newestRequest(cur.current, 'senders') === request) hooks.current.showToast(rejectionText(e, 'Failed to scan deeper'), 'error');
    }
  }, [send, issue]);

  // Sends an action of the sync queue and starts the run it hands out, if any; says whether it
  // handed one out.
  // A sync's notices; one that filed the Sent copies qel kept settles the warnings about them.
  const showSyncNotices = (result, account) => {
    for (const notice of syncNotices(result)) {
      if (filedKeptCopies(notice)) hooks.current.settleToasts?.(keptCopyTopic(account));
      hooks.current.showToast(notice, 'info');
    }
  };

  const advanceSyncs = useCallback((action) => {
    const before = cur.current.syncs.run;
    send(action);
    const { run, current } = cur.current.syncs;
    if (run === before) return false;
    startRun.current(current);
    return true;
  }, [send]);

  const syncActiveFolder = useCallback((silent, mode) => {
    if (advanceSyncs({ type: 'syncRequested', silent, mode })) return;
    const { queued } = cur.current.syncs;
    logger.uiState('Sync', `Sync in progress; queued ${queued.mode} sync for "${memoKey(queued.account, queued.folder)}"`);
  }, [advanceSyncs]);

  // One sync of the shown folder. A first sync fetches the newest 250 messages, later ones the
  // newest 20 incrementally; a deeper one (mode "deeper", for "Load older conversations") the
  // `number` newest, after which the list is scanned that deep for `limit` senders.
  const runFolderSync = useCallback(async ({ account, folder, silent, mode, number, limit }) => {
    const runNumber = cur.current.syncs.run;
    const request = issue('sync', account, folder);
    send({ type: 'syncStarted' });
    const initial = mode === 'initial';
    const deeper = mode === 'deeper';
    const stale = () => !acceptsReply(cur.current, 'sync', request);
    let synced = false;
    try {
      const r = await ipc.syncMailbox({ folder, number: deeper ? number : initial ? 250 : 20, incremental: !initial && !deeper,
        refresh_flags: true, account });
      const failure = syncFailureText(r);
      synced = !failure;
      // Shown whether or not the answer is still wanted: it says what happened to the user's mail.
      showSyncNotices(r, account);
      if (stale()) {
        logger.uiState('Sync', `Superseded sync for "${memoKey(account, folder)}" completed; results discarded.`);
      } else {
        const f0 = r?.folders?.[0];
        const flags = f0 && f0.flags_verified !== undefined && f0.flags_verified !== null ? `, ${f0.flags_verified} flags verified` : '';
        logger.uiState('Sync', `Folder "${folder}" synced: ${r?.total_new_headers ?? 0} new, ${r?.total_bodies_downloaded ?? 0} bodies${flags} (${r?.duration_ms ?? 0}ms, account: ${account || 'default'})`);
        // What was stored is shown either way; a folder that did not complete makes the sync an
        // error that names it, also for a background sync, never a success.
        const totals = folderTotalsOf(r, folder);
        send(failure ? { type: 'syncFailed', request, message: failure, totals } : { type: 'syncDone', request, time: new Date(), totals });
        if (deeper) {
          if (failure) hooks.current.showToast(failure, 'error');
          await scanCache(account, folder, number, limit);
        } else {
          // Only a sync the user asked for brings the answer's order back.
          await loadSenders(true, true, !(mode === 'manual' && !silent));
          if (!failure && !silent) hooks.current.showToast(syncedText(folder, r), 'success');
        }
      }
    } catch (e) {
      if (stale()) {
        logger.uiState('Sync', `Superseded sync error for "${memoKey(account, folder)}" ignored.`);
      } else {
        // Shown under the status until dismissed, background syncs included.
        send({ type: 'syncFailed', request, message: rejectionText(e, 'Sync failed') });
        // Older conversations still come from what the cache holds.
        if (deeper) {
          hooks.current.showToast(rejectionText(e, 'Sync failed'), 'error');
          await scanCache(account, folder, number, limit);
        }
      }
    } finally {
      if (deeper) send({ type: 'scanEnded' });
      if (syncToast.current !== null && runNumber > syncToast.current.after) {
        hooks.current.dismissToast?.(syncToast.current.id);
        syncToast.current = null;
      }
      advanceSyncs({ type: 'syncFinished', synced });
    }
  }, [loadSenders, scanCache, send, issue, advanceSyncs]);

  const runSentSync = useCallback(async ({ account, folder: sent, first }) => {
    let synced = false;
    try {
      const r = await ipc.syncMailbox({ folder: sent, number: first ? 50 : 20, incremental: !first, account });
      const failure = syncFailureText(r);
      showSyncNotices(r, account);
      if (failure) logger.uiState('Sync', `Folder "${sent}" not synced: ${failure}`);
      else {
        synced = true;
        logger.uiState('Sync', `Folder "${sent}" synced: ${r?.total_new_headers ?? 0} new (account: ${account || 'default'})`);
        send({ type: 'sentSynced' });
      }
    } catch (e) {
      logger.uiState('Sync', `Folder "${sent}" not synced: ${errorText(e)}`);
    } finally {
      advanceSyncs({ type: 'syncFinished', synced });
    }
  }, [send, advanceSyncs]);
  startRun.current = (run) => (run.kind === 'sent' ? runSentSync(run) : runFolderSync(run));
  const requestSentSync = useCallback(() => advanceSyncs({ type: 'sentSyncRequested' }), [advanceSyncs]);

  const handleManualRefresh = useCallback(() => {
    if (syncToast.current !== null) hooks.current.dismissToast?.(syncToast.current.id);
    const id = hooks.current.showToast(`Syncing ${cur.current.currentFolder}...`, 'info');
    syncToast.current = id === undefined ? null : { id, after: cur.current.syncs.run };
    syncActiveFolder(false, 'manual');
  }, [syncActiveFolder]);

  // qel took a new password for the account whose login was refused: the refusal is answered,
  // and the folder is synced again with it.
  const handlePasswordStored = useCallback((name) => {
    send({ type: 'syncErrorDismissed' });
    hooks.current.showToast(`New password stored for ${name}`, 'success');
    handleManualRefresh();
  }, [send, handleManualRefresh]);

  // Asks the server for the account's folders; the answer counts while `request` (an account
  // switch, 0 before the first) is the newest.
  const liveDiscovery = useCallback((account, request, message) => {
    ipc.getFolders(false, account).then((list) => {
      if (!acceptsReply(cur.current, 'folders', request) || !Array.isArray(list) || list.length === 0) return;
      send({ type: 'foldersLoaded', request, account, folders: list, keepCurrent: true });
      logger.uiState('Folders', message(list.length));
    }, (e) => console.error('Live folder discovery failed:', e));
  }, [send]);

  // The folder list of the account shown, which does not feed the first list: it is asked for once
  // that is on the screen.
  const loadStartFolders = useCallback(async (choice, offline) => {
    await firstPaint.current.promise;
    try {
      const f = await ipc.getFolders(offline, choice.name);
      if (Array.isArray(f) && f.length > 0) {
        send({ type: 'foldersLoaded', account: choice.name, folders: f, keepCurrent: true });
        logger.uiState('Folders', `Loaded ${f.length} folder(s) for "${choice.name}"`);
      }
      if (offline && (!Array.isArray(f) || f.length <= 1)) {
        liveDiscovery(choice.name, newestRequest(cur.current, 'folders'), (n) => `Live discovery loaded ${n} folder(s) for "${choice.name}"`);
      }
    } catch (e) {
      console.error('Failed to load folders:', e);
    }
  }, [liveDiscovery, send]);

  // A list drawn with the account list at start is refreshed behind it, silently: qel's answer
  // replaces it whole.
  const startListDrawn = useCallback((choice) => {
    if (!choice || cur.current.loadingSenders || cur.current.senders.length === 0) return;
    shownFromDisk.current = cacheKey(choice.name, 'INBOX', cur.current.sort);
    if (cur.current.listProvisional) {
      logger.uiState('Senders', `Showing the list kept from the last start of "${choice.name}" (${cur.current.senders.length} sender(s)) while it is asked for again`);
    }
  }, []);

  // `accounts`: the account list's answer (a promise), when it was asked for already.
  const loadAccountsAndFolders = useCallback(async (preferred = null, offline = true, accounts = null) => {
    let list;
    try {
      list = (await (accounts ?? ipc.getAccounts())) || [];
    } catch (e) {
      console.error('Failed to load accounts:', e);
      send({ type: 'accountsFailed' });
      return null;
    }
    logger.uiState('Account', `Loaded ${list.length} account(s)`);
    const choice = chooseAccount(list, preferred);
    // At start, the list the account showed last is drawn with the account list, before qel lists
    // it again.
    const kept = startKept.current;
    startKept.current = null;
    const draw = kept && !preferred ? await startList({ kept }, choice, cur.current.sort) : null;
    if (kept && !preferred) writeKey(KEYS.startAccount, choice?.name ?? '');
    // Once the user has switched accounts, the one shown stays.
    if (newestRequest(cur.current, 'folders') > 0) {
      send({ type: 'accountsLoaded', accounts: list, keepActive: true });
      return choice;
    }
    if (preferred && choice) hooks.current.onAccountChanging?.();
    const pins = readPins(choice?.name ?? null);
    send({ type: 'accountsLoaded', accounts: list, account: choice, folder: preferred && choice ? 'INBOX' : undefined, pins });
    if (draw) {
      send(startListShown(choice, draw, pins));
      startListDrawn(choice);
    }
    if (choice) await loadStartFolders(choice, offline);
    return choice;
  }, [loadStartFolders, send, startListDrawn]);

  // The start: the account list and the first list were drawn with the first render when they
  // answered in time (main.jsx); otherwise they are taken here when they come.
  useEffect(() => {
    const asked = start?.asked ?? askAtStart(cur.current.sort);
    startup.current = asked.senders;
    const screen = start?.screen;
    if (!screen) {
      startKept.current = asked.kept;
      loadAccountsAndFolders(null, true, asked.accounts);
      return;
    }
    logger.uiState('Account', `Loaded ${screen.accounts.length} account(s)`);
    writeKey(KEYS.startAccount, screen.choice?.name ?? '');
    startListDrawn(screen.choice);
    if (screen.choice) loadStartFolders(screen.choice, true);
  // Once, with what the page asked for at its start.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const handleSelectAccount = useCallback(async (account) => {
    if (!account || account.name === nameNow()) return;
    const request = newestRequest(cur.current, 'folders') + 1;
    logger.uiState('Account', `Switching active account to "${account.name}" (${account.email}) [epoch: ${request}]`);
    hooks.current.onAccountChanging?.();
    switchList({ type: 'requestIssued', kind: 'folders', account: account.name },
      { type: 'accountActivated', account, pins: readPins(account.name) });
    try {
      // With the account's list shown from memory, its folders are asked for after it is painted.
      if (cur.current.senders.length > 0) await afterPaint();
      const f = await ipc.getFolders(true, account.name);
      if (!acceptsReply(cur.current, 'folders', request)) {
        logger.uiState('Account', `Superseded account switch to "${account.name}" ignored at folder discovery step.`);
        return;
      }
      const list = Array.isArray(f) && f.length > 0 ? f : ['INBOX'];
      if (list.length <= 1) liveDiscovery(account.name, request, (n) => `Live discovered ${n} folder(s) for "${account.name}"`);
      if (!list.includes(cur.current.currentFolder)) {
        logger.uiState('Navigation', `Folder "${cur.current.currentFolder}" not found in account "${account.name}". Resetting to "INBOX".`);
      }
      send({ type: 'foldersLoaded', request, account: account.name, folders: list });
      showCachedList();
      hooks.current.showToast(`Switched to account: ${account.name}`, 'info');
    } catch (e) {
      if (newestRequest(cur.current, 'folders') !== request) return;
      console.error('Account switch failed:', e);
      hooks.current.showToast(`Failed to switch account: ${errorText(e)}`, 'error');
    }
  }, [liveDiscovery, send, showCachedList, switchList]);

  const handleSelectFolder = useCallback((folder) => {
    if (folder === cur.current.currentFolder) return;
    logger.uiState('Navigation', `Switched active folder to "${folder}"`);
    hooks.current.onFolderChanging?.();
    switchList({ type: 'folderSelected', folder });
  }, [switchList]);

  // The schedule: once the account is known, and whenever the account, folder or sort changes,
  // reload from the cache, then run a silent first sync.
  const { accountsLoaded } = state;
  useEffect(() => {
    if (!accountsLoaded) return undefined;
    let cancelled = false;
    // A list shown from memory is refreshed silently, keeping its order under the pointer.
    const key = cacheKey(accountName, currentFolder, sort);
    const behind = shownFromMemory.current === key;
    const kept = shownFromDisk.current === key;
    shownFromMemory.current = null;
    shownFromDisk.current = null;
    (async () => {
      // A list shown from memory is drawn with the click; qel is asked again once it is painted, so
      // the run of qel starts outside the frame that shows the list.
      if (behind) {
        await afterPaint();
        if (cancelled) return;
      }
      await loadSenders(true, behind || kept, behind);
      // The sync and what it brings wait until the list is on the screen.
      await afterPaint();
      if (!cancelled) syncActiveFolder(true, 'initial');
    })();
    return () => {
      cancelled = true;
    };
  }, [accountsLoaded, currentFolder, sort, accountName, loadSenders, syncActiveFolder]);

  useEffect(() => {
    const t = setInterval(() => syncActiveFolder(true, 'periodic'), PERIODIC_MS);
    return () => clearInterval(t);
  }, [syncActiveFolder]);

  // The first list on the screen.
  useEffect(() => {
    if (accountsLoaded && !loadingSenders) afterPaint().then(firstPaint.current.resolve);
  }, [accountsLoaded, loadingSenders]);

  // The Inbox list shown is kept for the next start (a second after it settles, when it changed),
  // not the one kept from the last start until qel has listed it again.
  const keptText = useRef(new Map());
  const { listProvisional } = state;
  useEffect(() => {
    if (loadingSenders || listProvisional || senderFolder !== currentFolder || !accountName || ipc.isDemoAccount(activeAccount)) return undefined;
    const record = keptListRecord({ folder: currentFolder, sort, window: activeScanWindow, limit: activeSenderLimit, senders,
      selected: selectedSender }, START);
    if (!record) return undefined;
    const t = setTimeout(() => {
      const text = JSON.stringify(record);
      if (keptText.current.get(accountName) === text) return;
      keptText.current.set(accountName, text);
      ipc.keepList(accountName, record);
    }, 1000);
    return () => clearTimeout(t);
  }, [accountName, activeAccount, currentFolder, sort, senders, loadingSenders, listProvisional, senderFolder, selectedSender,
    activeScanWindow, activeSenderLimit]);

  // "Load older conversations": the list reaches 250 messages further back. When the cache holds
  // fewer messages than that while the server has more (as the last sync counted them), or no
  // sync has counted them yet, the folder is first synced that deep (with the sync status), in
  // turn with the other syncs; the cache is scanned after it, whatever the sync's outcome.
  const handleScanDeeper = useCallback(async () => {
    if (cur.current.scanningDeeper) return;
    const { currentFolder: folder, folderTotals: totals } = cur.current;
    const account = nameNow();
    const mem = scanMemory.current.get(memoKey(account, folder)) || { window: START_WINDOW, limit: START_LIMIT };
    if (mem.window >= MAX_WINDOW) {
      hooks.current.showToast(`Reached maximum scan depth of ${MAX_WINDOW} emails.`, 'info');
      return;
    }
    const window = Math.min(mem.window + 250, MAX_WINDOW);
    const limit = mem.limit + 50;
    send({ type: 'scanStarted' });
    const cached = totals?.cached ?? 0;
    if (!totals || (cached < window && totals.server > cached)) {
      logger.uiState('Senders', `Syncing ${window} newest emails of "${folder}" before scanning deeper (cached: ${totals?.cached ?? 'unknown'}, on server: ${totals?.server ?? 'unknown'})`);
      advanceSyncs({ type: 'syncRequested', silent: false, mode: 'deeper', number: window, limit });
      return;
    }
    try {
      await scanCache(account, folder, window, limit);
    } finally {
      send({ type: 'scanEnded' });
    }
  }, [send, scanCache, advanceSyncs]);

  // `more`: the same search again, showing SEARCH_STEP more matches than it shows now.
  const handleSearchServer = useCallback(async (query, more = false) => {
    const q = String(query ?? cur.current.searchQuery).trim();
    if (!q || cur.current.isSearchingServer) return;
    const { currentFolder: folder, serverSearchQuery, serverSearchLimit } = cur.current;
    const account = nameNow();
    const limit = more && serverSearchQuery === q ? serverSearchLimit + SEARCH_STEP : SEARCH_STEP;
    send({ type: 'serverSearchStarted' });
    try {
      const page = searchPage(await ipc.searchMailbox({ query: q, folder, offline: false, account, limit: limit + 1 }), limit);
      const grouped = groupHitsIntoSenders(page.hits);
      send({ type: 'serverSearchDone', account, folder, query: q, senders: grouped, shown: page.hits.length, limit, more: page.more });
      logger.uiState('Search', `qel search ${maskText(q)} -> ${page.hits.length} email(s)${page.more ? ' and more' : ''}, ${grouped.length} sender(s)`);
    } catch (e) {
      const msg = errorText(e);
      send({ type: 'serverSearchFailed', message: msg });
      hooks.current.showToast(`Server search failed: ${msg}`, 'error');
    }
  }, [send]);

  const dismissSyncError = useCallback(() => send({ type: 'syncErrorDismissed' }), [send]);
  const setSearchQuery = useCallback((text) => send({ type: 'searchChanged', text }), [send]);
  const setSenders = useCallback((value) => send({ type: 'sendersPatched', senders: value }), [send]);
  const setSelectedSender = useCallback((value) => send({ type: 'selectionPatched', selected: value }), [send]);
  const clearList = useCallback(() => send({ type: 'listCleared' }), [send]);

  const handleSortChange = useCallback((v) => {
    send({ type: 'sortChanged', sort: v });
    writeKey(KEYS.sort, v);
    logger.uiState('SortOrder', `Changed sort order to "${v}"`);
  }, [send]);
  const handleDensityChange = useCallback((v) => {
    send({ type: 'densityChanged', density: v });
    writeKey(KEYS.density, v);
    logger.uiState('ViewDensity', `Changed sender list density to "${v}"`);
  }, [send]);
  const handleStreamFilterChange = useCallback((v) => {
    send({ type: 'filterChanged', filter: v });
    writeKey(KEYS.filter, v);
    logger.uiState('StreamFilter', `Changed stream filter to "${v}"`);
  }, [send]);

  const handleTogglePin = useCallback((sender) => {
    const account = nameNow();
    const set = readPins(account);
    const k = senderKey(sender);
    const pinned = !set.has(k);
    if (pinned) set.add(k);
    else set.delete(k);
    savePins(account, set);
    send({ type: 'pinsChanged', pins: readPins(account) });
    const name = sender.sender || sender.sender_email;
    hooks.current.showToast(pinned ? `Pinned ${name} to top` : `Unpinned ${name}`, pinned ? 'success' : 'info');
  }, [send]);

  const handleSelectSender = useCallback((sender) => {
    if (sender) logger.uiState('Selection', `Switched to sender ${maskText(sender.sender)} (${sender.email_count} emails)`);
    send({ type: 'senderSelected', sender });
  }, [send]);

  const visibleSenders = useMemo(() => displayedSenders({ senders, searchQuery, serverSenders, serverSearchQuery, streamFilter, pins }),
    [senders, searchQuery, serverSenders, serverSearchQuery, streamFilter, pins]);
  // The stream tabs count what a search leaves.
  const counts = useMemo(() => streamCounts(searchedSenders({ senders, searchQuery, serverSenders, serverSearchQuery })),
    [senders, searchQuery, serverSenders, serverSearchQuery]);

  return {
    accounts: state.accounts, accountsLoaded, activeAccount, folders: state.folders, currentFolder, senderFolder: state.senderFolder,
    senders, setSenders, visibleSenders, counts, selectedSender: state.selectedSender, setSelectedSender, clearList,
    loadingSenders: state.loadingSenders, searchQuery, setSearchQuery, sort, density: state.density, streamFilter, pins,
    activeScanWindow: state.activeScanWindow, scanningDeeper: state.scanningDeeper, hasMore: state.hasMore,
    isSearchingServer: state.isSearchingServer, serverSearchError: state.serverSearchError, serverSenders, serverSearchQuery,
    serverSearchShown: state.serverSearchShown, serverSearchMore: state.serverSearchMore,
    syncStatus: state.syncStatus, lastSyncTime: state.lastSyncTime, syncError: state.syncError,
    syncLoginRefused: state.syncLoginRefused, dismissSyncError, handlePasswordStored,
    sentVersion: state.sentVersion, requestSentSync,
    loadAccountsAndFolders, handleSelectAccount, handleSelectFolder, loadSenders, handleScanDeeper, handleSearchServer,
    handleSortChange, handleDensityChange, handleStreamFilterChange, handleTogglePin, handleSelectSender,
    syncActiveFolder, handleManualRefresh,
  };
}

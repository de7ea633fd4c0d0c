// State and logic of the sidebar: accounts, folders, the sender list and folder syncs. The state
// has one owner, the mailbox store (mailboxStore.js, over the reducer of mailboxState.js); this
// hook reads it with useSyncExternalStore, runs the requests and feeds the store their answers.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import * as ipc from '../ipc/client.js';
import { logger } from '../lib/logger.js';
import { maskText, rejectionText, errorText } from '../lib/format.js';
import { KEYS, readDensity, readSort, readStreamFilter, writeKey } from '../lib/storage.js';
import { readPins, savePins } from '../lib/pins.js';
import { afterPaint } from '../lib/paint.js';
import { keptListRecord } from '../lib/keptList.js';
import { START, askAtStart, chooseAccount, startList } from '../lib/startup.js';
import { displayedSenders, groupHitsIntoSenders, searchedSenders, senderKey, streamCounts } from '../lib/senders.js';
import { keptCopyTopic } from '../lib/sentNotice.js';
import { COPIES_FILED, COPIES_WAITING, accountNotConfigured, answerSource, causeOf, syncNoticeOutcomes } from '../lib/outcomes.js';
import { syncedText } from '../lib/syncSummary.js';
import { accountLoginText } from '../lib/wizard.js';
import { MAX_WINDOW, acceptsReply, countMessages, folderTotalsOf, initialMailboxState,
  newestRequest, sameSender, SEARCH_STEP, searchPage, syncFailureKind, syncFailureText } from './mailboxState.js';
import { createMailboxStore, depthKey, depthOf, listKey, storeFields } from './mailboxStore.js';
import { useStableCallback } from './useStableCallback.js';

const PERIODIC_MS = 180_000;

const memoKey = depthKey;
// The store at start: empty and loading, or, when the page's first screen is known before its
// first render (lib/startup.js), with the account chosen and the list drawn with it.
function initStore(start) {
  const base = { ...initialMailboxState({ sort: readSort(), density: readDensity(), streamFilter: readStreamFilter(), pins: readPins(null) }),
    ...storeFields() };
  const store = createMailboxStore(base, { senders: start?.asked?.senders ?? null, kept: start?.screen ? null : start?.asked?.kept ?? null });
  const screen = start?.screen;
  if (!screen) return store;
  const { accounts, choice, draw } = screen;
  const pins = readPins(choice?.name ?? null);
  store.send({ type: 'accountsLoaded', accounts, account: choice, pins });
  if (draw) store.send(startListShown(choice, draw, pins));
  return store;
}

// qel's account list at start: the lists kept for accounts it no longer lists are forgotten. Only
// an answer that lists a real account counts (without qel the page lists the demo account alone).
function forgetUnlisted(accounts) {
  if (ipc.hasRealAccounts(accounts)) ipc.forgetOtherLists(accounts);
}

const startListShown = (choice, draw, pins) => ({ type: 'startListShown', account: choice.name, list: draw.list, ...START,
  pins, selected: draw.selected, provisional: draw.provisional });

const adoptsStartup = (p, account, folder, mem, sort, offline) => !!p && folder === 'INBOX' && offline && sort === p.sort
  && mem.window === START.window && mem.limit === START.limit && (account === null || (account.default === true && !ipc.isDemoAccount(account)));

// `start`: what main.jsx asked for at start ({asked, screen}, lib/startup.js); without it, the
// hook asks itself when it mounts.
export function useMailbox({ showToast, dismissToast, settleToasts, onAccountChanging, onFolderChanging, start = null }) {
  const [store] = useState(() => initStore(start));
  const state = useSyncExternalStore(store.subscribe, store.get);
  const { activeAccount, currentFolder, sort, senders, searchQuery, serverSenders, serverSearchQuery, streamFilter, pins } = state;

  // Callbacks that outlive a render read the store itself (`store.get()`), which has every action
  // applied so far: a reply is judged by it the moment it arrives.
  const { send, issue } = store;
  const accountName = activeAccount?.name ?? null;
  // The callbacks of the page, as its last committed render gave them.
  const accountChanging = useStableCallback(onAccountChanging);
  const folderChanging = useStableCallback(onFolderChanging);
  // An error toast carries qel's text, with the provider advice of a refused login in the window's
  // words; one that says (in qel's sentence of a failure without a kind) the account shown is no
  // longer configured leads to the default account instead.
  const toast = useStableCallback((message, type, ...rest) => {
    if (type === 'error' && leaveRemovedAccount(message)) return undefined;
    return showToast(type === 'error' ? accountLoginText(message, store.get().activeAccount) : message, type, ...rest);
  });
  const untoast = useStableCallback(dismissToast);
  const settle = useStableCallback(settleToasts);
  // The "Syncing <folder>..." toast of a manual sync ({id, after}: the sync runs handed out before
  // it was asked for), taken away when the first run after those ends, however it ends.
  const syncToast = useRef(null);
  const nameNow = useCallback(() => store.get().activeAccount?.name ?? null, [store]);

  // qel failed with kind account_not_configured for the account shown (it was removed with `qel
  // account delete`): the account list is asked for again and its default account shown, once
  // however many runs say so. Says whether the failure was such an answer.
  const leaving = useRef(null);
  const selectAccount = useStableCallback((account) => handleSelectAccount(account));
  const leaveRemovedAccount = useStableCallback((failure, removed = accountNotConfigured(failure)) => {
    const name = removed;
    const shown = nameNow();
    if (name === null || shown === null || name !== shown) return false;
    if (leaving.current === name) return true;
    leaving.current = name;
    (async () => {
      let list = [];
      try {
        list = (await ipc.getAccounts()) || [];
      } catch (e) {
        logger.uiState('Account', `Could not list the accounts again: ${errorText(e)}`);
      }
      const rest = Array.isArray(list) ? list.filter((a) => a?.name !== name) : [];
      send({ type: 'accountsLoaded', accounts: rest, keepActive: true });
      const next = chooseAccount(rest, null);
      showToast(next ? `The account ${name} is no longer configured in qel (it was removed): showing ${next.name} instead.`
        : `The account ${name} is no longer configured in qel (it was removed).`, 'warning');
      logger.uiState('Account', `Account "${name}" is no longer configured; showing ${next ? `"${next.name}"` : 'no account'}`);
      if (next) await selectAccount(next);
      leaving.current = null;
    })();
    return true;
  });

  // qel said messages of the shown folder are gone from the server.
  const dropGone = useCallback((uids, folder, account = nameNow()) => {
    if (uids.length === 0) return;
    logger.uiState('Senders', `UID(s) ${uids.join(', ')} of "${folder}" are gone from the server; their cards leave`);
    send({ type: 'messagesGone', account, folder, uids });
  }, [nameNow, send]);

  // The selected sender stayed through a reload whose answer left it out, which a filter, the
  // limit or the order also do: qel's cache (which a sync keeps to what the server holds) says
  // whether its messages are still in the folder.
  const checkKeptSender = useStableCallback(async (sel, account, folder) => {
    const uids = (sel.emails || []).filter((e) => (e.folder ?? folder) === folder).map((e) => Number(e.uid));
    if (!sel.sender_email || uids.length === 0) return;
    try {
      const hits = await ipc.searchMailbox({ sender: sel.sender_email, folder, offline: true, account, limit: Math.max(100, uids.length + 1) });
      const held = new Set((hits || []).map((h) => Number(h.uid)));
      dropGone(uids.filter((u) => !held.has(u)), folder, account);
    } catch (e) {
      logger.uiState('Senders', `Could not look up the kept sender's mail: ${errorText(e)}`);
    }
  });

  // `keepOrder`: a reload the user did not ask for keeps the shown order; "still" after the user's
  // own action, which fetched nothing (see inShownOrder).
  const loadSenders = useCallback(async (offline = true, silent = false, keepOrder = silent) => {
    const { activeAccount: acct, currentFolder: folder, sort: sortNow } = store.get();
    const account = acct?.name ?? null;
    const request = issue('senders', account, folder);
    if (!silent) send({ type: 'sendersLoading' });
    const mem = depthOf(store.get(), account, folder, START);
    const early = store.takeStartAnswer('senders');
    try {
      const list = await (adoptsStartup(early, acct, folder, mem, sortNow, offline) ? early.promise
        : ipc.getSenders({ folder, scan: mem.window, number: mem.limit, sort: sortNow, offline, account }));
      if (!acceptsReply(store.get(), 'senders', request)) {
        logger.uiState('Senders', `Discarded stale senders for "${memoKey(account, folder)}" (superseded by epoch ${newestRequest(store.get(), 'senders')})`);
        return;
      }
      const answer = Array.isArray(list) ? list : [];
      logger.uiState('Senders', `qel senders ${offline ? '-O ' : ''}-f "${folder}" -s ${mem.window} -n ${mem.limit} -> received ${answer.length} sender(s) and ${countMessages(answer)} email(s) in total (account: ${account || 'default'})`);
      const before = store.get().selectedSender;
      send({ type: 'sendersLoaded', request, account, folder, list: answer, window: mem.window, limit: mem.limit, pins: readPins(account), keepOrder });
      // A selected sender the answer left out stays only while its mail is still there.
      if (before && store.get().selectedSender === before && !answer.some((x) => sameSender(x, before))) checkKeptSender(before, account, folder);
    } catch (e) {
      if (newestRequest(store.get(), 'senders') !== request || leaveRemovedAccount(e)) return;
      if (!silent) toast(rejectionText(e, 'Failed to fetch senders'), 'error');
    } finally {
      // The latest load ends the loading state, silent or not: a silent reload that superseded a
      // visible one must not leave the list loading for ever.
      send({ type: 'sendersLoadEnded', request });
    }
  }, [store, issue, send, toast, leaveRemovedAccount, checkKeptSender]);

  // The list shown is remembered for its account, folder and sort (by the store): coming back to
  // it shows it at once (`showCachedList`), with its selection, while the schedule asks qel again
  // behind it.
  const { loadingSenders, senderFolder, selectedSender, activeScanWindow, activeSenderLimit } = state;
  const showCachedList = useCallback(() => {
    const account = store.get().activeAccount?.name ?? null;
    send({ type: 'rememberedListShown', pins: readPins(account) });
    if (store.get().behind?.from === 'memory' && store.get().behind.key === listKey(store.get())) {
      logger.uiState('Senders', `Showing the last list of "${memoKey(account, store.get().currentFolder)}" (${store.get().senders.length} sender(s)) while it is asked for again`);
    }
  // eslint-disable-next-line react-hooks/exhaustive-deps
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
    send({ type: 'depthChosen', account, folder, window, limit });
    const request = issue('senders', account, folder);
    try {
      const list = await ipc.getSenders({ folder, scan: window, number: limit, sort: store.get().sort, offline: true, account });
      if (!acceptsReply(store.get(), 'senders', request)) return;
      const answer = Array.isArray(list) ? list : [];
      const totals = store.get().folderTotals;
      // The cache holds at least what the scan returned, also when the count of the last sync
      // is older than the scan.
      const listed = countMessages(answer);
      const scanned = totals?.cached !== null && totals?.cached !== undefined ? Math.min(window, Math.max(totals.cached, listed)) : listed;
      logger.uiState('Senders', `qel senders -O -f "${folder}" -s ${window} -n ${limit} -> scanned deeper: received ${answer.length} sender(s) and ${countMessages(answer)} email(s)`);
      send({ type: 'sendersLoaded', request, account, folder, list: answer, window, limit, pins: readPins(account), deeper: true, keepOrder: true });
      toast(`Scanned ${scanned} emails (${answer.length} senders)`, 'info');
    } catch (e) {
      if (newestRequest(store.get(), 'senders') === request) toast(rejectionText(e, 'Failed to scan deeper'), 'error');
    }
  }, [send, issue, store, toast]);

  // Sends an action of the sync queue and starts the run it hands out, if any; says whether it
  // handed one out.
  // A sync's notices, decided on by their kinds. One that filed the Sent copies qel kept settles
  // the warnings about them; one that says a copy still waits is a warning that stays until then,
  // told once: each later sync (the periodic ones too) that says the same adds nothing.
  const toldWaiting = useRef(new Map());
  const showSyncNotices = useCallback((result, account) => {
    const who = account ?? '';
    for (const { text, kind } of syncNoticeOutcomes(result)) {
      if (COPIES_FILED.includes(kind)) {
        settle(keptCopyTopic(account));
        toldWaiting.current.delete(who);
        toast(text, 'info');
      } else if (COPIES_WAITING.includes(kind)) {
        // Told once per kind: the text names the server's answer, which differs at every sync.
        const told = toldWaiting.current.get(who) ?? new Set();
        if (told.has(kind)) continue;
        toldWaiting.current.set(who, told.add(kind));
        toast(text, 'warning', undefined, { topic: keptCopyTopic(account), kind });
      } else {
        toast(text, 'info');
      }
    }
  }, [settle, toast]);

  // Starts a sync run the state's sync queue handed out (its runners are below).
  const startRun = useStableCallback((run) => (run.kind === 'sent' ? runSentSync(run) : runFolderSync(run)));
  const advanceSyncs = useCallback((action) => {
    const before = store.get().syncs.run;
    send(action);
    const { run, current } = store.get().syncs;
    if (run === before) return false;
    startRun(current);
    return true;
  }, [send, startRun, store]);

  const syncActiveFolder = useCallback((silent, mode) => {
    if (advanceSyncs({ type: 'syncRequested', silent, mode })) return;
    const { queued } = store.get().syncs;
    logger.uiState('Sync', `Sync in progress; queued ${queued.mode} sync for "${memoKey(queued.account, queued.folder)}"`);
  }, [advanceSyncs, store]);

  // One sync of the shown folder. A first sync fetches the newest 250 messages, later ones the
  // newest 20 incrementally; a deeper one (mode "deeper", for "Load older conversations") the
  // `number` newest, after which the list is scanned that deep for `limit` senders.
  // Accounts just added in the wizard: their first sync's toast says what the folder holds (its
  // headers came in while the account was added, so the sync itself brings no new mail).
  const justAdded = useRef(new Set());
  const accountAdded = useCallback((name) => justAdded.current.add(name ?? ''), []);
  const runFolderSync = useCallback(async ({ account, folder, silent, mode, number, limit }) => {
    const runNumber = store.get().syncs.run;
    const request = issue('sync', account, folder);
    send({ type: 'syncStarted' });
    const initial = mode === 'initial';
    const deeper = mode === 'deeper';
    const stale = () => !acceptsReply(store.get(), 'sync', request);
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
        send(failure ? { type: 'syncFailed', request, message: failure, failure: { kind: syncFailureKind(r) }, totals }
          : { type: 'syncDone', request, time: new Date(), totals });
        if (deeper) {
          if (failure) toast(failure, 'error');
          await scanCache(account, folder, number, limit);
        } else {
          // Only a sync the user asked for brings the answer's order back.
          await loadSenders(true, true, !(mode === 'manual' && !silent));
          if (!failure && !silent) toast(syncedText(folder, r, { first: justAdded.current.delete(account ?? '') }), 'success');
        }
      }
    } catch (e) {
      if (stale()) {
        logger.uiState('Sync', `Superseded sync error for "${memoKey(account, folder)}" ignored.`);
      } else if (!leaveRemovedAccount(e)) {
        // Shown under the status until dismissed, background syncs included.
        send({ type: 'syncFailed', request, message: causeOf(e) ?? rejectionText(e, 'Sync failed'), failure: e });
        // Older conversations still come from what the cache holds.
        if (deeper) {
          toast(rejectionText(e, 'Sync failed'), 'error');
          await scanCache(account, folder, number, limit);
        }
      }
    } finally {
      if (deeper) send({ type: 'scanEnded' });
      if (syncToast.current !== null && runNumber > syncToast.current.after) {
        untoast(syncToast.current.id);
        syncToast.current = null;
      }
      advanceSyncs({ type: 'syncFinished', synced });
    }
  }, [store, issue, send, showSyncNotices, toast, scanCache, loadSenders, advanceSyncs, untoast, leaveRemovedAccount]);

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
  }, [showSyncNotices, send, advanceSyncs]);
  const requestSentSync = useCallback(() => advanceSyncs({ type: 'sentSyncRequested' }), [advanceSyncs]);

  const handleManualRefresh = useCallback(() => {
    if (syncToast.current !== null) untoast(syncToast.current.id);
    const id = toast(`Syncing ${store.get().currentFolder}...`, 'info');
    syncToast.current = id === undefined ? null : { id, after: store.get().syncs.run };
    syncActiveFolder(false, 'manual');
  }, [store, syncActiveFolder, toast, untoast]);

  // qel took a new password for the account whose login was refused: the refusal is answered,
  // and the folder is synced again with it.
  const handlePasswordStored = useCallback((name) => {
    send({ type: 'syncErrorDismissed' });
    toast(`New password stored for ${name}`, 'success');
    handleManualRefresh();
  }, [send, toast, handleManualRefresh]);

  // Asks the server for the account's folders; the answer counts while `request` (an account
  // switch, 0 before the first) is the newest.
  const liveDiscovery = useCallback((account, request, message) => {
    ipc.getFolders(false, account).then((list) => {
      if (!acceptsReply(store.get(), 'folders', request) || !Array.isArray(list) || list.length === 0) return;
      send({ type: 'foldersLoaded', request, account, folders: list, keepCurrent: true });
      logger.uiState('Folders', message(list.length));
    }, (e) => console.error('Live folder discovery failed:', e));
  }, [send, store]);

  // The folder list of the account shown, which does not feed the first list: it is asked for once
  // that is on the screen.
  const loadStartFolders = useCallback(async (choice, offline) => {
    await store.firstList;
    try {
      const f = await ipc.getFolders(offline, choice.name);
      if (Array.isArray(f) && f.length > 0) {
        send({ type: 'foldersLoaded', account: choice.name, folders: f, keepCurrent: true });
        logger.uiState('Folders', `Loaded ${f.length} folder(s) for "${choice.name}"`);
      }
      if (offline && (!Array.isArray(f) || f.length <= 1)) {
        liveDiscovery(choice.name, newestRequest(store.get(), 'folders'), (n) => `Live discovery loaded ${n} folder(s) for "${choice.name}"`);
      }
    } catch (e) {
      console.error('Failed to load folders:', e);
    }
  }, [liveDiscovery, send, store]);

  // A list drawn with the account list at start is refreshed behind it (the store says so),
  // silently: qel's answer replaces it whole.
  const startListDrawn = useCallback((choice) => {
    if (!choice || store.get().behind?.from !== 'disk') return;
    if (store.get().listProvisional) {
      logger.uiState('Senders', `Showing the list kept from the last start of "${choice.name}" (${store.get().senders.length} sender(s)) while it is asked for again`);
    }
  }, [store]);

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
    const kept = store.takeStartAnswer('kept');
    if (kept) forgetUnlisted(list);
    const draw = kept && !preferred ? await startList({ kept }, choice, store.get().sort) : null;
    if (kept && !preferred) writeKey(KEYS.startAccount, choice?.name ?? '');
    // Once the user has switched accounts, the one shown stays.
    if (newestRequest(store.get(), 'folders') > 0) {
      send({ type: 'accountsLoaded', accounts: list, keepActive: true });
      return choice;
    }
    if (preferred && choice) accountChanging();
    const pins = readPins(choice?.name ?? null);
    send({ type: 'accountsLoaded', accounts: list, account: choice, folder: preferred && choice ? 'INBOX' : undefined, pins });
    if (draw) {
      send(startListShown(choice, draw, pins));
      startListDrawn(choice);
    }
    if (choice) await loadStartFolders(choice, offline);
    return choice;
  }, [accountChanging, loadStartFolders, send, startListDrawn, store]);

  // The start: the account list and the first list were drawn with the first render when they
  // answered in time (main.jsx); otherwise they are taken here when they come.
  useEffect(() => {
    const asked = start?.asked ?? store.startWith(askAtStart(store.get().sort));
    const screen = start?.screen;
    if (!screen) {
      loadAccountsAndFolders(null, true, asked.accounts);
      return;
    }
    logger.uiState('Account', `Loaded ${screen.accounts.length} account(s)`);
    forgetUnlisted(screen.accounts);
    writeKey(KEYS.startAccount, screen.choice?.name ?? '');
    startListDrawn(screen.choice);
    if (screen.choice) loadStartFolders(screen.choice, true);
  // Once, with what the page asked for at its start.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const handleSelectAccount = useCallback(async (account) => {
    if (!account || account.name === nameNow()) return;
    const request = newestRequest(store.get(), 'folders') + 1;
    logger.uiState('Account', `Switching active account to "${account.name}" (${account.email}) [epoch: ${request}]`);
    accountChanging();
    switchList({ type: 'requestIssued', kind: 'folders', account: account.name },
      { type: 'accountActivated', account, pins: readPins(account.name) });
    try {
      // With the account's list shown from memory, its folders are asked for after it is painted.
      if (store.get().senders.length > 0) await afterPaint();
      const f = await ipc.getFolders(true, account.name);
      if (!acceptsReply(store.get(), 'folders', request)) {
        logger.uiState('Account', `Superseded account switch to "${account.name}" ignored at folder discovery step.`);
        return;
      }
      const list = Array.isArray(f) && f.length > 0 ? f : ['INBOX'];
      if (list.length <= 1) liveDiscovery(account.name, request, (n) => `Live discovered ${n} folder(s) for "${account.name}"`);
      if (!list.includes(store.get().currentFolder)) {
        logger.uiState('Navigation', `Folder "${store.get().currentFolder}" not found in account "${account.name}". Resetting to "INBOX".`);
      }
      send({ type: 'foldersLoaded', request, account: account.name, folders: list });
      showCachedList();
      toast(`Switched to account: ${account.name}`, 'info');
    } catch (e) {
      if (newestRequest(store.get(), 'folders') !== request) return;
      console.error('Account switch failed:', e);
      toast(`Failed to switch account: ${errorText(e)}`, 'error');
    }
  }, [accountChanging, liveDiscovery, nameNow, send, showCachedList, store, switchList, toast]);

  // The account list again (the window came back to the front, the account menu opened): an
  // account added or removed with qel meanwhile shows without a restart. The account shown stays.
  const refreshAccounts = useCallback(async () => {
    if (!store.get().accountsLoaded) return;
    try {
      const list = await ipc.getAccounts();
      if (Array.isArray(list) && JSON.stringify(list) !== JSON.stringify(store.get().accounts)) {
        send({ type: 'accountsLoaded', accounts: list, keepActive: true });
        // The account shown was removed meanwhile: it is named, and the default account shown.
        const shown = store.get().activeAccount;
        if (shown && !ipc.isDemoAccount(shown) && ipc.hasRealAccounts(list) && !list.some((a) => a?.name === shown.name)) {
          leaveRemovedAccount(null, shown.name);
        }
      }
    } catch (e) {
      logger.uiState('Account', `Could not list the accounts again: ${errorText(e)}`);
    }
  }, [send, store, leaveRemovedAccount]);
  useEffect(() => {
    // Only a window that comes back to the front: the focus it gets at start asks nothing.
    let away = false;
    const leave = () => { away = true; };
    const back = () => {
      if (!away) return;
      away = false;
      refreshAccounts();
    };
    window.addEventListener('blur', leave);
    window.addEventListener('focus', back);
    return () => {
      window.removeEventListener('blur', leave);
      window.removeEventListener('focus', back);
    };
  }, [refreshAccounts]);

  const handleSelectFolder = useCallback((folder) => {
    if (folder === store.get().currentFolder) return;
    logger.uiState('Navigation', `Switched active folder to "${folder}"`);
    folderChanging();
    switchList({ type: 'folderSelected', folder });
  }, [folderChanging, store, switchList]);

  // The schedule: once the account is known, and whenever the account, folder or sort changes,
  // reload from the cache, then run a silent first sync.
  const { accountsLoaded } = state;
  useEffect(() => {
    if (!accountsLoaded) return undefined;
    let cancelled = false;
    // A list shown from memory is refreshed silently, keeping its order under the pointer.
    const shown = store.get().behind;
    const key = listKey(store.get());
    const behind = shown?.key === key && shown.from === 'memory';
    const kept = shown?.key === key && shown.from === 'disk';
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
  }, [accountsLoaded, currentFolder, sort, accountName, loadSenders, syncActiveFolder, store, send]);

  useEffect(() => {
    const t = setInterval(() => syncActiveFolder(true, 'periodic'), PERIODIC_MS);
    return () => clearInterval(t);
  }, [syncActiveFolder]);

  // The first list on the screen.
  useEffect(() => {
    if (accountsLoaded && !loadingSenders) afterPaint().then(store.firstListShown);
  }, [accountsLoaded, loadingSenders, store]);

  // The Inbox list shown is kept for the next start (a second after it settles, when it changed),
  // not the one kept from the last start until qel has listed it again.
  const { listProvisional } = state;
  useEffect(() => {
    if (loadingSenders || listProvisional || senderFolder !== currentFolder || !accountName || ipc.isDemoAccount(activeAccount)) return undefined;
    const record = keptListRecord({ folder: currentFolder, sort, window: activeScanWindow, limit: activeSenderLimit, senders,
      selected: selectedSender, mailbox: activeAccount.email }, START);
    if (!record) return undefined;
    const t = setTimeout(() => {
      const text = JSON.stringify(record);
      if (store.get().keptOnDisk[accountName] === text) return;
      send({ type: 'listKept', account: accountName, text });
      ipc.keepList(accountName, record);
    }, 1000);
    return () => clearTimeout(t);
  }, [accountName, activeAccount, currentFolder, sort, senders, loadingSenders, listProvisional, senderFolder, selectedSender, activeScanWindow, activeSenderLimit, store, send]);

  // "Load older conversations": the list reaches 250 messages further back. When the cache holds
  // fewer messages than that while the server has more (as the last sync counted them), or no
  // sync has counted them yet, the folder is first synced that deep (with the sync status), in
  // turn with the other syncs; the cache is scanned after it, whatever the sync's outcome.
  const handleScanDeeper = useCallback(async () => {
    if (store.get().scanningDeeper) return;
    const { currentFolder: folder, folderTotals: totals } = store.get();
    const account = nameNow();
    const mem = depthOf(store.get(), account, folder, START);
    if (mem.window >= MAX_WINDOW) {
      toast(`Reached maximum scan depth of ${MAX_WINDOW} emails.`, 'info');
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
  }, [store, nameNow, send, toast, advanceSyncs, scanCache]);

  // `more`: the same search again, showing SEARCH_STEP more matches than it shows now.
  const handleSearchServer = useCallback(async (query, more = false) => {
    const q = String(query ?? store.get().searchQuery).trim();
    if (!q || store.get().isSearchingServer) return;
    const { currentFolder: folder, serverSearchQuery, serverSearchLimit } = store.get();
    const account = nameNow();
    const limit = more && serverSearchQuery === q ? serverSearchLimit + SEARCH_STEP : SEARCH_STEP;
    send({ type: 'serverSearchStarted' });
    try {
      const hits = await ipc.searchMailbox({ query: q, folder, offline: false, account, limit: limit + 1 });
      const page = searchPage(hits, limit);
      const grouped = groupHitsIntoSenders(page.hits);
      const { source, fallback } = answerSource(hits);
      send({ type: 'serverSearchDone', account, folder, query: q, senders: grouped, shown: page.hits.length, limit, more: page.more, source, fallback });
      logger.uiState('Search', `qel search ${maskText(q)} -> ${page.hits.length} email(s)${page.more ? ' and more' : ''}, ${grouped.length} sender(s)`);
    } catch (e) {
      const msg = errorText(e);
      send({ type: 'serverSearchFailed', message: msg });
      toast(`Server search failed: ${msg}`, 'error');
    }
  }, [nameNow, send, store, toast]);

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
    toast(pinned ? `Pinned ${name} to top` : `Unpinned ${name}`, pinned ? 'success' : 'info');
  }, [nameNow, send, toast]);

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
    serverSearchSource: state.serverSearchSource, serverSearchFallback: state.serverSearchFallback,
    syncStatus: state.syncStatus, lastSyncTime: state.lastSyncTime, syncError: state.syncError,
    syncLoginRefused: state.syncLoginRefused, dismissSyncError, handlePasswordStored,
    sentVersion: state.sentVersion, requestSentSync,
    loadAccountsAndFolders, refreshAccounts, handleSelectAccount, handleSelectFolder, loadSenders, handleScanDeeper, handleSearchServer,
    handleSortChange, handleDensityChange, handleStreamFilterChange, handleTogglePin, handleSelectSender,
    syncActiveFolder, handleManualRefresh, dropGone, goneNotice: state.goneNotice, accountAdded,
  };
}

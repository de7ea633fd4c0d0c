// State and logic of the sidebar: accounts, folders, the sender list and folder syncs.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as ipc from '../ipc/client.js';
import { logger } from '../lib/logger.js';
import { rejectionText, errorText } from '../lib/format.js';
import { KEYS, pinKey, readDensity, readKey, readSort, readStreamFilter, writeKey } from '../lib/storage.js';
import { mergeQueuedSync } from '../lib/syncQueue.js';
import { displayedSenders, groupHitsIntoSenders, pinnedFirst, senderKey, streamCounts } from '../lib/senders.js';

const START_WINDOW = 250;
const START_LIMIT = 50;
const MAX_WINDOW = 5000;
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

const countMessages = (list) => list.reduce((n, s) => n + (Array.isArray(s.emails) ? s.emails.length : Number(s.email_count) || 0), 0);

export function useMailbox({ showToast, onAccountChanging, onFolderChanging }) {
  const [accounts, setAccounts] = useState([]);
  const [accountsLoaded, setAccountsLoaded] = useState(false);
  const [activeAccount, setActiveAccount] = useState(null);
  const [folders, setFolders] = useState(['INBOX']);
  const [currentFolder, setCurrentFolder] = useState('INBOX');
  const [senderFolder, setSenderFolder] = useState(null);
  const [senders, setSenders] = useState([]);
  const [selectedSender, setSelectedSender] = useState(null);
  const [loadingSenders, setLoadingSenders] = useState(false);
  const [searchQuery, setSearchQueryState] = useState('');
  const [sort, setSort] = useState(readSort);
  const [density, setDensity] = useState(readDensity);
  const [streamFilter, setStreamFilter] = useState(readStreamFilter);
  const [pins, setPins] = useState(() => readPins(null));
  const [activeScanWindow, setActiveScanWindow] = useState(START_WINDOW);
  const [scanningDeeper, setScanningDeeper] = useState(false);
  const [hasMore, setHasMore] = useState(true);
  const [isSearchingServer, setIsSearchingServer] = useState(false);
  const [serverSearchError, setServerSearchError] = useState(null);
  const [serverSenders, setServerSenders] = useState(null);
  const [serverSearchQuery, setServerSearchQuery] = useState('');
  const [syncStatus, setSyncStatus] = useState('idle');
  const [lastSyncTime, setLastSyncTime] = useState(null);

  // Current values for callbacks that outlive a render.
  const cur = useRef({});
  const accountName = activeAccount?.name ?? null;
  cur.current = { accountName, currentFolder, sort, senders, selectedSender, activeScanWindow, searchQuery };
  const switchEpoch = useRef(0);
  const loadEpoch = useRef(0);
  const syncEpoch = useRef(0);
  const scanMemory = useRef(new Map());
  const selectionOrigin = useRef({ account: null, folder: 'INBOX' });
  const syncRunning = useRef(false);
  const syncQueued = useRef(null);
  const hooks = useRef({});
  hooks.current = { onAccountChanging, onFolderChanging, showToast };

  const memoKey = (account, folder) => `${account || 'default'}:${folder}`;

  const loadSenders = useCallback(async (offline = true, silent = false) => {
    const epoch = ++loadEpoch.current;
    const { accountName: account, currentFolder: folder, sort: sortNow } = cur.current;
    if (!silent) setLoadingSenders(true);
    const mem = scanMemory.current.get(memoKey(account, folder)) || { window: START_WINDOW, limit: START_LIMIT };
    try {
      const list = await ipc.getSenders({ folder, scan: mem.window, number: mem.limit, sort: sortNow, offline, account });
      const now = cur.current;
      if (epoch !== loadEpoch.current || now.accountName !== account || now.currentFolder !== folder) {
        logger.uiState('Senders', `Discarded stale senders for "${memoKey(account, folder)}" (superseded by epoch ${loadEpoch.current})`);
        return;
      }
      const answer = Array.isArray(list) ? [...list] : [];
      const messages = countMessages(answer);
      logger.uiState('Senders', `qel senders ${offline ? '-O ' : ''}-f "${folder}" -s ${mem.window} -n ${mem.limit} -> received ${answer.length} sender(s) and ${messages} email(s) in total (account: ${account || 'default'})`);
      const sel = now.selectedSender;
      const origin = selectionOrigin.current;
      if (sel && origin.account === account && origin.folder === folder) {
        const same = answer.find((s) => s.sender_email === sel.sender_email && s.sender === sel.sender);
        if (same) setSelectedSender(same);
        else answer.push(sel);
      } else if (!sel && !silent) {
        const first = pinnedFirst(answer, readPins(account))[0] || null;
        if (first) {
          logger.uiState('Selection', `Selected sender "${first.sender}" (${first.email_count} emails)`);
          selectionOrigin.current = { account, folder };
        }
        setSelectedSender(first);
      }
      setSenders(answer);
      setActiveScanWindow(mem.window);
      setHasMore((messages >= mem.window || answer.length >= mem.limit) && mem.window < MAX_WINDOW);
      setSenderFolder(folder);
    } catch (e) {
      if (epoch !== loadEpoch.current) return;
      if (!silent) hooks.current.showToast(rejectionText(e, 'Failed to fetch senders'), 'error');
    } finally {
      if (epoch === loadEpoch.current && !silent) setLoadingSenders(false);
    }
  }, []);

  const syncActiveFolder = useCallback(async (silent, mode) => {
    const { accountName: account, currentFolder: folder } = cur.current;
    if (syncRunning.current) {
      syncQueued.current = mergeQueuedSync(syncQueued.current, { silent, mode, folder, account });
      logger.uiState('Sync', `Sync in progress; queued ${syncQueued.current.mode} sync for "${memoKey(account, folder)}"`);
      return;
    }
    syncRunning.current = true;
    const epoch = ++syncEpoch.current;
    setSyncStatus('syncing');
    const initial = mode === 'initial';
    const stale = () => epoch !== syncEpoch.current || cur.current.accountName !== account || cur.current.currentFolder !== folder;
    try {
      const r = await ipc.syncMailbox({ folder, number: initial ? 250 : 20, incremental: !initial, refresh_flags: true, account });
      if (stale()) {
        logger.uiState('Sync', `Superseded sync for "${memoKey(account, folder)}" completed; results discarded.`);
      } else {
        const f0 = r?.folders?.[0];
        const flags = f0 && f0.flags_verified !== undefined && f0.flags_verified !== null ? `, ${f0.flags_verified} flags verified` : '';
        logger.uiState('Sync', `Folder "${folder}" synced: ${r?.total_new_headers ?? 0} new, ${r?.total_bodies_downloaded ?? 0} bodies${flags} (${r?.duration_ms ?? 0}ms, account: ${account || 'default'})`);
        setSyncStatus('synced');
        setLastSyncTime(new Date());
        await loadSenders(true, true);
        if (!silent) hooks.current.showToast(`Synced ${folder} (${r?.total_new_headers ?? 0} new, ${r?.total_bodies_downloaded ?? 0} cached)`, 'success');
      }
    } catch (e) {
      if (stale()) {
        logger.uiState('Sync', `Superseded sync error for "${memoKey(account, folder)}" ignored.`);
      } else {
        setSyncStatus('error');
        if (!silent) hooks.current.showToast(rejectionText(e, 'Sync failed'), 'error');
      }
    } finally {
      syncRunning.current = false;
      const q = syncQueued.current;
      syncQueued.current = null;
      if (q) syncActiveFolder(q.silent, q.mode);
      else if (cur.current.accountName !== account || cur.current.currentFolder !== folder) syncActiveFolder(true, 'initial');
    }
  }, [loadSenders]);

  const handleManualRefresh = useCallback(() => {
    hooks.current.showToast(`Syncing ${cur.current.currentFolder}...`, 'info');
    syncActiveFolder(false, 'manual');
  }, [syncActiveFolder]);

  const liveDiscovery = useCallback((account, epoch, message) => {
    ipc.getFolders(false, account).then((list) => {
      if (switchEpoch.current !== epoch || !Array.isArray(list) || list.length === 0) return;
      setFolders(list);
      logger.uiState('Folders', message(list.length));
    }, (e) => console.error('Live folder discovery failed:', e));
  }, []);

  const loadAccountsAndFolders = useCallback(async (preferred = null, offline = true) => {
    let list;
    try {
      list = (await ipc.getAccounts()) || [];
    } catch (e) {
      console.error('Failed to load accounts:', e);
      setAccountsLoaded(true);
      return null;
    }
    setAccounts(list);
    setAccountsLoaded(true);
    logger.uiState('Account', `Loaded ${list.length} account(s)`);
    const choice = (preferred && list.find((a) => a.name === preferred)) || list.find((a) => a.default) || list[0] || null;
    if (switchEpoch.current > 0) return choice;
    if (preferred && choice) {
      hooks.current.onAccountChanging?.();
      setCurrentFolder('INBOX');
      setSenderFolder('INBOX');
    }
    setActiveAccount(choice);
    if (choice) {
      try {
        const f = await ipc.getFolders(offline, choice.name);
        if (Array.isArray(f) && f.length > 0) {
          setFolders(f);
          logger.uiState('Folders', `Loaded ${f.length} folder(s) for "${choice.name}"`);
        }
        if (offline && (!Array.isArray(f) || f.length <= 1)) {
          liveDiscovery(choice.name, switchEpoch.current, (n) => `Live discovery loaded ${n} folder(s) for "${choice.name}"`);
        }
      } catch (e) {
        console.error('Failed to load folders:', e);
      }
    }
    return choice;
  }, [liveDiscovery]);

  const handleSelectAccount = useCallback(async (account) => {
    if (!account || account.name === cur.current.accountName) return;
    const epoch = ++switchEpoch.current;
    logger.uiState('Account', `Switching active account to "${account.name}" (${account.email}) [epoch: ${epoch}]`);
    setActiveAccount(account);
    hooks.current.onAccountChanging?.();
    setSenderFolder('INBOX');
    try {
      const f = await ipc.getFolders(true, account.name);
      if (epoch !== switchEpoch.current) {
        logger.uiState('Account', `Superseded account switch to "${account.name}" ignored at folder discovery step.`);
        return;
      }
      const list = Array.isArray(f) && f.length > 0 ? f : ['INBOX'];
      setFolders(list);
      if (list.length <= 1) liveDiscovery(account.name, epoch, (n) => `Live discovered ${n} folder(s) for "${account.name}"`);
      if (!list.includes(cur.current.currentFolder)) {
        logger.uiState('Navigation', `Folder "${cur.current.currentFolder}" not found in account "${account.name}". Resetting to "INBOX".`);
        setCurrentFolder('INBOX');
      }
      hooks.current.showToast(`Switched to account: ${account.name}`, 'info');
    } catch (e) {
      if (epoch !== switchEpoch.current) return;
      console.error('Account switch failed:', e);
      hooks.current.showToast(`Failed to switch account: ${errorText(e)}`, 'error');
    }
  }, [liveDiscovery]);

  const handleSelectFolder = useCallback((folder) => {
    if (folder === cur.current.currentFolder) return;
    logger.uiState('Navigation', `Switched active folder to "${folder}"`);
    hooks.current.onFolderChanging?.();
    setCurrentFolder(folder);
    setSenderFolder(folder);
  }, []);

  // Reset the list when the account or folder changes.
  const lastSeen = useRef({ account: null, folder: 'INBOX' });
  useEffect(() => {
    if (lastSeen.current.account === accountName && lastSeen.current.folder === currentFolder) return;
    lastSeen.current = { account: accountName, folder: currentFolder };
    setSelectedSender(null);
    setSenders([]);
    setServerSenders(null);
    setServerSearchQuery('');
    setServerSearchError(null);
    selectionOrigin.current = { account: accountName, folder: currentFolder };
  }, [accountName, currentFolder]);

  useEffect(() => setPins(readPins(accountName)), [accountName]);

  // The schedule: reload from the cache, then a silent first sync.
  useEffect(() => {
    let cancelled = false;
    (async () => {
      await loadSenders(true, false);
      if (!cancelled) syncActiveFolder(true, 'initial');
    })();
    return () => {
      cancelled = true;
    };
  }, [currentFolder, sort, accountName, loadSenders, syncActiveFolder]);

  useEffect(() => {
    const t = setInterval(() => syncActiveFolder(true, 'periodic'), PERIODIC_MS);
    return () => clearInterval(t);
  }, [syncActiveFolder]);

  useEffect(() => {
    loadAccountsAndFolders();
  }, [loadAccountsAndFolders]);

  const handleScanDeeper = useCallback(async () => {
    if (scanningDeeper) return;
    const { accountName: account, currentFolder: folder, sort: sortNow, senders: before } = cur.current;
    const mem = scanMemory.current.get(memoKey(account, folder)) || { window: START_WINDOW, limit: START_LIMIT };
    if (mem.window >= MAX_WINDOW) {
      hooks.current.showToast(`Reached maximum scan depth of ${MAX_WINDOW} emails.`, 'info');
      return;
    }
    const window = Math.min(mem.window + 250, MAX_WINDOW);
    const limit = mem.limit + 50;
    const epoch = ++loadEpoch.current;
    setScanningDeeper(true);
    try {
      const list = await ipc.getSenders({ folder, scan: window, number: limit, sort: sortNow, offline: true, account });
      if (epoch !== loadEpoch.current || cur.current.accountName !== account || cur.current.currentFolder !== folder) return;
      const answer = Array.isArray(list) ? [...list] : [];
      const messages = countMessages(answer);
      logger.uiState('Senders', `qel senders -O -f "${folder}" -s ${window} -n ${limit} -> scanned deeper: received ${answer.length} sender(s) and ${messages} email(s)`);
      const sel = cur.current.selectedSender;
      if (sel) {
        const same = answer.find((s) => s.sender_email === sel.sender_email && s.sender === sel.sender);
        if (same) setSelectedSender(same);
        else answer.push(sel);
      }
      scanMemory.current.set(memoKey(account, folder), { window, limit });
      const grew = messages > countMessages(before) || answer.length > before.length;
      setHasMore((messages >= window || answer.length >= limit) && window < MAX_WINDOW && grew);
      setActiveScanWindow(window);
      setSenders(answer);
      hooks.current.showToast(`Scanned ${window} emails (${answer.length} senders)`, 'info');
    } catch (e) {
      if (epoch === loadEpoch.current) hooks.current.showToast(rejectionText(e, 'Failed to scan deeper'), 'error');
    } finally {
      setScanningDeeper(false);
    }
  }, [scanningDeeper]);

  const handleSearchServer = useCallback(async (query) => {
    const q = String(query ?? cur.current.searchQuery).trim();
    if (!q || isSearchingServer) return;
    setIsSearchingServer(true);
    setServerSearchError(null);
    try {
      const hits = await ipc.searchMailbox({ query: q, folder: cur.current.currentFolder, offline: false, account: cur.current.accountName, limit: 50 });
      const grouped = groupHitsIntoSenders(hits || []);
      setServerSenders(grouped);
      setServerSearchQuery(q);
      logger.uiState('Search', `qel search "${q}" -> ${(hits || []).length} email(s), ${grouped.length} sender(s)`);
    } catch (e) {
      const msg = errorText(e);
      setServerSearchError(msg);
      hooks.current.showToast(`Server search failed: ${msg}`, 'error');
    } finally {
      setIsSearchingServer(false);
    }
  }, [isSearchingServer]);

  const setSearchQuery = useCallback((text) => {
    setSearchQueryState(text);
    setServerSenders(null);
    setServerSearchQuery('');
    setServerSearchError(null);
  }, []);

  const handleSortChange = useCallback((v) => {
    setSort(v);
    writeKey(KEYS.sort, v);
    logger.uiState('SortOrder', `Changed sort order to "${v}"`);
  }, []);
  const handleDensityChange = useCallback((v) => {
    setDensity(v);
    writeKey(KEYS.density, v);
    logger.uiState('ViewDensity', `Changed sender list density to "${v}"`);
  }, []);
  const handleStreamFilterChange = useCallback((v) => {
    setStreamFilter(v);
    writeKey(KEYS.filter, v);
    logger.uiState('StreamFilter', `Changed stream filter to "${v}"`);
  }, []);

  const handleTogglePin = useCallback((sender) => {
    const account = cur.current.accountName;
    const set = readPins(account);
    const k = senderKey(sender);
    const pinned = !set.has(k);
    if (pinned) set.add(k);
    else set.delete(k);
    savePins(account, set);
    setPins(readPins(account));
    const name = sender.sender || sender.sender_email;
    hooks.current.showToast(pinned ? `Pinned ${name} to top` : `Unpinned ${name}`, pinned ? 'success' : 'info');
  }, []);

  const handleSelectSender = useCallback((sender) => {
    if (sender) logger.uiState('Selection', `Switched to sender "${sender.sender}" (${sender.email_count} emails)`);
    selectionOrigin.current = { account: cur.current.accountName, folder: cur.current.currentFolder };
    setSelectedSender(sender);
  }, []);

  const visibleSenders = useMemo(() => displayedSenders({ senders, searchQuery, serverSenders, serverSearchQuery, streamFilter, pins }),
    [senders, searchQuery, serverSenders, serverSearchQuery, streamFilter, pins]);
  const counts = useMemo(() => streamCounts(senders), [senders]);

  return {
    accounts, accountsLoaded, activeAccount, folders, currentFolder, senderFolder,
    senders, setSenders, visibleSenders, counts, selectedSender, setSelectedSender, loadingSenders,
    searchQuery, setSearchQuery, sort, density, streamFilter, pins, activeScanWindow, scanningDeeper, hasMore,
    isSearchingServer, serverSearchError, serverSenders, serverSearchQuery, syncStatus, lastSyncTime,
    loadAccountsAndFolders, handleSelectAccount, handleSelectFolder, loadSenders, handleScanDeeper, handleSearchServer,
    handleSortChange, handleDensityChange, handleStreamFilterChange, handleTogglePin, handleSelectSender,
    syncActiveFolder, handleManualRefresh,
  };
}

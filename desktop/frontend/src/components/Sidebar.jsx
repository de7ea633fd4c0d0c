import { Fragment, useEffect, useInsertionEffect, useRef, useState } from 'react';
import {
  Archive, ArrowDownUp, FileEdit, Flag, Folder, Inbox, Loader2, Mail, Newspaper, PenSquare, Plus, RefreshCw,
  Rows2, Rows3, Rows4, Search, Send, ShieldAlert, Sparkles, Trash2, X, ChevronDown, Clock,
} from 'lucide-react';
import Dropdown from './Dropdown.jsx';
import PasswordChange from './PasswordChange.jsx';
import SenderCard from './SenderCard.jsx';
import SearchFooter from './SearchFooter.jsx';
import { folderLabel, visibleFolders, senderKey } from '../lib/senders.js';
import { isDemoAccount } from '../ipc/client.js';
import { logger } from '../lib/logger.js';
import { displayVersion } from '../lib/constants.js';
import { cardsInView, whenPainted } from '../lib/paint.js';
import { useListPages } from '../hooks/useListPages.js';

function folderIcon(name) {
  const l = name.toLowerCase();
  if (l.includes('inbox')) return Inbox;
  if (l.includes('sent')) return Send;
  if (l.includes('draft')) return FileEdit;
  if (l.includes('trash') || l.includes('bin') || l.includes('delete')) return Trash2;
  if (l.includes('spam') || l.includes('junk')) return ShieldAlert;
  if (l.includes('archive') || l.includes('all mail')) return Archive;
  if (l.includes('star') || l.includes('flag')) return Flag;
  return Folder;
}

// The sidebar's icons are made once: React skips an element it drew before, so a draw of the
// sidebar (every switch of list) does not build and compare their SVG again.
const DENSITY = {
  spacious: { next: 'comfortable', title: 'Density: 4 rows (Spacious) — Click for 2 rows', icon: <Rows4 size={15} /> },
  comfortable: { next: 'compact', title: 'Density: 2 rows (Comfortable) — Click for 1 row', icon: <Rows3 size={15} /> },
  compact: { next: 'spacious', title: 'Density: 1 row (Compact) — Click for 4 rows', icon: <Rows2 size={15} /> },
};
const ICON = {
  refresh: <RefreshCw size={16} />,
  refreshing: <RefreshCw size={16} className="spin" />,
  compose: <PenSquare size={16} />,
  syncing: <Loader2 size={12} className="spin" />,
  dismiss: <X size={13} />,
  search: <Search size={14} />,
  closeSearch: <X size={14} />,
  openSearch: <Search size={15} />,
  unreadFirst: <ArrowDownUp size={15} />,
  recent: <Clock size={15} />,
  chevron: <ChevronDown size={13} />,
  lists: <Newspaper size={12} />,
};
const folderIcons = new Map();
function folderIconElement(name) {
  const I = folderIcon(name);
  if (!folderIcons.has(I)) folderIcons.set(I, <I size={14} />);
  return folderIcons.get(I);
}
const pad = (n) => String(n).padStart(2, '0');

// `firstFrame`: the list was just switched to (another folder or account) and its first frame is
// not painted yet.
export default function Sidebar({ mb, width, cliStatus, appVersion, onOpenAbout, onNewMessage, onOpenWizard,
  draftUids, focusedSenderKey, focusedFooter, searchOpen, setSearchOpen, searchTick = 0, firstFrame = false }) {
  const [menu, setMenu] = useState(null);
  const [hint, setHint] = useState(null);
  const accountRef = useRef(null);
  const folderRef = useRef(null);
  const searchRef = useRef(null);
  const hintTimers = useRef([]);

  const searching = searchOpen || mb.searchQuery.trim() !== '';
  const syncing = mb.syncStatus === 'syncing';

  useEffect(() => {
    if (!searchOpen) return undefined;
    setMenu(null);
    const t = setTimeout(() => { searchRef.current?.focus(); searchRef.current?.select(); }, 50);
    return () => clearTimeout(t);
  }, [searchOpen, searchTick]);

  // A server search that ends while the focus fell out of the page (the button that asked for more
  // matches went with the last page of them) gives it back to the search box, where Escape closes
  // the search. Only its end does: a search just opened is focused (its text selected) by the
  // effect above, so keys typed right after Ctrl+K stay in the box.
  const serverSearching = mb.isSearchingServer;
  const wasServerSearching = useRef(false);
  useEffect(() => {
    const ended = wasServerSearching.current && !serverSearching;
    wasServerSearching.current = serverSearching;
    if (!ended || !searching) return;
    const el = document.activeElement;
    if (!el || el === document.body) searchRef.current?.focus();
  }, [serverSearching, searching]);

  // Escape closes the search wherever the focus is in it: its box, the All/Direct/Lists row, the
  // list of what it found, the buttons at the list's foot.
  const escapeSearch = (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || !searching) return;
    if (!e.target.closest?.('.search-box, .stream-tabs, .sender-list')) return;
    e.preventDefault();
    setSearchOpen(false);
    mb.setSearchQuery('');
  };

  // A list's cards are timed from the commit that writes them to the effects after it (the frame
  // that draws them).
  const committedAt = useRef(0);
  useInsertionEffect(() => {
    committedAt.current = performance.now();
  }, [mb.visibleSenders]);
  useEffect(() => {
    if (mb.visibleSenders.length > 0) logger.renderDone('SenderList', committedAt.current, `${mb.visibleSenders.length} cards rendered`);
  }, [mb.visibleSenders]);

  const changeSort = () => {
    const next = mb.sort === 'unread' ? 'recent' : 'unread';
    mb.handleSortChange(next);
    hintTimers.current.forEach(clearTimeout);
    setHint({ text: next === 'unread' ? 'Sorted by unread first' : 'Sorted by recent activity', phase: 'enter' });
    hintTimers.current = [setTimeout(() => setHint((h) => h && { ...h, phase: 'leave' }), 2550), setTimeout(() => setHint(null), 3000)];
  };

  const openMenu = (which) => {
    if (searching) { setSearchOpen(false); mb.setSearchQuery(''); }
    setMenu((m) => (m === which ? null : which));
  };

  const account = mb.activeAccount;
  const accountEntries = [
    ...mb.accounts.map((a) => (isDemoAccount(a)
      ? { value: a.name, label: 'Demo Sandbox', description: 'Local sample sandbox', badge: 'Demo', icon: Sparkles }
      : { value: a.name, label: a.name, description: a.email, badge: a.default ? 'Default' : undefined, icon: Mail })),
    { value: '__add__', label: 'Add Account...', description: 'Connect another email account', icon: Plus },
  ];
  const folderEntries = visibleFolders(mb.folders).map((f) => ({ value: f, label: folderLabel(f), icon: folderIcon(f) }));

  const statusPill = syncing ? <span className="pill pill-sync">{ICON.syncing} Syncing...</span>
    : mb.syncStatus === 'synced' && mb.lastSyncTime ? <span className="pill pill-ok">Synced {pad(mb.lastSyncTime.getHours())}:{pad(mb.lastSyncTime.getMinutes())}</span>
      : mb.syncStatus === 'error' ? <span className="pill pill-err">Sync error</span> : <span className="pill">Ready</span>;

  const markTitle = [`Nuvra GUI: ${displayVersion(appVersion)}`, `qel Backend: ${cliStatus?.version || 'N/A'}`, `Binary: ${cliStatus?.path || 'qel'}`, '', '(Click to view details)'].join('\n');
  const folderTrigger = (
            <div className="menu-anchor folder-anchor" ref={folderRef}>
              <button className="menu-trigger" data-menu-trigger="folder" aria-haspopup="menu"
                title={searching ? `Current folder: ${mb.currentFolder} (Click to exit search)` : `Mailbox folder: ${mb.currentFolder} (Click to change)`} onClick={() => openMenu('folder')}>
                {folderIconElement(mb.currentFolder)}
                <span>{folderLabel(mb.currentFolder)}</span>{ICON.chevron}
              </button>
              <Dropdown open={menu === 'folder'} header="Mailbox Folders" entries={folderEntries} selected={mb.currentFolder}
                minWidth={240} anchorRef={folderRef} onClose={() => setMenu(null)}
                onChoose={(v) => { setMenu(null); mb.handleSelectFolder(v); }} />
            </div>
  );
  const list = mb.visibleSenders;
  // A list shown lately keeps its cards built while another shows (useListPages), and a switch back
  // puts them back. The first frame of any other list switched to draws the cards that fill the
  // list's box, the rest come with the next frame: building every card of a long list would hold
  // that frame back. What the box holds is measured once a frame is painted (the layout is then
  // current, so reading it costs nothing), again after each switch and change of density; a
  // resized window draws every card until it is measured again.
  const listRef = useRef(null);
  const view = useRef({ top: 0, height: 0, card: 0 });
  const hasCards = list.length > 0;
  useEffect(() => {
    if (firstFrame || !hasCards) return undefined;
    return whenPainted(() => {
      const el = listRef.current;
      const card = el?.querySelector('[data-sender-card]');
      if (el && card) Object.assign(view.current, { top: el.scrollTop, height: el.clientHeight, card: card.getBoundingClientRect().height });
    });
  }, [firstFrame, hasCards, mb.density, width]);
  useEffect(() => {
    const resized = () => { view.current.card = 0; };
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);
  const pinnedCount = list.filter((s) => mb.pins.has(senderKey(s))).length;
  const pageKey = JSON.stringify([mb.activeAccount?.name ?? null, mb.currentFolder]);
  const pages = useListPages(pageKey);
  const drawn = firstFrame && !pages.built ? cardsInView(view.current, list.length, pinnedCount > 0) : list.length;
  const q = mb.searchQuery.trim();
  const cards = (drawn < list.length ? list.slice(0, drawn) : list).map((s, i) => {
    const pinned = mb.pins.has(senderKey(s));
    const selected = mb.selectedSender && senderKey(mb.selectedSender) === senderKey(s);
    const focused = focusedSenderKey === senderKey(s);
    const tabbable = focusedSenderKey ? focused : mb.selectedSender ? selected : i === 0;
    return (
      <Fragment key={`${senderKey(s)}:${i}`}>
        {i === pinnedCount && pinnedCount > 0 && <div className="divider">Conversations</div>}
        <SenderCard sender={s} density={mb.density} pinned={pinned} selected={!!selected} focused={focused} tabbable={tabbable}
          index={i} hasDraft={(s.emails || []).some((e) => draftUids.has(Number(e.uid)))}
          onSelect={mb.handleSelectSender} onTogglePin={mb.handleTogglePin} />
      </Fragment>
    );
  });

  let empty = null;
  if (list.length === 0) {
    if ((mb.loadingSenders || syncing) && mb.senders.length === 0 && !q) {
      empty = (
        <div className="list-loading">
          <div className="muted">Syncing {mb.currentFolder}...</div>
          {Array.from({ length: 6 }, (_, i) => <div key={i} className="placeholder-row" />)}
        </div>
      );
    } else {
      const serverDone = mb.serverSenders !== null && mb.serverSearchQuery === q;
      empty = (
        <div className="empty-state">
          <h4>No Conversations</h4>
          {q ? (
            <>
              <p>{serverDone ? `No conversations found on the mail server matching "${q}".`
                : `No conversations matched "${q}" (${mb.activeScanWindow} emails scanned locally).`}</p>
              <button className="btn" title="Search mail server for matching emails" disabled={mb.isSearchingServer}
                onClick={() => mb.handleSearchServer(q)}>
                {mb.isSearchingServer ? 'Searching mail server...' : serverDone ? 'Retry server search' : 'Search on mail server'}
              </button>
              {mb.serverSearchError && <p className="error-text">{mb.serverSearchError}</p>}
            </>
          ) : mb.syncStatus === 'error' ? (
            <>
              <p>Unable to sync "{mb.currentFolder}". Check your network or credentials.</p>
              <button className="btn" title="Retry sync (Ctrl+R)" onClick={mb.handleManualRefresh}>Retry Sync</button>
            </>
          ) : <p>Folder "{mb.currentFolder}" is empty.</p>}
        </div>
      );
    }
  }

  return (
    <aside className="sidebar" style={{ width }} data-panel="sidebar" onKeyDown={escapeSearch}>
      <div className="sidebar-header" data-toolbar-row="0">
        <div className="brand" role="button" tabIndex={0} title={markTitle} onClick={onOpenAbout}
          onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); onOpenAbout(); } }}>
          <img src="./nuvra.svg" alt="" width={22} height={22} /><span className="brand-name">Nuvra</span>
        </div>
        {statusPill}
        <div className="spacer" />
        <button className="icon-btn" title="Sync active folder (Ctrl+R)" aria-label="Sync active folder" disabled={syncing || mb.loadingSenders}
          onClick={mb.handleManualRefresh}>{syncing || mb.loadingSenders ? ICON.refreshing : ICON.refresh}</button>
        <button className="icon-btn" title="New Message (Ctrl+N)" aria-label="New Message" onClick={onNewMessage}>{ICON.compose}</button>
      </div>
      {mb.syncError && (
        <div className="sync-error" role="alert" data-testid="sync-error">
          <div className="sync-error-body">
            <span className="sync-error-text">{mb.syncError}</span>
            {mb.syncLoginRefused && (
              <div className="sync-error-hint" data-testid="password-hint">
                <PasswordChange accountName={account?.name ?? mb.accounts.find((a) => a.default)?.name ?? mb.accounts[0]?.name ?? ''}
                  onStored={mb.handlePasswordStored} />
              </div>
            )}
          </div>
          <button className="icon-btn" aria-label="Dismiss" title="Dismiss" onClick={mb.dismissSyncError}>{ICON.dismiss}</button>
        </div>
      )}

      <div className="omnibar" data-toolbar-row="1">
        {searching && folderTrigger}
        {searching ? (
          <div className="search-box">
            {ICON.search}
            <input ref={searchRef} type="text" placeholder="Search senders..." value={mb.searchQuery}
              onChange={(e) => mb.setSearchQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && mb.searchQuery.trim()) { e.preventDefault(); mb.handleSearchServer(mb.searchQuery); }
              }} />
            <button className="icon-btn" title="Close search (Esc)" aria-label="Close search" onClick={() => { setSearchOpen(false); mb.setSearchQuery(''); }}>{ICON.closeSearch}</button>
          </div>
        ) : (
          <>
            {mb.accountsLoaded && mb.accounts.length === 0 ? (
              <button className="btn btn-primary btn-sm" title="Connect your email account" onClick={onOpenWizard}>Connect Mailbox</button>
            ) : (
              <div className="menu-anchor account-anchor" ref={accountRef}>
                <button className="menu-trigger" data-menu-trigger="account" aria-haspopup="menu"
                  title={account ? `Active Account: ${account.name} (${account.email}) — Click to switch or add account` : 'Accounts'}
                  onClick={() => { if (menu !== 'account') mb.refreshAccounts?.(); openMenu('account'); }}>
                  {account && isDemoAccount(account) ? <><span className="trigger-fixed">Demo</span><span className="pill pill-demo">Sandbox</span></>
                    : <span className="trigger-name" dir="auto">{account?.name ?? 'Account'}</span>}
                  {menu === 'account' && account && <span className="muted small trigger-email">{account.email}</span>}
                  {ICON.chevron}
                </button>
                <Dropdown open={menu === 'account'} header="Select Account" entries={accountEntries} selected={account?.name}
                  minWidth={250} anchorRef={accountRef} onClose={() => setMenu(null)}
                  onChoose={(v) => {
                    setMenu(null);
                    if (v === '__add__') onOpenWizard();
                    else mb.handleSelectAccount(mb.accounts.find((a) => a.name === v));
                  }} />
              </div>
            )}
            {folderTrigger}
            <div className="spacer" />
            <button className="icon-btn" title="Search senders (⌘K)" aria-label="Search senders" onClick={() => setSearchOpen(true)}>{ICON.openSearch}</button>
            <button className="icon-btn" aria-label="Sort" title={mb.sort === 'unread' ? 'Sort: Unread First — Click for Recent' : 'Sort: Recent — Click for Unread First'}
              onClick={changeSort}>{mb.sort === 'unread' ? ICON.unreadFirst : ICON.recent}</button>
            <button className="icon-btn" aria-label="Density" title={DENSITY[mb.density].title}
              onClick={() => mb.handleDensityChange(DENSITY[mb.density].next)}>{DENSITY[mb.density].icon}</button>
          </>
        )}
      </div>
      {hint && <div className={`sort-hint ${hint.phase}`}>{hint.text}</div>}
      {mb.counts.newsletters > 0 && (
        <div className="stream-tabs" role="tablist" data-toolbar-row="2">
          {[['all', 'All', mb.counts.all], ['direct', 'Direct', mb.counts.direct], ['newsletters', 'Lists', mb.counts.newsletters]].map(([v, label, n]) => (
            <button key={v} role="tab" aria-selected={mb.streamFilter === v} className={`tab${mb.streamFilter === v ? ' active' : ''}`}
              onClick={() => mb.handleStreamFilterChange(v)}>{label} <span className="count">{n}</span>{v === 'newsletters' && ICON.lists}</button>
          ))}
        </div>
      )}

      <div className="sender-list" data-testid="sender-list" ref={listRef}
        onScroll={(e) => { view.current.top = e.currentTarget.scrollTop; }}>
        {empty}
        <div className="list-page-host" ref={pages.host} />
        {pages.draw(cards)}
        {list.length > 0 && drawn === list.length && (q ? (
          <SearchFooter query={q} done={mb.serverSenders !== null && mb.serverSearchQuery === q} shown={mb.serverSearchShown}
            more={mb.serverSearchMore} source={mb.serverSearchSource} fallback={mb.serverSearchFallback}
            searching={mb.isSearchingServer} disabled={mb.loadingSenders} onSearch={mb.handleSearchServer} />
        ) : mb.hasMore && (
          <button className={`list-footer btn${focusedFooter ? ' focused' : ''}`} data-footer="load-more" disabled={mb.scanningDeeper || mb.loadingSenders}
            onClick={mb.handleScanDeeper}>{mb.scanningDeeper ? 'Loading older conversations...' : 'Load older conversations'}</button>
        ))}
      </div>
    </aside>
  );
}


import { Suspense, lazy, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import Sidebar from './components/Sidebar.jsx';
import Banner, { bannerKind } from './components/Banner.jsx';
import { useToast } from './components/Toast.jsx';
import { showSentToasts } from './lib/sentNotice.js';
import { sendsPending, stoppedSendText, takeStoppedSends } from './lib/sending.js';
import { useMailbox } from './hooks/useMailbox.js';
import { useStableCallback } from './hooks/useStableCallback.js';
import { startAccountHint } from './lib/startup.js';
import { useReply } from './hooks/useReply.js';
import { useTimeline } from './hooks/useTimeline.js';
import { useKeyboardNav } from './hooks/useKeyboardNav.js';
import { useMessageFrameKeys } from './hooks/useMessageFrameKeys.js';
import * as ipc from './ipc/client.js';
import { logger } from './lib/logger.js';
import { draftUids as readDraftUids, purgeReplyDrafts } from './lib/drafts.js';
import { errorText, formatDetailDate, maskText, messageLabel, messageSender } from './lib/format.js';
import { KEYS, onboardingDismissed, readSidebarWidth, writeKey } from './lib/storage.js';
import { FRONTEND_VERSION } from './lib/constants.js';
import { deleteDestination, folderLabel, senderKey } from './lib/senders.js';
import { dialogOpen, whileClosed } from './hooks/useDialog.js';
import { lastEngineEvent, whenPainted } from './lib/paint.js';

// Loaded on demand, so that the sender list never waits for their code.
const loadConversation = () => import('./components/Conversation.jsx');
const Conversation = lazy(loadConversation);
const conversationPending = <main className="conversation empty" data-panel="timeline" aria-busy="true" />;

// The dialogs' code loads on demand; a closed one is not drawn again with the window.
const dialog = (load, isOpen) => lazy(() => load().then((m) => ({ default: whileClosed(m.default, isOpen) })));

// The About dialog with the newest engine event, which re-renders only this.
const AboutWithLastEvent = whileClosed(function AboutWithLastEvent(props) {
  const event = useSyncExternalStore(lastEngineEvent.subscribe, lastEngineEvent.get);
  return <AboutDialog {...props} event={event} />;
});
const AboutDialog = lazy(() => import('./components/AboutDialog.jsx'));
const AccountWizard = dialog(() => import('./components/AccountWizard.jsx'));
const NewMessageDialog = dialog(() => import('./components/NewMessageDialog.jsx'));
const ForwardDialog = dialog(() => import('./components/ForwardDialog.jsx'), (p) => !!p.email);
const ConfirmDialog = dialog(() => import('./components/ConfirmDialog.jsx'));

function useNarrow() {
  const [narrow, setNarrow] = useState(() => window.innerWidth <= 768);
  useEffect(() => {
    const on = () => setNarrow(window.innerWidth <= 768);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return narrow;
}

// `start`: what the page asked for at its start and the first screen drawn from it (main.jsx).
export default function App({ start = null }) {
  const toasts = useToast();
  const { showToast, dismissToast, settleToasts } = toasts;
  const [cli, setCli] = useState(start?.screen?.cli ?? null);
  const [bannerDismissed, setBannerDismissed] = useState(false);
  const [rechecking, setRechecking] = useState(false);
  const [update, setUpdate] = useState(null);
  const [updating, setUpdating] = useState(false);
  const [appVersion, setAppVersion] = useState(FRONTEND_VERSION);
  const [composeOpen, setComposeOpen] = useState(false);
  const [forwardEmail, setForwardEmail] = useState(null);
  const [deleteEntry, setDeleteEntry] = useState(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchTick, setSearchTick] = useState(0);
  const [width, setWidth] = useState(readSidebarWidth);
  const [resizing, setResizing] = useState(false);
  const narrow = useNarrow();

  // The reply and the timeline come after the mailbox they follow: the mailbox and the reply call
  // them through stable callbacks, which take the committed render's (never set during a render).
  const mb = useMailbox({
    start,
    showToast,
    dismissToast,
    settleToasts,
    onAccountChanging: () => reply.clearDetailsCache(),
    onFolderChanging: () => { reply.clearDetailsCache(); reply.clearReplyState(); },
  });
  const onReplySent = useStableCallback((sent) => tl.addSentReply(sent));
  const reply = useReply({ mb, showToast, toasts, onSent: onReplySent });
  // Set once the first sender list is on the screen (below): what does not feed it waits for it.
  const [later, setLater] = useState(false);
  const tl = useTimeline({ mb, showToast, reply, ready: later });

  const hasReal = ipc.hasRealAccounts(mb.accounts);
  const convFolder = mb.senderFolder || mb.currentFolder;
  const accountName = mb.activeAccount?.name ?? null;
  const draftUids = useMemo(() => readDraftUids(accountName, convFolder),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [accountName, convFolder, reply.drafts, mb.senders]);

  // Start-up. The engine check (a run of qel) waits until the first list is on the screen when the
  // page starts on a real account; without one (the demo account, or a first start) its banner
  // belongs to the first screen, so it was asked for at start (lib/startup.js) and is taken at once.
  // The release check always waits.
  const engineChecked = useRef(false);
  const checkEngine = useCallback(() => {
    if (engineChecked.current) return;
    engineChecked.current = true;
    (start?.asked?.cli ?? ipc.checkCli()).then((s) => {
      setCli(s);
      logger.uiState('CLI', !s.installed ? 'qel backend engine not found in PATH'
        : s.outdated ? `Connected to backend: ${s.version} (outdated, minimum: v${s.min_version})` : `Connected to backend: ${s.version}`);
    }, (e) => logger.error('CLI', 'CLI status check error', e));
  }, [start]);
  useEffect(() => {
    purgeReplyDrafts(30);
    for (const stopped of takeStoppedSends()) showToast(stoppedSendText(stopped), 'warning');
    ipc.getAppVersion().then(setAppVersion, () => setAppVersion(FRONTEND_VERSION));
    if (start?.asked ? start.asked.cli : !startAccountHint()) checkEngine();
    loadConversation();
    return ipc.subscribeTelemetry(lastEngineEvent.set);
  }, [checkEngine, start, showToast]);
  useEffect(() => {
    if (!later) return;
    checkEngine();
    ipc.checkAppUpdate().then((u) => {
      setUpdate(u);
      if (u?.update_available) logger.uiState('Update', `New Nuvra Desktop release available: v${u.latest_version} (current: v${u.current_version})`);
    }, (e) => logger.error('Update', 'App update check error', e));
  }, [later, checkEngine]);

  // A close waits for the messages on their way (the shell asks sendsPending): the user sees why.
  useEffect(() => {
    const onClose = () => {
      if (sendsPending() > 0) showToast('Sending… Nuvra closes once the mail server has accepted the message.', 'info');
    };
    window.addEventListener('nuvra:before-close', onClose);
    return () => window.removeEventListener('nuvra:before-close', onClose);
  }, [showToast]);

  // The onboarding wizard on request (at start: below, once the first list is on the screen).
  useEffect(() => {
    const open = () => setWizardOpen(true);
    window.addEventListener('nuvra:open-account-setup', open);
    return () => window.removeEventListener('nuvra:open-account-setup', open);
  }, []);

  // Global keys.
  const refresh = mb.handleManualRefresh;
  useEffect(() => {
    const onKey = (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.defaultPrevented || dialogOpen()) return;
      const k = e.key.toLowerCase();
      if (k === 'r') { e.preventDefault(); refresh(); }
      else if (k === 'n') { e.preventDefault(); setComposeOpen(true); }
      else if (k === 'k') { e.preventDefault(); setSearchOpen(true); setSearchTick((t) => t + 1); }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [refresh]);

  // Engine re-check by button and on window focus.
  const afterEngineFound = useCallback((s) => {
    showToast(s.outdated
      ? `qel ${s.version} detected, but v${s.min_version}+ is required. Update to enable high-speed sync and newsletter detection.`
      : `qel CLI engine detected (${s.version})! Loading accounts...`, s.outdated ? 'info' : 'success');
    mb.loadAccountsAndFolders().then(() => mb.loadSenders(false, false));
  }, [mb, showToast]);
  const recheck = useCallback(async () => {
    setRechecking(true);
    try {
      const s = await ipc.checkCli();
      setCli(s);
      if (s.installed) afterEngineFound(s);
      else showToast('qel binary not found in PATH. Run the installation command in your terminal first.', 'info');
    } catch (e) {
      showToast(`CLI check failed: ${errorText(e)}`, 'error');
    } finally {
      setRechecking(false);
    }
  }, [afterEngineFound, showToast]);
  const focusBusy = useRef(false);
  useEffect(() => {
    if (cli && cli.installed && !cli.outdated) return undefined;
    const onFocus = async () => {
      if (focusBusy.current || rechecking) return;
      focusBusy.current = true;
      try {
        const s = await ipc.checkCli();
        if (s.installed && (!cli || !cli.installed || (cli.outdated && !s.outdated))) {
          setCli(s);
          afterEngineFound(s);
        }
      } catch (e) {
        logger.error('CLI', 'Auto focus CLI check error', e);
      } finally {
        focusBusy.current = false;
      }
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [cli, rechecking, afterEngineFound]);

  const runUpdate = async () => {
    setUpdating(true);
    try {
      const r = await ipc.runAppUpdate();
      showToast(r.message, 'success');
      setUpdate((u) => (u ? { ...u, update_available: false } : u));
    } catch (e) {
      showToast(`Update failed: ${errorText(e)}`, 'error');
    } finally {
      setUpdating(false);
    }
  };

  const onAccountAdded = useCallback((account) => {
    writeKey(KEYS.onboardingDismissed, 'true');
    showToast(`Connected ${account.name} (${account.email}) successfully!`, 'success');
    mb.clearList();
    reply.clearDetailsCache();
    reply.clearReplyState();
    mb.accountAdded(account.name);
    mb.loadAccountsAndFolders(account.name, false).then(() => mb.syncActiveFolder(false, 'manual'));
  }, [mb, reply, showToast]);

  const navEnabled = !composeOpen && !forwardEmail && !aboutOpen && !deleteEntry;
  const nav = useKeyboardNav({
    enabled: navEnabled,
    senders: mb.visibleSenders,
    listId: mb.searchQuery.trim(),
    selectedSender: mb.selectedSender,
    selectSender: mb.handleSelectSender,
    timeline: tl.chronologicalEmails,
    hasMore: mb.hasMore && !mb.searchQuery.trim(),
    scanDeeper: mb.handleScanDeeper,
    actions: useMemo(() => ({
      reply: (entry, mode, index) => startReply(entry, null, mode, index),
      star: (entry) => tl.handleStarToggle(entry.uid, !tl.starredUids.has(entry.uid), entry.folder),
      pin: (sender) => mb.handleTogglePin(sender),
      forward: (entry) => { logger.uiState('Action', `Trigger forward modal for UID #${entry.uid} (subject: ${maskText(entry.subject)})`); setForwardEmail(entry); },
      delete: (entry) => setDeleteEntry(entry),
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }), [tl, mb]),
  });

  useMessageFrameKeys(nav);

  function startReply(entry, detail, mode, index) {
    nav.handleExpandOnlyEmail(entry.uid);
    nav.focusEmailCard(index ?? tl.chronologicalEmails.findIndex((e) => e.uid === entry.uid && e.folder === entry.folder));
    reply.handleReplyTargetSelect(entry, detail, mode, detail === null);
  }
  const onCardReply = (entry, detail, mode, index) => {
    nav.handleExpandOnlyEmail(entry.uid);
    nav.focusEmailCard(index);
    reply.handleReplyTargetSelect(entry, detail, mode, false);
    if (!detail) {
      ipc.getEmail(entry.uid, entry.folder, true, accountName)
        .then((d) => reply.handleReplyTargetSelect(entry, d, mode, true), (e) => console.error('Failed to load detail for reply:', e));
    }
  };
  const onQuote = (text, entry, detail, index) => {
    nav.handleExpandOnlyEmail(entry.uid);
    nav.focusEmailCard(index);
    reply.handleReplyTargetSelect(entry, detail, 'reply', true);
    setTimeout(() => reply.handleQuote(text), 0);
  };

  const startResize = (e) => {
    e.preventDefault();
    setResizing(true);
    const move = (ev) => setWidth(Math.min(650, Math.max(220, ev.clientX)));
    const up = (ev) => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      setResizing(false);
      writeKey(KEYS.sidebarWidth, String(Math.round(Math.min(650, Math.max(220, ev.clientX)))));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const focusedSender = nav.activePanel === 'sidebar' || nav.focusedSenderIndex >= 0 ? mb.visibleSenders[nav.focusedSenderIndex] : null;
  const del = deleteEntry ? (tl.chronologicalEmails.find((e) => e.uid === deleteEntry.uid && e.folder === deleteEntry.folder) || deleteEntry) : null;
  const deleteTo = del ? deleteDestination(mb.folders, del.folder) : null;
  // After a switch of folder or account the new list is drawn first, on its own (as far as it fills
  // the list's box), and the conversation of its selected sender in the next frame: landing that
  // conversation on its newest message lays out the whole window, which the list's frame does not
  // wait for. Until then the conversation shown before stays as it was drawn (React skips an element
  // it drew before), so the list's frame neither takes it down nor lays out the pane again.
  const listKey = JSON.stringify([accountName, mb.currentFolder]);
  const [conversationKey, setConversationKey] = useState(listKey);
  useEffect(() => {
    if (conversationKey === listKey) return undefined;
    return whenPainted(() => setConversationKey(listKey));
  }, [listKey, conversationKey]);
  const conversationHeld = conversationKey !== listKey;
  const conversation = (
    <Suspense fallback={conversationPending}>
      <Conversation mb={mb} tl={tl} reply={reply} nav={nav} draftUids={draftUids} narrow={narrow} showToast={showToast}
        onForward={(entry) => { logger.uiState('Action', `Trigger forward modal for UID #${entry.uid} via button click`); setForwardEmail(entry); }}
        onDelete={(entry) => setDeleteEntry(entry)} onReply={onCardReply} onQuote={onQuote} />
    </Suspense>
  );
  const showSidebar = !narrow || !mb.selectedSender;
  const showConversation = !narrow || !!mb.selectedSender;
  const shownConversation = later && showConversation ? conversation : null;
  const drawnConversation = useRef(null);
  useLayoutEffect(() => {
    if (!conversationHeld) drawnConversation.current = shownConversation;
  });

  // Everything past the first list comes after it: the conversation of the sender selected with it
  // and the dialogs' code once the list is on the screen (a dialog opened before that at once), so
  // the list is painted on its own first.
  const listShown = mb.accountsLoaded && !mb.loadingSenders;
  useEffect(() => {
    if (!listShown || later) return undefined;
    return whenPainted(() => setLater(true));
  }, [listShown, later]);

  // The onboarding wizard at start, once the account list has answered and the first list is on
  // the screen.
  const onboardingChecked = useRef(false);
  useEffect(() => {
    if (!later || onboardingChecked.current) return;
    onboardingChecked.current = true;
    if (!hasReal && !onboardingDismissed()) setWizardOpen(true);
  }, [later, hasReal]);

  // A banner known before the list first shows takes its own row above it; one that arrives later
  // (the update check answers from the network) floats over the top, so the list never moves.
  // ("No mailbox connected yet" waits for the account list, so it never flashes before a real one.)
  const banner = bannerKind({ cli, update, hasReal: hasReal || !mb.accountsLoaded, dismissed: bannerDismissed });
  // (Noted in a render of its own: React draws App again at once, before any child.)
  const [firstListBanner, setFirstListBanner] = useState(null);
  if (firstListBanner === null && listShown) setFirstListBanner({ banner });
  const bannerFloats = firstListBanner !== null && banner !== firstListBanner.banner;

  return (
    <div className={`app${resizing ? ' resizing' : ''}`}>
      <Banner kind={banner} floating={bannerFloats} cli={cli} update={update} onDismiss={() => setBannerDismissed(true)}
        onRecheck={recheck} rechecking={rechecking} onConnect={() => setWizardOpen(true)} onUpdate={runUpdate} updating={updating} showToast={showToast} />
      <div className="panes">
        {showSidebar && (
          <Sidebar mb={mb} width={narrow ? '100%' : width} cliStatus={cli} appVersion={appVersion} onOpenAbout={() => setAboutOpen(true)}
            onNewMessage={() => setComposeOpen(true)} onOpenWizard={() => setWizardOpen(true)} draftUids={draftUids}
            focusedSenderKey={focusedSender ? senderKey(focusedSender) : null} focusedFooter={nav.activePanel === 'sidebar' && nav.focusedSenderIndex === mb.visibleSenders.length}
            searchOpen={searchOpen} setSearchOpen={setSearchOpen} searchTick={searchTick} firstFrame={conversationHeld} />
        )}
        {!narrow && <div className="drag-handle" title="Drag to resize panels" onMouseDown={startResize} />}
        {showConversation && (!later ? conversationPending : conversationHeld ? (drawnConversation.current ?? conversationPending) : conversation)}
      </div>
      <Suspense fallback={null}>
        {(later || composeOpen) && (
          <NewMessageDialog open={composeOpen} accounts={mb.accounts} activeAccount={mb.activeAccount} onClose={() => setComposeOpen(false)}
            onSent={(outcome) => { showSentToasts(toasts, 'New message sent successfully!', outcome, mb.activeAccount?.name); mb.loadSenders(true, false, 'still'); mb.requestSentSync(); }} />
        )}
      </Suspense>
      <Suspense fallback={null}>
        {(later || forwardEmail) && (
          <ForwardDialog email={forwardEmail} sender={mb.selectedSender} account={accountName} onClose={() => setForwardEmail(null)}
            onForwarded={(to, outcome) => { showSentToasts(toasts, `Email forwarded to ${to}!`, outcome, mb.activeAccount?.name); mb.loadSenders(true, false, 'still'); mb.requestSentSync(); }} />
        )}
      </Suspense>
      <Suspense fallback={null}>
        {(later || del) && (
          <ConfirmDialog open={!!del} title="Delete Email" icon="delete" variant="danger" confirmLabel="Delete Email" cancelLabel="Cancel"
            description={del && (
              <div>
                {deleteTo ? <p>This email will be moved to {folderLabel(deleteTo)}.</p>
                  : <p>Are you sure you want to permanently delete this email? This action cannot be undone.</p>}
                <div className="small">From: <span dir="auto">{messageSender(del, mb.selectedSender)}</span></div>
                <div className="small">Subject: <span dir="auto">{del.subject || '(No subject)'}</span></div>
                <div className="small">Date: {formatDetailDate(del.timestamp)}</div>
              </div>
            )}
            onCancel={() => setDeleteEntry(null)} onConfirm={() => { const d = del; setDeleteEntry(null); tl.handleDeleteEmail(d.uid, d.folder, messageLabel(d, mb.selectedSender)); }} />
        )}
      </Suspense>
      <Suspense fallback={null}>
        {(later || aboutOpen) && (
          <AboutWithLastEvent open={aboutOpen} onClose={() => setAboutOpen(false)} appVersion={appVersion} cli={cli} update={update}
            account={mb.activeAccount} folder={mb.currentFolder} onUpdate={runUpdate} updating={updating} />
        )}
      </Suspense>
      <Suspense fallback={null}>
        {(later || wizardOpen) && (
          <AccountWizard open={wizardOpen} accounts={mb.accounts} onboarding={!hasReal} onClose={() => setWizardOpen(false)} onAdded={onAccountAdded} />
        )}
      </Suspense>
    </div>
  );
}

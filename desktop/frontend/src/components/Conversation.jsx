import { useEffect, useEffectEvent, useLayoutEffect, useRef } from 'react';
import { ArrowLeft, CheckCheck, MessagesSquare, Pin } from 'lucide-react';
import Avatar from './Avatar.jsx';
import EmailCard from './EmailCard.jsx';
import Composer from './Composer.jsx';
import { logger } from '../lib/logger.js';
import { maskText } from '../lib/format.js';
import { isDemoAccount } from '../ipc/client.js';

export default function Conversation({ mb, tl, reply, nav, draftUids, narrow, showToast, onForward, onDelete, onReply, onQuote }) {
  const sender = mb.selectedSender;
  const scrollRef = useRef(null);
  const cardRefs = useRef(new Map());
  const emails = tl.chronologicalEmails;
  const account = mb.activeAccount;

  // Land on the newest message whenever a sender is selected (or gets new mail), and stay there
  // while the timeline fills in (sent replies arrive later, cards and frames grow) until the user
  // scrolls, clicks or moves the keyboard focus in it.
  const stickToNewest = useRef(false);
  // A card the user just opened, or the message being replied to, is kept in view while it and the
  // reply box take their size, until the user scrolls or clicks in the timeline.
  const keepInView = useRef(null);
  const reveal = () => {
    const el = scrollRef.current;
    const card = keepInView.current && cardRefs.current.get(keepInView.current);
    if (!el || !card) return;
    const box = el.getBoundingClientRect();
    const r = card.getBoundingClientRect();
    // Its bottom into view, as far as its top stays in view too.
    if (r.bottom > box.bottom) el.scrollTop += Math.min(r.bottom - box.bottom, r.top - box.top);
    else if (r.top < box.top) el.scrollTop -= box.top - r.top;
  };
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el || !sender) return;
    const start = performance.now();
    stickToNewest.current = true;
    keepInView.current = null;
    el.scrollTop = el.scrollHeight;
    logger.uiState('MessageTimeline', `Layout ready for ${maskText(sender.sender)} (scrollTop: ${Math.round(el.scrollTop)}, scrollHeight: ${el.scrollHeight}, clientHeight: ${el.clientHeight})`);
    logger.renderDone('MessageTimeline', start, `Mounted ${emails.length} emails for ${maskText(sender.sender)}`);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sender?.sender_email, sender?.latest_timestamp]);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el && stickToNewest.current) el.scrollTop = el.scrollHeight;
    else reveal();
  });
  const hasTimeline = !!sender;
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return undefined;
    const release = () => { stickToNewest.current = false; keepInView.current = null; };
    const follow = () => {
      if (stickToNewest.current) el.scrollTop = el.scrollHeight;
      else reveal();
    };
    const events = ['wheel', 'mousedown', 'touchstart', 'keydown'];
    events.forEach((t) => el.addEventListener(t, release, { passive: true }));
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    if (observer) {
      observer.observe(el);
      if (el.firstElementChild) observer.observe(el.firstElementChild);
    }
    return () => {
      events.forEach((t) => el.removeEventListener(t, release));
      observer?.disconnect();
    };
  }, [hasTimeline]);

  // A card the keyboard focuses scrolls itself into view; only a change of the focused index does
  // that, never a change of the timeline under an old index.
  // The cards shown, as the last committed render drew them.
  const shownEmail = useEffectEvent((find) => find(emails));
  useEffect(() => {
    const e = shownEmail((list) => list[nav.focusedEmailIndex]);
    if (!e) return;
    stickToNewest.current = false;
    const card = cardRefs.current.get(`${e.folder}:${e.uid}`);
    // A card the user clicked into (its message frame took the focus) is where the pointer is:
    // scrolling it now would move a link away between the press and the release of the button.
    if (card?.contains(document.activeElement)) return;
    card?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [nav.focusedEmailIndex]);

  // A card that opens is brought into view, as the message being replied to is once the reply box
  // takes its place under the timeline.
  const openedBefore = useRef(new Set());
  useEffect(() => {
    const now = nav.expandedEmailUids;
    const added = [...now].filter((uid) => !openedBefore.current.has(uid));
    openedBefore.current = new Set(now);
    if (added.length !== 1 || stickToNewest.current) return;
    const e = shownEmail((list) => list.find((x) => x.uid === added[0]));
    if (!e) return;
    keepInView.current = `${e.folder}:${e.uid}`;
    reveal();
  }, [nav.expandedEmailUids]);
  const replyingTo = reply.replyOpen ? (reply.replyTarget || emails[emails.length - 1]) : null;
  const replyKey = replyingTo ? `${replyingTo.folder}:${replyingTo.uid}` : null;
  useEffect(() => {
    if (!replyKey) return;
    stickToNewest.current = false;
    keepInView.current = replyKey;
    reveal();
  }, [replyKey]);

  if (!sender) {
    // While the first list of an account or folder loads, its first sender is about to be shown:
    // an empty pane, not a "nothing selected" text that would flash.
    if (mb.loadingSenders) return <main className="conversation empty" data-panel="timeline" aria-busy="true" />;
    // The selected sender's mail left the server: the pane says so until another is selected.
    if (mb.goneNotice) {
      return (
        <main className="conversation empty" data-panel="timeline" data-gone-notice>
          <MessagesSquare size={40} className="muted" />
          <h3>Conversation Gone</h3>
          <p className="muted" role="status">{mb.goneNotice}</p>
        </main>
      );
    }
    return (
      <main className="conversation empty" data-panel="timeline">
        <MessagesSquare size={40} className="muted" />
        <h3>No Conversation Selected</h3>
        <p className="muted">Select a sender from the left sidebar or compose a new email to begin.</p>
      </main>
    );
  }

  const pinned = mb.pins.has(tl.senderKeyOf);
  const unread = Number(sender.unread_count) > 0;
  const name = sender.sender || sender.sender_email;
  const newest = emails[emails.length - 1];
  const tabbableIndex = nav.focusedEmailIndex >= 0 ? nav.focusedEmailIndex : emails.length - 1;
  // The sender's messages, as its card in the list counts them; the user's replies shown between
  // them are not the sender's.
  const count = Number(sender.email_count) || 0;

  return (
    <main className="conversation" data-panel="timeline">
      <header className="conv-header" data-conv-header="true">
        {narrow && <button className="icon-btn" title="Back to conversation list" aria-label="Back" onClick={() => mb.handleSelectSender(null)}><ArrowLeft size={16} /></button>}
        <Avatar name={name} email={sender.sender_email} size={44} />
        <div className="conv-title">
          <div className="conv-name"><span className="conv-name-text" dir="auto" title={name}>{name}</span>
            {pinned && <Pin size={12} aria-label="Pinned conversation" />}
            {sender.organization && <span className="badge badge-org">{sender.organization}</span>}</div>
          <div className="muted small conv-meta">{sender.sender_email} · {count === 1 ? '1 message' : `${count} messages`}{unread && ` · ${sender.unread_count} unread`}</div>
        </div>
        <span className="spacer" />
        <button className="btn btn-sm" title={pinned ? 'Unpin sender (P)' : 'Pin sender to top (P)'} onClick={() => mb.handleTogglePin(sender)}>
          <Pin size={13} /> {pinned ? 'Pinned' : 'Pin'}</button>
        {unread && <button className="btn btn-sm" title="Mark all emails from this sender as read" onClick={tl.handleMarkAllRead}><CheckCheck size={13} /> Mark read</button>}
      </header>
      <div className="timeline" ref={scrollRef} data-testid="timeline">
        <div className="timeline-track">
          {emails.map((e, i) => {
            const key = `${e.folder}:${e.uid}`;
            const target = reply.replyOpen && reply.replyTarget && reply.replyTarget.uid === e.uid && reply.replyTarget.folder === e.folder;
            return (
              <EmailCard key={key} ref={(el) => { if (el) cardRefs.current.set(key, el); else cardRefs.current.delete(key); }}
                entry={e} index={i} open={nav.expandedEmailUids.has(e.uid)} focused={nav.activePanel === 'timeline' && nav.focusedEmailIndex === i}
                tabbable={i === tabbableIndex} account={account?.name ?? null} address={account?.email ?? null} isDemo={isDemoAccount(account)}
                starred={tl.starredUids.has(e.uid)} replyMode={target ? reply.activeReplyMode : null}
                hasDraft={draftUids.has(Number(e.uid))} showToast={showToast}
                onToggle={(want) => { if (want !== nav.expandedEmailUids.has(e.uid)) nav.handleToggleExpandEmail(e.uid); }}
                onReply={(entry, detail, mode) => onReply(entry, detail, mode, i)}
                onForward={(entry, detail) => onForward(entry, detail)}
                onStar={tl.handleStarToggle} onReadToggle={tl.handleReadToggle}
                onQuote={(text, entry, detail) => onQuote(text, entry, detail, i)}
                onDelete={onDelete} onRead={tl.handleEmailRead}
                onDetail={(uid, d) => reply.detailsCache.current.set(uid, d)} />
            );
          })}
        </div>
      </div>
      {reply.replyOpen && <Composer mb={mb} reply={reply} target={reply.replyTarget || newest || sender.emails?.[0]} timeline={emails} />}
    </main>
  );
}
